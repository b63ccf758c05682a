// The component's parameters: what a host parameter and the program parameter publish, values from the host
// (clamped, non-finite ignored, no echo of a value the plug-in side reported), the audio-thread path, texts
// both ways, and the program scale, selection and names.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Audio/CAudioParamStorage.h"
#include "Audio/VST/CAudioWrapperVST3Parameter.h"
#include "Audio/VST/HostText.h"
#include "audio/ext_param_test_support.h"
#include "audio/registry_test_support.h"
#include "core/test_support.h"

namespace {

using Steinberg::Vst::ParameterInfo;
using Steinberg::Vst::String128;
using Steinberg::Vst::TChar;
using ulm::vst3::CAudioWrapperVST3Parameter;
using ulm::vst3::CAudioWrapperVST3ProgramParameter;

std::string hostText(const TChar* text)
{
    return ulm_test::utf8(ulm::vst3::fromHostText(text));
}

std::vector<TChar> toUnits(const std::string& s)
{
    std::vector<TChar> out(s.begin(), s.end());
    out.push_back(0);
    return out;
}

// SDK objects come with one reference; the container's release frees them.
template <class T>
struct Released
{
    void operator()(T* p) const { p->release(); }
};
template <class T>
using Owned = std::unique_ptr<T, Released<T>>;

// ---- host parameters

// Host parameters of the instance tree, each published as the component publishes it.
class PublishedParameters : public extparamtest::InstanceTree
{
protected:
    // The host parameter ext of parameter name (element 0 of group 0) with the next host id.
    CAudioWrapperVST3Parameter* publish(const char* ext, const char* name)
    {
        ulm::CAudioExtParam* p = nullptr;
        EXPECT_EQ(addExtParam({{"ext-name", ext},
                               {"param-collector", "plugin.param-collector"},
                               {"param-name", name},
                               {"group", "0"},
                               {"element-index", "0"}},
                              &p, ext),
                  "");
        if (!p)
            return nullptr;
        p->setHost(uint32_t(list->count() - 1), &bridge);
        published.emplace_back(new CAudioWrapperVST3Parameter(*p));
        return published.back().get();
    }
    void TearDown() override
    {
        published.clear();
        InstanceTree::TearDown();
    }

    coltest::RecordingBridge bridge;
    std::vector<Owned<CAudioWrapperVST3Parameter>> published;
};

class Vst3HostParameter : public PublishedParameters
{
protected:
    void SetUp() override
    {
        InstanceTree::SetUp();
        declare("plugin.modMain.bypass-enable", "real", "0", "1", "0");
        declare("plugin.modMain.modBrindlecrest.threshold", "real", "-60", "0", "-20");
        declare("plugin.modMain.modBrindlecrest.outgain1", "gain", "-24", "24", "0");
        for (const auto& [ext, name] : {std::pair{"Bypass", "plugin.modMain.bypass-enable"},
                                        {"Oversmp", "plugin.modMain.oversampling"},
                                        {"Thresh", "plugin.modMain.modBrindlecrest.threshold"},
                                        {"OGain", "plugin.modMain.modBrindlecrest.outgain1"}})
            ASSERT_NE(publish(ext, name), nullptr);
    }

    double plain(const char* name)
    {
        ulm::CAudioParam* p = param(name);
        ulm::CRegistryLock lock(p);
        return p->values().getElementValue(0, 0, std::numeric_limits<double>::quiet_NaN());
    }
};

TEST_F(Vst3HostParameter, PublishedInformation)
{
    struct Row
    {
        const char* title;
        const char* units;
        int32_t stepCount;
        int32_t flags;
        double defaultValue;
    };
    const std::vector<Row> rows = {
        {"Bypass", "", 1, ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass, 0.0},
        // Without a declaration: the host parameter's neutral answers.
        {"Oversmp", "", 0, ParameterInfo::kCanAutomate, 0.5},
        {"Thresh", "", 0, ParameterInfo::kCanAutomate, 40.0 / 60.0},
        {"OGain", "dB", 0, ParameterInfo::kCanAutomate, 0.5},
    };
    ASSERT_EQ(published.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const ParameterInfo& info = published[i]->getInfo();
        EXPECT_EQ(info.id, i);
        EXPECT_EQ(hostText(info.title), rows[i].title);
        EXPECT_EQ(hostText(info.shortTitle), "") << rows[i].title;
        EXPECT_EQ(hostText(info.units), rows[i].units) << rows[i].title;
        EXPECT_EQ(info.stepCount, rows[i].stepCount) << rows[i].title;
        EXPECT_EQ(info.flags, rows[i].flags) << rows[i].title;
        EXPECT_NEAR(info.defaultNormalizedValue, rows[i].defaultValue, 1e-12) << rows[i].title;
        EXPECT_EQ(info.unitId, 0);
        // The value starts as the host parameter's.
        EXPECT_EQ(published[i]->value(), published[i]->hostParam().getNormValue()) << rows[i].title;
    }
    EXPECT_NEAR(published[2]->value(), 40.0 / 60.0, 1e-12);
}

TEST_F(Vst3HostParameter, HostValuesAreClampedAndNonFiniteOnesIgnored)
{
    CAudioWrapperVST3Parameter& ogain = *published[3];
    EXPECT_TRUE(ogain.setNormalized(1.5));
    EXPECT_EQ(ogain.value(), 1.0);
    EXPECT_EQ(ogain.getNormalized(), 1.0);
    // The gain converter keeps linear gain: +24 dB.
    EXPECT_DOUBLE_EQ(plain("plugin.modMain.modBrindlecrest.outgain1"), std::pow(10.0, 24.0 / 20.0));
    EXPECT_FALSE(ogain.setNormalized(1.0)) << "the same value again";
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL})
    {
        EXPECT_FALSE(ogain.setNormalized(bad));
        EXPECT_FALSE(ogain.setNormalizedFromAudio(bad));
    }
    EXPECT_EQ(ogain.value(), 1.0);
    EXPECT_TRUE(ogain.setNormalized(-0.2));
    EXPECT_DOUBLE_EQ(plain("plugin.modMain.modBrindlecrest.outgain1"), std::pow(10.0, -24.0 / 20.0));
    // No host change is reported back to the host.
    EXPECT_TRUE(bridge.calls.empty());
}

TEST_F(Vst3HostParameter, AudioThreadPathSetsTheFrameworkValueButNotTheSdkField)
{
    CAudioWrapperVST3Parameter& thresh = *published[2];
    const double before = thresh.getNormalized();
    EXPECT_TRUE(thresh.setNormalizedFromAudio(0.25));
    EXPECT_EQ(thresh.value(), 0.25);
    EXPECT_EQ(thresh.getNormalized(), before);
    // The main side adopts the point when the collector next delivers its calls (here: a scope closing).
    {
        ulm::CRegistryLock lock(param("plugin.modMain.modBrindlecrest.threshold"));
    }
    EXPECT_EQ(plain("plugin.modMain.modBrindlecrest.threshold"), -45.0);
    EXPECT_FALSE(thresh.setNormalizedFromAudio(0.25));
}

// A point of the audio thread waits for the main side; a value set there meanwhile (the host's, the editor's)
// is newer, and the point's adoption must not take the parameter back to the point, nor leave it apart from
// what the host was told (a host that sends the same value again changes nothing then).
TEST_F(Vst3HostParameter, APointStillWaitingForTheMainSideDoesNotUndoANewerValue)
{
    const char* const name = "plugin.modMain.modBrindlecrest.threshold";
    struct Case
    {
        const char* what;
        std::function<void(CAudioWrapperVST3Parameter&)> newer;
        double plain;
    };
    const Case cases[] = {
        {"the host's value on the main side", [](CAudioWrapperVST3Parameter& p) { p.setNormalized(0.75); }, -15.0},
        {"the editor's value", [&](CAudioWrapperVST3Parameter&) { editorSet(param(name), 0, 0, {-30.0}); }, -30.0},
    };
    for (const Case& c : cases)
    {
        CAudioWrapperVST3Parameter& thresh = *published[2];
        ASSERT_TRUE(thresh.setNormalizedFromAudio(thresh.value() == 0.25 ? 0.3 : 0.25)) << c.what;
        c.newer(thresh);
        // Whatever the collector still holds is delivered.
        {
            ulm::CRegistryLock lock(param(name));
        }
        EXPECT_EQ(plain(name), c.plain) << c.what;
    }
}

TEST_F(Vst3HostParameter, ValueReportedByThePluginSideIsNotSetAgainByTheHostsEcho)
{
    CAudioWrapperVST3Parameter& thresh = *published[2];
    editorSet(param("plugin.modMain.modBrindlecrest.threshold"), 0, 0, {-30.0});
    ASSERT_EQ(bridge.calls.size(), 1u);
    EXPECT_EQ(bridge.calls[0].index, 2u);
    const double v = bridge.calls[0].value;
    EXPECT_DOUBLE_EQ(v, 0.5);
    // The component stores the reported value; the host's echo finds nothing to change.
    thresh.storeValue(v);
    EXPECT_EQ(thresh.value(), v);
    EXPECT_FALSE(thresh.setNormalized(v));
    EXPECT_EQ(bridge.calls.size(), 1u);
}

TEST_F(Vst3HostParameter, TextsBothWays)
{
    CAudioWrapperVST3Parameter& ogain = *published[3];
    String128 text;
    ogain.toString(0.75, text);
    EXPECT_EQ(hostText(text), ulm_test::utf8(ogain.hostParam().normValueToText(0.75)));
    // A value that is not finite is no position: texts and plain values answer for the current one, as the
    // host's setting of it changes nothing.
    ASSERT_TRUE(ogain.setNormalized(0.625));
    String128 current;
    ogain.toString(0.625, current);
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL})
    {
        ogain.toString(bad, text);
        EXPECT_EQ(hostText(text), hostText(current)) << bad;
        EXPECT_EQ(ogain.toPlain(bad), 0.625) << bad;
        EXPECT_EQ(ogain.toNormalized(bad), 0.625) << bad;
    }
    EXPECT_EQ(ogain.toPlain(0.25), 0.25);
    ASSERT_TRUE(ogain.setNormalized(0.5));

    struct Case
    {
        std::vector<TChar> text;
        double expected;
    };
    const std::vector<Case> cases = {
        {toUnits("12"), 0.75},
        {toUnits("-24"), 0.0},
        {toUnits("99"), 1.0},
        {toUnits("12 dB"), 0.75},
        // Not a number: refused, the answer untouched.
        {toUnits("loud"), -1.0},
        {{0xD83D, 'x', 0}, -1.0},
        {{0}, -1.0},
    };
    for (const Case& c : cases)
    {
        double v = -1.0;
        EXPECT_EQ(ogain.fromString(c.text.data(), v), c.expected >= 0.0) << hostText(c.text.data());
        EXPECT_NEAR(v, c.expected, 1e-9) << hostText(c.text.data());
    }
    // Reading a text changes no value.
    EXPECT_EQ(ogain.value(), 0.5);
}

// What a host's generic editor may type, for each converter kind: the text the parameter writes, the same with
// its unit after it (with or without a space, any case), out-of-range numbers (clamped); anything else is
// refused and the answer left alone.
using Vst3TypedText = PublishedParameters;

TEST_F(Vst3TypedText, EachConverterKindReadsItsOwnTextsAndRefusesTheRest)
{
    struct Kind
    {
        const char* kind;
        const char* min;
        const char* max;
        const char* def;
        // Text typed and the parameter's text of the value it gives; "" for a refused text.
        std::vector<std::pair<const char*, const char*>> cases;
    };
    const std::vector<Kind> kinds = {
        {"gain", "-24", "24", "0",
         {{"6.0", "6.0"}, {"6", "6.0"}, {"6dB", "6.0"}, {"6 dB", "6.0"}, {" -3.5 db ", "-3.5"}, {"99", "24.0"},
          {"6dBs", ""}, {"6 Hz", ""}, {"dB", ""}, {"loud", ""}, {"", ""}, {"1e999", ""}}},
        {"freq", "20", "20000", "1000",
         {{"440", "440"}, {"1.5k", "1.50k"}, {"1.5kHz", "1.50k"}, {"440 hz", "440"}, {"5", "20.0"}, {"440 dB", ""},
          {"k", ""}, {"Hz", ""}}},
        {"percent", "0", "100", "50", {{"25.0", "25.0"}, {"25%", "25.0"}, {"25 %", "25.0"}, {"150", "100.0"},
                                      {"%", ""}, {"half", ""}}},
        {"time", "1", "1000", "10", {{"10.0", "10.0"}, {"10ms", "10.0"}, {"10 MS", "10.0"}, {"5000", "1000"},
                                        {"10 s", ""}, {"ms", ""}}},
        {"bw", "0.1", "4", "1", {{"1.00", "1.00"}, {"1 Oct", "1.00"}, {"9", "4.00"}, {"wide", ""}}},
        {"real1", "-60", "12", "-24", {{"-30.0", "-30.0"}, {"-30", "-30.0"}, {"-100", "-60.0"}, {"-30 dB", ""},
                                       {"-30x", ""}, {"abc", ""}}},
        {"ratio", "1:1", "6:1", "1.3:1", {{"4.00:1", "4.00:1"}, {"4", "4.00:1"}, {" 4 : 1 ", "4.00:1"},
                                          {"10:1", "6.00:1"}, {"xyz", ""}, {"4:1:2", ""}, {"0:1", ""},
                                          {"-1", ""}, {"-20", ""}, {"4:-1", ""}, {"1:-0", ""}, {":1", "1.00:1"},
                                          {"4:", "4.00:1"}, {"4::1", "4.00:1"}, {"1:1:", "1.00:1"}}},
        {"enum-enable", "0", "1", "0", {{"On", "On"}, {"off", "Off"}, {"TRUE", "On"}, {"0", "Off"},
                                        {"yes", ""}, {"O", ""}, {"2", "On"}, {"-1", "Off"}}},
    };
    for (const Kind& k : kinds)
    {
        const std::string name = std::string("plugin.") + k.kind;
        declare(name.c_str(), k.kind, k.min, k.max, k.def);
        const std::string ext = "P" + std::to_string(&k - kinds.data()); // ext names are short
        CAudioWrapperVST3Parameter* published = publish(ext.c_str(), name.c_str());
        ASSERT_NE(published, nullptr) << k.kind;
        CAudioWrapperVST3Parameter& p = *published;
        const double before = p.value();
        for (const auto& [typed, shown] : k.cases)
        {
            SCOPED_TRACE(std::string(k.kind) + " '" + typed + "'");
            double v = -1.0;
            const bool read = p.fromString(toUnits(typed).data(), v);
            EXPECT_EQ(read, *shown != 0);
            if (!read)
            {
                EXPECT_EQ(v, -1.0);
                continue;
            }
            String128 text;
            p.toString(v, text);
            EXPECT_EQ(hostText(text), shown);
        }
        EXPECT_EQ(p.value(), before) << k.kind;
    }
}

// ---- the program parameter

class Vst3ProgramParameter : public regtest::RegistryTree
{
};

TEST(Vst3ProgramScale, PlainAndNormalised)
{
    struct Row
    {
        int32_t count;
        double norm;
        double plain;
    };
    const std::vector<Row> rows = {
        {20, 0.5, 9.5}, {20, 1.0, 19.0}, {20, 0.0, 0.0}, {6, 0.4, 2.0}, {2, 1.0, 1.0},
        // One program: nothing to divide by.
        {1, 0.0, 0.0}, {1, 1.0, 0.0}, {0, 0.7, 0.0},
    };
    for (const Row& r : rows)
        EXPECT_DOUBLE_EQ(CAudioWrapperVST3ProgramParameter::toPlain(r.norm, r.count), r.plain) << r.count;
    EXPECT_EQ(CAudioWrapperVST3ProgramParameter::toNormalized(19, 20), 1.0);
    EXPECT_EQ(CAudioWrapperVST3ProgramParameter::toNormalized(10, 20), 10.0 / 19.0);
    EXPECT_EQ(CAudioWrapperVST3ProgramParameter::toNormalized(0, 1), 0.0);
    EXPECT_EQ(CAudioWrapperVST3ProgramParameter::toNormalized(3, 1), 0.0);
}

TEST_F(Vst3ProgramParameter, PublishedInformationAndSelection)
{
    regtest::ProductResources product;
    regtest::Plugin p({{"param-registry", regtest::masterAttributes({{"file", "FactoryROM.cbf"}})}});
    ulm::CAudioParamRegistry* registry = p.registry();
    ASSERT_EQ(registry->getProgramCount(), 6);
    registry->setProgram(2, nullptr);
    const int source = 0;
    Owned<CAudioWrapperVST3ProgramParameter> program(new CAudioWrapperVST3ProgramParameter(999, *registry, &source));

    const ParameterInfo& info = program->getInfo();
    EXPECT_EQ(info.id, 999u);
    EXPECT_EQ(hostText(info.title), "Program");
    EXPECT_EQ(hostText(info.shortTitle), "");
    EXPECT_EQ(hostText(info.units), "");
    EXPECT_EQ(info.stepCount, 5);
    EXPECT_EQ(info.defaultNormalizedValue, 0.0);
    EXPECT_EQ(info.flags, 0x8008);
    EXPECT_EQ(program->programCount(), 6);
    EXPECT_DOUBLE_EQ(program->value(), 0.4);

    // The host chooses a program: the registry selects it with the core as the change's source.
    regtest::CCountingListener updates;
    updates.attach(registry, 0);
    EXPECT_TRUE(program->setNormalized(0.8));
    EXPECT_EQ(registry->getCurrentProgram(), 4);
    EXPECT_EQ(updates.lastSender, &source);
    // Halves away from zero: 0.5 of 5 steps is 2.5, program 3.
    EXPECT_TRUE(program->setNormalized(0.5));
    EXPECT_EQ(registry->getCurrentProgram(), 3);
    EXPECT_EQ(program->programOf(0.5), 3);
    EXPECT_EQ(program->programOf(std::nan("")), 0);
    EXPECT_EQ(program->programOf(7.0), 5);
    updates.detach();
    // A value that is not finite names the current program, not the first.
    String128 shown, current;
    program->toString(program->value(), current);
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL})
    {
        program->toString(bad, shown);
        EXPECT_EQ(hostText(shown), hostText(current)) << bad;
        EXPECT_EQ(program->toPlain(bad), 2.5) << bad; // program 3, as 0.5 selected
        EXPECT_EQ(program->toNormalized(bad), program->value()) << bad;
    }

    double v = 0.25;
    EXPECT_FALSE(program->fromString(toUnits("Default").data(), v));
    EXPECT_EQ(v, 0.25);
}

TEST_F(Vst3ProgramParameter, NamesShowTheTextAfterTheFirstColon)
{
    regtest::ProductResources product;
    regtest::Plugin p({{"param-registry", regtest::masterAttributes({{"file", "FactoryROM.cbf"}})}});
    ulm::CAudioParamRegistry* registry = p.registry();
    Owned<CAudioWrapperVST3ProgramParameter> program(new CAudioWrapperVST3ProgramParameter(999, *registry, nullptr));
    const std::vector<std::pair<const char*, const char*>> names = {
        {"Vocals:Soft Bus", "Soft Bus"}, {"Plain", "Plain"}, {":", ""}, {"a:b:c", "b:c"}, {"", ""}};
    for (const auto& [stored, shown] : names)
    {
        registry->setProgramName(ulm::CString(stored), false, true, false, nullptr, nullptr, 0);
        String128 text;
        program->toString(program->toNormalized(registry->getCurrentProgram()), text);
        EXPECT_EQ(hostText(text), shown) << stored;
    }
    // The factory's names carry the registry id before the colon.
    String128 text;
    program->toString(1.0, text);
    EXPECT_EQ(hostText(text), p.programName(5).substr(p.programName(5).find(':') + 1));
}

TEST_F(Vst3ProgramParameter, OneProgramGivesNoSteps)
{
    regtest::Plugin p({{"param-registry", regtest::masterAttributes()}});
    Owned<CAudioWrapperVST3ProgramParameter> program(new CAudioWrapperVST3ProgramParameter(999, *p.registry(), nullptr));
    EXPECT_EQ(program->getInfo().stepCount, 0);
    EXPECT_EQ(program->toPlain(1.0), 0.0);
    EXPECT_EQ(program->toNormalized(0.0), 0.0);
    EXPECT_EQ(program->value(), 0.0);
    String128 text;
    program->toString(1.0, text);
    EXPECT_EQ(hostText(text), "Init");
}

} // namespace
