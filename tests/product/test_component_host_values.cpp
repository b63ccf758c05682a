// Values a host hands the component or reads from it: values that are not numbers are refused and change
// nothing, texts a host types are read as the parameter writes them or refused, and what the host is told a
// parameter's default is, is where a new instance starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Vst3Host.h"
#include "component_test_support.h"

using namespace producttest;
using Steinberg::char16;
using Steinberg::kResultFalse;
using Steinberg::tresult;
using Steinberg::Vst::ParamValue;
using Steinberg::Vst::String128;

namespace
{

using ComponentHostValues = ProductTree;

TEST_F(ComponentHostValues, NonFiniteNormalisedValuesAreRefused)
{
    Component c;
    ASSERT_EQ(c.component->setParamNormalized(kOutGain, 0.25), kResultTrue);
    ulm::CAudioParam* gain =
        c.component->getParamCollector()->findParam(ulm::CString("plugin.modMain.modBrindlecrest.outgain1"));
    const double plain = gain->values().getElementValue(0, 0, -1.0);
    std::vector<double> before;
    for (ParamID id : kHostIds)
        before.push_back(c.value(id));
    const double program = c.value(kProgram);
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()})
    {
        SCOPED_TRACE(bad);
        for (ParamID id : kHostIds)
            EXPECT_EQ(c.component->setParamNormalized(id, bad), kInvalidArgument) << id;
        EXPECT_EQ(c.component->setParamNormalized(kProgram, bad), kInvalidArgument);
    }
    std::vector<double> after;
    for (ParamID id : kHostIds)
        after.push_back(c.value(id));
    EXPECT_EQ(after, before);
    EXPECT_EQ(c.value(kProgram), program);
    EXPECT_EQ(gain->values().getElementValue(0, 0, -1.0), plain);
}

// A host's generic editor types into getParamValueByString and takes success as the value typed: each parameter
// reads what it writes (and its unit after a number), clamps numbers out of range, and refuses anything else
// without an answer or a change.
TEST_F(ComponentHostValues, TypedTextsAreReadAsWrittenOrRefused)
{
    Component c;
    struct Case
    {
        ParamID id;
        const char* typed;
        const char* shown; // the parameter's text of the value read; "" when refused
    };
    const Case cases[] = {
        {kBypass, "On", "On"},          {kBypass, "off", "Off"},        {kBypass, "1", "On"},
        {kBypass, "yes", ""},           {kBypass, "", ""},              {kOversampling, "2X", "2X"},
        {kOversampling, "auto", "Auto"}, {kOversampling, " 8x ", "8X"}, {kOversampling, "3X", ""},
        {kThreshold, "-30.0", "-30.0"}, {kThreshold, "-30", "-30.0"},   {kThreshold, "-100", "-60.0"},
        {kThreshold, "abc", ""},        {kThreshold, "-30 dB", ""},     {kRatio, "4.00:1", "4.00:1"},
        {kRatio, "4", "4.00:1"},        {kRatio, "20:1", "6.00:1"},     {kRatio, "xyz", ""},
        {kAutoGain, "Off", "Off"},      {kAutoGain, "zz", ""},          {kOutGain, "6.0", "6.0"},
        {kOutGain, "6dB", "6.0"},       {kOutGain, "6 dB", "6.0"},      {kOutGain, "-40", "-24.0"},
        {kOutGain, "6 dBFS", ""},       {kOutGainAuto, "6dB", "6.0"},   {kOutGainAuto, "zz", ""},
        {kProgram, "Default", ""},
        // A negative ratio term is no ratio (not the top of the range), "-0" neither; empty pieces are skipped; a
        // list's number is an entry's position, clamped into the list.
        {kRatio, "-1", ""},             {kRatio, "-20", ""},            {kRatio, "-4:1", ""},
        {kRatio, "1:-0", ""},           {kRatio, ":1", "1.00:1"},       {kRatio, "4:", "4.00:1"},
        {kRatio, "::4::1", "4.00:1"},
        {kOversampling, "4", "8X"},     {kOversampling, "5", "8X"},     {kOversampling, "-1", "Auto"},
        {kOversampling, "8", "8X"},     {kBypass, "2", "On"},
    };
    std::vector<double> before;
    for (ParamID id : kHostIds)
        before.push_back(c.value(id));
    for (const Case& k : cases)
    {
        SCOPED_TRACE(std::to_string(k.id) + " '" + k.typed + "'");
        String128 text{};
        for (size_t i = 0; k.typed[i]; ++i)
            text[i] = char16(k.typed[i]);
        ParamValue v = -1.0;
        const tresult r = c.component->getParamValueByString(k.id, text, v);
        if (!*k.shown)
        {
            EXPECT_EQ(r, kResultFalse);
            EXPECT_EQ(v, -1.0);
            continue;
        }
        ASSERT_EQ(r, kResultOk);
        String128 shown{};
        ASSERT_EQ(c.component->getParamStringByValue(k.id, v, shown), kResultOk);
        EXPECT_EQ(ulm::vst3host::toUtf8(shown, 128), k.shown);
    }
    std::vector<double> after;
    for (ParamID id : kHostIds)
        after.push_back(c.value(id));
    EXPECT_EQ(after, before);
}

} // namespace

// "Reset to default" in a host must give what a new instance starts with, for every parameter it is told of.
TEST_F(ComponentHostValues, PublishedDefaultsAreWhereAnInstanceStarts)
{
    Component c;
    const int32 n = c.component->getParameterCount();
    ASSERT_GT(n, 0);
    for (int32 i = 0; i < n; ++i)
    {
        ParameterInfo info{};
        ASSERT_EQ(c.component->getParameterInfo(i, info), kResultOk);
        EXPECT_NEAR(c.value(info.id), info.defaultNormalizedValue, 1e-12) << "parameter " << info.id;
    }
}

// The output bus says which of its channels are silent: exactly those whose every sample is zero.
TEST_F(ComponentHostValues, OutputSilenceFlagsNameTheZeroChannels)
{
    for (int32 size : {kSample32, kSample64})
    {
        SCOPED_TRACE(size);
        Component c;
        c.start(48000.0, size);
        std::vector<std::vector<double>> out;
        const std::vector<std::vector<double>> silence(2, std::vector<double>(512, 0.0));
        for (int b = 0; b < 40; ++b)
            ASSERT_EQ(c.block(silence, out), kResultOk);
        EXPECT_EQ(c.outputBus.silenceFlags, 3u);
        uint32_t seed = 5;
        std::vector<std::vector<double>> left = noiseBlock(2, 512, seed);
        std::fill(left[1].begin(), left[1].end(), 0.0);
        // Sound in the left channel: once it is through the latency the left channel is not flagged.
        for (int b = 0; b < 12; ++b)
        {
            ASSERT_EQ(c.block(left, out), kResultOk);
            uint64 want = 0;
            for (size_t ch = 0; ch < 2; ++ch)
                if (std::all_of(out[ch].begin(), out[ch].end(), [](double v) { return v == 0.0; }))
                    want |= uint64(1) << ch;
            EXPECT_EQ(c.outputBus.silenceFlags, want) << "block " << b;
        }
        EXPECT_FALSE(c.outputBus.silenceFlags & 1u);
    }
}
