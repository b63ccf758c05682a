// The state switch's condition language: condition texts to their parsed form or their error, the UI
// parameters the conditions create, and the evaluation of parsed conditions against parameter values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UI/CUIParam.h"
#include "state_switch_test_support.h"

using namespace switchtest;
using ulm::CString;

namespace {

// "name[offset] ! = v v | ..." with " & " between conditions; the offset only when not 0.
std::string describeGroups(const ulm::CPtrArray<CStateSwitch::SConditionGroup>& groups)
{
    // Separators are written before a part, and only when something precedes it, so a single group
    // or condition has none. Groups are alternatives; the conditions inside one must hold
    // together.
    std::string out;
    for (const CStateSwitch::SConditionGroup* group : groups)
    {
        out += out.empty() ? "" : " | ";
        std::string conditions;
        for (const CStateSwitch::SCondition* c : group->conditions)
        {
            conditions += conditions.empty() ? "" : " & ";
            conditions += ulm_test::text8(c->bridgeName);
            if (c->elementOffset)
                conditions += "[" + std::to_string(c->elementOffset) + "]";
            // All spellings of a negation end in the same flag, so "!= 0" and "= !0" are both
            // written as " ! = 0".
            conditions += c->negate ? " ! =" : " =";
            for (int32_t v : c->values)
                conditions += " " + std::to_string(v);
        }
        out += conditions;
    }
    return out;
}

// Matches by prefix so that repeated children, whose names carry a number, are counted too.
int dynamicParams(const ulm::CObject* sw)
{
    int n = 0;
    for (ulm::CObject* child : sw->getChildren())
        n += ulm::CObject::getShortName(child).startsWith("ui-param-dynamic");
    return n;
}

struct Condition : SwitchFixture
{
    // A root switch "sw" whose one state tests text.
    std::string parse(const std::string& text, const char* bridge = "")
    {
        // Returns the load's error, empty on success. The switch sits at the root instead of under
        // "ui.root", so its path is just "sw". The bridge is the default for conditions that give
        // values without a name.
        return loadSwitch({}, {stateSwitch("sw", {{"bridge", bridge}},
                                           {state({{"if", text}, {"state-attrs", "marker"}, {"marker", "1"}})})});
    }
};

TEST_F(Condition, TextsToGroupsOrErrors)
{
    struct Case
    {
        const char* text;
        const char* bridge;
        const char* parsed; // or, when error is set, nothing
        const char* error;  // a text the load's error holds
    };
    // Points that are easy to break: an index that is not a number counts as offset 0; "0x", "#"
    // and "$" all introduce hexadecimal, so "#10" is 16; and the "^" of "^x" is dropped from the
    // stored name. Empty pieces between "|" or "&" are skipped, but a piece made of "&" alone is
    // an error, as is a text that leaves no group at all.
    const Case cases[] = {
        {"ui.hsenable-bridge == 0", "", "ui.hsenable-bridge = 0", nullptr},
        {"ui.channel-counts-bridge == 0 1", "", "ui.channel-counts-bridge = 0 1", nullptr},
        {"ui.auto-gain-bridge != 0", "", "ui.auto-gain-bridge ! = 0", nullptr},
        {"ui.auto-gain-bridge = !0", "", "ui.auto-gain-bridge ! = 0", nullptr},
        {"ui.auto-gain-bridge != ! 0", "", "ui.auto-gain-bridge ! = 0", nullptr},
        {"a=1|b=2&c=3", "", "a = 1 | b = 2 & c = 3", nullptr},
        {"|a = 1 ||\tb=2&&c=3|", "", "a = 1 | b = 2 & c = 3", nullptr},
        {"x[2] = 1", "", "x[2] = 1", nullptr},
        {"x[z] = 1", "", "x = 1", nullptr},
        {"x [ -3 ] ! = -7", "", "x[-3] ! = -7", nullptr},
        {"a = 0x1F #10 $ff 0X10 -4", "", "a = 31 16 255 16 -4", nullptr},
        {"1 2", "ui.mode-bridge", "ui.mode-bridge = 1 2", nullptr},
        {"!3", "^x", "x ! = 3", nullptr},
        {"x = 1 & ^x = 2", "", "x = 1 & x = 2", nullptr},
        {"1 2", "", nullptr, "Default bridge name is not set."},
        {"a = 1 = 2", "", nullptr, "Invalid 'if' attribute syntax."},
        {"==", "", nullptr, "Invalid 'if' attribute syntax."},
        {"a = 1.5", "", nullptr, "Invalid integer value '1.5'"},
        {"a = 1 zz", "", nullptr, "Invalid integer value 'zz'"},
        {"a = 0 !1", "", nullptr, "The '!' sign is only allowed before the list of values: '0 !1'"},
        {"a = !", "", nullptr, "Value list cannot be empty: 'a = !'"},
        {"a = 1|&&", "", nullptr, "Condition list cannot be empty: '&&'"},
        {"|", "", nullptr, "Condition group list cannot be empty: '|'"},
        {"nowhere = 1", "", nullptr, "Unable to find object 'nowhere'"},
        {"ui.interface-client = 1", "", nullptr, "Incompatible type of object 'ui.interface-client'"},
    };
    for (const Case& k : cases)
    {
        const std::string error = parse(k.text, k.bridge);
        if (k.error)
        {
            EXPECT_NE(error.find(k.error), std::string::npos) << k.text << ": " << error;
            // A failed load has no parsed groups to compare.
            continue;
        }
        ASSERT_EQ(error, "") << k.text;
        CStateSwitch* s = sw("sw");
        ASSERT_NE(s, nullptr) << k.text;
        ASSERT_EQ(s->getStates().count(), 1) << k.text;
        EXPECT_EQ(describeGroups(s->getStates()[0]->groups), k.parsed) << k.text;
    }
}

TEST_F(Condition, OneUIParameterPerBridge)
{
    // a is written in four ways, with an offset, "^" and "/" among them, yet needs one UI
    // parameter; b needs the second. The offset belongs to the condition, so a[1] does not get a
    // parameter of its own.
    ASSERT_EQ(parse("a = 1 & a[1] = 2 | ^a = 3 & /a = 0 | b = 1"), "");
    CStateSwitch* s = sw("sw");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(dynamicParams(s), 2);
    ASSERT_EQ(s->getUIParams().count(), 2u);
    ulm::CUIParam* a = s->findUIParam(CString("a"));
    ASSERT_NE(a, nullptr);
    // The plain name finds the parameter although other conditions spelled it differently, and it
    // is bound to the very bridge object that the name leads to.
    EXPECT_EQ(a->getBridge(), find<ulm::CParamBridge>("a"));
    // The switch's "element" reaches its UI parameters live.
    ASSERT_EQ(s->setAttr(CString("element"), CString("3"), true), nullptr);
    EXPECT_EQ(a->getElement(), 3);
}

TEST_F(Condition, SimpleValueNeedsItsUIParameter)
{
    const Node simple{"ui:ui-param", "simple", {{"is-simple-attr", "true"}, {"shared-attribute-value", "0"}}};
    const Attrs isSimple = {{"bridge", ""}, {"is-simple-value", "true"}};
    // With is-simple-value the bare list "1" needs no default bridge: the conditions are stored
    // under the name "*simple-value*" and read the ui-param child given in the description.
    ASSERT_EQ(loadSwitch({}, {stateSwitch("sw", isSimple,
                                          {simple, state({{"if", "1"}, {"state-attrs", "marker"}, {"marker", "on"}}),
                                           state({{"state-attrs", "marker"}, {"marker", "off"}})})}),
              "");
    CStateSwitch* s = sw("sw");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(describeGroups(s->getStates()[0]->groups), "*simple-value* = 1");
    // The existing child serves the condition, so no parameter is created for it.
    EXPECT_EQ(dynamicParams(s), 0);
    // With no target the values go nowhere; the state's condition follows the simple value.
    ulm::CUIParam* p = find<ulm::CUIParam>("sw.simple");
    ASSERT_NE(p, nullptr);
    // The simple value starts at 0 and the condition asks for 1; the change below turns the same
    // parsed groups true without a new load.
    EXPECT_FALSE(s->evaluateCondition(s->getStates()[0]->groups));
    ASSERT_EQ(p->setAttr(CString("shared-attribute-value"), CString("1"), true), nullptr);
    EXPECT_TRUE(s->evaluateCondition(s->getStates()[0]->groups));

    // The same switch without its ui-param child: the load must fail instead of leaving a
    // condition with nothing to read.
    const std::string error =
        loadSwitch({}, {stateSwitch("sw", isSimple, {state({{"if", "1"}, {"state-attrs", "marker"}})})});
    EXPECT_NE(error.find("Unable to find object '*simple-value*'"), std::string::npos) << error;
}

TEST_F(Condition, ValuesRoundHalfAwayFromZero)
{
    // The states, numbered from 0, and which of them hold for each value of the parameter behind a.
    const char* conditions[] = {"a = 1", "a = -1", "a = 0", "a == 0 1", "a != 0 1", "b = 4 | a = 1", "^a = 1",
                                "a = 1 & b = 4"};
    std::vector<Node> states;
    for (const char* text : conditions)
        states.push_back(state({{"if", text}, {"state-attrs", "marker"}}));
    ASSERT_EQ(loadSwitch({}, {stateSwitch("sw", {}, states)}), "");
    CStateSwitch* s = sw("sw");
    ASSERT_NE(s, nullptr);
    // Evaluates the states directly and lists the indexes of those that hold, so the result does
    // not depend on which state is applied last.
    const auto holding = [s] {
        std::string out;
        for (int32_t i = 0; i < s->getStates().count(); ++i)
            if (s->evaluateCondition(s->getStates()[i]->groups))
                out += (out.empty() ? "" : " ") + std::to_string(i);
        return out;
    };
    // For example, 0.5 rounds to 1, which satisfies "a = 1", "a == 0 1", the second group of state
    // 5 and "^a = 1". State 7 stays out because b is not 4. 1.6 rounds to 2, which leaves just the
    // negated list of state 4.
    const struct
    {
        double value;
        const char* holds;
    } cases[] = {{0.5, "0 3 5 6"}, {-0.5, "1 4"}, {0.49, "2 3"}, {0.6, "0 3 5 6"}, {1.6, "4"}, {-1.49, "1 4"},
                 {0.0, "2 3"}};
    for (const auto& k : cases)
    {
        set("a", k.value);
        EXPECT_EQ(holding(), k.holds) << k.value;
    }
    // The second group's b is false throughout; with b at 4 the first group holds for every value.
    set("b", 4.0);
    set("a", 1.6);
    // a is 2 here: state 5 now holds through b alone, while state 7 still fails because a is not
    // 1.
    EXPECT_EQ(holding(), "4 5");
    // No groups means no alternative that could hold, so the result is false.
    EXPECT_FALSE(s->evaluateCondition(ulm::CPtrArray<CStateSwitch::SConditionGroup>()));
}

TEST_F(Condition, MissingUIParameterHoldsAndIsLogged)
{
    ASSERT_EQ(loadSwitch({}, {stateSwitch("sw", {}, {state({{"if", "a = 7"}, {"state-attrs", "marker"}})})}), "");
    CStateSwitch* s = sw("sw");
    ASSERT_NE(s, nullptr);
    // Checked first, so that the true result below can only come from the missing parameter and
    // not from the value of a.
    EXPECT_FALSE(s->evaluateCondition(s->getStates()[0]->groups));
    // Destroyed on its own: the switch forgets it.
    find("sw.ui-param-dynamic")->destroy();
    // The switch must drop its entry when the child goes, or a later evaluation would read a
    // destroyed object.
    EXPECT_EQ(s->getUIParams().count(), 0u);
    EXPECT_TRUE(s->evaluateCondition(s->getStates()[0]->groups));
    // Exactly one line, from the single evaluation made without the parameter.
    EXPECT_EQ(loggedCount("No UIParam for a // sw"), 1);
}

} // namespace
