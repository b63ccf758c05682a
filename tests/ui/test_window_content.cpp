// The glue between a renderer and its platform window: input records become the renderer's events with their
// attribute maps, keys go to the window holding the key focus, and a window destroyed by others closes once.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "Core/CClassRecord.h"
#include "UI/CKeyFocus.h"
#include "UI/CWindowContent.h"
#include "window_paint_support.h"
#include "window_renderer_support.h"

using namespace ulm;
using platform::WindowEvent;
using uitest::Node;

namespace {

// An event as heard: its name and its integer attributes (doubles as they are, x 1000).
struct Heard
{
    std::string name;
    std::map<std::string, int64_t> ints;
};

std::vector<Heard>& heard()
{
    static std::vector<Heard> list;
    return list;
}

// "test:glue-renderer": notes every event the glue runs on it; "fail-events" makes them fail.
class GlueRenderer : public CWindowRenderer
{
public:
    static CObject* create() { return new GlueRenderer; }

    CError* note(const char* name, CAttributeMap* arguments = nullptr)
    {
        Heard h{name, {}};
        if (arguments)
            for (const auto& node : *arguments)
            {
                CAttribute value = node.value;
                h.ints[ulm_test::text8(node.key)] = value.type() == CAttribute::kTypeDouble
                                                        ? int64_t(value.getDouble() * 1000.0)
                                                        : int64_t(value.getInt());
            }
        heard().push_back(h);
        if (getAttrBool("fail-events") && h.name != "mouse-move")
            return ULM_ERROR(nullptr, "Test/Glue", getFullName(), "@ulmstr_Test_Glue The handler failed.");
        return nullptr;
    }
    CError* onMouseButton(CAttributeMap& a) override { return note("mouse-button", &a); }
    CError* onMouseXbutton(CAttributeMap& a) override { return note("mouse-xbutton", &a); }
    CError* onMouseMove(CAttributeMap& a) override { return note("mouse-move", &a); }
    CError* onMouseWheel(CAttributeMap& a) override { return note("mouse-wheel", &a); }
    CError* onMouseExit() override { return note("mouse-exit"); }
    CError* onKeyPress(CAttributeMap& a) override { return note("key-press", &a); }
    CError* onCloseWindow() override { return note("close-window"); }
    CError* onPaint(CAttributeMap& a) override { return note("paint", &a); }
    CError* onUpdatePixelSize() override { return note("update-pixel-size"); }
    CError* onActivateWindow() override { return note("activate-window"); }
    CError* onDeactivateWindow() override { return note("deactivate-window"); }
    CError* onDropFiles(CAttributeMap& a) override { return note("drop-files", &a); }
};

const CCreatorRow kContentRows[] = {
    {"test:glue-renderer", &GlueRenderer::create, &CWindowRenderer::setupClass},
    {"", nullptr, nullptr},
};
const CCreatorArea kContentArea = {"ui-window-content-test", {kContentRows, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};

class WindowContent : public painttest::WindowSuite<kContentArea>
{
public:
    WindowContent() { CKeyFocus::instance().reset(); }
    ~WindowContent() override { CKeyFocus::instance().reset(); }

    // The main window and a second own window "other", both noting what they hear.
    void loadTwo(Node::Attrs mainAttrs = {})
    {
        Node main = mainWindow();
        main.kids.back().tag = "test:glue-renderer";
        for (auto& a : mainAttrs)
            main.kids.back().attrs.push_back(a);
        Node other = windowView("other", {}, {}, renderer());
        other.kids.back().tag = "test:glue-renderer";
        ASSERT_NE(loadWindows(tree({main, other})), nullptr) << lastError;
        heard().clear();
    }

    platform::HeadlessWindow* mainPlatform() const { return platformOf(win()); }
};

WindowEvent mouse(WindowEvent::Type type, int32_t button, int32_t clicks, uint32_t mods, uint32_t held)
{
    WindowEvent e;
    e.type = type;
    e.button = button;
    e.clickCount = clicks;
    e.modifiers = mods;
    e.buttonsHeld = held;
    e.global = {300.5, 200.25};
    return e;
}

WindowEvent wheel(double dy)
{
    WindowEvent e = mouse(WindowEvent::Type::Wheel, 0, 0, 0, 0);
    e.wheelDy = dy;
    return e;
}

WindowEvent keyEvent(uint32_t special, char32_t character, uint32_t mods = 0)
{
    WindowEvent e;
    e.type = WindowEvent::Type::Key;
    e.special = special;
    e.codePoint = character;
    e.modifiers = mods;
    return e;
}

using P = WindowEvent::Type;
constexpr uint32_t kL = platform::kButtonLeft;
constexpr uint32_t kR = platform::kButtonRight;

TEST_F(WindowContent, InputRecordsBecomeTheRenderersEvents)
{
    loadTwo();
    CKeyFocus::instance().set(win(), true);
    struct Case
    {
        const char* what;
        WindowEvent event;
        const char* name; // null: no event
        std::map<std::string, int64_t> expect;
        std::vector<std::string> absent = {};
    };
    const Case cases[] = {
        {"secondary-modifier left press", mouse(P::Press, 76, 1, platform::kModSecondary, kL), "mouse-button",
         {{"button", 82}, {"is-button-down", 1}, {"is-right-click-simulated", 1}, {"is-double-click", 0}}},
        {"its release", mouse(P::Release, 76, 0, platform::kModSecondary, 0), "mouse-button",
         {{"button", 76}, {"is-button-down", 0}, {"is-double-click", 0}},
         {"is-right-click-simulated"}},
        {"double click", mouse(P::Press, 76, 2, 0, kL), "mouse-button", {{"button", 76}, {"is-double-click", 1}}},
        {"the release of a double click", mouse(P::Release, 76, 0, 0, 0), "mouse-button", {{"is-double-click", 1}}},
        {"triple click", mouse(P::Press, 76, 3, 0, kL), "mouse-button", {{"is-double-click", 0}}},
        {"right press", mouse(P::Press, 82, 1, 0, kR), "mouse-button", {{"button", 82}, {"is-button-r", 1}}},
        {"middle press", mouse(P::Press, 2, 1, 0, platform::kButtonMiddle), "mouse-button", {{"button", 2}}},
        {"button 3", mouse(P::Press, 3, 1, 0, 0), "mouse-xbutton", {{"button", 3}, {"xbutton", 2}}},
        {"button 4 released", mouse(P::Release, 4, 1, 0, 0), "mouse-xbutton",
         {{"button", 4}, {"xbutton", 1}, {"is-button-down", 0}}},
        {"wheel 0.005", wheel(0.005), nullptr, {}},
        {"wheel -3", wheel(-3.0), "mouse-wheel", {{"delta", -1}}, {"button"}},
        {"wheel 0.01", wheel(0.01), "mouse-wheel", {{"delta", 1}}},
        {"move", mouse(P::Motion, 0, 0, platform::kModAlt | platform::kModShift, 0), "mouse-move",
         {{"is-alt", 1}, {"is-shift", 1}, {"is-ctrl", 0}, {"x", 300500}, {"y", 200250}}, {"button"}},
        {"left drag with the secondary modifier", mouse(P::Motion, 0, 0, platform::kModSecondary, kL), "mouse-move",
         {{"is-right-click-simulated", 1}, {"is-button-l", 1}}, {"button"}},
        {"middle drag", mouse(P::Motion, 0, 0, 0, platform::kButtonMiddle), nullptr, {}},
        {"Return", keyEvent(0xE006, 0), "key-press", {{"keycode", 0xE006}}},
        {"keypad Enter", keyEvent(0xE006, 0), "key-press", {{"keycode", 0xE006}}},
        {"a with Control", keyEvent(0, U'a', platform::kModCommand), "key-press",
         {{"keycode", 97}, {"is-ctrl", 1}, {"is-alt", 0}, {"is-shift", 0}}},
        {"a character beyond the basic plane", keyEvent(0, char32_t(0x1F600)), nullptr, {}},
        {"leave", mouse(P::Leave, 0, 0, 0, 0), "mouse-exit", {}},
        {"enter", mouse(P::Enter, 0, 0, 0, 0), nullptr, {}},
        {"activate", mouse(P::Activate, 0, 0, 0, 0), "activate-window", {}},
        {"deactivate", mouse(P::Deactivate, 0, 0, 0, 0), "deactivate-window", {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        heard().clear();
        mainPlatform()->inject(c.event);
        if (!c.name)
        {
            EXPECT_TRUE(heard().empty());
            continue;
        }
        ASSERT_EQ(heard().size(), 1u);
        EXPECT_EQ(heard()[0].name, c.name);
        for (const auto& [k, v] : c.expect)
        {
            ASSERT_TRUE(heard()[0].ints.count(k)) << k;
            EXPECT_EQ(heard()[0].ints.at(k), v) << k;
        }
        for (const std::string& k : c.absent)
            EXPECT_FALSE(heard()[0].ints.count(k)) << k;
    }
}

TEST_F(WindowContent, KeysGoToTheWindowHoldingTheKeyFocus)
{
    loadTwo();
    CWindowRenderer* other = win("ui.other.window-renderer");
    CWindowContent* glue = win()->getContent();
    ASSERT_NE(glue, nullptr);

    // No framework window holds the focus: the key is left unconsumed and nothing hears it.
    EXPECT_FALSE(glue->keyDown(keyEvent(0, U'a')));
    EXPECT_TRUE(heard().empty());

    // The other window holds it: the main window's glue hands the key over.
    CKeyFocus::instance().set(other, true);
    EXPECT_TRUE(glue->keyDown(keyEvent(0, U'a')));
    ASSERT_EQ(heard().size(), 1u);
    EXPECT_EQ(heard()[0].name, "key-press");
    EXPECT_EQ(heard()[0].ints.at("keycode"), 97);
    EXPECT_NE(platformOf(other), nullptr);
}

// A field in a window a question blocks does not take the keyboard, and keys the question hears are its own:
// Escape closes it, and a letter reaches no field.
TEST_F(WindowContent, KeysAQuestionHearsAreItsOwnWhileTheFieldItBlocksWaits)
{
    loadTwo();
    CWindowRenderer* question = win("ui.other.window-renderer");
    ASSERT_EQ(win()->getWindowView()->setAttrInt(CString("is-blocked"), 1, true), nullptr);
    const size_t before = mainPlatform()->actions.size();
    CKeyFocus::instance().set(win(), true);
    const std::vector<std::string> actions = mainPlatform()->actions;
    EXPECT_EQ(std::count(actions.begin() + std::ptrdiff_t(before), actions.end(), std::string("focus")), 0)
        << "the blocked window took the keyboard";
    question->getContent()->keyDown(keyEvent(0, U'a'));
    question->getContent()->keyDown(keyEvent(platform::kKeyEscape, 0));
    std::vector<std::string> names;
    for (const Heard& h : heard())
        names.push_back(h.name);
    EXPECT_EQ(names, std::vector<std::string>{"close-window"});
}

// Keys an own window hears after a click in it and before any field types wait for the field that click opens
// (a rename box comes a frame or more after the click): once it types they reach it in order, ahead of the keys
// typed after. A new click or Escape drops them, and so does the frame that finds the click too old. The main
// window holds none: keys no field takes there are the host's.
TEST_F(WindowContent, KeysTypedAheadOfTheFieldAClickOpensReachIt)
{
    loadTwo();
    CWindowRenderer* other = win("ui.other.window-renderer");
    CWindowContent* own = other->getContent();
    CWindowContent* main = win()->getContent();
    ASSERT_NE(own, nullptr);
    const auto typed = [](const char* text) {
        std::vector<WindowEvent> keys;
        for (const char* c = text; *c; ++c)
            keys.push_back(*c == '\x1b' ? keyEvent(platform::kKeyEscape, 0) : keyEvent(0, char32_t(*c)));
        return keys;
    };
    struct Case
    {
        const char* what;
        CWindowContent* window;
        std::vector<WindowEvent> before;   // after the click, before the field types
        bool secondClick;                  // a click between those keys and the rest
        std::vector<WindowEvent> more;     // still before the field types
        double wait;                       // seconds between the click and the field
        const char* reached;               // the keys the field hears, with a "p" typed once it types
        bool taken;                        // keyDown takes the keys typed ahead
    };
    const Case cases[] = {
        {"typed ahead", own, typed("Al"), false, {}, 0.1, "Alp", true},
        {"a second click", own, typed("xy"), true, typed("A"), 0.1, "Ap", true},
        {"Escape between", own, typed("xy\x1b"), false, {}, 0.1, "p", true},
        {"the field too late", own, typed("Al"), false, {}, 1.5, "p", true},
        {"the main window", main, typed("Al"), false, {}, 0.1, "p", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CKeyFocus::instance().reset();
        CWindowRenderer* r = c.window == own ? other : win();
        platformOf(r)->inject(mouse(P::Press, 76, 1, 0, kL));
        platformOf(r)->inject(mouse(P::Release, 76, 1, 0, 0));
        heard().clear();
        for (const WindowEvent& key : c.before)
            EXPECT_EQ(c.window->keyDown(key), c.taken || key.special == platform::kKeyEscape);
        if (c.secondClick)
        {
            platformOf(r)->inject(mouse(P::Press, 76, 1, 0, kL));
            platformOf(r)->inject(mouse(P::Release, 76, 1, 0, 0));
        }
        for (const WindowEvent& key : c.more)
            c.window->keyDown(key);
        loop->advanceSeconds(c.wait);
        c.window->flushHeldKeys(); // a frame before the field types
        CKeyFocus::instance().set(r, true);
        c.window->flushHeldKeys();
        c.window->keyDown(keyEvent(0, U'p'));
        std::string reached;
        for (const Heard& h : heard())
            if (h.name == "key-press")
                reached += char(h.ints.at("keycode"));
        EXPECT_EQ(reached, c.reached);
        const bool closed = std::any_of(heard().begin(), heard().end(),
                                        [](const Heard& h) { return h.name == "close-window"; });
        EXPECT_EQ(closed, std::string(c.what) == "Escape between") << "Escape closes the window it reached";
    }
}

TEST_F(WindowContent, PaintsBackingChangesAndHandlerErrors)
{
    loadTwo({{"fail-events", "1"}});
    WindowEvent expose;
    expose.type = P::Expose;
    expose.area = {10, 20, 30, 40};
    expose.backingScale = 2.0;
    mainPlatform()->inject(expose);
    WindowEvent changed;
    changed.type = P::BackingChange;
    mainPlatform()->inject(changed);
    ASSERT_EQ(heard().size(), 2u);
    // Points, top-left, no flip.
    EXPECT_EQ(heard()[0].ints, (std::map<std::string, int64_t>{{"x", 5000}, {"y", 10000}, {"width", 15000}, {"height", 20000}}));
    EXPECT_EQ(heard()[1].name, "update-pixel-size");
    // The failing handlers' errors went to the log and no further.
    EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(),
                            [](const std::string& l) { return l.find("The handler failed.") != std::string::npos; }),
              2);
}

TEST_F(WindowContent, AWindowDestroyedByOthersClosesOnceAndOneReleasedByItsRendererNever)
{
    loadTwo();
    platform::HeadlessWindow* w = mainPlatform();
    w->destroyByOthers();
    WindowEvent destroyed;
    destroyed.type = P::Destroyed;
    w->inject(destroyed);
    ASSERT_EQ(heard().size(), 1u);
    EXPECT_EQ(heard()[0].name, "close-window");

    heard().clear();
    CWindowRenderer* other = win("ui.other.window-renderer");
    platform::HeadlessWindow* o = platformOf(other);
    other->releaseNativeWindow(true);
    o->inject(destroyed);
    EXPECT_TRUE(heard().empty());
}

// What a platform record runs may destroy the whole window: a listener of the area report that a paint's layout
// run sends, say. The window goes once the record is handled, and nothing touches it after. Blocks come from the
// system heap meanwhile, so that the address checker sees a touch of what was freed.
TEST_F(WindowContent, AWindowDestroyedByWhatItsPaintRunsGoesOnceThePaintIsOver)
{
    uitest::SystemHeapOnly heapOnly;
    Node other = windowView("other", {}, {}, renderer());
    ASSERT_NE(loadWindows(tree({mainWindow(), other})), nullptr) << lastError;
    CWindowRenderer* r = win();
    platform::HeadlessWindow* w = platformOf(r);
    ASSERT_NE(w, nullptr);
    CView* windowView = r->getWindowView();
    tree_->findObject(CString("ui.other"))
        ->listenObject(windowView->getFullName(), CString("view-area-update"), CString("release-child-bridged"));
    EXPECT_EQ(run(windowView, "request-view-area-updates"), "");
    windowView->getArea()->setWidth(320);

    WindowEvent paint;
    paint.type = P::Paint;
    paint.area = {0, 0, 20, 20};
    w->inject(paint);
    EXPECT_EQ(tree_->findObject(CString("ui.main-window")), nullptr);
    EXPECT_NE(win("ui.other.window-renderer"), nullptr);
}

TEST_F(WindowContent, DroppedFilesReachOnlyADropEnabledOwnWindow)
{
    WindowEvent drop;
    drop.type = P::DropPaths;
    drop.paths = {"/tmp/a {b}.cpf", "/tmp/c"};
    drop.global = {7, 8};
    for (const char* enabled : {"1", "0"})
    {
        SCOPED_TRACE(enabled);
        loadTwo({{"is-drop-files-enabled", enabled}});
        mainPlatform()->inject(drop);
        if (std::string(enabled) == "0")
        {
            EXPECT_TRUE(heard().empty());
            continue;
        }
        ASSERT_EQ(heard().size(), 1u);
        EXPECT_EQ(heard()[0].ints.at("count"), 2);
        EXPECT_EQ(heard()[0].ints.at("x"), 7000);
    }
}

} // namespace
