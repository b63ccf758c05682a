#include "Audio/Processes/HalfbandFIR.h"

#include <cmath>
#include <cstring>

#include <emmintrin.h>

namespace ulm {

namespace {

// As the convolver sets take it: a sample that is not a finite number would spread over the filter's length.
inline double finiteOrSilence(double x) noexcept
{
    return x - x == 0.0 ? x : 0.0;
}

constexpr int32_t kPhaseRoom = SHalfbandFIR::kChunk / 2 + 1;

} // namespace

bool SHalfbandFIR::fits(const double* h, int32_t taps, int32_t partition) noexcept
{
    if (!h || taps < 5 || (taps & 1) == 0 || ((taps - 1) / 2 & 1) != 0)
        return false;
    if (partition < 32 || partition > 2 * CFFTConvolverSet::kLargestPartition || (partition & (partition - 1)) != 0)
        return false;
    const int32_t c = (taps - 1) / 2;
    double sum = 0.0;
    for (int32_t j = 0; j < taps; ++j)
    {
        if (!std::isfinite(h[j]))
            return false;
        sum += std::fabs(h[j]);
    }
    const double bound = kZeroTap * sum;
    for (int32_t j = 0; j < taps; j += 2)
        if (j != c && !(std::fabs(h[j]) <= bound))
            return false;
    return sum > 0.0;
}

bool SHalfbandFIR::init(SSampleBufferSlot* pool, const double* h, int32_t taps, int32_t partition) noexcept
{
    release();
    if (!fits(h, taps, partition))
        return false;
    const int32_t c = (taps - 1) / 2;
    // The taps at odd positions, c of them.
    double* g = allocAudioBuffer(pool, int32_t(c * sizeof(double)));
    // The delay line, then room for one chunk's input.
    line = allocAudioBuffer(pool, int32_t((c + partition + kChunk) * sizeof(double)));
    scratch = allocAudioBuffer(pool, int32_t((4 * kPhaseRoom + kChunk + 1) * sizeof(double)));
    bool ok = g && line && scratch;
    if (ok)
    {
        for (int32_t i = 0; i < c; ++i)
            g[i] = h[2 * i + 1];
        ok = phases[0].setKernel(pool, partition / 2, g, c) && phases[1].setKernel(pool, partition / 2, g, c);
    }
    releasePooledBlock(g);
    if (!ok)
    {
        release();
        return false;
    }
    centre = h[c];
    lineLength = c + partition;
    const int32_t largest = phases[0].convolver(phases[0].convolverCount() - 1).partitionSize();
    // A convolver's state holds a sample for at most its partitions plus three partitions.
    quietNeeded = 2 * int64_t(c) + 4 * int64_t(largest) + kChunk;
    resetPending = true;
    return true;
}

void SHalfbandFIR::release() noexcept
{
    phases[0].destroy();
    phases[1].destroy();
    releasePooledBlock(line);
    releasePooledBlock(scratch);
    line = scratch = nullptr;
    lineLength = 0;
}

void SHalfbandFIR::process(const double* in, double* out, int32_t n) noexcept
{
    if (n <= 0)
        return;
    if (!line)
    {
        std::memset(out, 0, size_t(n) * sizeof(double));
        return;
    }
    if (resetPending)
    {
        resetPending = false;
        const double first = finiteOrSilence(in[0]);
        for (int32_t i = 0; i < lineLength; ++i)
            line[i] = first;
        linePos = 0;
        parity = 0;
        phases[0].reset();
        phases[1].reset();
        // The odd phase starts one sample early, at the sample before the first; its output there is the
        // convolution part of the first output.
        phases[1].process(&first, &carry, 1);
        quiet[0] = quiet[1] = 0;
    }
    double* const split[2] = {scratch, scratch + kPhaseRoom};
    double* const conv[2] = {scratch + 2 * kPhaseRoom, scratch + 3 * kPhaseRoom};
    // The convolution parts of this chunk's outputs: the one carried over, then the phase outputs in input
    // order (the taps sit at odd positions, so output n takes the phase output at input n - 1).
    double* const parts = scratch + 4 * kPhaseRoom;
    double* const input = line + lineLength; // the chunk's input, silenced where not finite
    const __m128d zero = _mm_setzero_pd();
    while (n > 0)
    {
        const int32_t m = n < kChunk ? n : kChunk;
        // a: the phase of the chunk's first sample, which takes the samples at even offsets.
        const int32_t a = parity, b = parity ^ 1;
        const int32_t ka = (m + 1) / 2, kb = m / 2;
        double* sa = split[a];
        double* sb = split[b];
        __m128d any = zero;
        for (int32_t j = 0; j < kb; ++j)
        {
            __m128d v = _mm_loadu_pd(in + 2 * j);
            v = _mm_and_pd(v, _mm_cmpeq_pd(_mm_sub_pd(v, v), zero));
            any = _mm_or_pd(any, _mm_cmpneq_pd(v, zero));
            _mm_storeu_pd(input + 2 * j, v);
            _mm_storel_pd(sa + j, v);
            _mm_storeh_pd(sb + j, v);
        }
        if (ka > kb)
        {
            const double x = finiteOrSilence(in[m - 1]);
            input[m - 1] = sa[kb] = x;
            any = _mm_or_pd(any, _mm_cmpneq_pd(_mm_set_pd(0.0, x), zero));
        }
        const int anyMask = _mm_movemask_pd(any);
        const bool nonzero[2] = {(anyMask & (a == 0 ? 1 : 2)) != 0, (anyMask & (a == 0 ? 2 : 1)) != 0};
        for (int32_t r = 0; r < 2; ++r)
        {
            const int32_t k = r == a ? ka : kb;
            if (k <= 0)
                continue;
            idle[r] = !nonzero[r] && quiet[r] >= quietNeeded;
            if (idle[r])
                std::memset(conv[r], 0, size_t(k) * sizeof(double));
            else
                phases[r].process(split[r], conv[r], k);
            if (!nonzero[r])
                quiet[r] += k;
            else
            {
                int32_t zeros = 0;
                while (split[r][k - 1 - zeros] == 0.0)
                    ++zeros;
                quiet[r] = zeros;
            }
        }
        // Interleaved back into input order.
        const double* ca = conv[a];
        const double* cb = conv[b];
        int32_t j = 0;
        for (; j + 2 <= kb; j += 2)
        {
            const __m128d va = _mm_loadu_pd(ca + j), vb = _mm_loadu_pd(cb + j);
            _mm_storeu_pd(parts + 1 + 2 * j, _mm_unpacklo_pd(va, vb));
            _mm_storeu_pd(parts + 3 + 2 * j, _mm_unpackhi_pd(va, vb));
        }
        for (; j < kb; ++j)
        {
            parts[1 + 2 * j] = ca[j];
            parts[2 + 2 * j] = cb[j];
        }
        if (ka > kb)
            parts[m] = ca[kb];
        parts[0] = carry;
        carry = parts[m];
        // The centre tap: the delay line's oldest samples, then the chunk's input written over them.
        const __m128d c = _mm_set1_pd(centre);
        for (int32_t i = 0; i < m;)
        {
            const int32_t run = m - i < lineLength - linePos ? m - i : lineLength - linePos;
            double* l = line + linePos;
            int32_t t = 0;
            for (; t + 2 <= run; t += 2)
                _mm_storeu_pd(out + i + t,
                              _mm_add_pd(_mm_mul_pd(c, _mm_loadu_pd(l + t)), _mm_loadu_pd(parts + i + t)));
            for (; t < run; ++t)
                out[i + t] = centre * l[t] + parts[i + t];
            std::memcpy(l, input + i, size_t(run) * sizeof(double));
            i += run;
            linePos = linePos + run == lineLength ? 0 : linePos + run;
        }
        parity = (parity + m) & 1;
        in += m;
        out += m;
        n -= m;
    }
}

} // namespace ulm
