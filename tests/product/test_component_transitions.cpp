// Controls changed while audio runs, through the component's processing: a new oversampling mode passes without
// a burst, and what the main thread does meanwhile (and when) leaves the output's bytes as they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "component_test_support.h"

using namespace producttest;

namespace
{

using ComponentTransitions = ProductTree;

// The normalised host value of a mode ("1X" to "8X").
double modeValue(int factor)
{
    return factor == 1 ? 0.25 : factor == 2 ? 0.5 : factor == 4 ? 0.75 : 1.0;
}

struct Render
{
    std::vector<std::vector<double>> out; // [channel][frame]
};

// `seconds` of stereo noise in blocks of `block` frames; `points(c, at, frames, changes)` fills each block's points
// and may act on the component before it runs.
template <class Points>
Render render(Component& c, double rate, int32 block, double seconds, Points points)
{
    const auto total = size_t(rate * seconds);
    uint32_t seed = 77;
    Render r;
    r.out.assign(2, {});
    ulm::vst3host::ParameterChanges changes;
    for (size_t at = 0; at < total; at += size_t(block))
    {
        const auto frames = int32(std::min(size_t(block), total - at));
        changes.clear();
        points(c, at, frames, changes);
        std::vector<std::vector<double>> out;
        EXPECT_EQ(c.block(noiseBlock(2, size_t(frames), seed), out, &changes), kResultOk);
        for (size_t ch = 0; ch < 2; ++ch)
            r.out[ch].insert(r.out[ch].end(), out[ch].begin(), out[ch].end());
    }
    return r;
}

double peak(const Render& r, size_t from, size_t to)
{
    double p = 0.0;
    for (const auto& channel : r.out)
        for (size_t i = from; i < std::min(to, channel.size()); ++i)
            p = std::max(p, std::fabs(channel[i]));
    return p;
}

// The oversampling filter's design (minimum or linear phase), a setting the main side changes.
ulm::CAudioParam* filterDesign(Component& c)
{
    return c.component->getParamCollector()->findParam(ulm::CString("plugin.modMain.lp-oversampling-enable"));
}

// Raising or lowering the oversampling mode, or changing its filter's design, at one second: over the half second
// after it, the output peaks no higher than 1 dB over the larger of the two renders that keep one setting
// throughout. New resampling stages, and filters of a new design behind running interpolators, used to start
// from twice the level per step, and the compressor's detector and gain started again from rest.
TEST_F(ComponentTransitions, AModeChangePassesWithoutABurst)
{
    struct Setting
    {
        int factor;  // 1X to 8X
        bool linear; // the filter's design: linear (the default) or minimum phase
    };
    const struct
    {
        double rate;
        int32 block;
        Setting from, to;
        bool compressing; // the defaults, or ratio 1:1 with auto gain off (the signal path alone)
    } cases[] = {
        {48000.0, 512, {1, true}, {8, true}, false},  {48000.0, 512, {1, true}, {2, true}, true},
        {48000.0, 512, {1, true}, {8, true}, true},   {48000.0, 512, {2, true}, {8, true}, true},
        {48000.0, 512, {4, true}, {8, true}, true},   {48000.0, 512, {8, true}, {1, true}, true},
        {44100.0, 1000, {4, true}, {1, true}, true},  {96000.0, 333, {1, true}, {4, true}, true},
        // The filter's design changed under a running interpolator.
        {48000.0, 512, {2, true}, {2, false}, false}, {44100.0, 512, {4, false}, {4, true}, true},
        {48000.0, 512, {8, false}, {8, true}, false}, {96000.0, 256, {8, false}, {8, true}, true},
        {96000.0, 512, {4, true}, {4, false}, true},  {44100.0, 333, {2, false}, {2, true}, true},
    };
    struct KeepDesign // the design is an application-wide setting: left as found
    {
        KeepDesign()
        {
            Component c;
            value = filterDesign(c)->values().getElementValue(0, 0, 1.0);
        }
        ~KeepDesign()
        {
            Component c;
            filterDesign(c)->setValue(0, nullptr, nullptr, value);
        }
        double value;
    } keepDesign;
    for (const auto& k : cases)
    {
        SCOPED_TRACE(::testing::Message() << k.rate << " Hz, blocks of " << k.block << ", " << k.from.factor << "X "
                                          << (k.from.linear ? "linear" : "minimum") << " to " << k.to.factor << "X "
                                          << (k.to.linear ? "linear" : "minimum")
                                          << (k.compressing ? "" : ", ratio 1:1"));
        const auto at = size_t(k.rate);
        const auto run = [&](Setting first, Setting then) {
            Component c;
            c.component->setParamNormalized(kOversampling, modeValue(first.factor));
            filterDesign(c)->setValue(0, nullptr, nullptr, first.linear ? 1.0 : 0.0);
            if (!k.compressing)
            {
                c.component->setParamNormalized(kRatio, 0.0);
                c.component->setParamNormalized(kAutoGain, 0.0);
            }
            c.start(k.rate, kSample32, kOffline);
            const auto points = [&](Component& comp, size_t start, int32 frames, auto& changes) {
                if (at < start || at >= start + size_t(frames)) return;
                if (first.factor != then.factor)
                    changes.add(kOversampling, int32(at - start), modeValue(then.factor));
                if (first.linear != then.linear)
                    filterDesign(comp)->setValue(0, nullptr, nullptr, then.linear ? 1.0 : 0.0);
            };
            const Render r = render(c, k.rate, k.block, 1.5, points);
            return peak(r, at, at + at / 2);
        };
        const double steady = std::max(run(k.from, k.from), run(k.to, k.to));
        const double changed = run(k.from, k.to);
        ASSERT_GT(steady, 0.1);
        EXPECT_LE(20.0 * std::log10(changed / steady), 1.0) << "steady " << steady << ", with the change " << changed;
    }
}

// Host points reach the audio side in their block; the main side adopts them later, when its thread runs. That
// adoption, wherever it lands, must not touch the output: here it runs after every block, only before the block
// that releases Bypass (while the bypass crossfade of the earlier point would still run), or not before the end.
TEST_F(ComponentTransitions, WhenTheMainSideRunsLeavesTheOutputAlone)
{
    enum class Pump
    {
        Never,
        EveryBlock,
        BeforeRelease,
    };
    const double rate = 48000.0;
    const int32 block = 512;
    struct Point
    {
        size_t frame;
        ParamID id;
        double value;
    };
    // A ratio, a threshold, a raise to 8X, Bypass on and off, a drop to 2X, an output gain.
    const Point points[] = {{8000, kRatio, 0.9},   {16000, kThreshold, 0.2}, {24000, kOversampling, 1.0},
                            {32000, kBypass, 1.0}, {40000, kBypass, 0.0},    {44000, kOversampling, 0.5},
                            {300, kOutGain, 0.75}};
    const size_t release = 40000;
    std::vector<Render> renders;
    for (Pump pump : {Pump::Never, Pump::EveryBlock, Pump::BeforeRelease})
    {
        Component c;
        c.start(rate, kSample32, kOffline);
        renders.push_back(render(c, rate, block, 1.0, [&](Component& comp, size_t start, int32 frames, auto& changes) {
            const size_t end = start + size_t(frames);
            if (pump == Pump::EveryBlock || (pump == Pump::BeforeRelease && release >= end && release < end + block))
                comp.loop->pump();
            for (const Point& p : points)
                if (p.frame >= start && p.frame < end) changes.add(p.id, int32(p.frame - start), p.value);
        }));
    }
    for (size_t i = 1; i < renders.size(); ++i)
        for (size_t ch = 0; ch < 2; ++ch)
        {
            const auto& a = renders[0].out[ch];
            const auto& b = renders[i].out[ch];
            ASSERT_EQ(a.size(), b.size());
            const auto d = std::mismatch(a.begin(), a.end(), b.begin());
            EXPECT_TRUE(d.first == a.end()) << "render " << i << ", channel " << ch << " differs from frame "
                                            << (d.first - a.begin());
        }
}

} // namespace
