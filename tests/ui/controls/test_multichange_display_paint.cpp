// The multi-change display as a user sees it: the framed overlay above its knob, one item per listed group with
// the group's label over the value text, at scales 1 and 2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UI/Controls/CMultiChangeDisplay.h"
#include "UI/Controls/CUIParamController.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CValueList.h"
#include "controls_fixture.h"

namespace controltest {
namespace {

using ulm::CView;

// "test:knob-view": a view its UI parameter can register with, as a knob is.
class KnobView : public ulm::CView, public ulm::CUIParamUpdateHandler
{
public:
    using CView::operator new;
    using CView::operator delete;
    // The factory named in kKnobRows, through which the loader makes a "test:knob-view" node. The
    // using-declarations above settle on CView's allocation functions for a class with two bases.
    static ulm::CObject* create() { return new KnobView; }
};

// The row with the empty tag ends the table, so further test classes go above it.
const ulm::CCreatorRow kKnobRows[] = {
    {"test:knob-view", &KnobView::create, &ulm::CView::setupClass},
    {"", nullptr, nullptr},
};
const ulm::CCreatorArea kKnobArea = {"ui-knob-test",
                                     {kKnobRows, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};

// Registers the knob class around the shared fixture's own suite setup, so the tag is known before
// a tree that uses it is loaded. Teardown runs in the opposite order and removes the area last.
class DisplayPaint : public ControlsFixture
{
public:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(ulm::CClassRegistry::addArea(kKnobArea), nullptr);
        ControlsFixture::SetUpTestSuite();
    }
    static void TearDownTestSuite()
    {
        ControlsFixture::TearDownTestSuite();
        ulm::CClassRegistry::removeArea(kKnobArea);
    }
};

TEST_F(DisplayPaint, GoldenPictures)
{
    for (double scale : {1.0, 2.0})
    {
        SCOPED_TRACE(scale);
        // The caption titles are bound to attributes of the item that holds them, so the display
        // only has to set "group-name" and "value" on each item.
        const Node text = caption("group", {{"title", "{*/^ group-name}"}});
        Node value = caption("value", {{"title", "{*/^ value}"}, {"min-width", "36"}, {"text-alignment", "center"}});
        // The template's name must equal the display's "multichange-item-tag", which is how the
        // display finds what to build for each group.
        const Node item{"template",
                        "ui:multichange-display-item",
                        {{"placement", "left"}, {"outer-border", "LR2"}, {"width", "40"}, {"height", "26"}},
                        {text, value},
                        1,
                        "ui:multichange-display-item"};
        Node display = frame("multichange-display",
                             {{"owner-path", "^"}, {"ui-param-controller-path", "^ui-param-controller"},
                              {"active-audio-groups", ".active-audio-groups"},
                              {"multichange-item-tag", "ui:multichange-display-item"}, {"element", "0"},
                              {"offset-y", "-40"}, {"placement", "overlay"}, {"z-index", "topmost 20"},
                              {"inner-border", "10"}, {"is-decorative", "true"}, {"has-view-states", "true"}, {"unclip-level", "-1"},
                              {"width", "160"}, {"height", "46"}},
                             "ui:multichange-display");
        // The items view fills what the inner border of 10 leaves of the display: 160 - 20 = 140
        // wide and 46 - 20 = 26 high. Its name and the list's are part of the paths used elsewhere
        // in the test.
        display.kids = {Node{"ui:value-list-manual", "active-audio-groups"},
                        Node{"ui:view", "items", {{"placement", "top"}, {"width", "140"}, {"height", "26"}}}};
        // The display is centred over the knob, so at scale 1 its left is 130 + 20 - 80 = 70 and
        // its top 60 - 40 = 20. That keeps it clear of the window's edges, where it would be
        // pushed back inside.
        const Node knob{"test:knob-view",
                        "knob",
                        {{"placement", "overlay"}, {"outer-border", "L130 T60"}, {"width", "40"}, {"height", "40"}},
                        {Node{"ui:ui-param", "ui-param",
                              {{"is-simple-attr", "true"}, {"simple-min-value", "0"}, {"simple-max-value", "10"},
                               {"shared-attribute-value", "2.5"}}},
                         Node{"ui:ui-param-controller", "ui-param-controller",
                              {{"ui-param", "^ui-param"},
                               {"active-audio-groups", "^multichange-display.active-audio-groups"},
                               {"is-vertical", "true"}, {"timer-tag", "ui:update-timer"}}},
                         display}};
        ASSERT_TRUE(loadViews({item, knob}, {{"width", "300"}, {"height", "110"}})) << lastError;
        scaleTo(scale);
        auto* d = view<ulm::CMultiChangeDisplay>("ui.root.knob.multichange-display");
        ASSERT_NE(d, nullptr);
        ulm::CPtrArray<CString> groups;
        for (const char* g : {"A;1", "B;2", "D;4"})
            groups.add(CString(g));
        ASSERT_EQ(view<ulm::CValueList>("ui.root.knob.multichange-display.active-audio-groups")->setValues(groups),
                  nullptr);
        // Showing comes before updateItems(), because a hidden display builds no items and the
        // count below would be 0.
        ASSERT_EQ(d->setShown(true), nullptr);
        ulm::CError* e = d->updateItems();
        ASSERT_EQ(e, nullptr) << uitest::errorText(e);
        ASSERT_EQ(d->getItems().count(), 3);
        // The placement takes effect at the next layout run.
        e = d->requestViewAreaUpdate();
        ASSERT_EQ(e, nullptr) << uitest::errorText(e);

        // The frame goes first so that the captions are painted over it.
        std::vector<CView*> views = {d};
        for (CView* i : d->getItems())
            for (const char* part : {".group", ".value"})
                views.push_back(dynamic_cast<CView*>(i->findObject(CString(part))));
        Canvas canvas(int32_t(300 * scale), int32_t(110 * scale));
        prepareAndPaint(views, canvas);
        // The name holds the scale as a whole number, so a scale such as 1.5 would share the
        // picture of scale 1.
        expectGolden("multichange@" + std::to_string(int(scale)) + "x", canvas);
    }
}

} // namespace
} // namespace controltest
