// The editor's colours as a user sees them, measured on the painted pixels: check marks and slider tracks that
// stand out, windows opened over others with an outline, colour schemes that tint what they are named after (text
// selected in a field and disabled controls too) and repaint every open window, the colour editor showing a colour
// from the start, and file buttons that say why no chooser came.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioPreset.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "Other/CColor.h"
#include "UI/CColorPicker.h"
#include "UI/CDynamicColor.h"
#include "UI/CFileDialog.h"
#include "UI/CLevelMeterListener.h"
#include "UI/CPresetManager.h"
#include "UI/CPresetStore.h"
#include "UI/CSectorMap.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/CValueList.h"
#include "UI/Controls/CLevelMeterGraph.h"
#include "UI/Controls/CQuickPresetSelector.h"
#include "test_editor_routing_support.h"

using namespace producttest;

namespace
{

// The relative luminance of a 0xRRGGBB pixel and the contrast ratio of two pixels (1 to 21).
double luminance(uint32_t pixel)
{
    auto linear = [](uint32_t byte) {
        const double c = byte / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear((pixel >> 16) & 0xff) + 0.7152 * linear((pixel >> 8) & 0xff) + 0.0722 * linear(pixel & 0xff);
}
double contrast(uint32_t a, uint32_t b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
double median(std::vector<double> values)
{
    if (values.empty()) return 0.0;
    std::nth_element(values.begin(), values.begin() + long(values.size() / 2), values.end());
    return values[values.size() / 2];
}

// The mean colour of pixels (0 to 1 a channel) and its hue in degrees.
struct Mean
{
    double r = 0, g = 0, b = 0;
};
Mean meanOf(const std::vector<uint32_t>& pixels)
{
    Mean m;
    for (uint32_t p : pixels)
        m.r += ((p >> 16) & 0xff) / 255.0, m.g += ((p >> 8) & 0xff) / 255.0, m.b += (p & 0xff) / 255.0;
    const double n = double(std::max<size_t>(pixels.size(), 1));
    return Mean{m.r / n, m.g / n, m.b / n};
}
double hueOf(Mean m)
{
    const double h = std::atan2(std::sqrt(3.0) * (m.g - m.b), 2 * m.r - m.g - m.b) * 180.0 / M_PI;
    return h < 0 ? h + 360.0 : h;
}

struct EditorColours : RoutingWindowTree
{
    // The editor opened again at a backing scale, on a stereo input as the routing windows need it.
    void reopen(double scale)
    {
        closeEditor();
        backingScale = scale;
        SetUp();
    }
    // Every pixel of a window, painted whole first.
    std::vector<uint32_t> pixelsOf(ulm::platform::HeadlessWindow* w)
    {
        w->invalidate(ulm::platform::PixelRect{0, 0, w->pixelWidth(), w->pixelHeight()});
        loop->pump();
        std::vector<uint32_t> out;
        for (int32_t y = 0; y < w->pixelHeight(); ++y)
            for (int32_t x = 0; x < w->pixelWidth(); ++x) out.push_back(w->pixel(x, y));
        return out;
    }
    // The pixels of a view's rectangle in its window.
    std::vector<uint32_t> pixelsIn(ulm::platform::HeadlessWindow* w, const ulm::CView* view)
    {
        pixelsOf(w);
        const double* r = view->lastTotalRect();
        std::vector<uint32_t> out;
        for (int32_t y = int32_t(r[1]); y < int32_t(r[1] + r[3]); ++y)
            for (int32_t x = int32_t(r[0]); x < int32_t(r[0] + r[2]); ++x) out.push_back(w->pixel(x, y));
        return out;
    }
    // Every pixel of a window rendered afresh: each sector paints all its views again, none from the background
    // it saved.
    std::vector<uint32_t> freshPixelsOf(ulm::CView* window)
    {
        ulm::CSectorMap* map = window->getSectorMap();
        const double* r = window->lastTotalRect();
        const ulm::CViewRect whole{r[0], r[1], r[2], r[3]};
        const ulm::CSectorRange range = map->sectorRange(whole);
        for (int32_t row = range.r0; row <= range.r1; ++row)
            for (int32_t column = range.c0; column <= range.c1; ++column)
                map->sectorAt(column, row)->dropCachedList();
        map->markDirty(whole, nullptr);
        return pixelsOf(contentOf(window));
    }
    ulm::CView* openSettings()
    {
        if (!openedWindow(find("ui.main-window.top-bar.settings"), "ui:settings-window"))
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
        return openedWindow(colors, "ui:color-editor-window");
    }
    // The window's outline against what lies just inside it: per side the median contrast of the edge pixels
    // with the pixels two outline widths in, the corners left out. Top, right, bottom, left.
    std::vector<double> outlineContrast(ulm::CView* window)
    {
        ulm::platform::HeadlessWindow* w = contentOf(window);
        if (!w) return {};
        pixelsOf(w);
        const int32_t s = int32_t(std::lround(w->backingScale())), width = w->pixelWidth(), height = w->pixelHeight();
        const int32_t corner = 8 * s, in = 2 * s;
        std::vector<double> top, right, bottom, left;
        for (int32_t x = corner; x < width - corner; ++x)
        {
            top.push_back(contrast(w->pixel(x, 0), w->pixel(x, in)));
            bottom.push_back(contrast(w->pixel(x, height - 1), w->pixel(x, height - 1 - in)));
        }
        for (int32_t y = corner; y < height - corner; ++y)
        {
            left.push_back(contrast(w->pixel(0, y), w->pixel(in, y)));
            right.push_back(contrast(w->pixel(width - 1, y), w->pixel(width - 1 - in, y)));
        }
        return {median(top), median(right), median(bottom), median(left)};
    }
    // Every colour at its own tone and the scheme's name, as for a new user (a scheme chosen before is kept by
    // the settings).
    void becomeNewUser()
    {
        const uint32_t empty[2] = {1, 0};
        instance->param("uicolor-params.palette")->setRawValue(0, 0, ulm::CByteBuffer(empty, sizeof empty));
        instance->param("uicolor-params.mode-name")->setStringValue(0, 0, CString("Gray"));
        settle();
    }
    // A scheme of the product's store made the instance's colours, as the scheme list does.
    void chooseScheme(const char* name)
    {
        ulm::CPresetBankList banks;
        CError* error =
            ulm::CPresetStore::load(ulm::CPresetStore::scope(true), CString("uicolor-presets"), banks, true);
        ASSERT_EQ(error, nullptr) << errorText(error);
        ASSERT_EQ(banks.count(), 1);
        const ulm::CAudioPreset* scheme = nullptr;
        for (const ulm::CAudioPreset* preset : banks[0]->presets())
            if (preset->getName() == CString("QKUS:") + name) scheme = preset;
        ASSERT_NE(scheme, nullptr) << name;
        error = activateColourScheme(*instance->plugin, *scheme);
        ASSERT_EQ(error, nullptr) << errorText(error);
        settle();
    }
    // Opens a scheme selector's list with a click in its window and clicks the scheme's row there; the rows
    // the list showed.
    std::vector<std::string> pickScheme(ulm::CView* window, ulm::CView* selector, const std::string& name)
    {
        clickIn(window, selector);
        ulm::CView* popup = openedWindow(selector, "ui:window-app-popup-list");
        auto* list = popup ? dynamic_cast<ulm::CTextView*>(popup->findObject(CString(".frame.list"))) : nullptr;
        if (!list) return {"(no list)"};
        const std::vector<std::string> rows = listText(list);
        const auto row = std::find(rows.begin(), rows.end(), name);
        if (row == rows.end()) return rows;
        const ulm::TextParagraph& p = list->getTextWrapper()->getParagraph(int32_t(row - rows.begin()));
        const double* content = list->lastTotalRect();
        const double* clip = list->lastClipRect();
        ulm::platform::HeadlessWindow* w = contentOf(popup);
        const double s = w->backingScale();
        const ulm::platform::PointPos at{(clip[0] + clip[2] / 2) / s, (content[1] + p.top + p.height / 2) / s};
        using Type = ulm::platform::WindowEvent::Type;
        sendTo(w, Type::Motion, at);
        sendTo(w, Type::Press, at, ulm::platform::kButtonLeft);
        sendTo(w, Type::Release, at);
        settle();
        return rows;
    }
    // What a scheme selector shows: its caption and the row its list shows chosen.
    static std::string shownScheme(const CObject* selector)
    {
        const std::string title = ulm_test::text8(selector->getAttrString("title"));
        auto* dynamic = dynamic_cast<const ulm::CQuickPresetSelector*>(selector);
        const int32_t row = selector->getAttrInt("selected-item");
        const auto& names = dynamic ? dynamic->getPresetNames() : ulm::CPtrArray<CString>();
        const std::string chosen = row >= 0 && row < names.count() ? ulm_test::text8(*names[row]) : "(none)";
        return title + " / " + chosen;
    }
    // The tone the palette gives a colour now.
    std::string tone(const char* colour) const
    {
        CObject* c = find(std::string("ui.palette.") + colour);
        return c ? ulm_test::text8(c->getAttrString("tone")) : "(no colour)";
    }
};

// A checked box shows a mark of at least 3:1 against the box it sits in, and the precision sliders' tracks
// stand 3:1 off the window behind them; at backing scale 1 and 2.
TEST_F(EditorColours, CheckMarksAndSliderTracksStandOut)
{
    for (const double scale : {1.0, 2.0})
    {
        SCOPED_TRACE(scale);
        reopen(scale);
        ulm::CView* settings = openSettings();
        ASSERT_NE(settings, nullptr);
        ulm::platform::HeadlessWindow* w = contentOf(settings);
        ASSERT_NE(w, nullptr);
        auto* box = dynamic_cast<ulm::CView*>(settings->findObject(CString(".checkboxes.left.ui-shadows.checkbox")));
        ASSERT_NE(box, nullptr);
        const bool wasOn = box->getAttrBool("is-active");
        std::vector<uint32_t> on = pixelsIn(w, box);
        clickIn(settings, box);
        ASSERT_NE(box->getAttrBool("is-active"), wasOn);
        std::vector<uint32_t> off = pixelsIn(w, box);
        clickIn(settings, box);
        ASSERT_EQ(box->getAttrBool("is-active"), wasOn);
        if (!wasOn) std::swap(on, off);
        ASSERT_EQ(on.size(), off.size());
        // The mark: the pixels checking changes, a third of them at least well apart from the box beneath (the
        // rest are the stroke's soft edge).
        int32_t mark = 0, clear = 0;
        for (size_t i = 0; i < on.size(); ++i)
            if (on[i] != off[i])
            {
                ++mark;
                clear += contrast(on[i], off[i]) >= 3.0;
            }
        EXPECT_GT(mark, int32_t(20 * scale * scale));
        EXPECT_GT(clear, mark / 3) << "of " << mark << " mark pixels";

        // The track: along the slider's middle row, against the window six units above it; the handle's
        // columns are the few that do not count.
        auto* slider = dynamic_cast<ulm::CView*>(
            settings->findObject(CString(".precisions.drag-precision.simple-slider-minmax")));
        ASSERT_NE(slider, nullptr);
        pixelsOf(w);
        const double* r = slider->lastTotalRect();
        const int32_t middle = int32_t(r[1] + r[3] / 2), above = middle - int32_t(6 * scale);
        std::vector<double> track;
        for (int32_t x = int32_t(r[0] + 10 * scale); x < int32_t(r[0] + r[2] - 10 * scale); ++x)
            track.push_back(contrast(w->pixel(x, middle), w->pixel(x, above)));
        EXPECT_GE(median(track), 3.0);
        shoot(settings, scale == 1.0 ? "settings-marks@1x.png" : "settings-marks@2x.png");
    }
}

// Each window opened over another one has an outline that stands off the window's own background on all four
// sides: settings, routing, channel and group names, the on-screen keyboard, the preset manager and its
// confirmation.
TEST_F(EditorColours, WindowsOverOthersHaveAnOutline)
{
    for (const double scale : {1.0, 2.0})
    {
        SCOPED_TRACE(scale);
        reopen(scale);
        const std::string at = scale == 1.0 ? "@1x.png" : "@2x.png";
        std::vector<std::pair<std::string, ulm::CView*>> shown;
        shown.emplace_back("settings", openSettings());
        ulm::CView* routing = openRouting();
        ASSERT_NE(routing, nullptr);
        shown.emplace_back("routing", routing);
        ulm::CView* channels = openNames(routing, "channel-names", "ui:channel-labels-window");
        shown.emplace_back("channel-names", channels);
        shown.emplace_back("group-names", openNames(routing, "group-names", "ui:group-names-window"));
        // The on-screen keyboard of a channel name's edit box.
        CObject* setting = find("ui.global-data.show-virtual-keyboard");
        ASSERT_NE(setting, nullptr);
        ASSERT_EQ(setting->setAttrLiteral(CString("show-virtual-keyboard"), CString("true"), true), nullptr);
        settle();
        ASSERT_NE(channels, nullptr);
        ulm::CView* field = nameField(channels, 0);
        ASSERT_NE(field, nullptr);
        clickIn(channels, field);
        auto* edit = dynamic_cast<ulm::CView*>(field->findObject(CString(".temp-editbox.readout")));
        ASSERT_NE(edit, nullptr);
        auto* keyboard = dynamic_cast<ulm::CWindowRenderer*>(edit->findObject(edit->getPopupPath()));
        shown.emplace_back("keyboard", keyboard ? keyboard->getWindowView() : nullptr);
        // A confirmation and a message of the preset manager.
        pressButton(find(kPresets), true);
        auto* manager = dynamic_cast<ulm::CView*>(windowOf(find(kPresets), "ui:win-preset-manager"));
        ASSERT_NE(manager, nullptr);
        shown.emplace_back("preset-manager", manager);
        CObject* remove = manager->findObject(CString(".c.banks.buttons.delete"));
        pressButton(remove);
        shown.emplace_back("confirmation", dynamic_cast<ulm::CView*>(windowOf(remove, "ui:win-confirmation")));
        for (const auto& [name, window] : shown)
        {
            SCOPED_TRACE(name);
            ASSERT_NE(window, nullptr);
            const std::vector<double> sides = outlineContrast(window);
            ASSERT_EQ(sides.size(), 4u);
            for (size_t side = 0; side < 4; ++side)
                EXPECT_GE(sides[side], 2.5) << "side " << side << " (top, right, bottom, left)";
            shoot(window, ("outline-" + name + at).c_str());
        }
        keyTo(contentOf(channels), 0xE001); // escape ends the edit and its keyboard
        settle();
    }
}

// A scheme named after a colour tints the editor that colour: the main window's mean colour moves towards it
// from the one a new user sees and its hue lies in the scheme's range; "Gray" gives back exactly that look.
TEST_F(EditorColours, SchemesTintTheEditorAndGrayIsTheLookOfANewUser)
{
    for (const double scale : {1.0, 2.0})
    {
        SCOPED_TRACE(scale);
        reopen(scale);
        becomeNewUser();
        const std::vector<uint32_t> fresh = pixelsOf(window());
        const Mean before = meanOf(fresh);
        struct Scheme
        {
            const char* name;
            double hueFrom, hueTo;
            std::function<double(Mean)> towards; // how far the mean colour lies towards the scheme's colour
        };
        const Scheme schemes[] = {
            {"Glacier", 190, 230, [](Mean m) { return m.b - m.r; }},
            {"Ember", 0, 45, [](Mean m) { return m.r - m.b; }},
            {"Moss", 80, 160, [](Mean m) { return m.g - (m.r + m.b) / 2; }},
        };
        for (const Scheme& scheme : schemes)
        {
            SCOPED_TRACE(scheme.name);
            chooseScheme(scheme.name);
            const std::vector<uint32_t> tinted = pixelsOf(window());
            EXPECT_EQ(window()->writeScreenshot(shotPath(std::string("scheme-") + scheme.name +
                                                (scale == 1.0 ? "@1x.png" : "@2x.png"))),
                      0);
            const Mean after = meanOf(tinted);
            EXPECT_GE(scheme.towards(after) - scheme.towards(before), 0.025)
                << "mean " << after.r << " " << after.g << " " << after.b;
            EXPECT_GE(hueOf(after), scheme.hueFrom);
            EXPECT_LE(hueOf(after), scheme.hueTo);
        }
        chooseScheme("Gray");
        const std::vector<uint32_t> gray = pixelsOf(window());
        ASSERT_EQ(gray.size(), fresh.size());
        size_t differ = 0;
        // Only the undo button differs: the scheme changes made undo steps.
        auto* undo = find<ulm::CView>("ui.main-window.top-bar.history.button-undo");
        ASSERT_NE(undo, nullptr);
        const double* u = undo->lastTotalRect();
        for (size_t i = 0; i < gray.size(); ++i)
        {
            const double x = double(i % size_t(window()->pixelWidth())), y = double(i / size_t(window()->pixelWidth()));
            const bool inUndo = x >= u[0] && x < u[0] + u[2] && y >= u[1] && y < u[1] + u[3];
            differ += !inUndo && gray[i] != fresh[i];
        }
        EXPECT_EQ(differ, 0u) << "Gray after the others is not the look of a new user";
        becomeNewUser();
    }
}

// In graph mode as well: under a scheme named after a colour, the curves of both graphs (gain reduction, and
// the output under the input waveform) take colours in the scheme's hues, other than a new user's, and stand
// 3:1 off the graph behind them; "Gray" gives back the graphs of a new user. The graphs are held still, so that
// every scheme paints the same curves over the same grid.
TEST_F(EditorColours, SchemesTintTheGraphsAndGrayIsTheLookOfANewUser)
{
    struct Scheme
    {
        const char* name;
        double hueFrom, hueTo;
    };
    const Scheme schemes[] = {{"Gray", 0, 360}, {"Glacier", 180, 250}, {"Ember", 0, 50}, {"Moss", 75, 165},
                              {"Gray", 0, 360}};
    const size_t count = std::size(schemes);
    const char* const graphs[] = {"gain-reduction", "waveform"};
    for (const double scale : {1.0, 2.0})
    {
        SCOPED_TRACE(scale);
        reopen(scale);
        becomeNewUser();
        instance->param("modBrindlecrest.graphmode")->setValue(0, nullptr, nullptr, 1.0);
        settle();
        std::vector<ulm::CLevelMeterGraph*> views;
        for (const char* graph : graphs)
        {
            views.push_back(find<ulm::CLevelMeterGraph>(std::string("ui.main-window.body.meters.meter.graphs.") +
                                                        graph + ".main-container.graph"));
            ASSERT_NE(views.back(), nullptr) << graph;
        }
        // Each graph under each scheme: idle (the grid alone), then lit by four seconds of a sine and held.
        std::vector<std::vector<uint32_t>> idle[2], lit[2];
        for (const Scheme& scheme : schemes)
        {
            chooseScheme(scheme.name);
            for (size_t g = 0; g < 2; ++g) idle[g].push_back(pixelsIn(window(), views[g]));
        }
        play(4.3);
        int32_t held = 0;
        for (ulm::CLevelMeterGraph* view : views)
            for (const char* name : {"level-meter-listener", "level-meter-listener2"})
                if (auto* listener = dynamic_cast<ulm::CLevelMeterListener*>(view->findChild(CString(name))))
                {
                    listener->setFrozen(true);
                    ++held;
                }
        ASSERT_EQ(held, 3) << "one listener for the reduction, two for the waveforms";
        for (const Scheme& scheme : schemes)
        {
            chooseScheme(scheme.name);
            for (size_t g = 0; g < 2; ++g) lit[g].push_back(pixelsIn(window(), views[g]));
            EXPECT_EQ(window()->writeScreenshot(shotPath(std::string("scheme-graphs-") + scheme.name +
                                                (scale == 1.0 ? "@1x.png" : "@2x.png"))),
                      0);
        }
        for (size_t g = 0; g < 2; ++g)
        {
            SCOPED_TRACE(graphs[g]);
            EXPECT_TRUE(idle[g][count - 1] == idle[g][0] && lit[g][count - 1] == lit[g][0])
                << "Gray after the others is not the look of a new user";
            // The curves' pixels: what the audio changed under "Gray". In each pixel column the curve's
            // strongest pixel stands 3:1 off the graph behind it (the median column does); the pixels that do
            // carry the scheme's hue and hardly ever a new user's colour.
            const double* r = views[g]->lastTotalRect();
            const size_t columns = size_t(int32_t(r[0] + r[2]) - int32_t(r[0]));
            for (size_t s = 1; s + 1 < count; ++s)
            {
                SCOPED_TRACE(schemes[s].name);
                std::vector<double> strongest(columns, 0.0);
                std::vector<uint32_t> strong;
                size_t sameAsGray = 0;
                for (size_t i = 0; i < lit[g][0].size(); ++i)
                {
                    if (lit[g][0][i] == idle[g][0][i]) continue;
                    const double c = contrast(lit[g][s][i], idle[g][s][i]);
                    strongest[i % columns] = std::max(strongest[i % columns], c);
                    if (c < 3.0) continue;
                    strong.push_back(lit[g][s][i]);
                    sameAsGray += lit[g][s][i] == lit[g][0][i];
                }
                EXPECT_GE(median(strongest), 3.0);
                EXPECT_LE(sameAsGray, strong.size() / 10) << "of " << strong.size();
                const Mean m = meanOf(strong);
                EXPECT_GE(hueOf(m), schemes[s].hueFrom) << "mean " << m.r << " " << m.g << " " << m.b;
                EXPECT_LE(hueOf(m), schemes[s].hueTo) << "mean " << m.r << " " << m.g << " " << m.b;
            }
        }
        becomeNewUser();
        instance->param("modBrindlecrest.graphmode")->setValue(0, nullptr, nullptr, 0.0);
        settle();
    }
}

// Text selected in an edit field (a channel name's, selected whole as it opens) lies on a bar of the scheme's
// selection hue, not the inverse of the edit box: the bar stands off the box and the text stands 3:1 off the bar.
TEST_F(EditorColours, TextSelectedInAFieldTakesTheSchemesColour)
{
    const struct
    {
        const char* name;
        double hueFrom, hueTo;
    } schemes[] = {{"Gray", 0, 360}, {"Glacier", 180, 250}, {"Ember", 0, 50}, {"Moss", 75, 165}};
    for (const double scale : {1.0, 2.0})
    {
        SCOPED_TRACE(scale);
        reopen(scale);
        for (const auto& scheme : schemes)
        {
            SCOPED_TRACE(scheme.name);
            chooseScheme(scheme.name);
            ulm::CView* routing = openRouting();
            ASSERT_NE(routing, nullptr);
            ulm::CView* names = openNames(routing, "channel-names", "ui:channel-labels-window");
            ASSERT_NE(names, nullptr);
            ulm::CView* field = nameField(names, 0);
            ASSERT_NE(field, nullptr);
            clickIn(names, field);
            auto* edit = dynamic_cast<ulm::CTextView*>(field->findObject(CString(".temp-editbox.readout")));
            auto* box = dynamic_cast<ulm::CView*>(field->findObject(CString(".temp-editbox")));
            ASSERT_TRUE(edit && box);
            ulm::platform::HeadlessWindow* w = contentOf(names);
            pixelsOf(w);
            const ulm::CViewRect& r = edit->getTextWrapper()->getSelectionRect(0);
            ASSERT_GT(r.w * r.h, 1.0) << "nothing selected";
            const double* content = edit->lastTotalRect();
            std::vector<uint32_t> selected;
            for (int32_t y = int32_t(std::ceil(content[1] + r.y)); y < int32_t(content[1] + r.y + r.h); ++y)
                for (int32_t x = int32_t(std::ceil(content[0] + r.x)); x < int32_t(content[0] + r.x + r.w); ++x)
                    selected.push_back(w->pixel(x, y));
            ASSERT_FALSE(selected.empty());
            // The bar: the commonest pixel; the text: the one standing furthest off it.
            std::vector<uint32_t> sorted = selected;
            std::sort(sorted.begin(), sorted.end());
            uint32_t bar = sorted[0];
            for (size_t i = 0, run = 0, best = 0; i < sorted.size(); ++i)
            {
                run = i > 0 && sorted[i] == sorted[i - 1] ? run + 1 : 1;
                if (run > best) best = run, bar = sorted[i];
            }
            double text = 0.0;
            for (uint32_t px : selected) text = std::max(text, contrast(px, bar));
            const double* b = box->lastTotalRect();
            const uint32_t background = w->pixel(int32_t(b[0] + b[2] - 4 * scale), int32_t(b[1] + b[3] / 2));
            if (std::string(scheme.name) != "Gray")
            {
                const Mean m = meanOf({bar});
                EXPECT_GE(hueOf(m), scheme.hueFrom) << std::hex << bar;
                EXPECT_LE(hueOf(m), scheme.hueTo) << std::hex << bar;
            }
            EXPECT_GE(contrast(bar, background), 1.5) << std::hex << bar << " on " << background;
            EXPECT_GE(text, 3.0) << std::hex << bar;
            shoot(names, (std::string("selection-") + scheme.name + (scale == 1.0 ? "@1x.png" : "@2x.png")).c_str());
            keyTo(w, 0xE001); // escape
            settle();
            for (ulm::CView* window : {names, routing})
            {
                CError* e = window->runEvent(CString("close-window"));
                EXPECT_EQ(e, nullptr) << errorText(e);
                CError::release(e);
                settle();
            }
        }
        chooseScheme("Gray");
    }
}

// Disabled controls take the scheme's grey: the pixels that change when the key high-shelf's slope knob is
// disabled carry the scheme's hue, not the slate blue of a new user's.
TEST_F(EditorColours, DisabledControlsTakeTheSchemesGrey)
{
    const struct
    {
        const char* name;
        double hueFrom, hueTo;
    } schemes[] = {{"Glacier", 180, 250}, {"Ember", 0, 50}, {"Moss", 75, 165}};
    ulm::CAudioParam* enable = instance->param("modBrindlecrest.comp-params.hsenable");
    ASSERT_NE(enable, nullptr);
    for (const double scale : {1.0, 2.0})
    {
        SCOPED_TRACE(scale);
        reopen(scale);
        enable = instance->param("modBrindlecrest.comp-params.hsenable");
        auto* knob = find<ulm::CView>(std::string(kControls) + "row2.hislope.knob-area.knob");
        ASSERT_NE(knob, nullptr);
        for (const auto& scheme : schemes)
        {
            SCOPED_TRACE(scheme.name);
            chooseScheme(scheme.name);
            enable->setValue(0, nullptr, nullptr, 1.0);
            settle();
            ASSERT_FALSE(knob->getAttrBool("is-disabled"));
            const std::vector<uint32_t> on = pixelsIn(window(), knob);
            enable->setValue(0, nullptr, nullptr, 0.0);
            settle();
            ASSERT_TRUE(knob->getAttrBool("is-disabled"));
            const std::vector<uint32_t> off = pixelsIn(window(), knob);
            ASSERT_EQ(on.size(), off.size());
            std::vector<uint32_t> changed;
            for (size_t i = 0; i < on.size(); ++i)
                if (on[i] != off[i]) changed.push_back(off[i]);
            ASSERT_GT(changed.size(), size_t(100 * scale * scale));
            const Mean m = meanOf(changed);
            EXPECT_GE(hueOf(m), scheme.hueFrom) << "mean " << m.r << " " << m.g << " " << m.b;
            EXPECT_LE(hueOf(m), scheme.hueTo) << "mean " << m.r << " " << m.g << " " << m.b;
            EXPECT_EQ(window()->writeScreenshot(shotPath(std::string("disabled-") + scheme.name +
                                                (scale == 1.0 ? "@1x.png" : "@2x.png"))),
                      0);
        }
        chooseScheme("Gray");
    }
}

// The colour editor opens on the first colour of its list: the list shows it chosen, and the tone, the picker
// and the sliders show that colour rather than a red no colour has.
TEST_F(EditorColours, TheColourEditorOpensOnItsFirstColour)
{
    ulm::CView* editor = openColourEditor();
    ASSERT_NE(editor, nullptr);
    auto* picker = dynamic_cast<ulm::CColorPicker*>(editor->findObject(CString(".color-picker")));
    ASSERT_NE(picker, nullptr);
    auto* list = find<ulm::CValueList>("ui.palette.color-list");
    ASSERT_NE(list, nullptr);
    ASSERT_GT(list->getCount(), 0);
    const std::string first = ulm_test::text8(*list->getItems()[0]);
    ulm::CDynamicColor* colour = picker->getSelectedColor();
    ASSERT_NE(colour, nullptr);
    EXPECT_EQ(first.substr(first.rfind(';') + 1), ulm_test::text8(colour->getName()));
    CObject* tone = editor->findObject(CString(".color-picker.color-editor.color-frame.tone-editor.editbox.readout"));
    ASSERT_NE(tone, nullptr);
    EXPECT_EQ(ulm_test::text8(tone->getAttrString("title")), ulm_test::text8(colour->getAttrString("tone")));
    // The square shows the colour's hue and its marker sits at the colour's saturation and value.
    const uint32_t packed = ulm::CColor::parseHexString(colour->getAttrString("tone"));
    const double rgb[3] = {((packed >> 16) & 0xff) / 255.0, ((packed >> 8) & 0xff) / 255.0, (packed & 0xff) / 255.0};
    double hsv[3] = {};
    ulm::CColor::rgbToHsv(rgb, hsv);
    EXPECT_NEAR(picker->getSaturation(), hsv[1], 0.01);
    EXPECT_NEAR(picker->getValue(), hsv[2], 0.01);
    const double* hue = picker->getHueColor();
    double pure[3] = {};
    ulm::CColor::hueToRgb(pure, hsv[0]);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(hue[c], pure[c], 0.02) << c;
    // Only the rows the colour has are enabled.
    CObject* contrastRow = editor->findObject(CString(".color-picker.color-editor.color-frame.contrast-slider"));
    ASSERT_NE(contrastRow, nullptr);
    EXPECT_EQ(contrastRow->getAttrBool("is-disabled"), !colour->isContrastEditable());
    shoot(editor, "colour-editor-open.png");
}

// Every colour's name in the colour editor's list stands whole on its row, clear of the scroller, at each scale
// (glyphs round up at larger scales, so a name that just fits at 1 may not at 2).
TEST_F(EditorColours, EveryColourNameFitsItsRowAtEveryScale)
{
    for (const double scale : {1.0, 1.5, 2.0})
    {
        SCOPED_TRACE(scale);
        reopen(scale);
        ulm::CView* editor = openColourEditor();
        ASSERT_NE(editor, nullptr);
        auto* list = dynamic_cast<ulm::CTextView*>(editor->findObject(CString(".color-picker.color-selector.list")));
        auto* scroller = dynamic_cast<ulm::CView*>(editor->findObject(CString(".color-picker.color-selector.list.scroller-v")));
        ASSERT_TRUE(list && scroller);
        ulm::CTextWrapper* engine = list->getTextWrapper();
        engine->update();
        ASSERT_GT(engine->getParagraphCount(), 20);
        const double right = scroller->lastTotalRect()[0] - list->lastTotalRect()[0];
        std::string wide;
        for (int32_t p = 0; p < engine->getParagraphCount(); ++p)
        {
            const ulm::TextParagraph& para = engine->getParagraph(p);
            if (para.rows.count() != 1 || para.rows[0]->x + para.rows[0]->fullWidth > right)
                wide += " \"" + ulm_test::text8(para.text) + "\"";
        }
        EXPECT_EQ(wide, "") << "rows end at " << right;
    }
}

// The colour editor's scheme list applies the scheme picked there as COLORS does, and both selectors then name
// the scheme in use, whichever of them picked it; at backing scale 1 and 2.
TEST_F(EditorColours, TheColourEditorsSchemeListAppliesTheSchemeAsColorsDoes)
{
    const std::string colors = "ui.main-window.body.controls.row2.presets.color-row.colors";
    const struct
    {
        const char* name;
        const char* panel; // the scheme's tone of the panels
    } schemes[] = {{"Ember", "3a2c24"}, {"Glacier", "24394e"}, {"Moss", "2a3628"}};
    for (const double scale : {1.0, 2.0})
    {
        SCOPED_TRACE(scale);
        reopen(scale);
        becomeNewUser();
        ulm::CView* editor = openColourEditor();
        ASSERT_NE(editor, nullptr);
        auto* selector = dynamic_cast<ulm::CView*>(editor->findObject(CString(".scheme.uicolor-selector")));
        ASSERT_NE(selector, nullptr);
        ASSERT_EQ(tone("Panel"), "2c3540");
        for (const auto& scheme : schemes)
        {
            SCOPED_TRACE(scheme.name);
            const std::vector<std::string> rows = pickScheme(editor, selector, scheme.name);
            EXPECT_EQ(openedWindow(selector, "ui:window-app-popup-list"), nullptr) << "the list stays open";
            EXPECT_EQ(ulm_test::text8(instance->param("uicolor-params.mode-name")->getStringValue(0, 0)), scheme.name)
                << ::testing::PrintToString(rows);
            EXPECT_EQ(tone("Panel"), scheme.panel);
            const std::string shown = std::string(scheme.name) + " / " + scheme.name;
            EXPECT_EQ(shownScheme(selector), shown);
            EXPECT_EQ(shownScheme(find(colors)), shown);
        }
        paintTo(editor, scale == 1.0 ? "colour-editor-scheme@1x.png" : "colour-editor-scheme@2x.png");
        // COLORS picks for the colour editor as well.
        const std::vector<std::string> rows = pickScheme(find<ulm::CView>("ui.main-window"), find<ulm::CView>(colors), "Gray");
        EXPECT_EQ(tone("Panel"), "2c3540") << ::testing::PrintToString(rows);
        EXPECT_EQ(shownScheme(selector), "Gray / Gray");
        EXPECT_EQ(shownScheme(find(colors)), "Gray / Gray");
        becomeNewUser();
    }
}

// A scheme change repaints every open window of the editor, whichever control made it: after Ember is picked in
// the colour editor's list or with COLORS, what the editor's own paints left in the main window, the settings
// window and the colour editor (its right edge too) is what a whole repaint paints; at backing scale 1 and 2.
TEST_F(EditorColours, ASchemeChangeRepaintsEveryOpenWindow)
{
    const std::string colors = "ui.main-window.body.controls.row2.presets.color-row.colors";
    const struct
    {
        const char* by;
        bool inEditor; // picked in the colour editor's list, else with COLORS
    } changes[] = {{"colour-editor", true}, {"colors", false}};
    for (const double scale : {1.0, 2.0})
    {
        SCOPED_TRACE(scale);
        reopen(scale);
        for (const auto& change : changes)
        {
            SCOPED_TRACE(change.by);
            becomeNewUser();
            ulm::CView* settings = openSettings();
            ulm::CView* editor = openColourEditor();
            ASSERT_TRUE(settings && editor);
            const std::pair<const char*, ulm::CView*> windows[] = {
                {"main", find<ulm::CView>("ui.main-window")}, {"settings", settings}, {"colour-editor", editor}};
            for (const auto& [name, w] : windows) pixelsOf(contentOf(w));
            if (change.inEditor)
                pickScheme(editor, dynamic_cast<ulm::CView*>(editor->findObject(CString(".scheme.uicolor-selector"))),
                           "Ember");
            else
                pickScheme(find<ulm::CView>("ui.main-window"), find<ulm::CView>(colors), "Ember");
            ASSERT_EQ(tone("Panel"), "3a2c24");
            settle();
            for (const auto& [name, w] : windows)
            {
                SCOPED_TRACE(name);
                ulm::platform::HeadlessWindow* content = contentOf(w);
                ASSERT_NE(content, nullptr);
                loop->pump();
                const std::vector<uint8_t> shown = content->framebuffer();
                const std::string file = std::string("scheme-repaint-") + change.by + "-" + name +
                                         (scale == 1.0 ? "@1x.png" : "@2x.png");
                EXPECT_EQ(content->writeScreenshot(shotPath(file)), 0);
                const std::vector<uint32_t> whole = freshPixelsOf(w);
                ASSERT_EQ(whole.size() * 4, shown.size());
                size_t stale = 0;
                int32_t left = content->pixelWidth(), right = -1;
                for (size_t i = 0; i < whole.size(); ++i)
                {
                    const uint32_t was = uint32_t(shown[4 * i]) << 16 | uint32_t(shown[4 * i + 1]) << 8 | shown[4 * i + 2];
                    if (was == (whole[i] & 0xffffff)) continue;
                    ++stale;
                    left = std::min(left, int32_t(i % size_t(content->pixelWidth())));
                    right = std::max(right, int32_t(i % size_t(content->pixelWidth())));
                }
                EXPECT_EQ(stale, 0u) << "of " << whole.size() << " pixels left unpainted, columns " << left << ".."
                                     << right;
            }
            for (ulm::CView* w : {editor, settings})
            {
                CError* e = w->runEvent(CString("close-window"));
                EXPECT_EQ(e, nullptr) << errorText(e);
                CError::release(e);
                settle();
            }
        }
        becomeNewUser();
    }
}

// The Web Color field takes a click and typing as the other edit fields do: the click opens its edit box with
// the tone chosen, typed hex digits replace it (other characters and a seventh digit are refused), Return
// applies it to the colour and Escape leaves the colour as it was; keys go to the colour editor's own window.
TEST_F(EditorColours, TheWebColorFieldTakesATypedToneOnReturn)
{
    const std::string field = ".color-picker.color-editor.color-frame.tone-editor.editbox.readout";
    const struct
    {
        const char* typed;
        bool commit;
        const char* applied; // the colour's tone afterwards; empty: as it was
    } edits[] = {
        {"ff0000", true, "ff0000"},
        {"12g3x4Ab567", true, "1234ab"}, // the colour keeps its tone in lower case
        {"00ff00", false, ""},
    };
    for (const double scale : {1.0, 2.0})
    {
        SCOPED_TRACE(scale);
        reopen(scale);
        becomeNewUser();
        ulm::CView* editor = openColourEditor();
        ASSERT_NE(editor, nullptr);
        auto* picker = dynamic_cast<ulm::CColorPicker*>(editor->findObject(CString(".color-picker")));
        auto* readout = dynamic_cast<ulm::CView*>(editor->findObject(CString(field.c_str())));
        ASSERT_NE(picker, nullptr);
        ASSERT_NE(readout, nullptr);
        ulm::CDynamicColor* colour = picker->getSelectedColor();
        ASSERT_NE(colour, nullptr);
        ASSERT_TRUE(colour->isToneEditable());
        ulm::platform::HeadlessWindow* w = contentOf(editor);
        for (const auto& e : edits)
        {
            SCOPED_TRACE(e.typed);
            const std::string before = ulm_test::text8(colour->getAttrString("tone"));
            clickIn(editor, readout);
            CObject* box = readout->findObject(CString(".temp-editbox.readout"));
            ASSERT_NE(box, nullptr) << "a click opens no edit box";
            EXPECT_EQ(ulm_test::text8(box->getAttrString("title")), before);
            for (const char* c = e.typed; *c; ++c) keyTo(w, 0, char32_t(*c));
            if (&e == &edits[0])
                paintTo(editor, scale == 1.0 ? "colour-editor-web-color-typed@1x.png"
                                             : "colour-editor-web-color-typed@2x.png");
            keyTo(w, e.commit ? 0xE006 : 0xE001); // return or escape
            settle();
            EXPECT_EQ(readout->findChild(CString("temp-editbox")), nullptr);
            ASSERT_EQ(openedWindow(editor->getParent(), "ui:color-editor-window"), editor) << "the window closed";
            const std::string expected = *e.applied ? e.applied : before;
            EXPECT_EQ(ulm_test::text8(colour->getAttrString("tone")), expected);
            EXPECT_EQ(ulm_test::text8(readout->getAttrString("title")), expected);
        }
        // The square and the strip follow the typed red: full saturation and value, hue 0.
        clickIn(editor, readout);
        for (const char c : std::string("ff0000")) keyTo(w, 0, char32_t(c));
        keyTo(w, 0xE006);
        settle();
        EXPECT_NEAR(picker->getSaturation(), 1.0, 1e-9);
        EXPECT_NEAR(picker->getValue(), 1.0, 1e-9);
        EXPECT_NEAR(picker->getHueColor()[0], 1.0, 1e-9);
        paintTo(editor, scale == 1.0 ? "colour-editor-web-color@1x.png" : "colour-editor-web-color@2x.png");
        // The edit over, Escape closes the window again.
        CObject* opener = editor->getParent();
        keyTo(w, ulm::platform::kKeyEscape);
        settle();
        EXPECT_EQ(openedWindow(opener, "ui:color-editor-window"), nullptr);
        becomeNewUser();
    }
}

// Without a file chooser program, COLORS LOAD and SAVE and the colour editor's Load say so in a message that
// names what to install, rather than doing nothing.
TEST_F(EditorColours, FileButtonsSayWhenNoChooserIsInstalled)
{
    NoChooserOnPath noChooser;
    CObject* main = find("ui.main-window");
    ASSERT_NE(main, nullptr);
    // The message shown from the window asked in, closed once read; "(none)" when no message window opened.
    auto message = [&](CObject* opener, const char* shot) {
        settle();
        settle();
        CObject* window = windowOf(opener, "ui:win-error-message");
        if (!window) return std::string("(none)");
        const std::string text = ulm_test::text8(window->getAttrString("title-message"));
        if (shot) shoot(window, shot);
        CError* e = window->runEvent(CString("close-window"));
        EXPECT_EQ(e, nullptr) << errorText(e);
        CError::release(e);
        settle();
        EXPECT_EQ(windowOf(opener, "ui:win-error-message"), nullptr);
        return text;
    };
    const std::string row = "ui.main-window.body.controls.row2.presets.color-row.";
    for (const char* button : {"load", "save"})
    {
        SCOPED_TRACE(button);
        click(row + button);
        const std::string shown = message(main, std::string(button) == "load" ? "no-file-chooser.png" : nullptr);
        EXPECT_NE(shown.find("zenity"), std::string::npos) << shown;
        EXPECT_NE(shown.find("Install"), std::string::npos) << shown;
    }
    ulm::CView* editor = openColourEditor();
    ASSERT_NE(editor, nullptr);
    pressButton(editor->findObject(CString(".scheme.load")));
    EXPECT_NE(message(editor, nullptr).find("zenity"), std::string::npos);
}

// The message on a missing chooser belongs to the window the user asked from: its OK button closes it and leaves
// that window open, it asks for the keyboard (it comes a loop turn after the click, when a window the click opens
// would have it already), and it goes when that window goes. Pictured with its button at scales 1 and 2.
TEST_F(EditorColours, TheNoChooserMessageClosesByItsButtonAndWithTheWindowThatAsked)
{
    NoChooserOnPath noChooser;
    for (double scale : {1.0, 2.0})
    {
        SCOPED_TRACE(scale);
        closeEditor();
        loadEditor(scale);
        ulm::CView* editor = openColourEditor();
        ASSERT_NE(editor, nullptr);
        CObject* opener = editor->getParent();
        auto ask = [&]() -> ulm::CView* {
            pressButton(editor->findObject(CString(".scheme.load")));
            settle();
            EXPECT_EQ(windowOf(find("ui.main-window"), "ui:win-error-message"), nullptr) << "opened from main";
            return openedWindow(editor, "ui:win-error-message");
        };
        ulm::CView* message = ask();
        ASSERT_NE(message, nullptr);
        ulm::platform::HeadlessWindow* w = contentOf(message);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->spec().takesKeyboard);
        shoot(message, scale == 1.0 ? "no-file-chooser-message-1x.png" : "no-file-chooser-message-2x.png");

        // OK, clicked as the message's window hands the click over.
        auto* ok = dynamic_cast<ulm::CViewProperties*>(message->findObject(CString(".buttons.close")));
        ASSERT_NE(ok, nullptr);
        const ulm::CViewRect r = ok->visibleRect();
        ASSERT_GT(r.w, 10 * scale);
        const ulm::platform::PointPos at{(r.x + r.w / 2) / scale, (r.y + r.h / 2) / scale};
        ASSERT_LT(at.x * scale, w->pixelWidth());
        ASSERT_LT(at.y * scale, w->pixelHeight());
        using Type = ulm::platform::WindowEvent::Type;
        sendTo(w, Type::Motion, at);
        sendTo(w, Type::Press, at, ulm::platform::kButtonLeft);
        sendTo(w, Type::Release, at);
        settle();
        EXPECT_EQ(openedWindow(editor, "ui:win-error-message"), nullptr) << "OK left the message open";
        ASSERT_EQ(openedWindow(opener, "ui:color-editor-window"), editor) << "OK closed the colour editor";

        // Asked again, then the colour editor closed under it: no message is left floating.
        ASSERT_NE(ask(), nullptr);
        CError* e = editor->runEvent(CString("close-window"));
        EXPECT_EQ(e, nullptr) << errorText(e);
        CError::release(e);
        settle();
        ASSERT_EQ(openedWindow(opener, "ui:color-editor-window"), nullptr);
        for (ulm::platform::HeadlessWindow* left : windows->windows())
            EXPECT_FALSE(left->isVisible() && left->spec().title == "No file chooser") << "the message stayed";
    }
}

} // namespace
