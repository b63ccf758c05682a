// The resampler pair of the oversampling graph: stage chains for each mode and host mode (orders, templates,
// counter names never reused), steps added and removed at the end of the upsampler and the front of the
// downsampler, the process sequence's links kept whole through insertions, removals and a stage that cannot
// be made, and a step whose filter cannot be made removed whole.
#include <gtest/gtest.h>

#include <functional>

#include "oversampling_test_support.h"

using graphtest::GraphHarness;
using ostest::OversamplingRig;
using ostest::OversamplingTree;
using ostest::SwitchTree;
using proctest::Sink;
using proctest::Source;
using ulm::CModProcessSeq;
using ulm::CModResampler;
using ulm::CString;

namespace {

using Resampler = OversamplingTree;
using Sequence = SwitchTree;
using Names = std::vector<std::string>;

Names stageNames(const CModProcessSeq& seq)
{
    Names names;
    const std::string prefix = cvttest::str(seq.getFullName()) + ".";
    for (int32_t i = 0; i < seq.stageCount(); ++i)
    {
        const std::string full = cvttest::str(seq.stageAt(i).name);
        EXPECT_EQ(full.rfind(prefix, 0), 0u) << full;
        EXPECT_EQ(seq.stageAt(i).process->getFullName(), seq.stageAt(i).name);
        names.push_back(full.substr(prefix.size()));
    }
    return names;
}

// Rate stages from their template; the filter next to the base rate from the steep one, the others soft.
void expectTemplates(const CModResampler& r)
{
    const int32_t n = r.stageCount();
    const int32_t steep = r.isUpsampler() ? 1 : n - 2;
    for (int32_t i = 0; i < n; ++i)
    {
        const bool rate = cvttest::str(r.stageAt(i).name).find(".modInterp") != std::string::npos;
        const char* want = rate              ? (r.isUpsampler() ? "audio.modUpsamplerInterpolator"
                                                                : "audio.modDownsamplerDecimator")
                           : i != steep      ? "audio.modResamplerFilterSoft"
                           : r.isUpsampler() ? "audio.modUpsamplerFilterSteep"
                                             : "audio.modDownsamplerFilterSteep";
        EXPECT_EQ(r.stageAt(i).process->getDefinition(), OversamplingTree::object(want)) << i;
    }
}

TEST_F(Resampler, ChainsFollowModeAndHostMode)
{
    struct Step
    {
        double mode, hostMode;
        Names up, down;
    };
    const Step steps[] = {
        {1, 0, {}, {}},
        {4, 0,
         {"modInterpInterp0", "modFilter1", "modInterpInterp2", "modFilter3", "modInterpInterp4", "modFilter5"},
         {"modFilter5", "modInterpDecim4", "modFilter3", "modInterpDecim2", "modFilter1", "modInterpDecim0"}},
        {2, 0, {"modInterpInterp0", "modFilter1"}, {"modFilter1", "modInterpDecim0"}},
        {3, 0,
         {"modInterpInterp0", "modFilter1", "modInterpInterp6", "modFilter7"},
         {"modFilter7", "modInterpDecim6", "modFilter1", "modInterpDecim0"}},
        {2, 0, {"modInterpInterp0", "modFilter1"}, {"modFilter1", "modInterpDecim0"}},
        {0, 2, // Auto: the host's two steps
         {"modInterpInterp0", "modFilter1", "modInterpInterp8", "modFilter9"},
         {"modFilter9", "modInterpDecim8", "modFilter1", "modInterpDecim0"}},
        {4, -1, {"modInterpInterp0", "modFilter1"}, {"modFilter1", "modInterpDecim0"}}, // forced by the host
        {2.5, 0, // rounded half away from zero: 4X
         {"modInterpInterp0", "modFilter1", "modInterpInterp10", "modFilter11"},
         {"modFilter11", "modInterpDecim10", "modFilter1", "modInterpDecim0"}},
        {0, 0, {}, {}},
        {1, -7, // beyond the range: the deepest chain
         {"modInterpInterp12", "modFilter13", "modInterpInterp14", "modFilter15", "modInterpInterp16", "modFilter17"},
         {"modFilter17", "modInterpDecim16", "modFilter15", "modInterpDecim14", "modFilter13", "modInterpDecim12"}},
    };
    GraphHarness graph(*object("ostest.chain"), context, 2, 44100.0);
    ASSERT_EQ(graph.error, nullptr) << cvttest::errorText(graph.error);
    std::vector<std::vector<double>> in(2, std::vector<double>(64));
    for (uint32_t k = 0; k < 64; ++k)
    {
        in[0][k] = 0.01 * k;
        in[1][k] = -0.5;
    }
    for (const Step& s : steps)
    {
        SCOPED_TRACE(testing::Message() << "mode " << s.mode << " host " << s.hostMode);
        set(CString("plugin.modMain.oversampling"), s.mode);
        set(CString("plugin.modMain.host-oversampling-mode"), s.hostMode);
        std::vector<std::vector<double>> out;
        for (int b = 0; b < 3; ++b)
            graph.run(in, &out);
        auto* up = graph.child<CModResampler>("modUpsampler");
        auto* down = graph.child<CModResampler>("modDownsampler");
        ASSERT_NE(up, nullptr);
        ASSERT_NE(down, nullptr);
        EXPECT_EQ(stageNames(*up), s.up);
        EXPECT_EQ(stageNames(*down), s.down);
        expectTemplates(*up);
        expectTemplates(*down);
        // Whatever the chain, the base rate and block come back.
        EXPECT_EQ(graph.output.getSampleRate(), 44100.0);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0].size(), 64u);
        if (s.up.empty())
        {
            EXPECT_EQ(out, in); // no stage: the signal passes unchanged
        }
    }
}

TEST_F(Resampler, StepsForModeAndHostMode)
{
    struct Case
    {
        int32_t mode, hostMode, steps;
    };
    const Case cases[] = {
        {1, 0, 0}, {2, 0, 1}, {3, 3, 2}, {4, 0, 3}, {0, 0, 0}, {0, 2, 2}, {0, -3, 3},
        {4, -1, 1}, {1, -2, 2}, {9, 0, 3}, {-4, 0, 0}, {0, INT32_MIN, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CModResampler::stepsFor(c.mode, c.hostMode), c.steps) << c.mode << " " << c.hostMode;
}

// A sequence made by hand over scale modules (x2 and x3): every stage in series after every change.
TEST_F(Sequence, KeepsItsChainWhole)
{
    coltest::LogCapture log;
    CModProcessSeq seq(true);
    const CString name("plugin.seq");
    seq.setFullName(&name);
    seq.setContext(&context);
    seq.setBufferLists(lists);
    Source source(lists, 48000.0, {{0, 0, 0}});
    source.value = [](uint32_t, uint64_t) { return 1.0; };
    Sink sink(lists);
    source.addOutputLink(&seq, 0, 0);
    seq.addOutputLink(&sink, 0, 0);
    auto run = [&] {
        source.produce(4);
        seq.process();
        sink.processBlock();
        const std::vector<double> out = sink.read(0, 0);
        sink.releaseBlockBuffers();
        return out.empty() ? 0.0 : out[0];
    };
    auto& x2 = *object("ostest.pair.a");
    auto& x3 = *object("ostest.pair.b");
    auto& bad = *object("ostest.failing.bad");
    EXPECT_EQ(run(), 1.0);

    struct Step
    {
        std::function<bool()> change;
        bool made;
        Names names;
        double output;
    };
    const Step steps[] = {
        {[&] { return seq.insertStage(0, CString("a"), x2, -1); }, true, {"a0"}, 2.0},
        {[&] { return seq.insertStage(1, CString("b"), x3, -1); }, true, {"a0", "b1"}, 6.0},   // at the end
        {[&] { return seq.insertStage(0, CString("c"), x2, -1); }, true, {"c2", "a0", "b1"}, 12.0}, // front
        {[&] { return seq.insertStage(2, CString("d"), x3, -1); }, true, {"c2", "a0", "d3", "b1"}, 36.0}, // middle
        {[&] { return seq.insertStage(1, CString("e"), bad, -1); }, false, {"c2", "a0", "d3", "b1"}, 36.0},
        {[&] { seq.removeStage(2); return true; }, true, {"c2", "a0", "b1"}, 12.0},
        {[&] { seq.removeStage(0); return true; }, true, {"a0", "b1"}, 6.0},
        {[&] { seq.removeStage(1); return true; }, true, {"a0"}, 2.0},
        {[&] { seq.removeStage(0); return true; }, true, {}, 1.0},
        {[&] { return seq.insertStage(0, CString("f"), x3, 7); }, true, {"f5"}, 3.0},
    };
    for (size_t i = 0; i < std::size(steps); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(steps[i].change(), steps[i].made);
        EXPECT_EQ(stageNames(seq), steps[i].names);
        EXPECT_EQ(run(), steps[i].output);
    }
    EXPECT_EQ(seq.stageAt(0).process->getIndex(), 7u);
    bool logged = false;
    for (const std::string& line : log.lines)
        logged = logged || line.find("Not enough source parameters") != std::string::npos;
    EXPECT_TRUE(logged);
    seq.disconnect();
    source.disconnect();
}

TEST_F(Sequence, ResamplerStepWithoutItsFilterIsRemovedWhole)
{
    for (const char* def : {"ostest.upBroken", "ostest.downBroken"})
    {
        SCOPED_TRACE(def);
        coltest::LogCapture log;
        OversamplingRig rig(*this, def, "plugin.rs");
        ASSERT_NE(rig.process, nullptr);
        rig.set("mode", 4);
        rig.run(8);
        const auto out = rig.run(8);
        auto* r = dynamic_cast<CModResampler*>(rig.process);
        EXPECT_EQ(r->stageCount(), 0);
        EXPECT_EQ(r->stageCounter(), 2); // the rate stage was made, its filter not: both gone, no further try
        // The input passes at its own rate.
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].size(), 8u);
        EXPECT_EQ(out[0][0], 1000.0 + 8.0);
        EXPECT_EQ(rig.sink.getSampleRate(), 48000.0);
        EXPECT_FALSE(log.lines.empty());
    }
}

} // namespace
