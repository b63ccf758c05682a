// The AVX build's FFT record and its parts: size-query and init statuses, the record, the table builders, the
// recombinations on their own, vector scaling and the memory fills.
#include <cmath>

#include "avx/Avx.h"
#include "dsp_test_support.h"
#include "kernel_build_facts.h"

using dsptest::BuildPlan;
using dsptest::FakeCpu;
using dsptest::GuardedBuffer;
using dsptest::hasNegativeZero;
using dsptest::kBuildFacts;
using dsptest::randomVector;
using dsptest::referenceComplex;
using dsptest::referenceInversePacked;
using dsptest::referencePackedHalf;
using dsptest::relativeL2;
using dsptest::round64;
using dsptest::sameBits;
namespace dsp = ulm::dsp;
namespace avx = ulm::dsp::avx;

namespace {

// A sine source for an order: the fixed table up to 10, one built by the build above.
struct SineSource
{
    // The builders receive sineOrder along with the table, because an order-5 plan still reads the
    // table of resolution 2^10.
    explicit SineSource(int32_t order)
    {
        if (order <= 10)
            return;
        // A quarter wave with both ends takes 2^order / 4 + 1 entries, 513 for order 11. The 8
        // extra doubles are 64 bytes, which leave room to round the start up to a 64-byte
        // boundary.
        storage.resize((size_t(1) << order) / 4 + 1 + 8);
        table = reinterpret_cast<double*>(round64(storage.data()));
        avx::buildSineTable(order, const_cast<double*>(table));
        sineOrder = order;
    }
    std::vector<double> storage;
    // Above order 10 this points into storage, so a copied object would still refer to the vector
    // of the one it was copied from.
    const double* table = dsp::quarterSineTable;
    int32_t sineOrder = 10;
};

// The recombinations element by element in their operation orders, from the same tables: the twiddle of k
// (small form: c and s of the group lanes; two-level: coarse * fine).
void twiddleOf(const double* table, int64_t n, int64_t k, double& c, double& s)
{
    // n is the half length, so the small form covers orders up to 16 (n = 32768) and the two-level
    // form begins at order 17 (n = 65536).
    if (n < 65536)
    {
        // Each group of four doubles holds two cosine entries, then two sine entries, for k
        // counted from 1. For k = 6 the group starts at 8 and the lane is 1, so c is table[9] and
        // s is table[11].
        const double* g = table + 4 * ((k - 1) / 2);
        c = g[(k - 1) % 2], s = g[2 + (k - 1) % 2];
        return;
    }
    // Splits k into 512 * j + r with r from 1 to 512, not 0 to 511: k = 512 gives j = 0, r = 512,
    // and k = 513 gives j = 1, r = 1. The fine part fills 256 groups, 1024 doubles, and the coarse
    // (re, im) pairs follow it.
    const int64_t j = (k - 1) / 512, r = k - 512 * j;
    const double* g = table + 4 * ((r - 1) / 2);
    const double fc = g[(r - 1) % 2], fs = g[2 + (r - 1) % 2];
    const double cr = table[1024 + 2 * j], ci = table[1024 + 2 * j + 1];
    // A complex product adds the coarse and fine angles. The results are compared bit for bit, so
    // regrouping these terms would break the tests even where the algebra is equal.
    c = cr * fc - ci * fs;
    s = cr * fs + ci * fc;
}

// Rebuilds bins 1 to n - 1 of the packed real spectrum from the half-length spectrum, in pairs k
// and n - k. Bin 0 is left to the caller. At k = n/2 both halves of the pair are the same bin, and
// the second store, Y, is the one that stays.
void expectedForward(std::vector<double>& v, int64_t n, const double* table)
{
    // Each step overwrites both members of a pair, so the inputs are read from a copy.
    const std::vector<double> in(v);
    for (int64_t k = 1; k <= n / 2; ++k)
    {
        const double Ar = in[2 * k], Ai = in[2 * k + 1], Br = in[2 * (n - k)], Bi = in[2 * (n - k) + 1];
        double c, s;
        twiddleOf(table, n, k, c, s);
        double X[2], Y[2];
        if (n < 65536)
        {
            // The recombination table already carries the factor one half here: c is half the
            // cosine and s is (1 - sine) / 2. That offset is why Br and Ar stand alone in the
            // sums: Br + q / 2 is the mean of Ar and Br.
            const double p = Ai + Bi, q = Ar - Br;
            const double T = p * c + q * s, U = p * s - q * c;
            X[0] = Br + T, X[1] = U - Bi, Y[0] = Ar - T, Y[1] = U - Ai;
        }
        else
        {
            // The two-level table holds the plain cosine and minus the sine, since a product of
            // two entries could not carry the halving and the offset. The inputs are halved
            // instead.
            const double ar = 0.5 * Ar, br = 0.5 * Br, ai = 0.5 * Ai, bi = 0.5 * Bi;
            const double q2 = ar - br, s2 = ar + br, p2 = ai + bi, d2 = ai - bi;
            const double G = p2 * c + q2 * s, H = p2 * s - q2 * c;
            X[0] = s2 + G, X[1] = H + d2, Y[0] = s2 - G, Y[1] = H - d2;
        }
        v[2 * k] = X[0], v[2 * k + 1] = X[1];
        v[2 * (n - k)] = Y[0], v[2 * (n - k) + 1] = Y[1];
    }
}

// The counterpart of expectedForward for the inverse, reading the table of buildTwiddleTable,
// where t is minus the sine in both forms. Nothing is halved, so the output is twice the
// half-length spectrum. Bin 0 is again the caller's, and out must not be the same vector as in.
void expectedInverse(const std::vector<double>& in, std::vector<double>& out, int64_t n, const double* table)
{
    for (int64_t k = 1; k <= n / 2; ++k)
    {
        const double Ar = in[2 * k], Ai = in[2 * k + 1], Br = in[2 * (n - k)], Bi = in[2 * (n - k) + 1];
        double c, t;
        twiddleOf(table, n, k, c, t);
        const double q = Ar - Br, p = Ai + Bi, s = Ar + Br, d = Ai - Bi;
        const double V = q * t - p * c, W = q * c + p * t;
        out[2 * k] = s + V, out[2 * k + 1] = W + d;
        out[2 * (n - k)] = s - V, out[2 * (n - k) + 1] = W - d;
    }
}

} // namespace

TEST(AvxFftRecord, QueryAndInitRefuseInTheirOrder)
{
    ULM_REQUIRE_BUILD("avx");
    // The value 5 is a marker: a query that fails must leave it in place.
    int32_t s = 5, i = 5, w = 5;
    for (int32_t hint : {1, 77})
        for (int32_t order = 0; order <= 28; ++order)
        {
            // The hint has no influence on the outcome: 1 and 77 must both succeed and report the
            // same spec size for every order.
            ASSERT_EQ(avx::realFftGetSizes(order, dsp::ScaleInverse, hint, &s, &i, &w), dsp::StatusOk);
            EXPECT_EQ(s, kBuildFacts[3].sizes[order].spec) << "hint " << hint;
        }
    s = i = w = 5;
    // Fixes which error wins when several apply. With a null pointer, order 29 reports the pointer
    // but order 31 reports the order, so an order check that lets 29 pass comes before the pointer
    // check. The flag of 8 and valid pointers at -1 leave only the order to refuse.
    EXPECT_EQ(avx::realFftGetSizes(29, 8, 1, nullptr, &i, &w), dsp::StatusNullPointer);
    EXPECT_EQ(avx::realFftGetSizes(31, 8, 1, nullptr, &i, &w), dsp::StatusBadOrder);
    EXPECT_EQ(avx::realFftGetSizes(-1, 8, 1, &s, &i, &w), dsp::StatusBadOrder);
    for (int32_t flag : {0, 3})
    {
        EXPECT_EQ(avx::realFftGetSizes(6, flag, 1, &s, &i, &w), dsp::StatusBadFlag);
        std::vector<uint8_t> mem(1024, 0xee);
        // A marker address that is compared and never dereferenced. It shows that a failed init
        // does not touch the caller's pointer.
        dsp::RealFftSpec* untouched = reinterpret_cast<dsp::RealFftSpec*>(0x1234);
        EXPECT_EQ(avx::realFftInit(&untouched, 6, flag, 9, mem.data(), nullptr), dsp::StatusBadFlag);
        EXPECT_EQ(untouched, reinterpret_cast<dsp::RealFftSpec*>(0x1234));
        // Init places the record at the first 64-byte boundary inside the memory it is given, so
        // the test has to round the address in the same way to find it.
        const auto* rec = reinterpret_cast<const dsp::RealFftSpec*>(round64(mem.data()));
        // With a bad flag the order and hint are already stored, but the id is 0, so what lies in
        // memory does not pass for a finished record.
        EXPECT_EQ(rec->id, 0u);
        EXPECT_EQ(rec->order, 6);
        EXPECT_EQ(rec->hint, 9u);
    }
    EXPECT_EQ(s + i + w, 15) << "nothing written on a failed query";

    // Order 11 needs the init buffer for its sine table: the record keeps its scaling, but no table is built
    // and no record is handed out.
    ASSERT_EQ(avx::realFftGetSizes(11, dsp::ScaleForward, 1, &s, &i, &w), dsp::StatusOk);
    std::vector<uint8_t> mem(size_t(s), 0xee);
    dsp::RealFftSpec* untouched = reinterpret_cast<dsp::RealFftSpec*>(0x1234);
    EXPECT_EQ(avx::realFftInit(&untouched, 11, dsp::ScaleForward, 5, mem.data(), nullptr), dsp::StatusNullPointer);
    EXPECT_EQ(untouched, reinterpret_cast<dsp::RealFftSpec*>(0x1234));
    const auto* rec = reinterpret_cast<const dsp::RealFftSpec*>(round64(mem.data()));
    // Unlike after a bad flag, the id is already set when this init fails. The id alone therefore
    // does not prove success; the status and the untouched pointer do.
    EXPECT_EQ(rec->id, dsp::kSpecId);
    EXPECT_EQ(rec->order, 11);
    EXPECT_EQ(rec->hint, 5u);
    EXPECT_EQ(rec->forwardScaled, 1u);
    // Forward scaling is 1/N, with N = 2^11 = 2048.
    EXPECT_EQ(rec->scaleFactor, 1.0 / 2048);
    EXPECT_EQ(rec->workSize, 0);
    EXPECT_EQ(rec->bitReverse, nullptr);
    EXPECT_EQ(rec->midTwiddles, nullptr);
    EXPECT_EQ(rec->recombTable, nullptr);
    EXPECT_EQ(rec->twiddleTable, nullptr);
    // Everything after the record up to the end of the buffer must still hold the fill byte,
    // including the space reserved for tables and for alignment.
    const uint8_t* tables = reinterpret_cast<const uint8_t*>(rec) + sizeof(dsp::RealFftSpec);
    const uint8_t* end = mem.data() + mem.size();
    EXPECT_TRUE(std::all_of(tables, end, [](uint8_t b) { return b == 0xee; })) << "no table written";
}

TEST(AvxFftRecord, RecordSitsAtTheFirstBoundaryWithItsScaling)
{
    ULM_REQUIRE_BUILD("avx");
    struct Case
    {
        int32_t order, flag;
        double factor;
        uint32_t fwd, inv;
    };
    // The factor is 1/N for one-way scaling and 1/sqrt(N) for symmetric: 1/8 at order 6, where N =
    // 64, and 1/32 at order 10, where N = 1024. Order 0 has the factor 1.0 and is still marked as
    // scaled, while without scaling the factor is 0.0.
    const Case cases[] = {{6, dsp::ScaleSymmetric, 1.0 / 8, 1, 1},  {0, dsp::ScaleForward, 1.0, 1, 0},
                          {7, dsp::ScaleNone, 0.0, 0, 0},           {5, dsp::ScaleInverse, 1.0 / 32, 0, 1},
                          {10, dsp::ScaleSymmetric, 1.0 / 32, 1, 1}};
    for (const Case& c : cases)
        for (size_t offset : {0, 1})
        {
            int32_t s = 0, i = 0, w = 0;
            ASSERT_EQ(avx::realFftGetSizes(c.order, c.flag, 1, &s, &i, &w), dsp::StatusOk);
            GuardedBuffer mem(size_t(s), offset);
            dsp::RealFftSpec* spec = nullptr;
            ASSERT_EQ(avx::realFftInit(&spec, c.order, c.flag, 1, mem.data(), nullptr), dsp::StatusOk);
            // A buffer starting one byte past a boundary loses 63 bytes before the record. The
            // reported size must include that loss, which the guard check below confirms.
            EXPECT_EQ(reinterpret_cast<uint8_t*>(spec), mem.data() + (offset ? 63 : 0));
            EXPECT_EQ(spec->scaleFactor, c.factor);
            EXPECT_EQ(spec->forwardScaled, c.fwd);
            EXPECT_EQ(spec->inverseScaled, c.inv);
            EXPECT_TRUE(mem.guardsIntact()) << "order " << c.order << " offset " << offset;
            if (c.order >= 8)
            {
                // The bit-reverse table right behind the record, the mid-order twiddles on the next boundary.
                EXPECT_EQ(reinterpret_cast<const uint8_t*>(spec->bitReverse), reinterpret_cast<uint8_t*>(spec) + 136);
                // For order 10 the bit-reverse table has 512 / 4 = 128 entries and a terminator,
                // 516 bytes. It ends at 136 + 516 = 652, and the next multiple of 64 is 704.
                EXPECT_EQ(reinterpret_cast<const uint8_t*>(spec->midTwiddles), reinterpret_cast<uint8_t*>(spec) + 704);
            }
            else if (c.order >= 5)
            {
                // No bit-reverse table at these orders, so the first table starts where the
                // 136-byte record is rounded up to 64 bytes: 192.
                EXPECT_EQ(reinterpret_cast<const uint8_t*>(spec->recombTable), reinterpret_cast<uint8_t*>(spec) + 192);
                // The recombination table takes N/2 doubles, 128 bytes at order 5. That is already
                // a multiple of 64 for the orders tested, so the twiddle table follows without a
                // gap.
                EXPECT_EQ(spec->twiddleTable, spec->recombTable + (size_t(1) << c.order) / 2);
            }
        }
}

TEST(AvxFftRecord, TablesHoldTheirEntries)
{
    ULM_REQUIRE_BUILD("avx");
    // Order 8: twice the 5-bit reversal, then the terminator.
    std::vector<int32_t> rev(64, -1);
    // The argument is the order of the half-length complex transform, one less than the real
    // order, and the table has 2^7 / 4 = 32 entries.
    const uint8_t* end = avx::buildBitReverseTable(7, rev.data() + 0);
    for (int32_t k = 0; k < 32; ++k)
    {
        int32_t r = 0;
        // Moves bit b to bit 4 - b. For k = 6, binary 00110, r is 01100 = 12 and the entry is 24.
        for (int b = 0; b < 5; ++b)
            r |= ((k >> b) & 1) << (4 - b);
        EXPECT_EQ(rev[size_t(k)], 2 * r) << k;
    }
    // The vector was filled with -1, so a 0 here must have been written by the builder.
    EXPECT_EQ(rev[32], 0);
    EXPECT_GE(end, reinterpret_cast<uint8_t*>(rev.data() + 33));
    // Too short a transform needs no table: the builder returns its destination unchanged.
    EXPECT_EQ(avx::buildBitReverseTable(1, rev.data()), reinterpret_cast<uint8_t*>(rev.data()));

    // Order 11: 513 entries from sin up to 256, from cos above.
    SineSource eleven(11);
    EXPECT_EQ(eleven.table[0], 0.0);
    EXPECT_EQ(eleven.table[512], 1.0);
    const double step = 6.283185307179586 / 2048.0;
    // Entry j is sin(2 pi j / 2048). Up to the middle it comes from the sine; beyond it from the
    // cosine of the mirrored index, 512 - 257 = 255, so the argument never exceeds pi / 4. Exact
    // equality tells the two ways apart.
    EXPECT_EQ(eleven.table[256], std::sin(256.0 * step));
    EXPECT_EQ(eleven.table[257], std::cos(255.0 * step));

    // Order 5: four groups, the last one exactly zero in its halved cosine and offset sine of k = 8.
    std::vector<double> t(64, 7.0);
    double* base = reinterpret_cast<double*>(round64(t.data()));
    const uint8_t* recEnd = avx::buildRecombTable(5, dsp::quarterSineTable, 10, base);
    // k runs from 1 to 8, two to a group: 4 groups of 4 doubles are 128 bytes.
    EXPECT_EQ(recEnd - reinterpret_cast<uint8_t*>(base), 128);
    // k = 8 is lane 1 of the group starting at 12, so its entries are 13 and 15. Comparing bits
    // also rejects a negative zero, which an ordinary comparison would accept.
    EXPECT_EQ(std::bit_cast<uint64_t>(base[13]), 0u);
    EXPECT_EQ(std::bit_cast<uint64_t>(base[15]), 0u);

    // Order 17: 256 fine groups and 64 coarse pairs, both tables the same, no negative zero.
    SineSource seventeen(17);
    // Room for 1024 fine doubles and 128 coarse ones, plus 16 spare so that the start can be
    // rounded up to 64 bytes.
    std::vector<double> a(8192 / 8 + 128 + 16), b(a.size());
    double* pa = reinterpret_cast<double*>(round64(a.data()));
    double* pb = reinterpret_cast<double*>(round64(b.data()));
    const uint8_t* ea = avx::buildRecombTable(17, seventeen.table, 17, pa);
    const uint8_t* eb = avx::buildTwiddleTable(17, seventeen.table, 17, pb);
    // 256 groups of 32 bytes are 8192. k reaches 32768, so j runs from 0 to 63, and 64 pairs of 16
    // bytes add 1024.
    EXPECT_EQ(ea - reinterpret_cast<uint8_t*>(pa), 8192 + 1024);
    EXPECT_EQ(eb - reinterpret_cast<uint8_t*>(pb), 8192 + 1024);
    // The two builders agree only in the two-level form; in the small form the recombination table
    // has the halving and offset folded in.
    EXPECT_TRUE(sameBits(pa, pb, 1024 + 128));
    EXPECT_FALSE(hasNegativeZero(pa, 1024 + 128));
    for (int32_t order : {5, 7, 10, 12, 16})
    {
        SineSource src(order);
        std::vector<double> r(size_t(1) << order), tw(size_t(1) << order);
        avx::buildRecombTable(order, src.table, src.sineOrder, r.data());
        avx::buildTwiddleTable(order, src.table, src.sineOrder, tw.data());
        // A small-form table fills N/2 doubles: N/4 values of k with a cosine and a sine each. The
        // upper half of the vector is not part of it.
        EXPECT_FALSE(hasNegativeZero(r.data(), r.size() / 2)) << order;
        EXPECT_FALSE(hasNegativeZero(tw.data(), tw.size() / 2)) << order;
    }
}

TEST(AvxFftRecord, RecombinationsMatchTheReferenceInBothForms)
{
    ULM_REQUIRE_BUILD("avx");
    // The range crosses from the small form to the two-level form between orders 16 and 17.
    for (int32_t order = 5; order <= 20; ++order)
    {
        const size_t N = size_t(1) << order, n = N / 2;
        SineSource sine(order);
        std::vector<double> rt(N + 16), tt(N + 16);
        double* recomb = reinterpret_cast<double*>(round64(rt.data()));
        double* twid = reinterpret_cast<double*>(round64(tt.data()));
        avx::buildRecombTable(order, sine.table, sine.sineOrder, recomb);
        avx::buildTwiddleTable(order, sine.table, sine.sineOrder, twid);
        // Z: the half-length spectrum of a random signal, from the reference, rounded.
        const std::vector<double> x = randomVector(N, 600 + order);
        // The N reals are read as n complex points x[2j] + i x[2j + 1], the packing that lets a
        // half-length complex transform serve a real one.
        const std::vector<long double> Zl = referenceComplex(x, -1);
        const std::vector<double> Z(Zl.begin(), Zl.end());
        const std::vector<long double> want = referencePackedHalf(x);
        std::vector<double> X(Z), exact(Z);
        avx::recombineForward(X.data(), int64_t(n), recomb);
        expectedForward(exact, int64_t(n), recomb);
        // The comparison skips the first two doubles because expectedForward does not compute bin
        // 0.
        EXPECT_TRUE(sameBits(X.data() + 2, exact.data() + 2, N - 2)) << "forward operation order, order " << order;
        // DC and Nyquist are replaced by the reference values, so the error measured next comes
        // from the recombined bins alone.
        X[0] = double(want[0]), X[1] = double(want[1]);
        EXPECT_LE(relativeL2(X, want), 2e-15 * order) << "forward order " << order;
        // At the middle bin the small-form entries are exactly zero, which leaves the conjugate of
        // Z without rounding. In the two-level form the zero cosine is a product of rounded
        // factors and need not vanish, so the exact check stops at order 16.
        if (order < 17)
        {
            EXPECT_EQ(X[n], Z[n]) << order;
            EXPECT_EQ(X[n + 1], -Z[n + 1]) << order;
        }
        // The inverse gives 2Z, in place or not.
        std::vector<double> back(N), inPlace(X);
        avx::recombineInverse(X.data(), back.data(), int64_t(n), twid);
        // In place each pair must be read completely before it is written. The comparison further
        // down demands the same bits as the out-of-place call.
        avx::recombineInverse(inPlace.data(), inPlace.data(), int64_t(n), twid);
        std::vector<double> exactBack(N);
        expectedInverse(X, exactBack, int64_t(n), twid);
        EXPECT_TRUE(sameBits(back.data() + 2, exactBack.data() + 2, N - 2)) << "inverse operation order, order " << order;
        // Bin 0 is set to its expected value in both results, which takes it out of the
        // comparisons that follow.
        back[0] = inPlace[0] = 2 * Z[0], back[1] = inPlace[1] = 2 * Z[1];
        std::vector<double> twiceZ(Z);
        for (double& v : twiceZ)
            v *= 2;
        // The limit is twice the forward one, because X already carries the rounding of the
        // forward step.
        EXPECT_LE(relativeL2(back, twiceZ), 4e-15 * order) << "inverse order " << order;
        EXPECT_TRUE(sameBits(back.data(), inPlace.data(), N)) << "in place, order " << order;
    }
}

TEST(AvxFftRecord, ScaleVectorKeepsItsRules)
{
    ULM_REQUIRE_BUILD("avx");
    std::vector<double> v(4, 1.0);
    EXPECT_EQ(avx::scaleVector(v.data(), 0, 2.0), dsp::StatusBadLength);
    EXPECT_EQ(avx::scaleVector(nullptr, 4, 2.0), dsp::StatusNullPointer);
    // A signalling NaN: its top fraction bit is clear. A multiplication would set that bit even
    // with a factor of 1.0, so unchanged bits prove that factor 1 does no arithmetic on the
    // vector.
    const double snan = std::bit_cast<double>(uint64_t(0x7ff0000000000123));
    v[0] = snan;
    EXPECT_EQ(avx::scaleVector(v.data(), 4, 1.0), dsp::StatusOk);
    EXPECT_EQ(std::bit_cast<uint64_t>(v[0]), std::bit_cast<uint64_t>(snan));
    // A zero factor of either sign must fill with +0 instead of multiplying: infinity times zero
    // is a NaN, and -3.0 * 0.0 is -0.0.
    for (double zero : {0.0, -0.0})
    {
        std::vector<double> u = {INFINITY, -INFINITY, NAN, -3.0};
        EXPECT_EQ(avx::scaleVector(u.data(), 4, zero), dsp::StatusOk);
        for (double x : u)
            EXPECT_EQ(std::bit_cast<uint64_t>(x), 0u);
    }
    // A NaN factor must reach the multiplication. It equals neither 0 nor 1, but a comparison that
    // ignores the unordered case could take it for one of those shortcuts.
    std::vector<double> u = {1.0, 2.0};
    EXPECT_EQ(avx::scaleVector(u.data(), 2, NAN), dsp::StatusOk);
    EXPECT_TRUE(std::isnan(u[0]) && std::isnan(u[1]));
    // Offsets that are no multiple of 8 as well: the vector need not be aligned to its elements.
    for (size_t offset : {0, 1, 4, 8, 12, 16, 24})
        for (int32_t count = 1; count <= 40; ++count)
        {
            GuardedBuffer buf(size_t(count) * 8, offset);
            const std::vector<double> x = randomVector(size_t(count), 700 + count);
            std::memcpy(buf.data(), x.data(), size_t(count) * 8);
            ASSERT_EQ(avx::scaleVector(buf.doubles(), count, 0.3), dsp::StatusOk);
            for (int32_t k = 0; k < count; ++k)
            {
                // The elements may lie at addresses that are no multiple of 8, so they are copied
                // out instead of read through a double pointer.
                double got;
                std::memcpy(&got, buf.data() + 8 * k, 8);
                // One multiplication per element has a single correctly rounded result, so
                // equality is exact whether the element was handled in a vector or in the tail.
                ASSERT_EQ(got, x[size_t(k)] * 0.3) << "offset " << offset << " count " << count;
            }
            EXPECT_TRUE(buf.guardsIntact());
        }
}

TEST(AvxFftRecord, FillsWriteExactlyTheirBytes)
{
    ULM_REQUIRE_BUILD("avx");
    std::vector<int32_t> sizes;
    for (int32_t s = 1; s <= 300; ++s)
        sizes.push_back(s);
    // Besides every small length, these sit on and around larger powers of two, the last two at 2
    // MiB and one byte beyond. Sizes over 300 use only the offsets 0, 21, 42 and 63 to limit the
    // running time.
    for (int32_t s : {32767, 32768, 32769, 70000, 2097152, 2097153})
        sizes.push_back(s);
    for (int32_t size : sizes)
        for (size_t offset = 0; offset < 64; offset += size > 300 ? 21 : 1)
        {
            GuardedBuffer buf(size_t(size), offset, 0x5a);
            // Filled with a nonzero byte first, so that every zero found afterwards was written by
            // the call.
            std::memset(buf.data(), 0x77, size_t(size));
            ASSERT_EQ(avx::zeroBytes(buf.data(), size), dsp::StatusOk);
            ASSERT_TRUE(std::all_of(buf.data(), buf.data() + size, [](uint8_t b) { return b == 0; }))
                << "size " << size << " offset " << offset;
            ASSERT_TRUE(buf.guardsIntact()) << "size " << size << " offset " << offset;
            // The word fill counts in 4-byte words, so only whole multiples of 4 qualify. The
            // destination may still start at any byte offset, which is why each word is read back
            // with memcpy.
            if (size % 4 == 0 && size <= 70000)
            {
                avx::fillWords32(0xdeadbeef, buf.data(), size / 4);
                for (int32_t k = 0; k < size / 4; ++k)
                {
                    uint32_t word;
                    std::memcpy(&word, buf.data() + 4 * k, 4);
                    ASSERT_EQ(word, 0xdeadbeefu) << "size " << size << " offset " << offset;
                }
                ASSERT_TRUE(buf.guardsIntact()) << "words, size " << size << " offset " << offset;
            }
        }
    uint8_t one = 1;
    EXPECT_EQ(avx::zeroBytes(nullptr, 4), dsp::StatusNullPointer);
    EXPECT_EQ(avx::zeroBytes(&one, 0), dsp::StatusBadLength);
    EXPECT_EQ(one, 1);
    double d = 1.0;
    EXPECT_EQ(avx::zeroDoubles(&d, 0), dsp::StatusBadLength);
    // 0x10000000 doubles are 2^31 bytes, one more than a signed 32-bit count can hold. The call
    // must refuse before writing, as only a single double stands behind the pointer.
    EXPECT_EQ(avx::zeroDoubles(&d, 0x10000000), dsp::StatusBadLength) << "a byte count past 32 bits";
    EXPECT_EQ(d, 1.0);
}

TEST(AvxFftRecord, StreamingFillOnlyPastTwoMegabytesAndTheCache)
{
    ULM_REQUIRE_BUILD("avx");
    struct Case
    {
        // Whether the fake processor describes a cache, and whether filling this many bytes must
        // consult the processor at all.
        bool knownCache;
        int32_t size;
        bool asksCache;
    };
    // A 1 MiB cache: exactly 2 MiB stays plain without asking; one byte more asks, and streams.
    const Case cases[] = {{true, 2097152, false}, {true, 2097153, true}, {false, 2097153, true}};
    for (const Case& c : cases)
    {
        FakeCpu cpu;
        // The cache fields are stored minus one: (15 + 1) ways * (63 + 1) bytes * (1023 + 1) sets
        // = 1048576 bytes, the size expected at the end.
        if (c.knownCache)
            cpu.set(4, 0, 3, (15u << 22) | 63u, 1023, 0);  // unified, 16 ways, 64-byte lines, 1024 sets: 1 MiB
        // The counter must be compared before getMaxCacheSize is called below, since that query
        // could itself ask the processor and hide the result of the fill.
        const int before = cpu.calls.load();
        for (size_t offset : {0, 24})
        {
            GuardedBuffer buf(size_t(c.size), offset, 0x5a);
            std::memset(buf.data(), 0x77, size_t(c.size));
            ASSERT_EQ(avx::zeroBytes(buf.data(), c.size), dsp::StatusOk);
            EXPECT_TRUE(std::all_of(buf.data(), buf.data() + c.size, [](uint8_t b) { return b == 0; }));
            EXPECT_TRUE(buf.guardsIntact());
        }
        EXPECT_EQ(cpu.calls.load() > before, c.asksCache) << "size " << c.size;
        int32_t size = 0;
        EXPECT_EQ(dsp::getMaxCacheSize(&size), c.knownCache ? int32_t(dsp::StatusOk) : int32_t(dsp::kStatusNoCacheSize));
        // Without a known cache the size stays at the 0 it was initialised with.
        EXPECT_EQ(size, c.knownCache ? 1048576 : 0);
    }
}

TEST(AvxFftRecord, SmallOrdersUseNoWorkBuffer)
{
    ULM_REQUIRE_BUILD("avx");
    for (int32_t order = 0; order <= 7; ++order)
    {
        const size_t N = size_t(1) << order;
        // The builds are addressed by position, so this ties index 3 to the avx entry before the
        // plan uses it.
        ASSERT_STREQ(dsp::kKernelBuilds[3].name, "avx");
        BuildPlan plan(dsp::kKernelBuilds[3], order, dsp::ScaleSymmetric);
        ASSERT_EQ(plan.status, dsp::StatusOk);
        EXPECT_EQ(plan.spec->workSize, 0);
        // Handed over as the work buffer although none is needed; a changed byte would show that a
        // small order uses it.
        std::vector<uint8_t> poison(256, 0xcd);
        std::vector<double> x = randomVector(N, 800 + order), y(N), z(N);
        // Every allocation through the hook now fails, so a transform that quietly asked for a
        // work buffer could not succeed. The checks until the hooks are restored are EXPECT and
        // not ASSERT, because an ASSERT would leave the test with the failing hook still
        // installed.
        dsp::setAllocationHooks([](size_t) -> void* { return nullptr; }, nullptr);
        EXPECT_EQ(avx::realFftForward(x.data(), y.data(), plan.spec, poison.data()), dsp::StatusOk);
        EXPECT_EQ(avx::realFftForward(x.data(), z.data(), plan.spec, nullptr), dsp::StatusOk);
        // The inverse runs in place and overwrites the spectrum, so y is the round trip
        // afterwards.
        EXPECT_EQ(avx::realFftInverse(y.data(), y.data(), plan.spec, poison.data()), dsp::StatusOk);
        dsp::setAllocationHooks(nullptr, nullptr);
        EXPECT_TRUE(std::all_of(poison.begin(), poison.end(), [](uint8_t b) { return b == 0xcd; })) << order;
        // Symmetric scaling applies 1/sqrt(N) twice and so returns x itself. The limit uses order
        // + 1 to stay above zero at order 0.
        EXPECT_LE(relativeL2(y, x), 4e-15 * (order + 1)) << order;
    }
}

// Orders 8 to 10 run one radix-2, -4 or -8 step around the 64-point codelets: each direction and its scaled
// forms against the long-double DFT for a few inputs, and the round trip.
TEST(AvxFftRecord, SplitOrdersMatchTheReferenceUnderEveryFlag)
{
    ULM_REQUIRE_BUILD("avx");
    for (int32_t order : {8, 9, 10})
        for (int32_t flag : {dsp::ScaleNone, dsp::ScaleForward, dsp::ScaleInverse, dsp::ScaleSymmetric})
        {
            const size_t N = size_t(1) << order;
            BuildPlan plan(dsp::kKernelBuilds[3], order, flag);
            ASSERT_EQ(plan.status, dsp::StatusOk);
            // scaleFactor applies only in the directions the record marks as scaled; for the other
            // ones the expected gain is 1.
            const double fwd = plan.spec->forwardScaled ? plan.spec->scaleFactor : 1.0;
            const double inv = plan.spec->inverseScaled ? plan.spec->scaleFactor : 1.0;
            const double bound = 2e-15 * order;
            for (uint64_t seed : {1, 2, 3})
            {
                SCOPED_TRACE("order " + std::to_string(order) + " flag " + std::to_string(flag) + " seed " +
                             std::to_string(seed));
                // The seed combines order and round, so no two orders or rounds share an input:
                // order 8 uses 1218, 1228 and 1238.
                const std::vector<double> x = randomVector(N, 1200 + 10 * seed + uint64_t(order));
                std::vector<double> X(N), back(N);
                ASSERT_EQ(avx::realFftForward(x.data(), X.data(), plan.spec, plan.work()), dsp::StatusOk);
                std::vector<long double> want = referencePackedHalf(x);
                for (long double& v : want)
                    v *= fwd;
                EXPECT_LE(relativeL2(X, want), bound) << "forward";
                ASSERT_EQ(avx::realFftInverse(X.data(), back.data(), plan.spec, plan.work()), dsp::StatusOk);
                // The reference starts from the computed X, not from the exact spectrum of x, so
                // the forward error is not charged to the inverse.
                std::vector<long double> wantBack = referenceInversePacked(X);
                for (long double& v : wantBack)
                    v *= inv;
                EXPECT_LE(relativeL2(back, wantBack), bound) << "inverse";
                std::vector<double> scaledInput(x);
                // The total gain is both factors times N: N without scaling, and 1 under each of
                // the other three flags, up to the rounding of 1/sqrt(N) at order 9.
                for (double& v : scaledInput)
                    v *= fwd * inv * double(N);
                EXPECT_LE(relativeL2(back, scaledInput), 2 * bound) << "round trip";
            }
        }
}

TEST(AvxMidTwiddles, ScheduleFollowsTheRadixRule)
{
    // Rows are for m = 7 to 17, with the first pass first. The radices of a row multiply to 2^m:
    // for m = 11, 4 * 8 * 4 * 4 * 4 = 2048.
    const std::vector<std::vector<int32_t>> table = {
        {8, 4, 4},          {8, 8, 4},          {8, 8, 8},       {8, 8, 4, 4},          {4, 8, 4, 4, 4},
        {4, 4, 4, 4, 4, 4}, {4, 8, 8, 8, 4},    {4, 4, 4, 4, 4, 4, 4}, {4, 8, 8, 4, 8, 4},
        {4, 4, 4, 4, 4, 4, 4, 4}, {4, 8, 8, 4, 8, 4, 4},
    };
    for (int32_t m = 7; m <= 17; ++m)
    {
        int32_t radices[avx::kMaxMidPasses];
        const int32_t count = avx::midPassSchedule(m, radices);
        EXPECT_EQ(std::vector<int32_t>(radices, radices + count), table[size_t(m - 7)]) << "m " << m;
        // The blocked stage ends at L = 1024, except at m = 11 (512) and m = 13 (256); up to 1024 points all.
        const int32_t inBlock = avx::midInBlockPasses(radices, count);
        // L is the sub-transform length after the blocked passes. At m = 13 it is 4 * 8 * 8 = 256,
        // as the next radix 8 would give 2048 and pass 1024; at m = 11 it is 512, with 2048 next.
        int64_t L = 1;
        for (int32_t pass = 0; pass < inBlock; ++pass)
            L *= radices[pass];
        EXPECT_EQ(L, m <= 10 ? int64_t(1) << m : m == 11 ? 512 : m == 13 ? 256 : 1024) << "m " << m;
    }
}

TEST(AvxMidTwiddles, TableHoldsEachPassesRecords)
{
    ULM_REQUIRE_BUILD("avx");
    std::vector<double> small(16, 3.0);
    // Below the mid-order range nothing is written and the destination comes back as the end.
    EXPECT_EQ(avx::buildMidTwiddles(3, dsp::quarterSineTable, 10, small.data()), reinterpret_cast<uint8_t*>(small.data()));
    EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](double v) { return v == 3.0; }));
    for (int32_t m : {7, 9, 10, 11, 13, 17})
    {
        const int32_t order = m + 1;
        SineSource sine(order);
        const size_t n = size_t(1) << m;
        std::vector<double> storage(2 * n + 16, 9.0);
        double* dst = reinterpret_cast<double*>(round64(storage.data()));
        const uint8_t* end = avx::buildMidTwiddles(m, sine.table, sine.sineOrder, dst);
        // The returned end covers the whole reservation of 16n bytes, although fewer are filled,
        // so whatever is placed behind the table does not depend on the radices.
        EXPECT_EQ(end, reinterpret_cast<uint8_t*>(dst + 2 * n)) << m;
        int32_t radices[avx::kMaxMidPasses];
        const int32_t passes = avx::midPassSchedule(m, radices);
        // A pass of radix R on length L stores L/4 * (R - 1) records of 8 doubles, that is 2 * (R
        // * L - L), and the sum over the passes telescopes. For m = 7 with radices 8, 4, 4 it is
        // 48 + 192 = 240 = 2 * (128 - 8).
        const size_t filled = 2 * (n - size_t(radices[0]));  // doubles: 16(n - R0) bytes
        EXPECT_EQ(dst[filled], 9.0) << "m " << m << ": the reserved rest is left alone";
        EXPECT_NE(dst[filled - 1], 9.0) << m;
        EXPECT_FALSE(hasNegativeZero(dst, filled)) << m;
        // Every record against the twiddle it stands for, and k = 0 exactly (1, +0).
        const double* p = dst;
        // The first pass works on length-1 pieces and needs no twiddles, so the records begin with
        // the second pass.
        size_t L = size_t(radices[0]);
        for (int32_t pass = 1; pass < passes; ++pass)
        {
            const size_t R = size_t(radices[pass]), S = R * L;
            for (size_t i = 0; i < L / 4; ++i)
                for (size_t b = 1; b < R; ++b, p += 8)
                    for (size_t t = 0; t < 4; ++t)
                    {
                        // A record serves four consecutive k for one branch b, with four cosines
                        // first and four negated sines after them, ready for a 4-lane vector load.
                        const size_t k = 4 * i + t;
                        const long double a = 2 * 3.141592653589793238462643383279502884L * (long double)(b * k) / S;
                        ASSERT_NEAR(p[t], double(cosl(a)), 3e-16) << "m " << m << " pass " << pass << " k " << k;
                        ASSERT_NEAR(p[4 + t], double(-sinl(a)), 3e-16) << "m " << m << " pass " << pass << " k " << k;
                        if (k == 0)
                        {
                            ASSERT_EQ(p[t], 1.0);
                            // Negating sin(0) would give -0.0; the bit comparison insists on +0.
                            ASSERT_EQ(std::bit_cast<uint64_t>(p[4 + t]), 0u);
                        }
                    }
            L = S;
        }
        // The walk must end exactly where the filled part ends, which confirms the count computed
        // above.
        EXPECT_EQ(size_t(p - dst), filled) << m;
    }
}

namespace {

// The twiddle and bit-reverse tables of a 2^m-point mid-order transform, as its real FFT's init builds them.
struct AvxMidTables
{
    // The real transform has order m + 1, so the sine source is made for that order. The 16 extra
    // doubles in storage leave room to round the twiddles up to a 64-byte boundary.
    explicit AvxMidTables(int32_t m) : sine(m + 1), storage((size_t(2) << m) + 16), rev((size_t(1) << m) / 4 + 32)
    {
        twiddles = reinterpret_cast<double*>(round64(storage.data()));
        avx::buildMidTwiddles(m, sine.table, sine.sineOrder, twiddles);
        avx::buildBitReverseTable(m, rev.data());
    }
    SineSource sine;
    std::vector<double> storage;
    std::vector<int32_t> rev;
    double* twiddles = nullptr;
};

} // namespace

TEST(AvxMidFft, TransformsInEveryPlacementAgreeWithTheReference)
{
    ULM_REQUIRE_BUILD("avx");
    for (int32_t m = 7; m <= 17; ++m)
    {
        const size_t n = size_t(1) << m;
        const AvxMidTables tables(m);
        const double* twiddles = tables.twiddles;
        const std::vector<int32_t>& rev = tables.rev;
        const std::vector<double> x = randomVector(2 * n, 900 + m);
        // Out of place into a 32-byte aligned dst: the work area is left alone.
        GuardedBuffer work(16 * n), dst(16 * n), odd(16 * n, 16);
        std::memset(work.data(), 0x3c, 16 * n);
        avx::cfftMidForward(x.data(), dst.doubles(), int64_t(n), twiddles, rev.data(), work.doubles());
        // With an aligned destination separate from the source, the passes run directly in dst, so
        // the fill byte must survive throughout the work area.
        EXPECT_TRUE(std::all_of(work.data(), work.data() + 16 * n, [](uint8_t b) { return b == 0x3c; })) << m;
        const std::vector<long double> wantDoubles = referenceComplex(x, -1);
        const std::vector<double> got(dst.doubles(), dst.doubles() + 2 * n);
        EXPECT_LE(relativeL2(got, wantDoubles), 2e-15 * m) << "forward m " << m;
        // In place, and into a dst 16 bytes off a 32-byte boundary: the same bits, through the work area.
        std::vector<double> inPlace(x);
        avx::cfftMidForward(inPlace.data(), inPlace.data(), int64_t(n), twiddles, rev.data(), work.doubles());
        // The route through the work area may change where values are stored, but not a single
        // operation or its order.
        EXPECT_TRUE(sameBits(inPlace.data(), got.data(), 2 * n)) << "in place, m " << m;
        avx::cfftMidForward(x.data(), odd.doubles(), int64_t(n), twiddles, rev.data(), work.doubles());
        EXPECT_TRUE(sameBits(odd.doubles(), got.data(), 2 * n)) << "16 bytes off, m " << m;
        EXPECT_TRUE(work.guardsIntact() && dst.guardsIntact() && odd.guardsIntact()) << m;
        // An impulse at j = 1 gives the exponentials.
        std::vector<double> impulse(2 * n, 0.0), spectrum(2 * n);
        impulse[2] = 1.0;
        avx::cfftMidForward(impulse.data(), spectrum.data(), int64_t(n), twiddles, rev.data(), work.doubles());
        // The step of 37 is odd, so the sampled bins spread over all vector lanes and block
        // positions; for n = 128 they are 0, 37, 74 and 111.
        for (size_t k = 0; k < n; k += 37)
        {
            const long double a = 2 * 3.141592653589793238462643383279502884L * (long double)k / (long double)n;
            EXPECT_NEAR(spectrum[2 * k], double(cosl(a)), 1e-15) << "m " << m << " k " << k;
            EXPECT_NEAR(spectrum[2 * k + 1], double(-sinl(a)), 1e-15) << "m " << m << " k " << k;
        }
        // The inverse of the forward result is n times the input.
        avx::cfftMidInverse(inPlace.data(), inPlace.data(), int64_t(n), twiddles, rev.data(), work.doubles());
        // Neither direction is normalised, so the expected round trip is the input times n, an
        // exact product for a power of two.
        std::vector<double> scaled(x);
        for (double& v : scaled)
            v *= double(n);
        EXPECT_LE(relativeL2(inPlace, scaled), 4e-15 * m) << "round trip m " << m;
    }
}

TEST(AvxMidFft, BitReversedInputGivesTheNaturalOrderResultInEitherLayout)
{
    ULM_REQUIRE_BUILD("avx");
    // 11 and 13 are the sizes whose blocked stage ends below 1024 points; 17 is the largest one in
    // the schedule.
    for (int32_t m : {11, 13, 17})
    {
        const size_t n = size_t(1) << m;
        const AvxMidTables tables(m);
        const double* twiddles = tables.twiddles;
        const std::vector<int32_t>& rev = tables.rev;
        const std::vector<double> x = randomVector(2 * n, 950 + m);
        GuardedBuffer work(16 * n);
        for (bool inverse : {false, true})
        {
            // The ordinary entry supplies the expected bits: it takes natural-order input and does
            // the reordering itself.
            std::vector<double> want(2 * n);
            (inverse ? avx::cfftMidInverse : avx::cfftMidForward)(x.data(), want.data(), int64_t(n), twiddles,
                                                                   rev.data(), work.doubles());
            for (int32_t layout : {1, 0, 2})
                for (size_t offset : {0, 16})
                {
                    GuardedBuffer data(16 * n, offset);
                    for (size_t k = 0; k < n; ++k)
                    {
                        size_t r = 0;
                        for (int32_t b = 0; b < m; ++b)
                            r |= ((k >> b) & 1) << (m - 1 - b);
                        // Position k receives the input of the bit-reversed index r, so the
                        // transform can start without a reordering step. For m = 11, position 1
                        // holds element 1024.
                        data.doubles()[2 * k] = x[2 * r], data.doubles()[2 * k + 1] = x[2 * r + 1];
                    }
                    // Refilled for every call, because the calls with the 16-byte offset write to
                    // the work area.
                    std::memset(work.data(), 0x3c, 16 * n);
                    (inverse ? avx::cfftMidInverseBitrev : avx::cfftMidForwardBitrev)(data.doubles(), int64_t(n),
                                                                                       twiddles, work.doubles(), layout);
                    std::vector<double> got(2 * n);
                    for (size_t k = 0; k < n; ++k)
                    {
                        const double* p = data.doubles();
                        // Layout 1 is interleaved (re, im). The other two group four real parts,
                        // then four imaginary parts: for k = 5 the real part is p[9] and the
                        // imaginary part p[13].
                        if (layout == 1)
                            got[2 * k] = p[2 * k], got[2 * k + 1] = p[2 * k + 1];
                        else
                            got[2 * k] = p[8 * (k / 4) + k % 4], got[2 * k + 1] = p[8 * (k / 4) + 4 + k % 4];
                    }
                    const std::string what = "m " + std::to_string(m) + (inverse ? " inverse" : " forward") +
                                             " layout " + std::to_string(layout) + " offset " + std::to_string(offset);
                    EXPECT_TRUE(sameBits(got.data(), want.data(), 2 * n)) << what;
                    const bool workUntouched =
                        std::all_of(work.data(), work.data() + 16 * n, [](uint8_t b) { return b == 0x3c; });
                    // The work area must be used exactly when the data is off the 32-byte
                    // boundary. Checking both cases also shows that the offset run really takes
                    // the other route.
                    EXPECT_EQ(workUntouched, offset == 0) << what;
                    EXPECT_TRUE(data.guardsIntact()) << what;
                }
        }
    }
}
