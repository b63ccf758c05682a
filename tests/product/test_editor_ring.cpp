// The value ring of the product's compressor knobs when the pointer goes straight from one knob to the next:
// the second knob's ring is whole, every caption measured and on its circle, the background under all of them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "UI/CViewArea.h"
#include "UI/Controls/CCaption.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CKnobLabels.h"
#include "editor_test_support.h"

using namespace producttest;

namespace
{

using EditorRing = EditorTree;

// Checks the ring of knob: seven captions of non-zero size, each centred where the circle puts it, and the
// ring's clip (what it paints of its background) holding every caption.
void expectWholeRing(ulm::CKnob* knob)
{
    auto* ring = dynamic_cast<ulm::CKnobLabels*>(knob->findChild(CString("knob-labels")));
    ASSERT_NE(ring, nullptr);
    ASSERT_EQ(ring->getLabels().count(), 7);
    ulm::CViewArea* ringArea = ring->getArea();
    ulm::CViewArea* knobArea = knob->getArea();
    ASSERT_NE(ringArea, nullptr);
    ASSERT_NE(knobArea, nullptr);
    const double* k = knobArea->totalRect();
    const double* r = ringArea->totalRect();
    const double* rc = ringArea->clipRect();
    EXPECT_GT(r[2], 0.0);
    EXPECT_GT(r[3], 0.0);
    // The whole ring is visible: nothing of it clipped away by the views around it.
    EXPECT_DOUBLE_EQ(rc[0], r[0]);
    EXPECT_DOUBLE_EQ(rc[1], r[1]);
    EXPECT_DOUBLE_EQ(rc[2], r[2]);
    EXPECT_DOUBLE_EQ(rc[3], r[3]);
    // Centred on the knob, so that its background lies under the captions.
    EXPECT_NEAR(r[0] + r[2] / 2, k[0] + k[2] / 2, 1.0);
    EXPECT_NEAR(r[1] + r[3] / 2, k[1] + k[3] / 2, 1.0);
    const double s = ring->getVisualScale();
    const double cx = ulm::CKnobLabels::snap(k[0] + k[2] * knob->getAttrDouble("center-x"));
    const double cy = ulm::CKnobLabels::snap(k[1] + k[3] * knob->getAttrDouble("center-y"));
    const double radius = ring->getLabelRadius() * s;
    for (int32_t i = 0; i < 7; ++i)
    {
        SCOPED_TRACE(i);
        ulm::CCaption* label = ring->getLabels()[i];
        ASSERT_NE(label, nullptr);
        ASSERT_NE(label->getArea(), nullptr);
        const double* l = label->getArea()->totalRect();
        EXPECT_GT(l[2], 1.0);
        EXPECT_GT(l[3], 1.0);
        const double theta = 2 * M_PI * (0.15 + 0.7 * i / 6.0) - M_PI / 2;
        // Snapping the offsets and the centre moves a caption's centre by at most a pixel each way.
        EXPECT_NEAR(l[0] + l[2] / 2, cx - radius * std::cos(theta), 1.01);
        EXPECT_NEAR(l[1] + l[3] / 2, cy - radius * std::sin(theta), 1.01);
        EXPECT_LE(r[0], l[0]);
        EXPECT_LE(r[1], l[1]);
        EXPECT_GE(r[0] + r[2], l[0] + l[2]);
        EXPECT_GE(r[1] + r[3], l[1] + l[3]);
        const double* lc = label->getArea()->clipRect();
        EXPECT_DOUBLE_EQ(lc[2], l[2]);
        EXPECT_DOUBLE_EQ(lc[3], l[3]);
    }
}

// Ratio then dry mix (numbers without a fraction after text labels), and neighbours in both orders.
TEST_F(EditorRing, GoingStraightFromOneKnobToTheNextShowsTheWholeRing)
{
    openEditor();
    ASSERT_EQ(loadError, "");
    // Shown once, as a host's first expose does: from then on every frame runs the layout.
    window()->invalidate(ulm::platform::PixelRect{0, 0, window()->pixelWidth(), window()->pixelHeight()});
    loop->pump();
    const struct
    {
        const char* from;
        const char* to;
    } moves[] = {
        {"row1.ratio", "row2.drymix"},   {"row1.threshold", "row1.ratio"}, {"row1.ratio", "row1.threshold"},
        {"row1.knee", "row1.attack"},    {"row1.attack", "row1.inertia"},  {"row1.lookahead", "row1.inertia"},
        {"row2.drymix", "row2.chlink"},  {"row2.chlink", "row1.attack"},   {"row1.attack", "row1.attack"},
    };
    for (const auto& move : moves)
    {
        SCOPED_TRACE(std::string(move.from) + " -> " + move.to);
        ulm::CKnob* a = knobOf(*this, move.from);
        ulm::CKnob* b = knobOf(*this, move.to);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        const ulm::platform::PointPos atA = centreOf(a);
        const ulm::platform::PointPos atB = centreOf(b);
        ASSERT_GE(atA.x, 0);
        ASSERT_GE(atB.x, 0);
        send(ulm::platform::WindowEvent::Type::Motion, atA);
        settle(0.1);
        expectWholeRing(a);
        send(ulm::platform::WindowEvent::Type::Motion, atB);
        settle(0.3);
        if (a != b)
        {
            EXPECT_EQ(a->findChild(CString("knob-labels")), nullptr);
        }
        expectWholeRing(b);
        send(ulm::platform::WindowEvent::Type::Motion, {2, 2});
        settle(0.1);
    }
}

// What the frames painted while the ring faded in equals a whole repaint of the same state: no part of the ring
// or its background is left behind by the partial repaints.
class EditorRingFrames : public EditorTree, public ::testing::WithParamInterface<double>
{
};

TEST_P(EditorRingFrames, TheFramesAfterAHoverPaintWhatAWholeRepaintPaints)
{
    openEditor(GetParam());
    ASSERT_EQ(loadError, "");
    window()->invalidate(ulm::platform::PixelRect{0, 0, window()->pixelWidth(), window()->pixelHeight()});
    loop->pump();
    const std::string prefix = GetParam() == 1.0 ? "editor-ring-" : "editor-ring-x2-";
    // The attack knob on its own, then straight moves from knob to knob.
    for (const char* path : {"row1.attack", "row1.inertia", "row2.drymix", "row1.ratio", "row2.drymix"})
    {
        SCOPED_TRACE(path);
        ulm::CKnob* knob = knobOf(*this, path);
        ASSERT_NE(knob, nullptr);
        send(ulm::platform::WindowEvent::Type::Motion, centreOf(knob));
        settle(0.5);
        const std::vector<uint8_t> frames = window()->framebuffer();
        EXPECT_EQ(window()->writeScreenshot(shotPath(prefix + path + ".png")), 0);
        window()->invalidate(ulm::platform::PixelRect{0, 0, window()->pixelWidth(), window()->pixelHeight()});
        loop->pump();
        const std::vector<uint8_t>& whole = window()->framebuffer();
        ASSERT_EQ(frames.size(), whole.size());
        int32_t differing = 0, left = 1 << 30, right = -1;
        for (size_t i = 0; i < whole.size(); i += 4)
            if (std::memcmp(&frames[i], &whole[i], 4) != 0)
            {
                ++differing;
                const int32_t x = int32_t(i / 4) % window()->pixelWidth();
                left = std::min(left, x);
                right = std::max(right, x);
            }
        EXPECT_EQ(differing, 0) << "columns " << left << " to " << right;
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, EditorRingFrames, ::testing::Values(1.0, 2.0));

} // namespace
