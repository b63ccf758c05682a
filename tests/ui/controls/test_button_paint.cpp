// Buttons drawn: a framed button in its default, hover, pushed and active looks and a picture checkbox off and
// on, as golden pictures at scales 1 and 2; the picture's compact size and alignment.
#include <gtest/gtest.h>

#include "UI/CUIServiceCreators.h"
#include "UI/CViewState.h"
#include "UI/Controls/CButton.h"
#include "controls_fixture.h"

using namespace ulm;
using namespace uitest;
using namespace controltest;

namespace {

struct ButtonPaint : ControlsFixture
{
    static void SetUpTestSuite()
    {
        CError* e = addUIServiceCreators();
        ASSERT_EQ(e, nullptr) << errorText(e);
        ControlsFixture::SetUpTestSuite();
    }
    static void TearDownTestSuite()
    {
        ControlsFixture::TearDownTestSuite();
        CClassRegistry::removeArea(getUIServiceCreatorArea());
    }

    static Node state(const char* name, Node::Attrs attrs)
    {
        attrs.insert(attrs.begin(), {"state-name", name});
        return Node{"ui:view-state", std::string("s-") + name, std::move(attrs)};
    }

    // A button as the description's template gives it, on the nine-piece set, with its view states: "active"
    // and "pushed" select the second range, "active" and "hover" colour states.
    static Node framed(const char* name)
    {
        Node b = frame(name, {{"width", "40"}, {"height", "24"}, {"placement", "left"}, {"alignment-v", "top"},
                              {"outer-border", "4"}, {"has-view-states", "true"}, {"color", "Panel"},
                              {"ui-style-shadow-hidden", "false"}, {"is-x-button-allowed", "true"}},
                       "ui:button-base");
        b.kids = {state("active", {{"state-attrs", "color-state image-set-range"}, {"color-state", "Active"},
                                   {"image-set-range", "Active"}}),
                  state("hover", {{"state-attrs", "color-state"}, {"color-state", "Hover"}}),
                  state("pushed", {{"state-attrs", "image-set-range"}, {"image-set-range", "Active"}}),
                  caption("label", {{"title", "Go"}, {"placement", "overlay"}, {"outer-border", "L13 T5"}})};
        return b;
    }
    // A picture checkbox on the picture set: "Dot" off, "Bar" on.
    static Node checkbox(const char* name)
    {
        return Node{"ui:button-base",
                    name,
                    {{"width", "24"}, {"height", "24"}, {"placement", "left"}, {"alignment-v", "top"},
                     {"outer-border", "4"}, {"has-view-states", "true"}, {"is-picture", "true"},
                     {"is-checkbox", "true"}, {"image-set", "shared::is.pic"}, {"image-set-range", "Dot"},
                     {"pic-alignment-h", "center"}, {"pic-alignment-v", "center"}, {"color", "Panel"},
                     {"has-borders", "false"}, {"ui-style-shadow-hidden", "false"}},
                    {state("active", {{"state-attrs", "image-set-range"}, {"image-set-range", "Bar"}})}};
    }

    std::string run(CObject* o, const char* event)
    {
        CError* e = o->runEvent(CString(event));
        const std::string text = e ? errorText(e) : "";
        CError::release(e);
        return text;
    }
};

TEST_F(ButtonPaint, PictureIsAlignedAndSizesTheCompactButton)
{
    ASSERT_NE(load(renderedWindow({checkbox("c")}, {}, controlColours())), nullptr) << lastError;
    auto* c = view<CButton>("ui.root.c");
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(c->isPicture());
    // The "Dot" frame (10 x 6) centred in 24 x 24 at (4, 4).
    int32_t x = 0, y = 0;
    c->picturePosition(x, y);
    EXPECT_EQ(x, 4 + 7);
    EXPECT_EQ(y, 4 + 9);
    EXPECT_EQ(c->updateContentSize(), nullptr);
    EXPECT_EQ(c->getAttrDouble("compact-width"), 10.0);
    EXPECT_EQ(c->getAttrDouble("compact-height"), 6.0);
    // "image-set-index" counts from the range start: the set's second frame is "Bar"'s.
    EXPECT_EQ(set(c, "image-set-index", "1"), "");
    EXPECT_EQ(c->updateContentSize(), nullptr);
    EXPECT_EQ(c->getAttrDouble("compact-width"), 4.0);
    EXPECT_EQ(c->getAttrDouble("compact-height"), 3.0);
}

TEST_F(ButtonPaint, GoldenPictures)
{
    std::vector<Node> colours = controlColours();
    colours.push_back(toneColour("Panel_Hover", "7088b0"));
    colours.push_back(toneColour("Panel_Active", "c08030"));
    for (double scale : {1.0, 2.0})
    {
        ASSERT_NE(load(renderedWindow({framed("default"), framed("hover"), framed("pushed"), framed("active"),
                                       checkbox("off"), checkbox("on")},
                                      {{"width", "260"}, {"height", "32"}}, colours)),
                  nullptr)
            << lastError;
        scaleTo(scale);
        EXPECT_EQ(run(view("ui.root.hover"), "mouse-enter-top"), "");
        EXPECT_EQ(run(view("ui.root.pushed"), "mouse-press"), "");
        EXPECT_EQ(set(view("ui.root.active"), "is-active", "1"), "");
        EXPECT_EQ(set(view("ui.root.on"), "is-active", "1"), "");
        layout();
        std::vector<CView*> views;
        for (const char* name : {"default", "hover", "pushed", "active"})
        {
            views.push_back(view(("ui.root." + std::string(name)).c_str()));
            views.push_back(view(("ui.root." + std::string(name) + ".label").c_str()));
        }
        views.push_back(view("ui.root.off"));
        views.push_back(view("ui.root.on"));
        // The looks as they stand once their morphs have run; each view in its look's colour state.
        rootView()->getWindowSharedData()->drawRecords().recycleFrame();
        for (CView* v : views)
        {
            ASSERT_EQ(v->applyStates(true), nullptr);
            v->prepareForPaint(v->stateData ? v->stateData->fromLook.colorState : emptyString());
            v->isPrepared = v->preparePaint();
        }
        rootView()->getWindowSharedData()->prepare(0);
        Canvas canvas(int32_t(260 * scale), int32_t(32 * scale));
        paint(views, canvas);
        expectGolden("buttons@" + std::to_string(int(scale)) + "x", canvas);
    }
}

} // namespace
