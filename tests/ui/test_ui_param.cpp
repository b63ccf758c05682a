// The UI parameter on the binding fixture: its group (fixed, none, followed), which bridge updates reach its
// control, the simple-attribute value and its scaling, the edit gesture's undo step with its exact commands,
// reads and resets through the bridge, the errors of its initialisation, and a value held by a shared attribute.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Core/CAppData.h"
#include "binding_test_support.h"

using namespace bindtest;
using ulm::CUIParam;
using ulm::SElementValues;

namespace {

using Lines = std::vector<std::string>;
using Attrs = Node::Attrs;

Node uiParamNode(const char* name, Attrs attrs)
{
    return Node{"ui:ui-param", name, attrs};
}

Node selector()
{
    return Node{"ui:param-group-selector", "groupsel",
                {{"interface-client", "ui.interface-client"}, {"active-groups-list", ".list"}, {"group-index", "0"}},
                {Node{"ui:value-list-manual", "list"}}};
}

SElementValues values(double v)
{
    SElementValues out;
    out[0] = v;
    return out;
}

struct UIParam : BindingFixture
{
    // A bound object "ui.c" holding the given UI parameters, after the group selector "ui.groupsel".
    void control(std::vector<Node> params, Attrs attrs = {})
    {
        loadWith({selector(), Node{"test:bound-object", "c", attrs, std::move(params)}});
    }
    CBoundObject* c() const { return find<CBoundObject>("ui.c"); }
    CUIParam* p(const char* name) const { return find<CUIParam>(std::string("ui.c.") + name); }
    // The control's record since the last call.
    Lines reports()
    {
        Lines out;
        if (CBoundObject* o = c()) out.swap(o->record);
        return out;
    }
    std::string lid(const char* param) const { return std::to_string(int32_t(bridge(param)->getListenerId())); }
};

TEST_F(UIParam, GroupFixedAbsentOrFollowed)
{
    control({uiParamNode("fixed", {{"bridge", "ui.gain-bridge"}, {"group-selector", "2"}}),
             uiParamNode("none", {{"bridge", "ui.gain-bridge"}, {"group-selector", ""}}),
             uiParamNode("followed", {{"bridge", "ui.gain-bridge"}, {"group-selector", "ui.groupsel"}})});
    ASSERT_NE(p("followed"), nullptr);
    EXPECT_EQ(p("fixed")->getGroup(), 2);
    EXPECT_EQ(p("fixed")->getGroupSelector(), nullptr);
    EXPECT_TRUE(p("fixed")->getListenMap().findValue(CString("ui.groupsel")) == nullptr);
    EXPECT_EQ(p("none")->getGroup(), 0);
    EXPECT_EQ(p("followed")->getGroupSelector(), find<ulm::CParamGroupSelector>("ui.groupsel"));
    EXPECT_EQ(p("followed")->getGroup(), 0);

    reports();
    ASSERT_EQ(find("ui.groupsel")->setAttr(CString("group-index"), CString("3"), true), nullptr);
    EXPECT_EQ(p("followed")->getGroup(), 3);
    EXPECT_EQ(p("fixed")->getGroup(), 2);
    EXPECT_EQ(reports(), (Lines{"changed followed 0 0"}));
    // The group's values are read.
    EXPECT_EQ(p("followed")->getValue(0, -1)[0], 0.0);
    EXPECT_EQ(p("fixed")->getValue(0, -1)[0], 0.0);
    EXPECT_EQ(p("fixed")->getValue(1, 1)[0], -2.0);
}

TEST_F(UIParam, WhichBridgeUpdatesReachTheControl)
{
    struct Case
    {
        const char* what;
        const char* bridge;
        bool anyGroup;
        int group, replacing;
        const char* report; // null: none
    };
    const Case cases[] = {
        {"another group", "ui.gain-bridge", false, 3, 0, nullptr},
        {"another group, any group wanted", "ui.gain-bridge", true, 3, 0, "changed q 2 5"},
        {"another group of a single-group parameter", "ui.mix-bridge", false, 3, 0, "changed q 2 5"},
        {"every group", "ui.gain-bridge", false, 9999, 0, "changed q 2 5"},
        {"its group", "ui.gain-bridge", false, 1, 0, "changed q 2 5"},
        {"its group, replaced", "ui.gain-bridge", false, 1, 1, "changed q 2 0"},
    };
    for (const Case& k : cases)
    {
        control({uiParamNode("q", {{"bridge", k.bridge},
                             {"group-selector", "1"},
                             {"is-update-on-any-group", k.anyGroup ? "true" : "false"}})});
        ASSERT_NE(p("q"), nullptr) << k.what;
        reports();
        CAttributeMap args;
        args.getOrAdd("group").setInt(k.group);
        args.getOrAdd("element-offset").setInt(2);
        args.getOrAdd("element-count").setInt(5);
        args.getOrAdd("is-replacing").setInt(k.replacing);
        CObject* b = find(k.bridge);
        ASSERT_EQ(b->sendEvent(CString("param-change"), args), nullptr) << k.what;
        EXPECT_EQ(reports(), k.report ? Lines{k.report} : Lines{}) << k.what;
    }
}

TEST_F(UIParam, SimpleValueTextScalingAndLiteralText)
{
    control({uiParamNode("s", {{"is-simple-attr", "true"}, {"simple-min-value", "0.4"}, {"simple-max-value", "1"},
                         {"simple-def-value", "0.55"}}),
             uiParamNode("flat", {{"is-simple-attr", "true"}, {"simple-min-value", "0.5"}, {"simple-max-value", "0.5"}}),
             Node{"test:param-change-log", "changed", {{"sender", "ui.c.s"}, {"event", "value-changed"}}}});
    CUIParam* s = p("s");
    ASSERT_NE(s, nullptr);
    const auto stored = [s] { return ulm_test::text8(s->getAttrString("shared-attribute-value")); };
    const auto store = [s](const char* text) {
        EXPECT_EQ(s->setAttr(CString("shared-attribute-value"), CString(text), true), nullptr);
    };

    // Unusable after init, usable at the first read.
    EXPECT_FALSE(s->isActive());
    store("0.7");
    EXPECT_NEAR(s->getNormValue(0, -1)[0], 0.5, 1e-12);
    EXPECT_TRUE(s->isActive());
    EXPECT_DOUBLE_EQ(s->getValue(0, -1)[0], 0.7);
    store("2");
    EXPECT_EQ(s->getNormValue(0, -1)[0], 1.0);
    store("true");
    EXPECT_EQ(ulm_test::text8(s->getValueText()), "1");
    EXPECT_EQ(s->getValue(0, -1)[0], 1.0);
    store("abc");
    EXPECT_EQ(s->getValue(0, -1)[0], 0.0);
    EXPECT_EQ(s->getNormValue(0, -1)[0], 0.0);
    EXPECT_EQ(p("flat")->getNormValue(0, -1)[0], 0.0);

    reports();
    s->setNormValue(0, -1, values(0.5));
    EXPECT_EQ(stored(), "0.7000");
    s->setValue(0, -1, values(0.25));
    EXPECT_EQ(stored(), "0.5500");
    s->setNormValue(0, -1, values(7.0));
    EXPECT_EQ(stored(), "1.0000");
    s->resetToDefault(0, true, false, -1, -1);
    EXPECT_EQ(stored(), "0.5500");
    // Typed text is stored as it is: never expanded, "false" read as 0.
    s->setStringData(0, CString("{full-name}"), 0);
    EXPECT_EQ(stored(), "{full-name}");
    s->setStringData(0, CString("false"), 0);
    EXPECT_EQ(ulm_test::text8(s->getValueText()), "0");
    // Each write reported to the control and sent as "value-changed".
    EXPECT_EQ(reports().size(), 6u);
    EXPECT_EQ(find<CParamChangeLog>("ui.c.changed")->events.size(), 6u);
    EXPECT_EQ(s->getElementCount(-1), 1);
    EXPECT_EQ(s->getMaxValue(0), 1.0);
    EXPECT_EQ(s->getRangeMin(0), 0.0);
}

TEST_F(UIParam, GestureOpensOneStepAndSubmitsAtTheOutermostEnd)
{
    control({uiParamNode("g", {{"bridge", "ui.gain-bridge"}, {"group-selector", "0"}})});
    CUIParam* g = p("g");
    ASSERT_TRUE(g && g->isActive());
    const std::string l = lid("gain");

    g->beginEdit(0, -1, nullptr, false);
    g->beginEdit(0, -1, nullptr, false);
    g->setNormValue(0, -1, values(0.5));
    g->endEdit(false);
    EXPECT_EQ(takeCommands(), (Lines{"create-undo-data " + id(1) + " 'Gain change (A)' 0 -1",
                                     "change-param " + l + " " + id(1) + " 0 0 1 0 {6}"}));
    g->endEdit(false);
    EXPECT_EQ(takeCommands(), (Lines{"submit-undo-data " + id(1) + " ''"}));

    // Groups given: the label names them; a skipped submit leaves the step open until the next step.
    ulm::CSmallArray<int32_t> groups;
    groups.add(1);
    groups.add(2);
    g->beginEdit(1, 7, &groups, false);
    g->setNormValue(0, -1, values(1.0));
    g->endEdit(true);
    EXPECT_EQ(takeCommands(), (Lines{"create-undo-data " + id(2) + " 'Gain change (B, C)' 1 7",
                                     "change-param " + l + " " + id(2) + " 0 0 1 0 {24}"}));
    EXPECT_FALSE(g->isTransactionStarted());
    g->beginEdit(0, -1, nullptr, false);
    g->setValue(0, -1, values(3.0));
    g->endEdit(false);
    EXPECT_EQ(takeCommands(), (Lines{"remove-undo-data " + id(2),
                                     "create-undo-data " + id(3) + " 'Gain change (A)' 0 -1",
                                     "change-param " + l + " " + id(3) + " 0 0 1 0 {3}",
                                     "submit-undo-data " + id(3) + " ''"}));

    // A gesture without a change leaves nothing pending: a later change opens no step.
    g->beginEdit(1, 5, &groups, false);
    g->endEdit(false);
    EXPECT_FALSE(g->isBeginPending());
    g->setValue(0, -1, values(4.0));
    EXPECT_EQ(takeCommands(), (Lines{"change-param " + l + " -1 0 0 1 0 {4}"}));

    // Without undo only the values go.
    g->beginEdit(0, -1, nullptr, true);
    g->setValue(0, -1, values(5.0));
    g->endEdit(false);
    EXPECT_EQ(takeCommands(), (Lines{"change-param " + l + " -1 0 0 1 0 {5}"}));
}

// While a gesture is open, the values it sent stand against what the audio side reports for them (its own older
// values coming back late, a host's echo): no control of the bridge moves back, while another element still
// follows. At the gesture's end the controls are told and show the parameter's current value; after it a
// report shows at once. A UI parameter destroyed inside its gesture leaves the bridge holding nothing.
TEST_F(UIParam, AGesturesValuesStandAgainstOlderReportsUntilItEnds)
{
    control({uiParamNode("g", {{"bridge", "ui.gain-bridge"}, {"group-selector", "0"}}),
             uiParamNode("h", {{"bridge", "ui.gain-bridge"}, {"group-selector", "0"}, {"element", "1"}})});
    CUIParam* g = p("g");
    CUIParam* h = p("h");
    ASSERT_TRUE(g && h && g->isActive());
    ulm::CParamBridge* gain = bridge("gain");

    g->beginEdit(0, -1, nullptr, true);
    g->setValue(0, -1, values(3.0));
    g->setValue(0, -1, values(6.0));
    setAudioValue("gain", 0, 0, 3.0); // the first value, echoed after the second was sent
    setAudioValue("gain", 0, 1, 7.0);
    EXPECT_EQ(g->getValue(0, -1)[0], 6.0);
    EXPECT_EQ(h->getValue(0, -1)[0], 7.0);
    reports();
    g->endEdit(false);
    EXPECT_EQ(g->getValue(0, -1)[0], 3.0) << "the parameter's value now";
    Lines told = reports();
    std::sort(told.begin(), told.end()); // the bridge's listeners in no fixed order
    EXPECT_EQ(told, (Lines{"changed g 0 1", "changed h 0 1"}));
    setAudioValue("gain", 0, 0, 9.0);
    EXPECT_EQ(g->getValue(0, -1)[0], 9.0);

    // A gesture whose last value came back as sent ends without a word.
    g->beginEdit(0, -1, nullptr, true);
    g->setValue(0, -1, values(4.0));
    reports();
    g->endEdit(false);
    EXPECT_EQ(reports(), Lines{});
    EXPECT_EQ(gain->getGestureDepth(), 0);

    g->beginEdit(0, -1, nullptr, true);
    g->setValue(0, -1, values(12.0));
    g->destroy();
    EXPECT_EQ(gain->getGestureDepth(), 0);
    setAudioValue("gain", 0, 0, 1.0);
    EXPECT_EQ(gain->getPlainValueAt(0, 0), 1.0);
}

TEST_F(UIParam, ReadsAndResetsThroughTheBridge)
{
    control({uiParamNode("g", {{"bridge", "ui.gain-bridge"}, {"group-selector", "1"}}),
             uiParamNode("m", {{"bridge", "ui.mode-bridge"}, {"group-selector", "0"}}),
             uiParamNode("b", {{"bridge", "ui.blob-bridge"}, {"group-selector", "0"}}),
             uiParamNode("off", {{"bridge", "ui.gain-bridge"}, {"element", "-1"}}),
             uiParamNode("none", {})});
    CUIParam* g = p("g");
    ASSERT_TRUE(g && g->isActive());
    EXPECT_EQ(g->getElementCount(-1), 3);
    EXPECT_EQ(g->getElementCount(0), 6);
    EXPECT_EQ(g->getElementSize(), 1);
    EXPECT_EQ(g->getMaxValue(0), 24.0);
    EXPECT_EQ(g->getRangeMin(0), -12.0);
    EXPECT_EQ(g->getMaxValue(1), 0.0);
    EXPECT_EQ(g->getValue(2, -1)[0], -3.0);
    EXPECT_NEAR(g->getNormValue(2, -1)[0], 0.25, 1e-12);
    EXPECT_EQ(g->getPlainValueAt(1, 0), 2.0); // the bridge's values: group 0
    CString text;
    // Negative format codes count as 0.
    g->getValueText(0, text, -3, -1, 0);
    EXPECT_EQ(ulm_test::text8(text), "-1.00");
    g->getValueText(0, text, 0, 2, 0);
    EXPECT_EQ(ulm_test::text8(text), "0.00");
    // Element 3 is past group 1's elements: no state text.
    EXPECT_FALSE(g->getStateText(3, 0, text));

    const double mode[1] = {2.6};
    bridge("mode")->setElementValue(0, 0, mode);
    ASSERT_TRUE(p("m")->getStateText(0, 0, text));
    EXPECT_EQ(ulm_test::text8(text), "Brick");
    CByteBuffer raw;
    EXPECT_TRUE(p("b")->getRawData(0, 0, raw));
    EXPECT_EQ(raw.size(), 0u); // no value yet
    // A value index past the element: the empty block.
    bridge("blob")->setRawData(0, 0, 0, CByteBuffer("abc", 3));
    ASSERT_TRUE(p("b")->getRawData(0, 0, raw));
    EXPECT_EQ(raw.size(), 3u);
    ASSERT_TRUE(p("b")->getRawData(0, 1, raw));
    EXPECT_EQ(raw.size(), 0u);

    // Unusable and unbound: zeros, empty texts, no commands.
    for (const char* name : {"off", "none"})
    {
        CUIParam* u = p(name);
        ASSERT_NE(u, nullptr) << name;
        EXPECT_EQ(u->getValue(0, -1)[0], 0.0) << name;
        EXPECT_EQ(u->getElementCount(-1), 0) << name;
        EXPECT_EQ(u->getMaxValue(0), 0.0) << name;
        EXPECT_FALSE(u->getStateText(0, 0, text)) << name;
        u->getValueText(0, text, 0, -1, 0);
        EXPECT_TRUE(text.isEmpty()) << name;
        u->beginEdit(0, -1, nullptr, false);
        u->setNormValue(0, -1, values(0.5));
        u->resetToDefault(0, true, false, -1, -1);
        u->endEdit(false);
        EXPECT_FALSE(u->isActive()) << name;
    }
    takeCommands();

    // A reset with its own step, one under a given id.
    const std::string l = lid("gain");
    g->resetToDefault(1, true, false, -1, -1);
    g->resetToDefault(0, false, false, 2, 99);
    const Lines sent = takeCommands();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0], "create-undo-data " + id(1) + " 'Gain reset (B)' 0 -1");
    EXPECT_EQ(sent[1].rfind("reset-param " + l + " 1 1 " + id(1), 0), 0u) << sent[1];
    EXPECT_EQ(sent[2], "submit-undo-data " + id(1) + " ''");
    EXPECT_EQ(sent[3].rfind("reset-param " + l + " 2 0 99", 0), 0u) << sent[3];

    // A copy between groups: one step labelled for the written group.
    g->copyToGroup(3);
    const Lines copied = takeCommands();
    ASSERT_EQ(copied.size(), 5u);
    EXPECT_EQ(copied.front(), "create-undo-data " + id(2) + " 'Gain change (D)' 0 -1");
    EXPECT_EQ(copied.back(), "submit-undo-data " + id(2) + " ''");
    g->copyFromGroup(1);
    EXPECT_TRUE(takeCommands().empty());
}

TEST_F(UIParam, InitialisationErrors)
{
    const std::string parent = loadError({Node{"core:object", "plain", {}, {uiParamNode("p", {})}}});
    EXPECT_NE(parent.find("Parent object does not support ui-param."), std::string::npos) << parent;
    for (const char* path : {"ui.nowhere", "ui.gain-bridge"})
    {
        const std::string shared = loadError({Node{"test:bound-object", "c", {}, {uiParamNode("p", {{"shared-attribute", path}})}}});
        EXPECT_NE(shared.find(std::string("Invalid parameter shared attribute '") + path + "'."), std::string::npos)
            << shared;
    }
    const std::string bridge = loadError({Node{"test:bound-object", "c", {}, {uiParamNode("p", {{"bridge", "ui.c"}})}}});
    EXPECT_FALSE(bridge.empty());
}

struct SharedUIParam : UIParam
{
    SharedUIParam()
    {
        ulm::CAppData::createScope(ulm::CAppData::kScopeLocal, CString("Maker"), CString("Audio Plug-Ins"),
                                   CString("Product"));
    }
    ~SharedUIParam() override
    {
        if (editor) editor->destroy();
        editor = nullptr;
        ulm::CAppData::destroyScope(ulm::CAppData::kScopeLocal);
    }
};

TEST_F(SharedUIParam, SharedValueFollowsItsAttribute)
{
    loadWith({Node{"core:shared-attribute", "drag",
                   {{"storage-type", "local"}, {"attribute", "precision"}, {"data-name", "drag-precision"},
                    {"def-value", "0.25"}}},
              Node{"test:bound-object", "c", {},
                   {uiParamNode("sh", {{"shared-attribute", "ui.drag"},
                                 {"shared-attribute-value", "{*/ui.drag precision}"}})}}});
    CUIParam* sh = p("sh");
    ASSERT_NE(sh, nullptr);
    EXPECT_TRUE(sh->isActive());
    EXPECT_EQ(sh->getValue(0, -1)[0], 0.25);
    EXPECT_EQ(sh->getNormValue(0, -1)[0], 0.25); // not scaled outside simple-attr mode
    EXPECT_EQ(sh->getElementSize(), 1);
    EXPECT_EQ(sh->getMaxValue(0), 0.0);

    reports();
    sh->setNormValue(0, -1, values(0.5));
    // Written to the item; the value comes back through the shared attribute.
    EXPECT_EQ(sh->getValue(0, -1)[0], 0.25);
    rig.pump();
    EXPECT_EQ(sh->getValue(0, -1)[0], 0.5);
    EXPECT_EQ(reports(), (Lines{"changed sh 0 0"}));
    sh->resetToDefault(0, true, false, -1, -1);
    rig.pump();
    EXPECT_EQ(ulm_test::text8(sh->getValueText()), "0.2500");
}

} // namespace
