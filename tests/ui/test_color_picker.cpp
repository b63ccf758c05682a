// The colour editor on the binding fixture: the palette's UI parameter carries the raw test parameter "blob", so
// every colour edit reaches the parameter side and the command log shows each undo step. The timer is ticked on
// the rig's manual clock; pointer positions are window pixels of a realised recording window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UI/CColorPicker.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicPalette.h"
#include "UI/CIntervalTimer.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/CUIParam.h"
#include "UI/CViewArea.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CColorFill.h"
#include "UI/Controls/CPicture.h"
#include "UI/Controls/CReadOut.h"
#include "binding_test_support.h"
#include "core/object_test_support.h"

using ulm::CColorPicker;
using ulm::CDynamicColor;
using ulm::CError;
using ulm::CString;
using ulm::CUIParam;
using uitest::errorText;
using xmltest::Node;

using Lines = std::vector<std::string>;

namespace {

using objtest::str;

Node pickerColourNode(const char* name, const char* features, const char* tone, const char* brightness)
{
    return Node{"ui:dynamic-color", name,
                {{"palette", "ui.palette"}, {"tone", tone}, {"brightness", brightness}, {"contrast", "0.2"},
                 {"opacity", "0.9"}, {"gradient-size", "4"}, {"editable-features", features},
                 {"editable-brightness-min", "-25"}, {"editable-brightness-max", "25"}}};
}

// A slider's stand-in: a bound view holding the simple-attribute UI parameter the picker reads and writes.
Node sliderGroup(const char* name)
{
    return Node{"ui:view", name, {},
                {Node{"test:bound-view", "slider", {{"declare", "ui-param"}},
                      {Node{"ui:ui-param", "ui-param",
                            {{"is-simple-attr", "true"}, {"simple-min-value", "0"}, {"simple-max-value", "1"},
                             {"shared-attribute-value", "0"}}}}}}};
}

// The picker with its children at the paths the product's description uses.
Node picker()
{
    const Node::Attrs refs = {
        {"brightness-param", ".color-editor.color-frame.brightness-slider.slider.ui-param"},
        {"color-fill", ".color-editor.grad-frame.grad.color-fill"},
        {"color-list", "ui.palette.color-list"},
        {"color-list-object", ".color-selector.list"},
        {"color-readout", ".color-editor.color-frame.tone-editor.editbox.readout"},
        {"contrast-param", ".color-editor.color-frame.contrast-slider.slider.ui-param"},
        {"edit-group-brightness", ".color-editor.color-frame.brightness-slider"},
        {"edit-group-contrast", ".color-editor.color-frame.contrast-slider"},
        {"edit-group-enabled", ".color-editor.color-frame.enabled-checkbox"},
        {"edit-group-opacity", ".color-editor.color-frame.opacity-slider"},
        {"edit-group-tone", ".color-editor.color-frame.tone-editor"},
        {"enabled-checkbox", ".color-editor.color-frame.enabled-checkbox.checkbox.button"},
        {"grad", ".color-editor.grad-frame.grad"},
        {"grad-selector", ".color-editor.grad-frame.grad.selector"},
        {"opacity-param", ".color-editor.color-frame.opacity-slider.slider.ui-param"},
        {"spec", ".color-editor.spec-frame.spec"},
        {"spec-selector", ".color-editor.spec-frame.spec.selector"},
        {"update-timer", ".update-timer"},
    };
    Node frame{"ui:view", "color-frame", {},
               {Node{"ui:view", "enabled-checkbox", {},
                     {Node{"ui:view", "checkbox", {}, {Node{"ui:button-base", "button"}}}}},
                Node{"ui:view", "tone-editor", {}, {Node{"ui:view", "editbox", {}, {Node{"ui:readout", "readout"}}}}},
                sliderGroup("contrast-slider"), sliderGroup("opacity-slider"), sliderGroup("brightness-slider")}};
    Node grad{"ui:view", "grad-frame", {},
              {Node{"ui:picture", "grad", {{"width", "256"}, {"height", "256"}},
                    {Node{"ui:color-fill", "color-fill"}, Node{"ui:picture", "selector"}}}}};
    Node spec{"ui:view", "spec-frame", {},
              {Node{"ui:picture", "spec", {{"width", "32"}, {"height", "256"}}, {Node{"ui:picture", "selector"}}}}};
    return Node{"ui:color-picker", "picker", refs,
                {Node{"ui:interval-timer", "update-timer", {{"interval", "0.065"}}},
                 Node{"ui:view", "color-selector", {},
                      {Node{"ui:textview", "list", {{"text-source", "ui.palette.color-list"}, {"separator-char", ";"}, {"text-source-single-value", "-1"}, {"is-paragraph-selectable", "true"}}}}},
                 Node{"ui:view", "color-editor", {}, {frame, grad, spec}}}};
}

// List rows: 0 heading, 1 Action (tone), 2 Panel (brightness, contrast), 3 Lamp (brightness as a switch),
// 4 Glass (opacity only).
std::vector<Node> paletteKids()
{
    return {Node{"ui:value-list-manual", "color-list"},
            Node{"ui:ui-param", "ui-param-palette", {{"bridge", "ui.blob-bridge"}}},
            Node{"core:object", "heading", {{"title", "Base colors"}}},
            pickerColourNode("Action", "t", "c0c0c0", "0"),
            pickerColourNode("Panel", "bc", "ff0000", "12.4"),
            pickerColourNode("Lamp", "be", "404040", "25"),
            pickerColourNode("Glass", "o", "102030", "0")};
}

class ColorPicker : public bindtest::BindingFixture
{
public:
    void SetUp() override
    {
        Node tree = uitest::ViewFixture::renderedWindow({picker()}, {{"width", "700"}, {"height", "400"}});
        std::vector<Node>& ui = tree.kids.at(0).kids;
        ui.at(1) = Node{"ui:dynamic-palette", "palette", {{"color-list", ".color-list"}}, paletteKids()};
        CError* e = loadTree(std::move(tree));
        ASSERT_EQ(e, nullptr) << errorText(e);
        CError::release(e);
        ASSERT_NE(pk(), nullptr);
        // The square at window pixels (20, 10), the strip at (300, 10); the pointer is read in window pixels.
        place(".color-editor.grad-frame.grad", 20, 10, 256, 256);
        place(".color-editor.spec-frame.spec", 300, 10, 32, 256);
        auto* r = find<ulm::CWindowRenderer>("ui.root.window-renderer");
        r->isRealized = true;
        r->isMouseInside = true;
        EXPECT_EQ(r->setAttr(CString("actual-x"), CString("0"), true), nullptr);
        EXPECT_EQ(r->setAttr(CString("actual-y"), CString("0"), true), nullptr);
        // The palette's parameter holds a value from then on (the empty one: every colour at its default).
        const uint32_t empty[2] = {1, 0};
        setAudioRaw("blob", ulm::CByteBuffer(empty, sizeof empty));
        tick();
        takeCommands();
    }

    CColorPicker* pk() const { return find<CColorPicker>("ui.root.picker"); }
    template <class T = ulm::CView>
    T* child(const std::string& path) const
    {
        return find<T>("ui.root.picker" + path);
    }
    CDynamicColor* colour(const char* name) const { return find<CDynamicColor>(std::string("ui.palette.") + name); }
    CUIParam* slider(const char* name) const
    {
        return child<CUIParam>(std::string(".color-editor.color-frame.") + name + "-slider.slider.ui-param");
    }
    ulm::CReadOut* readout() const { return child<ulm::CReadOut>(".color-editor.color-frame.tone-editor.editbox.readout"); }

    void place(const std::string& path, double x, double y, double w, double h)
    {
        const double rect[4] = {x, y, w, h};
        CError* e = child(path)->handleViewAreaUpdate(rect, rect);
        EXPECT_EQ(e, nullptr) << errorText(e);
        CError::release(e);
    }
    // Selects row index of the list as a click would.
    void select(int32_t row)
    {
        auto* list = child<ulm::CTextView>(".color-selector.list");
        list->getTextWrapper()->update();
        list->getTextWrapper()->selectParagraph(row);
        CError* e = list->sendEvent(CString("selected-paragraph-changed"));
        EXPECT_EQ(e, nullptr) << errorText(e);
        CError::release(e);
    }
    // Time passes on the rig's clock, then a rendered frame reaches the timer.
    void tick(double seconds = 0.065)
    {
        rig.loop->advance(uint64_t(seconds * 1e9));
        CError* e = child<ulm::CObject>(".update-timer")->runEvent(CString("update-timer"));
        EXPECT_EQ(e, nullptr) << errorText(e);
        CError::release(e);
    }
    // The pointer at window pixel (x, y), then the picker's input event.
    void mouse(const char* event, double x, double y)
    {
        auto* shared = find<ulm::CWindowSharedData>("ui.window-shared-data");
        shared->hidInfo.x = x;
        shared->hidInfo.y = y;
        ulm::CAttributeMap arguments;
        CError* e = pk()->runEvent(CString(event), arguments);
        EXPECT_EQ(e, nullptr) << errorText(e);
        CError::release(e);
    }
    double border(const std::string& path, int32_t variable) const
    {
        return child(path)->getArea()->value(variable);
    }
    // The edit rows in their order, each "+" when it applies to the picked colour, "-" when it is disabled, and
    // "hidden" or "transparent" when it has left its place.
    std::string rows() const
    {
        std::string out;
        for (const char* row : {"tone-editor", "enabled-checkbox", "brightness-slider", "contrast-slider",
                                "opacity-slider"})
        {
            const ulm::CObject* group = child(std::string(".color-editor.color-frame.") + row);
            const bool hasOpacity = group->getAttributes().find("opacity") != nullptr;
            out += std::string(out.empty() ? "" : " ") + row + (group->getAttrInt("is-disabled") ? "-" : "+");
            if (group->getAttrInt("is-hidden")) out += " hidden";
            if (hasOpacity && group->getAttrDouble("opacity") < 1.0) out += " transparent";
        }
        return out;
    }
    double gradLeft() const { return border(".color-editor.grad-frame.grad.selector", ulm::kVarOuterLeft); }
    double gradTop() const { return border(".color-editor.grad-frame.grad.selector", ulm::kVarOuterTop); }
    double specTop() const { return border(".color-editor.spec-frame.spec.selector", ulm::kVarOuterTop); }
    std::string tone(const char* name) const { return str(colour(name)->getAttrString("tone")); }
    std::string shown() const { return str(readout()->getAttrString("title")); }
    // A slider's move.
    void setSlider(const char* name, double v)
    {
        CError* e = slider(name)->setSharedNormValue(v);
        EXPECT_EQ(e, nullptr) << errorText(e);
        CError::release(e);
    }
    // The undo steps the editor opened and submitted since the last call, as "<opened> <submitted>", with
    // every parameter change inside a step.
    int submitted()
    {
        int opened = 0, submits = 0, outside = 0;
        for (const std::string& line : takeCommands())
        {
            const std::string name = line.substr(0, line.find(' '));
            opened += name == "create-undo-data";
            submits += name == "submit-undo-data";
            outside += name == "change-param" && opened == submits;
        }
        EXPECT_EQ(opened, submits);
        EXPECT_EQ(outside, 0);
        return submits;
    }
};

TEST_F(ColorPicker, TonePlacesTheSelectors)
{
    // Panel's tone ff0000: hue 0 (the strip's marker at the bottom), the square's marker at the top right.
    select(2);
    EXPECT_EQ(shown(), "ff0000");
    EXPECT_DOUBLE_EQ(specTop(), 0.0);
    EXPECT_DOUBLE_EQ(gradLeft(), 256.0 - 15.0);
    EXPECT_DOUBLE_EQ(gradTop(), -15.0);
    EXPECT_DOUBLE_EQ(pk()->getSaturation(), 1.0);
    EXPECT_DOUBLE_EQ(pk()->getValue(), 1.0);

    // A grey: hue 0 and the left edge.
    select(1);
    EXPECT_EQ(shown(), "c0c0c0");
    EXPECT_DOUBLE_EQ(specTop(), 0.0);
    EXPECT_DOUBLE_EQ(gradLeft(), -15.0);
    EXPECT_DOUBLE_EQ(pk()->getValue(), 192.0 / 255.0);

    // Hue 1 puts the marker at the top of the strip; the fill shows the pure hue.
    pk()->setSpecPoint(0, 0);
    EXPECT_DOUBLE_EQ(specTop(), -256.0);
    auto* fill = child<ulm::CColorFill>(".color-editor.grad-frame.grad.color-fill");
    ASSERT_NE(fill->color.ramp(), nullptr);
    const uint8_t* top = fill->color.ramp() + 4 * 255;
    EXPECT_EQ(top[0] * 0x10000 + top[1] * 0x100 + top[2], 0xFF0000);
}

TEST_F(ColorPicker, SelectorsWriteTheTone)
{
    select(1);
    struct Case
    {
        double hue, saturation, value;
        const char* text;
    } cases[] = {{0.5, 1, 1, "00ffff"}, {0.5, 0, 0.5, "808080"}, {0.0, 1, 1, "ff0000"}, {0.0, 0, 0, "000000"}};
    for (const Case& c : cases)
    {
        pk()->setSpecPoint(0, (1 - c.hue) * 256);
        pk()->setGradPoint(c.saturation * 256, (1 - c.value) * 256);
        CError* e = pk()->writeToneFromSelectors();
        ASSERT_EQ(e, nullptr) << errorText(e);
        EXPECT_EQ(shown(), c.text) << c.hue << " " << c.saturation << " " << c.value;
    }
}

TEST_F(ColorPicker, DragsAreClampedToTheSquareAndTheStrip)
{
    select(1);
    // Inside the square, then beyond each side: above gives value 1, left saturation 0, below value 0.
    mouse("mouse-press", 20 + 64, 10 + 128);
    EXPECT_TRUE(pk()->isDraggingInGrad());
    EXPECT_DOUBLE_EQ(pk()->getSaturation(), 0.25);
    EXPECT_DOUBLE_EQ(pk()->getValue(), 0.5);
    mouse("mouse-move", 20 + 64, 0);
    EXPECT_DOUBLE_EQ(pk()->getValue(), 1.0);
    mouse("mouse-move", 0, 10 + 128);
    EXPECT_DOUBLE_EQ(pk()->getSaturation(), 0.0);
    mouse("mouse-move", 20 + 300, 10 + 400);
    EXPECT_DOUBLE_EQ(pk()->getValue(), 0.0);
    EXPECT_DOUBLE_EQ(pk()->getSaturation(), 1.0);
    mouse("mouse-release", 0, 0);
    EXPECT_FALSE(pk()->isDraggingInGrad());

    // The strip: only y counts.
    mouse("mouse-press", 300 + 5, 10 + 64);
    EXPECT_TRUE(pk()->isDraggingInSpec());
    EXPECT_DOUBLE_EQ(specTop(), -192.0);
    mouse("mouse-move", 900, -50);
    EXPECT_DOUBLE_EQ(specTop(), -256.0);
    mouse("mouse-release", 0, 0);

    // A colour whose tone is not editable: transparent pictures, hidden markers, presses do nothing.
    select(2);
    select(4);
    EXPECT_EQ(child(".color-editor.grad-frame.grad")->getAttrInt("opacity"), 0);
    EXPECT_EQ(child(".color-editor.spec-frame.spec")->getAttrInt("opacity"), 0);
    EXPECT_EQ(child(".color-editor.grad-frame.grad.selector")->getAttrInt("is-hidden"), 1);
    EXPECT_EQ(rows(), "tone-editor- enabled-checkbox- brightness-slider- contrast-slider- opacity-slider+");
    const double before = gradLeft();
    mouse("mouse-press", 20 + 10, 10 + 10);
    EXPECT_FALSE(pk()->isDraggingInGrad());
    EXPECT_DOUBLE_EQ(gradLeft(), before);
    EXPECT_FALSE(pk()->isEdited(CColorPicker::kEditTone));
}

TEST_F(ColorPicker, SelectionLoadsTheEditor)
{
    // The heading row and no row change nothing.
    select(2);
    select(0);
    EXPECT_EQ(str(pk()->getSelectedColor()->getName()), "Panel");
    EXPECT_EQ(shown(), "ff0000");

    // Brightness 12.4 in -25 ... 25, contrast 0.2 shown as 0.8, opacity as it is.
    EXPECT_NEAR(slider("brightness")->getAttrDouble("shared-attribute-value"), 0.748, 1e-12);
    EXPECT_DOUBLE_EQ(slider("contrast")->getAttrDouble("shared-attribute-value"), 0.8);
    EXPECT_DOUBLE_EQ(slider("opacity")->getAttrDouble("shared-attribute-value"), 0.9);
    // Every row keeps its place; those that do not apply to the colour are disabled.
    EXPECT_EQ(rows(), "tone-editor- enabled-checkbox- brightness-slider+ contrast-slider+ opacity-slider-");
    // A reload clears the waiting contrast, opacity and tone edits, never brightness; the brightness edit
    // writes the slider's place back as the integer 12.
    setSlider("brightness", 0.748);
    setSlider("contrast", 0.5);
    setSlider("opacity", 0.5);
    ASSERT_EQ(pk()->onColorIndexUpdate(), nullptr);
    EXPECT_TRUE(pk()->isEdited(CColorPicker::kEditBrightness));
    EXPECT_FALSE(pk()->isEdited(CColorPicker::kEditContrast));
    EXPECT_FALSE(pk()->isEdited(CColorPicker::kEditOpacity));
    EXPECT_FALSE(pk()->isEdited(CColorPicker::kEditTone));
    tick();
    EXPECT_EQ(colour("Panel")->getAttrDouble("brightness"), 12.0);

    // The switch colour shows the checkbox; checking writes the range's top, unchecking its bottom.
    select(3);
    EXPECT_EQ(rows(), "tone-editor- enabled-checkbox+ brightness-slider- contrast-slider- opacity-slider-");
    auto* button = child<ulm::CButton>(".color-editor.color-frame.enabled-checkbox.checkbox.button");
    EXPECT_EQ(button->getAttrInt("is-active"), colour("Lamp")->isEnabled() ? 1 : 0);
    for (const auto& [active, brightness] : {std::pair{"0", -25.0}, std::pair{"1", 25.0}})
    {
        ASSERT_EQ(button->setAttr(CString("is-active"), CString(active), true), nullptr);
        ASSERT_EQ(pk()->onEnabledUpdate(), nullptr);
        tick();
        EXPECT_EQ(colour("Lamp")->getAttrDouble("brightness"), brightness) << active;
    }
}

TEST_F(ColorPicker, TimerBatchesEditsAndLogsAMissingColour)
{
    select(1);
    // A drag much faster than the timer: the colour is written once per tick.
    int writes = 0;
    std::string last = tone("Action");
    mouse("mouse-press", 20 + 1, 10 + 1);
    for (int step = 0; step < 40; ++step)
    {
        mouse("mouse-move", 20 + 2 + step * 5, 10 + 2 + step * 5);
        tick(0.01);
        if (tone("Action") != last) ++writes;
        last = tone("Action");
    }
    mouse("mouse-release", 0, 0);
    EXPECT_GE(writes, 5);
    EXPECT_LE(writes, 7); // 400 ms at one write per 65 ms

    // Edits of different kinds in one tick all apply: the reload the first write causes takes none back.
    select(2);
    setSlider("brightness", 1.0);
    setSlider("contrast", 0.4);
    tick();
    EXPECT_EQ(colour("Panel")->getAttrDouble("brightness"), 25.0);
    EXPECT_NEAR(colour("Panel")->getAttrDouble("contrast"), 0.6, 1e-12);
    EXPECT_NEAR(slider("contrast")->getAttrDouble("shared-attribute-value"), 0.4, 1e-12);
    select(1);

    // The colour is gone: the line names the picker, nothing is applied.
    colour("Action")->destroy();
    setSlider("opacity", 0.5);
    tick();
    EXPECT_EQ(loggedCount("target null // ui.root.picker"), 1);
    tick();
    EXPECT_EQ(loggedCount("target null"), 1);
}

TEST_F(ColorPicker, EachEditIsOneUndoStep)
{
    select(1);
    // Two seconds of dragging in the square, pausing now and then.
    mouse("mouse-press", 20 + 10, 10 + 10);
    for (int step = 0; step < 100; ++step)
    {
        if (step % 10 != 0) mouse("mouse-move", 20 + 10 + step, 10 + 10 + step);
        tick(0.02);
        rig.pump();
    }
    mouse("mouse-release", 0, 0);
    for (int i = 0; i < 3; ++i)
        tick();
    rig.pump();
    EXPECT_EQ(submitted(), 1);
    EXPECT_FALSE(pk()->isGestureOpen());
    const std::string dragged = tone("Action");
    EXPECT_NE(dragged, "c0c0c0");
    // The reloads the echoes cause left the markers where the pointer put them.
    EXPECT_DOUBLE_EQ(pk()->getSaturation(), 109.0 / 256.0);

    // A slider move over several ticks.
    select(2);
    takeCommands();
    for (int step = 1; step <= 20; ++step)
    {
        setSlider("contrast", 0.8 - step * 0.02);
        tick(0.03);
        rig.pump();
    }
    tick();
    tick();
    rig.pump();
    EXPECT_EQ(submitted(), 1);
    EXPECT_NEAR(colour("Panel")->getAttrDouble("contrast"), 0.6, 1e-12);

    // A typed tone; text that is no tone is taken back and changes nothing.
    select(1);
    takeCommands();
    auto type = [&](const char* text) {
        ASSERT_EQ(readout()->setAttrLiteral(CString("title"), CString(text), true), nullptr);
        CError* e = readout()->sendEvent(CString("text-changed"));
        ASSERT_EQ(e, nullptr) << errorText(e);
        rig.pump();
    };
    for (const char* text : {"12345g", "fff", "12345", "1234567", "", "$12345", "-12345"})
    {
        type(text);
        EXPECT_EQ(shown(), dragged) << text;
        EXPECT_EQ(tone("Action"), dragged) << text;
    }
    EXPECT_EQ(submitted(), 0);
    type("3366CC");
    EXPECT_EQ(tone("Action"), "3366cc");
    tick();
    tick();
    rig.pump();
    EXPECT_EQ(submitted(), 1);
}

} // namespace
