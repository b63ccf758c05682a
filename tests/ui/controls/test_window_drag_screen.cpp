// A window drag on a realised window of the headless window system: the window follows the pointer with one
// frame change per move, and the release pulls a window dragged off the screen back onto it.
#include <gtest/gtest.h>

#include "UI/CHIDInfo.h"
#include "UI/Controls/CWinDrag.h"
#include "window_renderer_support.h"

using namespace ulm;
using uitest::Node;

namespace {

class WindowDragScreen : public uitest::WindowRendererFixture
{
public:
    // A dialog of 400 x 300 at (100, 100) whose root view is a window drag.
    bool loadDialog(bool draggable)
    {
        Node dialog = windowView("dialog",
                                 {{"width", "400"}, {"height", "300"}, {"window-x", "100"}, {"window-y", "100"},
                                  {"is-window-draggable", draggable ? "true" : "false"}, {"has-borders", "false"}},
                                 {}, renderer());
        dialog.tag = "ui:window-drag";
        return loadWindows(tree({mainWindow(), dialog})) != nullptr;
    }
    CWinDrag* drag() const { return tree_ ? dynamic_cast<CWinDrag*>(tree_->findObject(CString("ui.dialog"))) : nullptr; }
    platform::HeadlessWindow* dialogWindow() const { return platformOf(win("ui.dialog.window-renderer")); }

    // The pointer at global (x, y), then the event on the drag.
    std::string pointer(const char* event, double x, double y)
    {
        shared()->hidInfo.x = x;
        shared()->hidInfo.y = y;
        return run(drag(), event, {{"x", std::to_string(x - 100)}, {"y", std::to_string(y - 100)}});
    }
};

TEST_F(WindowDragScreen, TheWindowFollowsThePointerAndComesBackOnScreen)
{
    ASSERT_TRUE(loadDialog(true)) << lastError;
    ASSERT_NE(drag(), nullptr);
    platform::HeadlessWindow* w = dialogWindow();
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(frameOf(w).x, 100);
    ASSERT_EQ(frameOf(w).y, 100);

    // Pressed before the renderer's position timer ran: the drag starts from where the window is.
    EXPECT_EQ(pointer("mouse-press", 150, 120), "");
    size_t frames = w->frames.size();
    EXPECT_EQ(pointer("mouse-move", 180, 110), "");
    EXPECT_EQ(frameOf(w).x, 130);
    EXPECT_EQ(frameOf(w).y, 90);
    EXPECT_EQ(w->frames.size(), frames + 1);
    // Far to the right: the window goes with the pointer, three quarters off the screen (1440 wide).
    EXPECT_EQ(pointer("mouse-move", 1450, 300), "");
    EXPECT_EQ(frameOf(w).x, 1400);
    EXPECT_EQ(frameOf(w).y, 280);
    EXPECT_EQ(w->frames.size(), frames + 2);
    // The release brings it back onto the screen.
    EXPECT_EQ(pointer("mouse-release", 1450, 300), "");
    EXPECT_EQ(frameOf(w).x, 1440 - 400);
    EXPECT_EQ(frameOf(w).y, 280);
    frames = w->frames.size();
    EXPECT_EQ(pointer("mouse-move", 600, 600), "");
    EXPECT_EQ(w->frames.size(), frames);

    // A new drag at once starts from where the release put the window, not from a position measured before.
    EXPECT_EQ(pointer("mouse-press", 1100, 300), "");
    EXPECT_EQ(pointer("mouse-move", 1000, 310), "");
    EXPECT_EQ(frameOf(w).x, 1040 - 100);
    EXPECT_EQ(frameOf(w).y, 290);
}

TEST_F(WindowDragScreen, AFixedWindowStays)
{
    ASSERT_TRUE(loadDialog(false)) << lastError;
    platform::HeadlessWindow* w = dialogWindow();
    ASSERT_NE(w, nullptr);
    const size_t frames = w->frames.size();
    EXPECT_EQ(pointer("mouse-press", 150, 120), "");
    EXPECT_EQ(pointer("mouse-move", 300, 300), "");
    EXPECT_EQ(pointer("mouse-release", 300, 300), "");
    EXPECT_EQ(w->frames.size(), frames);
    EXPECT_EQ(frameOf(w).x, 100);
}

} // namespace
