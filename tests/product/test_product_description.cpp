// The product's shared description: it loads without a logged line, carries the product's identity and
// options, declares every parameter the plug-in names, builds an instance whose program 0 is the "Default"
// preset, and its graph runs a block with the latency of the uniformer's table.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioPreset.h"
#include "Audio/CAudioProcess.h"
#include "product_test_support.h"

using namespace producttest;

namespace
{

using ProductDescription = ProductTree;

TEST_F(ProductDescription, LoadsWithoutALoggedLine)
{
    // Only the loader's timing line.
    ASSERT_EQ(loadLines().size(), 1u);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. The measured time behind the prefix differs from run to run and stays out of the
    // comparison.
    EXPECT_EQ(loadLines()[0].rfind("loadXMLData \"SharedData.xml\" init time", 0), 0u) << loadLines()[0];
}

TEST_F(ProductDescription, ProjectHoldsIdentityAndOptions)
{
    const CObject* project = shared("project");
    ASSERT_NE(project, nullptr);
    const struct
    {
        const char* name;
        const char* text;
    } cases[] = {
        {"app-name", "Brindlecrest 3"}, {"plugin-code", "Brc3"},
        {"plugin-uuid", "842459EC-B903-4A7F-8A68-6C5F8ECD232C"}, {"plugin-category-vst3", "Fx|Dynamics"},
        {"plugin-intchannel-count", "8"}, {"plugin-group-count", "8"}, {"plugin-tail", "0.4"},
        {"auto-oversampling-rtmode", "1"}, {"min-window-width", ""},
        {"min-window-height", ""},
    };
    // EXPECT rather than ASSERT, so one wrong attribute doesn't hide the others; the streamed name
    // tells which row failed.
    for (const auto& c : cases)
        EXPECT_EQ(ulm_test::text8(project->getAttrString(CString(c.name))), c.text) << c.name;
    const struct
    {
        const char* name;
        bool on;
    } options[] = {
        {"use-routing", true},       {"use-mid-side", true},        {"is-symmetric-io", true},
        {"use-sidechain", false},    {"use-host-bpm", false},       {"use-host-recording", false},
        {"is-viz-always-active", false}, {"use-denorm", false}, {"use-window-resizing", false},
    };
    for (const auto& o : options)
        EXPECT_EQ(project->getAttrBool(CString(o.name)), o.on) << o.name;
    EXPECT_EQ(ulm_test::text8(shared("audio")->getAttrString(CString("plugin-tag"))), "plugin");
    EXPECT_EQ(shared("audio.paramcvt")->getChildCount(), 12);
    // The cast gives null both for a missing node and for one of another type, so this one check
    // covers presence and kind. The listened meters test below takes its definition from the same
    // node.
    EXPECT_NE(dynamic_cast<ulm::CAudioParamDef*>(shared("audio.param-enable-viz")), nullptr);
}

// Every parameter the plug-in, its graph and its host side name, by full instance name.
const char* const kNamed[] = {
    "bypass-enable", "oversampling", "host-oversampling-mode", "host-offline", "host-latency-change", "host-bpm",
    "host-rec", "host-track-name", "main-window-size", "preset-name", "instance-name", "groupsel",
    "channel-counts", "lp-oversampling-enable", "force-auto-oversampling", "meter-rmstime", "meter-releasetime",
    "meter-peaktime", "mid-side-bypass", "oversampling-bypass", "group-solo-bypass",
    "io-params.in-channel-names", "io-params.group-names", "io-params.in-routing", "io-params.grouping",
    "io-params.out-routing", "io-params.ms-pairs", "io-params.show-all-channels", "io-params.channel-group-solo",
    "io-params.sidechain", "io-params.sidechain-mute", "uicolor-params.mode-name", "uicolor-params.palette",
    "modBrindlecrest.threshold", "modBrindlecrest.ratio", "modBrindlecrest.auto-gain",
    "modBrindlecrest.outgain1", "modBrindlecrest.outgain2", "modBrindlecrest.graphmode",
    "modBrindlecrest.hislope-gain", "modBrindlecrest.hislope-outgain", "modBrindlecrest.comp-params.attack",
    "modBrindlecrest.comp-params.inertia", "modBrindlecrest.comp-params.knee",
    "modBrindlecrest.comp-params.attack-mult", "modBrindlecrest.comp-params.release-mult",
    "modBrindlecrest.comp-params.drymix", "modBrindlecrest.comp-params.lookahead",
    "modBrindlecrest.comp-params.chlink", "modBrindlecrest.comp-params.hislope",
    "modBrindlecrest.comp-params.hsenable", "modBrindlecrest.comp-params.mode-name",
};

// Checks the same list twice: first as definitions in the shared tree, then as live parameters of
// an instance that has run a block. A name can pass the first and still fail the second, when its
// parameter is never made or never gets its info.
TEST_F(ProductDescription, EveryNamedParameterHasItsDefinition)
{
    // Instance names are relative to the main module, so the shared path is the name behind
    // "audio.modMain.", as in "audio.modMain.bypass-enable". The joined string is a temporary, but
    // it lives until the whole expression is done, which covers the call that reads its
    // characters.
    for (const char* name : kNamed)
        EXPECT_NE(dynamic_cast<ulm::CAudioParamDef*>(shared((std::string("audio.modMain.") + name).c_str())),
                  nullptr)
            << name;

    // Declared ahead of the instance, so that what is logged while the instance is built and run
    // counts in the closing check.
    LogLines log;
    Instance instance;
    ASSERT_EQ(instance.error, nullptr) << errorText(instance.error);
    // The graph's processes (and the parameters only they declare) come with the first block.
    instance.connect(2, 44100.0);
    // One block of 64 frames, with as many channel vectors as the instance was connected with. The
    // two channels hold opposite constants; the output is not looked at here.
    instance.run({std::vector<double>(64, 0.25), std::vector<double>(64, -0.25)});
    for (const char* name : kNamed)
    {
        ulm::CAudioParam* p = instance.param(name);
        // A missing parameter ends the test, since the next line goes through the pointer. Missing
        // info is only noted, so the remaining names are still checked.
        ASSERT_NE(p, nullptr) << name;
        EXPECT_NE(p->getInfo(), nullptr) << name;
    }
    // The host parameters, in id order, each bound to a declared parameter.
    auto* list = dynamic_cast<ulm::CAudioExtParamList*>(instance.plugin->findChild(CString("ext-param-list")));
    ASSERT_NE(list, nullptr);
    const char* const hostNames[] = {"Bypass", "Oversmp", "Thresh", "Ratio", "AGain", "OGain", "OGainA"};
    // Has to stop the test on a mismatch: the loop indexes both the list and the seven expected
    // names with the same i.
    ASSERT_EQ(list->count(), 7);
    for (int32_t i = 0; i < 7; ++i)
    {
        EXPECT_EQ(ulm_test::text8(list->entry(i)->getExtName()), hostNames[i]);
        ASSERT_NE(list->entry(i)->getParam(), nullptr);
        EXPECT_NE(list->entry(i)->getParam()->getInfo(), nullptr) << hostNames[i];
    }
    // The message after << is evaluated only when the check fails, that is when there is at least
    // one line, so front() is not called on an empty list.
    EXPECT_TRUE(log.lines.empty()) << log.lines.front();
}

// Program 0 is the factory bank's "Default": the compressor's default settings, and exactly the storable
// parameters that the bank's presets hold.
TEST_F(ProductDescription, DefaultProgramApplies)
{
    // Neither connected nor run: the values below must be in place as soon as the instance is
    // built.
    Instance instance;
    ASSERT_EQ(instance.error, nullptr) << errorText(instance.error);
    ASSERT_NE(instance.registry, nullptr);
    EXPECT_EQ(instance.registry->getProgramCount(), 6);
    EXPECT_EQ(instance.registry->getCurrentProgram(), 0);
    EXPECT_EQ(ulm_test::text8(instance.registry->getProgramName(0)), "Brc3:Default");
    // The ratio is written as a quotient because a rounded 0.769 would be off by about 0.0002, far
    // outside the tolerance of 1e-12 used below.
    const struct
    {
        const char* name;
        double value;
    } cases[] = {
        {"modBrindlecrest.threshold", -24},
        {"modBrindlecrest.ratio", 1 / 1.3},
        {"modBrindlecrest.auto-gain", 1},
        {"modBrindlecrest.outgain1", 1},
        {"modBrindlecrest.comp-params.attack", 0.02},
        {"modBrindlecrest.comp-params.inertia", 0.5},
        {"modBrindlecrest.comp-params.knee", 24},
        {"modBrindlecrest.comp-params.attack-mult", 0},
        {"modBrindlecrest.comp-params.release-mult", 1},
        {"modBrindlecrest.comp-params.lookahead", 0.004},
        {"modBrindlecrest.comp-params.chlink", 1},
        {"modBrindlecrest.comp-params.drymix", 0},
        {"oversampling", 1},
        {"bypass-enable", 0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(instance.value(c.name), c.value, 1e-12) << c.name;
    // The program name read above carries the "Brc3:" prefix, while this parameter holds the
    // preset's name alone.
    EXPECT_EQ(ulm_test::text8(instance.param("preset-name")->getStringValue(0, 0)), "Default");

    const ulm::CAudioPresetBank* bank = instance.registry->getFactoryBank();
    ASSERT_NE(bank, nullptr);
    // Guards the presets()[0] further down.
    ASSERT_GE(bank->presets().count(), 1);
    ulm::CAudioPreset captured;
    instance.registry->capturePreset(captured, -1);
    // Keys only, in the order each preset lists them. The vectors compare element by element, so a
    // storable parameter missing from the bank, an extra one or a different order fails; the
    // values are left to the table above.
    std::vector<std::string> held, designed;
    for (const auto& entry : captured.entries())
        held.push_back(ulm_test::text8(entry.key));
    for (const auto& entry : bank->presets()[0]->entries())
        designed.push_back(ulm_test::text8(entry.key));
    EXPECT_EQ(held, designed);
}

// Blocks of stereo signal through the whole graph at each oversampling factor and filter kind: the latency
// the host reads stays the uniformer's, the output stays finite and carries the signal.
TEST_F(ProductDescription, GraphRunsWithTheUniformedLatency)
{
    // Every instance of the executable shares the oversampling settings, and later suites expect them as found.
    struct Restore
    {
        // Reads the settings through an instance of its own before the test changes them. The
        // member initialisers have run by then, so names is already filled.
        Restore()
        {
            Instance probe;
            // Leaves kept empty, which makes the destructor's loop do nothing.
            if (probe.error) return;
            for (const char* name : names)
                kept.push_back(probe.value(name));
        }
        // Runs however the test is left, also through a failed ASSERT, which is a plain return.
        // The instances made in the loop below are gone by then, as they belong to an inner scope.
        ~Restore()
        {
            Instance last;
            for (size_t i = 0; i < kept.size() && !last.error; ++i)
                last.param(names[i])->setValue(0, nullptr, nullptr, kept[i]);
        }
        const char* names[2] = {"oversampling", "lp-oversampling-enable"};
        std::vector<double> kept;
    } restore;
    // The 1X row has to stay first: it fills the reference block that the later rows are compared
    // with. Against a reference still empty, the inequality would hold whatever the graph did.
    const struct
    {
        double oversampling; // 1 = 1X ... 4 = 8X
        double linearPhase;
    } cases[] = {{1, 1}, {2, 0}, {2, 1}, {3, 1}, {4, 0}};
    std::vector<std::vector<double>> plain; // the last block at 1X: oversampling must change it
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "oversampling " << c.oversampling << " linear " << c.linearPhase);
        Instance instance;
        ASSERT_EQ(instance.error, nullptr) << errorText(instance.error);
        instance.connect(2, 48000.0);
        instance.param("oversampling")->setValue(0, nullptr, nullptr, c.oversampling);
        instance.param("lp-oversampling-enable")->setValue(0, nullptr, nullptr, c.linearPhase);
        double peak = 0.0;
        // Declared outside the block loop so that the last block, frames 7680 to 8191, is still
        // there for the comparison after it.
        std::vector<std::vector<double>> out;
        for (int block = 0; block < 16; ++block)
        {
            // The sine runs on across blocks, as its phase counts frames from the start: block 1
            // begins at frame 512 with phase 25.6. The second channel is one radian ahead, so the
            // two differ. With 1064 frames of latency the signal can first show at frame 40 of the
            // third block, well within the 16 blocks.
            std::vector<std::vector<double>> in(2, std::vector<double>(512));
            for (size_t ch = 0; ch < 2; ++ch)
                for (size_t i = 0; i < 512; ++i)
                    in[ch][i] = 0.5 * std::sin(0.05 * double(size_t(block) * 512 + i) + double(ch));
            instance.run(in, &out);
            ASSERT_EQ(out.size(), 2u);
            for (const auto& channel : out)
            {
                ASSERT_EQ(channel.size(), 512u);
                for (double x : channel)
                {
                    // Needed ahead of the peak: std::max(peak, NaN) gives back peak, so a NaN
                    // would slip through the level check unseen.
                    ASSERT_TRUE(std::isfinite(x));
                    peak = std::max(peak, std::fabs(x));
                }
            }
        }
        EXPECT_EQ(instance.context.env->latency.load(), 1064u);
        EXPECT_GT(peak, 0.1);
        // Every row feeds the same input, so a difference from the 1X block comes from the
        // oversampling settings. An equal block would mean that the setting never reached the
        // graph.
        if (c.oversampling == 1)
            plain = out;
        else
            EXPECT_NE(out, plain);
    }
}

// With bypass on, after its crossfade, the output is the input delayed by exactly the published latency.
TEST_F(ProductDescription, BypassGivesTheInputDelayedByTheLatency)
{
    const struct
    {
        double rate;
        uint32_t latency;
    } cases[] = {{44100.0, 1025}, {48000.0, 1064}, {96000.0, 1544}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        Instance instance;
        ASSERT_EQ(instance.error, nullptr) << errorText(instance.error);
        instance.connect(2, c.rate);
        instance.param("bypass-enable")->setValue(0, nullptr, nullptr, 1.0);
        uint32_t seed = 7;
        // Input and output are gathered whole, because the delay is longer than a block and a
        // frame heard now was played several blocks earlier.
        std::vector<std::vector<double>> heard(2), played(2);
        // A tenth of a second, rounded up to whole blocks by the loop: at 44100 Hz 4410 frames
        // become 18 blocks, or 4608 frames.
        const size_t frames = size_t(c.rate * 0.1);
        for (size_t done = 0; done < frames; done += 256)
        {
            const auto in = noiseBlock(2, 256, seed);
            std::vector<std::vector<double>> out;
            instance.run(in, &out);
            ASSERT_EQ(out.size(), 2u);
            for (size_t ch = 0; ch < 2; ++ch)
            {
                played[ch].insert(played[ch].end(), in[ch].begin(), in[ch].end());
                heard[ch].insert(heard[ch].end(), out[ch].begin(), out[ch].end());
            }
        }
        // Checked before the comparison, which uses the expected latency as its offset; with
        // another latency each frame would be held against the wrong one.
        ASSERT_EQ(instance.context.env->latency.load(), c.latency);
        // Past the 15 ms crossfade (counted from the first block), sample for sample.
        const size_t from = size_t(c.rate * 0.015) + 256 + c.latency;
        // At 44100 Hz the start is 661 + 256 + 1025 = 1942, which leaves 2666 frames per channel
        // to compare. The start includes the latency, so the index into played can't go below
        // zero. Equality is exact, and the first mismatch ends the test.
        for (size_t ch = 0; ch < 2; ++ch)
            for (size_t i = from; i < heard[ch].size(); ++i)
                ASSERT_EQ(heard[ch][i], played[ch][i - c.latency]) << "channel " << ch << " frame " << i;
    }
}

// The key filter path is in the graph only while it is switched on, and then shapes the gain.
TEST_F(ProductDescription, KeyHighShelfChangesTheGainOnlyWhenOn)
{
    std::vector<std::vector<double>> rendered[2];
    for (int on = 0; on < 2; ++on)
    {
        Instance instance;
        ASSERT_EQ(instance.error, nullptr) << errorText(instance.error);
        instance.connect(2, 48000.0);
        // The shelf gain is set in both passes and only the switch differs, so a difference in the
        // output comes from the switch.
        instance.param("modBrindlecrest.comp-params.hsenable")->setValue(0, nullptr, nullptr, double(on));
        instance.param("modBrindlecrest.comp-params.hislope")->setValue(0, nullptr, nullptr, 6.0);
        // Set afresh in each pass, so that both renders hear the same noise; the meter test below
        // relies on the same thing.
        uint32_t seed = 11;
        rendered[on].assign(2, {});
        for (int block = 0; block < 40; ++block)
        {
            std::vector<std::vector<double>> out;
            instance.run(noiseBlock(2, 256, seed), &out);
            ASSERT_EQ(out.size(), 2u);
            for (size_t ch = 0; ch < 2; ++ch)
                rendered[on][ch].insert(rendered[on][ch].end(), out[ch].begin(), out[ch].end());
        }
        // Also keeps the last check honest: a NaN is unequal even to itself, so one in the output
        // would make the two renders differ without the filter doing anything.
        for (const auto& channel : rendered[on])
            for (double x : channel)
                ASSERT_TRUE(std::isfinite(x));
    }
    EXPECT_NE(rendered[0], rendered[1]);
}

// Meters join the graph while somebody listens to them (their "-enable" parameters on) and leave the audio as
// it was.
TEST_F(ProductDescription, ListenedMetersLeaveTheAudioAlone)
{
    const char* const meters[] = {"modMeterOut", "modMeterIODiff", "modStatsWaveIn", "modStatsWaveOut",
                                  "modBrindlecrest.modMeterIn", "modBrindlecrest.modGRMeter"};
    const auto* enableDef = dynamic_cast<ulm::CAudioParamDef*>(shared("audio.param-enable-viz"));
    ASSERT_NE(enableDef, nullptr);
    std::vector<std::vector<double>> rendered[2];
    // The first pass, with no meter listened to, is the reference for the second.
    for (int listened = 0; listened < 2; ++listened)
    {
        LogLines log;
        Instance instance;
        ASSERT_EQ(instance.error, nullptr) << errorText(instance.error);
        instance.connect(2, 48000.0);
        if (listened)
            for (const char* meter : meters)
            {
                ulm::CAudioParam* enable = instance.param(std::string(meter) + "-enable");
                // The definition goes in before the value, so the switch is already described as
                // an enable parameter when it is turned on.
                enable->setInfo(enableDef->getInfo());
                enable->setValue(0, nullptr, nullptr, 1.0);
            }
        uint32_t seed = 13;
        rendered[listened].assign(2, {});
        for (int block = 0; block < 20; ++block)
        {
            std::vector<std::vector<double>> out;
            instance.run(noiseBlock(2, 480, seed), &out);
            ASSERT_EQ(out.size(), 2u);
            for (size_t ch = 0; ch < 2; ++ch)
                rendered[listened][ch].insert(rendered[listened][ch].end(), out[ch].begin(), out[ch].end());
        }
        EXPECT_TRUE(log.lines.empty()) << log.lines.front();
        // The top-level meters are made once they are listened to.
        auto* main = dynamic_cast<ulm::CAudioProcess*>(instance.main);
        ASSERT_NE(main, nullptr);
        // Tests both directions: the meter must be absent in the first pass and present in the
        // second. Without this, the equal audio below could come from meters that never joined the
        // graph.
        EXPECT_EQ(main->findChildProcess(CString("modMeterOut")) != nullptr, listened == 1);
    }
    // Exact equality with no tolerance. A NaN in either render fails it too, so no separate check
    // for finite samples is needed.
    EXPECT_TRUE(rendered[0] == rendered[1]);
}

} // namespace
