// "audio:modFilterIIR": responses against the design formulas, the half-band filters, generator changes,
// restarts and pass-through, and the audio path counted.
#include "dsp/filter_test_support.h"

#include "support/rt_counter.h"

namespace {

using flttest::biquadDb;
using flttest::FilterRig;
using flttest::FilterTree;
using flttest::responseDb;

using FilterIIR = FilterTree;

std::vector<double> iirImpulseResponse(FilterRig& rig, uint32_t length)
{
    rig.signal = [](uint64_t n) { return n == 0 ? 1.0 : 0.0; };
    return rig.runBlocks(int(length / 512), 512);
}

// The key filter's two high shelves at 48, 44.1 and 96 kHz, +12 and -12 dB: 0 dB at DC, half the gain at the
// shelf frequency, the whole gain at Nyquist, and |H| of the design formulas in long double over a grid.
TEST_F(FilterIIR, HighShelfCascadeMatchesTheDesignFormulas)
{
    auto* hs = object<ulm::CAudioFilterRBJGen>("audio.flt.hs_rbj2");
    for (double rate : {48000.0, 44100.0, 96000.0})
        for (double db : {12.0, -12.0})
        {
            FilterRig rig(*this, "keyFilter", rate);
            const double g = std::pow(10.0, db / 20.0);
            rig.set("gain", g);
            const std::vector<double> h = iirImpulseResponse(rig, 32768);
            ASSERT_NE(rig.module(), nullptr);
            ASSERT_EQ(rig.module()->stageStateCount(), 2);
            EXPECT_NEAR(responseDb(h, 0.0, rate), 0.0, 0.005) << rate;
            EXPECT_NEAR(responseDb(h, 700.0, rate), db, 0.005) << rate;
            EXPECT_NEAR(responseDb(h, rate / 2, rate), 2 * db, 0.005) << rate;
            const auto d1 = hs->design(700.0, g, 3.2, rate), d2 = hs->design(700.0, g, 3.2 * 2.1875, rate);
            for (double f = 20.0; f < rate / 2; f *= 1.25)
            {
                const long double want = biquadDb(d1.b, d1.a, f, rate) + biquadDb(d2.b, d2.a, f, rate);
                ASSERT_NEAR(responseDb(h, f, rate), double(want), 0.01) << rate << " Hz " << f;
            }
        }
}

TEST_F(FilterIIR, HalfBandFiltersThroughTheModule)
{
    for (int index : {0, 1})
    {
        FilterRig rig(*this, "hbf");
        rig.set("index", index);
        const std::vector<double> h = iirImpulseResponse(rig, 8192);
        ASSERT_EQ(rig.module()->stageStateCount(), 1);
        double dc = 0, nyquist = 0;
        for (size_t n = 0; n < h.size(); ++n)
        {
            dc += h[n];
            nyquist += (n % 2 ? -h[n] : h[n]);
        }
        EXPECT_NEAR(dc, 1.0, 1e-12) << index;
        EXPECT_NEAR(nyquist, 0.0, 1e-12) << index;
        EXPECT_NEAR(responseDb(h, 12000.0, 48000.0), -3.0103, 1e-4) << index;
        EXPECT_LT(responseDb(h, 18000.0, 48000.0), -100.0) << index;
    }
}

TEST_F(FilterIIR, WithoutGeneratorArrayTheInputPassesAndOneLineIsLogged)
{
    struct Case
    {
        const char* def;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"noArray", {"The 'gen-array' '' not found. // t.flt"}},
        {"wrongArray",
         {"Name attribute 'gen-array' refers to object 'shared::audio.flt.hs_rbj2' ('shared::audio.flt.hs_rbj2') of "
          "incompatible type at filtertest.wrongArray.",
          "The 'gen-array' 'shared::audio.flt.hs_rbj2' not found. // t.flt"}},
    };
    for (const Case& c : cases)
    {
        coltest::LogCapture log;
        FilterRig rig(*this, c.def);
        rig.signal = [](uint64_t n) { return std::sin(0.1 * double(n)) + 0.25; };
        const std::vector<double> y = rig.runBlocks(3, 64);
        for (size_t n = 0; n < y.size(); ++n)
            ASSERT_EQ(y[n], std::sin(0.1 * double(n)) + 0.25) << c.def << n;
        std::vector<std::string> found;
        for (const std::string& line : log.lines)
            if (line.find("gen-array") != std::string::npos)
                found.push_back(line);
        ASSERT_GE(found.size(), 1u);
        EXPECT_EQ(found.back(), c.lines.back()) << c.def;
        EXPECT_EQ(found.size(), c.lines.size()) << c.def;
        if (c.lines.size() > 1)
        {
            EXPECT_NE(found[0].find("of incompatible type"), std::string::npos) << found[0];
        }
    }
}

// Indices round half away from zero; an index without an item passes the input through.
TEST_F(FilterIIR, IndexSelectsAnItemOrNone)
{
    struct Case
    {
        double index;
        int selected;
        bool filtered;
    };
    for (const Case& c : {Case{0.5, 1, true}, Case{-0.5, -1, false}, Case{4.0, 4, false}, Case{-1.0, -1, false},
                          Case{1.49, 1, true}})
    {
        FilterRig rig(*this, "mixed");
        rig.set("index", c.index);
        rig.signal = [](uint64_t n) { return std::cos(0.9 * double(n)); };
        const std::vector<double> y = rig.runBlocks(2, 128);
        EXPECT_EQ(rig.module()->selectedIndex(), c.selected) << c.index;
        EXPECT_EQ(rig.module()->stageStateCount(), c.filtered ? 1 : 0) << c.index;
        bool same = true;
        for (size_t n = 0; n < y.size(); ++n)
            same = same && y[n] == std::cos(0.9 * double(n));
        EXPECT_EQ(same, !c.filtered) << c.index;
    }
}

TEST_F(FilterIIR, ValueChangesUpdateIndexChangesRestart)
{
    FilterRig rig(*this, "mixed");
    rig.set("index", 1);
    bool silent = false;
    rig.signal = [&silent](uint64_t n) { return silent ? 0.0 : std::sin(0.3 * double(n)); };
    rig.runBlocks(4, 256);
    const ulm::CModFilterIIRModule* m = rig.module();
    ASSERT_EQ(m->stageStateCount(), 1);
    const double* state = m->stageState(0).state;
    const double b0 = rig.module()->stages().stages[0]->coeffs1[0];

    // A frequency above half the rate designs nothing: the stage keeps running with its coefficients.
    rig.set("freq", 30000.0);
    rig.runBlocks(1, 256);
    EXPECT_EQ(m->stageStateCount(), 1);
    EXPECT_EQ(m->stageState(0).state, state);
    EXPECT_EQ(reinterpret_cast<const ulm::SBiquadState*>(state)->current[0], b0);
    EXPECT_EQ(reinterpret_cast<const ulm::SBiquadState*>(state)->samplesLeft, 0);

    // A value change: the same state, a crossfade started by the updater; the filter rings on in silence.
    rig.set("freq", 2000.0);
    silent = true;
    std::vector<double> y = rig.run(256);
    EXPECT_EQ(m->stageState(0).state, state);
    EXPECT_EQ(reinterpret_cast<const ulm::SBiquadState*>(state)->samplesLeft, 1200 - 256);
    EXPECT_NE(y[0], 0.0);

    // Index changes restart from the initialisers each time: silence in, silence out at once.
    for (int index : {3, 1, 3})
    {
        silent = false;
        rig.runBlocks(2, 256);
        silent = true;
        rig.set("index", index);
        y = rig.run(256);
        EXPECT_EQ(m->selectedIndex(), index);
        for (double v : y)
            ASSERT_EQ(v, 0.0) << index;
    }
}

TEST_F(FilterIIR, ShorterCascadeDropsItsSurplusStatesAndResetRestarts)
{
    FilterRig rig(*this, "mixed"); // index 0: two low-pass stages, the second at twice the frequency
    bool silent = false;
    rig.signal = [&silent](uint64_t n) { return silent ? 0.0 : std::sin(0.7 * double(n)); };
    rig.runBlocks(2, 256);
    const ulm::CModFilterIIRModule* m = rig.module();
    ASSERT_EQ(m->stageStateCount(), 2);
    const int32_t freeBefore = [&] {
        int32_t c = 0;
        for (const double* b = rig.fixture.lists->heads[0]; b; b = ulm::detail::nextFreeBuffer(b))
            ++c;
        return c;
    }();
    rig.set("freq", 15000.0); // the second stage at 30 kHz designs nothing
    rig.runBlocks(1, 256);
    EXPECT_EQ(m->stageStateCount(), 1);
    EXPECT_EQ(m->stages().stages.count(), 1);
    int32_t freeAfter = 0;
    for (const double* b = rig.fixture.lists->heads[0]; b; b = ulm::detail::nextFreeBuffer(b))
        ++freeAfter;
    EXPECT_EQ(freeAfter, freeBefore + 1); // the dropped state's buffer went back to the pool
    rig.set("freq", 1000.0);
    rig.runBlocks(1, 256);
    ASSERT_EQ(m->stageStateCount(), 2);
    EXPECT_EQ(reinterpret_cast<const ulm::SBiquadState*>(m->stageState(1).state)->samplesLeft, 0); // new: initialised

    // reset: every state as its initialiser makes it of the current coefficients.
    rig.runBlocks(8, 256);
    rig.process->reset();
    for (int i = 0; i < 2; ++i)
    {
        const auto* s = reinterpret_cast<const ulm::SBiquadState*>(m->stageState(i).state);
        EXPECT_EQ(s->laneA[0], 0.0);
        EXPECT_EQ(s->samplesLeft, 0);
        EXPECT_EQ(s->current[0], m->stages().stages[i]->coeffs1[0]);
    }
    silent = true;
    for (double v : rig.run(256))
        ASSERT_EQ(v, 0.0);

    FilterRig idle(*this, "mixed");
    idle.set("index", 4);
    idle.runBlocks(1, 64);
    idle.process->reset(); // no stages: nothing to do
    EXPECT_EQ(idle.module()->stageStateCount(), 0);
}

// Stages without kernels (taps) leave nothing to run: the input passes. A running cascade adds no latency.
TEST_F(FilterIIR, TapStagesPassAndTheLatencyStaysTheInputLatency)
{
    FilterRig fir(*this, "firInIir");
    fir.signal = [](uint64_t n) { return std::cos(0.4 * double(n)); };
    const std::vector<double> y = fir.runBlocks(2, 128);
    for (size_t n = 0; n < y.size(); ++n)
        ASSERT_EQ(y[n], std::cos(0.4 * double(n))) << n;
    EXPECT_EQ(fir.module()->selectedIndex(), 0);
    EXPECT_EQ(fir.module()->stageStateCount(), 0);
    EXPECT_EQ(fir.module()->stages().stages.count(), 0);

    FilterRig rig(*this, "mixed");
    rig.source.setLatency(7);
    rig.set("index", 3);
    rig.runBlocks(2, 128);
    rig.set("gain", 4.0);
    rig.runBlocks(2, 128);
    EXPECT_EQ(rig.module()->stageStateCount(), 1);
    EXPECT_EQ(rig.sink.getLatency(), 7);
}

// A stage whose kernel set changes with the values starts afresh with the new kernels.
TEST_F(FilterIIR, StageOfAnotherKernelSetIsRebuilt)
{
    FilterRig rig(*this, "mixed");
    rig.set("index", 5);
    rig.signal = [](uint64_t n) { return std::sin(0.2 * double(n)); };
    rig.runBlocks(2, 256);
    const ulm::CModFilterIIRModule* m = rig.module();
    ASSERT_EQ(m->stageStateCount(), 2);
    EXPECT_EQ(m->stageState(0).kernels.process, ulm::filterKernelSetForKey(13)->process);
    rig.set("freq", 15000.0);
    rig.runBlocks(1, 256);
    ASSERT_EQ(m->stageStateCount(), 1);
    EXPECT_EQ(m->stageState(0).kernels.process, ulm::filterKernelSetForKey(12)->process);
    const auto* s = reinterpret_cast<const ulm::SBiquadState*>(m->stageState(0).state);
    EXPECT_EQ(s->samplesLeft, 0); // initialised, not faded from the high-pass
    EXPECT_EQ(s->current[0], m->stages().stages[0]->coeffs1[0]);
}

TEST_F(FilterIIR, SteadyBlocksMakeNoHeapCallAndTakeNoLock)
{
    ULM_REQUIRE_RT_COUNTING();
    for (const char* def : {"keyFilter", "hbf"})
    {
        FilterRig rig(*this, def);
        rig.signal = [](uint64_t n) { return std::sin(0.05 * double(n)); };
        auto raw = [&rig](int blocks) {
            for (int b = 0; b < blocks; ++b)
            {
                rig.fixture.collector.deliverPendingChanges();
                rig.source.produce(256);
                rig.process->process();
                rig.sink.processBlock();
                rig.sink.releaseBlockBuffers();
            }
        };
        raw(4);
        {
            ulm::test::CRtCountScope scope;
            raw(16);
            EXPECT_EQ(scope.counts().heapCalls, 0u) << def;
            EXPECT_EQ(scope.counts().mutexLocks, 0u) << def;
        }
        if (std::string(def) != "keyFilter")
            continue;
        rig.set("freq", 900.0);
        raw(1); // the change: new stages designed
        ulm::test::CRtCountScope scope;
        raw(4); // crossfading
        EXPECT_EQ(scope.counts().heapCalls, 0u);
        EXPECT_EQ(scope.counts().mutexLocks, 0u);
    }
}

} // namespace
