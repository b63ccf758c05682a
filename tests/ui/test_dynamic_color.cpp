// Dynamic colours in a palette loaded from a description: what init reads and refuses, the hover names,
// aliases, the ready flag, recomputation on attribute changes and the gradient lookups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Other/CColor.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicColorData.h"
#include "UI/CDynamicPalette.h"
#include "ui_test_support.h"

using ulm::CColor;
using ulm::CDynamicColor;
using ulm::CDynamicPalette;
using ulm::CError;
using ulm::CString;
using uitest::errorText;
using uitest::colourNode;
using uitest::Node;
using uitest::paletteNode;

namespace {

// The order matters as well as the content: GradientPositionAndAliases overwrites the sixth entry
// by position to turn hovering off. An attribute added before "is-hoverable" would shift that
// index.
const Node::Attrs kPanel = {{"tone", "405060"},       {"brightness", "0"},  {"contrast", "0.5"},
                            {"opacity", "1"},         {"gradient-size", "16"}, {"is-hoverable", "true"},
                            {"hover-brightness", "6"}, {"editable-features", "bc"}};

// Each test loads a tree of nodes, checks the returned error against null, and then reaches the
// built objects by dotted path from the root, such as "ui.palette.Panel.PanelAlias" for a nested
// colour.
class DynamicColor : public uitest::UILoopTree
{
public:
    // The tests check the result for null before using it, so a wrong path shows up as a failed
    // assertion rather than a crash.
    CDynamicColor* colourAt(const char* path) const { return find<CDynamicColor>(path); }
    CDynamicPalette* pal() const { return find<CDynamicPalette>("ui.palette"); }
};

TEST_F(DynamicColor, EditableFeatures)
{
    struct Case
    {
        // The flags below follow the feature letters: b for brightness, c for contrast, e for the
        // enable switch, o for opacity and t for tone.
        const char* features;
        bool b, c, e, o, t;
    };
    // Letters add features until a minus sign, after which they remove them, and a plus sign
    // switches back to adding. "tco-o" sets t, c and o and then drops o, leaving t and c. "-b+c"
    // removes a b that was not set, which is no error, and ends with c alone. A sign with no
    // letter after it is accepted and changes nothing.
    const Case cases[] = {
        {"tco-o", false, true, false, false, true}, {"be", true, false, true, false, false},
        {"", false, false, false, false, false},     {"+", false, false, false, false, false},
        {"-", false, false, false, false, false},    {"-b+c", false, true, false, false, false},
    };
    for (const Case& c : cases)
    {
        // The gradient size is given because init refuses a colour without one. The tone,
        // brightness and the rest can be left out.
        Node::Attrs attrs = {{"gradient-size", "1"}, {"editable-features", c.features}};
        CError* e = load({paletteNode({colourNode("A", attrs)})});
        ASSERT_EQ(e, nullptr) << errorText(e);
        // The colour is looked up again after each load, so no pointer from an earlier round is
        // used.
        const CDynamicColor* a = colourAt("ui.palette.A");
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->isBrightnessEditable(), c.b) << c.features;
        EXPECT_EQ(a->isContrastEditable(), c.c) << c.features;
        EXPECT_EQ(a->isEnableSwitch(), c.e) << c.features;
        EXPECT_EQ(a->isOpacityEditable(), c.o) << c.features;
        EXPECT_EQ(a->isToneEditable(), c.t) << c.features;
    }
}

TEST_F(DynamicColor, InitRefusals)
{
    struct Case
    {
        Node node;
        // A part of the expected text, not the whole of it, because the error also carries its
        // source and object path.
        const char* message;
    };
    // An absent gradient size and a size of 0 give the same message. The copying colour fails
    // because its direct parent is the palette, which is not a dynamic color. The last two rows
    // spell the node out instead of using colourNode, so that they control the palette attribute:
    // one leaves it out, the other points it at an object that exists but has another type.
    const std::vector<Case> cases = {
        {colourNode("A", {{"gradient-size", "1"}, {"editable-features", "x"}}),
         "Invalid characters in editable-features attribute."},
        {colourNode("A", {{"gradient-size", "1"}, {"is-copy-parent-color", "true"}}), "Parent dynamic color not found."},
        {colourNode("A", {{"gradient-size", "0"}}), "Gradient size not defined."},
        {colourNode("A", {}), "Gradient size not defined."},
        {Node{"ui:dynamic-color", "A", {{"gradient-size", "1"}}}, "Object name attribute 'palette' cannot be empty"},
        {Node{"ui:dynamic-color", "A", {{"gradient-size", "1"}, {"palette", "ui.palette.color-list"}}},
         "of incompatible type"},
    };
    for (const Case& c : cases)
    {
        CError* e = load({paletteNode({c.node})});
        ASSERT_NE(e, nullptr) << c.message;
        // The text is copied into a string before the error is released, so the checks below do
        // not touch the released object.
        const std::string text = errorText(e);
        CError::release(e);
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        EXPECT_NE(text.find("UI/CDynamicColor( "), std::string::npos) << text;
        EXPECT_NE(text.find("// ui.palette.A"), std::string::npos) << text;
    }
}

TEST_F(DynamicColor, NamesDefaultsAndRecords)
{
    // A copy, so the additions below stay out of the shared attributes.
    Node::Attrs error = kPanel;
    error.push_back({"copy-default-from", "Panel"});
    error.push_back({"editable-brightness-min", "-10"});
    error.push_back({"editable-brightness-max", "40"});
    // The palette's parameter has no value yet: nothing is computed.
    CError* e = load({paletteNode({Node{"ui:ui-param", "ui-param-palette"}, colourNode("Panel", kPanel),
                                   colourNode("Custom1_Error", error),
                               colourNode("ScrollerBarNeutral_Hilite", {{"gradient-size", "1"}, {"tone", "zz"}})})});
    ASSERT_EQ(e, nullptr) << errorText(e);
    const CDynamicColor* panel = colourAt("ui.palette.Panel");
    const CDynamicColor* custom = colourAt("ui.palette.Custom1_Error");
    const CDynamicColor* hilite = colourAt("ui.palette.ScrollerBarNeutral_Hilite");
    ASSERT_TRUE(panel && custom && hilite);
    // In these cases the suffix depends on the name: one without an underscore gets "_Hover", one
    // that already has an underscore gets just "Hover". So Panel becomes Panel_Hover, but
    // Custom1_Error becomes Custom1_ErrorHover.
    EXPECT_EQ(uitest::str(panel->getHoverName()), "Panel_Hover");
    EXPECT_EQ(uitest::str(custom->getHoverName()), "Custom1_ErrorHover");
    EXPECT_EQ(uitest::str(hilite->getHoverName()), "ScrollerBarNeutral_HiliteHover");

    EXPECT_EQ(panel->getDefaultTone(), 0x405060u);
    EXPECT_EQ(panel->getDefaultContrast(), 0.5);
    EXPECT_EQ(panel->getDefaultOpacity(), 1.0);
    // "zz" is not a hexadecimal colour. It reads as no colour and the load still succeeds, unlike
    // the bad feature letters in InitRefusals.
    EXPECT_EQ(hilite->getDefaultTone(), CColor::kNoColor);
    EXPECT_EQ(uitest::str(custom->getCopyDefaultFrom()), "Panel");
    EXPECT_EQ(custom->getEditableBrightnessMin(), -10.0);
    EXPECT_EQ(custom->getEditableBrightnessMax(), 40.0);
    // Absent range attributes read as 0.
    EXPECT_EQ(panel->getEditableBrightnessMin(), 0.0);

    // Records of the gradient size and hover presence; nothing computed, nothing ready.
    ASSERT_NE(panel->getData(), nullptr);
    EXPECT_EQ(panel->getData()->getStepCount(), 16);
    EXPECT_NE(panel->getData()->getHoverColor(), nullptr);
    // This colour has no "is-hoverable" attribute, so its record is made without a hover ramp.
    EXPECT_EQ(hilite->getData()->getHoverColor(), nullptr);
    EXPECT_FALSE(panel->isReady());
    // A null ramp is how a step shows that it has not been computed, although the record and its
    // 16 steps already exist.
    EXPECT_EQ(panel->getData()->getStep(0)->ramp(), nullptr);
    // One record for each of the three colours, made at init whether or not anything is computed.
    EXPECT_EQ(pal()->getDataMap().count(), 3u);
}

TEST_F(DynamicColor, ChangesComputeOnlyWhenReady)
{
    // There is no "is-hoverable" here, so the hover brightness is present but has no ramp to act
    // on. The e feature is what the enabled checks at the end rely on.
    Node::Attrs flat = {{"tone", "405060"}, {"contrast", "0.5"}, {"opacity", "1"}, {"gradient-size", "4"},
                        {"hover-brightness", "6"}, {"editable-features", "be"}};
    CError* e = load(
        {paletteNode({Node{"ui:ui-param", "ui-param-palette"}, colourNode("Panel", kPanel), colourNode("Flat", flat)})});
    ASSERT_EQ(e, nullptr) << errorText(e);
    CDynamicColor* panel = colourAt("ui.palette.Panel");
    CDynamicColor* flatColour = colourAt("ui.palette.Flat");
    ASSERT_TRUE(panel && flatColour);

    // Not ready: nothing computes.
    e = panel->setAttr(CString("tone"), CString("ff0000"), true);
    ASSERT_EQ(e, nullptr) << errorText(e);
    EXPECT_EQ(panel->getData()->getStep(0)->ramp(), nullptr);

    // The flag is set by hand because the palette's parameter has no value that would set it.
    panel->setReady(true);
    flatColour->setReady(true);
    e = panel->setAttr(CString("tone"), CString("00ff00"), true);
    ASSERT_EQ(e, nullptr) << errorText(e);
    const CColor* step0 = panel->getData()->getStep(0);
    ASSERT_NE(step0->ramp(), nullptr);
    // A ramp entry takes four bytes, so this is the second byte of entry 255, the green one. With
    // brightness 0 that entry is the tone itself, and 00ff00 has green 255.
    EXPECT_EQ(step0->ramp()[4 * 255 + 1], 255);
    // Taken after the first computation, so the loop below is measured from here and not from
    // zero.
    const uint32_t count = step0->changeCount();

    // Each bound attribute recomputes; the hover brightness only on a hoverable colour.
    const std::pair<const char*, const char*> changes[] = {{"brightness", "1"}, {"contrast", "0.3"},
                                                           {"opacity", "0.9"},  {"tone2", "000000"},
                                                           {"tone3", "ffffff"}, {"hover-brightness", "3"}};
    for (const auto& [name, value] : changes)
    {
        e = panel->setAttr(CString(name), CString(value), true);
        ASSERT_EQ(e, nullptr) << errorText(e);
    }
    // Six attributes, each set to a value that differs from the one in force, so each adds exactly
    // one computation. A value equal to the current one would not count.
    EXPECT_EQ(step0->changeCount(), count + 6);

    // Computes the record once, so that the count read next belongs to ramps that match the
    // current inputs.
    e = flatColour->updateData();
    ASSERT_EQ(e, nullptr) << errorText(e);
    const uint32_t flatCount = flatColour->getData()->getStep(0)->changeCount();
    e = flatColour->setAttr(CString("hover-brightness"), CString("9"), true);
    ASSERT_EQ(e, nullptr) << errorText(e);
    // Going from 6 to 9 leaves the count alone because this colour is not hoverable.
    EXPECT_EQ(flatColour->getData()->getStep(0)->changeCount(), flatCount);

    // Enabled follows the brightness on every update.
    e = flatColour->setAttr(CString("brightness"), CString("60"), true);
    ASSERT_EQ(e, nullptr) << errorText(e);
    EXPECT_TRUE(flatColour->isEnabled());
    e = flatColour->setAttr(CString("brightness"), CString("-5"), true);
    ASSERT_EQ(e, nullptr) << errorText(e);
    EXPECT_FALSE(flatColour->isEnabled());
}

TEST_F(DynamicColor, GradientPositionAndAliases)
{
    Node::Attrs plain = kPanel;
    // Index 5 is "is-hoverable" in the shared attributes.
    plain[5] = {"is-hoverable", "false"};
    // An alias needs no gradient size: one gives an empty text and the other leaves it out, and
    // both load. Each alias sits directly under the colour it copies.
    CError* e = load({paletteNode({
        colourNode("Panel", kPanel, {colourNode("PanelAlias", {{"is-copy-parent-color", "true"}, {"gradient-size", ""}})}),
        colourNode("Plain", plain, {colourNode("PlainAlias", {{"is-copy-parent-color", "true"}})}),
    })});
    ASSERT_EQ(e, nullptr) << errorText(e);
    CDynamicColor* panel = colourAt("ui.palette.Panel");
    CDynamicColor* alias = colourAt("ui.palette.Panel.PanelAlias");
    CDynamicColor* plainAlias = colourAt("ui.palette.Plain.PlainAlias");
    ASSERT_TRUE(panel && alias && plainAlias);
    // An alias has no record of its own, so its lookups below have to answer from the parent's
    // record.
    EXPECT_EQ(alias->getData(), nullptr);
    EXPECT_TRUE(alias->isCopyParentColor());

    const auto* data = panel->getData();
    EXPECT_EQ(panel->getColor(0.0), data->getStep(0));
    EXPECT_EQ(panel->getColor(0.5), data->getStep(8)); // 7.5 rounds away from zero
    // The index is the position times the step count less one: 1.0 * 15 = 15, the last step.
    EXPECT_EQ(panel->getColor(1.0), data->getStep(15));
    EXPECT_EQ(panel->getColor(2.0), data->getStep(0)); // index 30: out of range
    // -0.5 * 15 = -7.5 lies below the range and gives the first step, as an index beyond the end
    // does.
    EXPECT_EQ(panel->getColor(-0.5), data->getStep(0));
    EXPECT_EQ(alias->getColor(0.5), data->getStep(8));
    // The position plays no part when there is a hover ramp, since a record holds a single hover
    // colour.
    EXPECT_EQ(alias->getHoverColor(0.5), data->getHoverColor());
    const CDynamicColor* plainColour = colourAt("ui.palette.Plain");
    // The parent is not hoverable, so the hover lookup falls back to the gradient, and position
    // 1.0 gives its last step.
    EXPECT_EQ(plainAlias->getHoverColor(1.0), plainColour->getData()->getStep(15));

    // An alias registers its parent under its own names.
    EXPECT_EQ(*pal()->getColorMap().findValue(CString("PanelAlias")), panel);
    EXPECT_EQ(*pal()->getHoverMap().findValue(CString("PanelAlias_Hover")), panel);
    // Records are kept under the name of the colour that owns them, so the alias adds none.
    EXPECT_EQ(pal()->getDataMap().findValue(CString("PanelAlias")), nullptr);
}

} // namespace
