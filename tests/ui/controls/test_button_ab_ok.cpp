// The A/B button with the plug-in control (the order of a click's effects, display from the parameter, the
// captions' shift, a late copy button, working without the state parameter, failures of init and initChilds),
// and the OK button's temporary title.
#include <gtest/gtest.h>

#include <functional>

#include "UI/CIntervalTimer.h"
#include "UI/Controls/CButtonAB.h"
#include "UI/Controls/CButtonOK.h"
#include "button_test_support.h"

using namespace buttontest;
using ulm::CButtonAB;
using ulm::CButtonOK;

namespace {

// "test:probe": its event "probe" records the lines the fixture's probe function gives at that moment.
class CProbe : public CObject
{
public:
    static CObject* create() { return new CProbe; }
    static void setupClass(ulm::CClassRecord& record)
    {
        CObject::setupClass(record);
        // This binding is what lets the "probe" command's run-event reach onProbe by name.
        ULM_BIND_EVENT(record, "Test/CProbe", CProbe, "probe", onProbe);
    }
    // Runs inside the release's command, so it sees the tree as it stands at that moment. Without
    // a function set it records nothing, and the null return means no error, so loads that never
    // set one still click through.
    CError* onProbe()
    {
        if (probe) probe(seen);
        return nullptr;
    }
    std::function<void(std::vector<std::string>&)> probe;
    // Lines pile up from one release to the next, so a test clears them before the step it wants
    // to look at.
    std::vector<std::string> seen;
};

// The area below takes a bare pointer to these rows with no count, so the empty last row marks the
// end.
const ulm::CCreatorRow kProbeRows[] = {
    {"test:probe", &CProbe::create, &CProbe::setupClass},
    {"", nullptr, nullptr},
};
const ulm::CCreatorArea kProbeArea = {"ui-button-ab-test", {kProbeRows, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                            nullptr, nullptr}};

struct ButtonAB : ButtonFixture
{
    // The area is added before the fixture's own set-up and removed after its tear-down, so
    // "test:probe" can be created as long as the fixture is up. A failed ASSERT returns at once
    // and leaves the fixture's set-up undone.
    static void SetUpTestSuite()
    {
        ASSERT_EQ(ulm::CClassRegistry::addArea(kProbeArea), nullptr);
        ButtonFixture::SetUpTestSuite();
    }
    static void TearDownTestSuite()
    {
        ButtonFixture::TearDownTestSuite();
        ulm::CClassRegistry::removeArea(kProbeArea);
    }

    static Node pluginControl()
    {
        return Node{"ui:plugin-control", "plugin-control",
                    {{"interface-client", "ui.interface-client"}, {"param-registry", "plugin.param-registry"}}};
    }
    // With withA false the "a" caption is left out, which makes the A/B button fail to load with
    // an error naming ".labels.a".
    static Node labels(bool withA = true)
    {
        std::vector<Node> kids;
        if (withA) kids.push_back(Node{"ui:view", "a", {{"placement", "top"}, {"height", "10"}}});
        kids.push_back(Node{"ui:view", "b", {{"placement", "top"}, {"height", "10"}}});
        return Node{"ui:view", "labels", {{"placement", "top"}}, std::move(kids)};
    }
    // The A/B button "ab" (with the state parameter on "power" when withState) and the copy button "ab-copy", the
    // plug-in control placed before the views, and the probe "ui.probe" run by the A/B button's release.
    CError* loadAB(bool withState, bool withCopy = true, bool withControl = true, bool withA = true)
    {
        // The probe is a command on the button's release, so what it records shows which of the
        // click's effects were finished before the release commands ran.
        std::vector<Node> kids = {labels(withA), command("probe", "mouse-release",
                                                         {{"run-event", "probe"}, {"run-event-target", "ui.probe"}})};
        if (withState)
            kids.push_back(Node{"ui:ui-param", "ui-param-ab-state", {{"bridge", "ui.power-bridge"}, {"group-selector", ""}}});
        // "^ab-copy" names a sibling: from "ui.root.ab" it leads to "ui.root.ab-copy". The path is
        // given even when withCopy is false, and the load still succeeds then.
        std::vector<Node> views = {
            button("ab", {{"copy-button-path", "^ab-copy"}, {"is-picture", "true"}}, std::move(kids), "ui:button-ab")};
        if (withCopy) views.push_back(button("ab-copy", {}, {}, "ui:button-base"));
        Node tree = withKids({Node{"test:probe", "probe"}}, std::move(views));
        std::vector<Node>& uiKids = tree.kids.at(0).kids;
        // Loading an A/B button looks for "ui.plugin-control" and fails without it, so the control
        // goes to the front of the list.
        if (withControl) uiKids.insert(uiKids.begin(), pluginControl());
        return loadTree(std::move(tree));
    }
    CButtonAB* ab() const { return find<CButtonAB>("ui.root.ab"); }
    ulm::CButton* copy() const { return find<ulm::CButton>("ui.root.ab-copy"); }
    // The caption being shown has the colour "Selection" and the other one "ButtonAB", so this
    // tells which side the button displays.
    std::string colour(const char* label) const
    {
        return ulm_test::text8(find("ui.root.ab.labels." + std::string(label))->getAttrString("color"));
    }
    std::string border(const char* label) const
    {
        return ulm_test::text8(find("ui.root.ab.labels." + std::string(label))->getAttrString("outer-border"));
    }
    // The switch belongs to a press followed by a release. An empty text from run means the event
    // gave no error.
    void click()
    {
        EXPECT_EQ(run(ab(), "mouse-press"), "");
        EXPECT_EQ(run(ab(), "mouse-release"), "");
    }
};

TEST_F(ButtonAB, ClickWritesTheStateRunsOnAbAndShowsBBeforeTheReleaseCommands)
{
    ASSERT_EQ(loadAB(true), nullptr);
    ASSERT_NE(ab(), nullptr);
    EXPECT_TRUE(ab()->isA());
    EXPECT_EQ(colour("a"), "Selection");
    EXPECT_EQ(colour("b"), "ButtonAB");
    auto* probe = find<CProbe>("ui.probe");
    // takeCommands empties the queue, so the second click's record holds that click's commands
    // alone. The two digits are the "b-state" of the button and of its copy button: "11 Selection"
    // means both are on and caption "b" is highlighted.
    probe->probe = [this](std::vector<std::string>& seen) {
        for (const std::string& c : takeCommands())
            seen.push_back(c);
        seen.push_back(std::string("b-state ") + (state(ab(), "b-state") ? "1" : "0") +
                       (state(copy(), "b-state") ? "1" : "0") + " " + colour("b"));
    };
    // "listen-registry" went out at load; the ids: the registry listener is the client's first.
    const std::string registry = id(1);

    click();
    // The order is the point: the parameter is written with {1}, then the presets are exchanged,
    // then the probe finds B already on display. The second click does the same with {0} and ends
    // at A.
    EXPECT_EQ(probe->seen, (std::vector<std::string>{"change-param " + id(5) + " -1 0 0 1 0 {1}",
                                                     "exchange-shadow-preset " + registry, "b-state 11 Selection"}));
    EXPECT_EQ(audioValue("power"), 1.0);
    probe->seen.clear();
    click();
    EXPECT_EQ(probe->seen, (std::vector<std::string>{"change-param " + id(5) + " -1 0 0 1 0 {0}",
                                                     "exchange-shadow-preset " + registry, "b-state 00 ButtonAB"}));
    EXPECT_TRUE(ab()->isA());
    EXPECT_EQ(colour("a"), "Selection");

    // A value from the parameter (an undo, the host) shows B and sends nothing.
    probe->seen.clear();
    // The value is set on the parameter itself, without a click, and the pump lets it arrive at
    // the button. An exchange sent here would swap the presets a second time for a change that was
    // merely being displayed.
    rig.param("bind.power")->setValue(0, nullptr, nullptr, 1.0);
    rig.pump();
    EXPECT_FALSE(ab()->isA());
    EXPECT_TRUE(state(ab(), "b-state"));
    EXPECT_TRUE(state(copy(), "b-state"));
    EXPECT_EQ(colour("b"), "Selection");
    EXPECT_EQ(takeCommands(), (std::vector<std::string>{}));
}

// Plus one on the left and top with minus one on the right and bottom moves a caption one unit
// right and down and keeps its size. Both a cancel and a release must take the shift back, or the
// captions would stay displaced.
TEST_F(ButtonAB, PressShiftsBothCaptions)
{
    ASSERT_EQ(loadAB(false), nullptr);
    EXPECT_EQ(run(ab(), "mouse-press"), "");
    EXPECT_EQ(border("a"), "LT1 BR-1");
    EXPECT_EQ(border("b"), "LT1 BR-1");
    EXPECT_EQ(run(ab(), "mouse-cancel"), "");
    EXPECT_EQ(border("a"), "");
    EXPECT_EQ(border("b"), "");
    EXPECT_EQ(run(ab(), "mouse-press"), "");
    EXPECT_EQ(run(ab(), "mouse-release"), "");
    EXPECT_EQ(border("a"), "");
    EXPECT_EQ(border("b"), "");
}

TEST_F(ButtonAB, WithoutTheStateParameterClicksStillSwitch)
{
    ASSERT_EQ(loadAB(false), nullptr);
    EXPECT_FALSE(ab()->isDisabled);
    click();
    EXPECT_FALSE(ab()->isA());
    EXPECT_TRUE(state(ab(), "b-state"));
    click();
    EXPECT_TRUE(ab()->isA());
    EXPECT_FALSE(state(ab(), "b-state"));
    // Two clicks give two exchanges and no "change-param": with no parameter to write, the button
    // itself keeps track of the side.
    EXPECT_EQ(takeCommands(), (std::vector<std::string>{"exchange-shadow-preset " + id(1),
                                                        "exchange-shadow-preset " + id(1)}));
}

TEST_F(ButtonAB, LateCopyButtonGetsTheStateWhenReady)
{
    ASSERT_EQ(loadAB(false, false), nullptr);
    click();
    EXPECT_FALSE(ab()->isA());
    ulm::CButton* made = nullptr;
    CAttributeMap init;
    init.getOrAdd("has-view-states").setString(CString("true"));
    init.getOrAdd("placement").setString(CString("top"));
    // The button already stands at B when its copy button is made. No click follows, so the
    // "b-state" checked below must have been handed over during this call.
    CError* e = find("ui.root")->createChild(made, CString("ui:button-base"), CString("ab-copy"), false, &init, nullptr);
    ASSERT_EQ(e, nullptr) << ulm_test::text8(CError::getText(e));
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(state(made, "b-state"));
}

TEST_F(ButtonAB, MissingCaptionOrControlFails)
{
    CError* e = loadAB(false, true, true, false);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(ulm_test::text8(CError::getText(e)).find(".labels.a"), std::string::npos)
        << ulm_test::text8(CError::getText(e));
    // The test owns the error that a failed load returns and releases it before loading the next
    // tree.
    CError::release(e);
    e = loadAB(false, true, false);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(ulm_test::text8(CError::getText(e)).find("Unable to find object 'ui.plugin-control'"), std::string::npos)
        << ulm_test::text8(CError::getText(e));
    CError::release(e);
}

TEST_F(ButtonAB, PluginControlSendsOnlyWhileListening)
{
    // "idle" is given an interface client but no parameter registry, while the second control has
    // both. The button reaches "on-copy" through its release command, the way a real click would.
    loadWith({Node{"ui:plugin-control", "idle", {{"interface-client", "ui.interface-client"}}}, pluginControl()},
             {button("copy-button", {},
                     {command("copy", "mouse-release", {{"run-event", "on-copy"}, {"run-event-target", "ui.plugin-control"}})},
                     "ui:button-base")});
    // Listening started at load; the idle one has no registry and sends nothing.
    EXPECT_EQ(run(find("ui.idle"), "on-ab"), "");
    EXPECT_EQ(run(find("ui.idle"), "on-copy"), "");
    EXPECT_EQ(takeCommands(), (std::vector<std::string>{}));
    EXPECT_EQ(run(find("ui.plugin-control"), "on-ab"), "");
    EXPECT_EQ(run(find("ui.plugin-control"), "on-ab"), "");
    EXPECT_EQ(run(find("ui.root.copy-button"), "mouse-release"), "");
    // Two "on-ab" events in a row give two exchanges, since they are not merged, and "on-copy"
    // sends an update instead.
    EXPECT_EQ(takeCommands(), (std::vector<std::string>{"exchange-shadow-preset " + id(1),
                                                        "exchange-shadow-preset " + id(1),
                                                        "update-shadow-preset " + id(1)}));
    // Destroying the control ends its listening, with the same id that its other commands carried.
    find("ui.plugin-control")->destroy();
    EXPECT_EQ(takeCommands(), (std::vector<std::string>{"unlisten-registry " + id(1)}));
}

struct ButtonOK : ButtonFixture
{
};

TEST_F(ButtonOK, ShowsTheOkTitleForTheTimeoutAtItsWidth)
{
    auto* ok = loadButton<CButtonOK>(button("ok", {{"title", "Copy"}, {"width", "80"}, {"ok-title", "OK"},
                                                   {"ok-title-timeout", "0.8"}, {"timer-tag", "ui:interval-timer"}},
                                            {}, "ui:button-ok"));
    ASSERT_NE(ok, nullptr);
    // The description's width word stays for after the temporary title.
    ASSERT_EQ(set(ok, "width", "compact"), "");
    // While "width" holds the word "compact", the layout takes its number from here, so the button
    // is 80 wide.
    ASSERT_EQ(set(ok, "compact-width", "80"), "");
    ASSERT_EQ(ok->lastTotalRect()[2], 80.0);
    // Nothing shown yet: hiding keeps the title.
    ASSERT_EQ(run(ok, "hide-ok-title"), "");
    EXPECT_EQ(ulm_test::text8(ok->getAttrString("title")), "Copy");

    ASSERT_EQ(run(ok, "show-ok-title"), "");
    EXPECT_TRUE(ok->isShowingOkTitle());
    EXPECT_EQ(ulm_test::text8(ok->getAttrString("title")), "OK");
    // The width is now a fixed 80 in place of the word, so the shorter title "OK" cannot shrink
    // the button.
    EXPECT_EQ(ok->getAttrDouble("width"), 80.0);
    auto* timer = find<ulm::CIntervalTimer>("ui.root.ok.ok-wait-timer");
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->getInterval(), 0.8);

    // A second request while showing changes nothing, and does not restart the time.
    rig.pump();
    // This comes at frame 1. Had it restarted the time, the tick would fall on frame 33 and the
    // title would still be "OK" at the check after frame 32.
    ASSERT_EQ(run(ok, "show-ok-title"), "");
    EXPECT_EQ(find("ui.root.ok.ok-wait-timer#2"), nullptr);
    EXPECT_EQ(ulm_test::text8(ok->getAttrString("title")), "OK");

    // Frames: no tick before 0.8 s, then the title and the width word come back and the timer goes.
    for (int frame = 2; frame < 32; ++frame)
    {
        rig.pump();
        ASSERT_EQ(run(timer, "update-timer"), "");
    }
    EXPECT_TRUE(ok->isShowingOkTitle());
    rig.pump();
    ASSERT_EQ(run(timer, "update-timer"), "");
    EXPECT_FALSE(ok->isShowingOkTitle());
    EXPECT_EQ(ulm_test::text8(ok->getAttrString("title")), "Copy");
    EXPECT_EQ(ulm_test::text8(ok->getAttrString("width")), "compact");
    // The timer is looked for after one more pump, so it need not be gone while its own tick is
    // still being handled.
    rig.pump();
    EXPECT_EQ(find("ui.root.ok.ok-wait-timer"), nullptr);

    // And again.
    ASSERT_EQ(run(ok, "show-ok-title"), "");
    EXPECT_EQ(ulm_test::text8(ok->getAttrString("title")), "OK");
    EXPECT_NE(find("ui.root.ok.ok-wait-timer"), nullptr);
}

TEST_F(ButtonOK, KeepsItsWidthAtTheScaleTheWindowIsDrawnAt)
{
    auto* ok = loadButton<CButtonOK>(button("ok", {{"title", "Copy"}, {"width", "48"}, {"ok-title", "OK"},
                                                   {"ok-title-timeout", "0.8"}, {"timer-tag", "ui:interval-timer"}},
                                            {}, "ui:button-ok"));
    ASSERT_NE(ok, nullptr);
    auto* root = find<ulm::CView>("ui.root");
    ulm::CViewArea* area = root->getArea();
    *area->scaleRecord() = ulm::SAreaScale{2.0, 0.5, 2.0, 0.5};
    // At scale 2 a width of 48 view units is laid out as 96 pixels, so the two units can be told
    // apart.
    area->setScale(2.0, 2.0);
    ASSERT_EQ(root->requestViewAreaUpdate(), nullptr);
    rig.pump();
    ASSERT_EQ(ok->lastTotalRect()[2], 96.0);
    ASSERT_EQ(run(ok, "show-ok-title"), "");
    rig.pump();
    // The width kept must be in view units, 96 / 2 = 48. Storing the 96 pixels as they are would
    // make the next layout 192 wide.
    EXPECT_EQ(ok->getAttrDouble("width"), 48.0);
    EXPECT_EQ(ok->lastTotalRect()[2], 96.0);
}

// "ui:view" can be created but is not an interval timer, so showing fails after the title may
// already have changed. The error must leave the button as it was, since no tick would ever bring
// "Copy" back.
TEST_F(ButtonOK, TimerThatCannotBeMadeBringsTheTitleBack)
{
    auto* ok = loadButton<CButtonOK>(button("ok", {{"title", "Copy"}, {"width", "80"}, {"ok-title", "OK"},
                                                   {"ok-title-timeout", "0.8"}, {"timer-tag", "ui:view"}},
                                            {}, "ui:button-ok"));
    ASSERT_NE(ok, nullptr);
    EXPECT_NE(run(ok, "show-ok-title"), "");
    EXPECT_FALSE(ok->isShowingOkTitle());
    EXPECT_EQ(ulm_test::text8(ok->getAttrString("title")), "Copy");
    EXPECT_EQ(ok->getAttrDouble("width"), 80.0);
    // Nothing may stay behind under the timer's name either.
    EXPECT_EQ(find("ui.root.ok.ok-wait-timer"), nullptr);
}

} // namespace
