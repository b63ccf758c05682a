// The multi-change display over a knob on the binding fixture: one item per listed group with its label and value
// text, items going away and coming back within one gesture, the show state and the controller's mode switched
// once, and the placement over the owner kept inside the window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UI/Controls/CMultiChangeDisplay.h"
#include "param_controller_fixture.h"

using namespace bindtest;
using ulm::CMultiChangeDisplay;
using ulm::CView;

namespace {

class Display : public ControllerFixture
{
public:
    // A 40 x 40 knob at x in a 300 x 200 window, 80 from the top, with its display (100 x 30) as the
    // interface description gives it, and the item template with its two captions.
    void openAt(int x, Node::Attrs displayAttrs = {})
    {
        for (const auto& [name, value] : Node::Attrs{
                 {"owner-path", "^"}, {"ui-param-controller-path", "^ui-param-controller"},
                 {"active-audio-groups", ".active-audio-groups"},
                 {"multichange-item-tag", "ui:multichange-display-item"}, {"element", "0"}, {"offset-y", "-50"},
                 {"placement", "overlay"}, {"opacity", "0.0"}, {"z-index", "topmost 20"}, {"unclip-level", "-1"},
                 {"inner-border", "10"}, {"color", "Button"}, {"is-decorative", "true"},
                 {"has-view-states", "true"}, {"has-borders", "false"}, {"width", "100"}, {"height", "30"}})
            displayAttrs.emplace_back(name, value);
        Node display{"ui:multichange-display", "multichange-display", displayAttrs,
                     {Node{"ui:value-list-manual", "active-audio-groups"},
                      Node{"ui:view-state", "view-state",
                           {{"state-name", "show"}, {"state-attrs", "opacity"}, {"opacity", "1.0"},
                            {"duration", "0.2"}, {"morph-duration", "0.06"}}},
                      Node{"ui:view", "items", {{"placement", "top"}, {"height", "20"}}}}};
        Node item{"template",
                  "ui:multichange-display-item",
                  {{"placement", "left"}, {"outer-border", "LR2"}, {"width", "40"}},
                  {Node{"ui:caption", "group", {{"title", "{*/^ group-name}"}, {"placement", "top"}}},
                   Node{"ui:caption", "value",
                        {{"title", "{*/^ value}"}, {"min-width", "36"}, {"text-alignment", "center"},
                         {"placement", "top"}}}},
                  1,
                  "ui:multichange-display-item"};
        const std::string border = "L" + std::to_string(x) + " T80";
        open("gain", {{"active-audio-groups", "^multichange-display.active-audio-groups"}}, {},
             {{item},
              {{"placement", "overlay"}, {"outer-border", border}, {"width", "40"}, {"height", "40"}},
              {display},
              {{"width", "300"}, {"height", "200"}}});
        display_ = find<CMultiChangeDisplay>("ui.root.knob.multichange-display");
        ASSERT_NE(display_, nullptr);
    }
    void list(const std::vector<const char*>& items)
    {
        ulm::CPtrArray<CString> texts;
        for (const char* item : items)
            texts.add(CString(item));
        ASSERT_EQ(find<ulm::CValueList>("ui.root.knob.multichange-display.active-audio-groups")->setValues(texts),
                  nullptr);
    }
    void refresh()
    {
        CError* e = display_->updateItems();
        ASSERT_EQ(e, nullptr) << uitest::errorText(e);
    }
    // "<group-name>=<value>" of each item in use.
    Lines shown() const
    {
        Lines out;
        for (CView* item : display_->getItems())
            out.push_back(ulm_test::text8(item->getAttrString("group-name")) + "=" +
                          ulm_test::text8(item->getAttrString("value")));
        return out;
    }
    int childCount() const { return find("ui.root.knob.multichange-display.items")->getChildCount(); }
    // The display's laid-out left and top in window pixels.
    std::pair<double, double> position()
    {
        CError* e = display_->requestViewAreaUpdate();
        EXPECT_EQ(e, nullptr) << uitest::errorText(e);
        CError::release(e);
        return {display_->getArea()->totalRect()[0], display_->getArea()->totalRect()[1]};
    }

    CMultiChangeDisplay* display_ = nullptr;
};

TEST_F(Display, OneItemPerListedGroupAndReleasedItemsAreNotReused)
{
    openAt(130);
    setNorm(0, 0.5, 1);
    list({"A;1", "B;2", "no group", "x;y;1", "D;4"});
    // Hidden: nothing is built.
    refresh();
    EXPECT_EQ(childCount(), 0);
    ASSERT_EQ(display_->setShown(true), nullptr);
    refresh();
    EXPECT_EQ(shown(), (Lines{"A=1.00", "B=6.00", "D=0.00"}));
    // The captions follow their item.
    EXPECT_EQ(ulm_test::text8(display_->getItems()[1]->findObject(CString(".value"))->getAttrString("title")),
              "6.00");
    EXPECT_EQ(ulm_test::text8(display_->getItems()[1]->findObject(CString(".group"))->getAttrString("title")), "B");

    // A group goes: the last item is hidden and released; one comes back before the release has run.
    CView* last = display_->getItems()[2];
    list({"A;1", "D;4"});
    refresh();
    EXPECT_EQ(shown(), (Lines{"A=1.00", "D=0.00"}));
    EXPECT_TRUE(last->getAttrBool("is-hidden"));
    list({"A;1", "B;2", "D;4"});
    refresh();
    EXPECT_EQ(shown(), (Lines{"A=1.00", "B=6.00", "D=0.00"}));
    for (CView* item : display_->getItems())
        EXPECT_FALSE(item->getAttrBool("is-hidden"));
    EXPECT_EQ(childCount(), 4);
    rig.pump();
    EXPECT_EQ(childCount(), 3);
}

TEST_F(Display, ShowingSwitchesTheStateAndTheControllerOnce)
{
    openAt(130);
    CUIParamController* controller = find<CUIParamController>("ui.root.knob.ui-param-controller");
    // Hiding what is not shown leaves the controller's mode alone.
    controller->setMultiGroup(true);
    ASSERT_EQ(display_->setShown(false), nullptr);
    EXPECT_TRUE(controller->isMultiGroup());
    controller->setMultiGroup(false);

    ASSERT_EQ(display_->setShown(true), nullptr);
    EXPECT_TRUE(display_->isStateActive(CString("show")));
    EXPECT_TRUE(controller->isMultiGroup());
    // A second show does nothing: the state is not set again behind an unset.
    ASSERT_EQ(display_->unsetStates(CString("show"), true), nullptr);
    ASSERT_EQ(display_->setShown(true), nullptr);
    EXPECT_FALSE(display_->isStateActive(CString("show")));
    ASSERT_EQ(display_->setStates(CString("show"), true), nullptr);

    ASSERT_EQ(display_->setShown(false), nullptr);
    EXPECT_FALSE(display_->isStateActive(CString("show")));
    EXPECT_FALSE(controller->isMultiGroup());
    EXPECT_FALSE(display_->isShown());
}

TEST_F(Display, PlacedOverTheOwnerInsideTheWindow)
{
    struct Case
    {
        int ownerX;
        double left;
    };
    // Centred over the knob; at the left edge flush with the window's left; at the right edge with its right.
    for (const Case& k : {Case{130, 100}, Case{10, 0}, Case{260, 200}})
    {
        SCOPED_TRACE(k.ownerX);
        openAt(k.ownerX);
        list({"A;1"});
        ASSERT_EQ(display_->setShown(true), nullptr);
        refresh();
        const auto [x, y] = position();
        EXPECT_DOUBLE_EQ(x, k.left);
        EXPECT_DOUBLE_EQ(y, 80 - 50);
    }

    // "offset-y" in view units times the visual scale, never through the placement.
    openAt(130, {{"offset-y", "-50"}});
    ulm::CViewArea& root = *find<CView>("ui.root")->getArea();
    root.scaleRecord()->visualScale = 2.0;
    root.scaleRecord()->invVisualScale = 0.5;
    root.setScale(2.0, 1.0);
    ASSERT_EQ(display_->setShown(true), nullptr);
    list({"A;1"});
    const double before = position().second;
    EXPECT_EQ(display_->setAttr(CString("offset-y"), CString("-30"), true), nullptr);
    EXPECT_DOUBLE_EQ(display_->getOffsetY(), -30.0);
    EXPECT_DOUBLE_EQ(position().second, before);
    EXPECT_EQ(display_->setAttr(CString("offset-y"), CString("-50"), true), nullptr);
    refresh();
    EXPECT_DOUBLE_EQ(position().second, 160 - 100);
}

} // namespace
