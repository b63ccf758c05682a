// The AVX build's real FFT entries: checks, work buffer, the half-length complex FFT, the DC/Nyquist step and
// the recombinations between the half-length complex spectrum and the packed real spectrum.
#include "avx/Avx.h"
#include "avx/Codelets.h"

namespace ulm::dsp::avx {

namespace {

// The orders whose transforms this build has so far.
constexpr int32_t kLastBuiltOrder = 7;

int32_t checkTransform(const double* src, double* dst, const RealFftSpec* spec)
{
    if (!spec)
        return StatusNullPointer;
    if (spec->id != kSpecId)
        return StatusSpecMismatch;
    if (!src || !dst)
        return StatusNullPointer;
    if (spec->order < 0 || spec->order > kLastBuiltOrder)
        return StatusBadOrder;
    return StatusOk;
}

// The work buffer of one call: the caller's from its next 64-byte boundary, or one of its own.
class CWork
{
public:
    CWork(const RealFftSpec* spec, uint8_t* callers)
    {
        if (spec->workSize <= 0)
            return;
        if (callers)
        {
            m_buffer = reinterpret_cast<double*>((reinterpret_cast<uintptr_t>(callers) + 63) & ~uintptr_t(63));
            return;
        }
        m_buffer = static_cast<double*>(allocWorkBuffer(spec->workSize));
        m_owned = true;
        m_failed = m_buffer == nullptr;
    }
    ~CWork()
    {
        if (m_owned)
            freeWorkBuffer(m_buffer);
    }
    CWork(const CWork&) = delete;
    CWork& operator=(const CWork&) = delete;
    bool failed() const { return m_failed; }
    double* buffer() const { return m_buffer; }

private:
    double* m_buffer = nullptr;
    bool m_owned = false;
    bool m_failed = false;
};

// The twiddle of k = 512j + r in the two-level tables: coarse[j] * fine[r].
inline void twoLevelTwiddle(const double* table, int64_t j, int64_t r, double& wr, double& wi)
{
    const double* fine = table + 4 * ((r - 1) / 2);
    const int64_t lane = (r - 1) % 2;
    const double fc = fine[lane], fs = fine[2 + lane];
    const double* coarse = table + 1024 + 2 * j;
    const double cr = coarse[0], ci = coarse[1];
    wr = cr * fc - ci * fs;
    wi = cr * fs + ci * fc;
}

// One step of four k (k0 .. k0 + 3) with their mirrors: every element read before any is written, front
// results stored before mirror results (at k = n/2 the mirror's value stays).
template <typename Pair>
inline void fourStep(double* dst, const double* src, int64_t n, int64_t k0, Pair pair)
{
    double a[4][2], b[4][2], front[4][2], mirror[4][2];
    for (int i = 0; i < 4; ++i)
    {
        a[i][0] = src[2 * (k0 + i)], a[i][1] = src[2 * (k0 + i) + 1];
        b[i][0] = src[2 * (n - k0 - i)], b[i][1] = src[2 * (n - k0 - i) + 1];
    }
    for (int i = 0; i < 4; ++i)
        pair(k0 + i, a[i], b[i], front[i], mirror[i]);
    for (int i = 0; i < 4; ++i)
        dst[2 * (k0 + i)] = front[i][0], dst[2 * (k0 + i) + 1] = front[i][1];
    for (int i = 0; i < 4; ++i)
        dst[2 * (n - k0 - i)] = mirror[i][0], dst[2 * (n - k0 - i) + 1] = mirror[i][1];
}

} // namespace

void recombineForward(double* data, int64_t n, const double* table)
{
    if (n < 65536)
    {
        const auto pair = [table](int64_t k, const double* A, const double* B, double* X, double* Y) {
            const double* g = table + 4 * ((k - 1) / 2);
            const int64_t lane = (k - 1) % 2;
            const double c = g[lane], s = g[2 + lane];
            const double p = A[1] + B[1], q = A[0] - B[0];
            const double T = p * c + q * s;
            const double U = p * s - q * c;
            X[0] = B[0] + T, X[1] = U - B[1];
            Y[0] = A[0] - T, Y[1] = U - A[1];
        };
        for (int64_t k = 1; k <= n / 2; k += 4)
            fourStep(data, data, n, k, pair);
        return;
    }
    for (int64_t j = 0; j < n / 1024; ++j)
    {
        const auto pair = [table, j](int64_t k, const double* A, const double* B, double* X, double* Y) {
            double wr, wi;
            twoLevelTwiddle(table, j, k - 512 * j, wr, wi);
            const double ar = 0.5 * A[0], br = 0.5 * B[0], ai = 0.5 * A[1], bi = 0.5 * B[1];
            const double q2 = ar - br, s2 = ar + br, p2 = ai + bi, d2 = ai - bi;
            const double G = p2 * wr + q2 * wi;
            const double H = p2 * wi - q2 * wr;
            X[0] = s2 + G, X[1] = H + d2;
            Y[0] = s2 - G, Y[1] = H - d2;
        };
        for (int64_t k = 512 * j + 1; k <= 512 * j + 512; k += 4)
            fourStep(data, data, n, k, pair);
    }
}

void recombineInverse(const double* src, double* dst, int64_t n, const double* table)
{
    const auto combine = [](const double* A, const double* B, double c, double t, double* X, double* Y) {
        const double q = A[0] - B[0], p = A[1] + B[1], s = A[0] + B[0], d = A[1] - B[1];
        const double V = q * t - p * c;
        const double W = q * c + p * t;
        X[0] = s + V, X[1] = W + d;
        Y[0] = s - V, Y[1] = W - d;
    };
    if (n < 65536)
    {
        const auto pair = [table, combine](int64_t k, const double* A, const double* B, double* X, double* Y) {
            const double* g = table + 4 * ((k - 1) / 2);
            const int64_t lane = (k - 1) % 2;
            combine(A, B, g[lane], g[2 + lane], X, Y);
        };
        for (int64_t k = 1; k <= n / 2; k += 4)
            fourStep(dst, src, n, k, pair);
        return;
    }
    for (int64_t j = 0; j < n / 1024; ++j)
    {
        const auto pair = [table, j, combine](int64_t k, const double* A, const double* B, double* X, double* Y) {
            double wr, wi;
            twoLevelTwiddle(table, j, k - 512 * j, wr, wi);
            combine(A, B, wr, wi, X, Y);
        };
        for (int64_t k = 512 * j + 1; k <= 512 * j + 512; k += 4)
            fourStep(dst, src, n, k, pair);
    }
}

int32_t realFftForward(const double* src, double* dst, const RealFftSpec* spec, uint8_t* workBuf)
{
    if (const int32_t status = checkTransform(src, dst, spec); status != StatusOk)
        return status;
    const int32_t order = spec->order;
    if (order <= 4)
    {
        if (spec->forwardScaled)
            realFwdScaledCodelets[order](src, dst, spec->scaleFactor);
        else
            realFwdCodelets[order](src, dst);
        return StatusOk;
    }
    const CWork work(spec, workBuf);
    if (work.failed())
        return StatusNoMemory;
    const int32_t m = order - 1;
    const int64_t n = int64_t(1) << m;
    if (spec->forwardScaled)
        cplxFwdScaledCodelets[m](src, dst, spec->scaleFactor);
    else
        cplxFwdCodelets[m](src, dst);
    const double a = dst[0], b = dst[1];
    dst[0] = b + a;
    dst[1] = a - b;
    recombineForward(dst, n, spec->recombTable);
    return StatusOk;
}

int32_t realFftInverse(const double* src, double* dst, const RealFftSpec* spec, uint8_t* workBuf)
{
    if (const int32_t status = checkTransform(src, dst, spec); status != StatusOk)
        return status;
    const int32_t order = spec->order;
    if (order <= 4)
    {
        if (spec->inverseScaled)
            realInvScaledCodelets[order](src, dst, spec->scaleFactor);
        else
            realInvCodelets[order](src, dst);
        return StatusOk;
    }
    const CWork work(spec, workBuf);
    if (work.failed())
        return StatusNoMemory;
    const int32_t m = order - 1;
    const int64_t n = int64_t(1) << m;
    const double s0 = src[0], s1 = src[1];
    dst[0] = s0 + s1;
    dst[1] = s0 - s1;
    recombineInverse(src, dst, n, spec->twiddleTable);
    if (spec->inverseScaled)
        cplxInvScaledCodelets[m](dst, dst, spec->scaleFactor);
    else
        cplxInvCodelets[m](dst, dst);
    return StatusOk;
}

} // namespace ulm::dsp::avx
