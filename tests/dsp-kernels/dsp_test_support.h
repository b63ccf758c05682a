// Shared helpers of the kernel library's tests: a long-double reference transform, aligned buffers with
// guard bytes, and an injected processor.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "DspKernels.h"

namespace dsptest {

using LComplex = std::complex<long double>;

// Complex DFT in long double by radix-2 (n a power of two); sign -1 forward, +1 inverse. Twiddles come from
// sinl/cosl of the exact angle, so the error stays far below double rounding.
inline std::vector<LComplex> referenceDft(std::vector<LComplex> x, int sign)
{
    const size_t n = x.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(x[i], x[j]);
    }
    // One table of the n/2 twiddles of the largest stage serves every stage by stride; the products are
    // written out (std::complex's multiply checks for infinities on every call).
    const long double pi = 3.141592653589793238462643383279502884L;
    // Sines and cosines of the first octant fill the half circle by symmetry.
    std::vector<LComplex> w(n / 2);
    const size_t octant = n / 8;
    for (size_t k = 0; k < n / 2; ++k)
    {
        if (n < 8 || k <= octant)
        {
            const long double a = 2.0L * pi * (long double)k / (long double)n;
            w[k] = LComplex(cosl(a), sign * sinl(a));
        }
    }
    if (n >= 8)
    {
        for (size_t k = octant + 1; k <= n / 4; ++k)  // cos a = sin(pi/2 - a)
            w[k] = LComplex(sign * w[n / 4 - k].imag(), sign * w[n / 4 - k].real());
        for (size_t k = n / 4 + 1; k < n / 2; ++k)  // a + pi/2: (-sin, cos)
            w[k] = LComplex(-sign * w[k - n / 4].imag(), sign * w[k - n / 4].real());
    }
    const auto stage = [&](size_t begin, size_t end, size_t len) {
        const size_t stride = n / len;
        for (size_t i = begin; i < end; i += len)
            for (size_t k = 0; k < len / 2; ++k)
            {
                const LComplex u = x[i + k];
                const LComplex b = x[i + k + len / 2];
                const LComplex t = w[k * stride];
                const LComplex v(b.real() * t.real() - b.imag() * t.imag(), b.real() * t.imag() + b.imag() * t.real());
                x[i + k] = u + v;
                x[i + k + len / 2] = u - v;
            }
    };
    // The stages within 2^13-point blocks run block by block while the block is in the cache.
    const size_t block = std::min<size_t>(n, 8192);
    for (size_t begin = 0; begin < n; begin += block)
        for (size_t len = 2; len <= block; len <<= 1)
            stage(begin, begin + block, len);
    for (size_t len = block * 2; len <= n; len <<= 1)
        stage(0, n, len);
    return x;
}

// The reference transform of the interleaved complex points (x[2j], x[2j+1]).
inline std::vector<LComplex> referenceInterleavedDft(const std::vector<double>& x, int sign)
{
    std::vector<LComplex> z(x.size() / 2);
    for (size_t j = 0; j < z.size(); ++j)
        z[j] = LComplex(x[2 * j], x[2 * j + 1]);
    return referenceDft(std::move(z), sign);
}

// The DFT of interleaved complex values, interleaved, in long double.
inline std::vector<long double> referenceComplex(const std::vector<double>& x, int sign)
{
    const size_t n = x.size() / 2;
    const std::vector<LComplex> y = referenceInterleavedDft(x, sign);
    std::vector<long double> out(2 * n);
    for (size_t i = 0; i < n; ++i)
        out[2 * i] = y[i].real(), out[2 * i + 1] = y[i].imag();
    return out;
}

// x with its low `bits` bits reversed.
inline int64_t reverseBits(int64_t x, int32_t bits)
{
    int64_t r = 0;
    for (int32_t b = 0; b < bits; ++b)
        r |= ((x >> b) & 1) << (bits - 1 - b);
    return r;
}

// n complex points numbered by their index (real part) and minus it (imaginary part): where a permutation
// put each point reads off its value.
inline std::vector<double> numberedPoints(int64_t n)
{
    std::vector<double> v(size_t(2 * n));
    for (int64_t i = 0; i < n; ++i)
        v[size_t(2 * i)] = double(i), v[size_t(2 * i + 1)] = -double(i);
    return v;
}

// The packed real spectrum [DC, Nyquist, Re1, Im1, ...] of a real signal, in long double.
inline std::vector<long double> referencePacked(const std::vector<double>& x)
{
    const size_t n = x.size();
    std::vector<LComplex> c(x.begin(), x.end());
    const std::vector<LComplex> X = referenceDft(c, -1);
    std::vector<long double> p(n);
    p[0] = X[0].real();
    if (n > 1)
        p[1] = X[n / 2].real();
    for (size_t k = 1; k < n / 2; ++k)
        p[2 * k] = X[k].real(), p[2 * k + 1] = X[k].imag();
    return p;
}

// N times the real signal whose packed spectrum is p (the unscaled inverse).
inline std::vector<long double> referenceInversePacked(const std::vector<double>& p)
{
    const size_t n = p.size();
    std::vector<LComplex> X(n);
    X[0] = p[0];
    if (n > 1)
        X[n / 2] = p[1];
    for (size_t k = 1; k < n / 2; ++k)
    {
        X[k] = LComplex(p[2 * k], p[2 * k + 1]);
        X[n - k] = std::conj(X[k]);
    }
    const std::vector<LComplex> x = referenceDft(X, +1);
    std::vector<long double> out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = x[i].real();
    return out;
}

// The packed spectrum of a real signal through the half-size complex reference and a long-double
// recombination: X[k] = (Z[k] + conj Z[M-k]) / 2 - i W^k (Z[k] - conj Z[M-k]) / 2.
inline std::vector<long double> referencePackedHalf(const std::vector<double>& x)
{
    const size_t N = x.size(), M = N / 2;
    const std::vector<LComplex> Z = referenceInterleavedDft(x, -1);
    std::vector<long double> p(N);
    p[0] = Z[0].real() + Z[0].imag();
    p[1] = Z[0].real() - Z[0].imag();
    const long double pi = 3.141592653589793238462643383279502884L;
    for (size_t k = 1; k < M; ++k)
    {
        const LComplex a = Z[k], b = std::conj(Z[M - k]);
        const long double t = 2.0L * pi * (long double)k / (long double)N;
        const LComplex w(cosl(t), -sinl(t));
        const LComplex X = (a + b) / 2.0L - LComplex(0, 1) * w * (a - b) / 2.0L;
        p[2 * k] = X.real(), p[2 * k + 1] = X.imag();
    }
    return p;
}

// ||got - want|| / ||want|| (0 when both are zero).
template <typename A, typename B>
double relativeL2(const A& got, const B& want)
{
    long double num = 0, den = 0;
    for (size_t i = 0; i < want.size(); ++i)
    {
        const long double d = (long double)got[i] - (long double)want[i];
        num += d * d;
        den += (long double)want[i] * (long double)want[i];
    }
    return den == 0 ? double(sqrtl(num)) : double(sqrtl(num / den));
}

inline std::vector<double> randomVector(size_t n, uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> v(n);
    for (double& x : v)
        x = dist(rng);
    return v;
}

// A 64-byte aligned block with 64 guard bytes on each side, viewed at a chosen byte offset.
class GuardedBuffer
{
public:
    explicit GuardedBuffer(size_t bytes, size_t offset = 0, uint8_t guard = 0xa5)
        : m_storage(bytes + 192), m_bytes(bytes), m_guard(guard)
    {
        uint8_t* base = m_storage.data();
        m_data = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(base) + 64 + 63) & ~uintptr_t(63)) + offset;
        std::memset(m_storage.data(), guard, m_storage.size());
    }
    uint8_t* data() { return m_data; }
    double* doubles() { return reinterpret_cast<double*>(m_data); }
    bool guardsIntact() const
    {
        const uint8_t* begin = m_storage.data();
        const uint8_t* end = begin + m_storage.size();
        for (const uint8_t* p = begin; p < m_data; ++p)
            if (*p != m_guard)
                return false;
        for (const uint8_t* p = m_data + m_bytes; p < end; ++p)
            if (*p != m_guard)
                return false;
        return true;
    }

private:
    std::vector<uint8_t> m_storage;
    size_t m_bytes;
    uint8_t m_guard;
    uint8_t* m_data;
};

inline bool sameBits(const double* a, const double* b, size_t n)
{
    return std::memcmp(a, b, n * sizeof(double)) == 0;
}

inline bool hasNegativeZero(const double* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i] == 0.0 && std::signbit(p[i]))
            return true;
    return false;
}

// The test's accuracy scale: log2 N, at least 1.
inline double log2n(int32_t order)
{
    return order < 1 ? 1.0 : double(order);
}

// p rounded up to the next 64-byte boundary.
template <typename T>
T* round64(T* p)
{
    return reinterpret_cast<T*>((reinterpret_cast<uintptr_t>(p) + 63) & ~uintptr_t(63));
}

// A processor made of registers: leaves answered from a table (missing leaves read as zeros), xgetbv from a
// value, every cpuid counted. Installing it clears the library's caches; the destructor restores the real
// processor and the selection made from it.
class FakeCpu
{
public:
    FakeCpu()
    {
        s_current = this;
        static const ulm::dsp::SCpuSource source = {&FakeCpu::cpuid, &FakeCpu::xgetbv};
        setVendor("GenuineIntel", 7);
        ulm::dsp::setCpuSource(&source);
    }
    ~FakeCpu()
    {
        ulm::dsp::setCpuSource(nullptr);
        ulm::dsp::init();
        s_current = nullptr;
    }
    void setVendor(const char* vendor, uint32_t maxLeaf)
    {
        uint32_t r[4] = {maxLeaf, 0, 0, 0};
        std::memcpy(&r[1], vendor, 4);
        std::memcpy(&r[3], vendor + 4, 4);
        std::memcpy(&r[2], vendor + 8, 4);
        set(0, 0, r[0], r[1], r[2], r[3]);
    }
    void set(uint32_t leaf, uint32_t sub, uint32_t eax, uint32_t ebx, uint32_t ecx, uint32_t edx)
    {
        regs[{leaf, sub}] = {eax, ebx, ecx, edx};
    }
    // Leaf 1 with the given ECX and EDX feature bits.
    void setLeaf1(uint32_t ecx, uint32_t edx, uint32_t eax = 0x000306a9) { set(1, 0, eax, 0, ecx, edx); }

    std::map<std::pair<uint32_t, uint32_t>, std::array<uint32_t, 4>> regs;
    uint64_t xcr0 = 0;
    std::atomic<int> calls{0};

private:
    static void cpuid(uint32_t r[4], uint32_t leaf, uint32_t sub)
    {
        FakeCpu* self = s_current;
        self->calls.fetch_add(1);
        auto it = self->regs.find({leaf, sub});
        for (int i = 0; i < 4; ++i)
            r[i] = it == self->regs.end() ? 0 : it->second[i];
    }
    static uint64_t xgetbv(uint32_t) { return s_current->xcr0; }
    static inline FakeCpu* s_current = nullptr;
};

} // namespace dsptest
