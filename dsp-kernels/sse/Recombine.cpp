// The real-spectrum recombinations of an SSE build: between the half-length complex spectrum and the packed
// real spectrum, element pairs k and n - k for k = 1 to n/2. Below the two-level bound the coefficients come
// in groups of two entries (two cosines, then two sines); from it on each twiddle is the product of a coarse
// entry and a fine one.
#include ULM_SSE_HEADER

namespace ulm::dsp::ULM_SSE_BUILD {

namespace {

constexpr int64_t kTwoLevelPoints = int64_t(1) << (kTwoLevelOrder - 1);

// e^(-i*theta_k) of the two-level table: (cos theta_k, -sin theta_k).
inline void twoLevelTwiddle(const double* table, int64_t k, double& wr, double& wi)
{
    const int64_t t = (k - 1) / 512;
    const int64_t r = k - 512 * t;
    const double* fine = table + 4 * ((r - 1) / 2) + (r - 1) % 2;
    const double fc = fine[0], fs = fine[2];
    const double cc = table[1024 + 2 * t], cs = table[1024 + 2 * t + 1];
    wr = cc * fc - cs * fs;
    wi = fs * cc + fc * cs;
}

// Small-form coefficient pair of entry k: (first, second) of its group.
inline void smallEntry(const double* table, int64_t k, double& first, double& second)
{
    const double* g = table + 4 * ((k - 1) / 2) + (k - 1) % 2;
    first = g[0], second = g[2];
}

} // namespace

void recombineForward(double* data, int32_t n32, const double* table)
{
    const int64_t n = n32;
    const bool twoLevel = n >= kTwoLevelPoints;
    for (int64_t k = 1; k <= n / 2; ++k)
    {
        double* x = data + 2 * k;
        double* y = data + 2 * (n - k);
        if (!twoLevel)
        {
            const double a = x[0], b = x[1], p = y[0], q = y[1];
            double c = 0, s = 0;
            smallEntry(table, k, c, s);
            const double d = a - p, e = b + q;
            const double t1 = c * e + s * d, t2 = s * e - c * d;
            x[0] = p + t1, x[1] = t2 - q;
            y[0] = a - t1, y[1] = t2 - b;
        }
        else
        {
            const double ha = 0.5 * x[0], hb = 0.5 * x[1], hp = 0.5 * y[0], hq = 0.5 * y[1];
            double wr = 0, wi = 0;
            twoLevelTwiddle(table, k, wr, wi);
            const double d = ha - hp, e = hb + hq;
            const double u = e * wi - d * wr, v = e * wr + d * wi;
            const double sr = ha + hp, di = hb - hq;
            x[0] = sr + v, x[1] = u + di;
            y[0] = sr - v, y[1] = u - di;
        }
    }
}

void recombineInverse(const double* src, double* dst, int32_t n32, const double* table)
{
    const int64_t n = n32;
    const bool twoLevel = n >= kTwoLevelPoints;
    for (int64_t k = 1; k <= n / 2; ++k)
    {
        const double a = src[2 * k], b = src[2 * k + 1], p = src[2 * (n - k)], q = src[2 * (n - k) + 1];
        const double d = a - p, e = b + q;
        double u = 0, v = 0;
        if (!twoLevel)
        {
            double c = 0, w = 0;
            smallEntry(table, k, c, w);
            u = w * d - c * e, v = d * c + e * w;
        }
        else
        {
            double wr = 0, wi = 0;
            twoLevelTwiddle(table, k, wr, wi);
            v = d * wr + e * wi, u = d * wi - e * wr;
        }
        const double s = a + p, t = b - q;
        dst[2 * k] = s + u, dst[2 * k + 1] = v + t;
        dst[2 * (n - k)] = s - u, dst[2 * (n - k) + 1] = v - t;
    }
}

} // namespace ulm::dsp::ULM_SSE_BUILD
