// The editor's own windows in this host under an X server: the settings window opened from the top bar and the
// colour editor opened from it. Their pictures equal the headless renderings of the same description at backing
// scale 1 and 2, and their controls, played by action scripts, change what they show. Under a window manager the
// host's window is one it stacks, so these windows open above it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "UI/CWindowRenderer.h"
#include "plugin-vst3/x11/framing_window_manager.h"
#include "plugin-vst3/x11/scripted_editor.h"

using ulm::vst3host::ComponentHandler;

namespace
{

using vst3test::kSettingsButton;

struct EditorWindows : vst3test::ScriptedEditor
{
    // Right of the windows the editor opens, which are placed from the screen's corner.
    EditorWindows() : ScriptedEditor(600, 300) {}

    // The window of the template among the opener's children, or null.
    static ulm::CView* openedWindow(ulm::CObject* opener, const char* tag)
    {
        for (int32_t i = 0; opener && i < opener->getChildCount(); ++i)
            if (opener->getChild(i)->getAttrString("window-tag") == ulm::CString(tag))
                return dynamic_cast<ulm::CView*>(opener->getChild(i));
        return nullptr;
    }
    static ulm::platform::HeadlessWindow* contentOf(ulm::CView* w)
    {
        auto* r = w ? dynamic_cast<ulm::CWindowRenderer*>(w->findChild(ulm::CString("window-renderer"))) : nullptr;
        return r ? dynamic_cast<ulm::platform::HeadlessWindow*>(r->contentView) : nullptr;
    }
    // The headless settings window of an editor at the backing scale, painted whole.
    ulm::CView* headlessSettings(double scale)
    {
        openPainted(scale);
        click(kSettingsButton);
        ulm::CView* w = openedWindow(find(kSettingsButton), "ui:settings-window");
        if (ulm::platform::HeadlessWindow* c = contentOf(w))
        {
            c->invalidate(ulm::platform::PixelRect{0, 0, c->pixelWidth(), c->pixelHeight()});
            loop->pump();
        }
        return w;
    }
};

// The settings window and the colour editor in X equal their headless pictures at both backing scales.
TEST_F(EditorWindows, SettingsAndColourEditorPicturesEqualTheHeadlessRenderings)
{
    ::mkdir(ULM_TEST_SNAPSHOT_DIR, 0755);
    for (const int scale : {1, 2})
    {
        SCOPED_TRACE(scale);
        const std::string suffix = scale == 1 ? "" : "-2x";
        ulm::CView* settings = headlessSettings(scale);
        ASSERT_NE(contentOf(settings), nullptr);
        const ulm::platform::PointPos button = centreOf(find(kSettingsButton));
        ulm::CObject* colors = settings->findObject(ulm::CString(".updates.colors"));
        const ulm::platform::PointPos colorsAt = middle(colors);
        ASSERT_GE(colorsAt.x, 0);

        open(scale);
        const Geometry x11Settings = newWindowAfter("click " + std::to_string(int(button.x * scale)) + " " +
                                                    std::to_string(int(button.y * scale)) + "\nwait 500\n");
        ASSERT_NE(x11Settings.window, 0u) << "the settings window opens in a window of its own";
        EXPECT_EQ(differences(x11Settings, contentOf(settings), "settings-window" + suffix), 0);

        // The colour editor, opened from the settings window in both.
        for (const char* event : {"mouse-press", "mouse-release"})
        {
            ulm::CError* e = colors->runEvent(ulm::CString(event));
            EXPECT_EQ(e, nullptr);
            ulm::CError::release(e);
        }
        settle();
        ulm::platform::HeadlessWindow* editor = contentOf(openedWindow(colors, "ui:color-editor-window"));
        ASSERT_NE(editor, nullptr);
        editor->invalidate(ulm::platform::PixelRect{0, 0, editor->pixelWidth(), editor->pixelHeight()});
        loop->pump();
        const Geometry x11Editor = newWindowAfter("click " + at(int16_t(x11Settings.x + colorsAt.x),
                                                                int16_t(x11Settings.y + colorsAt.y)) +
                                                  "\nwait 500\nmove 0 0\nwait 300\n");
        ASSERT_NE(x11Editor.window, 0u) << "the colour editor opens in a window of its own";
        // It may open partly off the screen, where the server keeps no pixels: moved whole onto it to be read.
        if (x11Editor.x < 0 || x11Editor.y < 0)
        {
            const uint32_t to[2] = {0, 0};
            xcb_configure_window(host.connection(), x11Editor.window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, to);
            host.sync();
            session->run(0.5);
        }
        EXPECT_EQ(differences(x11Editor, editor, "color-editor" + suffix), 0);

        closeEditor();
        instance.reset();
        std::string error;
        ASSERT_TRUE(session->close(error)) << error;
    }
}

// Under a window manager the host's window is one the manager stacks, so the editor's windows open above it: the
// manager is asked to map it, and a click at a point of the editor finds its view wherever the manager put the
// window (here 20 pixels down, under a title bar).
TEST_F(EditorWindows, UnderAWindowManagerTheHostsWindowIsManagedAndItsWindowsOpenAboveIt)
{
    openPainted();
    const ulm::platform::PointPos button = centreOf(find(kSettingsButton));
    ASSERT_GE(button.x, 0);
    vst3test::FramingWindowManager manager;
    ASSERT_TRUE(manager.ok()) << "another window manager runs on the suite's X server";
    open();
    const std::vector<xcb_window_t> managed = manager.managed();
    EXPECT_EQ(std::count(managed.begin(), managed.end(), xcb_window_t(session->window())), 1)
        << "the host's window went around the window manager";
    int32_t x = 0, y = 0;
    ASSERT_TRUE(session->origin(x, y));
    EXPECT_EQ(x, m_originX);
    EXPECT_EQ(y, m_originY + vst3test::FramingWindowManager::kTitle);

    play("click " + point(button) + "\nwait 500\n");
    const std::vector<ulm::vst3host::EditorSession::Box> windows = session->windows();
    ASSERT_EQ(windows.size(), 2u) << "the click opens the settings window";
    EXPECT_EQ(windows[0].window, session->window()) << "the settings window opened beneath the host's";
    EXPECT_EQ(windows[0].x, 0);
    EXPECT_EQ(windows[0].y, 0);
    EXPECT_EQ(session->xErrors(), 0u);
    std::string error;
    EXPECT_TRUE(session->close(error)) << error;
    session.reset();
}

} // namespace

namespace
{

// The settings window's controls, each case on a fresh instance with its settings window open in X; points in
// the settings window come from the headless one.
struct SettingsCases : EditorWindows
{
    void SetUp() override
    {
        if (s_points.empty())
        {
            ulm::CView* settings = headlessSettings(1);
            ASSERT_NE(settings, nullptr);
            s_settingsButton = centreOf(find(kSettingsButton));
            s_threshold = centreOf(find("ui.main-window.body.controls.row1.threshold.knob-area.knob"));
            for (const char* path : {".selectors.oversampling-row.oversampling-selector.button1",
                                     ".selectors.oversampling-row.oversampling-selector.button2",
                                     ".selectors.scale-row.ui-scale-selector2.button",
                                     ".precisions.drag-precision.simple-slider-minmax",
                                     ".checkboxes.left.show-knob-labels.checkbox"})
            {
                const ulm::platform::PointPos p = middle(settings->findObject(ulm::CString(path)));
                ASSERT_GE(p.x, 0) << path;
                s_points[path] = p;
            }
            closeEditor();
            instance.reset();
        }
        EditorWindows::SetUp();
    }
    // Opens the editor and its settings window; the settings window's place on the screen.
    Geometry openSettings()
    {
        open();
        const Geometry g = newWindowAfter("click " + std::to_string(int(s_settingsButton.x)) + " " +
                                          std::to_string(int(s_settingsButton.y)) + "\nwait 500\n");
        EXPECT_NE(g.window, 0u) << "the settings window opens";
        return g;
    }
    // A script point of a view of the settings window, plus an offset.
    std::string in(const Geometry& settings, const char* path, int dx = 0, int dy = 0) const
    {
        const ulm::platform::PointPos p = s_points.at(path);
        return at(settings.x + int(p.x) + dx, settings.y + int(p.y) + dy);
    }
    std::string threshold() const
    {
        return std::to_string(int(s_threshold.x)) + " " + std::to_string(int(s_threshold.y));
    }
    double thresholdValue() { return plugin->controller()->getParamNormalized(2); }

    static inline std::map<std::string, ulm::platform::PointPos> s_points;
    static inline ulm::platform::PointPos s_settingsButton, s_threshold;
};

// A setting checkbox ticks and unticks with a click each.
TEST_F(SettingsCases, ASettingCheckboxTicksAndUnticks)
{
    const Geometry settings = openSettings();
    ASSERT_NE(settings.window, 0u);
    const std::string box = in(settings, ".checkboxes.left.show-knob-labels.checkbox");
    const auto boxPixels = [&] {
        const ulm::platform::PointPos p = s_points.at(".checkboxes.left.show-knob-labels.checkbox");
        return host.capture(settings.window, int16_t(p.x - 8), int16_t(p.y - 8), 16, 16);
    };
    play("move " + box + "\nwait 300\n");
    const std::vector<uint32_t> ticked = boxPixels();
    play("click " + box + "\nwait 300\n");
    EXPECT_NE(boxPixels(), ticked);
    play("move " + at(settings.x + 5, settings.y + 5) + "\nwait 700\nmove " + box + "\nwait 300\nclick " + box +
         "\nwait 300\n");
    EXPECT_EQ(boxPixels(), ticked);
}

// Picking 2X lights that button and puts out the default 4X, as the other buttons of the row look.
TEST_F(SettingsCases, PickingAnOversamplingLevelLightsItsButton)
{
    const Geometry settings = openSettings();
    ASSERT_NE(settings.window, 0u);
    // A patch of a button's face left of its title.
    const auto face = [&](const char* path) {
        const ulm::platform::PointPos p = s_points.at(path);
        return host.capture(settings.window, int16_t(p.x - 14), int16_t(p.y - 3), 4, 6);
    };
    const char* two = ".selectors.oversampling-row.oversampling-selector.button1";
    const char* four = ".selectors.oversampling-row.oversampling-selector.button2";
    const std::string away = "move " + at(settings.x + 5, settings.y + 5) + "\nwait 500\n";
    play(away);
    const std::vector<uint32_t> lit = face(four), dark = face(two);
    ASSERT_NE(lit, dark) << "the default level is lit";
    play("click " + in(settings, two) + "\nwait 300\n" + away);
    EXPECT_EQ(face(two), lit) << "the picked level lights";
    EXPECT_EQ(face(four), dark);
}

// Less drag precision (the slider's handle further left) makes the same knob drag move the threshold further.
TEST_F(SettingsCases, DragPrecisionChangesTheNextDragsSpeed)
{
    const Geometry settings = openSettings();
    ASSERT_NE(settings.window, 0u);
    play("drag " + threshold() + " 0 -20 10\nwait 200\nexpect-edit Thresh\n");
    const double first = thresholdValue() - 0.5;
    ASSERT_GT(first, 0.0);
    // The slider's handle: the blue along the middle of its row.
    const ulm::platform::PointPos track = s_points.at(".precisions.drag-precision.simple-slider-minmax");
    const std::vector<uint32_t> row = host.capture(settings.window, int16_t(track.x - 125), int16_t(track.y), 250, 1);
    int handle = -1;
    for (size_t i = 0; i < row.size() && handle < 0; ++i)
        if (int(row[i] & 0xff) > int(row[i] >> 16 & 0xff) + 60) handle = int(i) + 3;
    ASSERT_GE(handle, 0) << "no handle on the drag precision slider";
    play("drag " + at(settings.x + int(track.x) - 125 + handle, settings.y + int(track.y)) + " -100 0 10\nwait 300\n");
    const std::vector<uint32_t> moved = host.capture(settings.window, int16_t(track.x - 125), int16_t(track.y), 250, 1);
    EXPECT_NE(moved, row) << "the handle moved";
    const double before = thresholdValue();
    play("drag " + threshold() + " 0 -20 10\nwait 200\nexpect-edit Thresh\n");
    const double second = thresholdValue() - before;
    EXPECT_GT(second, 0.0);
    EXPECT_GT(second, first * 1.5) << "first " << first << ", second " << second;
}

// The settings window drags by its root and stays on the screen however far it is pulled.
TEST_F(SettingsCases, TheSettingsWindowDragsByItsRootAndStaysOnTheScreen)
{
    const Geometry settings = openSettings();
    ASSERT_NE(settings.window, 0u);
    // The window's top right corner, beside its caption.
    const std::string corner = at(settings.x + settings.w - 12, settings.y + 10);
    play("drag " + corner + " 100 60 10\nwait 300\n");
    Geometry moved = geometry(settings.window);
    EXPECT_EQ(moved.x, settings.x + 100);
    EXPECT_EQ(moved.y, settings.y + 60);

    play("drag " + at(moved.x + moved.w - 12, moved.y + 10) + " 3000 3000 10\nwait 500\n");
    moved = geometry(settings.window);
    EXPECT_LE(moved.x + moved.w, 2048);
    EXPECT_LE(moved.y + moved.h, 1600);
    play("drag " + at(moved.x + moved.w - 12, moved.y + 10) + " -4000 -4000 10\nwait 500\n");
    moved = geometry(settings.window);
    EXPECT_GE(moved.x, 0);
    EXPECT_GE(moved.y, 0);
}

} // namespace

namespace
{

// Over a control the window's status line shows the control's hint; away from controls it shows none.
TEST_F(SettingsCases, TheStatusLineShowsHints)
{
    const Geometry settings = openSettings();
    ASSERT_NE(settings.window, 0u);
    const auto statusLine = [&] { return host.capture(settings.window, 0, int16_t(settings.h - 14), settings.w, 14); };
    play("move " + at(settings.x + settings.w / 2, settings.y + 12) + "\nwait 500\n");
    const std::vector<uint32_t> none = statusLine();
    play("move " + in(settings, ".selectors.scale-row.ui-scale-selector2.button") + "\nwait 500\n");
    const std::vector<uint32_t> zoomHint = statusLine();
    EXPECT_NE(zoomHint, none);
    play("move " + in(settings, ".checkboxes.left.show-knob-labels.checkbox") + "\nwait 500\n");
    EXPECT_NE(statusLine(), zoomHint) << "another control, another hint";
    ulm::test::x11::keepCapture(zoomHint, settings.w, 14, ULM_TEST_SNAPSHOT_DIR, "settings-status-line");
}

} // namespace

namespace
{

const char* const kZoomButton = ".selectors.scale-row.ui-scale-selector2.button";

// A zoom picked from the zoom button's list in X applies when the editor opens again.
TEST_F(SettingsCases, AZoomPickedFromItsListResizesTheNextEditor)
{
    // The headless list, opened by a press as in X: where its fifth line (125 %) lies in its window.
    ulm::CView* headless = headlessSettings(1);
    ASSERT_NE(headless, nullptr);
    ulm::CObject* button = headless->findObject(ulm::CString(kZoomButton));
    ulm::CError* pressed = button->runEvent(ulm::CString("mouse-press"));
    EXPECT_EQ(pressed, nullptr);
    ulm::CError::release(pressed);
    settle();
    ulm::CView* popup = openedWindow(button, "ui:window-app-popup-list");
    ASSERT_NE(popup, nullptr);
    auto* list = dynamic_cast<ulm::CTextView*>(popup->findObject(ulm::CString(".frame.list")));
    ASSERT_NE(list, nullptr);
    ASSERT_GE(listText(list).size(), 5u);
    ASSERT_EQ(listText(list)[4].rfind("125%", 0), 0u) << listText(list)[4];
    const ulm::TextParagraph& line = list->getTextWrapper()->getParagraph(4);
    const ulm::CViewRect listRect = list->visibleRect();
    const int lineX = int(listRect.x + 12), lineY = int(listRect.y + line.top + line.height / 2);
    closeEditor();
    instance.reset();

    // The later cases open at 100 % whatever becomes of this one.
    struct ZoomBack
    {
        SettingsCases& t;
        ~ZoomBack()
        {
            ulm::CView* settings = t.headlessSettings(1);
            ulm::CObject* b = settings ? settings->findObject(ulm::CString(kZoomButton)) : nullptr;
            EXPECT_NE(b, nullptr);
            if (!b) return;
            ulm::CAttributeMap result;
            result.getOrAdd("index").setInt(2);
            result.getOrAdd("text").setString(ulm::CString("100%;1.0"));
            ulm::CError* e = b->runEvent(ulm::CString("popup-result"), result);
            EXPECT_EQ(e, nullptr);
            ulm::CError::release(e);
            t.settle();
            EXPECT_EQ(ulm_test::text8(t.find("ui.local-data.ui-scale")->getAttrString("ui-scale")), "1.0000");
            t.closeEditor();
            t.instance.reset();
        }
    } zoomBack{*this};

    const Geometry settings = openSettings();
    ASSERT_NE(settings.window, 0u);
    EXPECT_EQ(geometry(session->window()).w, 720);
    const Geometry x11Popup = newWindowAfter("click " + in(settings, kZoomButton) + "\nwait 500\n");
    ASSERT_NE(x11Popup.window, 0u) << "a press opens the zoom list in a window of its own";
    ::mkdir(ULM_TEST_SNAPSHOT_DIR, 0755);
    ulm::test::x11::keepCapture(host.capture(x11Popup.window, 0, 0, x11Popup.w, x11Popup.h), x11Popup.w,
                                x11Popup.h, ULM_TEST_SNAPSHOT_DIR, "zoom-list");
    play("click " + at(x11Popup.x + lineX, x11Popup.y + lineY) + "\nwait 500\n");

    std::string error;
    ASSERT_TRUE(session->close(error)) << error;
    open();
    const Geometry reopened = geometry(session->window());
    EXPECT_EQ(reopened.w, 900);
    EXPECT_EQ(reopened.h, 525);
    ulm::test::x11::keepCapture(host.capture(reopened.window, 0, 0, reopened.w, reopened.h), reopened.w,
                                reopened.h, ULM_TEST_SNAPSHOT_DIR, "editor-zoom-125");
}

} // namespace

namespace
{

// A drag in the colour editor's square with "Knob" picked repaints the main window's knobs in X, and a click
// on the main window's undo button paints them back.
TEST_F(SettingsCases, TheColourEditorRecoloursTheKnobsAndUndoPutsThemBack)
{
    // Points from the headless editor: the colours button, the "Knob" line, the square, the knob and undo.
    ulm::CView* headless = headlessSettings(1);
    ASSERT_NE(headless, nullptr);
    ulm::CObject* colors = headless->findObject(ulm::CString(".updates.colors"));
    const ulm::platform::PointPos colorsAt = middle(colors);
    ASSERT_GE(colorsAt.x, 0);
    press(colors);
    settle();
    ulm::CView* editor = openedWindow(colors, "ui:color-editor-window");
    ASSERT_NE(editor, nullptr);
    auto* names = find<ulm::CValueList>("ui.palette.color-list");
    ASSERT_NE(names, nullptr);
    int32_t row = -1, rows = 0;
    for (const ulm::CString* item : names->getItems())
    {
        const std::string text = ulm_test::text8(*item);
        if (text.substr(text.rfind(';') + 1) == "Knob") row = rows;
        ++rows;
    }
    EXPECT_EQ(rows, 31); // with the disabled and selected-text colours
    ASSERT_GE(row, 0);
    auto* list =
        dynamic_cast<ulm::CTextView*>(editor->findObject(ulm::CString(".color-picker.color-selector.list")));
    auto* square = dynamic_cast<ulm::CView*>(
        editor->findObject(ulm::CString(".color-picker.color-editor.grad-frame.grad")));
    ASSERT_TRUE(list && square);
    list->getTextWrapper()->update();
    const ulm::TextParagraph& line = list->getTextWrapper()->getParagraph(row);
    const ulm::CViewRect listRect = list->visibleRect(), squareRect = square->visibleRect();
    ASSERT_LE(line.top + line.height, listRect.h) << "the line lies in the list's view";
    const ulm::platform::PointPos knobLine{listRect.x + 30, listRect.y + line.top + line.height / 2};
    const ulm::platform::PointPos undoAt = centreOf(find("ui.main-window.top-bar.history.button-undo"));
    ASSERT_GE(undoAt.x, 0);
    // The threshold knob's square in the main window, around its middle.
    const char* knobPath = "ui.main-window.body.controls.row1.threshold.knob-area.knob";
    const ulm::platform::PointPos knobAt = centreOf(find(knobPath));
    ulm::CViewRect knob = find<ulm::CView>(knobPath)->visibleRect();
    knob.x = knobAt.x - knob.w / 2, knob.y = knobAt.y - knob.h / 2;
    closeEditor();
    instance.reset();

    const Geometry settings = openSettings();
    ASSERT_NE(settings.window, 0u);
    Geometry x11Editor = newWindowAfter(
        "click " + at(settings.x + int(colorsAt.x), settings.y + int(colorsAt.y)) + "\nwait 500\n");
    ASSERT_NE(x11Editor.window, 0u) << "the colour editor opens in a window of its own";
    // Both windows moved off the main window, which the server shows only where nothing lies over it, as a
    // window manager or the user moves them: the clicks that follow still find their views.
    const auto moveTo = [&](xcb_window_t w, int x, int y)
    {
        const uint32_t to[2] = {uint32_t(x), uint32_t(y)};
        xcb_configure_window(host.connection(), w, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, to);
    };
    moveTo(settings.window, 900, 760);
    moveTo(x11Editor.window, 0, 760);
    host.sync();
    session->run(0.5);
    x11Editor = geometry(x11Editor.window);
    ASSERT_LE(x11Editor.x + x11Editor.w, 900) << "the colour editor lies beside the settings window";
    const auto knobPixels = [&]
    {
        host.sync();
        return host.capture(session->window(), int16_t(knob.x), int16_t(knob.y), uint16_t(knob.w),
                            uint16_t(knob.h));
    };
    const auto keep = [&](const std::vector<uint32_t>& p, const char* name)
    {
        ::mkdir(ULM_TEST_SNAPSHOT_DIR, 0755);
        ulm::test::x11::keepCapture(p, int32_t(knob.w), int32_t(knob.h), ULM_TEST_SNAPSHOT_DIR, name);
    };
    const std::vector<uint32_t> before = knobPixels();
    ASSERT_EQ(before.size(), size_t(knob.w) * size_t(knob.h));

    const auto inEditor = [&](double x, double y) { return at(x11Editor.x + int(x), x11Editor.y + int(y)); };
    play("click " + inEditor(knobLine.x, knobLine.y) + "\nwait 300\ndrag " +
         inEditor(squareRect.x + squareRect.w * 0.15, squareRect.y + squareRect.h * 0.85) + " " +
         std::to_string(int(squareRect.w * 0.6)) + " " + std::to_string(int(-squareRect.h * 0.6)) +
         " 20\nwait 500\n");
    const std::vector<uint32_t> recoloured = knobPixels();
    keep(before, "knob-colour-before");
    keep(recoloured, "knob-colour-edited");
    EXPECT_NE(recoloured, before) << "the knob repaints in the new colour";

    play("click " + std::to_string(int(undoAt.x)) + " " + std::to_string(int(undoAt.y)) + "\nwait 500\n");
    const std::vector<uint32_t> undone = knobPixels();
    keep(undone, "knob-colour-undone");
    EXPECT_EQ(undone, before) << "undo puts the knob's colour back";
}

} // namespace
