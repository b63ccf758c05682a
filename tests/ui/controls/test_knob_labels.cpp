// The knob's value-label ring: caption angles, small circles, shrinking and growing lists, the visual scale and a
// missing caption template.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "UI/CValueList.h"
#include "UI/Controls/CKnobLabels.h"
#include "controls_fixture.h"

using namespace ulm;
using namespace uitest;
using namespace controltest;

namespace {

// Checks the ring of value captions that a knob label view builds from a value list. Each test
// opens a window with a knob, creates the ring under it from a run-time template, then sets values
// on the ring's own list, which makes, drops or retitles the captions. Positions are read back
// from the laid-out rectangles as an angle and a distance around the knob centre. The ring must be
// opened before values are set, and a layout must follow before angles are measured.
struct KnobLabels : ControlsFixture
{
    // A 74 x 74 knob stand-in at (40, 30) with the ring's templates; the ring's own list is a manual one.
    bool open(const char* smallCircles = "false", const char* labelTag = "test:ring-label")
    {
        Node tree = renderedWindow({Node{"ui:view", "knob",
                                         {{"width", "74"}, {"height", "74"}, {"placement", "top"},
                                          {"alignment-h", "left"}, {"outer-border", "L40 T30"}, {"center-x", "0.5"},
                                          {"center-y", "0.4527027027027027"}}}},
                                   {}, controlColours());
        Node label = caption("", {{"placement", "overlay"}, {"text-alignment-v", "top"}, {"right-side-gap", "0"}});
        std::vector<Node>& ui = tree.kids.at(0).kids;
        // Both templates go in at the front, ahead of the window's own node, so the ring template
        // ends up first and the caption template second.
        ui.insert(ui.begin(), Node{"template", "test:ring-label", label.attrs, {}, 1, "ui:caption"});
        ui.insert(ui.begin(), Node{"template", "test:ring",
                                   {{"label-radius", "38.5"}, {"label-tag", labelTag},
                                    {"use-small-circles", smallCircles}, {"image-set", "shared::is.pic"},
                                    {"image-set-range", "Dot"}, {"placement", "overlay"}, {"width", "100"},
                                    {"height", "100"}},
                                   {Node{"ui:value-list-manual", "scale"}}, 1, "ui:knob-labels"});
        if (!load(tree))
            return false;
        knob = view<CView>("ui.root.knob");
        // The ring pointer is filled by this call, and a failed creation is reported as a test
        // failure with its text.
        CError* e = knob->createChild(ring, CString("test:ring"), CString("knob-labels"), true, nullptr, nullptr);
        EXPECT_EQ(e, nullptr) << errorText(e);
        CError::release(e);
        layout();
        return ring != nullptr;
    }

    // Sets n values titled "0", "10", "20" and so on, then lays out so that the caption rectangles
    // are current. The caller gets the error, if there is one, and has to release it.
    CError* setItems(int32_t n)
    {
        CPtrArray<CString> list;
        for (int32_t i = 0; i < n; ++i)
            list.add(CString(std::to_string(i * 10).c_str()));
        CError* e = view<CValueList>("ui.root.knob.knob-labels.scale")->setValues(list);
        layout();
        return e;
    }

    // Knob centre and a caption's centre in window pixels.
    void knobCentre(double& x, double& y)
    {
        // The rectangle holds x, y, width and height. The factor for y matches the view's
        // center-y: 74 * 0.4527... = 33.5 pixels below the knob's top at scale 1.
        const double* k = knob->getArea()->totalRect();
        x = k[0] + k[2] * 0.5;
        y = k[1] + k[3] * 0.4527027027027027;
    }
    // The caption's angle around the knob centre, in degrees (the first value at the lower left), and its distance.
    void polar(CCaption* c, double& degrees, double& distance)
    {
        double kx, ky;
        knobCentre(kx, ky);
        const double* r = c->getArea()->totalRect();
        // The difference runs from caption to centre with y pointing down, so a caption to the
        // left is at 0 degrees, one above at 90 and one to the right at 180.
        const double dx = kx - (r[0] + r[2] * 0.5), dy = ky - (r[1] + r[3] * 0.5);
        degrees = std::atan2(dy, dx) * 180.0 / std::numbers::pi;
        // Moves the jump of atan2 to straight below the knob, in the gap of the ring. The last of
        // seven values comes out as -144 and becomes 216, while the first stays at -36.
        if (degrees < -90.0)
            degrees += 360.0;
        distance = std::hypot(dx, dy);
    }

    int32_t captionChildren() const
    {
        int32_t n = 0;
        // The ring's value list is a child too, so only captions are counted. Unlike the label
        // array, this count has no empty entries.
        for (CObject* child : ring->getChildren())
            n += dynamic_cast<CCaption*>(child) != nullptr;
        return n;
    }

    CView* knob = nullptr;
    CKnobLabels* ring = nullptr;
};

TEST_F(KnobLabels, SevenValuesSpreadClockwiseOverSevenTenthsOfATurn)
{
    ASSERT_TRUE(open()) << lastError;
    ASSERT_EQ(setItems(7), nullptr);
    ASSERT_EQ(ring->getLabels().count(), 7);
    for (int32_t i = 0; i < 7; ++i)
    {
        CCaption* c = ring->getLabels()[i];
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->getAttrString("title"), CString(std::to_string(i * 10).c_str()));
        // Number titles are measured as their text: a caption of no size would not show.
        EXPECT_GT(c->getArea()->totalRect()[2], 5.0) << i;
        EXPECT_GT(c->getArea()->totalRect()[3], 5.0) << i;
        double degrees, distance;
        polar(c, degrees, distance);
        // Six gaps of 42 degrees make 252, which is 0.7 of 360; value 3 lands at -36 + 126 = 90.
        EXPECT_NEAR(degrees, -36.0 + 42.0 * i, 2.5) << i;
        EXPECT_NEAR(distance, 38.5, 1.0) << i;
    }
}

TEST_F(KnobLabels, OneValueSitsStraightAboveTheCentre)
{
    ASSERT_TRUE(open()) << lastError;
    ASSERT_EQ(setItems(1), nullptr);
    ASSERT_EQ(ring->getLabels().count(), 1);
    double degrees, distance;
    polar(ring->getLabels()[0], degrees, distance);
    // A lone value takes the middle of the arc from -36 to 216 degrees.
    EXPECT_NEAR(degrees, 90.0, 1.5);
}

TEST_F(KnobLabels, SmallCirclesCaptionEveryThirdValueAndPaintNoBackground)
{
    ASSERT_TRUE(open("true")) << lastError;
    ASSERT_EQ(setItems(7), nullptr);
    // The array keeps one entry per value; those without a caption are null, so an entry's index
    // is still the value's index.
    ASSERT_EQ(ring->getLabels().count(), 7);
    for (int32_t i = 0; i < 7; ++i)
        EXPECT_EQ(ring->getLabels()[i] != nullptr, i % 3 == 0) << i;
    double degrees, distance;
    polar(ring->getLabels()[3], degrees, distance);
    EXPECT_NEAR(degrees, 90.0, 1.5);
    // Value 6 keeps the angle it has in a fully captioned ring, since skipped values still take up
    // their 42 degrees.
    polar(ring->getLabels()[6], degrees, distance);
    EXPECT_NEAR(degrees, 216.0, 2.5);

    Canvas canvas(300, 200);
    prepareAndPaint({ring}, canvas);
    for (int32_t y = 0; y < 200; ++y)
        for (int32_t x = 0; x < 300; ++x)
            ASSERT_EQ(canvas.at(x, y), kWhite) << x << "," << y;
}

TEST_F(KnobLabels, ShrinkingReleasesTheLastCaptionsAndGrowingRetitlesAll)
{
    ASSERT_TRUE(open()) << lastError;
    ASSERT_EQ(setItems(7), nullptr);
    // Index 4 is the last caption to survive the cut to five, so comparing this pointer later
    // shows that captions are kept and not rebuilt.
    CCaption* fifth = ring->getLabels()[4];
    ASSERT_EQ(setItems(5), nullptr);
    loop->pump();
    ASSERT_EQ(ring->getLabels().count(), 5);
    EXPECT_EQ(ring->getLabels()[4], fifth);
    EXPECT_EQ(captionChildren(), 5);

    CPtrArray<CString> list;
    for (const char* t : {"a", "b", "c", "d", "e", "f", "g"})
        list.add(CString(t));
    // Set directly, without a layout, so the captions and titles checked below must be in place
    // when this call returns.
    ASSERT_EQ(view<CValueList>("ui.root.knob.knob-labels.scale")->setValues(list), nullptr);
    EXPECT_EQ(captionChildren(), 7);
    ASSERT_EQ(ring->getLabels().count(), 7);
    EXPECT_EQ(ring->getLabels()[4], fifth);
    for (int32_t i = 0; i < 7; ++i)
        EXPECT_EQ(ring->getLabels()[i]->getAttrString("title"), *list[i]) << i;
}

TEST_F(KnobLabels, CaptionCentresScaleWithTheWindow)
{
    ASSERT_TRUE(open()) << lastError;
    scaleTo(2.0);
    ASSERT_EQ(setItems(7), nullptr);
    for (int32_t i = 0; i < 7; ++i)
    {
        double degrees, distance;
        polar(ring->getLabels()[i], degrees, distance);
        // The label radius of 38.5 doubles to 77 window pixels at scale 2.
        EXPECT_NEAR(distance, 77.0, 1.0) << i;
    }
}

TEST_F(KnobLabels, AMissingCaptionTemplateKeepsTheCaptionsMadeBefore)
{
    ASSERT_TRUE(open()) << lastError;
    ASSERT_EQ(setItems(2), nullptr);
    // Changing the tag succeeds even though no such template exists; the error comes only when
    // more captions have to be made.
    EXPECT_EQ(set(ring, "label-tag", "test:no-such-label"), "");
    CError* e = setItems(4);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(errorText(e).find("Run-time template 'test:no-such-label' does not exist."), std::string::npos)
        << errorText(e);
    CError::release(e);
    // The list now asks for four values, yet the failed growth leaves neither empty entries nor
    // half-made captions behind.
    EXPECT_EQ(ring->getLabels().count(), 2);
    EXPECT_EQ(captionChildren(), 2);
}

} // namespace
