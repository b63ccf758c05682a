// The editor's lists as a user sees them, at backing scale 1 and 2: every paragraph list paints the item under the
// pointer with its hover bar and the item its opener has chosen (the preset, the zoom, the step in use) with its
// selected bar; a history entry too long for its row ends in dots; list rows keep clear of the frame; the colour
// editor keeps its rows in place and its whole ring; the level scales keep clear of the panel's border.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "UI/CColorPicker.h"
#include "UI/CDynamicColor.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "editor_test_support.h"

using namespace producttest;
using T = ulm::platform::WindowEvent::Type;

namespace
{

// A light text pixel on the dark panels: bright and grey.
bool isInk(uint32_t pixel)
{
    const int r = int(pixel >> 16 & 0xff), g = int(pixel >> 8 & 0xff), b = int(pixel & 0xff);
    const int hi = std::max({r, g, b}), lo = std::min({r, g, b});
    return hi > 115 && hi - lo < 40;
}
int brightness(uint32_t pixel)
{
    return int(pixel >> 16 & 0xff) + int(pixel >> 8 & 0xff) + int(pixel & 0xff);
}
std::string at(double scale)
{
    return scale == 1.0 ? "@1x.png" : "@2x.png";
}

struct EditorLists : EditorTree
{
    void SetUp() override { open(1.0); }
    // The editor at a backing scale beside a stereo host input, as a host connects it.
    void open(double scale)
    {
        closeEditor();
        openPainted(scale);
        instance->connect(2, 48000.0);
        instance->run({std::vector<double>(64, 0.0), std::vector<double>(64, 0.0)});
        settle();
    }
    double scale() { return window()->backingScale(); }

    struct Popup
    {
        ulm::CView* window = nullptr;
        ulm::CTextView* list = nullptr;
    };
    static Popup popupOf(CObject* opener)
    {
        Popup p;
        p.window = openedWindow(opener, "ui:window-app-popup-list");
        p.list = p.window ? dynamic_cast<ulm::CTextView*>(p.window->findObject(CString(".frame.list"))) : nullptr;
        return p;
    }
    void close(CObject* window)
    {
        ASSERT_NE(window, nullptr);
        CError* e = window->runEvent(CString("close-window"));
        EXPECT_EQ(e, nullptr) << errorText(e);
        CError::release(e);
        settle();
    }
    void repaint(ulm::platform::HeadlessWindow* w)
    {
        w->invalidate(ulm::platform::PixelRect{0, 0, w->pixelWidth(), w->pixelHeight()});
        loop->pump();
    }
    // The settings window, opened from the top bar.
    ulm::CView* openSettings()
    {
        click("ui.main-window.top-bar.settings");
        return openedWindow(find("ui.main-window.top-bar.settings"), "ui:settings-window");
    }
    ulm::CView* openColourEditor()
    {
        ulm::CView* settings = openSettings();
        CObject* colors = settings ? settings->findObject(CString(".updates.colors")) : nullptr;
        if (!colors) return nullptr;
        press(colors);
        settle();
        ulm::CView* editor = openedWindow(colors, "ui:color-editor-window");
        if (ulm::platform::HeadlessWindow* w = contentOf(editor)) repaint(w);
        return editor;
    }

    // The list a click on its opener opens; opened holds its window.
    Popup clickOpen(const char* opener, std::vector<CObject*>& opened)
    {
        click(opener);
        const Popup p = popupOf(find(opener));
        opened = {p.window};
        return p;
    }
    // The list of presets that a row of the preset list opens beside it ("Session Bank", "Factory ROM", ...);
    // opened holds both windows, the sub-list's first.
    Popup openBank(int32_t row, std::vector<CObject*>& opened)
    {
        click(kPresets);
        const Popup banks = popupOf(find(kPresets));
        if (!banks.list) return banks;
        pickParagraph(banks.list, row);
        const Popup p = popupOf(banks.list);
        opened = {p.window, banks.window};
        return p;
    }

    // The middle of a paragraph of a list, in points of the list's window.
    ulm::platform::PointPos paragraphPoint(ulm::CTextView* list, int32_t paragraph)
    {
        ulm::CTextWrapper* engine = list->getTextWrapper();
        engine->update();
        const ulm::TextParagraph& p = engine->getParagraph(paragraph);
        const double* content = list->lastTotalRect();
        const double* clip = list->lastClipRect();
        const double s = scale();
        return {(clip[0] + clip[2] / 2) / s, (content[1] + p.top + p.height / 2) / s};
    }
    // The colour a paragraph's row shows at its right end, where no text reaches: its bar's, or the list's.
    uint32_t rowEnd(ulm::platform::HeadlessWindow* w, ulm::CTextView* list, int32_t paragraph)
    {
        const ulm::platform::PointPos middle = paragraphPoint(list, paragraph);
        const double* clip = list->lastClipRect();
        return w->pixel(int32_t(clip[0] + clip[2]) - 2, int32_t(middle.y * scale()));
    }
};

// Every paragraph list shows the item under the pointer with its hover bar and the item its opener chose with its
// selected bar: the compressor mode in use, the program in use among the session's, the zoom in use, the step of
// the undo history the plug-in stands at, the channel group edited, the colour being edited; the factory presets
// have no item in use and show the hover bar alone.
TEST_F(EditorLists, EveryListShowsTheHoveredItemAndTheOpenersChoice)
{
    const char* const kMode = "ui.main-window.body.controls.row2.presets.comp";
    const char* const kHistory = "ui.main-window.top-bar.history.button-select";
    const char* const kGroup = "ui.main-window.top-bar.group-selector.value-selector.object0.button";
    const char* const kAttackMode = "ui.main-window.body.controls.row1.attack.mode.object0.button";
    struct Case
    {
        const char* name;
        // Opens the list and says which paragraph its opener has chosen; the windows to close afterwards.
        std::function<Popup(int32_t& chosen, std::vector<CObject*>& opened)> open;
    };
    const std::vector<Case> cases = {
        {"mode",
         [&](int32_t& chosen, std::vector<CObject*>& opened) {
             // A mode of the list first, so that the one in use is listed.
             click(kMode);
             Popup first = popupOf(find(kMode));
             const Lines modes = first.list ? listText(first.list) : Lines{};
             chosen = int32_t(std::find(modes.begin(), modes.end(), "Slow") - modes.begin());
             if (first.list && chosen < int32_t(modes.size())) pickParagraph(first.list, chosen);
             return clickOpen(kMode, opened);
         }},
        {"presets-session",
         [&](int32_t& chosen, std::vector<CObject*>& opened) {
             chosen = instance->registry->getCurrentProgram();
             return openBank(0, opened);
         }},
        {"presets-factory",
         [&](int32_t& chosen, std::vector<CObject*>& opened) {
             chosen = -1;
             return openBank(1, opened);
         }},
        {"zoom",
         [&](int32_t& chosen, std::vector<CObject*>& opened) {
             ulm::CView* settings = openSettings();
             CObject* button =
                 settings ? settings->findObject(CString(".selectors.scale-row.ui-scale-selector2.button")) : nullptr;
             if (!button) return Popup{};
             CError* e = button->runEvent(CString("mouse-press"));
             EXPECT_EQ(e, nullptr) << errorText(e);
             CError::release(e);
             settle();
             // 100 %, the third.
             chosen = 2;
             Popup p = popupOf(button);
             opened = {p.window, settings};
             return p;
         }},
        {"history",
         [&](int32_t& chosen, std::vector<CObject*>& opened) {
             click(kAttackMode);
             click(kAttackMode);
             chosen = 2;
             return clickOpen(kHistory, opened);
         }},
        {"groups",
         [&](int32_t& chosen, std::vector<CObject*>& opened) {
             chosen = 0;
             return clickOpen(kGroup, opened);
         }},
        {"colours",
         [&](int32_t& chosen, std::vector<CObject*>& opened) {
             ulm::CView* editor = openColourEditor();
             auto* list =
                 editor ? dynamic_cast<ulm::CTextView*>(editor->findObject(CString(".color-picker.color-selector.list")))
                        : nullptr;
             if (!list) return Popup{};
             chosen = 3;
             pickParagraph(list, chosen);
             opened = {editor, openedWindow(find("ui.main-window.top-bar.settings"), "ui:settings-window")};
             return Popup{editor, list};
         }},
    };
    for (const double s : {1.0, 2.0})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + " " + at(s));
            open(s);
            LogLines log;
            int32_t chosen = -1;
            std::vector<CObject*> opened;
            const Popup p = c.open(chosen, opened);
            ASSERT_NE(p.list, nullptr) << errorLines(log.lines);
            ulm::platform::HeadlessWindow* w = contentOf(p.window);
            ASSERT_NE(w, nullptr);
            ulm::CTextWrapper* engine = p.list->getTextWrapper();
            ASSERT_GE(engine->getParagraphCount(), 3);
            EXPECT_EQ(engine->getSelectedParagraph(), chosen) << ::testing::PrintToString(listText(p.list));

            // The pointer on another item, then on none of them.
            const int32_t hovered = chosen == 0 ? 1 : 0;
            int32_t plain = 0;
            while (plain == chosen || plain == hovered) ++plain;
            sendTo(w, T::Motion, paragraphPoint(p.list, hovered));
            settle();
            repaint(w);
            EXPECT_EQ(engine->getHoveredParagraph(), hovered);
            const uint32_t hover = rowEnd(w, p.list, hovered), none = rowEnd(w, p.list, plain);
            EXPECT_NE(hover, none) << "no hover bar";
            if (chosen >= 0)
            {
                const uint32_t selected = rowEnd(w, p.list, chosen);
                EXPECT_NE(selected, none) << "no selected bar";
                EXPECT_NE(selected, hover);
            }
            EXPECT_EQ(w->writeScreenshot(shotPath(std::string("list-") + c.name + at(s))), 0);
            EXPECT_EQ(errorLines(log.lines), "");
            for (CObject* window : opened)
                if (window) close(window);
        }
}

// An undo step whose name is wider than the list can grow ends in three dots inside the row, never in a letter cut
// in two.
TEST_F(EditorLists, ALongHistoryEntryEndsInDots)
{
    const char* const kHistory = "ui.main-window.top-bar.history.button-select";
    ulm::platform::HeadlessDisplay& display = windows->headlessDisplay();
    const std::vector<ulm::platform::ScreenInfo> screens = display.screens();
    for (const double s : {1.0, 2.0})
    {
        SCOPED_TRACE(s);
        open(s);
        // A group name long enough that the entry cannot fit the list's width, on a screen too narrow for the list
        // to grow to it.
        display.setScreens({ulm::platform::ScreenInfo{{0, 0, 260, 900}, {0, 25, 260, 875}}});
        instance->param("io-params.group-names")->setStringValue(0, 0, CString("Background Vocals"));
        settle();
        click("ui.main-window.body.controls.row1.attack.mode.object0.button");
        click(kHistory);
        const Popup p = popupOf(find(kHistory));
        ASSERT_NE(p.list, nullptr);
        ASSERT_EQ(listText(p.list), (Lines{"Undo history start", "Attack mode change (Background Vocals)"}));
        ulm::CTextWrapper* engine = p.list->getTextWrapper();
        engine->update();
        const ulm::TextParagraph& entry = engine->getParagraph(1);
        ASSERT_EQ(entry.rows.count(), 1);
        const ulm::TextRow& row = *entry.rows[0];
        const double* clip = p.list->lastClipRect();
        const double* content = p.list->lastTotalRect();
        EXPECT_LE(content[0] + row.x + row.width, clip[0] + clip[2]) << "the row runs past the list";
        std::string shown;
        for (const ulm::TextGlyph& g : row.glyphs)
            shown += g.isCharacter ? char(entry.text.at(g.charIndex)) : '?';
        // The dots stand at the end, where the cut letters were.
        ASSERT_GE(row.glyphs.count(), 4);
        for (int32_t i = row.glyphs.count() - 3; i < row.glyphs.count(); ++i)
            EXPECT_EQ(row.glyphs[i].image, row.glyphs[row.glyphs.count() - 1].image) << shown;
        EXPECT_LT(row.glyphs.count(), entry.text.length()) << shown;
        EXPECT_EQ(shown.rfind("Attack mode change (B", 0), 0u) << shown;
        ulm::platform::HeadlessWindow* w = contentOf(p.window);
        ASSERT_NE(w, nullptr);
        repaint(w);
        EXPECT_EQ(w->writeScreenshot(shotPath("list-history-long" + at(s))), 0);
        close(p.window);
        display.setScreens(screens);
    }
}

// The text of a list keeps as far from the frame's outline below its last row as above its first, in a list and
// in a sub-list it opens: measured from the ink of the text to the outline's pixels, at scale 1 and 2.
TEST_F(EditorLists, ListTextKeepsClearOfTheFrame)
{
    const char* const kGroup = "ui.main-window.top-bar.group-selector.value-selector.object0.button";
    for (const double s : {1.0, 2.0})
    {
        SCOPED_TRACE(s);
        open(s);
        // The group list, and the session's programs in the list the preset list opens beside it (one pop-up at a
        // time: each is measured while it is open).
        for (const bool subList : {false, true})
        {
            SCOPED_TRACE(subList ? "sub-list" : "list");
            Popup p;
            std::vector<CObject*> opened;
            if (subList)
                p = openBank(0, opened);
            else
                p = clickOpen(kGroup, opened);
            ASSERT_NE(p.list, nullptr);
            ulm::platform::HeadlessWindow* w = contentOf(p.window);
            ASSERT_NE(w, nullptr);
            repaint(w);
            const int32_t width = w->pixelWidth(), height = w->pixelHeight();
            // The text's first and last rows of ink.
            int32_t inkTop = INT32_MAX, inkBottom = -1;
            for (int32_t y = 0; y < height; ++y)
                for (int32_t x = 0; x < width; ++x)
                    if (isInk(w->pixel(x, y)))
                    {
                        inkTop = std::min(inkTop, y);
                        inkBottom = std::max(inkBottom, y);
                    }
            // The outline: the pixels of the middle column next to each edge that are darker than the fill (the
            // shadow below it is darker still).
            const int32_t mid = width / 2;
            const int fill = brightness(w->pixel(width - int32_t(6 * s), height / 2));
            int32_t outlineTop = 0, outlineBottom = height - 1;
            for (int32_t y = 0; y < int32_t(8 * s); ++y)
                if (brightness(w->pixel(mid, y)) < fill - 12) outlineTop = y;
            for (int32_t y = height - 1; y > height - 1 - int32_t(8 * s); --y)
                if (brightness(w->pixel(mid, y)) < fill - 12 && brightness(w->pixel(mid, y)) > 30) outlineBottom = y;
            ASSERT_LT(inkTop, inkBottom);
            const int32_t above = inkTop - outlineTop - 1, below = outlineBottom - inkBottom - 1;
            EXPECT_GE(below, int32_t(3 * s)) << "above " << above;
            EXPECT_GE(below, above - int32_t(s)) << "above " << above;
            EXPECT_EQ(w->writeScreenshot(shotPath(std::string(subList ? "list-session-bottom" : "list-groups-bottom") + at(s))),
                      0);
            for (CObject* window : opened)
                close(window);
        }
    }
}

// Picking colours of every kind in the colour editor leaves each of its rows where it was and shown (one that does
// not apply to the colour is disabled): no row drops out, none leaves a gap. The picker's ring at the top of the
// square shows whole, above the square's edge too.
TEST_F(EditorLists, TheColourEditorKeepsItsRowsAndTheWholeRing)
{
    for (const double s : {1.0, 2.0})
    {
        SCOPED_TRACE(s);
        open(s);
        ulm::CView* editor = openColourEditor();
        ASSERT_NE(editor, nullptr);
        ulm::platform::HeadlessWindow* w = contentOf(editor);
        ASSERT_NE(w, nullptr);
        auto* picker = dynamic_cast<ulm::CColorPicker*>(editor->findObject(CString(".color-picker")));
        auto* list = dynamic_cast<ulm::CTextView*>(editor->findObject(CString(".color-picker.color-selector.list")));
        ASSERT_TRUE(picker && list);
        const char* const rows[] = {"tone-editor", "enabled-checkbox", "brightness-slider", "contrast-slider",
                                    "opacity-slider"};
        auto places = [&] {
            std::vector<std::string> out;
            for (const char* row : rows)
            {
                CObject* view = picker->findObject(CString(".color-editor.color-frame.") + row);
                const double* r = dynamic_cast<ulm::CView*>(view)->lastTotalRect();
                out.push_back(std::string(row) + (shown(view) ? " shown at " : " gone at ") +
                              std::to_string(int32_t(r[1])) + "," + std::to_string(int32_t(r[3])) +
                              (view->getAttributes().find("opacity") && view->getAttrDouble("opacity") < 1.0
                                   ? " transparent"
                                   : ""));
            }
            return out;
        };
        const std::vector<std::string> before = places();
        const Lines colours = listText(list);
        // Text (tone and brightness), knob glow (and opacity), selection (and contrast), a switch colour if any.
        for (const char* name : {"Knob glow", "Button text", "Selection", "Knobs"})
        {
            SCOPED_TRACE(name);
            const auto found = std::find_if(colours.begin(), colours.end(), [&](const std::string& line) {
                return line.size() >= std::string(name).size() &&
                       line.compare(line.size() - std::string(name).size(), std::string::npos, name) == 0;
            });
            ASSERT_NE(found, colours.end()) << ::testing::PrintToString(colours);
            pickParagraph(list, int32_t(found - colours.begin()));
            ASSERT_NE(picker->getSelectedColor(), nullptr);
            repaint(w);
            EXPECT_EQ(places(), before);
        }
        EXPECT_EQ(w->writeScreenshot(shotPath("colour-editor-rows" + at(s))), 0);

        // The ring at the top edge of the square, in the middle: its upper half lies above the square.
        auto* grad = dynamic_cast<ulm::CView*>(picker->findObject(CString(".color-editor.grad-frame.grad")));
        CObject* ring = picker->findObject(CString(".color-editor.grad-frame.grad.selector"));
        ASSERT_TRUE(grad && ring);
        const double* g = grad->lastTotalRect();
        const int32_t top = int32_t(g[1]), middle = int32_t(g[0] + g[2] / 2);
        auto above = [&] {
            picker->setGradPoint(g[2] / 2, 0.0);
            settle(0.1);
            repaint(w);
            std::vector<uint32_t> out;
            for (int32_t y = top - int32_t(8 * s); y < top; ++y)
                for (int32_t x = middle - int32_t(12 * s); x < middle + int32_t(12 * s); ++x)
                    out.push_back(w->pixel(x, y));
            return out;
        };
        const std::vector<uint32_t> withRing = above();
        EXPECT_EQ(ring->setAttrInt(CString("is-hidden"), 1, true), nullptr);
        const std::vector<uint32_t> withoutRing = above();
        EXPECT_TRUE(withRing != withoutRing) << "the ring is cut at the square's top";
        EXPECT_EQ(ring->setAttrInt(CString("is-hidden"), 0, true), nullptr);
        above();
        EXPECT_EQ(w->writeScreenshot(shotPath("colour-editor-ring-top" + at(s))), 0);
        close(editor);
        close(openedWindow(find("ui.main-window.top-bar.settings"), "ui:settings-window"));
    }
}

// The labels of the level scales at the panel's left edge keep a gap from the panel's border, in both meter modes
// and at scale 1 and 2: the border is the darker band along the panel's edge, the labels light grey.
TEST_F(EditorLists, TheLeftScalesKeepClearOfThePanelsBorder)
{
    struct Mode
    {
        double graph;
        // The views the scales at the left edge rule.
        const char* ruled[2];
    };
    const Mode modes[] = {
        {0.0, {"levels.in.main-container.level-meter", nullptr}},
        {1.0, {"graphs.gain-reduction.main-container.graph", "graphs.waveform.main-container.graph"}},
    };
    for (const double s : {1.0, 2.0})
        for (const Mode& mode : modes)
        {
            SCOPED_TRACE(std::to_string(s) + " graph " + std::to_string(mode.graph));
            open(s);
            instance->param("modBrindlecrest.graphmode")->setValue(0, nullptr, nullptr, mode.graph);
            settle();
            repaint(window());
            auto* panel = find<ulm::CView>("ui.main-window.body.meters.meter");
            ASSERT_NE(panel, nullptr);
            const int32_t panelLeft = int32_t(panel->lastTotalRect()[0]);
            for (const char* path : mode.ruled)
            {
                if (!path) continue;
                SCOPED_TRACE(path);
                auto* ruled = find<ulm::CView>(std::string("ui.main-window.body.meters.meter.") + path);
                ASSERT_NE(ruled, nullptr);
                // The rows of the ruled view, from the panel's edge to the ruled view's.
                const double* r = ruled->lastTotalRect();
                const int32_t rulerRight = int32_t(r[0]);
                int32_t gap = INT32_MAX;
                for (int32_t y = int32_t(r[1]); y < int32_t(r[1] + r[3]); ++y)
                {
                    // The panel's outline, then the darker band inside it: the border ends where the band does.
                    const int outline = brightness(window()->pixel(panelLeft, y));
                    int32_t x = panelLeft;
                    while (x < rulerRight && brightness(window()->pixel(x, y)) >= outline - 20) ++x;
                    while (x < rulerRight && brightness(window()->pixel(x, y)) < outline - 20) ++x;
                    const int32_t border = x;
                    for (x = panelLeft; x < rulerRight; ++x)
                        if (isInk(window()->pixel(x, y)))
                        {
                            gap = std::min(gap, x - border);
                            break;
                        }
                }
                ASSERT_NE(gap, INT32_MAX) << "no label found";
                EXPECT_GE(gap, int32_t(2 * s)) << "the gap in pixels";
            }
            EXPECT_EQ(window()->writeScreenshot(shotPath(std::string("meters-left-scale-") + (mode.graph ? "graphs" : "levels") +
                                                at(s))),
                      0);
        }
    instance->param("modBrindlecrest.graphmode")->setValue(0, nullptr, nullptr, 0.0);
    settle();
}

} // namespace
