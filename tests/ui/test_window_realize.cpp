// Initial placement of windows: "window-alignment" against the opener, the flip of bottom pop-ups above their
// opener, the owner of a pop-up's platform window.
#include <gtest/gtest.h>

#include "view_rows_fixture.h"
#include "window_renderer_support.h"

using namespace ulm;
using uitest::Node;

namespace {

// "test:window-renderer-xy": counts the position changes ("x", "y" handlers) after its init.
class CountingRenderer : public CWindowRenderer
{
public:
    static CObject* create() { return new CountingRenderer; }
    CError* attrXY(CAttribute& value) override
    {
        if (getState() >= kStatePostInit)
            ++moves;
        return CWindowRenderer::attrXY(value);
    }
    CError* onDropFiles(CAttributeMap& arguments) override
    {
        drops.push_back(ulm_test::text8(arguments.getOrAdd("count").getString()) + " " +
                        ulm_test::text8(arguments.getOrAdd("0").getString()));
        return nullptr;
    }
    int moves = 0;
    std::vector<std::string> drops;
};

const CCreatorRow kRealizeRows[] = {
    {"test:window-renderer-xy", &CountingRenderer::create, &CWindowRenderer::setupClass},
    {"", nullptr, nullptr},
};
const CCreatorArea kRealizeArea = {"ui-window-realize-test", {kRealizeRows, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};

class WindowRealize : public uitest::ViewFixtureWithRows<kRealizeArea, uitest::WindowRendererFixture>
{
public:
    // The main window, 300 x 200 at (570, 363), with an opener "a" on top (100, 0, 100, 20) and "b" at the
    // bottom (125, 170, 50, 30), and a pop-up template.
    void loadMain(uitest::Host host = {})
    {
        Node a{"ui:view", "a", {{"width", "100"}, {"height", "20"}, {"placement", "top"}}};
        Node b{"ui:view", "b", {{"width", "50"}, {"height", "30"}, {"placement", "bottom"}}};
        ASSERT_NE(loadWindows(tree({mainWindow({}, {a, b})},
                                   {windowTemplate("popup", {{"is-popup-window", "1"}}, "test:window-renderer-xy"),
                                    windowTemplate("dialog", {}, "test:window-renderer-xy")}),
                              host),
                  nullptr)
            << lastError;
    }

    CountingRenderer* popup(const char* path) const { return dynamic_cast<CountingRenderer*>(win(path)); }
};

TEST_F(WindowRealize, AlignmentsPlaceThePopupAgainstItsOpener)
{
    struct Case
    {
        const char* alignment;
        double x, y;
        int moves;
    };
    // Opener "a": Ox 100, Oy 0, Ow 100, Oh 20 in a 300 x 200 window; the pop-up 100 x 50, asked at (600, 400).
    const Case cases[] = {
        {"bottom", 600, 400, 0},
        {"bottom-center", 600, 400, 0}, // 150 - 100 - 50: exactly no offset, no change
        {"bottom-local-center", 600, 400, 0},
        {"center", 600, 455, 1},
        {"center-overlay", 600, 385, 1},
        {"left", 400, 380, 2},
        {"right", 800, 380, 2},
        {"cursor", 705, 503, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.alignment);
        loadMain();
        shared()->hidInfo.x = 700;
        shared()->hidInfo.y = 500;
        ASSERT_EQ(open("ui.main-window.a", "popup", "p",
                       {{"window-alignment", c.alignment}, {"width", "100"}, {"height", "50"},
                        {"window-x", "600"}, {"window-y", "400"}}),
                  "");
        CountingRenderer* r = popup("ui.main-window.a.p.window-renderer");
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(frameOf(platformOf(r)), (platform::PointRect{c.x, c.y, 100, 50}));
        EXPECT_EQ(r->moves, c.moves);
        EXPECT_EQ(platformOf(r)->kind(), platform::WindowKind::PopUp);
    }
}

TEST_F(WindowRealize, AnAutoAlignedPopupIsPlacedAgainOnABoundsUpdate)
{
    // Centred on opener "a" at 50 high it opens at y 455; grown to 100 high it is centred again only when auto.
    for (const auto& [autoAligned, y] : {std::pair{"1", 430.0}, std::pair{"0", 455.0}})
    {
        SCOPED_TRACE(autoAligned);
        loadMain();
        ASSERT_EQ(open("ui.main-window.a", "popup", "p",
                       {{"window-alignment", "center"}, {"is-window-alignment-auto", autoAligned}, {"width", "100"},
                        {"height", "50"}, {"window-x", "600"}, {"window-y", "400"}}),
                  "");
        CountingRenderer* r = popup("ui.main-window.a.p.window-renderer");
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(frameOf(platformOf(r)).y, 455);
        auto* view = dynamic_cast<CView*>(tree_->findObject(CString("ui.main-window.a.p")));
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(set(view, "height", "100"), "");
        CError* e = view->requestViewAreaUpdate();
        ASSERT_EQ(e, nullptr) << uitest::errorText(e);
        EXPECT_EQ(run(r, "update-window-bounds"), "");
        EXPECT_EQ(r->getAttrDouble("y"), y);
        EXPECT_EQ(frameOf(platformOf(r)).y, y);
    }
}

TEST_F(WindowRealize, AnUnknownAlignmentFailsTheRealisation)
{
    loadMain();
    EXPECT_EQ(open("ui.main-window.a", "dialog", "d", {{"window-alignment", "diagonal"}}),
              "Invalid window alignment 'diagonal'");
    EXPECT_EQ(windowSystem->windows().size(), 1u);
}

TEST_F(WindowRealize, ABottomPopupFlipsAboveItsOpenerWhenItDoesNotFitOrTheOpenerIsLow)
{
    struct Case
    {
        const char* opener;
        const char* windowY;
        const char* height;
        bool manual;
        double y;
    };
    // The main window's top is at 363; the work area ends at 900, so a pop-up must end by 850 and start after 75.
    const Case cases[] = {
        {"a", "383", "100", false, 383}, // fits below a high opener
        {"a", "800", "100", false, 263}, // too low: above the opener (363 + 0 - 100)
        {"b", "563", "100", false, 433}, // fits, but the opener is in the lower half: 363 + 170 - 100
        {"a", "500", "400", false, 500}, // above it would reach into the top margin
        {"a", "800", "100", true, 700},  // manual coordinates: just above the asked point
        {"a", "700", "100", true, 700},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.opener) + " " + c.windowY + " " + c.height);
        loadMain();
        const std::string opener = std::string("ui.main-window.") + c.opener;
        Node::Attrs attrs{{"window-alignment", "bottom"}, {"width", "100"}, {"height", c.height},
                          {"window-x", "600"}, {"window-y", c.windowY}};
        if (c.manual)
            attrs.emplace_back("is-manual-coords", "1");
        ASSERT_EQ(open(opener.c_str(), "popup", "p", attrs), "");
        CWindowRenderer* r = win((opener + ".p.window-renderer").c_str());
        ASSERT_NE(platformOf(r), nullptr);
        EXPECT_EQ(frameOf(platformOf(r)).y, c.y);
    }
}

TEST_F(WindowRealize, PopupsBelongToTheirOpenersWindowUnlessTheEditorIsEmbedded)
{
    for (const bool embedded : {false, true})
    {
        SCOPED_TRACE(embedded);
        loadMain({embedded, 0.0});
        ASSERT_EQ(open("ui.main-window.a", "popup", "p", {{"window-x", "10"}, {"window-y", "30"}}), "");
        platform::HeadlessWindow* w = platformOf(win("ui.main-window.a.p.window-renderer"));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->spec().owner, embedded ? nullptr : win()->contentView);
        // A pop-up gets its position timer.
        EXPECT_NE(tree_->findObject(CString("ui.main-window.a.p.window-renderer.popup-position-timer")), nullptr);
    }
}

} // namespace

namespace {

TEST_F(WindowRealize, OnlyAnOwnWindowThatAsksForThemTakesDroppedFiles)
{
    platform::WindowEvent drop;
    drop.type = platform::WindowEvent::Type::DropPaths;
    drop.paths = {"/tmp/a {b}.cpf"};
    struct Case
    {
        bool embedded;
        const char* enabled;
        size_t drops;
    };
    for (const Case& c : {Case{false, "1", 1}, Case{false, "0", 0}, Case{true, "1", 0}})
    {
        SCOPED_TRACE(std::string(c.embedded ? "embedded " : "own ") + c.enabled);
        Node main = mainWindow();
        main.kids.back().tag = "test:window-renderer-xy";
        main.kids.back().attrs.emplace_back("is-drop-files-enabled", c.enabled);
        ASSERT_NE(loadWindows(tree({main}), {c.embedded, 0.0}), nullptr) << lastError;
        auto* r = dynamic_cast<CountingRenderer*>(win());
        ASSERT_NE(platformOf(r), nullptr);
        platformOf(r)->inject(drop);
        ASSERT_EQ(r->drops.size(), c.drops);
        if (c.drops)
        {
            EXPECT_EQ(r->drops[0], "1 /tmp/a {b}.cpf");
        }
    }
}

TEST_F(WindowRealize, ClosingAPopupTellsItsOpenerAndClearsThePopupRecord)
{
    loadMain();
    ASSERT_EQ(open("ui.main-window.a", "popup", "p", {{"window-x", "10"}, {"window-y", "30"}}), "");
    CWindowRenderer* r = win("ui.main-window.a.p.window-renderer");
    EXPECT_EQ(shared()->getPopupWindow(), r);
    EXPECT_EQ(shared()->getPopupOpener(), tree_->findObject(CString("ui.main-window.a")));
    EXPECT_EQ(run(r, "perform-close-window"), "");
    EXPECT_EQ(shared()->getPopupWindow(), nullptr);
    loop->pump();
    EXPECT_EQ(tree_->findObject(CString("ui.main-window.a.p")), nullptr);
    EXPECT_EQ(windowSystem->windows().size(), 1u);

    // A window opened under a tag leaves the outermost window's list of open pop-ups when it goes.
    ASSERT_EQ(open("ui.main-window.a", "popup", "q", {{"window-tag", "ui:list"}}), "");
    auto* a = dynamic_cast<CView*>(tree_->findObject(CString("ui.main-window.a")));
    EXPECT_EQ(run(a, "popup-created", {{"window", "ui.main-window.a.q.window-renderer"}, {"window-tag", "ui:list"}}), "");
    auto* outermost = dynamic_cast<CView*>(tree_->findObject(CString("ui.main-window")));
    ASSERT_NE(outermost->getPopupRegistry().findValue(CString("ui:list")), nullptr);
    tree_->findObject(CString("ui.main-window.a.q"))->destroy();
    EXPECT_EQ(outermost->getPopupRegistry().findValue(CString("ui:list")), nullptr);
}

} // namespace
