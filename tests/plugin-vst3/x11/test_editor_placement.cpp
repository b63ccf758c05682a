// Where the windows the editor opens land when the host's window sits away from the screen's corner: beside the
// editor, following it when the host's window is elsewhere, and whole on the screen (2048 x 1600) even when the
// editor is near an edge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "plugin-vst3/x11/scripted_editor.h"

namespace
{

using vst3test::kSettingsButton;
const char* const kModeButton = "ui.main-window.body.controls.row2.presets.comp";
constexpr int kScreenW = 2048, kScreenH = 1600;

struct Origin
{
    int16_t x, y;
};
void PrintTo(const Origin& o, std::ostream* out) { *out << o.x << ", " << o.y; }

struct Box
{
    xcb_window_t window = 0;
    int x = 0, y = 0, w = 0, h = 0;
};

struct EditorPlacement : vst3test::ScriptedEditor, ::testing::WithParamInterface<Origin>
{
    EditorPlacement() : ScriptedEditor(GetParam().x, GetParam().y) {}

    void SetUp() override
    {
        if (s_colors.x < 0)
        {
            // Points from the headless editor of the same description.
            openPainted();
            s_settingsButton = centreOf(find(kSettingsButton));
            click(kSettingsButton);
            ulm::CView* settings = openedWindow(find(kSettingsButton), "ui:settings-window");
            ASSERT_NE(settings, nullptr);
            auto* colors = dynamic_cast<ulm::CView*>(settings->findObject(ulm::CString(".updates.colors")));
            ASSERT_NE(colors, nullptr);
            const ulm::CViewRect r = colors->visibleRect();
            s_colors = {r.x + r.w / 2, r.y + r.h / 2};
            auto* mode = dynamic_cast<ulm::CView*>(find(kModeButton));
            ASSERT_NE(mode, nullptr);
            s_mode = mode->visibleRect();
            closeEditor();
            instance.reset();
        }
        ScriptedEditor::SetUp();
    }

    Box geometry(xcb_window_t window)
    {
        if (!window) return Box{};
        const Geometry g = ScriptedEditor::geometry(window);
        return Box{g.window, g.x, g.y, g.w, g.h};
    }
    // Plays the script and returns the one viewable top-level window it made (a null box when none or several).
    Box opens(const std::string& script)
    {
        const std::vector<xcb_window_t> before = topLevels();
        play(script);
        std::vector<xcb_window_t> made;
        for (xcb_window_t w : topLevels())
            if (std::find(before.begin(), before.end(), w) == before.end()) made.push_back(w);
        return made.size() == 1 ? geometry(made[0]) : Box{};
    }
    // The host's window: the top-level one that was there when the editor opened.
    Box hostWindow(const std::vector<xcb_window_t>& before)
    {
        for (xcb_window_t w : topLevels())
            if (std::find(before.begin(), before.end(), w) == before.end()) return geometry(w);
        return {};
    }
    static void expectOnScreen(const Box& b, const char* what)
    {
        EXPECT_GE(b.x, 0) << what;
        EXPECT_GE(b.y, 0) << what;
        EXPECT_LE(b.x + b.w, kScreenW) << what;
        EXPECT_LE(b.y + b.h, kScreenH) << what;
    }

    static inline ulm::platform::PointPos s_settingsButton{-1, -1}, s_colors{-1, -1};
    static inline ulm::CViewRect s_mode;
};

// The settings window opens centred on the editor wherever the host put it, and the colour editor opened from it
// beside it; near the screen's edge both stay whole on the screen.
TEST_P(EditorPlacement, WindowsOpenBesideTheEditorAndStayOnTheScreen)
{
    const std::vector<xcb_window_t> before = topLevels();
    open();
    const Box editor = hostWindow(before);
    ASSERT_NE(editor.window, 0u);
    ASSERT_EQ(editor.x, GetParam().x);
    ASSERT_LT(editor.x + s_settingsButton.x, kScreenW) << "the settings button lies on the screen";

    const Box settings = opens("click " + std::to_string(int(s_settingsButton.x)) + " " +
                               std::to_string(int(s_settingsButton.y)) + "\nwait 500\n");
    ASSERT_NE(settings.window, 0u) << "the settings window opens in a window of its own";
    expectOnScreen(settings, "settings");
    const bool roomy = editor.x + editor.w <= kScreenW && editor.y + editor.h <= kScreenH;
    // Centred on the editor, give or take a rounding, and pushed back only as far as the screen's edge when the
    // centred window would not lie whole on it (a window taller than the room above the editor, an editor at the
    // edge).
    const int centredX = editor.x + editor.w / 2 - settings.w / 2;
    const int centredY = editor.y + editor.h / 2 - settings.h / 2;
    EXPECT_NEAR(settings.x, std::clamp(centredX, 0, kScreenW - settings.w), 2);
    EXPECT_NEAR(settings.y, std::clamp(centredY, 0, kScreenH - settings.h), 2);

    const Box colors = opens("click " + at(settings.x + int(s_colors.x), settings.y + int(s_colors.y)) +
                             "\nwait 500\n");
    ASSERT_NE(colors.window, 0u) << "the colour editor opens in a window of its own";
    expectOnScreen(colors, "colour editor");
    if (roomy)
    {
        // Over the settings window it was opened from.
        EXPECT_LT(std::abs((colors.x + colors.w / 2) - (settings.x + settings.w / 2)), settings.w / 2);
        EXPECT_LT(std::abs((colors.y + colors.h / 2) - (settings.y + settings.h / 2)), settings.h / 2);
    }
}

// The MODE list opens beside its button wherever the host's window is: its top edge on the button's bottom edge,
// or its bottom edge on the button's top edge when it goes above, and across the button's columns.
TEST_P(EditorPlacement, TheModeListOpensBesideItsButton)
{
    const int left = GetParam().x + int(s_mode.x), top = GetParam().y + int(s_mode.y);
    const int right = left + int(s_mode.w), bottom = top + int(s_mode.h);
    if (bottom >= kScreenH || right >= kScreenW) GTEST_SKIP() << "the button lies off the screen";
    open();
    const Box list = opens("click " + point({s_mode.x + s_mode.w / 2, s_mode.y + s_mode.h / 2}) + "\nwait 500\n");
    ASSERT_NE(list.window, 0u) << "the list opens in a window of its own";
    expectOnScreen(list, "list");
    const bool below = std::abs(list.y - bottom) <= 2, above = std::abs(list.y + list.h - top) <= 2;
    EXPECT_TRUE(below || above) << "list " << list.x << ", " << list.y << " " << list.w << " x " << list.h
                                << "; button " << left << ", " << top << " to " << right << ", " << bottom;
    EXPECT_LT(list.x, right);
    EXPECT_GT(list.x + list.w, left);
}

INSTANTIATE_TEST_SUITE_P(HostWindowAt, EditorPlacement,
                         ::testing::Values(Origin{600, 300}, Origin{100, 60}, Origin{1360, 1400}),
                         [](const ::testing::TestParamInfo<Origin>& info) {
                             return std::to_string(info.param.x) + "x" + std::to_string(info.param.y);
                         });

} // namespace
