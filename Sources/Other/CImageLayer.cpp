/*
 * Codes raw pixels into run-length blocks, checks such blocks, and moves layers to and from
 * streams. init sets the geometry and format that setPixels relies on, so it comes first;
 * setPixels then codes row by row through a buffered writer. Coding problems are logged and
 * replaced by a transparent block, while stream problems are returned to the caller. Reading
 * checks a whole record before it changes the layer, because later users walk the runs by its
 * fields.
 */
#include "Other/CImageLayer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "Core/CError.h"
#include "Core/CStream.h"
#include "Core/CString.h"
#include "Core/CWriteSeqBuffer.h"
#include "Core/LittleEndian.h"
#include "Core/Rounding.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "Other/CImageLayer";

// Largest run in bytes: a two-byte header and 8191 four-byte pixels.
constexpr uint32_t kMaxRunBytes = 2 + 4 * CLayerCode::kMaxRun;

// Ends the error's life here, for the coding functions that have no way to return it.
void logFailure(CError* error) noexcept
{
    CError::log(error);
    CError::release(error);
}

void logNoMemory(int32_t width, int32_t height) noexcept
{
    logFailure(ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CImageLayer_setPixels_NoMemory Out of memory for an image layer of %1 x %2.",
                         CString::fromInt(width), CString::fromInt(height)));
}

// Raw source pixels: step bytes each, alpha at alphaIndex (none: every pixel opaque). Bytes a pixel does not
// have read as 0, so a narrow source never reads into its neighbour.
struct SSource
{
    const uint8_t* row = nullptr;
    int32_t step = 0;
    int32_t alphaIndex = -1;

    uint8_t byte(int32_t x, int32_t i) const noexcept { return i < step ? row[intptr_t(x) * step + i] : 0; }
    uint8_t alpha(int32_t x) const noexcept { return alphaIndex < 0 ? 255 : row[intptr_t(x) * step + alphaIndex]; }
    int32_t type(int32_t x) const noexcept
    {
        const uint8_t a = alpha(x);
        // Alpha 0 to 3 counts as transparent, 4 to 253 as partial, and 254 or 255 as opaque, so
        // nearly clear and nearly full pixels join the cheaper runs.
        return a < 4 ? CLayerCode::kTransparent : a < 254 ? CLayerCode::kPartial : CLayerCode::kOpaque;
    }
};

SSource sourceFor(const uint8_t* raw, int32_t bitsPerPixel) noexcept
{
    SSource s;
    s.row = raw;
    s.step = bitsPerPixel > 0 ? bitsPerPixel / 8 : 0;
    // With 8 bits the single byte serves as both tone and alpha. With 24 bits there is no alpha,
    // so each pixel is opaque.
    s.alphaIndex = bitsPerPixel == 8 ? 0 : bitsPerPixel == 16 ? 1 : bitsPerPixel == 32 ? 3 : -1;
    return s;
}

// Gathers runs in a scratch block and hands it to the output buffer in large pieces. The first failure is
// logged and the rest of the encoding writes nothing.
class CRunWriter
{
public:
    CRunWriter(CWriteSeqBuffer& out, uint32_t capacity) : m_out(out) { m_scratch.setSize(capacity); }

    // Bytes already handed over plus those still in the scratch block. The header is written
    // before the first run, so this is the offset from the start of the finished block. The sum is
    // 64 bits wide so that it cannot wrap.
    uint64_t position() const noexcept { return uint64_t(m_out.getSize()) + m_fill; }
    bool failed() const noexcept { return m_failed; }

    // Room for n bytes (n at most the scratch size); commit() takes what was written.
    uint8_t* room(uint32_t n)
    {
        if (m_fill + n > m_scratch.size())
            flush();
        return m_scratch.data() + m_fill;
    }
    void commit(uint8_t* end) noexcept { m_fill = uint32_t(end - m_scratch.data()); }

    void flush()
    {
        if (m_fill && !m_failed)
            if (CError* error = m_out.write(m_scratch.data(), m_fill))
            {
                logFailure(ULM_ERROR_PASS(error, kUnit, emptyString()));
                m_failed = true;
            }
        // Reset after a failure too, so the coder can go on filling the scratch block without
        // running past it.
        m_fill = 0;
    }

private:
    CWriteSeqBuffer& m_out;
    CByteBuffer m_scratch;
    uint32_t m_fill = 0;
    bool m_failed = false;
};

// Writes the opaque bytes of pixel x.
uint8_t* putOpaque(uint8_t* p, const SSource& src, int32_t x, int32_t format) noexcept
{
    // Format 1 stores nothing for an opaque pixel: the run's type already says it is fully
    // covered.
    if (format == 2)
        *p++ = src.byte(x, 0);
    else if (format == 4)
    {
        // The first three source bytes are stored in reverse order.
        p[0] = src.byte(x, 2);
        p[1] = src.byte(x, 1);
        p[2] = src.byte(x, 0);
        p[3] = 255;
        p += 4;
    }
    return p;
}

// Each pixel keeps its own alpha: one byte in format 1, tone and alpha in format 2, and the
// reversed colour with alpha in format 4.
uint8_t* putPartial(uint8_t* p, const SSource& src, int32_t x, int32_t format) noexcept
{
    if (format == 1)
        *p++ = src.alpha(x);
    else if (format == 2)
    {
        p[0] = src.byte(x, 0);
        p[1] = src.alpha(x);
        p += 2;
    }
    else
    {
        p[0] = src.byte(x, 2);
        p[1] = src.byte(x, 1);
        p[2] = src.byte(x, 0);
        p[3] = src.alpha(x);
        p += 4;
    }
    return p;
}

// Two opaque pixels that code the same: always in format 1, the tone in format 2, the colour in format 4.
bool sameColour(const SSource& src, int32_t a, int32_t b, int32_t format) noexcept
{
    if (format == 1)
        return true;
    if (src.byte(a, 0) != src.byte(b, 0))
        return false;
    return format == 2 || (src.byte(a, 1) == src.byte(b, 1) && src.byte(a, 2) == src.byte(b, 2));
}

// Codes one row; returns its offset, 0 when it is wholly transparent.
uint32_t codeRow(CRunWriter& out, const SSource& src, int32_t width, int32_t format)
{
    // Taken before the row's first run, since this becomes its entry in the offset table.
    const uint64_t start = out.position();
    for (int32_t x = 0; x < width;)
    {
        const int32_t type = src.type(x);
        // Comparing the pixels left, instead of adding first, keeps x + kMaxRun from overflowing
        // near the largest width.
        const int32_t limit = width - x < CLayerCode::kMaxRun ? width : x + CLayerCode::kMaxRun;
        bool solid = type == CLayerCode::kOpaque;
        int32_t end = x + 1;
        // A run ends where the type changes, not where the colour does. Five red pixels followed
        // by five blue ones make one opaque run of ten, and solid stays set just when each pixel
        // equals the first.
        for (; end < limit && src.type(end) == type; ++end)
            solid = solid && sameColour(src, x, end, format);
        const int32_t count = end - x;
        // Nothing has been written at this point, because a count equal to the width means the run
        // began at x = 0. A clear row wider than kMaxRun cannot meet this test and is stored as
        // transparent runs.
        if (type == CLayerCode::kTransparent && count == width)
            return 0;
        const int32_t runType = solid ? CLayerCode::kSolid : type;
        // Asks for the largest case, a two-byte header and four bytes a pixel; commit then keeps
        // just what was used.
        uint8_t* p = CLayerCode::writeHeader(out.room(2 + uint32_t(count) * 4), count, runType);
        // One pixel stands for the whole run. A transparent run matches none of these branches and
        // is a header alone.
        if (runType == CLayerCode::kSolid)
            p = putOpaque(p, src, x, format);
        else if (runType == CLayerCode::kOpaque)
            for (int32_t i = x; i < end; ++i)
                p = putOpaque(p, src, i, format);
        else if (runType == CLayerCode::kPartial)
            for (int32_t i = x; i < end; ++i)
                p = putPartial(p, src, i, format);
        out.commit(p);
        x = end;
    }
    // Past 4 GB the output buffer has failed already and the block is dropped.
    return start > UINT32_MAX ? 0 : uint32_t(start);
}

} // namespace

void CImageLayerData::reset() noexcept
{
    scale = 1.0;
    inverseScale = 1.0;
    width = 0;
    height = 0;
    originX = 0;
    originY = 0;
    extraWidth = 0;
    extraHeight = 0;
    alignFlags = 0;
    meanTone = 128;
    advance = 0.0;
    format = 1;
    encoded = 0;
    // Lent bytes are merely forgotten, while the layer's own block is released.
    externalPixels = nullptr;
    keepSubPixelPlace = false;
    pixels.release();
}

int32_t CImageLayerData::computeMeanTone(const uint8_t* raw, int32_t width, int32_t height,
                                         int32_t bitsPerPixel) noexcept
{
    if (bitsPerPixel == 32)
    {
        // The sampling starts at row 1 and column 1, so a smaller image has no pixel to offer.
        if (width < 2 || height < 2 || !raw)
            return 255;
        // At most 6 x 6 pixels are averaged, by their first byte. An image of 4 x 3 gives nx = 3
        // and ny = 2, so six samples.
        const int32_t nx = std::min(width - 1, 6);
        const int32_t ny = std::min(height - 1, 6);
        int32_t sum = 0;
        for (int32_t y = 1; y <= ny; ++y)
            for (int32_t x = 1; x <= nx; ++x)
                sum += raw[(intptr_t(y) * width + x) * 4];
        return int32_t(roundHalfAway(double(sum) / (nx * ny)));
    }
    if (width <= 0 || height <= 0 || !raw)
        return 255;
    // Other depths are judged by the very first byte alone.
    return raw[0];
}

// Walks the runs of each row as a decoder would, and refuses the block at the first step that
// would leave it or miss the width.
CError* CImageLayerData::checkCodedBlock(const uint8_t* block, uint32_t size, int32_t width, int32_t height,
                                         int32_t format)
{
    if (!CLayerCode::isFormat(format))
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CImageLayerData_check_BadFormat Image layer format %1 is not 1, 2 or 4.",
                         CString::fromInt(format));
    if (width < 0 || height < 0)
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CImageLayerData_check_BadSize Image layer size %1 x %2 is negative.",
                         CString::fromInt(width), CString::fromInt(height));
    // The row count and the whole offset table must be present before either is read below.
    const uint64_t header = CLayerCode::headerBytes(height);
    if (!block || size < header)
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CImageLayerData_check_Short Coded image layer of %1 bytes is too short for %2 rows.",
                         CString::fromInt(size), CString::fromInt(height));
    // The block keeps the low 16 bits of the height, so a height of 70000 is stored as 4464.
    if (loadLE16(block) != (uint32_t(height) & 0xFFFF))
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CImageLayerData_check_RowCount Coded image layer row count does not match its "
                         "height %1.",
                         CString::fromInt(height));
    auto pastEnd = [](int32_t row) {
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CImageLayerData_check_PastEnd Row %1 of a coded image layer runs past the end of "
                         "its block.",
                         CString::fromInt(row));
    };
    // Starts at 0, which no coded row can have as its offset, since 0 marks a transparent row.
    uint32_t checked = 0;
    for (int32_t row = 0; row < height; ++row)
    {
        const uint32_t offset = CLayerCode::rowOffset(block, row);
        // Rows that share the previous row's runs were checked with it.
        if (offset == 0 || offset == checked)
            continue;
        // An offset inside the header would have the table itself read as runs.
        if (offset < header || offset >= size)
            return ULM_ERROR(nullptr, kUnit, emptyString(),
                             "@ulmstr_CImageLayerData_check_BadOffset Row %1 of a coded image layer starts outside "
                             "its runs.",
                             CString::fromInt(row));
        // Both sums are 64 bits wide, so large counts cannot wrap round and pass the checks.
        uint64_t at = offset;
        int64_t covered = 0;
        while (covered < width)
        {
            // Bit 4 of the first byte announces a second header byte, which must also lie in the
            // block before readHeader touches it.
            if (at >= size || ((block[at] & 4) && at + 1 >= size))
                return pastEnd(row);
            int32_t count = 0;
            int32_t type = 0;
            const uint8_t* data = CLayerCode::readHeader(block + at, count, type);
            at = uint64_t(data - block);
            covered += count;
            // A count of 0 would never advance covered, and the loop would not end.
            if (count == 0 || covered > width)
                return ULM_ERROR(nullptr, kUnit, emptyString(),
                                 "@ulmstr_CImageLayerData_check_BadRuns The runs of row %1 of a coded image layer do "
                                 "not cover its width %2.",
                                 CString::fromInt(row), CString::fromInt(width));
            // Steps over the run's data by the sizes codeRow writes: ten opaque pixels in format 4
            // take 40 bytes, a solid run of ten takes 4.
            at += uint64_t(count) * CLayerCode::pixelBytes(format, type) + CLayerCode::runBytes(format, type);
            if (at > size)
                return pastEnd(row);
        }
        checked = offset;
    }
    return nullptr;
}

void CImageLayer::init(int32_t colorSlot_, int32_t width_, int32_t height_, int32_t originX_, int32_t originY_,
                       int32_t extraWidth_, int32_t extraHeight_, int32_t alignFlags_, int32_t format_,
                       int32_t meanTone_, const uint8_t* raw, int32_t bitsPerPixel, double scale_,
                       double advance_) noexcept
{
    colorSlot = colorSlot_;
    scale = scale_;
    // scale_ must not be 0, or the inverse becomes infinite.
    inverseScale = 1.0 / scale_;
    width = width_;
    height = height_;
    originX = originX_;
    originY = originY_;
    extraWidth = extraWidth_;
    extraHeight = extraHeight_;
    alignFlags = alignFlags_;
    advance = advance_;
    format = format_;
    // Marks the layer as not coded until setPixels runs. The block held so far is left alone here.
    encoded = 0;
    // A negative tone asks for one computed from the raw pixels.
    meanTone = meanTone_ >= 0 ? meanTone_ : computeMeanTone(raw, width_, height_, bitsPerPixel);
}

// Makes a block whose offsets are all 0, which reads as a full set of transparent rows. Should
// even this small block not fit in memory, the layer is left with no block of its own.
void CImageLayer::setTransparentBlock() noexcept
{
    const uint64_t bytes = CLayerCode::headerBytes(height);
    try
    {
        // Thrown to share the handling of a failed allocation below.
        if (bytes > UINT32_MAX)
            throw std::bad_alloc();
        pixels.setSize(uint32_t(bytes));
        std::memset(pixels.data(), 0, size_t(bytes));
        pixels[0] = uint8_t(height);
        pixels[1] = uint8_t(height >> 8);
    }
    catch (const std::bad_alloc&)
    {
        logNoMemory(width, height);
        pixels.release();
    }
}

// Expects raw rows packed without padding, width times the bytes of a pixel each. Exceptions for
// lack of memory stop here, since the function must not throw.
void CImageLayer::setPixels(const uint8_t* raw, int32_t bitsPerPixel) noexcept
{
    // Set before the paths part, because the transparent fallback is a coded block as well.
    encoded = 1;
    // A lent block takes precedence over the layer's own, so it has to go before new pixels are
    // stored.
    externalPixels = nullptr;
    if (width <= 0 || height <= 0)
    {
        setTransparentBlock();
        return;
    }
    if (!CLayerCode::isFormat(format) || !raw)
    {
        logFailure(ULM_ERROR(nullptr, kUnit, emptyString(),
                             "@ulmstr_CImageLayer_setPixels_NoSource An image layer of format %1 cannot be coded "
                             "from the pixels given; it is left transparent.",
                             CString::fromInt(format)));
        setTransparentBlock();
        return;
    }
    try
    {
        encode(raw, bitsPerPixel);
    }
    catch (const std::bad_alloc&)
    {
        logNoMemory(width, height);
        setTransparentBlock();
    }
}

// Row offsets are known only once the runs are coded. The header therefore goes out first as a
// placeholder, which makes run positions count from the block's start, and the filled table is
// copied over it at the end.
void CImageLayer::encode(const uint8_t* raw, int32_t bitsPerPixel)
{
    const uint64_t headerSize = CLayerCode::headerBytes(height);
    if (headerSize > UINT32_MAX)
        throw std::bad_alloc();
    // The offset table, with the row count in front; up to 64 bytes it stays inside the buffer.
    CByteBuffer header;
    header.setSize(uint32_t(headerSize));
    std::memset(header.data(), 0, header.size());
    header[0] = uint8_t(height);
    header[1] = uint8_t(height >> 8);

    CWriteSeqBuffer out;
    // Scratch for whole runs: the largest run, or the whole block when that is smaller.
    const uint64_t bound = uint64_t(width) * uint64_t(height) * 6;
    CRunWriter runs(out, uint32_t(std::clamp<uint64_t>(bound, 64, 2 * uint64_t(kMaxRunBytes))));
    if (CError* error = out.write(header.data(), header.size()))
        logFailure(ULM_ERROR_PASS(error, kUnit, emptyString()));

    SSource src = sourceFor(raw, bitsPerPixel);
    const size_t rowBytes = size_t(width) * size_t(src.step);
    // The entry of row y sits at byte 2 + 4y, so row 5 is at byte 22. The source moves on by one
    // row after each, and the loop stops once the writer has failed.
    for (int32_t y = 0; y < height && !runs.failed(); ++y, src.row += rowBytes)
        storeLE32(header.data() + 2 + 4 * intptr_t(y), codeRow(runs, src, width, format));
    runs.flush();
    // The size test catches a failed header write, which the run writer does not know about.
    if (runs.failed() || out.getSize() < header.size())
    {
        setTransparentBlock();
        return;
    }
    pixels.setSize(out.getSize());
    out.copyTo(pixels.data());
    std::memcpy(pixels.data(), header.data(), header.size());
}

// ---- Stored records

namespace {

// Scale, eight i16 geometry fields, advance, format as i16 and the encoded flag; the block follows.
constexpr uint32_t kRecordBytes = 8 + 8 * 2 + 8 + 2 + 1;

// The cast restores the sign: 0xFFFF becomes -1, so negative origins survive storage.
int32_t getI16(const uint8_t* p) noexcept
{
    return int16_t(loadLE16(p));
}

// Moves the caller's pointer on, so consecutive calls lay the fields out one after another.
void putI16(uint8_t*& p, int32_t v) noexcept
{
    storeLE16(p, uint16_t(v));
    p += 2;
}

// Copies the bits through an integer, which fixes the byte order and needs no alignment in the
// record.
double getF64(const uint8_t* p) noexcept
{
    const uint64_t bits = loadLE64(p);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

void putF64(uint8_t*& p, double v) noexcept
{
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    storeLE64(p, bits);
    p += 8;
}

CString numberText(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return CString(text);
}

// The fields every later reader trusts: the resampler and the rasteriser read the block by them.
CError* checkRecordFields(double scale, int32_t width, int32_t height, int32_t format, uint8_t encoded)
{
    // The negated form also refuses NaN, which would otherwise pass on into the inverse scale.
    if (!(scale >= CImageLayerData::kMinStoredScale && scale <= CImageLayerData::kMaxStoredScale))
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CImageLayerData_read_BadScale Image layer scale %1 is outside %2 to %3.",
                         numberText(scale), numberText(CImageLayerData::kMinStoredScale),
                         numberText(CImageLayerData::kMaxStoredScale));
    if (width < 0 || height < 0)
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CImageLayerData_read_BadSize Image layer size %1 x %2 is negative.",
                         CString::fromInt(width), CString::fromInt(height));
    if (!CLayerCode::isFormat(format))
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CImageLayerData_read_BadFormat Image layer format %1 is not 1, 2 or 4.",
                         CString::fromInt(format));
    if (encoded > 1)
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CImageLayerData_read_BadEncoding Image layer encoded flag %1 is not 0 or 1.",
                         CString::fromInt(encoded));
    return nullptr;
}

} // namespace

uint32_t CImageLayerData::pixelBlockSize() const noexcept
{
    if (!externalPixels)
        return pixels.size();
    // The stored length stands in the four bytes just before a lent block, where read found it.
    return loadLE32(externalPixels - 4);
}

// Decodes into locals and assigns the fields only after the record and its block have passed, so a
// refused record leaves the layer unchanged.
CError* CImageLayerData::read(CInputStream& in)
{
    uint8_t rec[kRecordBytes];
    if (CError* error = in.read(rec, kRecordBytes))
        return ULM_ERROR_PASS(error, kUnit, emptyString());
    // The scale takes bytes 0 to 7, the geometry 8 to 23, the advance 24 to 31, the format 32 and
    // 33, and the flag byte 34.
    const double newScale = getF64(rec);
    int32_t geometry[8];
    for (int i = 0; i < 8; ++i)
        geometry[i] = getI16(rec + 8 + 2 * i);
    const double newAdvance = getF64(rec + 24);
    const int32_t newFormat = getI16(rec + 32);
    const uint8_t newEncoded = rec[34];
    if (CError* error = checkRecordFields(newScale, geometry[0], geometry[1], newFormat, newEncoded))
        return error;

    // The block: in place when the stream lends its bytes (they outlive the layer), else a copy.
    CByteBuffer own;
    // Points at the block's length field, since it is taken before that is read.
    const uint8_t* lent = in.getDataPtr();
    uint32_t size = 0;
    if (lent)
    {
        if (CError* error = in.readU32(size))
            return ULM_ERROR_PASS(error, kUnit, emptyString());
        if (CError* error = in.skip(size))
            return ULM_ERROR_PASS(error, kUnit, emptyString());
        // Steps past the length to the data. An empty block becomes null, so the layer falls back
        // to its own empty buffer.
        lent = size ? lent + 4 : nullptr;
    }
    else
    {
        if (CError* error = in.readBlock(own))
            return ULM_ERROR_PASS(error, kUnit, emptyString());
        size = own.size();
    }
    const uint8_t* block = lent ? lent : own.data();
    // Coded blocks have their runs walked, while raw ones must match exactly: 10 x 4 pixels in
    // format 4 need 160 bytes. That product is formed in 64 bits, because 32767 x 32767 x 4
    // exceeds a signed 32-bit number.
    if (newEncoded)
    {
        if (CError* error = checkCodedBlock(block, size, geometry[0], geometry[1], newFormat))
            return ULM_ERROR_PASS(error, kUnit, emptyString());
    }
    else if (uint64_t(geometry[0]) * uint64_t(geometry[1]) * uint64_t(newFormat) != size)
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CImageLayerData_read_BadRawBlock Raw image layer block of %1 bytes does not hold "
                         "%2 x %3 pixels of format %4.",
                         CString::fromInt(int64_t(size)), CString::fromInt(geometry[0]),
                         CString::fromInt(geometry[1]), CString::fromInt(newFormat));

    scale = newScale;
    inverseScale = 1.0 / newScale;
    width = geometry[0];
    height = geometry[1];
    originX = geometry[2];
    originY = geometry[3];
    extraWidth = geometry[4];
    extraHeight = geometry[5];
    alignFlags = geometry[6];
    meanTone = geometry[7];
    advance = newAdvance;
    format = newFormat;
    encoded = newEncoded;
    // When the bytes are lent, own is empty and this drops the previous block; when they are
    // copied, lent is null and the copy is used.
    pixels = std::move(own);
    externalPixels = lent;
    return nullptr;
}

CError* CImageLayerData::write(COutputStream& out) const
{
    // The record keeps 16 bits of each field: a layer made at run time beyond that is refused, not cut.
    for (int32_t v : {width, height, originX, originY, extraWidth, extraHeight, alignFlags, meanTone, format})
        if (v < INT16_MIN || v > INT16_MAX)
            return ULM_ERROR(nullptr, kUnit, emptyString(),
                             "@ulmstr_CImageLayerData_write_FieldTooLarge Image layer field %1 does not fit a stored "
                             "layer record.",
                             CString::fromInt(v));
    // Filled in the order that read takes apart by fixed offsets, so the two must change together.
    uint8_t rec[kRecordBytes];
    uint8_t* p = rec;
    putF64(p, scale);
    for (int32_t v : {width, height, originX, originY, extraWidth, extraHeight, alignFlags, meanTone})
        putI16(p, v);
    putF64(p, advance);
    putI16(p, format);
    *p = encoded;
    if (CError* error = out.write(rec, kRecordBytes))
        return ULM_ERROR_PASS(error, kUnit, emptyString());
    if (CError* error = out.writeBlock(pixelBlock(), pixelBlockSize()))
        return ULM_ERROR_PASS(error, kUnit, emptyString());
    return nullptr;
}

CError* CImageLayer::read(CInputStream& in)
{
    uint8_t slot[2];
    if (CError* error = in.read(slot, 2))
        return ULM_ERROR_PASS(error, kUnit, emptyString());
    if (CError* error = CImageLayerData::read(in))
        return ULM_ERROR_PASS(error, kUnit, emptyString());
    // Assigned only after the base record was accepted, so a failed read keeps the old slot.
    colorSlot = getI16(slot);
    // Copies held from the replaced pixels no longer match the layer.
    scaledCopies.clear();
    return nullptr;
}

// The slot goes in front of the base record, in the order in which read takes them.
CError* CImageLayer::write(COutputStream& out) const
{
    uint8_t slot[2];
    uint8_t* p = slot;
    putI16(p, colorSlot);
    if (CError* error = out.write(slot, 2))
        return ULM_ERROR_PASS(error, kUnit, emptyString());
    if (CError* error = CImageLayerData::write(out))
        return ULM_ERROR_PASS(error, kUnit, emptyString());
    return nullptr;
}

} // namespace ulm
