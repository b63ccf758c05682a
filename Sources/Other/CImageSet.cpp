/*
 * Loads and saves a numbered set of images with named number ranges. Reading unpacks one container
 * into m_payload and walks it with a reader that lends its bytes, so the layers point into
 * m_payload and must be gone before that buffer is released. Writing gathers the ranges and the
 * filled slots in memory and then puts them out as one container. Both directions must keep the
 * same field order, and the first failure ends either one.
 */
#include "Other/CImageSet.h"

#include "Core/CConsole.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CStream.h"
#include "Core/CWriteSeqBuffer.h"
#include "Core/LittleEndian.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "Other/CImageSet";

// The fewest payload bytes an entry takes: a range is an empty name and two numbers, an image its number and
// a layer count, a layer its colour slot, record and block length.
constexpr int64_t kMinRangeBytes = 4 + 4 + 4;
constexpr int64_t kMinImageBytes = 4 + 2;
constexpr int64_t kMinLayerBytes = 2 + 35 + 4;

CError* pass(CError* error)
{
    return ULM_ERROR_PASS(error, kUnit, emptyString());
}

// A count read from data, taken as signed (below 1: none); an error when what is left cannot hold it.
CError* checkCount(int32_t count, int64_t minBytes, CInputStream& in, const char* what)
{
    // A negative bytesLeft skips the check. The product is taken in 64 bits, where no int32 count
    // can overflow it: 3 images need at least 18 bytes, so 17 left is an error.
    const int64_t left = in.bytesLeft();
    if (count < 1 || left < 0 || int64_t(count) * minBytes <= left)
        return nullptr;
    return ULM_ERROR(nullptr, kUnit, emptyString(),
                     "@ulmstr_CImageSet_read_CountPastEnd %1 count %2 does not fit in the %3 bytes left.",
                     CString(what), CString::fromInt(count), CString::fromInt(left));
}

} // namespace

// ---- CImage

CError* CImage::read(CInputStream& in)
{
    clear();
    uint8_t b[2];
    if (CError* error = in.read(b, 2))
        return pass(error);
    // The two bytes are a signed count: FF FF gives -1, which passes checkCount and makes the loop
    // run no times.
    const int32_t count = int16_t(loadLE16(b));
    if (CError* error = checkCount(count, kMinLayerBytes, in, "Layer"))
        return error;
    for (int32_t i = 0; i < count; ++i)
    {
        // The list holds the layer before it is read, so a failure has to take the last entry out
        // again.
        CImageLayer* layer = layers.addNew();
        if (CError* error = layer->read(in))
        {
            layers.removeAt(layers.count() - 1);
            return ULM_ERROR(error, kUnit, emptyString(),
                             "@ulmstr_CImage_read_BadLayer Layer %1 of the image could not be read.",
                             CString::fromInt(i));
        }
    }
    return nullptr;
}

CError* CImage::write(COutputStream& out) const
{
    const int32_t count = layers.count();
    // Low byte first, to match loadLE16 in read: 300 layers are stored as 2C 01.
    const uint8_t b[2] = {uint8_t(count), uint8_t(count >> 8)};
    if (CError* error = out.write(b, 2))
        return pass(error);
    for (const CImageLayer* layer : layers)
        if (CError* error = layer->write(out))
            return pass(error);
    return nullptr;
}

// ---- CImageSet

void CImageSet::clear() noexcept
{
    m_images.clear();
    m_ranges.clear();
}

void CImageSet::setImage(int32_t index, CImage* image)
{
    if (index < 0)
    {
        poolDelete(image);
        return;
    }
    if (index >= m_images.count())
    {
        try
        {
            // Slots from the old count up to index are filled with null: index 5 in a set of 2
            // slots adds slots 2 to 5. If growing throws, image is not yet in the set and is
            // deleted here, since the caller has given it up.
            m_images.reserve(uint32_t(index) + 1);
            while (m_images.count() <= index)
                m_images.adopt(nullptr);
        }
        catch (...)
        {
            poolDelete(image);
            throw;
        }
    }
    m_images.replaceAt(index, image);
}

int32_t CImageSet::findRange(const CString& name) const
{
    if (name.isEmpty())
        return 0;
    if (const SImageRange* range = m_ranges.findValue(name))
        return int32_t(range->first);
    // The 0 returned for a missing name can also be a real image number, so the result alone does
    // not tell the two apart.
    CConsole::printLog(CString("Range not found <") + name + CString(">"));
    return 0;
}

CError* CImageSet::read(CInputStream& in)
{
    // The layers go first, because they point into the payload released next.
    clear();
    m_payload.release();
    uint32_t version = 0;
    if (CError* error = in.readU32(version))
        return pass(error);
    if (version != 1)
        return nullptr;
    if (CError* error = in.readCompressedDataTARN(m_payload, 0))
        return pass(error);
    if (CError* error = readPayload())
        return pass(error);
    return nullptr;
}

CError* CImageSet::readPayload()
{
    // Layers keep pointers into the payload: this reader lends its bytes.
    CMemoryReaderStatic in(m_payload.data(), m_payload.size());
    uint32_t count = 0;
    if (CError* error = in.readU32(count))
        return pass(error);
    if (CError* error = checkCount(int32_t(count), kMinRangeBytes, in, "Range"))
        return error;
    for (int32_t i = 0; i < int32_t(count); ++i)
    {
        CString name;
        SImageRange range;
        if (CError* error = in.readString(name))
            return pass(error);
        if (CError* error = in.readU32(range.first))
            return pass(error);
        if (CError* error = in.readU32(range.last))
            return pass(error);
        // A name that appears twice keeps the range read last.
        addRange(name) = range;
    }

    if (CError* error = in.readU32(count))
        return pass(error);
    if (CError* error = checkCount(int32_t(count), kMinImageBytes, in, "Image"))
        return error;
    for (int32_t i = 0; i < int32_t(count); ++i)
    {
        uint32_t number = 0;
        if (CError* error = in.readU32(number))
            return pass(error);
        // The bound also keeps the cast to a slot index from going negative and limits how many
        // empty slots one image can add.
        if (number > kMaxImageNumber)
            return ULM_ERROR(nullptr, kUnit, emptyString(),
                             "@ulmstr_CImageSet_read_BadImageNumber Image number %1 is above the largest allowed, "
                             "%2.",
                             CString::fromInt(int64_t(number)), CString::fromInt(kMaxImageNumber));
        CImage* image = poolNew<CImage>();
        if (CError* error = image->read(in))
        {
            poolDelete(image);
            return ULM_ERROR(error, kUnit, emptyString(),
                             "@ulmstr_CImageSet_read_BadImage Image %1 of the set could not be read.",
                             CString::fromInt(int64_t(number)));
        }
        // From here the set owns the image; a number that appears twice replaces the earlier
        // image.
        setImage(int32_t(number), image);
    }
    // Bytes after the last image are not looked at.
    return nullptr;
}

CError* CImageSet::write(COutputStream& out)
{
    if (CError* error = out.writeU32(1))
        return pass(error);
    CWriteSeqBuffer payload;
    // Each step runs only while error is null, so the first failure falls through to the check
    // after the loops.
    CError* error = payload.writeU32(m_ranges.count());
    for (auto it = m_ranges.begin(); !error && it != m_ranges.end(); ++it)
    {
        error = payload.writeString(it->key);
        if (!error)
            error = payload.writeU32(it->value.first);
        if (!error)
            error = payload.writeU32(it->value.last);
    }
    // Empty slots are not stored: with slots 0 and 2 filled and 1 empty, the count is 2 and the
    // numbers are 0 and 2.
    uint32_t images = 0;
    for (const CImage* image : m_images)
        images += image ? 1 : 0;
    if (!error)
        error = payload.writeU32(images);
    for (int32_t i = 0; !error && i < m_images.count(); ++i)
        if (const CImage* image = m_images[i])
        {
            error = payload.writeU32(uint32_t(i));
            if (!error)
                error = image->write(payload);
        }
    if (error)
        return pass(error);
    CByteBuffer bytes;
    payload.getContents(bytes);
    if (CError* writeError = out.writeCompressedDataTARN(bytes, 0))
        return pass(writeError);
    return nullptr;
}

} // namespace ulm
