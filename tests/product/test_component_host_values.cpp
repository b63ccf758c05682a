// Values a host hands the component or reads from it: values that are not numbers are refused and change
// nothing, and what the host is told a parameter's default is, is where a new instance starts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "component_test_support.h"

using namespace producttest;

namespace
{

using ComponentHostValues = ProductTree;

constexpr ParamID kHostIds[] = {kBypass, kOversampling, kThreshold, kRatio, kAutoGain, kOutGain, kOutGainAuto};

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

} // namespace
