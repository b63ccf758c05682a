/*
 * Scales an image in two passes over float buffers, first down the columns, then along the rows.
 * Steps and offsets become kernel rows and per-sample positions; then, band by band, the vertical
 * pass writes float rows and the horizontal pass turns each into bytes. Tables stay valid between
 * calls as long as their keys match. Position entries point into a filter's row blocks, so whoever
 * resets a filter must clear the keys of the position tables using it. One column buffer serves
 * both passes in turn, so a band's vertical pass must end before its rows are filtered.
 */
#include "UI/CImageResampler.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace ulm {

namespace {

// Support (in source pixels) beyond which a call is refused: its kernel rows would take hundreds of megabytes.
constexpr double kMaxSupport = 1024.0;
// How far sample positions may reach outside the source, in source pixels; further reaches are refused rather
// than padded.
constexpr double kMaxReach = double(1 << 16);
// The float bytes of a band are cut to about this budget.
constexpr double kBandBudget = 5500000.0;

// Weighted sums of n floats (n a multiple of 4) of interleaved samples, per channel; out receives CH floats.
// The kernel row is 16-byte aligned, the samples need not be.
template <int CH>
inline void sumTaps(const float* kernel, const float* samples, int32_t n, float* out) noexcept
{
    if constexpr (CH == 3)
    {
        // Lane l of the chunk starting at float 4j holds channel (4j + l) % 3: three accumulators by j % 3.
        __m128 acc[3] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
        // Twelve floats are four whole three-channel pixels, so the lane pattern starts afresh on
        // each turn.
        int32_t j = 0;
        for (; j + 12 <= n; j += 12)
            for (int k = 0; k < 3; ++k)
                acc[k] = _mm_add_ps(acc[k], _mm_mul_ps(_mm_load_ps(kernel + j + 4 * k),
                                                       _mm_loadu_ps(samples + j + 4 * k)));
        // At most two chunks of four remain. Since j is a multiple of 12 here, counting k from 0
        // puts each into the accumulator with its channel order.
        for (int k = 0; j < n; j += 4, ++k)
            acc[k] = _mm_add_ps(acc[k], _mm_mul_ps(_mm_load_ps(kernel + j), _mm_loadu_ps(samples + j)));
        alignas(16) float lanes[3][4];
        float sums[3] = {0.0f, 0.0f, 0.0f};
        // Sorts the lanes back into channels: lane 2 of accumulator 1, for instance, holds channel
        // (4 + 2) % 3 = 0.
        for (int k = 0; k < 3; ++k)
        {
            _mm_store_ps(lanes[k], acc[k]);
            for (int l = 0; l < 4; ++l)
                sums[(4 * k + l) % 3] += lanes[k][l];
        }
        out[0] = sums[0];
        out[1] = sums[1];
        out[2] = sums[2];
    }
    else
    {
        // Two accumulators hide the latency of the adds; with 1, 2 or 4 channels every chunk has the same
        // channel in a lane.
        __m128 a = _mm_setzero_ps();
        __m128 b = _mm_setzero_ps();
        int32_t j = 0;
        for (; j + 8 <= n; j += 8)
        {
            a = _mm_add_ps(a, _mm_mul_ps(_mm_load_ps(kernel + j), _mm_loadu_ps(samples + j)));
            b = _mm_add_ps(b, _mm_mul_ps(_mm_load_ps(kernel + j + 4), _mm_loadu_ps(samples + j + 4)));
        }
        // As n is a multiple of 4, at most one chunk is left.
        if (j < n)
            a = _mm_add_ps(a, _mm_mul_ps(_mm_load_ps(kernel + j), _mm_loadu_ps(samples + j)));
        a = _mm_add_ps(a, b);
        if constexpr (CH == 4)
            _mm_storeu_ps(out, a);
        else
        {
            // Fold the upper two lanes onto the lower two: two channels are done, one channel adds once more.
            a = _mm_add_ps(a, _mm_movehl_ps(a, a));
            if constexpr (CH == 2)
            {
                alignas(16) float lanes[4];
                _mm_store_ps(lanes, a);
                out[0] = lanes[0];
                out[1] = lanes[1];
            }
            else
                out[0] = _mm_cvtss_f32(_mm_add_ss(a, _mm_shuffle_ps(a, a, 1)));
        }
    }
}

using SumTaps = void (*)(const float*, const float*, int32_t, float*) noexcept;

SumTaps sumTapsFor(int32_t channels) noexcept
{
    // The default stands for 4 channels alone, because resample refuses counts outside 1..4 before
    // any pass starts.
    switch (channels)
    {
    case 1: return sumTaps<1>;
    case 2: return sumTaps<2>;
    case 3: return sumTaps<3>;
    default: return sumTaps<4>;
    }
}

// Clamps n floats to 0..255 and rounds them to bytes (four at a time half to even, the rest half up).
void toBytes(const float* in, uint8_t* out, int32_t n) noexcept
{
    const __m128 lo = _mm_setzero_ps();
    const __m128 hi = _mm_set1_ps(255.0f);
    int32_t i = 0;
    for (; i + 4 <= n; i += 4)
    {
        // Clamping has to come before the conversion: a float beyond the int range converts to the
        // most negative int, which the packing would turn into 0 instead of 255. A value of 2.5
        // becomes 2 here but 3 in the loop for the rest.
        const __m128i v = _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(_mm_loadu_ps(in + i), lo), hi));
        const __m128i words = _mm_packs_epi32(v, v);
        const __m128i packed = _mm_packus_epi16(words, words);
        const int32_t word = _mm_cvtsi128_si32(packed);
        std::memcpy(out + i, &word, 4);
    }
    for (; i < n; ++i)
        out[i] = uint8_t(std::clamp(in[i], 0.0f, 255.0f) + 0.5f);
}

} // namespace

// ---- Float buffers

bool CResampleFloats::reserve(uint64_t n) noexcept
{
    if (n <= m_capacity)
        return true;
    // Bounds n so that the byte count below cannot overflow 64 bits.
    if (n > (uint64_t(1) << 40))
        return false;
    // The 16 spare bytes pay for moving the start up to the next 16-byte boundary, which takes at
    // most 15.
    const size_t bytes = size_t(n) * sizeof(float) + 16;
    void* raw = CUlmMemAllocator::allocate(bytes);
    if (!raw)
        return false;
    std::memset(raw, 0, bytes);
    // The old room goes only once the new one is there, so a failure leaves it usable. Its
    // contents are not copied, and pointers into it end here.
    release();
    m_raw = raw;
    // Rounds up to a multiple of 16: an address ending in 0x1008 becomes 0x1010. The raw pointer
    // is kept as well, since that is the one to hand back to the allocator.
    const uintptr_t at = (reinterpret_cast<uintptr_t>(raw) + 15) & ~uintptr_t(15);
    m_aligned = reinterpret_cast<float*>(at);
    m_capacity = n;
    return true;
}

void CResampleFloats::release() noexcept
{
    if (m_raw)
        CUlmMemAllocator::deallocate(m_raw);
    m_raw = nullptr;
    m_aligned = nullptr;
    m_capacity = 0;
}

// ---- Filter

bool CResampleFilter::setup(int32_t channels, double window, double step) noexcept
{
    // False tells the caller that the rows made so far, and position entries pointing at them,
    // still hold.
    if (channels == m_channels && window == m_keyWindow && step == m_keyStep)
        return false;
    // Shrinking lowers the cutoff and widens the kernel by the same factor. With window 3 and step
    // 2, b is 0.5, the support 6 source pixels and the row 12 taps; at step 1 or below it is 6
    // taps.
    const double b = step > 1.0 ? 1.0 / step : 1.0;
    m_k1 = std::numbers::pi * b;
    m_k2 = m_k1 / window;
    m_support = window / b;
    m_halfTaps = int32_t(std::ceil(m_support));
    m_taps = 2 * m_halfTaps;
    m_channels = channels;
    // Rounded up to a multiple of 4, which sumTaps needs: 6 taps of 3 channels are 18 weights in a
    // stride of 20.
    m_rowStride = (m_taps * channels + 3) & ~3;
    // The blocks are kept but refilled from the start, so no pointer to a row of the old key may
    // survive.
    std::fill(std::begin(m_phaseRows), std::end(m_phaseRows), nullptr);
    // Block 0 is made large enough here; should that fail, the first row tries again.
    (void)m_blocks[0].reserve(uint64_t(m_rowStride) * kRowsPerBlock + 16);
    m_block = 0;
    m_rowsUsed = 0;
    m_keyWindow = window;
    m_keyStep = step;
    return true;
}

int32_t CResampleFilter::phaseOf(double fraction) noexcept
{
    // Rounds to the nearest phase: 0.25 gives 250, while 0.9997 gives 1000, which is why the table
    // has kPhases + 1 slots. NaN fails the comparison below and gives 0.
    const double p = std::trunc(fraction * kPhases + 0.5);
    return p >= 0.0 ? (p <= kPhases ? int32_t(p) : kPhases) : 0;
}

const float* CResampleFilter::getRow(double fraction) noexcept
{
    const int32_t p = phaseOf(fraction);
    if (const float* row = m_phaseRows[p])
        return row;
    if (m_rowsUsed == kRowsPerBlock)
    {
        // 1001 phases fit in four blocks.
        if (m_block + 1 >= kBlocks)
            return nullptr;
        ++m_block;
        m_rowsUsed = 0;
    }
    CResampleFloats& block = m_blocks[m_block];
    // The size depends on the key alone, so within one key only a block's first row can make it
    // reallocate; rows already handed out do not move.
    if (!block.reserve(uint64_t(m_rowStride) * kRowsPerBlock + 16))
        return nullptr;
    // An aligned block start and a stride that is a multiple of 4 floats keep each row 16-byte
    // aligned, as the aligned loads in sumTaps require.
    float* row = block.data() + intptr_t(m_rowsUsed) * m_rowStride;
    computeRow(row, 1.0 - double(p) / kPhases);
    ++m_rowsUsed;
    m_phaseRows[p] = row;
    return row;
}

void CResampleFilter::computeRow(float* row, double x) const noexcept
{
    // Tap k lies t = k - h + x source pixels from the sample position. For a fraction of 0.25, x
    // is 0.75, and with h = 3 the taps run from -2.25 to 2.75.
    const int32_t h = m_halfTaps;
    // sin(theta + delta) = 2 cos(delta) sin(theta) - sin(theta - delta), one pair of values per sine.
    const double t0 = double(-h) + x;
    const double c1 = 2.0 * std::cos(m_k1);
    const double c2 = 2.0 * std::cos(m_k2);
    double s1 = std::sin(m_k1 * t0);
    double s1Before = std::sin(m_k1 * (t0 - 1.0));
    double s2 = std::sin(m_k2 * t0);
    double s2Before = std::sin(m_k2 * (t0 - 1.0));
    for (int32_t k = 0; k < m_taps; ++k)
    {
        const double t = double(k - h) + x;
        // At t = 0 the quotient would be 0 / 0; k1 * k2 is its limit there.
        double w = std::fabs(t) < 2.3e-13 ? m_k1 * m_k2 : s1 * s2 / (t * t);
        // A support that is not whole can leave the outermost tap on either side beyond it. With
        // window 3 and step 1.5 the support is 4.5 and h is 5, so at x = 0.3 the first tap, at
        // -4.7, is dropped and the last, at 4.3, stays.
        if ((k == 0 && x - h < -m_support) || (k == m_taps - 1 && h - 1 + x > m_support))
            w = 0.0;
        row[k] = float(w);
        const double n1 = c1 * s1 - s1Before;
        s1Before = s1;
        s1 = n1;
        const double n2 = c2 * s2 - s2Before;
        s2Before = s2;
        s2 = n2;
    }
    // Scales the weights to a sum of 1, so that an evenly coloured area keeps its value. This must
    // precede the repetition per channel, which would count each weight several times.
    double sum = 0.0;
    for (int32_t k = 0; k < m_taps; ++k)
        sum += double(row[k]);
    const double scale = sum != 0.0 ? 1.0 / sum : 0.0;
    for (int32_t k = 0; k < m_taps; ++k)
        row[k] = float(double(row[k]) * scale);
    // Repeat each weight once per channel, from the back so that nothing is overwritten before it is read.
    if (m_channels > 1)
        for (int32_t k = m_taps - 1; k >= 0; --k)
            for (int32_t c = m_channels - 1; c >= 0; --c)
                row[k * m_channels + c] = row[k];
    // sumTaps runs over the whole stride, so the filler has to be zero to cancel whatever samples
    // lie past the last tap.
    for (int32_t i = m_taps * m_channels; i < m_rowStride; ++i)
        row[i] = 0.0f;
}

// ---- Positions

bool CResamplePositions::update(int32_t sourceCount, int32_t destinationCount, CResampleFilter& filter,
                                double offset) noexcept
{
    const double step = filter.step();
    // Window and channel count are not part of this key; prepareAxes covers them by clearing it
    // whenever a filter's setup reports a change.
    if (m_keyFilter == &filter && sourceCount == m_keySource && destinationCount == m_keyDestination &&
        offset == m_keyOffset && step == m_keyStep)
        return true;
    // Cleared before anything is altered, so that an early return cannot leave half-written
    // entries passing for valid ones.
    m_keyFilter = nullptr;
    const auto position = [&](int32_t i) { return offset + double(i) * step; };
    const double last = position(destinationCount - 1);
    // The step is not negative, so the first and last positions bound all others. Written as a
    // negation, the test refuses NaN too.
    if (!(offset >= -kMaxReach && last <= double(sourceCount) + kMaxReach))
        return false;
    const int32_t h = filter.halfTaps();
    // The first tap of sample 0 is pixel floor(offset) - (h - 1). Enlarging 4 pixels to 8 with h =
    // 3 gives offset -0.25, hence pixel -3 and 3 pad pixels.
    m_padBefore = std::max(0, h - int32_t(std::floor(offset)) - 1);
    // The last sample reaches pixel floor(last) + h. In the same example last is 3.25, so it
    // reaches pixel 6, 3 beyond the final source pixel.
    m_padAfter = std::max(0, h - sourceCount + int32_t(std::floor(last)) + 1);
    if (destinationCount > m_capacity)
    {
        auto* entries = static_cast<Entry*>(CUlmMemAllocator::allocate(size_t(destinationCount) * sizeof(Entry)));
        if (!entries)
            return false;
        // Nothing is copied over, as the loop below rewrites every entry in use.
        if (m_entries)
            CUlmMemAllocator::deallocate(m_entries);
        m_entries = entries;
        m_capacity = destinationCount;
    }
    for (int32_t i = 0; i < destinationCount; ++i)
    {
        const double pos = position(i);
        const double first = std::floor(pos);
        Entry& e = m_entries[i];
        e.kernel = filter.getRow(pos - first);
        if (!e.kernel)
            return false;
        // Adding the front pad makes the index count from the start of the padded line, so the
        // smallest one is not negative.
        e.index = int32_t(first) - (h - 1) + m_padBefore;
        e.sample = e.index * filter.channels();
    }
    m_keySource = sourceCount;
    m_keyDestination = destinationCount;
    m_keyOffset = offset;
    m_keyStep = step;
    m_keyFilter = &filter;
    return true;
}

// ---- Resampling

// The geometry of one call that both passes share.
struct CImageResampler::Pass
{
    const uint8_t* source;
    int32_t sourceWidth;
    int32_t sourceHeight;
    int64_t sourceStride;
    int64_t channels;
    int64_t paddedRow; // floats of one padded band row
    const CResampleFilter* horizontal;
};

int32_t CImageResampler::resample(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight,
                                  uint8_t* destination, int32_t destinationWidth, int32_t destinationHeight,
                                  int32_t channels, const SResampleParams* parameters) noexcept
{
    const SResampleParams p = parameters ? *parameters : SResampleParams{};
    // The window test is negated so that NaN is refused along with values below 2.
    if (!source || !destination || source == destination || sourceWidth < 0 || sourceHeight < 0 ||
        destinationWidth <= 0 || destinationHeight <= 0 || channels < 1 || channels > 4 || !(p.window >= 2.0) ||
        !std::isfinite(p.window) || !std::isfinite(p.stepX) || !std::isfinite(p.stepY) ||
        !std::isfinite(p.offsetX) || !std::isfinite(p.offsetY))
        return 0;
    const int64_t ch = channels;
    // A positive stride is taken as given, so the caller must make it cover a full row. The 64-bit
    // type keeps row offsets of large images from overflowing.
    const int64_t sourceStride = p.sourceStride > 0 ? p.sourceStride : int64_t(sourceWidth) * ch;
    const int64_t destinationStride = p.destinationStride > 0 ? p.destinationStride : int64_t(destinationWidth) * ch;
    const size_t destinationRow = size_t(destinationWidth) * size_t(ch);

    if (sourceWidth == 0 || sourceHeight == 0)
    {
        // Only the pixel bytes are cleared; bytes between the row's end and the next stride stay
        // as they were.
        for (int32_t y = 0; y < destinationHeight; ++y)
            std::memset(destination + y * destinationStride, 0, destinationRow);
        return destinationHeight;
    }

    const CResampleFilter* horizontal =
        prepareAxes(p, sourceWidth, sourceHeight, destinationWidth, destinationHeight, channels);
    if (!horizontal)
        return 0;

    const int32_t padX = m_columns.padBefore();
    const int64_t paddedRow = (int64_t(padX) + sourceWidth + m_columns.padAfter()) * ch;
    const int64_t paddedColumn = (int64_t(m_rows.padBefore()) + sourceHeight + m_rows.padAfter()) * ch;
    // Splits the height in proportion to the budget's share of source bytes plus all float rows. A
    // 1000 x 1000 source of 4 channels at equal size has padded rows of 4020 floats, about 20.08
    // million bytes in total, hence 273 rows per band and four bands. The next line keeps the
    // result between 8 and the height, the height winning.
    const double perBand = std::trunc(kBandBudget * destinationHeight /
                                      (double(sourceStride) * sourceHeight + 1.0 +
                                       4.0 * destinationHeight * double(paddedRow)));
    const int32_t rowsPerBand = int32_t(std::min<double>(destinationHeight, std::max(8.0, perBand)));
    // The column buffer must fit the longer of its two uses, a padded source column and an output
    // row. The 16 extra floats cover reads of up to 3 floats past the last tap. Both buffers are
    // obtained before the first output byte is written, so a refusal leaves the destination
    // untouched.
    if (!m_column.reserve(uint64_t(std::max(paddedColumn, int64_t(destinationWidth) * ch)) + 16) ||
        !m_band.reserve(uint64_t(rowsPerBand) * uint64_t(paddedRow) + 16))
        return 0;

    const Pass pass{source, sourceWidth, sourceHeight, sourceStride, ch, paddedRow, horizontal};
    uint8_t* out = destination;
    for (int32_t y0 = 0; y0 < destinationHeight; y0 += rowsPerBand)
    {
        const int32_t y1 = std::min(destinationHeight, y0 + rowsPerBand);
        filterColumns(pass, y0, y1);
        for (int32_t y = y0; y < y1; ++y, out += destinationStride)
            filterRow(pass, m_band.data() + (y - y0) * paddedRow, destinationWidth, out);
    }
    return destinationHeight;
}

const CResampleFilter* CImageResampler::prepareAxes(const SResampleParams& p, int32_t sourceWidth,
                                                    int32_t sourceHeight, int32_t destinationWidth,
                                                    int32_t destinationHeight, int32_t channels) noexcept
{
    // A negative step is used by its magnitude with the offset as given; otherwise pixel centres map to pixel
    // centres.
    const auto axis = [](double& step, double& offset, int32_t sourceCount, int32_t destinationCount) {
        if (step < 0.0)
            step = -step;
        else
        {
            if (step == 0.0)
                step = double(sourceCount) / double(destinationCount);
            // Enlarging 4 pixels to 8 has step 0.5 and starts at -0.25; shrinking 8 to 4 has step
            // 2 and starts at 0.5, midway between the first two pixels.
            offset = offset - 0.5 + step / 2.0;
        }
    };
    double stepX = p.stepX;
    double stepY = p.stepY;
    double offsetX = p.offsetX;
    double offsetY = p.offsetY;
    axis(stepX, offsetX, sourceWidth, destinationWidth);
    axis(stepY, offsetY, sourceHeight, destinationHeight);
    if (p.window * std::max(1.0, std::max(stepX, stepY)) > kMaxSupport)
        return nullptr;

    // Both tables lose their keys because the columns, too, may hold rows of this filter from a
    // call with equal steps.
    if (m_vertical.setup(channels, p.window, stepY))
    {
        m_rows.clearKey();
        m_columns.clearKey();
    }
    CResampleFilter* horizontal = &m_vertical;
    // Equal steps need the same kernels, so both axes then share one filter and its rows.
    if (stepX != stepY)
    {
        horizontal = &m_horizontal;
        if (m_horizontal.setup(channels, p.window, stepX))
            m_columns.clearKey();
    }
    if (!m_rows.update(sourceHeight, destinationHeight, m_vertical, offsetY) ||
        !m_columns.update(sourceWidth, destinationWidth, *horizontal, offsetX))
        return nullptr;
    return horizontal;
}

void CImageResampler::filterColumns(const Pass& pass, int32_t y0, int32_t y1) noexcept
{
    const SumTaps sum = sumTapsFor(int32_t(pass.channels));
    const int64_t ch = pass.channels;
    const int32_t verticalTaps = m_vertical.taps();
    const int32_t verticalStride = m_vertical.rowStride();
    const int32_t padX = m_columns.padBefore();
    const int32_t padY = m_rows.padBefore();
    float* column = m_column.data();
    // Positions rise with y, so the band's first and last entries bound the padded rows it needs;
    // others are not loaded.
    const int32_t firstRow = m_rows[y0].index;
    const int32_t lastRow = m_rows[y1 - 1].index + verticalTaps - 1;
    for (int32_t x = 0; x < pass.sourceWidth; ++x)
    {
        // The column's padded rows, the edge rows repeated into the pads.
        const uint8_t* sourceColumn = pass.source + x * ch;
        for (int32_t r = firstRow; r <= lastRow; ++r)
        {
            const int32_t sourceRow = std::clamp(r - padY, 0, pass.sourceHeight - 1);
            const uint8_t* s = sourceColumn + sourceRow * pass.sourceStride;
            float* c = column + r * ch;
            for (int64_t i = 0; i < ch; ++i)
                c[i] = float(s[i]);
        }
        // Leaves the left pad of the band row empty; filterRow fills it later from the finished
        // edge pixel.
        float* target = m_band.data() + (padX + x) * ch;
        for (int32_t y = y0; y < y1; ++y)
        {
            const CResamplePositions::Entry& e = m_rows[y];
            sum(e.kernel, column + e.sample, verticalStride, target + (y - y0) * pass.paddedRow);
        }
    }
}

void CImageResampler::filterRow(const Pass& pass, float* row, int32_t destinationWidth, uint8_t* out) noexcept
{
    const SumTaps sum = sumTapsFor(int32_t(pass.channels));
    const int64_t ch = pass.channels;
    const int32_t padX = m_columns.padBefore();
    // The edge pixels repeated into the pads.
    const float* first = row + padX * ch;
    // Pads hold whole pixels, so i % ch is the channel at float i. This has to happen before the
    // sums below, whose outer taps read the pads.
    for (int64_t i = 0; i < padX * ch; ++i)
        row[i] = first[i % ch];
    const float* lastPixel = row + (padX + pass.sourceWidth - 1) * ch;
    for (int64_t i = (padX + pass.sourceWidth) * ch; i < pass.paddedRow; ++i)
        row[i] = lastPixel[i % ch];
    float* column = m_column.data();
    const int32_t horizontalStride = pass.horizontal->rowStride();
    for (int32_t x = 0; x < destinationWidth; ++x)
    {
        const CResamplePositions::Entry& e = m_columns[x];
        // The column buffer now collects the output row; the vertical pass no longer needs its
        // contents and reloads it for the next band.
        sum(e.kernel, row + e.sample, horizontalStride, column + x * ch);
    }
    toBytes(column, out, int32_t(size_t(destinationWidth) * size_t(ch)));
}

} // namespace ulm
