// A selector's row drawn: four framed buttons made from a template whose caption shows the button's title, laid
// out left to right with the second one active (the test typeface draws every glyph as a bar), as golden pictures at scales 1 and 2.
#include <gtest/gtest.h>

#include "UI/CViewState.h"
#include "UI/Controls/CSelector.h"
#include "controls_fixture.h"

using namespace ulm;
using namespace uitest;
using namespace controltest;

namespace {

// Draws one selector from a node tree to a canvas and compares it with a golden picture at each
// scale. The tree supplies the button template, the parameter templates and the title list; the
// selector makes its buttons while the tree loads. The test then collects the buttons and captions
// itself and takes them through states, preparation and painting in that order.
struct SelectorPaint : ControlsFixture
{
    // The button template: a framed button whose "active" state selects the second range and colour, with a
    // caption following the button's title.
    static Node buttonTemplate()
    {
        Node b = frame("ui:button",
                       {{"width", "40"}, {"height", "24"}, {"alignment-v", "top"}, {"outer-border", "4"},
                        {"has-view-states", "true"}, {"color", "Panel"}, {"ui-style-shadow-hidden", "false"},
                        {"title", ""}, {"is-active", "false"}},
                       "template");
        b.kind = 1;
        b.cls = "ui:button-base";
        // The state lists the attributes it overrides, so only the colour state and the image
        // range switch to "Active". The caption's title is bound to its parent button's title,
        // which lets one template serve all four buttons.
        b.kids = {Node{"ui:view-state", "s-active",
                       {{"state-name", "active"}, {"state-attrs", "color-state image-set-range"},
                        {"color-state", "Active"}, {"image-set-range", "Active"}}},
                  caption("label", {{"title", "{*/^ title}"}, {"placement", "overlay"}, {"outer-border", "L11 T5"}})};
        return b;
    }

    static Node paragraph(const char* text)
    {
        return Node{"ui:textview-p", "p", {}, {Node{"content", "c", {{"value", text}}}}};
    }
};

TEST_F(SelectorPaint, GoldenPictures)
{
    std::vector<Node> colours = controlColours();
    // The extra colour joins the template's "Panel" with the state's "Active", giving the active
    // button a tone of its own.
    colours.push_back(toneColour("Panel_Active", "c08030"));
    for (double scale : {1.0, 2.0})
    {
        // Value 1 counts from zero and so activates "2X". Four buttons of 40 take 160 of the 200
        // width, leaving the rest of the row empty.
        Node selector{"ui:selector-shared-attr",
                      "sel",
                      {{"button-title-list", ".titles"}, {"button-tag", "ui:button"}, {"button-width", "40"},
                       {"value", "1"}, {"run-event-params-tag", "ui:run-event-params"},
                       {"param-data-tag", "ui:param"}, {"view-command-tag", "ui:view-command"},
                       {"placement", "top"}, {"width", "200"}, {"height", "32"}},
                      {Node{"ui:value-list-manual", "titles", {},
                            {paragraph("1X"), paragraph("2X"), paragraph("4X"), paragraph("8X")}}}};
        Node tree = renderedWindow({selector}, {{"width", "200"}, {"height", "32"}}, colours);
        std::vector<Node>& ui = tree.kids.at(0).kids;
        // The template names must match the selector's "button-tag", "run-event-params-tag" and
        // "param-data-tag".
        ui.insert(ui.begin(), {buttonTemplate(), Node{"template", "ui:run-event-params", {}, {}, 1, "core:object"},
                               Node{"template", "ui:param", {}, {}, 1, "ui:param-data"}});
        ASSERT_NE(load(tree), nullptr) << lastError;
        scaleTo(scale);
        auto* s = view<CSelector>("ui.root.sel");
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(s->getButtonCount(), 4);
        std::vector<CView*> views;
        rootView()->getWindowSharedData()->drawRecords().recycleFrame();
        for (int32_t i = 0; i < 4; ++i)
        {
            auto* button = dynamic_cast<CView*>(s->getButton(i));
            ASSERT_NE(button, nullptr);
            // Each button goes in ahead of its label, so painting in list order puts the caption
            // over the frame.
            views.push_back(button);
            auto* label = dynamic_cast<CView*>(button->findChild(CString("label")));
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->getAttrString("title"), button->getAttrString("title"));
            views.push_back(label);
        }
        EXPECT_EQ(s->getActiveIndex(), 1);
        for (CView* v : views)
        {
            // States come first because the preparation reads the colour state they leave; a view
            // without state data gets the empty string.
            ASSERT_EQ(v->applyStates(true), nullptr);
            v->prepareForPaint(v->stateData ? v->stateData->fromLook.colorState : emptyString());
            v->isPrepared = v->preparePaint();
        }
        rootView()->getWindowSharedData()->prepare(0);
        Canvas canvas(int32_t(200 * scale), int32_t(32 * scale));
        paint(views, canvas);
        expectGolden("selector@" + std::to_string(int(scale)) + "x", canvas);
    }
}

} // namespace
