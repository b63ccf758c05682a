// The named filter kernels per sample beside a plain direct-form-II loop: the biquad process kernels steady and
// while crossfading (an update every 1200 samples keeps the fade running), and the 10-coefficient half-band
// filter "hbf159t12", all on 512-sample blocks through runFilterKernel as the IIR module calls them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "Audio/DCDAW/CDCDAWFilterKernels.h"
#include "Audio/Processes/CModFilterIIR.h"

namespace {

// Samples per block. Buffers are sized in bytes, so a block of doubles takes kBlock * 8 = 4096.
constexpr int32_t kBlock = 512;

// One filter instance on its own pool: the kernel set for a key, its state, and an input and an
// output block. The coefficients go in through call with the set's init before the first block,
// and the state then carries over from block to block.
struct Rig
{
    explicit Rig(int key)
    {
        lists = pool.getSlot(0);
        // Looked up before the state is allocated, because the set says how many bytes its state
        // takes.
        set = ulm::filterKernelSetForKey(key);
        state = ulm::allocAudioBuffer(lists, int32_t(set->stateBytes));
        in = ulm::allocAudioBuffer(lists, kBlock * 8);
        out = ulm::allocAudioBuffer(lists, kBlock * 8);
        for (int i = 0; i < kBlock; ++i)
            in[i] = std::sin(0.01 * i);
    }
    ~Rig()
    {
        for (double* b : {state, in, out})
            ulm::releasePooledBlock(b);
    }
    // Runs an init or update kernel. Here the count argument is the number of coefficients, where
    // block passes samples, and the coefficients sit in a pool buffer that lives only for the
    // call.
    void call(const ulm::SFilterKernelEntry* entry, const std::vector<double>& c)
    {
        double* coeffs = ulm::allocAudioBuffer(lists, int32_t(c.size() * 8));
        std::copy(c.begin(), c.end(), coeffs);
        double* const args[2] = {state, coeffs};
        ulm::runFilterKernel(&pool, entry, int32_t(c.size()), args, 48000.0);
        ulm::releasePooledBlock(coeffs);
    }
    void block()
    {
        // The process kernel takes its output first, then the state, then the input; the order
        // must stay as it is, since the array carries no names.
        double* const args[3] = {out, state, in};
        ulm::runFilterKernel(&pool, set->process, kBlock, args, 48000.0);
    }

    ulm::CSampleBufferPool pool;
    ulm::SSampleBufferSlot* lists = nullptr;
    const ulm::SFilterKernelSet* set = nullptr;
    double* state = nullptr;
    double* in = nullptr;
    double* out = nullptr;
};

// Five coefficients in the order plainBiquad reads them: three feed-forward, then two feedback
// ones that are subtracted. The gain at zero frequency is 0.26982 / (1 - 1.14298 + 0.41280), which
// is 1.
const std::vector<double> kA = {0.0674552738890719, 0.1349105477781438, 0.0674552738890719, -1.1429805025399,
                                0.4128015980961886};
const std::vector<double> kB = {0.0640, 0.1280, 0.0640, -1.16, 0.42};

void BM_Biquad(benchmark::State& st)
{
    Rig rig(int(st.range(0)));
    const bool fading = st.range(1) != 0;
    rig.call(rig.set->init, kA);
    // Starting at the threshold makes the first timed block update. After that the count is
    // checked only between blocks, so it passes 512 and 1024 and triggers at 1536, every third
    // block.
    int32_t sinceUpdate = 1200;
    bool toB = true;
    for (auto _ : st)
    {
        if (fading && sinceUpdate >= 1200)
        {
            // The rig was initialised with kA, so kB goes first and each update really changes the
            // coefficients.
            rig.call(rig.set->update, toB ? kB : kA);
            toB = !toB;
            sinceUpdate = 0;
        }
        rig.block();
        sinceUpdate += kBlock;
        benchmark::DoNotOptimize(rig.out[kBlock - 1]);
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * kBlock);
}
// key 11 common, 12 low-pass; steady / crossfading
BENCHMARK(BM_Biquad)->ArgNames({"key", "fading"})->Args({11, 0})->Args({12, 0})->Args({11, 1})->Args({12, 1});

void BM_HalfBand159t12(benchmark::State& st)
{
    Rig rig(5);
    rig.call(rig.set->init, {0.017201989192148732, 0.143436416471937580, 0.347900769631093840,
                             0.577350269189625730, 0.810517970072601620, 0.066817741883400714,
                             0.239667767835860080, 0.461816363311925440, 0.693116558427877340,
                             0.933859775291256300});
    for (auto _ : st)
    {
        rig.block();
        benchmark::DoNotOptimize(rig.out[kBlock - 1]);
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * kBlock);
}
BENCHMARK(BM_HalfBand159t12);

// The yardstick: a direct-form-II biquad loop with its coefficients and memory in locals.
__attribute__((noinline)) void plainBiquad(const double* c, double* m, const double* in, double* out, int32_t n)
{
    double w1 = m[0], w2 = m[1];
    for (int32_t i = 0; i < n; ++i)
    {
        // The memory holds the last two values of w, not past inputs or outputs. From zero memory
        // and kA, an input of 1 gives w = 1 and an output of 0.0675; a following 0 gives w = 1.143
        // and 0.212.
        const double w = in[i] - c[3] * w1 - c[4] * w2;
        out[i] = c[0] * w + c[1] * w1 + c[2] * w2;
        w2 = w1;
        w1 = w;
    }
    // Written back so that the next call continues the same signal.
    m[0] = w1;
    m[1] = w2;
}

void BM_PlainDirectForm2(benchmark::State& st)
{
    std::vector<double> in(kBlock), out(kBlock);
    for (int i = 0; i < kBlock; ++i)
        in[i] = std::sin(0.01 * i);
    double m[2] = {0, 0};
    for (auto _ : st)
    {
        plainBiquad(kA.data(), m, in.data(), out.data(), kBlock);
        benchmark::DoNotOptimize(out[kBlock - 1]);
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * kBlock);
}
BENCHMARK(BM_PlainDirectForm2);

} // namespace

BENCHMARK_MAIN();
