// Conformance of every kernel build the processor runs, through each build's own entries: sizes and statuses,
// record fields, accuracy against the long-double reference, analytic signals, round trips per flag, work
// buffers, allocation failure and real-time cleanliness; then the builds against each other.
#include <cmath>

#include "dsp_test_support.h"
#include "kernel_build_facts.h"
#include "support/rt_counter.h"

using dsptest::BuildPlan;
using dsptest::factsFor;
using dsptest::GuardedBuffer;
using dsptest::log2n;
using dsptest::maxReferenceOrder;
using dsptest::maxTestOrder;
using dsptest::randomVector;
using dsptest::referenceInversePacked;
using dsptest::referencePacked;
using dsptest::referencePackedHalf;
using dsptest::relativeL2;
using dsptest::runnableBuilds;
using dsptest::sameBits;
using dsptest::SBuildFacts;
namespace dsp = ulm::dsp;

namespace {

constexpr int32_t kFlags[] = {dsp::ScaleForward, dsp::ScaleInverse, dsp::ScaleSymmetric, dsp::ScaleNone};

// The cases of one build over the orders it supports, up to the suite's largest; unsupported orders are
// reported once per build, never silently passed.
template <typename Fn>
void forSupportedOrders(int32_t last, Fn&& fn)
{
    // A fatal assertion inside fn leaves just that call, so a failure at one order does not stop
    // the later orders or the other builds.
    for (const dsp::SKernelBuild* build : runnableBuilds())
    {
        const SBuildFacts& facts = factsFor(*build);
        // A first order above the last one marks a build whose supported range is empty.
        if (facts.supportedFirst > facts.supportedLast)
        {
            std::printf("build %s: no transform built yet\n", build->name);
            continue;
        }
        for (int32_t order = facts.supportedFirst; order <= std::min(facts.supportedLast, last); ++order)
            fn(*build, facts, order);
    }
}

std::vector<long double> reference(const std::vector<double>& x)
{
    // A single point has no half-length transform to split into, so it goes to the direct
    // reference.
    return x.size() < 2 ? referencePacked(x) : referencePackedHalf(x);
}

// Stands in for the library's allocator in the out-of-memory test and fails for every size.
void* failingAllocate(size_t)
{
    return nullptr;
}

} // namespace

TEST(Conformance, SizesFollowEachBuildsTable)
{
    for (const dsp::SKernelBuild* build : runnableBuilds())
    {
        const SBuildFacts& facts = factsFor(*build);
        // Runs over orders 0 to 28 whatever the build supports, so the size query has to succeed
        // and match the table even where init would refuse the order. The flag must not change the
        // sizes.
        for (int32_t order = 0; order <= 28; ++order)
            for (int32_t flag : kFlags)
            {
                // Starting from -1 keeps an output the call forgot to write from passing as a
                // legitimate size of zero.
                int32_t s = -1, i = -1, w = -1;
                ASSERT_EQ(build->realFftGetSizes(order, flag, 1, &s, &i, &w), dsp::StatusOk);
                EXPECT_EQ(s, facts.sizes[order].spec) << build->name << " order " << order;
                EXPECT_EQ(i, facts.sizes[order].init) << build->name << " order " << order;
                EXPECT_EQ(w, facts.sizes[order].work) << build->name << " order " << order;
            }
    }
}

// Most calls here break several rules at once, and the returned status reveals which check runs
// first. Callers can depend on this order, so moving a check inside a kernel entry changes what
// the test sees.
TEST(Conformance, StatusesComeInTheirOrder)
{
    for (const dsp::SKernelBuild* build : runnableBuilds())
    {
        const SBuildFacts& facts = factsFor(*build);
        SCOPED_TRACE(build->name);
        int32_t s = 7, i = 7, w = 7;
        // Orders 31 and -1 are refused even before the null pointers. Order 29 passes that first
        // check: with a null output it reports the pointer, with a bad flag the flag, and only
        // with a valid flag does it turn out too large.
        EXPECT_EQ(build->realFftGetSizes(31, 3, 1, nullptr, nullptr, nullptr), dsp::StatusBadOrder);
        EXPECT_EQ(build->realFftGetSizes(-1, 1, 1, &s, &i, &w), dsp::StatusBadOrder);
        EXPECT_EQ(build->realFftGetSizes(29, 3, 1, nullptr, &i, &w), dsp::StatusNullPointer);
        EXPECT_EQ(build->realFftGetSizes(29, 3, 1, &s, &i, &w), dsp::StatusBadFlag);
        EXPECT_EQ(build->realFftGetSizes(30, 8, 1, &s, &i, &w), dsp::StatusBadOrder);
        EXPECT_EQ(build->realFftGetSizes(29, 1, 1, &s, &i, &w), dsp::StatusBadOrder);
        EXPECT_EQ(build->realFftGetSizes(5, 0, 1, &s, &i, &w), dsp::StatusBadFlag);
        // The three outputs began as 7 each, so they still sum to 21 if no refused call wrote a
        // size.
        EXPECT_EQ(s + i + w, 21) << "nothing written on failure";

        std::vector<uint8_t> mem(4096);
        dsp::RealFftSpec* spec = nullptr;
        // For init the null spec pointer outranks both the order and the flag. With a valid spec
        // pointer, orders 29 and -3 are refused, and a supported order still needs memory for the
        // record.
        EXPECT_EQ(build->realFftInit(nullptr, 29, 3, 1, nullptr, nullptr), dsp::StatusNullPointer);
        EXPECT_EQ(build->realFftInit(&spec, 29, 8, 1, mem.data(), nullptr), dsp::StatusBadOrder);
        EXPECT_EQ(build->realFftInit(&spec, -3, 8, 1, mem.data(), nullptr), dsp::StatusBadOrder);
        EXPECT_EQ(build->realFftInit(&spec, 3, 8, 1, nullptr, nullptr), dsp::StatusNullPointer);
        // None of the refused calls may store a pointer, so the caller's variable is still null.
        EXPECT_EQ(spec, nullptr);

        // Inside the supported range init succeeds; outside it only StatusBadOrder is an acceptable refusal.
        for (int32_t order = 0; order <= std::min(maxTestOrder(), 20); ++order)
        {
            BuildPlan plan(*build, order, dsp::ScaleNone);
            if (facts.supports(order))
                EXPECT_EQ(plan.status, dsp::StatusOk) << "order " << order;
            else
                EXPECT_EQ(plan.status, dsp::StatusBadOrder) << "order " << order;
        }

        // The transforms: spec, then its id, then src and dst.
        dsp::RealFftSpec forged{};
        // Both arrays hold 64 doubles, more than the 16 an order 4 transform uses.
        double x[64] = {}, y[64] = {};
        // With everything null, or only the spec null, the answer is the null status.
        EXPECT_EQ(build->realFftForward(nullptr, nullptr, nullptr, nullptr), dsp::StatusNullPointer);
        EXPECT_EQ(build->realFftInverse(x, y, nullptr, nullptr), dsp::StatusNullPointer);
        // Any value other than kSpecId would do. The source and destination are null as well, yet
        // the mismatch is reported, so the id is checked before the data pointers.
        forged.id = 8;
        EXPECT_EQ(build->realFftForward(nullptr, nullptr, &forged, nullptr), dsp::StatusSpecMismatch);
        EXPECT_EQ(build->realFftInverse(nullptr, nullptr, &forged, nullptr), dsp::StatusSpecMismatch);
        if (facts.supports(4))
        {
            // A valid plan gets past the spec checks, which leaves the null source or destination
            // as the only fault.
            BuildPlan plan(*build, 4, dsp::ScaleNone);
            EXPECT_EQ(build->realFftForward(nullptr, y, plan.spec, nullptr), dsp::StatusNullPointer);
            EXPECT_EQ(build->realFftForward(x, nullptr, plan.spec, nullptr), dsp::StatusNullPointer);
            EXPECT_EQ(build->realFftInverse(nullptr, y, plan.spec, nullptr), dsp::StatusNullPointer);
            EXPECT_EQ(build->realFftInverse(x, nullptr, plan.spec, nullptr), dsp::StatusNullPointer);
        }
        if (facts.supports(11))
        {
            // Order 11 is the first that needs the init buffer; the record left behind is refused.
            std::vector<uint8_t> big(facts.sizes[11].spec);
            EXPECT_EQ(build->realFftInit(&spec, 11, 8, 1, big.data(), nullptr), dsp::StatusNullPointer);
            EXPECT_EQ(spec, nullptr);
            // What the record left behind holds is the build's own: the baseline and the SSE builds clear its id,
            // so a transform refuses it; the AVX build keeps id 9 without tables, and callers use only a returned
            // spec.
            auto* partial = reinterpret_cast<dsp::RealFftSpec*>((reinterpret_cast<uintptr_t>(big.data()) + 63) & ~63);
            const bool clears = std::strcmp(build->name, "avx") != 0;
            EXPECT_EQ(partial->id, clears ? 0u : dsp::kSpecId);
            if (clears)
            {
                // 2048 doubles are the 2^11 points of the order, so the arrays are large enough
                // even if the record were accepted.
                std::vector<double> in(2048), out(2048);
                EXPECT_EQ(build->realFftForward(in.data(), out.data(), partial, nullptr), dsp::StatusSpecMismatch);
            }
            // Order 10 succeeds with the same null init buffer, which puts the boundary exactly
            // between the two orders. It also leaves spec pointing into this vector, so the next
            // block has to clear it before expecting null.
            std::vector<uint8_t> ten(facts.sizes[10].spec);
            EXPECT_EQ(build->realFftInit(&spec, 10, 8, 1, ten.data(), nullptr), dsp::StatusOk);
        }
        if (facts.supports(4))
        {
            // A refused flag leaves a record with id 0, which the transforms refuse.
            spec = nullptr;
            EXPECT_EQ(build->realFftInit(&spec, 4, 3, 1, mem.data(), nullptr), dsp::StatusBadFlag);
            EXPECT_EQ(spec, nullptr);
            // The same rounding as for the order 11 record, here applied to the shared memory.
            auto* failed = reinterpret_cast<dsp::RealFftSpec*>((reinterpret_cast<uintptr_t>(mem.data()) + 63) & ~63);
            EXPECT_EQ(failed->id, 0u);
            // The order is already written when the flag is refused, so a filled-in field does not
            // mean a usable record; the id decides.
            EXPECT_EQ(failed->order, 4);
            EXPECT_EQ(build->realFftForward(x, y, failed, nullptr), dsp::StatusSpecMismatch);
        }
        // The spectral entries: null pointers, then the length.
        EXPECT_EQ(build->complexMulAdd(x, nullptr, y, 0), dsp::StatusNullPointer);
        EXPECT_EQ(build->complexMulAdd(x, x, y, 0), dsp::StatusBadLength);
        EXPECT_EQ(build->packedSpectrumMul(x, x, nullptr, 0), dsp::StatusNullPointer);
        EXPECT_EQ(build->packedSpectrumMul(x, x, y, 0), dsp::StatusBadLength);
        // The null second entries do no harm while count is 1, because only the first count
        // entries are looked at. With count 2 they are found, and reported ahead of the zero
        // length.
        const double* h[2] = {x, nullptr};
        double* acc[2] = {y, nullptr};
        EXPECT_EQ(build->packedSpectrumMulAddMany(nullptr, h, acc, 1, 1, 4), dsp::StatusNullPointer);
        EXPECT_EQ(build->packedSpectrumMulAddMany(x, nullptr, acc, 1, 1, 0), dsp::StatusNullPointer);
        EXPECT_EQ(build->packedSpectrumMulAddMany(x, h, nullptr, 1, 1, 4), dsp::StatusNullPointer);
        EXPECT_EQ(build->packedSpectrumMulAddMany(x, h, acc, 2, 0, 0), dsp::StatusNullPointer);
        EXPECT_EQ(build->packedSpectrumMulAddMany(x, h, acc, 1, 1, 0), dsp::StatusBadLength);
        // A negative count, an added above count and a negative added all report a bad length. A
        // count of 0 is a valid empty batch, unlike a spectrum length of 0.
        EXPECT_EQ(build->packedSpectrumMulAddMany(x, h, acc, -1, 0, 4), dsp::StatusBadLength);
        EXPECT_EQ(build->packedSpectrumMulAddMany(x, h, acc, 1, 2, 4), dsp::StatusBadLength);
        EXPECT_EQ(build->packedSpectrumMulAddMany(x, h, acc, 1, -1, 4), dsp::StatusBadLength);
        EXPECT_EQ(build->packedSpectrumMulAddMany(x, h, acc, 0, 0, 4), dsp::StatusOk);
    }
}

TEST(Conformance, RecordFieldsFollowFlagAndOrder)
{
    forSupportedOrders(maxReferenceOrder(), [](const dsp::SKernelBuild& build, const SBuildFacts& facts, int32_t order) {
        // The transform length as a double; a power of two is exact, so the factors below can be
        // compared with plain equality.
        const double N = std::ldexp(1.0, order);
        for (int32_t flag : kFlags)
        {
            BuildPlan plan(build, order, flag);
            ASSERT_EQ(plan.status, dsp::StatusOk) << build.name << " order " << order;
            const dsp::RealFftSpec& r = *plan.spec;
            SCOPED_TRACE(std::string(build.name) + " order " + std::to_string(order) + " flag " + std::to_string(flag));
            EXPECT_EQ(reinterpret_cast<uintptr_t>(plan.spec) % 64, 0u);
            // The record starts at the first 64-byte boundary in the caller's memory, so fewer
            // than 64 bytes are skipped in front of it.
            EXPECT_LT(reinterpret_cast<uint8_t*>(plan.spec) - plan.specMem.data(), 64);
            EXPECT_EQ(r.id, dsp::kSpecId);
            EXPECT_EQ(r.order, order);
            // The symmetric flag, 4, scales both directions, flags 1 and 2 one each, and flag 8
            // neither.
            EXPECT_EQ(r.forwardScaled, flag == 1 || flag == 4 ? 1u : 0u);
            EXPECT_EQ(r.inverseScaled, flag == 2 || flag == 4 ? 1u : 0u);
            // For order 4, N is 16: the symmetric factor is 1/4, the one-sided factor is 1/16, and
            // the unscaled plan stores 0. A stored 0 is no multiplier; the two scaled fields say
            // whether the factor applies.
            EXPECT_EQ(r.scaleFactor, flag == 8 ? 0.0 : flag == 4 ? 1.0 / std::sqrt(N) : 1.0 / N);
            EXPECT_EQ(r.hint, 1u);
            EXPECT_EQ(r.reserved, 0u);
            // The size query asks for 64 bytes more than the record stores, except that a plan
            // without work space has 0 in both.
            EXPECT_EQ(r.workSize, plan.workBytes ? plan.workBytes - 64 : 0);
            EXPECT_EQ(r.planTables[0], nullptr);
            EXPECT_EQ(r.planTables[1], nullptr);
            for (const void* p : r.spare)
                EXPECT_EQ(p, nullptr);
            // Every table lies inside the caller's spec memory; which exist follows the paths.
            const auto inside = [&](const void* p) {
                // Tests the start of a table only. The lower limit keeps it clear of the beginning
                // of the memory, where the record itself lies.
                const uint8_t* b = static_cast<const uint8_t*>(p);
                return b >= plan.specMem.data() + 136 && b < plan.specMem.data() + plan.specMem.size();
            };
            // Orders up to realCodeletLast are done by a codelet alone and need no tables. Above
            // it a real transform is recombined from a complex one, which takes both tables.
            const bool recombines = order > facts.realCodeletLast;
            EXPECT_EQ(r.recombTable != nullptr, recombines);
            EXPECT_EQ(r.twiddleTable != nullptr, recombines);
            if (recombines)
            {
                EXPECT_TRUE(inside(r.recombTable) && inside(r.twiddleTable));
            }
            // The bit-reversal table and the mid twiddles appear together from midFirst on and
            // stay for the large orders; the level twiddles join them at largeFirst.
            EXPECT_EQ(r.bitReverse != nullptr, order >= facts.midFirst);
            EXPECT_EQ(r.midTwiddles != nullptr, order >= facts.midFirst);
            if (order >= facts.midFirst)
            {
                EXPECT_TRUE(inside(r.bitReverse) && inside(r.midTwiddles));
            }
            EXPECT_EQ(r.levelTwiddles[0] != nullptr, order >= facts.largeFirst);
        }
    });
}

TEST(Conformance, TransformsMatchTheLongDoubleReference)
{
    forSupportedOrders(maxReferenceOrder(), [](const dsp::SKernelBuild& build, const SBuildFacts&, int32_t order) {
        const size_t n = size_t(1) << order;
        BuildPlan plan(build, order, dsp::ScaleNone);
        ASSERT_EQ(plan.status, dsp::StatusOk);
        const std::vector<double> x = randomVector(n, 1000 + order);
        std::vector<double> X(n), back(n);
        ASSERT_EQ(build.realFftForward(x.data(), X.data(), plan.spec, plan.work()), dsp::StatusOk);
        // Rounding error grows with the number of stages, so the allowance rises with the order
        // instead of being one constant for all sizes.
        const double bound = 2e-15 * log2n(order);
        EXPECT_LE(relativeL2(X, reference(x)), bound) << build.name << " forward order " << order;
        // The full-size inverse reference is kept to the orders where it is cheap.
        if (order <= 20)
        {
            // The inverse starts from the computed spectrum, and so does its reference. The
            // forward transform's error is therefore not counted against the inverse.
            ASSERT_EQ(build.realFftInverse(X.data(), back.data(), plan.spec, plan.work()), dsp::StatusOk);
            EXPECT_LE(relativeL2(back, referenceInversePacked(X)), bound) << build.name << " inverse order " << order;
        }
    });
}

// Signals whose spectra are known in closed form check the sign convention and the place of each
// bin independently of the numeric reference.
TEST(Conformance, AnalyticSignalsGiveTheirSpectra)
{
    forSupportedOrders(16, [](const dsp::SKernelBuild& build, const SBuildFacts&, int32_t order) {
        const size_t n = size_t(1) << order;
        const double N = double(n);
        BuildPlan plan(build, order, dsp::ScaleNone);
        ASSERT_EQ(plan.status, dsp::StatusOk);
        struct Case
        {
            const char* name;
            // Gives sample j of a signal of N points.
            double (*signal)(size_t j, double N);
            // Edits an array that starts as zeros, so a case only has to set its nonzero elements.
            void (*spectrum)(std::vector<double>& X, double N);
            // The shortest length at which the bin exists in the expected place. Bin 1 needs 4
            // points to have a real and an imaginary part; with 2 points it is the highest bin and
            // sits alone at element 1.
            size_t minPoints;
        };
        // The forward exponent is negative, so a sine of bin 1 gives -N/2 in the imaginary part at
        // element 3, which is -4 for 8 points. A transform with the opposite sign would pass the
        // other four cases and fail this one.
        const Case cases[] = {
            {"impulse", [](size_t j, double) { return j == 0 ? 1.0 : 0.0; },
             [](std::vector<double>& X, double) {
                 for (size_t k = 0; k < X.size(); ++k)
                     X[k] = k < 2 || k % 2 == 0 ? 1.0 : 0.0;
                 if (X.size() == 1)
                     X[0] = 1.0;
             },
             1},
            {"constant", [](size_t, double) { return 0.75; }, [](std::vector<double>& X, double N) { X[0] = 0.75 * N; },
             1},
            {"alternating", [](size_t j, double) { return j % 2 ? -1.0 : 1.0; },
             [](std::vector<double>& X, double N) { X[1] = N; }, 2},
            {"cosine of bin 1", [](size_t j, double N) { return std::cos(2 * M_PI * double(j) / N); },
             [](std::vector<double>& X, double N) { X[2] = N / 2; }, 4},
            {"sine of bin 1", [](size_t j, double N) { return std::sin(2 * M_PI * double(j) / N); },
             [](std::vector<double>& X, double N) { X[3] = -N / 2; }, 4},
        };
        for (const Case& c : cases)
        {
            if (n < c.minPoints)
                continue;
            std::vector<double> x(n), X(n), want(n, 0.0);
            for (size_t j = 0; j < n; ++j)
                x[j] = c.signal(j, N);
            c.spectrum(want, N);
            ASSERT_EQ(build.realFftForward(x.data(), X.data(), plan.spec, plan.work()), dsp::StatusOk);
            EXPECT_LE(relativeL2(X, want), 2e-15 * log2n(order))
                << build.name << " " << c.name << " order " << order;
        }
        // The inverse of a lone DC term is all ones; of a lone Nyquist term, alternating signs.
        for (int which : {0, 1})
        {
            // A one-point transform has no Nyquist element to set.
            if (n < 2 && which == 1)
                continue;
            std::vector<double> X(n, 0.0), x(n), want(n);
            X[size_t(which)] = 1.0;
            // The plan does not scale, so a lone 1 gives samples of magnitude 1 and not 1/N. The
            // Nyquist term multiplies sample j by +1 for even j and -1 for odd j.
            for (size_t j = 0; j < n; ++j)
                want[j] = which == 0 || j % 2 == 0 ? 1.0 : -1.0;
            ASSERT_EQ(build.realFftInverse(X.data(), x.data(), plan.spec, plan.work()), dsp::StatusOk);
            EXPECT_LE(relativeL2(x, want), 2e-15 * log2n(order))
                << build.name << (which ? " Nyquist" : " DC") << " inverse, order " << order;
        }
    });
}

TEST(Conformance, RoundTripsHonourEveryScalingFlag)
{
    forSupportedOrders(maxTestOrder(), [](const dsp::SKernelBuild& build, const SBuildFacts&, int32_t order) {
        const size_t n = size_t(1) << order;
        const std::vector<double> x = randomVector(n, 77 + order);
        // The largest input magnitude sets the scale of the error bound below, which is absolute
        // per sample.
        double peak = 0;
        for (double v : x)
            peak = std::max(peak, std::fabs(v));
        for (int32_t flag : kFlags)
        {
            // Above order 20 the unscaled and the symmetric flag stand for the others (each init is seconds).
            if (order > 20 && (flag == dsp::ScaleForward || flag == dsp::ScaleInverse))
                continue;
            BuildPlan plan(build, order, flag);
            ASSERT_EQ(plan.status, dsp::StatusOk);
            // Both directions run in place on this one copy, so x stays available for the
            // comparison.
            std::vector<double> y(x);
            ASSERT_EQ(build.realFftForward(y.data(), y.data(), plan.spec, plan.work()), dsp::StatusOk);
            ASSERT_EQ(build.realFftInverse(y.data(), y.data(), plan.spec, plan.work()), dsp::StatusOk);
            // Without scaling, forward and inverse together multiply by N. The other flags spread
            // a total factor of 1/N over the two directions, so the input itself comes back.
            const double gain = flag == dsp::ScaleNone ? double(n) : 1.0;
            double worst = 0;
            for (size_t j = 0; j < n; ++j)
                worst = std::max(worst, std::fabs(y[j] - gain * x[j]));
            // The bound follows the size of the output: an unscaled round trip returns values n
            // times larger, with rounding errors larger in proportion.
            EXPECT_LE(worst, 1e-14 * log2n(order) * peak * gain) << build.name << " order " << order << " flag " << flag;
        }
    });
}

// One run with aligned work memory is the reference. Library-allocated work memory, a misaligned
// work buffer, an in-place call and shifted data must not change a single bit.
TEST(Conformance, PlacesAndWorkBuffersGiveIdenticalBits)
{
    forSupportedOrders(std::min(maxTestOrder(), 20), [](const dsp::SKernelBuild& build, const SBuildFacts&,
                                                        int32_t order) {
        const size_t n = size_t(1) << order;
        BuildPlan plan(build, order, dsp::ScaleSymmetric);
        ASSERT_EQ(plan.status, dsp::StatusOk);
        const std::vector<double> x = randomVector(n, 5 + order);
        // A work buffer whose start is one byte past a 64-byte boundary.
        std::vector<uint8_t> shifted(plan.workMem.size() + 128);
        // Rounding up skips at most 63 bytes and the odd start one more, so the 128 extra bytes
        // keep the buffer long enough. It stays null when the plan needs no work memory.
        uint8_t* oddWork =
            plan.workMem.empty() ? nullptr
                                 : reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(shifted.data()) + 63) & ~63) + 1;
        for (bool forward : {true, false})
        {
            // Wraps both directions in one signature so the checks below are written once. The
            // inverse gets x directly: any real vector is a valid packed spectrum, as the layout
            // holds no redundant elements.
            const auto run = [&](const double* src, double* dst, uint8_t* work) {
                return forward ? build.realFftForward(src, dst, plan.spec, work)
                               : build.realFftInverse(src, dst, plan.spec, work);
            };
            const char* dir = forward ? "forward" : "inverse";
            std::vector<double> ref(n);
            ASSERT_EQ(run(x.data(), ref.data(), plan.work()), dsp::StatusOk);
            std::vector<double> fallback(n), odd(n), inPlace(x);
            // A null work pointer makes the transform get its own memory where it needs some; the
            // next test shows that by letting the allocation fail.
            ASSERT_EQ(run(x.data(), fallback.data(), nullptr), dsp::StatusOk);
            ASSERT_EQ(run(x.data(), odd.data(), oddWork ? oddWork : plan.work()), dsp::StatusOk);
            ASSERT_EQ(run(inPlace.data(), inPlace.data(), plan.work()), dsp::StatusOk);
            EXPECT_TRUE(sameBits(fallback.data(), ref.data(), n)) << build.name << " " << dir << " order " << order;
            EXPECT_TRUE(sameBits(odd.data(), ref.data(), n)) << build.name << " " << dir << " order " << order;
            EXPECT_TRUE(sameBits(inPlace.data(), ref.data(), n)) << build.name << " " << dir << " order " << order;
            // Source and destination off their alignment, guarded; the source is left as it was.
            GuardedBuffer src(n * 8, 8), dst(n * 8, 8);
            std::memcpy(src.data(), x.data(), n * 8);
            ASSERT_EQ(run(src.doubles(), dst.doubles(), plan.work()), dsp::StatusOk);
            EXPECT_TRUE(sameBits(dst.doubles(), ref.data(), n)) << build.name << " " << dir << " order " << order;
            EXPECT_TRUE(dst.guardsIntact());
            EXPECT_TRUE(sameBits(src.doubles(), x.data(), n)) << build.name << " " << dir << " source changed";
        }
    });
}

TEST(Conformance, FailedWorkAllocationReportsAndLeavesTheDestination)
{
    forSupportedOrders(16, [](const dsp::SKernelBuild& build, const SBuildFacts& facts, int32_t order) {
        // A transform that needs no work memory would not allocate and could not fail.
        if (facts.sizes[order].work == 0)
            return;
        const size_t n = size_t(1) << order;
        // The plan and the vectors are set up before the hook is replaced, so the failing
        // allocator meets the transforms alone.
        BuildPlan plan(build, order, dsp::ScaleNone);
        std::vector<double> x = randomVector(n, 3), y(n, 42.0);
        // The hooks are global. From here until they are reset only nonfatal expectations are
        // used, because an assertion that returned early would leave the failing allocator in
        // place for later tests.
        dsp::setAllocationHooks(failingAllocate, nullptr);
        EXPECT_EQ(build.realFftForward(x.data(), y.data(), plan.spec, nullptr), dsp::StatusNoMemory);
        EXPECT_EQ(build.realFftInverse(x.data(), y.data(), plan.spec, nullptr), dsp::StatusNoMemory);
        // A caller's buffer needs no allocation.
        EXPECT_EQ(build.realFftForward(x.data(), x.data(), plan.spec, plan.work()), dsp::StatusOk);
        // Null hooks bring the default allocator back, before the assertions below can leave the
        // function.
        dsp::setAllocationHooks(nullptr, nullptr);
        // Both failed calls had y as destination, so it must still hold 42.0 throughout.
        for (double v : y)
            ASSERT_EQ(v, 42.0) << build.name << " order " << order;
    });
}

TEST(Conformance, TransformsWithTheCallersWorkBufferMakeNoHeapCall)
{
    ULM_REQUIRE_RT_COUNTING();
    for (const dsp::SKernelBuild* build : runnableBuilds())
    {
        const SBuildFacts& facts = factsFor(*build);
        // Picks the orders where the method changes, from codelets through the middle range to the
        // large one. Entries that the build does not support or that exceed the suite's largest
        // order are skipped.
        for (int32_t order : {facts.realCodeletLast, facts.complexCodeletFirst, facts.midFirst, 11, facts.midLast,
                              facts.largeFirst, 20})
        {
            if (!facts.supports(order) || order > maxTestOrder())
                continue;
            BuildPlan plan(*build, order, dsp::ScaleSymmetric);
            const size_t n = size_t(1) << order;
            // The plan and both vectors are allocated before counting starts; inside the scope
            // their heap calls would be charged to the kernels.
            std::vector<double> x = randomVector(n, 12), spectrum(n, 0.0);
            ulm::test::SRtCounts counts;
            {
                // Counts only while it lives, so the block holds just the kernel calls, and the
                // result is copied out before it ends. The statuses are not asserted in here.
                ulm::test::CRtCountScope scope;
                build->realFftForward(x.data(), x.data(), plan.spec, plan.work());
                if (facts.spectralBuilt)
                {
                    build->packedSpectrumMul(x.data(), x.data(), spectrum.data(), int32_t(n));
                    // The length is in complex values: n / 2 of them cover the n doubles of the
                    // spectrum.
                    build->complexMulAdd(x.data(), x.data(), spectrum.data(), int32_t(n / 2));
                }
                build->realFftInverse(spectrum.data(), spectrum.data(), plan.spec, plan.work());
                counts = scope.counts();
            }
            EXPECT_EQ(counts.heapCalls, 0u) << build->name << " order " << order;
            EXPECT_EQ(counts.mutexLocks, 0u) << build->name << " order " << order;
        }
    }
}

namespace {

// What packedSpectrumMulAddMany must give: each spectrum through the same build's single-spectrum entries.
void mulAddOneByOne(const dsp::SKernelBuild& build, const double* x, const double* const* h, double* const* acc,
                    int32_t count, int32_t added, int32_t n)
{
    // The number of leading reals in the packed layout: two for even n, one for odd n.
    const int32_t first = n % 2 == 0 ? 2 : 1;
    for (int32_t i = 0; i < added; ++i)
    {
        // The real elements are accumulated by hand, since complexMulAdd would treat the first two
        // as one complex value.
        acc[i][0] += x[0] * h[i][0];
        if (first == 2)
            acc[i][1] += x[1] * h[i][1];
        // Lengths 1 and 2 hold reals only, and complexMulAdd refuses a length of 0, so the call is
        // left out for them. For n = 10 and n = 9 alike, four complex values remain.
        if (n > first)
        {
            ASSERT_EQ(build.complexMulAdd(x + first, h[i] + first, acc[i] + first, (n - first) / 2), 0);
        }
    }
    // The spectra from added on are overwritten, whatever their accumulators held before.
    for (int32_t i = added; i < count; ++i)
        ASSERT_EQ(build.packedSpectrumMul(x, h[i], acc[i], n), 0);
}

} // namespace

// Every build against its own single-spectrum kernels, over lengths on both sides of the vector widths, batches
// of fresh and accumulating spectra, and each spectrum at its own 8-byte offset from a 64-byte line.
TEST(Conformance, ManySpectraMatchTheBuildsOwnKernelsBitForBit)
{
    // Each even length is two reals plus the given number of complex values, so the list runs from
    // 4 to 512 doubles.
    std::vector<int32_t> lengths;  // doubles
    for (int32_t complexValues : {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,  13,  14,
                                  15, 16, 17, 18, 19, 20, 63, 64, 127, 128, 255})
        lengths.push_back(2 * complexValues + 2);
    // The odd lengths have one real in front. Length 2 is listed here as well, because the formula
    // above starts at 4.
    for (int32_t odd : {1, 2, 3, 5, 9, 129})
        lengths.push_back(odd);
    // The added values cover a batch that only accumulates, one that ends in a single fresh
    // spectrum, one that is all fresh, and one split in half. For count 3 they are 3, 2, 0 and 1;
    // for count 1 some repeat.
    for (const dsp::SKernelBuild* build : runnableBuilds())
        for (int32_t n : lengths)
            for (int32_t count : {1, 2, 3, 9, 12})
                for (int32_t added : {count, count - 1, 0, count / 2})
                {
                    const size_t bytes = size_t(n) * 8;
                    const std::vector<double> vx = randomVector(size_t(n), uint64_t(n));
                    // The input's offset follows the length: 0, 8, 16 or 24 bytes.
                    GuardedBuffer x(bytes, size_t(n % 4) * 8);
                    std::memcpy(x.data(), vx.data(), bytes);
                    std::vector<GuardedBuffer> hs, got;
                    std::vector<std::vector<double>> want;
                    for (int32_t i = 0; i < count; ++i)
                    {
                        const std::vector<double> vh = randomVector(size_t(n), uint64_t(1000 + i));
                        // A kernel spectrum and its accumulator never share an offset, since one
                        // uses i % 4 and the other (i + 1) % 4. For i = 2 they sit at 16 and 24
                        // bytes.
                        hs.emplace_back(bytes, size_t(i % 4) * 8);
                        std::memcpy(hs.back().data(), vh.data(), bytes);
                        // The expected and the tested accumulator start with the same values. The
                        // accumulating spectra need that, and for the fresh ones it shows that the
                        // old contents are really discarded.
                        want.push_back(randomVector(size_t(n), uint64_t(2000 + i)));
                        got.emplace_back(bytes, size_t((i + 1) % 4) * 8);
                        std::memcpy(got.back().data(), want.back().data(), bytes);
                    }
                    // Collected in a second loop, after the vectors have reached their final size,
                    // because growth can move what they hold.
                    std::vector<const double*> h;
                    std::vector<double*> accGot, accWant;
                    for (int32_t i = 0; i < count; ++i)
                    {
                        h.push_back(hs[size_t(i)].doubles());
                        accGot.push_back(got[size_t(i)].doubles());
                        accWant.push_back(want[size_t(i)].data());
                    }
                    mulAddOneByOne(*build, x.doubles(), h.data(), accWant.data(), count, added, n);
                    ASSERT_EQ(build->packedSpectrumMulAddMany(x.doubles(), h.data(), accGot.data(), count, added, n),
                              0);
                    for (int32_t i = 0; i < count; ++i)
                    {
                        ASSERT_TRUE(sameBits(accGot[size_t(i)], accWant[size_t(i)], size_t(n)))
                            << build->name << " n " << n << " count " << count << " added " << added << " i " << i;
                        ASSERT_TRUE(got[size_t(i)].guardsIntact()) << build->name << " n " << n << " i " << i;
                    }
                }
}


namespace {

// Pairs that must agree bit for bit: the two SSE builds share their source and differ only in
// the two-level order and the split tables.
bool sameBitsPromised(const dsp::SKernelBuild& a, const dsp::SKernelBuild& b, int32_t order)
{
    // The two names are joined so that one comparison identifies the pair, in either order; every
    // other pair gets the tolerance.
    const std::string pair = std::string(a.name) + "/" + b.name;
    if (pair != "ssse3/sse41" && pair != "sse41/ssse3")
        return false;
    // Orders 17, 18, 20, 21 and those above 27 are excluded, so there even these two builds are
    // compared by tolerance.
    return order <= 16 || order == 19 || (order >= 22 && order <= 27);
}

bool complexMulAddSharesItsRounding(const dsp::SKernelBuild& build)
{
    // Bit equality for the complex accumulate is expected of every build but the AVX one, whose
    // result is held to a tolerance.
    return std::strcmp(build.name, "avx") != 0;
}

} // namespace

TEST(ConformanceMatrix, BuildsAgreeWithEachOther)
{
    const std::vector<const dsp::SKernelBuild*> builds = runnableBuilds();
    for (int32_t order = 0; order <= maxTestOrder(); ++order)
    {
        const size_t n = size_t(1) << order;
        // With fewer than two builds at this order there is nothing to compare, and the transforms
        // are skipped.
        if (std::count_if(builds.begin(), builds.end(),
                          [&](const dsp::SKernelBuild* b) { return factsFor(*b).supports(order); }) < 2)
            continue;
        const std::vector<double> x = randomVector(n, 300 + order);
        // An entry stays empty when its build does not support the order. A computed spectrum has
        // at least one element, so emptiness is enough to recognise the gap later.
        std::vector<std::vector<double>> spectra(builds.size());
        for (size_t b = 0; b < builds.size(); ++b)
        {
            if (!factsFor(*builds[b]).supports(order))
                continue;
            BuildPlan plan(*builds[b], order, dsp::ScaleNone);
            ASSERT_EQ(plan.status, dsp::StatusOk);
            spectra[b].resize(n);
            ASSERT_EQ(builds[b]->realFftForward(x.data(), spectra[b].data(), plan.spec, plan.work()), dsp::StatusOk);
        }
        // Starting b behind a visits each pair once and never compares a build with itself.
        for (size_t a = 0; a < builds.size(); ++a)
            for (size_t b = a + 1; b < builds.size(); ++b)
            {
                if (spectra[a].empty() || spectra[b].empty())
                    continue;
                const std::string pair = std::string(builds[a]->name) + "/" + builds[b]->name;
                if (sameBitsPromised(*builds[a], *builds[b], order))
                    EXPECT_TRUE(sameBits(spectra[a].data(), spectra[b].data(), n)) << pair << " order " << order;
                else
                    EXPECT_LE(relativeL2(spectra[a], spectra[b]), 4e-15 * log2n(order)) << pair << " order " << order;
            }
    }
}

TEST(ConformanceMatrix, SpectralKernelsAgreeWithEachOther)
{
    // Builds without spectral kernels are named in the output and left out, so the indices below
    // refer to this list and not to all runnable builds.
    std::vector<const dsp::SKernelBuild*> builds;
    for (const dsp::SKernelBuild* build : runnableBuilds())
        if (factsFor(*build).spectralBuilt)
            builds.push_back(build);
        else
            std::printf("build %s: spectral kernels not built yet\n", build->name);
    for (int32_t n : {1, 2, 3, 7, 64, 1001, 4096})
    {
        // 2n doubles serve both kernels: the complex accumulate reads all of them as n values, the
        // packed product only the first n.
        const std::vector<double> a = randomVector(2 * size_t(n), 11), b = randomVector(2 * size_t(n), 12);
        const std::vector<double> acc = randomVector(2 * size_t(n), 13);
        std::vector<std::vector<double>> packed, mulAdd;
        for (const dsp::SKernelBuild* build : builds)
        {
            // Every build accumulates onto its own copy of the same starting values, so
            // differences come from the kernels alone.
            std::vector<double> p(static_cast<size_t>(n)), m(acc);
            ASSERT_EQ(build->packedSpectrumMul(a.data(), b.data(), p.data(), n), dsp::StatusOk);
            ASSERT_EQ(build->complexMulAdd(a.data(), b.data(), m.data(), n), dsp::StatusOk);
            packed.push_back(p);
            mulAdd.push_back(m);
        }
        // Each later build is compared with the first in the list. For the packed product equal
        // bits with the first imply equal bits among all.
        for (size_t i = 1; i < builds.size(); ++i)
        {
            const std::string pair = std::string(builds[0]->name) + "/" + builds[i]->name;
            EXPECT_TRUE(sameBits(packed[i].data(), packed[0].data(), size_t(n))) << pair << " n " << n;
            if (complexMulAddSharesItsRounding(*builds[i]))
                EXPECT_TRUE(sameBits(mulAdd[i].data(), mulAdd[0].data(), 2 * size_t(n))) << pair << " n " << n;
            else
                EXPECT_LE(relativeL2(mulAdd[i], mulAdd[0]), 4e-16) << pair << " n " << n;
        }
    }
}
