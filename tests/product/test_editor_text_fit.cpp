// Text that fits its place, measured at backing scales 1, 1.5 and 2: the buttons of a question keep the window's
// margin; hints wrap at words and leave the fields of small windows and the keys of the on-screen keyboards
// uncovered, and a keyboard the names it edits; a rename box hides the old name; names too wide for a button or a
// column end in dots after whole letters; the history list is as wide as its longest entry within the screen;
// raised channel numbers stay whole. Each case is also written to a picture for a look.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Audio/CAudioParam.h"
#include "Core/CAppData.h"
#include "Core/CSharedAttribute.h"
#include "UI/CPresetManager.h"
#include "UI/CPresetStore.h"
#include "Other/CFont.h"
#include "Other/CImageLayer.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Controls/CCaption.h"
#include "UI/Controls/CKnobLabels.h"
#include "test_editor_routing_support.h"

using namespace producttest;
using T = ulm::platform::WindowEvent::Type;

namespace
{

const double kScales[] = {1.0, 1.5, 2.0};

std::string at(double scale)
{
    return "@" + std::to_string(int(scale * 10)) + ".png";
}

// A rectangle in window pixels.
struct Box
{
    double x, y, w, h;
    double right() const { return x + w; }
    double bottom() const { return y + h; }
    bool meets(const Box& o) const { return x < o.right() && o.x < right() && y < o.bottom() && o.y < bottom(); }
};
Box boxOf(const double* r)
{
    return {r[0], r[1], r[2], r[3]};
}
Box boxOf(const CObject* view)
{
    return boxOf(dynamic_cast<const ulm::CView*>(view)->lastTotalRect());
}
std::string show(const Box& b)
{
    return std::to_string(int(b.x)) + "," + std::to_string(int(b.y)) + " " + std::to_string(int(b.w)) + "x" +
           std::to_string(int(b.h));
}

// Where a glyph's layer lands when drawn at the pixel (x, y) at a scale: the window's copy of the layer reaches
// from the first whole pixel at or before the scaled origin past the scaled far edge (on a 1/128 pixel grid).
Box inkAt(const ulm::CImageLayer& layer, double scale, double x, double y)
{
    const double k = scale * layer.inverseScale;
    const auto span = [k](int32_t n, int32_t o) {
        return std::ceil(std::trunc((double(n) + o - std::floor(k * o) / k) * 128.0 * k) / 128.0);
    };
    return {x + std::floor(k * layer.originX), y + std::floor(k * layer.originY), span(layer.width, layer.originX),
            span(layer.height, layer.originY)};
}
double snapped(double v)
{
    return std::round(std::round(v * 128.0) / 128.0);
}

// The glyphs of a text view's laid-out rows, each as the box its layer covers where the view paints it.
std::vector<Box> glyphBoxes(ulm::CTextView* v)
{
    std::vector<Box> out;
    ulm::CTextWrapper* engine = v->getTextWrapper();
    engine->update();
    const double* content = v->lastTotalRect();
    const double scale = v->getVisualScale();
    for (int32_t p = 0; p < engine->getParagraphCount(); ++p)
        for (const ulm::TextRow* row : engine->getParagraph(p).rows)
        {
            double x = content[0] + row->x;
            for (const ulm::TextGlyph& g : row->glyphs)
            {
                const double y = snapped(g.offsetY + row->y + std::round(content[1]) + row->baselineShift);
                // A space's layer has no pixels.
                if (g.image && g.image->layers.count() > 0 && g.image->layers[0]->width > 0)
                    out.push_back(inkAt(*g.image->layers[0], scale, snapped(x), y));
                x += g.advance + (g.isSpace ? row->justifySpace : 0.0);
            }
        }
    return out;
}

// Where a caption's line lies across: from its start as aligned to the end of its last advance.
Box lineOf(const ulm::CCaption* c)
{
    const ulm::CCaptionText& t = c->captionText();
    ulm::CCaptionText shown;
    shown.fontObject = t.fontObject;
    shown.scale = t.scale;
    shown.text = t.shownText().isEmpty() ? t.text : t.shownText();
    double w = 0.0, h = 0.0;
    shown.measure(w, h, false);
    double x = t.area[0];
    if (t.alignment == ulm::CCaptionText::kAlignCenter) x += std::max(0.0, (t.area[2] - w) * 0.5);
    if (t.alignment == ulm::CCaptionText::kAlignEnd) x += t.area[2] - w - t.rightGap * t.scale - t.rightMargin;
    return {x, t.area[1], w, h};
}

// The ink of a caption of digits and signs: the letters' band from the baseline up by the font's cap height, a
// pixel inside the line's ends.
Box capsOf(const ulm::CCaption* c)
{
    const ulm::CCaptionText& t = c->captionText();
    const ulm::CFont* font = t.fontObject->getFont(ulm::CFontObject::kRegular);
    const Box line = lineOf(c);
    const double baseline = c->lastTotalRect()[1] + font->ascent * t.scale;
    return {line.x + 1, baseline - font->height * t.scale, line.w - 2, font->height * t.scale};
}

// Glyph boxes that leave the clip: a layer keeps a pixel of margin left and right of its ink, which the clip may
// cut; above and below nothing may be cut.
std::string cut(const std::vector<Box>& glyphs, const Box& clip)
{
    std::string first;
    int32_t count = 0;
    for (const Box& g : glyphs)
        if (g.x + 1 < clip.x || g.right() - 1 > clip.right() || g.y < clip.y || g.bottom() > clip.bottom())
            if (++count <= 3) first += " " + show(g);
    return count == 0 ? std::string() : std::to_string(count) + " glyphs outside " + show(clip) + ":" + first;
}

// The windows of user presets, each opened by a right click on its button: the preset manager of the top bar, and
// beside the second knob row the compressor modes' presets and the routing presets.
const struct PresetWindow
{
    const char* name;
    const char* opener;
    const char* tag;
    // The store its user banks live in.
    bool global;
    const char* store;
} kPresetWindows[] = {
    {"preset-manager", kPresets, "ui:win-preset-manager", false, "shared-banks"},
    {"mode-presets", "ui.main-window.body.controls.row2.presets.comp", "ui:presets", false, "comp-presets-user"},
    {"routing-presets", "ui.main-window.body.controls.row2.presets.routing", "ui:win-preset-manager-routing", true,
     "routing-presets"},
};

struct EditorTextFit : RoutingWindowTree
{
    // No user bank before or after: the preset windows' cases add some.
    void SetUp() override { clearStores(); }
    void TearDown() override
    {
        closeEditor();
        clearStores();
    }
    static void clearStores()
    {
        ulm::CPresetBankList none;
        for (const PresetWindow& w : kPresetWindows)
        {
            CError* e = ulm::CPresetStore::save(ulm::CPresetStore::scope(w.global), CString(w.store), none, nullptr);
            EXPECT_EQ(e, nullptr) << errorText(e);
            CError::release(e);
        }
    }
    // The editor at a backing scale beside a stereo host input, as a host connects it, without user banks.
    void reopen(double scale)
    {
        closeEditor();
        clearStores();
        backingScale = scale;
        RoutingWindowTree::SetUp();
    }
    ulm::CPresetManager* openManager(const PresetWindow& w = kPresetWindows[0])
    {
        pressButton(find(w.opener), true);
        return dynamic_cast<ulm::CPresetManager*>(windowOf(find(w.opener), w.tag));
    }
    // A user bank of two presets added as a user adds them: each new name's edit box, once it opens, is left with
    // Return.
    void addBankOfTwo(ulm::CPresetManager* pm)
    {
        pressButton(pm->findObject(CString(".c.banks.buttons.add")));
        keepName(pm, pm->getBankList());
        for (int32_t i = 0; i < 2; ++i)
        {
            pressButton(pm->findObject(CString(".c.presets.buttons.add")));
            keepName(pm, pm->getPresetList());
        }
    }
    void keepName(ulm::CView* window, ulm::CTextView* list)
    {
        ASSERT_NE(nameEditor(window, list), nullptr);
        keyTo(contentOf(window), 0xE006); // return
        settle();
        ASSERT_EQ(list->findChild(CString("temp-editbox")), nullptr);
    }
    // The field of a list's name editor once it opens (at the window's next frame after the manager grants it), or
    // null.
    ulm::CTextView* nameEditor(ulm::CView* window, ulm::CTextView* list)
    {
        for (int32_t i = 0; i < 40 && list->getEditedParagraph() < 0; ++i)
        {
            settle(0.05);
            repaint(window);
        }
        return dynamic_cast<ulm::CTextView*>(list->findObject(CString(".temp-editbox.readout")));
    }
    // The pointer over the middle of a view of a window, then the window painted.
    void hover(ulm::CView* window, const CObject* view)
    {
        ulm::platform::HeadlessWindow* w = contentOf(window);
        ASSERT_NE(w, nullptr);
        const Box b = boxOf(view);
        sendTo(w, T::Motion, {(b.x + b.w / 2) / w->backingScale(), (b.y + b.h / 2) / w->backingScale()});
        settle();
        repaint(window);
    }
    void repaint(ulm::CView* window)
    {
        ulm::platform::HeadlessWindow* w = contentOf(window);
        w->invalidate(ulm::platform::PixelRect{0, 0, w->pixelWidth(), w->pixelHeight()});
        loop->pump();
    }
    void paintMain()
    {
        window()->invalidate(ulm::platform::PixelRect{0, 0, window()->pixelWidth(), window()->pixelHeight()});
        loop->pump();
    }
    void setName(const char* param, int32_t element, const char* name)
    {
        instance->param(std::string("io-params.") + param)->setStringValue(0, element, CString(name));
        settle();
    }
};

// Every question and message keeps its buttons and its text 12 points inside the window's edges, however short
// its message ("Set as Default?" is the shortest); the message starts where the title does.
TEST_F(EditorTextFit, QuestionsKeepTheirButtonsInsideTheMargins)
{
    const char* const asks[] = {".c.presets.buttons.set-default", ".c.presets.buttons.replace",
                                ".c.presets.buttons.delete", ".c.presets.frame.title-bar.sort-button",
                                ".c.banks.buttons.delete"};
    for (const double s : kScales)
    {
        SCOPED_TRACE(s);
        closeEditor();
        openPainted(s);
        LogLines log;
        ulm::CPresetManager* pm = openManager();
        ASSERT_NE(pm, nullptr);
        pressButton(pm->findObject(CString(".c.banks.buttons.add")));
        pressButton(pm->findObject(CString(".c.presets.buttons.add")));
        settle();
        pm->getPresetList()->closeEditBox();
        // One window at a time: a new question closes the one before.
        const auto check = [&](const std::string& name, CObject* window) {
            SCOPED_TRACE(name);
            ASSERT_NE(window, nullptr) << errorLines(log.lines);
            auto* view = dynamic_cast<ulm::CView*>(window);
            repaint(view);
            if (name == asks[0]) paintTo(view, ("text-fit-set-default" + at(s)).c_str());
            const double width = contentOf(view)->pixelWidth(), margin = 12 * s;
            for (const char* part : {".buttons.close", ".buttons.confirm", ".message", ".caption"})
                if (CObject* o = window->findObject(CString(part)))
                {
                    SCOPED_TRACE(part);
                    const Box b = boxOf(o);
                    EXPECT_GE(b.x, margin - 0.5) << show(b);
                    EXPECT_LE(b.right(), width - margin + 0.5) << show(b) << " in " << width;
                }
            EXPECT_NEAR(boxOf(window->findObject(CString(".message"))).x,
                        boxOf(window->findObject(CString(".caption"))).x, 0.5);
            pressButton(window->findObject(CString(".buttons.close")));
        };
        for (const char* ask : asks)
        {
            CObject* button = pm->findObject(CString(ask));
            pressButton(button);
            check(ask, windowOf(button, "ui:win-confirmation"));
        }
        for (const char* message : {"error-store-save", "error-question-gone"})
        {
            ASSERT_EQ(pm->runCommand(CString(message), nullptr), nullptr);
            settle();
            check(message, windowOf(pm, "ui:win-message"));
        }
        EXPECT_EQ(errorLines(log.lines), "");
    }
}

// A hint wider than its window's line wraps at spaces: no letter is cut at the edge and no word is split. In the
// name windows the hint leaves every field uncovered; in each preset window every hint leaves every view a user
// sees uncovered, the footer's Close too; in the main window every hint keeps to one row, so that its line stays
// below the controls.
TEST_F(EditorTextFit, HintsWrapAtWordsAndLeaveTheFieldsUncovered)
{
    for (const double s : kScales)
    {
        SCOPED_TRACE(s);
        reopen(s);
        struct Case
        {
            std::string name;
            ulm::CView* window;
            std::vector<CObject*> hovered;
            // Views the hint may never cover.
            std::vector<CObject*> clear;
        };
        // The main window's hints, each put in its line as the pointer over its view would.
        send(T::Motion, centreOf(find("ui.main-window.body.controls.switches.bypass")));
        settle();
        auto* line = find<ulm::CTextView>("ui.main-window.window-status.frame.label");
        ASSERT_NE(line, nullptr);
        std::vector<CObject*> hinted;
        const std::function<void(CObject*)> collect = [&](CObject* o) {
            if (!o->getAttrString("hint").isEmpty()) hinted.push_back(o);
            for (int32_t i = 0; i < o->getChildCount(); ++i) collect(o->getChild(i));
        };
        collect(find("ui.main-window"));
        ASSERT_GT(hinted.size(), 25u);
        for (CObject* o : hinted)
        {
            ASSERT_EQ(line->setAttr(CString("title"), o->getAttrString("hint"), true), nullptr);
            ulm::CTextWrapper* engine = line->getTextWrapper();
            engine->update();
            EXPECT_EQ(engine->getParagraph(0).rows.count(), 1) << ulm_test::text8(o->getAttrString("hint"));
        }

        std::vector<Case> cases;
        ulm::CView* routing = openRouting();
        ASSERT_NE(routing, nullptr);
        for (const auto& [button, tag] : {std::pair{"channel-names", "ui:channel-labels-window"},
                                          std::pair{"group-names", "ui:group-names-window"}})
        {
            ulm::CView* names = openNames(routing, button, tag);
            ASSERT_NE(names, nullptr) << tag;
            Case c{button, names, {}, {}};
            for (int32_t i = 0; ulm::CView* field = nameField(names, i); ++i)
            {
                c.hovered.push_back(field);
                c.clear.push_back(field);
            }
            cases.push_back(c);
        }
        // In each preset window every hint of the window, each button shown (a user bank of two presets is
        // selected), and every view of it a user sees, the footer's Close included.
        for (const PresetWindow& w : kPresetWindows)
        {
            SCOPED_TRACE(w.name);
            ulm::CPresetManager* pm = openManager(w);
            ASSERT_NE(pm, nullptr);
            addBankOfTwo(pm);
            Case manager{w.name, pm, {}, {}};
            const CObject* status = pm->findObject(CString(".window-status"));
            ASSERT_NE(status, nullptr);
            const std::function<void(CObject*)> walk = [&](CObject* o) {
                auto* v = dynamic_cast<ulm::CView*>(o);
                if (o == status || (v && !shown(v))) return;
                if (v && v != pm)
                {
                    if (!v->getAttrString("hint").isEmpty()) manager.hovered.push_back(v);
                    const Box b = boxOf(v);
                    if (!v->isDecorative() && !v->isClickThrough() && b.w > 0 && b.h > 0) manager.clear.push_back(v);
                }
                for (int32_t i = 0; i < o->getChildCount(); ++i) walk(o->getChild(i));
            };
            walk(pm);
            ASSERT_EQ(manager.hovered.size(), 12u);
            ASSERT_NE(std::find(manager.clear.begin(), manager.clear.end(), pm->findObject(CString(".footer.close"))),
                      manager.clear.end());
            cases.push_back(manager);
        }

        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            auto* label = dynamic_cast<ulm::CTextView*>(c.window->findObject(CString(".window-status.frame.label")));
            CObject* frame = c.window->findObject(CString(".window-status.frame"));
            ASSERT_TRUE(label && frame);
            int32_t longest = 0;
            for (CObject* view : c.hovered)
            {
                SCOPED_TRACE(ulm_test::text8(view->getName()));
                hover(c.window, view);
                ASSERT_TRUE(shown(label));
                ulm::CTextWrapper* engine = label->getTextWrapper();
                engine->update();
                ASSERT_EQ(engine->getParagraphCount(), 1);
                const ulm::TextParagraph& p = engine->getParagraph(0);
                ASSERT_FALSE(p.text.isEmpty());
                EXPECT_EQ(cut(glyphBoxes(label), boxOf(label->lastClipRect())), "");
                for (int32_t r = 1; r < p.rows.count(); ++r)
                    EXPECT_EQ(p.text.at(p.rows[r]->startIndex - 1), uint32_t(' '))
                        << ulm_test::text8(p.text) << " row " << r;
                const Box bar = boxOf(frame);
                for (CObject* other : c.clear)
                    EXPECT_FALSE(bar.meets(boxOf(other)))
                        << ulm_test::text8(other->getName()) << " " << show(boxOf(other)) << " under " << show(bar);
                if (p.rows.count() > longest)
                {
                    longest = p.rows.count();
                    paintTo(c.window, ("text-fit-hint-" + c.name + at(s)).c_str());
                }
            }
        }
    }
}

// The on-screen keyboards (letters for a channel name, digits for a level, a ratio's): every key's hint keeps clear
// of every key, so that it neither hides a row nor moves away from the pointer; and the letters opened from a
// channel name leave every name of its window uncovered, the ones Tab walks to included.
TEST_F(EditorTextFit, OnScreenKeyboardsLeaveTheirKeysAndTheNamesUncovered)
{
    for (const double s : kScales)
    {
        SCOPED_TRACE(s);
        reopen(s);
        CObject* setting = find("ui.global-data.show-virtual-keyboard");
        ASSERT_NE(setting, nullptr);
        ASSERT_EQ(setting->setAttrLiteral(CString("show-virtual-keyboard"), CString("true"), true), nullptr);
        settle();
        // The keyboard window of the edit box a click on field opened, in window.
        const auto keyboardOf = [&](ulm::CView* window, ulm::CView* field) -> ulm::CView* {
            if (window == nullptr) click(ulm_test::text8(field->getFullName()));
            else clickIn(window, field);
            auto* edit = dynamic_cast<ulm::CView*>(field->findObject(CString(".temp-editbox.readout")));
            if (!edit) return nullptr;
            auto* renderer = dynamic_cast<ulm::CWindowRenderer*>(edit->findObject(edit->getPopupPath()));
            return renderer ? renderer->getWindowView() : nullptr;
        };
        // Screen rectangles in points.
        const auto onScreen = [](ulm::CView* window, const CObject* view) {
            ulm::platform::HeadlessWindow* w = contentOf(window);
            const double b = w->backingScale();
            const Box r = boxOf(view);
            return Box{w->frame().x + r.x / b, w->frame().y + r.y / b, r.w / b, r.h / b};
        };
        ulm::CView* routing = openRouting();
        ASSERT_NE(routing, nullptr);
        ulm::CView* names = openNames(routing, "channel-names", "ui:channel-labels-window");
        ASSERT_NE(names, nullptr);
        std::vector<ulm::CView*> fields;
        for (int32_t i = 0; ulm::CView* field = nameField(names, i); ++i) fields.push_back(field);
        ASSERT_GE(fields.size(), 2u);
        for (ulm::CView* field : {fields.front(), fields.back()})
        {
            SCOPED_TRACE(ulm_test::text8(field->getFullName()));
            ulm::CView* keyboard = keyboardOf(names, field);
            ASSERT_NE(keyboard, nullptr);
            const Box k = onScreen(keyboard, keyboard);
            for (ulm::CView* other : fields)
                EXPECT_FALSE(k.meets(onScreen(names, other)))
                    << show(k) << " over " << ulm_test::text8(other->getName()) << " " << show(onScreen(names, other));
            if (field == fields.back()) paintTo(keyboard, ("text-fit-keyboard-letters" + at(s)).c_str());
            keyTo(contentOf(names), 0xE001); // escape ends the edit and its keyboard
            settle();
        }
        for (ulm::CView* w : {names, routing})
        {
            CError* e = w->runEvent(CString("close-window"));
            EXPECT_EQ(e, nullptr) << errorText(e);
            CError::release(e);
            settle();
        }

        const struct
        {
            const char* name;
            CObject* field; // null: a channel name
        } cases[] = {
            {"letters", nullptr},
            {"digits", find(std::string(kControls) + "row1.threshold.knob-area.knob.readout")},
            {"ratio", find(std::string(kControls) + "row1.ratio.knob-area.knob.readout")},
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE(c.name);
            // The window of the field being edited.
            ulm::CView* edited = nullptr;
            ulm::CView* keyboard = nullptr;
            if (c.field)
                keyboard = keyboardOf(nullptr, dynamic_cast<ulm::CView*>(c.field));
            else
            {
                routing = openRouting();
                ASSERT_NE(routing, nullptr);
                edited = openNames(routing, "channel-names", "ui:channel-labels-window");
                ASSERT_NE(edited, nullptr);
                keyboard = keyboardOf(edited, nameField(edited, 0));
            }
            ASSERT_NE(keyboard, nullptr);
            std::vector<CObject*> keys;
            const std::function<void(CObject*)> walk = [&](CObject* o) {
                if (auto* v = dynamic_cast<ulm::CView*>(o); v && !v->getAttrString("hint").isEmpty() && shown(v))
                    keys.push_back(v);
                for (int32_t i = 0; i < o->getChildCount(); ++i) walk(o->getChild(i));
            };
            walk(keyboard);
            ASSERT_GE(keys.size(), 15u);
            CObject* frame = keyboard->findObject(CString(".window-status.frame"));
            ASSERT_NE(frame, nullptr);
            for (CObject* key : keys)
            {
                SCOPED_TRACE(ulm_test::text8(key->getFullName()));
                hover(keyboard, key);
                const Box bar = boxOf(frame);
                for (CObject* other : keys)
                    EXPECT_FALSE(bar.meets(boxOf(other)))
                        << show(bar) << " over " << ulm_test::text8(other->getAttrString("title")) << " "
                        << show(boxOf(other));
                if (key == keys.front()) paintTo(keyboard, ("text-fit-keyboard-hint-" + std::string(c.name) + at(s)).c_str());
            }
            // Escape ends the edit and its keyboard.
            keyTo(edited ? contentOf(edited) : window(), 0xE001);
            settle();
        }
        ASSERT_EQ(setting->setAttrLiteral(CString("show-virtual-keyboard"), CString("false"), true), nullptr);
        settle();
    }
}

// A new bank's or preset's name is typed in an edit box over its row: the box spans the row and its field shows the
// typed name whole; Return puts the name in the list.
TEST_F(EditorTextFit, ANameTypedInAPresetListShowsOverItsRow)
{
    const std::string typed = "Xylophone";
    for (const double s : kScales)
    {
        SCOPED_TRACE(s);
        reopen(s);
        for (const PresetWindow& w : kPresetWindows)
        {
            SCOPED_TRACE(w.name);
            ulm::CPresetManager* pm = openManager(w);
            ASSERT_NE(pm, nullptr);
            for (const std::string row : {"banks", "presets"})
            {
                SCOPED_TRACE(row);
                ulm::CTextView* list = row == "banks" ? pm->getBankList() : pm->getPresetList();
                pressButton(pm->findObject(CString((".c." + row + ".buttons.add").c_str())));
                ulm::CTextView* field = nameEditor(pm, list);
                ASSERT_NE(field, nullptr);
                for (char c : typed)
                    keyTo(contentOf(pm), 0, char32_t(c));
                settle();
                repaint(pm);
                if (row == "presets") paintTo(pm, ("text-fit-name-editor-" + std::string(w.name) + at(s)).c_str());
                const Box box = boxOf(list->findObject(CString(".temp-editbox"))), rows = boxOf(list);
                EXPECT_LE(box.x, rows.x + 0.5) << show(box) << " over " << show(rows);
                EXPECT_GE(box.right(), rows.right() - 0.5) << show(box) << " over " << show(rows);
                const std::vector<Box> glyphs = glyphBoxes(field);
                EXPECT_EQ(glyphs.size(), typed.size());
                EXPECT_EQ(cut(glyphs, boxOf(field->lastClipRect())), "");
                keyTo(contentOf(pm), 0xE006); // return
                settle();
                ulm::CTextWrapper* engine = list->getTextWrapper();
                EXPECT_EQ(ulm_test::text8(engine->getParagraph(engine->getSelectedParagraph()).text), typed);
            }
        }
    }
}

// Renaming a bank whose name reaches below the line ("Jpgqy"): no ink of the old name shows below the rename box,
// in each preset window.
TEST_F(EditorTextFit, TheRenameBoxHidesTheOldName)
{
    for (const double s : kScales)
    {
        SCOPED_TRACE(s);
        reopen(s);
        for (const PresetWindow& w : kPresetWindows)
        {
            SCOPED_TRACE(w.name);
            ulm::CPresetManager* pm = openManager(w);
            ASSERT_NE(pm, nullptr);
            ulm::CTextView* list = pm->getBankList();
            pressButton(pm->findObject(CString(".c.banks.buttons.add")));
            ASSERT_NE(nameEditor(pm, list), nullptr);
            ulm::platform::HeadlessWindow* content = contentOf(pm);
            keyTo(content, 0, U'a', ulm::platform::kModCommand);
            for (char c : std::string("Jpgqy")) keyTo(content, 0, char32_t(c));
            keyTo(content, 0xE006); // return
            settle();
            ulm::CTextWrapper* engine = list->getTextWrapper();
            engine->update();
            const int32_t row = engine->getSelectedParagraph();
            ASSERT_GE(row, 0);
            ASSERT_NE(ulm_test::text8(engine->getParagraph(row).text).find("Jpgqy"), std::string::npos);
            // The rename box asked for as a second click on the selected row asks for it.
            CError* asked = list->checkEditBoxRename(-1, true);
            ASSERT_EQ(asked, nullptr) << errorText(asked);
            ASSERT_NE(nameEditor(pm, list), nullptr);
            repaint(pm);
            const Box box = boxOf(list->findObject(CString(".temp-editbox")));
            paintTo(pm, ("text-fit-rename-box-" + std::string(w.name) + at(s)).c_str());
            // Below the box, across its width, each pixel row is plain: the rest of the row's bar, then the list
            // (the new bank is the last row).
            const auto channel = [](uint32_t v, int shift) { return int32_t((v >> shift) & 0xff); };
            size_t ink = 0, seen = 0;
            const int32_t bottom = int32_t(std::ceil(box.bottom()));
            for (int32_t y = bottom; y < bottom + int32_t(6 * s); ++y)
            {
                std::vector<uint32_t> line;
                for (int32_t x = int32_t(box.x) + 1; x < int32_t(box.right()) - 1; ++x) line.push_back(content->pixel(x, y));
                std::vector<uint32_t> sorted = line;
                std::sort(sorted.begin(), sorted.end());
                uint32_t plain = sorted[0];
                for (size_t i = 0, run = 0, best = 0; i < sorted.size(); ++i)
                {
                    run = i > 0 && sorted[i] == sorted[i - 1] ? run + 1 : 1;
                    if (run > best) best = run, plain = sorted[i];
                }
                for (uint32_t px : line)
                {
                    int32_t most = 0;
                    for (int shift : {0, 8, 16})
                        most = std::max(most, std::abs(channel(px, shift) - channel(plain, shift)));
                    ink += most > 24;
                }
                seen += line.size();
            }
            EXPECT_EQ(ink, 0u) << "of " << seen << " pixels below " << show(box);
            keyTo(content, 0xE001); // escape
            settle();
            CError* e = pm->runEvent(CString("close-window"));
            EXPECT_EQ(e, nullptr) << errorText(e);
            CError::release(e);
            settle();
        }
    }
}

// A group name or a channel name wider than its button or column, and a track name wider than the top bar's
// name field, ends in three dots after whole letters: every glyph lies inside its view, the last three are dots.
// A name that fits is drawn whole.
TEST_F(EditorTextFit, NamesTooWideForTheirPlaceEndInDots)
{
    for (const double s : kScales)
    {
        SCOPED_TRACE(s);
        reopen(s);
        LogLines log;
        setName("group-names", 0, "Background Vox");
        setName("in-channel-names", 0, "Lead Vocal");
        instance->param("host-track-name")->setStringValue(0, 0, CString("Background Vocals Bus"));
        settle();
        ulm::CView* routing = openRouting();
        ASSERT_NE(routing, nullptr);
        paintTo(routing, ("text-fit-routing" + at(s)).c_str());
        paintMain();
        EXPECT_EQ(window()->writeScreenshot(shotPath("text-fit-group" + at(s))), 0);
        auto captionIn = [&](CObject* o, const char* path) { return dynamic_cast<ulm::CCaption*>(o->findObject(CString(path))); };
        const struct
        {
            const char* name;
            ulm::CCaption* caption;
            const char* shown;
        } cases[] = {
            {"group selector", captionIn(find("ui.main-window.top-bar.group-selector.value-selector"),
                                         ".object0.button.label"),
             nullptr},
            {"routing column", captionIn(routingArray("inputs"), ".object0.title"), nullptr},
            {"routing group", captionIn(routingArray("groups"), ".object0.button.label"), nullptr},
            {"routing column that fits", captionIn(routingArray("inputs"), ".object1.title"), "R"},
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE(c.name);
            ASSERT_NE(c.caption, nullptr);
            const Box line = lineOf(c.caption), clip = boxOf(c.caption->lastClipRect());
            EXPECT_GE(line.x, clip.x) << show(line) << " in " << show(clip);
            EXPECT_LE(line.right(), clip.right()) << show(line) << " in " << show(clip);
            const std::string drawn = ulm_test::text8(c.caption->captionText().shownText());
            if (c.shown)
                EXPECT_EQ(drawn, c.shown);
            else
            {
                ASSERT_GT(drawn.size(), 4u) << drawn;
                EXPECT_EQ(drawn.substr(drawn.size() - 3), "...") << drawn;
                EXPECT_NE(drawn[drawn.size() - 4], ' ') << drawn;
                EXPECT_EQ(ulm_test::text8(c.caption->captionText().text).rfind(drawn.substr(0, drawn.size() - 3), 0),
                          0u)
                    << drawn;
            }
        }
        // The read-only text views of the top bar: the track name, and the host's program in place of the
        // product's name (centred, so a name cut without dots lost letters at both ends).
        auto* programs = find<ulm::CSharedAttribute>("ui.global-data.show-preset-selector");
        ASSERT_NE(programs, nullptr);
        ASSERT_EQ(programs->setValue(CString("true")), nullptr);
        const int32_t program = instance->registry->getCurrentProgram();
        instance->registry->renameProgram(program, CString("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), nullptr);
        settle();
        paintMain();
        EXPECT_EQ(window()->writeScreenshot(shotPath("text-fit-top-bar" + at(s))), 0);
        const struct
        {
            const char* path;
            const char* name;
        } fields[] = {
            {"ui.main-window.top-bar.instance-name.readout", "Background Vocals Bus"},
            {"ui.main-window.top-bar.instance-preset-selector.preset-name.readout", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
        };
        for (const auto& f : fields)
        {
            SCOPED_TRACE(f.path);
            auto* field = find<ulm::CTextView>(f.path);
            ASSERT_NE(field, nullptr);
            ulm::CTextWrapper* engine = field->getTextWrapper();
            engine->update();
            ASSERT_EQ(ulm_test::text8(engine->getParagraph(0).text), f.name);
            const ulm::TextRow& row = *engine->getParagraph(0).rows[0];
            ASSERT_GT(row.glyphs.count(), 4);
            const int32_t n = row.glyphs.count();
            EXPECT_TRUE(row.glyphs[n - 1].image == row.glyphs[n - 2].image &&
                        row.glyphs[n - 2].image == row.glyphs[n - 3].image)
                << "no dots";
            EXPECT_EQ(cut(glyphBoxes(field), boxOf(field->lastClipRect())), "");
        }
        EXPECT_EQ(programs->setValue(CString("false")), nullptr);
        settle();
        EXPECT_EQ(errorLines(log.lines), "");
    }
}

// The history list is as wide as its longest entry needs (a compressor mode's pick, a change of a group with a long
// name): every entry shows whole at every scale, and the list reaches the frame's inner edge, no scroller's width
// kept free. On a screen too narrow for that, the list stays on the screen and the longest entry ends in dots at
// the list's right edge.
TEST_F(EditorTextFit, TheHistoryListIsAsWideAsItsLongestEntry)
{
    const char* const kHistory = "ui.main-window.top-bar.history.button-select";
    const char* const kMode = "ui.main-window.body.controls.row2.presets.comp";
    ulm::platform::HeadlessDisplay& display = windows->headlessDisplay();
    const std::vector<ulm::platform::ScreenInfo> screens = display.screens();
    for (const double s : kScales)
    {
        SCOPED_TRACE(s);
        reopen(s);
        dragUp(knobOf(*this, "row1.threshold"));
        setName("group-names", 0, "Background Vox");
        click(kMode);
        ulm::CView* modes = openedWindow(find(kMode), "ui:window-app-popup-list");
        ASSERT_NE(modes, nullptr);
        pickParagraph(dynamic_cast<ulm::CTextView*>(modes->findObject(CString(".frame.list"))), 1);
        dragUp(knobOf(*this, "row1.threshold"));
        for (const bool narrow : {false, true})
        {
            SCOPED_TRACE(narrow ? "narrow screen" : "screen");
            const ulm::platform::PointRect area{0, 25, 260, 875};
            if (narrow) display.setScreens({ulm::platform::ScreenInfo{{0, 0, 260, 900}, area}});
            click(kHistory);
            ulm::CView* popup = openedWindow(find(kHistory), "ui:window-app-popup-list");
            ASSERT_NE(popup, nullptr);
            auto* list = dynamic_cast<ulm::CTextView*>(popup->findObject(CString(".frame.list")));
            auto* frame = dynamic_cast<ulm::CView*>(popup->findObject(CString(".frame")));
            ASSERT_TRUE(list && frame);
            paintTo(popup, ("text-fit-history" + std::string(narrow ? "-narrow" : "") + at(s)).c_str());
            const Lines entries = listText(list);
            ASSERT_EQ(entries.size(), 4u);
            EXPECT_NE(entries[2].find("Compressor mode preset"), std::string::npos) << entries[2];
            EXPECT_EQ(entries[3], "Threshold change (Background Vox)");
            // The list reaches the frame's inner edge.
            const Box f = boxOf(frame), l = boxOf(list->lastClipRect());
            EXPECT_NEAR(l.right(), f.right() - frame->getArea()->value(ulm::kVarInnerRight), 0.5);
            EXPECT_EQ(cut(glyphBoxes(list), l), "");
            ulm::CTextWrapper* engine = list->getTextWrapper();
            engine->update();
            if (!narrow)
            {
                // No narrower than the list always was.
                EXPECT_GE(boxOf(popup).w, 230 * s - 0.5);
                for (int32_t p = 0; p < engine->getParagraphCount(); ++p)
                    EXPECT_EQ(engine->getParagraph(p).rows[0]->glyphs.count(), engine->getParagraph(p).text.length())
                        << "shortened: " << entries[size_t(p)];
            }
            else
            {
                const ulm::platform::PointRect shown = contentOf(popup)->frame();
                EXPECT_GE(shown.x, area.x);
                EXPECT_LE(shown.x + shown.w, area.x + area.w);
                int32_t widest = 0; // the longest text
                for (int32_t p = 1; p < engine->getParagraphCount(); ++p)
                    if (engine->getParagraph(p).text.length() > engine->getParagraph(widest).text.length())
                        widest = p;
                const ulm::TextRow& longest = *engine->getParagraph(widest).rows[0];
                EXPECT_LT(longest.glyphs.count(), engine->getParagraph(widest).text.length());
                // Its dots end within the list's inner border of the right edge.
                const double inner = list->getArea()->value(ulm::kVarInnerRight);
                EXPECT_GT(boxOf(list->lastTotalRect()).x + longest.x + longest.width, l.right() - inner - 8 * s);
                display.setScreens(screens);
            }
            CError* e = popup->runEvent(CString("close-window"));
            EXPECT_EQ(e, nullptr) << errorText(e);
            CError::release(e);
            settle();
        }
    }
}

// The hint of the group selector names the channels with raised numbers ("Lead Vocal¹, R²"): each raised
// number lies whole inside the hint line.
TEST_F(EditorTextFit, RaisedChannelNumbersStayWhole)
{
    for (const double s : kScales)
    {
        SCOPED_TRACE(s);
        reopen(s);
        setName("in-channel-names", 0, "Lead Vocal");
        send(T::Motion, centreOf(find("ui.main-window.top-bar.group-selector.value-selector")));
        settle();
        paintMain();
        auto* label = find<ulm::CTextView>("ui.main-window.window-status.frame.label");
        ASSERT_NE(label, nullptr);
        ulm::CTextWrapper* engine = label->getTextWrapper();
        engine->update();
        const std::string text = ulm_test::text8(engine->getParagraph(0).text);
        ASSERT_NE(text.find("Lead Vocal[SUP]1[/SUP]"), std::string::npos) << text;
        EXPECT_EQ(cut(glyphBoxes(label), boxOf(label->lastClipRect())), "");
        EXPECT_EQ(window()->writeScreenshot(shotPath("text-fit-superscript" + at(s))), 0);
    }
}

// The value labels a hovered knob shows around itself each stand on the ring's plain band: under a label's
// letters, with the letters taken away, nothing of the knob shows (no tick mark, no scale arc, no value dot) and
// nothing of another control; and no other knob's readout (nor the mode selectors between the rows) changes by a
// pixel while the ring shows.
TEST_F(EditorTextFit, KnobLabelsStandClearOfTheScaleAndOfOtherReadouts)
{
    const char* const knobs[] = {"row1.threshold", "row1.ratio",  "row1.knee",   "row1.attack",
                                 "row1.inertia",   "row1.lookahead", "row2.chlink", "row2.hislope",
                                 "row2.drymix",    "row2.output.outgain2"};
    // The window's pixels in a box, row by row.
    const auto pixelsIn = [&](const Box& b) {
        std::vector<uint32_t> out;
        for (int32_t y = int32_t(b.y); y < int32_t(b.bottom()); ++y)
            for (int32_t x = int32_t(b.x); x < int32_t(b.right()); ++x)
                out.push_back(window()->pixel(x, y));
        return out;
    };
    // The pixels of a knob's readout letters.
    const auto readoutOf = [&](const char* knob) {
        auto* readout = dynamic_cast<ulm::CTextView*>(knobOf(*this, knob)->findChild(CString("readout")));
        std::vector<uint32_t> out;
        for (const Box& g : glyphBoxes(readout))
            for (uint32_t p : pixelsIn(g))
                out.push_back(p);
        return out;
    };
    const auto distance = [](uint32_t a, uint32_t b) {
        int d = 0;
        for (int shift : {0, 8, 16})
            d += std::abs(int(a >> shift & 0xff) - int(b >> shift & 0xff));
        return d;
    };
    for (const double s : kScales)
    {
        SCOPED_TRACE(s);
        reopen(s);
        send(T::Motion, {2, 2});
        settle();
        paintMain();
        std::vector<std::vector<uint32_t>> readouts;
        for (const char* name : knobs)
            readouts.push_back(readoutOf(name));
        // The mode selectors under ATTACK and RELEASE, above the second row's knobs.
        const char* const selectors[] = {"row1.attack.mode.object0.button", "row1.inertia.mode.object0.button"};
        std::vector<std::vector<uint32_t>> modes;
        for (const char* path : selectors)
            modes.push_back(pixelsIn(boxOf(find(std::string(kControls) + path))));
        int32_t rings = 0;
        for (const char* name : knobs)
        {
            SCOPED_TRACE(name);
            ulm::CKnob* knob = knobOf(*this, name);
            ASSERT_NE(knob, nullptr);
            send(T::Motion, centreOf(knob));
            settle(0.5);
            paintMain();
            // A knob its mode leaves disabled (KEY HI-SHELF while the filter is off) shows no ring.
            auto* ring = dynamic_cast<ulm::CKnobLabels*>(knob->findChild(CString("knob-labels")));
            if (!ring)
            {
                send(T::Motion, {2, 2});
                settle(0.5);
                continue;
            }
            ++rings;
            if (std::string(name) == "row1.threshold" || std::string(name) == "row1.ratio" ||
                std::string(name) == "row2.chlink")
            {
                EXPECT_EQ(window()->writeScreenshot(shotPath("text-fit-knob-" + std::string(name) + at(s))), 0);
            }

            // Every other knob's readout as it was: the pixels of its letters.
            for (size_t k = 0; k < std::size(knobs); ++k)
                if (knobs[k] != name)
                {
                    EXPECT_FALSE(readouts[k].empty()) << knobs[k];
                    EXPECT_TRUE(readoutOf(knobs[k]) == readouts[k]) << "pixels of " << knobs[k] << "'s readout";
                }
            for (size_t k = 0; k < std::size(selectors); ++k)
                EXPECT_TRUE(pixelsIn(boxOf(find(std::string(kControls) + selectors[k]))) == modes[k]) << selectors[k];

            // The labels' places without their letters.
            std::vector<std::pair<std::string, Box>> places;
            for (ulm::CCaption* label : ring->getLabels())
            {
                if (!label) continue;
                if (label->captionText().text.isEmpty()) continue;
                places.emplace_back(ulm_test::text8(label->captionText().text), capsOf(label));
                ASSERT_EQ(label->setAttrInt(CString("is-hidden"), 1, true), nullptr);
            }
            settle(0.1);
            paintMain();
            std::vector<std::vector<uint32_t>> bare;
            for (const auto& place : places)
                bare.push_back(pixelsIn(place.second));
            for (ulm::CCaption* label : ring->getLabels())
            {
                if (label)
                {
                    ASSERT_EQ(label->setAttrInt(CString("is-hidden"), 0, true), nullptr);
                }
            }
            ASSERT_FALSE(places.empty());
            for (size_t i = 0; i < places.size(); ++i)
            {
                const auto& [text, ink] = places[i];
                const std::vector<uint32_t>& under = bare[i];
                ASSERT_FALSE(under.empty()) << text;
                std::vector<uint32_t> sorted = under;
                std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
                const uint32_t band = sorted[sorted.size() / 2];
                int worst = 0;
                size_t where = 0;
                for (size_t i = 0; i < under.size(); ++i)
                    if (distance(under[i], band) > worst) worst = distance(under[i], band), where = i;
                EXPECT_LE(worst, 24) << "under \"" << text << "\" at " << show(ink) << " worst at +"
                                     << where % size_t(ink.w) << "+" << where / size_t(ink.w) << " " << std::hex
                                     << under[where] << " band " << band;
            }
            send(T::Motion, {2, 2});
            settle(0.5);
        }
        EXPECT_GE(rings, 9);
    }
}

} // namespace

