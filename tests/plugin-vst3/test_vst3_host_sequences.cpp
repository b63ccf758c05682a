// Host call sequences that once broke the component (found by the host-call fuzz target): each must end with a
// clear refusal or a sound result, the component usable afterwards.
#include "vst3_component_support.h"

#include <cmath>
#include <limits>
#include <vector>

using namespace vst3test;

namespace {

// The component's bus and parameter counts, which no call sequence may change.
struct Shape
{
    int32 audioIns, audioOuts, eventIns, params;
    bool operator==(const Shape&) const = default;
};

Shape shapeOf(CAudioWrapperVST3* c)
{
    return {c->getBusCount(kAudio, kInput), c->getBusCount(kAudio, kOutput), c->getBusCount(kEvent, kInput),
            c->getParameterCount()};
}

TEST_F(ComponentSuite, InitialiseAgainBeforeTerminateIsRefusedAndDeclaresNothingTwice)
{
    // Without a context the base class cannot tell that the component is initialised already.
    for (FUnknown* second : {static_cast<FUnknown*>(nullptr), static_cast<FUnknown*>(&m_hostApp)})
    {
        CAudioWrapperVST3* c = make();
        ASSERT_EQ(c->initialize(nullptr), kResultOk);
        const Shape before = shapeOf(c);
        ASSERT_GT(before.params, 0);
        EXPECT_EQ(c->initialize(second), kResultFalse);
        EXPECT_EQ(shapeOf(c), before);
        // terminate, then initialize: declared once again.
        EXPECT_EQ(c->terminate(), kResultOk);
        EXPECT_EQ(c->initialize(second), kResultOk);
        EXPECT_EQ(shapeOf(c), before);
    }
}

TEST_F(ComponentSuite, ParameterInfoOutsideTheIndexRangeIsRefused)
{
    CAudioWrapperVST3* c = initialised();
    const int32 count = c->getParameterCount();
    ParameterInfo info{};
    for (int32 index : {-2, -1, count, count + 64, std::numeric_limits<int32>::max(),
                        std::numeric_limits<int32>::min()})
        EXPECT_EQ(c->getParameterInfo(index, info), kInvalidArgument) << index;
    EXPECT_EQ(c->getParameterInfo(count - 1, info), kResultTrue);
    // After terminate there are none.
    c->terminate();
    EXPECT_EQ(c->getParameterInfo(0, info), kInvalidArgument);
}

} // namespace
