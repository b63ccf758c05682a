// The palette: lookups by colour, alias and hover name with the fallback and the uncomputed grey, records
// replaced when a colour needs another size, "dynamic-palette-updated", the colour list, colours and palettes
// leaving the tree, the swatch, and the interface rows in the class tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Core/CAttribute.h"
#include "Other/CColor.h"
#include "UI/CColorSwatch.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicColorData.h"
#include "UI/CDynamicPalette.h"
#include "UI/CUICreators.h"
#include "UI/CValueList.h"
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
using uitest::rampEntry;
using uitest::Rgb;
using uitest::str;

namespace {

// The features decide whether a colour appears in the palette's list and the title is what it
// shows there. By default the colour is hoverable and has 16 steps, so position 0.5 gives 0.5 * 15
// = 7.5, step 8.
Node::Attrs titledColourAttrs(const char* features, const char* title, bool hoverable = true, const char* size = "16")
{
    return {{"tone", "405060"},        {"brightness", "0"},         {"contrast", "0.5"},
            {"opacity", "1"},          {"gradient-size", size},     {"is-hoverable", hoverable ? "true" : "false"},
            {"editable-features", features}, {"title", title}};
}

// The palette's UI parameter, with no value yet.
Node paramNode()
{
    return Node{"ui:ui-param", "ui-param-palette"};
}

Node updateListener()
{
    // Hears one event from one sender. Its counter lets a test tell how often the palette
    // announced a change.
    return Node{"test:ui-listener", "listener", {{"sender", "ui.palette"}, {"event", "dynamic-palette-updated"}}};
}

// The colour map used here holds aliases under their own names but with the parent as value, so
// code that walks it can meet the same colour more than once.
class DynamicPalette : public uitest::UILoopTree
{
public:
    CDynamicPalette* pal() const { return find<CDynamicPalette>("ui.palette"); }
    CDynamicColor* colourAt(const char* path) const { return find<CDynamicColor>(path); }

    // Every colour ready and computed, as the palette's parameter value leaves them.
    void computeAll()
    {
        // A colour with an alias is visited twice. The second visit finds unchanged inputs and
        // computes nothing.
        for (const auto& node : pal()->getColorMap())
        {
            node.value->setReady(true);
            CError* e = node.value->updateData();
            // A failed ASSERT leaves this helper but not the test that called it, which goes on to
            // its own checks.
            ASSERT_EQ(e, nullptr) << errorText(e);
        }
    }
};

TEST_F(DynamicPalette, LookupsByColourAliasAndHoverName)
{
    // One hoverable colour and one that is not, each with an alias, so that all four kinds of name
    // can be looked up.
    CError* e = load({paletteNode({
        colourNode("Panel", titledColourAttrs("bc", "Panel"), {colourNode("PanelAlias", {{"is-copy-parent-color", "true"}})}),
        colourNode("Flat", titledColourAttrs("t", "Flat", false), {colourNode("FlatAlias", {{"is-copy-parent-color", "true"}})}),
    })});
    ASSERT_EQ(e, nullptr) << errorText(e);
    computeAll();
    CDynamicPalette* palette = pal();
    const auto* panel = colourAt("ui.palette.Panel")->getData();
    const auto* flat = colourAt("ui.palette.Flat")->getData();

    // Collects log lines from here on, which lets the test check both that known names are silent
    // and that unknown ones are reported.
    uitest::LogLines log;
    EXPECT_EQ(palette->findColor(CString("Panel"), 0.5), panel->getStep(8));
    EXPECT_EQ(palette->findColor(CString("PanelAlias"), 1.0), panel->getStep(15));
    // A hover name gives the record's single hover colour, so the position passed with it does not
    // matter.
    EXPECT_EQ(palette->findColor(CString("Panel_Hover"), 0.0), panel->getHoverColor());
    EXPECT_EQ(palette->findColor(CString("PanelAlias_Hover"), 0.0), panel->getHoverColor());
    // Not hoverable: the hover name answers with the gradient step.
    EXPECT_EQ(palette->findColor(CString("FlatAlias_Hover"), 1.0), flat->getStep(15));
    EXPECT_TRUE(log.lines.empty());

    // Unknown names: logged once per call, answered with the fallback grey.
    const CColor* fallback = palette->findColor(CString("Nope"), 0.0);
    // The address is compared, not the look: the fallback is one object held by the palette, and
    // each unknown name gets that same object.
    EXPECT_EQ(fallback, &palette->getFallbackColor());
    EXPECT_EQ(palette->findColor(CString("Nope"), 0.0), fallback);
    // Two lookups of the same unknown name give two lines, so an unknown name is not remembered.
    EXPECT_EQ(log.count("Color not found: 'Nope' // ui.palette"), 2);
    EXPECT_EQ(rampEntry(fallback, 255), (Rgb{69, 69, 69}));
    EXPECT_EQ(rampEntry(fallback, 128), (Rgb{37, 37, 37}));
    EXPECT_EQ(fallback->opacity(), 1.0);
}

TEST_F(DynamicPalette, UncomputedRampsAreGrey)
{
    // A parameter without a value yet leaves the colours uncomputed.
    CError* e = load({paletteNode({paramNode(), colourNode("Panel", titledColourAttrs("bc", "Panel"))})});
    ASSERT_EQ(e, nullptr) << errorText(e);
    // The lookup itself fills the grey in. Read straight from its record, an uncomputed step has a
    // null ramp.
    const CColor* c = pal()->findColor(CString("Panel"), 0.0);
    ASSERT_NE(c->ramp(), nullptr);
    // The first, a middle and the last entry are equal, unlike a computed ramp, which changes from
    // entry to entry.
    for (int i : {0, 100, 255})
    {
        EXPECT_EQ(rampEntry(c, i), (Rgb{64, 64, 64})) << i;
        // The fourth byte of an entry is its alpha, so the grey is fully opaque.
        EXPECT_EQ(c->ramp()[4 * i + 3], 255);
    }
    // Filling in the grey does not count as a change, so the count still tells that nothing was
    // computed.
    EXPECT_EQ(c->changeCount(), 0u);
    // The first computation overwrites it.
    computeAll();
    EXPECT_NE(rampEntry(c, 255), (Rgb{64, 64, 64}));
}

TEST_F(DynamicPalette, RecordsFollowTheColoursSize)
{
    CError* e = load({paletteNode({colourNode("Panel", titledColourAttrs("bc", "Panel"))})});
    ASSERT_EQ(e, nullptr) << errorText(e);
    CDynamicPalette* palette = pal();

    // A record that fits is kept; one of another size or hover presence is replaced.
    ulm::CDynamicColorData* small = palette->getColorData(CString("Knob"), 1, false);
    ASSERT_EQ(small->getStepCount(), 1);
    ASSERT_TRUE(small->setColors(0x102030, 0xFFFFFFFF, 0xFFFFFFFF, 0.0, 0.5, 1.0, 0.0));
    // The same pointer comes back, so the ramps computed above are kept.
    EXPECT_EQ(palette->getColorData(CString("Knob"), 1, false), small);

    ulm::CAttributeMap attrs;
    for (const auto& [k, v] : titledColourAttrs("bc", "Knob"))
        attrs.getOrAdd(k.c_str()).setString(CString(v.c_str()));
    // Set by hand because the attributes are built without colourNode, and init refuses a colour
    // without a palette.
    attrs.getOrAdd("palette").setString(CString("ui.palette"));
    CDynamicColor* knob = nullptr;
    // The new colour wants 16 steps and a hover ramp under the name Knob, which the one-step
    // record does not fit. The pointer to the old record is not used again after this call.
    e = palette->createChild(knob, CString("ui:dynamic-color"), CString("Knob"), false, &attrs, nullptr);
    ASSERT_EQ(e, nullptr) << errorText(e);
    ASSERT_NE(knob->getData(), nullptr);
    EXPECT_EQ(knob->getData()->getStepCount(), 16);
    EXPECT_NE(knob->getData()->getHoverColor(), nullptr);
    // The map and the colour have to name the same record, or lookups by name and by colour would
    // give different ramps.
    EXPECT_EQ(*palette->getDataMap().findValue(CString("Knob")), knob->getData());

    // A colour of the same name elsewhere that still held the old record is moved to the new one.
    ulm::CDynamicColorData* replaced = palette->getColorData(CString("Knob"), 2, false);
    EXPECT_EQ(knob->getData(), replaced);
}

TEST_F(DynamicPalette, UpdatedOnlyOnceFullyBuilt)
{
    CError* e = load({paletteNode({paramNode(), colourNode("Panel", titledColourAttrs("bc", "Panel"))}), updateListener()});
    ASSERT_EQ(e, nullptr) << errorText(e);
    CDynamicPalette* palette = pal();
    auto* heard = find<uitest::CTestListener>("ui.listener");
    ASSERT_NE(heard, nullptr);
    // Loading alone leaves the cache clean, since the parameter has no value and no colour was
    // computed.
    EXPECT_FALSE(palette->isCacheDirty());
    CDynamicColor* panel = colourAt("ui.palette.Panel");
    panel->setReady(true);

    // Not yet fully built: the cache is dirty, nobody is told.
    palette->setState(CDynamicPalette::kStateChildsInit);
    e = panel->setAttr(CString("tone"), CString("ff0000"), true);
    ASSERT_EQ(e, nullptr) << errorText(e);
    // The ramps were computed, and the dirty flag keeps that fact even though no event goes out.
    EXPECT_TRUE(palette->isCacheDirty());
    EXPECT_EQ(heard->heard, 0);

    // In this state a computed change also sends the event.
    palette->setState(CDynamicPalette::kStateRead);
    e = panel->setAttr(CString("tone"), CString("00ff00"), true);
    ASSERT_EQ(e, nullptr) << errorText(e);
    EXPECT_EQ(heard->heard, 1);
    // Unchanged inputs compute nothing and tell nobody.
    e = panel->setAttr(CString("tone"), CString("00FF00"), true);
    ASSERT_EQ(e, nullptr) << errorText(e);
    EXPECT_EQ(heard->heard, 1);
}

TEST_F(DynamicPalette, ColourList)
{
    // The mix of children tests what gets listed: headings, colours with different features, a
    // nested colour, an object with neither role, and a titled child of another class.
    CError* e = load({paletteNode({
        Node{"core:object", "group-title", {{"title", "Base colors"}}},
        colourNode("Panel", titledColourAttrs("bc", "Panel background"),
               {colourNode("Nested", titledColourAttrs("t", "Nested"))}),
        colourNode("Switch", titledColourAttrs("e", "Switch only")),
        colourNode("Plain", titledColourAttrs("", "No features")),
        Node{"core:object", "cmods", {{"hover-brightness", "6"}}},
        Node{"core:object", "group-title", {{"title", "Action control"}}},
        colourNode("Action", titledColourAttrs("t", "Action")),
        Node{"ui:color-swatch", "swatch", {{"title", "Not an object"}}},
    })});
    ASSERT_EQ(e, nullptr) << errorText(e);
    const auto* list = find<ulm::CValueList>("ui.palette.color-list");
    ASSERT_NE(list, nullptr);
    std::vector<std::string> items;
    for (const CString* item : list->getItems())
        items.push_back(str(*item));
    // The list follows the order of the palette's children. Panel and Action are listed for their
    // b, c or t features, while Switch has just e and Plain has none. Nested is left out because
    // it lies under Panel and not directly under the palette. A colour's item ends in a semicolon
    // and the object's name, and a heading starts with [N/A].
    const std::vector<std::string> expected = {
        "[N/A][IMG=is.button#Color:Invisible] [B]Base colors[/B][IMG=is.button#IconCMD:Invisible]",
        "[IMG=is.button#Color:Panel] Panel background;Panel",
        "[N/A][IMG=is.button#Color:Invisible] [B]Action control[/B][IMG=is.button#IconCMD:Invisible]",
        "[IMG=is.button#Color:Action] Action;Action",
    };
    EXPECT_EQ(items, expected);
    // Headings have a value too: two headings and two colours make four.
    EXPECT_EQ(list->getValues().count(), 4);
}

TEST_F(DynamicPalette, ColourListPathErrors)
{
    struct Case
    {
        const char* path;
        const char* message;
    };
    // The paths cover three stages of the lookup: no name, a name that leads to nothing, and a
    // name that leads to an object that cannot serve as the list. The leading dot makes a path
    // relative to the palette.
    const Case cases[] = {
        {"", "Object name attribute 'color-list' cannot be empty"},
        {".nothing", "Name attribute 'color-list' refers to a non-existent object"},
        {".Panel", "Name attribute 'color-list' refers to object"},
    };
    for (const Case& c : cases)
    {
        CError* e = load({paletteNode({colourNode("Panel", titledColourAttrs("bc", "Panel"))}, c.path)});
        ASSERT_NE(e, nullptr) << c.path;
        const std::string text = errorText(e);
        CError::release(e);
        // The message is searched for as a part, since the third one goes on with details of the
        // object it found.
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        EXPECT_NE(text.find("UI/CDynamicPalette( "), std::string::npos) << text;
    }
}

TEST_F(DynamicPalette, ItemTexts)
{
    struct Case
    {
        const char* text;
        bool regular;
        const char* marked;
    };
    // Marking puts [N/A] in front of a regular text and leaves any other text alone, so marking
    // twice gives the same as marking once. An image tag by itself is not regular, but the same
    // tag followed by text is. An empty text counts as regular.
    const Case cases[] = {
        {"Panel", true, "[N/A]Panel"},
        {"[N/A]Heading", false, "[N/A]Heading"},
        {"[IMG=is.button#HR:Action]", false, "[IMG=is.button#HR:Action]"},
        {"[IMG=is.button#HR:Action] x", true, "[N/A][IMG=is.button#HR:Action] x"},
        {"", true, "[N/A]"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(ulm::isRegularItemText(CString(c.text)), c.regular) << c.text;
        EXPECT_EQ(str(ulm::markItemNotAvailable(CString(c.text))), c.marked) << c.text;
    }
}

TEST_F(DynamicPalette, ColoursAndPalettesLeavingTheTree)
{
    // The second colour is a child of the root but names the palette, so it uses the palette
    // without being destroyed along with the palette's own children.
    CError* e = load({
        paletteNode({
            colourNode("Panel", titledColourAttrs("bc", "Panel"), {colourNode("PanelAlias", {{"is-copy-parent-color", "true"}})}),
        }),
        // A colour outside the palette's subtree.
        colourNode("Outside", titledColourAttrs("bc", "Outside")),
    });
    ASSERT_EQ(e, nullptr) << errorText(e);
    CDynamicPalette* palette = pal();
    CDynamicColor* outside = colourAt("ui.Outside");
    ASSERT_NE(outside, nullptr);
    EXPECT_EQ(outside->getPalette(), palette);

    // The alias takes only its own names; the parent keeps its entries.
    colourAt("ui.palette.Panel.PanelAlias")->destroy();
    EXPECT_EQ(palette->getColorMap().findValue(CString("PanelAlias")), nullptr);
    EXPECT_EQ(palette->getHoverMap().findValue(CString("PanelAlias_Hover")), nullptr);
    ASSERT_NE(palette->getColorMap().findValue(CString("Panel")), nullptr);

    // Now the parent goes, and its colour and hover names with it.
    colourAt("ui.palette.Panel")->destroy();
    EXPECT_EQ(palette->getColorMap().findValue(CString("Panel")), nullptr);
    EXPECT_EQ(palette->getHoverMap().findValue(CString("Panel_Hover")), nullptr);
    // The record stays with the palette.
    EXPECT_NE(palette->getDataMap().findValue(CString("Panel")), nullptr);
    uitest::LogLines log;
    // A record that has stayed behind does not answer a lookup. That needs an entry in the colour
    // map, so the name now counts as unknown.
    EXPECT_EQ(palette->findColor(CString("Panel"), 0.0), &palette->getFallbackColor());

    // The palette goes first: the colour outside forgets it and its record.
    palette->destroy();
    EXPECT_EQ(outside->getPalette(), nullptr);
    EXPECT_EQ(outside->getData(), nullptr);
    EXPECT_EQ(outside->getColor(0.0), nullptr);
    // Ready and then changed is the path that normally computes. Without a record it has to end
    // quietly with no error.
    outside->setReady(true);
    e = outside->setAttr(CString("tone"), CString("123456"), true);
    EXPECT_EQ(e, nullptr) << errorText(e);
}

TEST_F(DynamicPalette, SwatchMapsIndexesToNames)
{
    // A child counts when it has "is-color" set to true. One child leaves the attribute out and
    // another sets it to false, and both name index 1, so nothing may turn up there. Two children
    // share index 0.
    CError* e = load({Node{"ui:color-swatch",
                           "swatch",
                           {},
                           {
                               Node{"core:object", "a", {{"is-color", "true"}, {"index", "0"}, {"color", "Low"}}},
                               Node{"core:object", "b", {{"is-color", "true"}, {"index", "2"}, {"color", "High"}}},
                               Node{"core:object", "c", {{"index", "1"}, {"color", "Ignored"}}},
                               Node{"core:object", "d", {{"is-color", "false"}, {"index", "1"}, {"color", "No"}}},
                               Node{"core:object", "e", {{"is-color", "true"}, {"index", "0"}, {"color", "Later"}}},
                           }}});
    ASSERT_EQ(e, nullptr) << errorText(e);
    const auto* swatch = find<ulm::CColorSwatch>("ui.swatch");
    ASSERT_NE(swatch, nullptr);
    // Three children qualify, but two of them share an index, which leaves two names.
    EXPECT_EQ(swatch->getColorNames().count(), 2u);
    ASSERT_NE(swatch->findColorName(0), nullptr);
    // The later child replaces the earlier one at the same index, so the order of the children
    // matters.
    EXPECT_EQ(str(*swatch->findColorName(0)), "Later");
    EXPECT_EQ(str(*swatch->findColorName(2)), "High");
    EXPECT_EQ(swatch->findColorName(1), nullptr);
}

TEST_F(DynamicPalette, InitDeclaresTheParameterAndLogsItsTimes)
{
    // Created before the load, because the palette logs its times while it is being initialised.
    uitest::LogLines log;
    CError* e = load({paletteNode({})});
    ASSERT_EQ(e, nullptr) << errorText(e);
    for (const char* step : {"1", "2"})
    {
        // The times differ from run to run, so a line is matched by its start, its end and the " s
        // @ " between them.
        const std::string head = std::string("Dynamic palette init time ") + step + ": ";
        EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(),
                                [&head](const std::string& l) {
                                    const std::string tail = " s // ui.palette";
                                    // rfind with position 0 tests whether the line starts with the
                                    // head. The length check in front of compare keeps the
                                    // subtraction from wrapping round on a line shorter than the
                                    // tail.
                                    return l.rfind(head, 0) == 0 && l.find(" s @ ") != std::string::npos &&
                                           l.size() > tail.size() &&
                                           l.compare(l.size() - tail.size(), tail.size(), tail) == 0;
                                }),
                  1)
            << step;
    }
    CDynamicPalette* palette = pal();
    EXPECT_TRUE(palette->hasDeclaredUIParams());
    EXPECT_EQ(palette->getUIParamIndex(), 0);
    // The index returned above is the one the declaration is found under.
    const auto* declared = palette->findDeclaredUIParam(0);
    ASSERT_NE(declared, nullptr);
    // The dot makes the name relative to the palette. It matches the child that paramNode adds in
    // other tests.
    EXPECT_EQ(str(declared->name), ".ui-param-palette");
    // Being required does not stop the palette from loading without that child, as it does here;
    // the parameter is then simply not active.
    EXPECT_TRUE(declared->isRequired);
    EXPECT_FALSE(palette->isUIParamActive());
}

TEST_F(DynamicPalette, ClassRowsJoinTheirTables)
{
    ulm::CArray<const ulm::CCreatorRow*, 8> rows;
    // Fills the shared array with the rows of one class table and looks for a tag in it. The tag
    // is compared as a string, since comparing the character pointers would compare addresses.
    auto has = [&rows](int32_t table, const char* tag) {
        ulm::CClassRegistry::collectTableRows(table, rows);
        return std::any_of(rows.begin(), rows.end(), [tag](const ulm::CCreatorRow* r) {
            return std::string(r->tag) == tag;
        });
    };
    // The four classes belong to four different tables, so a row registered under the wrong number
    // fails here even if its tag is right.
    EXPECT_TRUE(has(2, "ui:dynamic-color"));
    EXPECT_TRUE(has(3, "ui:dynamic-palette"));
    EXPECT_TRUE(has(4, "ui:value-list-manual"));
    EXPECT_TRUE(has(7, "ui:color-swatch"));
}

} // namespace
