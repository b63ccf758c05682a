// The style: the derived attributes for every combination of switches that matters, the switch colours'
// fallbacks without a palette, and the repaint of every window after a palette change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UI/CDynamicColor.h"
#include "UI/CStyle.h"
#include "UI/CView.h"
#include "UI/CWindowSharedData.h"
#include "view_test_support.h"

using ulm::CString;
using uitest::Node;

namespace {

// The colours built here share a palette, tone, contrast and opacity and differ only in name and
// brightness, so brightness is the one input a test varies.
Node switchColour(const char* name, const char* brightness)
{
    return Node{"ui:dynamic-color",
                name,
                {{"palette", "ui.palette"},
                 {"tone", "454545"},
                 {"brightness", brightness},
                 {"contrast", "0.5"},
                 {"opacity", "1"},
                 {"gradient-size", "1"},
                 {"editable-features", "be"}}};
}

// A window with the palette (FlatPanels at flatBrightness, the other two off) unless withPalette is false, the style
// with the three settings, and a renderer below the root view.
Node tree(const char* flatBrightness, bool shadows, bool spotlight, bool textures, bool withPalette = true)
{
    std::vector<Node> kids = {Node{"ui:window-shared-data", "window-shared-data"}};
    // Both border colours stay at -5 in each tree, so only FlatPanels tells one palette case from
    // another: -5 leaves it off, 60 turns it on.
    if (withPalette)
        kids.push_back(Node{"ui:dynamic-palette",
                            "palette",
                            {{"color-list", ".color-list"}},
                            {Node{"ui:value-list-manual", "color-list"}, switchColour("FlatPanels", flatBrightness),
                             switchColour("LargerPanelBorder", "-5"), switchColour("MeterInnerBorder", "-5")}});
    kids.push_back(Node{"ui:style",
                        "style",
                        {{"ui-shadows", shadows ? "1" : "0"},
                         {"ui-spotlight", spotlight ? "1" : "0"},
                         {"ui-textures", textures ? "1" : "0"}}});
    // A root view needs the palette; without one the window is a plain object, as before a root view loads.
    kids.push_back(Node{withPalette ? "ui:view" : "core:object", "root", {{"is-root-view", "1"}},
                        {Node{"core:object", "renderer"}}});
    // The unnamed outer node only holds the bridge; the paths the tests look up, such as
    // "ui.style", begin at the bridge's name.
    return Node{"", "", {}, {Node{"ui:ui-event-bridge", "ui", {}, kids}}};
}

class Style : public uitest::ViewFixture
{
public:
    // Looked up again on each call, so no pointer is kept from the tree of an earlier load.
    ulm::CStyle* style() const { return view<ulm::CStyle>("ui.style"); }
    // Reads the attributes as text, so the number of decimals counts in a comparison. The order of
    // the names is fixed: the expected lists match by position, and the palette test takes the
    // first three entries as the title frame values. A new name needs a new entry at the same
    // place in each expected list.
    std::vector<std::string> derived() const
    {
        std::vector<std::string> out;
        for (const char* name :
             {"title-frame-spread", "title-frame-caption-border", "title-frame-spread-overlays", "meter-inner-border",
              "meter-inner-border-spread", "meter-inner-border-spread2", "is-global-light-hidden",
              "is-shadow-hidden", "overlay-gradient-opacity", "scroller-shadow-opacity", "overlay-texture-opacity",
              "overlay-texture-opacity-bg", "panel-color", "panel-gradient-color"})
            out.push_back(ulm_test::text8(style()->getAttrString(name)));
        return out;
    }
};

TEST_F(Style, DerivedAttributes)
{
    struct SCase
    {
        const char* flat;
        bool shadows, spotlight, textures, withPalette;
        std::vector<std::string> expected;
    };
    // The first six values repeat in each row because the border colours never change here. The
    // gradient opacity shows how switches combine: 1.0000 with flat panels off, 0.6600 once
    // spotlight and textures are on, 0.0000 with flat panels on. The two panel names do not move
    // together: the second row pairs Panel with RealisticPanelGradient.
    const SCase cases[] = {
        {"-5", false, false, false, true,
         {"1", "B5.5", "-1", "0", "2", "4", "1", "1", "1.0000", "0.0000", "0.3300", "0.0000", "RealisticPanel",
          "RealisticPanelGradient"}},
        {"60", false, false, false, true,
         {"1", "B5.5", "-1", "0", "2", "4", "1", "1", "0.0000", "0.0000", "0.0000", "0.0000", "Panel",
          "RealisticPanelGradient"}},
        {"60", true, true, true, true,
         {"1", "B5.5", "-1", "0", "2", "4", "0", "0", "0.0000", "0.3300", "0.7500", "1.0000", "Panel",
          "PanelGradient"}},
        {"-5", false, true, true, true,
         {"1", "B5.5", "-1", "0", "2", "4", "0", "1", "0.6600", "0.0000", "1.0000", "1.0000", "Panel",
          "PanelGradient"}},
        // No palette: flat panels count as on.
        {"-5", false, false, false, false,
         {"1", "B5.5", "-1", "0", "2", "4", "1", "1", "0.0000", "0.0000", "0.0000", "0.0000", "Panel",
          "RealisticPanelGradient"}},
    };
    for (const SCase& c : cases)
    {
        // A failed load must end the test here, because derived() dereferences the style without a
        // null check.
        ASSERT_NE(load(tree(c.flat, c.shadows, c.spotlight, c.textures, c.withPalette)), nullptr) << lastError;
        EXPECT_EQ(derived(), c.expected) << c.flat << c.shadows << c.spotlight << c.textures << c.withPalette;
    }
}

TEST_F(Style, PaletteChangeRestylesAndRepaintsEveryWindow)
{
    ASSERT_NE(load(tree("-5", false, false, false)), nullptr) << lastError;
    auto* shared = view<ulm::CWindowSharedData>("ui.window-shared-data");
    // This path names nothing in the tree. It is listed before the real renderer, so the repaint
    // has to get past an entry it cannot resolve.
    shared->windowList.add(CString("ui.missing.renderer"));
    shared->windowList.add(CString("ui.root.renderer"));
    ulm::CView* root = rootView();
    // Cleared by hand, so that the flag expected below comes from the palette change and not from
    // loading.
    root->isWholeDirty = false;

    auto* larger = view<ulm::CDynamicColor>("ui.palette.LargerPanelBorder");
    ASSERT_TRUE(larger->isReady());
    EXPECT_EQ(set(larger, "brightness", "20"), "");
    // The tree starts with the inputs of the first table row, so these three were 1, B5.5 and -1.
    // Turning the larger border on lowers both spreads by 0.75 and the border by 1.5. Nothing asks
    // the style to update in between; the colour change alone must do it.
    const std::vector<std::string> now = derived();
    EXPECT_EQ(std::vector<std::string>(now.begin(), now.begin() + 3),
              (std::vector<std::string>{"0.25", "B4", "-1.75"}));
    EXPECT_TRUE(root->isWholeDirty);

    // A setting alone restyles too.
    EXPECT_EQ(set(style(), "ui-shadows", "1"), "");
    // This was "1" for the same tree before the setting changed.
    EXPECT_EQ(ulm_test::text8(style()->getAttrString("is-shadow-hidden")), "0");
}

} // namespace
