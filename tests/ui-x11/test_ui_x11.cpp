// Window trees realised by the renderer in X windows on the suite's Xvfb: the main window embedded in a host
// window on a second connection, painted as the headless window system paints it, and input sent through the
// server (XTEST) routed to the views under it.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <memory>
#include <string>
#include <vector>

#include "Core/CNotifyServer.h"
#include "Core/CXMLData.h"
#include "Platform/X11/X11WindowSystem.h"
#include "platform-x11/x11_test_support.h"
#include "ui/window_input_fixture.h"
#include "ui/window_paint_support.h"

using namespace ulm;
using uitest::Node;
namespace x11 = ulm::test::x11;

namespace {

// The X side a fixture adds to a window renderer suite: the host on a second connection, the window system the
// root is given, and a loader that embeds the main window in a host window of its size.
template <class Suite>
class OnX : public Suite
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(host.ok()) << "no X server: the suite runs under its Xvfb fixture (ULM_XVFB_STATE) or DISPLAY";
        openSystem(false);
    }
    void openSystem(bool forcePutImage)
    {
        system.reset();
        platform::X11Options options;
        options.display = x11::testDisplay();
        options.forcePutImage = forcePutImage;
        options.log = [this](const std::string& line) { logLines.push_back(line); };
        system = platform::X11WindowSystem::open(this->loop, std::move(options));
        ASSERT_TRUE(system) << (logLines.empty() ? "" : logLines.back());
    }
    void TearDown() override
    {
        this->unload();
        if (hostWindow)
            host.destroyWindow(hostWindow);
        hostWindow = 0;
    }

    // Loads the tree the base fixture loaded last again, into a root whose window system is the X one and whose
    // parent window is a new host window of w x h points at backing scale b, its corner at (x, y) X pixels; the
    // main window is exposed and painted once before it returns.
    CObject* reloadOnX(int32_t w, int32_t h, double b, int16_t x = 0, int16_t y = 0)
    {
        this->unload();
        system->setBackingScale(b);
        if (hostWindow)
            host.destroyWindow(hostWindow);
        hostWindow = host.makeWindow(x, y, uint16_t(w * b), uint16_t(h * b));
        auto* root = new CObject;
        root->initRoot(new CNotifyServer);
        CAttributeMap& attrs = root->getAttributes();
        attrs.getOrAdd("WindowSystem").setPointer(static_cast<platform::WindowSystem*>(system.get()));
        attrs.getOrAdd("ParentWindow").setPointer(reinterpret_cast<void*>(uintptr_t(hostWindow)));
        attrs.getOrAdd("VisualScale").setDouble(0.0);
        CError* e = loadXMLData(*root, CString("windows.xml"), true);
        this->lastError = uitest::errorText(e);
        CError::release(e);
        this->tree_ = root;
        if (!this->lastError.empty())
            return nullptr;
        CWindowRenderer* r = this->win();
        if (!r || !r->contentView)
        {
            this->lastError = "the main window has no platform window";
            return nullptr;
        }
        if (!waitFor([r] { return r->paintCount > 0; }))
        {
            this->lastError = "the main window was never painted";
            return nullptr;
        }
        return root;
    }

    bool waitFor(const std::function<bool()>& done, int timeoutMs = 5000)
    {
        return x11::waitUntil(*this->loop, *system, done, timeoutMs);
    }
    // The main window's origin on the screen in X pixels.
    platform::PointPos xOrigin() const
    {
        CWindowRenderer* r = this->win();
        const platform::PointPos p = r->getActualPosition();
        const double b = r->getBackingScale();
        return {p.x * b, p.y * b};
    }

    x11::Host host;
    std::unique_ptr<platform::X11WindowSystem> system;
    std::vector<std::string> logLines;
    xcb_window_t hostWindow = 0;
};

// --- Painting ----------------------------------------------------------------------------------------------------

const CCreatorRow kPaintRows[] = {
    {"test:paint-view", &painttest::PaintView::create, &painttest::PaintView::setupClass},
    {"", nullptr, nullptr},
};
const CCreatorArea kPaintArea = {"ui-x11-paint-test",
                                 {kPaintRows, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};

Node paintView(const char* name, const char* rgb, Node::Attrs attrs, std::vector<Node> kids = {})
{
    attrs.emplace_back("rgb", rgb);
    attrs.emplace_back("placement", "top");
    return Node{"test:paint-view", name, std::move(attrs), std::move(kids)};
}

class PaintOnX : public OnX<painttest::WindowSuite<kPaintArea>>
{
public:
    // A 200 x 120 window: a background, an opaque child, a ring layer drawn at the window's scale.
    static Node scene()
    {
        Node bg = paintView("bg", "0x202830", {{"width", "200"}, {"height", "120"}},
                            {paintView("a", "0x2060c0", {{"width", "90"}, {"height", "40"}, {"cover", "1"}}),
                             paintView("d", "0x30c040", {{"width", "40"}, {"height", "40"}, {"with-layer", "1"}}),
                             paintView("e", "0xf0e020", {{"width", "23"}, {"height", "7"}})});
        return tree({mainWindow({{"width", "200"}, {"height", "120"}}, {bg})});
    }
};

TEST_F(PaintOnX, TheCaptureOfARealisedWindowEqualsItsHeadlessRenderingAtBothScalesAndByBothPresentPaths)
{
    for (const bool putImage : {false, true})
    {
        for (const double b : {1.0, 2.0})
        {
            const std::string name = std::string(putImage ? "put_image" : "shm") + "_b" + std::to_string(int(b));
            SCOPED_TRACE(name);
            ASSERT_NO_FATAL_FAILURE(openSystem(putImage));
            // The headless rendering first: its framebuffer is what the X window must show.
            windowSystem->setBackingScale(b);
            ASSERT_NE(loadWindows(scene()), nullptr) << lastError;
            platform::HeadlessWindow* headless = platformOf(win());
            ASSERT_NE(headless, nullptr);
            headless->invalidate(platform::PixelRect{0, 0, headless->pixelWidth(), headless->pixelHeight()});
            loop->pump();
            const int32_t w = headless->pixelWidth(), h = headless->pixelHeight();
            ASSERT_EQ(w, int32_t(200 * b));
            ASSERT_EQ(h, int32_t(120 * b));
            std::vector<uint32_t> want(size_t(w) * size_t(h));
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    want[size_t(y) * size_t(w) + size_t(x)] = headless->pixel(x, y);

            ASSERT_NE(reloadOnX(200, 120, b), nullptr) << lastError;
            const uint32_t id = platform::X11WindowSystem::windowId(*win()->contentView);
            std::vector<uint32_t> got;
            int32_t bad = -1;
            const auto compare = [&] {
                system->sync();
                got = host.capture(id, 0, 0, uint16_t(w), uint16_t(h));
                if (got.size() != want.size())
                    return false;
                bad = 0;
                for (size_t i = 0; i < got.size(); ++i)
                    bad += (got[i] & 0xFFFFFF) != want[i];
                return bad == 0;
            };
            EXPECT_TRUE(waitFor(compare, 3000)) << bad << " pixels differ";
            x11::keepCapture(got, w, h, ULM_TEST_SNAPSHOT_DIR, "ui_x11_" + name);
            if (bad != 0)
                x11::keepCapture(want, w, h, ULM_TEST_SNAPSHOT_DIR, "ui_x11_headless_" + name);
            unload();
        }
    }
    EXPECT_TRUE(logLines.empty()) << logLines.front();
}

// --- Input ---------------------------------------------------------------------------------------------------------

class InputOnX : public OnX<inputtest::InputFixture>
{
public:
    // The input scene's tree with the main window embedded at backing scale b, the host's window at (x, y).
    void loadSceneOnX(double b, int16_t x = 0, int16_t y = 0)
    {
        loadScene(); // headless first: the fixture compiles the scene
        ASSERT_NE(reloadOnX(300, 200, b, x, y), nullptr) << lastError;
        inputtest::inputJournal.clear();
    }

    // A view's centre on the screen in X pixels, from where the renderer laid it out.
    void moveToCentre(const std::string& name)
    {
        CView* v = at(name);
        ASSERT_NE(v, nullptr) << name;
        const double* rect = v->lastTotalRect();
        const platform::PointPos o = xOrigin();
        host.moveTo(int16_t(o.x + rect[0] + rect[2] / 2), int16_t(o.y + rect[1] + rect[3] / 2));
    }
    bool heard(const std::string& line)
    {
        return waitFor([&] {
            for (const std::string& l : inputtest::inputJournal)
                if (l == line)
                    return true;
            return false;
        });
    }
};

TEST_F(InputOnX, AClickAndWheelStepsThroughTheServerReachTheViewUnderThePointerAtBothScales)
{
    for (const double b : {1.0, 2.0})
    {
        SCOPED_TRACE(b);
        loadSceneOnX(b);
        moveToCentre("inner");
        host.click(1);
        ASSERT_TRUE(heard("inner mouse-release"));
        EXPECT_EQ(inputtest::inputJournal.end()[-2], "inner mouse-press");
        // The release arrives at the view's centre in its own pixels.
        auto* inner = dynamic_cast<inputtest::LogView*>(at("inner"));
        ASSERT_NE(inner, nullptr);
        const double* rect = inner->lastTotalRect();
        EXPECT_NEAR(inner->last.getOrAdd("x").getDouble(), rect[2] / 2, 1.0);
        EXPECT_NEAR(inner->last.getOrAdd("y").getDouble(), rect[3] / 2, 1.0);
        host.click(4);
        EXPECT_TRUE(heard("inner mouse-wheel 1"));
        host.click(5);
        EXPECT_TRUE(heard("inner mouse-wheel -1"));
        inputtest::inputJournal.clear();
        unload();
    }
}

TEST_F(InputOnX, KeysThroughTheServerReachTheFocusedTextViewAndOnlyAQuickSecondClickIsADoubleClick)
{
    loadSceneOnX(1.0);
    ASSERT_EQ(set(at("txt"), "is-read-only", "0"), ""); // an editable view takes the X input focus
    moveToCentre("txt");
    host.click(1);
    ASSERT_TRUE(heard("txt mouse-release"));
    ASSERT_EQ(focus(), at("txt"));
    ASSERT_TRUE(waitFor([this] { return host.focus() == platform::X11WindowSystem::windowId(*win()->contentView); }));
    struct KeyCase
    {
        uint32_t modifier; // a keysym held around the tap, 0 for none
        uint32_t keysym;
        const char* heard;
    };
    const KeyCase keys[] = {
        {0xffe3, 'a', "txt key-press 57364"}, // Control_L + a: select all
        {0, 0xff0d, "txt key-press 57350"},   // Return
        {0, 0xff8d, "txt key-press 57350"},   // KP_Enter
        {0xffe1, 'a', "txt key-press 65"},    // Shift_L + a
    };
    for (const KeyCase& k : keys)
    {
        inputtest::inputJournal.clear();
        if (k.modifier)
            host.key(k.modifier, true);
        host.tap(k.keysym);
        if (k.modifier)
            host.key(k.modifier, false);
        EXPECT_TRUE(heard(k.heard)) << ::testing::PrintToString(inputtest::inputJournal);
    }

    moveToCentre("inner");
    host.click(1);
    ASSERT_TRUE(heard("inner mouse-release"));
    auto* inner = dynamic_cast<inputtest::LogView*>(at("inner"));
        ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->last.getOrAdd("is-double-click").getInt(), 0);
    inputtest::inputJournal.clear();
    host.button(1, true);
    ASSERT_TRUE(heard("inner mouse-press"));
    EXPECT_EQ(inner->last.getOrAdd("is-double-click").getInt(), 1);
    host.button(1, false);
    ASSERT_TRUE(heard("inner mouse-release"));
    inputtest::inputJournal.clear();
    host.button(1, true); // a third click is no double click
    ASSERT_TRUE(heard("inner mouse-press"));
    EXPECT_EQ(inner->last.getOrAdd("is-double-click").getInt(), 0);
    host.button(1, false);
    EXPECT_TRUE(heard("inner mouse-release"));
}

TEST_F(InputOnX, AMoveOutsideTheWindowAfterAPressOnAnInterceptingViewStillReachesIt)
{
    loadSceneOnX(1.0);
    moveToCentre("grab");
    host.button(1, true);
    ASSERT_TRUE(heard("grab mouse-press"));
    inputtest::inputJournal.clear();
    const platform::PointPos o = xOrigin();
    host.moveTo(int16_t(o.x + 400), int16_t(o.y + 250)); // right of and below the 300 x 200 window
    EXPECT_TRUE(heard("grab mouse-move")) << ::testing::PrintToString(inputtest::inputJournal);
    host.button(1, false);
    EXPECT_TRUE(heard("grab mouse-release"));
}

// --- Pop-ups and own windows in a host ----------------------------------------------------------------------------

class WindowsOnX : public InputOnX
{
public:
    // The editor in a host window away from the screen's corner, and the screen around it kept for a look.
    void SetUp() override
    {
        InputOnX::SetUp();
        if (HasFatalFailure())
            return;
        loadSceneOnX(1.0, 200, 150);
    }
    CWindowRenderer* popup() const { return win("ui.main-window.btn.p.window-renderer"); }
    // A window from a template, opened from a view of the main window at a screen point.
    void openAt(const char* opener, const char* templateName, const char* name, const char* x, const char* y)
    {
        const std::string path = std::string("ui.main-window.") + opener;
        ASSERT_EQ(open(path.c_str(), templateName, name, {{"window-alignment", "bottom"}, {"window-x", x}, {"window-y", y}}),
                  "");
        CWindowRenderer* r = win((path + "." + name + ".window-renderer").c_str());
        ASSERT_TRUE(r && r->contentView);
    }
    uint32_t xid(const CWindowRenderer* r) const { return platform::X11WindowSystem::windowId(*r->contentView); }
    void keepScreen(const std::string& name)
    {
        // What a window that went uncovered is painted first.
        waitTicking([] { return false; }, 200);
        system->sync();
        x11::keepCapture(host.capture(host.root(), 0, 0, 800, 500), 800, 500, ULM_TEST_SNAPSHOT_DIR, name);
    }
    // Runs the loop with its clock moving, so that the frame timers tick.
    bool waitTicking(const std::function<bool()>& done, int timeoutMs = 5000)
    {
        return waitFor(
            [&] {
                this->loop->advanceSeconds(0.03);
                return done();
            },
            timeoutMs);
    }
};

TEST_F(WindowsOnX, APressInAnotherClientsWindowClosesTheOpenPopupAndReachesNoOne)
{
    const xcb_window_t other = host.makeWindow(600, 100, 150, 120);
    host.listenButtons(other);
    ASSERT_NO_FATAL_FAILURE(openAt("btn", "popup", "p", "250", "360"));
    ASSERT_EQ(set(popup(), "is-closing", "1"), "");
    ASSERT_TRUE(waitFor([&] { return host.isViewable(xid(popup())); }));
    keepScreen("ui_x11_popup_open");
    host.moveTo(650, 150);
    host.click(1);
    EXPECT_TRUE(waitTicking([&] { return popup() == nullptr; })) << "the pop-up stayed open";
    EXPECT_EQ(host.buttonPressesAt(other), 0);
    EXPECT_TRUE(host.canGrabPointer()) << "the pointer is the host's again";
    keepScreen("ui_x11_popup_closed_by_a_press_elsewhere");
    EXPECT_EQ(inputtest::inputJournal, (std::vector<std::string>{"p close-window"}));
}

TEST_F(WindowsOnX, RemovingTheEditorWithItsPopupOpenLeavesThePointerAndKeyboardToTheHost)
{
    ASSERT_NO_FATAL_FAILURE(openAt("btn", "popup", "p", "250", "360"));
    const uint32_t id = xid(popup());
    ASSERT_TRUE(waitFor([&] { return host.isViewable(id); }));
    EXPECT_FALSE(host.canGrabPointer());
    unload();
    ASSERT_TRUE(system->sync());
    EXPECT_TRUE(host.canGrabPointer());
    EXPECT_FALSE(host.isViewable(id));
}

TEST_F(WindowsOnX, OwnWindowsAreKeptAboveTheHostNamedAndHiddenWithItsWindowUntilItShowsAgain)
{
    ASSERT_NO_FATAL_FAILURE(openAt("btn2", "own", "o", "520", "150"));
    CWindowRenderer* own = win("ui.main-window.btn2.o.window-renderer");
    ASSERT_NE(own, nullptr);
    const uint32_t id = xid(own);
    ASSERT_TRUE(system->sync()); // our requests reach the server before the host's reads
    EXPECT_EQ(host.property32(id, XCB_ATOM_WM_TRANSIENT_FOR), (std::vector<uint32_t>{hostWindow}));
    EXPECT_EQ(host.propertyText(id, XCB_ATOM_WM_NAME), "Own settings");
    EXPECT_EQ(host.propertyText(id, host.atom("_NET_WM_NAME")), "Own settings");
    ASSERT_NO_FATAL_FAILURE(openAt("btn", "popup", "p", "250", "360"));
    ASSERT_EQ(set(popup(), "is-closing", "1"), "");
    ASSERT_TRUE(waitFor([&] { return host.isViewable(id) && host.isViewable(xid(popup())); }));
    keepScreen("ui_x11_own_window_and_popup");

    xcb_unmap_window(host.connection(), hostWindow);
    host.sync();
    EXPECT_TRUE(waitFor([&] { return !host.isViewable(id) && popup() == nullptr; }))
        << "own window viewable: " << host.isViewable(id) << ", pop-up open: " << (popup() != nullptr);
    EXPECT_TRUE(host.canGrabPointer());
    keepScreen("ui_x11_host_window_hidden");

    xcb_map_window(host.connection(), hostWindow);
    host.sync();
    EXPECT_TRUE(waitFor([&] { return host.isViewable(id); })) << "the own window did not come back";
    keepScreen("ui_x11_host_window_shown");
}

} // namespace
