// The small views around the editor's windows: the last-check date (stored date, template, the page opened once),
// the mouse-move notifier (parent first, then the target, arguments unchanged), the status line's jumps, the
// window drag (one move per pointer move, constrain on release and on a lost capture) and the error window's
// copy to the clipboard.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "Audio/CAudioParamCollector.h"
#include "Core/CAppData.h"
#include "Core/CClassRecord.h"
#include "Core/CClipboard.h"
#include "UI/CHIDInfo.h"
#include "UI/CUIServiceCreators.h"
#include "UI/CURLOpener.h"
#include "UI/Controls/CLastCheckDate.h"
#include "UI/Controls/CMouseMoveNotifier.h"
#include "UI/Controls/CStatusLineController.h"
#include "UI/Controls/CWinDrag.h"
#include "controls_fixture.h"

using namespace ulm;
using namespace uitest;
using namespace controltest;

namespace {

// "test:mouse-rec": records every mouse event by name with the "x" and "y" it came with; "fail-press" makes a
// press fail.
class MouseRecorder : public CView
{
public:
    static CObject* create() { return new MouseRecorder; }

    struct SHeard
    {
        std::string name;
        double x = -1.0;
        double y = -1.0;
    };

    CError* onMouseCancel() override { return heard("mouse-cancel", nullptr); }
    CError* onMouseEnter() override { return heard("mouse-enter", nullptr); }
    CError* onMouseExit() override { return heard("mouse-exit", nullptr); }
    CError* onMouseMove(CAttributeMap& a) override { return heard("mouse-move", &a); }
    CError* onMousePress(CAttributeMap& a) override
    {
        if (getAttrBool("fail-press"))
            return ULM_ERROR(nullptr, "Test/MouseRecorder", emptyString(), "@ulmstr_Test_onMousePress_Failed Press failed.");
        return heard("mouse-press", &a);
    }
    CError* onMouseRelease(CAttributeMap& a) override { return heard("mouse-release", &a); }
    CError* onMouseWheel(CAttributeMap& a) override { return heard("mouse-wheel", &a); }

    std::vector<SHeard> events;

private:
    CError* heard(const char* name, CAttributeMap* a)
    {
        SHeard h{name};
        if (a)
        {
            if (CAttribute* x = a->find("x"))
                h.x = x->getDouble();
            if (CAttribute* y = a->find("y"))
                h.y = y->getDouble();
        }
        events.push_back(h);
        return nullptr;
    }
};

// "test:window-xy": a window object as a drag sees it: "actual-x"/"actual-y", one handler for "x" and "y" that
// records each move, and counters of "constrain-window" and "heard".
class WindowRecorder : public CObject
{
public:
    static CObject* create() { return new WindowRecorder; }
    static void setupClass(CClassRecord& record)
    {
        CObject::setupClass(record);
        ULM_BIND_ATTR_NAMED(record, "Test/WindowRecorder", WindowRecorder, "x", attrXY);
        ULM_BIND_ATTR_NAMED(record, "Test/WindowRecorder", WindowRecorder, "y", attrXY);
        ULM_BIND_EVENT(record, "Test/WindowRecorder", WindowRecorder, "constrain-window", onConstrainWindow);
        ULM_BIND_EVENT(record, "Test/WindowRecorder", WindowRecorder, "heard", onHeard);
    }
    CError* attrXY(CAttribute&)
    {
        moves.push_back({getAttrDouble("x"), getAttrDouble("y")});
        return nullptr;
    }
    CError* onConstrainWindow()
    {
        ++constrains;
        return nullptr;
    }
    CError* onHeard()
    {
        ++heard;
        return nullptr;
    }

    std::vector<std::pair<double, double>> moves;
    int constrains = 0;
    int heard = 0;
};

const CCreatorRow kHelperRows[] = {
    {"test:mouse-rec", &MouseRecorder::create, &CView::setupClass},
    {"test:window-xy", &WindowRecorder::create, &WindowRecorder::setupClass},
    {"", nullptr, nullptr},
};
const CCreatorArea kHelperArea = {"ui-window-helpers-test",
                                  {kHelperRows, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};

struct WindowHelpers : ControlsFixture
{
    static void SetUpTestSuite()
    {
        // The URL opener's row comes with the window services.
        for (CError* e : {CClassRegistry::addArea(kHelperArea), addUIServiceCreators()})
            ASSERT_EQ(e, nullptr) << errorText(e);
        ControlsFixture::SetUpTestSuite();
    }
    static void TearDownTestSuite()
    {
        ControlsFixture::TearDownTestSuite();
        CClassRegistry::removeArea(getUIServiceCreatorArea());
        CClassRegistry::removeArea(kHelperArea);
        CClassRegistry::instance().reset();
    }

    static CError* press(CView* v, const char* event, double x, double y)
    {
        CAttributeMap args;
        args.getOrAdd("x").setDouble(x);
        args.getOrAdd("y").setDouble(y);
        return v->runEvent(CString(event), args);
    }
};

// ---- Last-check date

std::time_t julySixth() { return 1594036800; } // 2020-07-06 12:00 UTC: the 6th in every zone from -11 to +11

struct LastCheckDate : WindowHelpers
{
    LastCheckDate()
    {
        CAppData::createScope(CAppData::kScopeLocal, CString("Maker"), CString("Audio Plug-Ins"), CString("Product"));
        CAppData::getLocal()->setBundleFolder(CString((m_temp.path() + "/plugins/").c_str()));
        CURLOpener::setLauncher(launcher);
        CLastCheckDate::setWallClock(&julySixth);
    }
    ~LastCheckDate() override
    {
        CLastCheckDate::setWallClock(nullptr);
        CURLOpener::setLauncher(nullptr);
        CAppData::destroyScope(CAppData::kScopeLocal);
    }

    CLastCheckDate* loadDate(const char* title)
    {
        Node node = textView("date", {{"title", title}}, "ui:last-check-date");
        node.kids.push_back(Node{"ui:url-opener", "url-opener", {{"url", "https://example.com/check?v=3"}}});
        if (!loadViews({node}))
            return nullptr;
        return view<CLastCheckDate>("ui.root.date");
    }

    static std::string stored()
    {
        return ulm_test::text8(
            CAudioParamCollector::readSharedString(CAppData::getLocal(), CString("last-check-date"), CString()));
    }

    std::shared_ptr<platform::RecordingUrlLauncher> launcher = std::make_shared<platform::RecordingUrlLauncher>();
    ulm_test::TempFolder m_temp;
};

TEST_F(LastCheckDate, CheckStoresTheDateAndOpensThePageOnce)
{
    CLastCheckDate* d = loadDate("(last checked on %date%)");
    ASSERT_NE(d, nullptr) << lastError;
    // No stored date: nothing shown, not the template.
    EXPECT_EQ(ulm_test::text8(d->getAttrString("title")), "");
    EXPECT_EQ(ulm_test::text8(d->getTitleTemplate()), "(last checked on %date%)");

    CError* e = d->runEvent(CString("check"));
    ASSERT_EQ(e, nullptr) << errorText(e);
    EXPECT_EQ(stored(), "Jul 6, 2020");
    EXPECT_EQ(ulm_test::text8(d->getAttrString("title")), "(last checked on Jul 6, 2020)");
    EXPECT_EQ(ulm_test::text8(d->getTitle()), "(last checked on Jul 6, 2020)");
    // The page opens later, on the main loop, once.
    EXPECT_TRUE(launcher->launches.empty());
    loop->pump();
    ASSERT_EQ(launcher->launches.size(), 1u);
    EXPECT_EQ(launcher->launches[0].back(), "https://example.com/check?v=3");

    // A new view reads the stored date.
    d = loadDate("%date% and %date%");
    ASSERT_NE(d, nullptr) << lastError;
    EXPECT_EQ(ulm_test::text8(d->getAttrString("title")), "Jul 6, 2020 and Jul 6, 2020");
    d = loadDate("checked");
    ASSERT_NE(d, nullptr) << lastError;
    EXPECT_EQ(ulm_test::text8(d->getAttrString("title")), "checked");
}

TEST_F(LastCheckDate, StoredTextIsShownAsTyped)
{
    CAudioParamCollector::writeSharedString(CAppData::getLocal(), CString("last-check-date"),
                                            CString("{*/ui.palette x} %date%"), nullptr);
    CLastCheckDate* d = loadDate("on %date%.");
    ASSERT_NE(d, nullptr) << lastError;
    // Neither expanded nor searched again for the placeholder it holds.
    EXPECT_EQ(ulm_test::text8(d->getAttrString("title")), "on {*/ui.palette x} %date%.");
}

TEST_F(LastCheckDate, WithoutAnOpenerTheDateIsStillStored)
{
    ASSERT_TRUE(loadViews({textView("date", {{"title", "%date%"}}, "ui:last-check-date")})) << lastError;
    auto* d = view<CLastCheckDate>("ui.root.date");
    CError* e = d->runEvent(CString("check"));
    ASSERT_EQ(e, nullptr) << errorText(e);
    loop->pump();
    EXPECT_TRUE(launcher->launches.empty());
    EXPECT_EQ(stored(), "Jul 6, 2020");
    EXPECT_EQ(ulm_test::text8(CLastCheckDate::formatDate(1583020800)), "Mar 1, 2020"); // noon UTC, 1 March 2020
}

// ---- Mouse-move notifier

struct Notifier : WindowHelpers
{
    // A parent recorder holding the notifier, and a target recorder beside the parent.
    CMouseMoveNotifier* loadNotifier(Node::Attrs attrs, Node::Attrs parentAttrs = {})
    {
        attrs.emplace_back("target-view", "^^target");
        Node notifier{"ui:mouse-move-notifier", "notifier", std::move(attrs)};
        if (!loadViews({Node{"test:mouse-rec", "parent", std::move(parentAttrs), {notifier}},
                        Node{"test:mouse-rec", "target"}}))
            return nullptr;
        return view<CMouseMoveNotifier>("ui.root.parent.notifier");
    }
    MouseRecorder* parent() const { return view<MouseRecorder>("ui.root.parent"); }
    MouseRecorder* target() const { return view<MouseRecorder>("ui.root.target"); }
};

TEST_F(Notifier, PressReachesOnlyTheParentWithItsArguments)
{
    CMouseMoveNotifier* n = loadNotifier({{"is-send-to-parent", "true"}, {"mouse-press-event", ""},
                                          {"mouse-enter-event", "mouse-enter"}});
    ASSERT_NE(n, nullptr) << lastError;
    CError* e = press(n, "mouse-press", 12.0, 7.5);
    ASSERT_EQ(e, nullptr) << errorText(e);
    ASSERT_EQ(parent()->events.size(), 1u);
    EXPECT_EQ(parent()->events[0].name, "mouse-press");
    EXPECT_EQ(parent()->events[0].x, 12.0);
    EXPECT_EQ(parent()->events[0].y, 7.5);
    EXPECT_TRUE(target()->events.empty());
    // An event without data, named for the target too: parent first, then the target.
    e = n->runEvent(CString("mouse-enter"));
    ASSERT_EQ(e, nullptr) << errorText(e);
    ASSERT_EQ(parent()->events.size(), 2u);
    EXPECT_EQ(parent()->events[1].name, "mouse-enter");
    ASSERT_EQ(target()->events.size(), 1u);
    EXPECT_EQ(target()->events[0].name, "mouse-enter");
}

TEST_F(Notifier, LabelReleaseIsTheButtonsRelease)
{
    Node::Attrs attrs{{"is-send-to-parent", "false"}};
    for (const char* event : CMouseMoveNotifier::kEvents)
        attrs.emplace_back(std::string(event) + "-event", event);
    CMouseMoveNotifier* n = loadNotifier(attrs);
    ASSERT_NE(n, nullptr) << lastError;
    CError* e = press(n, "mouse-release", 3.0, 4.0);
    ASSERT_EQ(e, nullptr) << errorText(e);
    ASSERT_EQ(target()->events.size(), 1u);
    EXPECT_EQ(target()->events[0].name, "mouse-release");
    EXPECT_EQ(target()->events[0].x, 3.0);
    EXPECT_EQ(target()->events[0].y, 4.0);
    EXPECT_TRUE(parent()->events.empty());
    // Renamed: a wheel becomes a move of the target with the same data.
    n = loadNotifier({{"mouse-wheel-event", "mouse-move"}});
    ASSERT_NE(n, nullptr) << lastError;
    e = press(n, "mouse-wheel", 8.0, 9.0);
    ASSERT_EQ(e, nullptr) << errorText(e);
    ASSERT_EQ(target()->events.size(), 1u);
    EXPECT_EQ(target()->events[0].name, "mouse-move");
    EXPECT_EQ(target()->events[0].x, 8.0);
}

TEST_F(Notifier, FailuresStopTheForwarding)
{
    // A failing parent keeps the target from the event.
    CMouseMoveNotifier* n = loadNotifier({{"is-send-to-parent", "true"}, {"mouse-press-event", "mouse-press"}},
                                         {{"fail-press", "true"}});
    ASSERT_NE(n, nullptr) << lastError;
    CError* e = press(n, "mouse-press", 1.0, 1.0);
    EXPECT_NE(errorText(e).find("Press failed."), std::string::npos) << errorText(e);
    CError::release(e);
    EXPECT_TRUE(target()->events.empty());

    // A target without the handler answers with the object model's error.
    n = loadNotifier({{"mouse-move-event", "no-such-event"}});
    ASSERT_NE(n, nullptr) << lastError;
    e = press(n, "mouse-move", 1.0, 1.0);
    EXPECT_NE(errorText(e).find("Unknown event 'no-such-event'."), std::string::npos) << errorText(e);
    CError::release(e);

    // A target that does not resolve is skipped silently.
    ASSERT_TRUE(loadViews({Node{"ui:mouse-move-notifier", "n", {{"target-view", "^missing"}, {"mouse-move-event", "x"}}}}))
        << lastError;
    e = press(view("ui.root.n"), "mouse-move", 1.0, 1.0);
    EXPECT_EQ(e, nullptr) << errorText(e);
}

// ---- Status line

TEST_F(WindowHelpers, StatusLineJumpsOnEachEnter)
{
    ASSERT_TRUE(loadViews({frame("status", {{"placement", "bottom"}, {"width", "100%"}, {"height", "20"}},
                                 "ui:status-line-controller")}))
        << lastError;
    auto* s = view<CStatusLineController>("ui.root.status");
    ASSERT_NE(s, nullptr);
    const auto placement = [s] { return ulm_test::text8(s->getAttrString("placement")); };
    const auto enter = [s] {
        CError* e = s->runEvent(CString("mouse-enter"));
        EXPECT_EQ(e, nullptr) << errorText(e);
    };
    enter();
    EXPECT_EQ(placement(), "top");
    // Resting inside: moves switch nothing.
    CError* e = press(s, "mouse-move", 5.0, 5.0);
    EXPECT_EQ(e, nullptr) << errorText(e);
    EXPECT_EQ(placement(), "top");
    enter();
    EXPECT_EQ(placement(), "bottom");
    // The frame moved with its placement.
    layout();
    EXPECT_EQ(regionRect(s, 1).y, 200 - 20);
    EXPECT_EQ(set(s, "placement", "overlay"), "");
    enter();
    EXPECT_EQ(placement(), "bottom");
    // The view's own enter handling still runs: the hover state.
    EXPECT_TRUE(s->isStateActive(CString("hover")));
}

// With a label of its own the bar shows only while the label has a text; markup in it is the label's.
TEST_F(WindowHelpers, StatusLineHidesWhileItsLabelIsEmpty)
{
    Node bar = frame("status", {{"placement", "bottom"}, {"width", "100%"}, {"height", "compact"}},
                     "ui:status-line-controller");
    bar.kids.push_back(Node{"ui:textview", "label",
                                {{"title", ""}, {"is-read-only", "true"}, {"dynamic-list-parent-id", "-1"},
                                 {"font-name", "shared::font.test"}, {"text-color", "Text"}, {"placement", "top"},
                                 {"width", "100%"}, {"height", "compact"}}});
    ASSERT_TRUE(loadViews({bar})) << lastError;
    auto* s = view<CStatusLineController>("ui.root.status");
    ASSERT_NE(s, nullptr);
    CObject* label = view<CObject>("ui.root.status.label");
    ASSERT_NE(label, nullptr);
    EXPECT_FALSE(s->getArea()->isShown());
    for (const char* text : {"A [B]bold[/B] hint {with braces}", ""})
    {
        SCOPED_TRACE(text);
        CError* e = label->setAttrLiteral(CString("title"), CString(text), true);
        EXPECT_EQ(e, nullptr) << errorText(e);
        EXPECT_EQ(s->getArea()->isShown(), *text != 0);
        EXPECT_EQ(ulm_test::text8(label->getAttrString("title")), text);
    }
}

// ---- Window drag and the error window

struct WindowDrag : WindowHelpers
{
    // A window whose root view is a window drag (or tag) naming the recording window "ui.root.window" at
    // (400, 300); its view command runs "heard" on the window on each "mouse-move" it lets through.
    CWinDrag* loadDrag(bool draggable, const char* tag = "ui:window-drag", Node::Attrs more = {})
    {
        Node::Attrs attrs{{"is-root-view", "1"}, {"window", "ui.root.window"},
                          {"is-window-draggable", draggable ? "true" : "false"}, {"width", "200"},
                          {"height", "100"}};
        attrs.insert(attrs.end(), more.begin(), more.end());
        Node root = frame("root", attrs, tag);
        root.kids.push_back(Node{"test:window-xy", "window", {{"actual-x", "400"}, {"actual-y", "300"}}});
        root.kids.push_back(Node{"ui:view-command", "moved",
                                     {{"on-event", "mouse-move"}, {"run-event", "heard"},
                                      {"run-event-target", "ui.root.window"}, {"is-run-event-bridged", "false"}}});
        const Node tree{"", "", {},
                        {Node{"ui:ui-event-bridge", "ui", {},
                              {Node{"ui:window-shared-data", "window-shared-data"}, palette(controlColours()), root}}}};
        if (!load(tree))
            return nullptr;
        return view<CWinDrag>("ui.root");
    }
    WindowRecorder* window() const { return view<WindowRecorder>("ui.root.window"); }

    // The pointer moves to global (x, y), then the view hears the event.
    static CError* pointer(CWinDrag* d, const char* event, double x, double y)
    {
        d->getHIDInfo()->x = x;
        d->getHIDInfo()->y = y;
        return press(d, event, x - 400.0, y - 300.0);
    }
};

TEST_F(WindowDrag, DragMovesTheWindowOncePerPointerMove)
{
    CWinDrag* d = loadDrag(true);
    ASSERT_NE(d, nullptr) << lastError;
    ASSERT_TRUE(d->isDraggable());
    for (auto [event, x, y] : {std::tuple{"mouse-press", 100.0, 100.0}, std::tuple{"mouse-move", 130.0, 90.0}})
    {
        CError* e = pointer(d, event, x, y);
        ASSERT_EQ(e, nullptr) << errorText(e);
    }
    ASSERT_EQ(window()->moves.size(), 1u);
    EXPECT_EQ(window()->moves[0], std::make_pair(430.0, 290.0));
    // The offset is from the press, not from the last move, so the window stays put under the pointer.
    CError* e = pointer(d, "mouse-move", 90.0, 140.0);
    ASSERT_EQ(e, nullptr) << errorText(e);
    ASSERT_EQ(window()->moves.size(), 2u);
    EXPECT_EQ(window()->moves[1], std::make_pair(390.0, 340.0));
    EXPECT_EQ(window()->heard, 2);
    EXPECT_EQ(window()->constrains, 0);

    e = pointer(d, "mouse-release", 90.0, 140.0);
    ASSERT_EQ(e, nullptr) << errorText(e);
    EXPECT_EQ(window()->constrains, 1);
    EXPECT_FALSE(d->isDragging());
    // After the release moves go nowhere and run no commands.
    e = pointer(d, "mouse-move", 10.0, 10.0);
    ASSERT_EQ(e, nullptr) << errorText(e);
    EXPECT_EQ(window()->moves.size(), 2u);
    EXPECT_EQ(window()->heard, 2);
}

TEST_F(WindowDrag, LostCaptureEndsTheDrag)
{
    CWinDrag* d = loadDrag(true);
    ASSERT_NE(d, nullptr) << lastError;
    CError* e = pointer(d, "mouse-press", 100.0, 100.0);
    ASSERT_EQ(e, nullptr) << errorText(e);
    e = d->runEvent(CString("mouse-cancel"));
    ASSERT_EQ(e, nullptr) << errorText(e);
    EXPECT_FALSE(d->isDragging());
    EXPECT_EQ(window()->constrains, 1);
    e = pointer(d, "mouse-move", 150.0, 150.0);
    ASSERT_EQ(e, nullptr) << errorText(e);
    EXPECT_TRUE(window()->moves.empty());
    // A cancel without a drag moves nothing.
    e = d->runEvent(CString("mouse-cancel"));
    ASSERT_EQ(e, nullptr) << errorText(e);
    EXPECT_EQ(window()->constrains, 1);
}

TEST_F(WindowDrag, FixedWindowNeverMoves)
{
    CWinDrag* d = loadDrag(false);
    ASSERT_NE(d, nullptr) << lastError;
    EXPECT_FALSE(d->isDraggable());
    for (auto [event, x, y] : {std::tuple{"mouse-press", 100.0, 100.0}, std::tuple{"mouse-move", 130.0, 90.0},
                               std::tuple{"mouse-release", 130.0, 90.0}})
    {
        CError* e = pointer(d, event, x, y);
        ASSERT_EQ(e, nullptr) << errorText(e);
    }
    EXPECT_TRUE(window()->moves.empty());
    EXPECT_EQ(window()->heard, 0);
    EXPECT_EQ(window()->constrains, 0);
}

TEST_F(WindowDrag, UnknownWindowOnlyRunsTheCommands)
{
    CWinDrag* d = loadDrag(true, "ui:window-drag", {{"window", "ui.root.nowhere"}});
    ASSERT_NE(d, nullptr) << lastError;
    CError* e = pointer(d, "mouse-press", 100.0, 100.0);
    ASSERT_EQ(e, nullptr) << errorText(e);
    EXPECT_FALSE(d->isDragging());
    e = pointer(d, "mouse-release", 100.0, 100.0);
    ASSERT_EQ(e, nullptr) << errorText(e);
    EXPECT_TRUE(window()->moves.empty());
    EXPECT_EQ(window()->constrains, 0);
}

TEST_F(WindowDrag, ErrorWindowCopiesItsMessage)
{
    for (const char* message : {"", "Unable to open the window."})
    {
        auto* w = dynamic_cast<CWinErrorMessage*>(
            loadDrag(true, "ui:win-error-message", {{"title", "Error occured"}, {"title-message", message}}));
        ASSERT_NE(w, nullptr) << lastError;
        CClipboard::setText(CString("before"));
        CError* e = w->runEvent(CString("copy-to-clipboard"));
        ASSERT_EQ(e, nullptr) << errorText(e);
        CString text;
        CClipboard::getText(text);
        EXPECT_EQ(ulm_test::text8(text), message);
        // Still a window drag.
        e = pointer(w, "mouse-press", 10.0, 10.0);
        ASSERT_EQ(e, nullptr) << errorText(e);
        EXPECT_TRUE(w->isDragging());
    }
}

} // namespace
