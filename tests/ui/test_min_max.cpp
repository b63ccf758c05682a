// The min/max pair on the binding fixture: the product's fixed ranges, the relative tolerance of the attributes,
// the range followed from one parameter's whole display range or from two parameters' values, and the range
// collapsing when a parameter it follows is not usable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UI/CMinMax.h"
#include "binding_test_support.h"

using namespace bindtest;
using ulm::CMinMax;
using ulm::CUIParam;

namespace {

Node uiParam(const char* name, const char* bridge, const char* group = "0")
{
    // The bridge attribute names the parameter this child follows; an empty one, as unbind() sets,
    // leaves the child in the tree but not usable.
    return Node{"ui:ui-param", name, {{"bridge", bridge}, {"group-selector", group}}};
}

Node minMax(const char* name, Node::Attrs attrs, std::vector<Node> params = {})
{
    return Node{"ui:min-max", name, attrs, std::move(params)};
}

// A recorder of the range's events, placed before it.
Node events(const char* name, const char* sender, const char* event)
{
    return Node{"test:param-change-log", name, {{"sender", sender}, {"event", event}}};
}

struct MinMax : BindingFixture
{
    CMinMax* mm(const char* name = "mm") const { return find<CMinMax>(std::string("ui.") + name); }
    // The count runs from the load on and is not cleared, so tests take a value before a step and
    // compare the difference.
    size_t updates() const
    {
        auto* log = find<CParamChangeLog>("ui.updates");
        return log ? log->events.size() : 0;
    }
    // Loads one range "ui.mm" with an update recorder.
    void loadRange(Node::Attrs attrs, std::vector<Node> params)
    {
        // The recorder comes first in the tree so that it already hears the updates the range
        // sends while its own attributes load.
        loadWith({events("updates", "ui.mm", "min-max-update"), minMax("mm", std::move(attrs), std::move(params))});
        ASSERT_NE(mm(), nullptr);
    }
    void unbind(const std::string& path)
    {
        ASSERT_EQ(find(path)->setAttr(CString("bridge"), CString(), true), nullptr);
    }
    void setGain(double plain, int32_t group = 0)
    {
        // Needs a loaded range with a "ui-param-min" child, because the lookup result is used
        // unchecked. Tests that destroy the child must not call this afterwards.
        ulm::SElementValues v;
        v[0] = plain;
        find<CUIParam>("ui.mm.ui-param-min")->setValue(0, group, v);
    }
};

TEST_F(MinMax, ProductRangesLoadWithTheirValues)
{
    struct Row
    {
        const char* name;
        double min, max, power;
    };
    const Row rows[] = {{"meter-min-max-in", -60, 6, 1.0},
                        {"meter-min-max-out", -60, 6, 1.0},
                        {"meter-min-max-gr", -6, 3, 1.0},
                        {"meter-min-max-gr-wave", -60, 0, 3.8}};
    // Follows the last range in the table and is placed ahead of the ranges, so the ready event
    // sent during the load is recorded; exactly one is expected at the end.
    std::vector<Node> kids = {events("ready", "ui.meter-min-max-gr-wave", "min-max-ready")};
    for (const Row& r : rows)
        kids.push_back(minMax(r.name, {{"min", number(r.min)},
                                       {"max", number(r.max)},
                                       {"scale-power", number(r.power)},
                                       {"is-log", "false"}}));
    loadWith(kids);
    for (const Row& r : rows)
    {
        CMinMax* m = mm(r.name);
        ASSERT_NE(m, nullptr) << r.name;
        // The comparison is exact, so a value such as 3.8 has to come through its attribute text
        // unchanged.
        EXPECT_EQ(m->getMin(), r.min) << r.name;
        EXPECT_EQ(m->getMax(), r.max) << r.name;
        EXPECT_EQ(m->getScalePower(), r.power) << r.name;
        EXPECT_FALSE(m->isLog()) << r.name;
    }
    EXPECT_EQ(find<CParamChangeLog>("ui.ready")->events.size(), 1u);
}

TEST_F(MinMax, AttributesWithinTheToleranceSendNothing)
{
    loadRange({{"min", "-60"}, {"max", "6"}, {"scale-power", "1"}, {"is-log", "true"}}, {});
    EXPECT_TRUE(mm()->isLog());
    const size_t loaded = updates();
    // Four attributes are given but three updates are sent, so the load does not announce one
    // update per attribute.
    EXPECT_EQ(loaded, 3u);
    struct Step
    {
        const char* attr;
        const char* text;
        size_t sent;
    };
    // The steps share one range and build on each other: after -59 and the unreadable maximum the
    // range ends as -59 ... 0. The last step sends an update because 6 becomes 0.
    const Step steps[] = {
        {"min", "-60", 0},
        {"min", "-60.000000000000001", 0}, // within the relative tolerance
        {"max", "6", 0},
        {"min", "-59", 1},
        {"scale-power", "2", 1},
        {"max", "not a number", 1}, // counts as 0
    };
    for (const Step& s : steps)
    {
        const size_t before = updates();
        // A null result means no error, and that holds for "not a number" too: unreadable text is
        // accepted as a value instead of being refused.
        ASSERT_EQ(mm()->setAttr(CString(s.attr), CString(s.text), true), nullptr);
        EXPECT_EQ(updates() - before, s.sent) << s.attr << " " << s.text;
    }
    EXPECT_EQ(mm()->getMin(), -59.0);
    EXPECT_EQ(mm()->getMax(), 0.0);
    EXPECT_EQ(mm()->getScalePower(), 2.0);
}

TEST_F(MinMax, RangeParameterGivesTheWholeRangeAndCollapsesWhenUnusable)
{
    loadRange({{"min", "-60"}, {"max", "6"}}, {uiParam("ui-param-param-min-max", "ui.gain-bridge")});
    // The display range of gain, -12 ... 24, replaces the -60 ... 6 given as attributes.
    EXPECT_EQ(mm()->getMin(), -12.0);
    EXPECT_EQ(mm()->getMax(), 24.0);
    const size_t before = updates();
    unbind("ui.mm.ui-param-param-min-max");
    EXPECT_EQ(mm()->getMin(), 0.0);
    EXPECT_EQ(mm()->getMax(), 0.0);
    // Both ends fall to 0 in a single update, so a listener does not see a half-collapsed range.
    EXPECT_EQ(updates() - before, 1u);
}

TEST_F(MinMax, RangeParameterWinsOverThePair)
{
    loadRange({}, {uiParam("ui-param-min", "ui.gain-bridge"), uiParam("ui-param-max", "ui.mix-bridge"),
                   uiParam("ui-param-param-min-max", "ui.inverted-bridge")});
    // The range of "inverted" runs from 10 down to -10 and is taken over in that order; the ends
    // are not sorted.
    EXPECT_EQ(mm()->getMin(), 10.0);
    EXPECT_EQ(mm()->getMax(), -10.0);
    // Moves the parameter behind "ui-param-min"; the minimum stays 10 because the whole-range
    // parameter has precedence over the pair.
    setGain(7.0);
    EXPECT_EQ(mm()->getMin(), 10.0);
}

TEST_F(MinMax, PairFollowsTheValuesOfBothOrNone)
{
    // Both usable: the current values of gain (group 0: 1) and mix (50).
    loadRange({}, {uiParam("ui-param-min", "ui.gain-bridge"), uiParam("ui-param-max", "ui.mix-bridge")});
    EXPECT_EQ(mm()->getMin(), 1.0);
    EXPECT_EQ(mm()->getMax(), 50.0);
    const size_t before = updates();
    setGain(-3.0);
    EXPECT_EQ(mm()->getMin(), -3.0);
    EXPECT_EQ(updates() - before, 1u);
    // One of them unusable: 0 ... 0.
    unbind("ui.mm.ui-param-max");
    EXPECT_EQ(mm()->getMin(), 0.0);
    EXPECT_EQ(mm()->getMax(), 0.0);
    // Counted from before setGain: one update for the value -3 and one for the collapse.
    EXPECT_EQ(updates() - before, 2u);
    // A UI parameter destroyed alone is forgotten: the pair is incomplete and the range stays.
    find("ui.mm.ui-param-min")->destroy();
    // The maximum is usable again, but without its partner it does not drive the range: 0 ... 0
    // stays and the count remains at 2.
    ASSERT_EQ(find("ui.mm.ui-param-max")->setAttr(CString("bridge"), CString("ui.mix-bridge"), true), nullptr);
    EXPECT_EQ(mm()->getMin(), 0.0);
    EXPECT_EQ(mm()->getMax(), 0.0);
    EXPECT_EQ(updates() - before, 2u);
}

TEST_F(MinMax, OneSingleParameterLeavesTheAttributeRange)
{
    loadRange({{"min", "-6"}, {"max", "3"}}, {uiParam("ui-param-min", "ui.gain-bridge")});
    EXPECT_EQ(mm()->getMin(), -6.0);
    EXPECT_EQ(mm()->getMax(), 3.0);
    const size_t before = updates();
    // With half a pair, neither a new value nor the loss of the bridge touches the range, and no
    // update is sent for either.
    setGain(8.0);
    unbind("ui.mm.ui-param-min");
    EXPECT_EQ(mm()->getMin(), -6.0);
    EXPECT_EQ(mm()->getMax(), 3.0);
    EXPECT_EQ(updates(), before);
}

} // namespace
