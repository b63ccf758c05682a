// The state switch applying its states: attributes on the objects of "state-target", every matching state in
// order or the default, template tags swapping the switched objects, the errors of reading states, and the
// product's disabling switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "UI/CUIParam.h"
#include "UI/CView.h"
#include "state_switch_test_support.h"

using namespace switchtest;
using ulm::CObject;
using ulm::CString;
using ulm::CView;

namespace {

// The helpers take different paths: v and shown expect a name below "ui.root.", while attr expects
// the full path.
struct Switch : SwitchFixture
{
    CView* v(const std::string& name) const { return find<CView>("ui.root." + name); }
    // Gives false for a missing view as well as for a hidden one, so an expected false does not by
    // itself prove that the view exists.
    bool shown(const std::string& name) const { return v(name) && v(name)->getArea()->isShown(); }
    std::string attr(const std::string& path, const char* name) const
    {
        // The placeholder keeps a missing object apart from an empty attribute, so the checks
        // against "" further down also require the object to be there.
        CObject* o = find(path);
        return o ? ulm_test::text8(o->getAttrString(name)) : "<none>";
    }
};

// The first state hides knob while its condition holds; the second has no "if" and shows it again
// when the first does not match. Halves round away from zero: 0.4 and -0.4 become 0 and show the
// knob, while 0.6 becomes 1 and -0.5 becomes -1, which hide it.
TEST_F(Switch, HidesWhileTheRoundedValueIsNotZero)
{
    // auto-gain-bridge on gain here, for values between the integers.
    Node tree = description({view("knob"),
                             stateSwitch("sw", {},
                                         {state({{"if", "ui.gain-bridge != 0"}, {"state-attrs", "is-visible"},
                                                 {"state-target", "^knob"}, {"is-visible", "false"}}),
                                          state({{"state-attrs", "is-visible"}, {"state-target", "^knob"},
                                                 {"is-visible", "true"}})})});
    ASSERT_EQ(loadTree(std::move(tree)), nullptr);
    CObject* ui = find("ui");
    ASSERT_NE(ui, nullptr);
    EXPECT_FALSE(shown("knob")); // the default gain is 1
    // Starting from the hidden knob of the load, each value flips the visibility, so a switch that
    // missed a change would fail at that value.
    for (const auto& [value, visible] : {std::pair{0.4, true}, {0.6, false}, {-0.4, true}, {-0.5, false}, {0.0, true}})
    {
        set("ui.gain-bridge", value);
        EXPECT_EQ(shown("knob"), visible) << value;
    }
}

TEST_F(Switch, LaterMatchingStatesWinAndTargetsListSeveralObjects)
{
    // The bridge starts at a value that matches the first state but not the second, so both views
    // get "first" on load. The spaces around "^one" in the second state check that a target list
    // tolerates them.
    ASSERT_EQ(loadSwitch({view("one"), view("two"),
                          stateSwitch("sw", {},
                                      {state({{"if", "ui.mode-bridge = 0 1"}, {"state-attrs", "marker size"},
                                              {"state-target", "^one ^two"}, {"marker", "first"}, {"size", "7"}}),
                                       state({{"if", "ui.mode-bridge = 1"}, {"state-attrs", "marker"},
                                              {"state-target", " ^one "}, {"marker", "second"}}),
                                       state({{"state-attrs", "marker"}, {"state-target", "^one ^two"},
                                              {"marker", "default"}})})}),
              "");
    EXPECT_EQ(attr("ui.root.one", "marker"), "first");
    EXPECT_EQ(attr("ui.root.two", "marker"), "first");
    // The value keeps the type it was read with.
    EXPECT_EQ(v("two")->getAttributes().find("size")->type(), ulm::CAttribute::kTypeInt);
    set("ui.mode-bridge", 1.0);
    // At 1 both conditional states match and are applied in list order: the first writes "first"
    // to both views, then the second overwrites the marker of one. Swapping the two states would
    // leave "first" on both.
    EXPECT_EQ(attr("ui.root.one", "marker"), "second");
    EXPECT_EQ(attr("ui.root.two", "marker"), "first");
    set("ui.mode-bridge", 3.0);
    // 3 is in neither value list, so the state without "if" applies. It would also match at 0 and
    // 1 if it were treated as an ordinary state, and being last it would then overwrite the
    // markers checked above.
    EXPECT_EQ(attr("ui.root.one", "marker"), "default");
    EXPECT_EQ(attr("ui.root.two", "marker"), "default");
}

TEST_F(Switch, TagsReplaceTheSwitchedObjectOnlyWhenTheyChange)
{
    // "target" names the objects that a state-tag replaces, while "state-target" names those that
    // receive the attributes. The values 0 and 2 share one tag, which lets the value change
    // without a change of tag.
    ASSERT_EQ(loadSwitch({view("meter", {{"kind", "original"}}), view("other"),
                          stateSwitch("sw", {{"target", "^meter ^missing"}},
                                      {state({{"if", "ui.graphmode-bridge = 0 2"}, {"state-tag", "ui:meter0"}}),
                                       state({{"if", "ui.graphmode-bridge = 1"}, {"state-tag", "ui:meter1"}}),
                                       state({{"state-attrs", "marker"}, {"state-target", "^other"},
                                              {"marker", "none"}})})}),
              "");
    CStateSwitch* s = sw("ui.root.sw");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(ulm_test::text8(s->getStateTag()), "ui:meter0");
    // The "original" kind is gone because the load already replaced the described view with the
    // template's object.
    EXPECT_EQ(attr("ui.root.meter", "kind"), "0");
    // The missing switched object is passed over with its reference's log line.
    EXPECT_GE(loggedCount("^missing"), 1);
    // The marker is set on the live object and is not part of the template, so it survives as long
    // as the object does and reveals a replacement.
    ASSERT_EQ(v("meter")->setAttr(CString("marker"), CString("kept"), true), nullptr);

    set("ui.graphmode-bridge", 2.0); // the same tag: the object stays
    EXPECT_EQ(attr("ui.root.meter", "marker"), "kept");

    set("ui.graphmode-bridge", 1.0);
    // Looked up again because the replacement puts a different object at the same path; a pointer
    // taken before the change must not be used after it.
    CView* meter = v("meter");
    ASSERT_NE(meter, nullptr);
    EXPECT_EQ(attr("ui.root.meter", "kind"), "1");
    EXPECT_EQ(attr("ui.root.meter", "marker"), "");
    EXPECT_EQ(meter->getParent(), find("ui.root"));
    // The switch's own reference has to follow the replacement, or the next change of tag would
    // work on the object that was removed.
    EXPECT_EQ(s->getTargets()[0]->resolve(), meter);
    EXPECT_EQ(find("ui.root.meter#2"), nullptr);

    // No state matches: the default state has no tag, so the object stays.
    ASSERT_EQ(meter->setAttr(CString("marker"), CString("kept"), true), nullptr);
    set("ui.graphmode-bridge", 3.0);
    EXPECT_EQ(attr("ui.root.meter", "marker"), "kept");
    EXPECT_EQ(attr("ui.root.other", "marker"), "none");
    // A state without a tag leaves the last applied tag in place, so it still describes the object
    // that is there.
    EXPECT_EQ(ulm_test::text8(s->getStateTag()), "ui:meter1");
}

TEST_F(Switch, AnObjectHoldingTheSwitchIsNotReplaced)
{
    // Both references lead to the same object: "^" is the switch's parent, and "^^box" goes up one
    // more level and down to box again. Replacing box would destroy the switch while it is
    // applying its states.
    ASSERT_EQ(loadSwitch({Node{"ui:view", "box", {}, {stateSwitch("sw", {{"target", "^ ^^box"}},
                                                                  {state({{"state-tag", "ui:meter1"}})})}}}),
              "");
    CStateSwitch* s = sw("ui.root.box.sw");
    ASSERT_NE(s, nullptr);
    // The tag is taken over although the replacement was refused, unlike after a template that
    // fails to load.
    EXPECT_EQ(ulm_test::text8(s->getStateTag()), "ui:meter1");
    EXPECT_EQ(attr("ui.root.box", "kind"), "");
    // Two lines, one for each of the two references to box.
    EXPECT_EQ(loggedCount("State switch cannot replace ui.root.box // ui.root.box.sw"), 2);
}

TEST_F(Switch, ReadingAndApplyingErrors)
{
    // The error is a part of the expected message, and an empty one means that the load must
    // succeed. The second case puts the reserved name after a permitted one, so the whole list has
    // to be checked. An unknown object in "state-target" fails the load, whereas one in the
    // switch's "target" is just logged.
    const struct
    {
        Node::Attrs state;
        const char* error;
    } cases[] = {
        {{{"if", "ui.mode-bridge = 0"}, {"state-attrs", "if"}},
         "Reserved attribute name specified in state-attrs in ui.root.sw.state"},
        {{{"state-attrs", "marker state-target"}}, "Reserved attribute name specified in state-attrs in ui.root.sw.state"},
        {{{"state-attrs", "full-name"}}, "Reserved attribute name specified in state-attrs in ui.root.sw.state"},
        {{{"if", "ui.mode-bridge = 0"}}, "Both state-attrs and state-tag are empty in ui.root.sw.state"},
        {{{"state-attrs", "marker"}, {"state-target", "^one ^nowhere"}}, "Unable to find object '^nowhere'"},
        {{{"state-tag", "ui:meter0"}, {"if", "ui.mode-bridge = 0"}}, ""},
    };
    for (const auto& k : cases)
    {
        const std::string error = loadSwitch({view("one"), stateSwitch("sw", {{"target", "^one"}}, {state(k.state)})});
        // Searching for an empty text succeeds in any message, so the case without an error needs
        // an exact comparison.
        if (*k.error == '\0')
            EXPECT_EQ(error, "");
        else
            EXPECT_NE(error.find(k.error), std::string::npos) << k.error << ": " << error;
    }
}

TEST_F(Switch, AFailedTemplateEndsTheUpdateAndKeepsTheTag)
{
    // The load applies the default state first, which gives the switch a known good tag before the
    // broken template is tried.
    ASSERT_EQ(loadSwitch({view("meter"),
                          stateSwitch("sw", {{"target", "^meter"}},
                                      {state({{"if", "ui.mode-bridge = 1"}, {"state-tag", "ui:broken"}}),
                                       state({{"state-tag", "ui:meter0"}})})}),
              "");
    CStateSwitch* s = sw("ui.root.sw");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(ulm_test::text8(s->getStateTag()), "ui:meter0");
    set("ui.mode-bridge", 1.0);
    // Still the tag from before the failure, so the switch does not claim a template that was
    // never put in place.
    EXPECT_EQ(ulm_test::text8(s->getStateTag()), "ui:meter0");
    EXPECT_GE(loggedCount("Parent object does not support ui-param."), 1);
}

TEST_F(Switch, TheProductsDisablingSwitch)
{
    // Numbered as the description's repeated names are: "knob", "knob#1", "knob#2".
    ASSERT_EQ(loadSwitch({view("knob"), view("knob"), view("knob"),
                          stateSwitch("view-disabler",
                                      {{"target", "^knob"}, {"group-selector", "0"}, {"element", "0"}, {"bridge", ""},
                                       {"is-simple-value", "false"}, {"simple-value", "0"}, {"state-attrs", ""}},
                                      {state({{"if", "ui.hsenable-bridge == 0"}, {"state-attrs", "is-disabled"},
                                              {"state-target", "^knob#2"}, {"is-disabled", "true"}}),
                                       state({{"if", ""}, {"state-attrs", "is-disabled"}, {"state-target", "^knob#2"},
                                              {"is-disabled", "false"}})})}),
              "");
    // The pointer stays usable through the value changes below because neither state has a tag, so
    // the view is not replaced.
    CView* second = v("knob#2");
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->isDisabled);
    // "^knob" in the switch's "target" has no effect on attributes; they go to the state's own
    // "state-target", here "^knob#2".
    EXPECT_FALSE(v("knob#1")->isDisabled);
    set("ui.hsenable-bridge", 1.0);
    // The empty "if" of the second state makes it the default, which clears the flag once the
    // first condition fails.
    EXPECT_FALSE(second->isDisabled);
    set("ui.power-bridge", 0.0); // the same parameter through another bridge
    EXPECT_TRUE(second->isDisabled);
    EXPECT_FALSE(v("knob")->isDisabled);
}

TEST_F(Switch, StatesChangingWhatTheSwitchWatchesSettleOrStop)
{
    // The states set the switch's own "element", which its UI parameter follows: it reads gain's element 0 (1),
    // element 1 (2) or element 2 (3).
    const auto load = [this](const char* condition, const char* element) {
        // The target "." is the switch itself, so applying a state changes the element its
        // condition reads and calls for another pass.
        return loadSwitch({stateSwitch("sw", {{"element", "0"}},
                                       {state({{"if", condition}, {"state-attrs", "element"}, {"state-target", "."},
                                               {"element", element}}),
                                        state({{"state-attrs", "element"}, {"state-target", "."}, {"element", "0"}})})});
    };
    // Settles: element 0 reads 1 and matches, which sets element 1; that reads 2, which matches
    // too and sets element 1 again, so nothing changes any more.
    ASSERT_EQ(load("ui.gain-bridge = 1 2", "1"), "");
    EXPECT_EQ(attr("ui.root.sw", "element"), "1");
    EXPECT_EQ(find<ulm::CUIParam>("ui.root.sw.ui-param-dynamic")->getElement(), 1);
    EXPECT_EQ(loggedCount("State switch stopped"), 0);

    // Element 1 fails the condition, element 0 holds it again: the passes stop.
    ASSERT_EQ(load("ui.gain-bridge = 1", "1"), "");
    EXPECT_GE(loggedCount("State switch stopped: its states keep changing the values it watches // ui.root.sw"), 1);
}

TEST_F(Switch, ClassRowsJoinTheirTables)
{
    ulm::CArray<const ulm::CCreatorRow*, 8> rows;
    // Compares the tags as text, since equal tags need not share one address.
    const auto has = [&rows](int32_t table, const char* tag) {
        ulm::CClassRegistry::collectTableRows(table, rows);
        return std::any_of(rows.begin(), rows.end(),
                           [tag](const ulm::CCreatorRow* r) { return std::string(r->tag) == tag; });
    };
    EXPECT_TRUE(has(7, "ui:state-switch"));
    EXPECT_TRUE(has(6, "ui:state-data"));
}

} // namespace
