// The pointer over a knob's readout shows the knob's value ring, as over the knob, but not the knob's hover glow:
// the readout is for typing a value, the glow says the knob itself takes a drag.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "UI/CViewArea.h"
#include "UI/Controls/CKnob.h"
#include "editor_test_support.h"

using namespace producttest;

namespace
{

using EditorReadoutHover = EditorTree;

// The window's pixels over the middle of the knob, inside its ring of captions.
std::vector<uint8_t> knobFace(EditorTree& t, ulm::CKnob* knob)
{
    const double* k = knob->getArea()->totalRect();
    const int32_t width = t.window()->pixelWidth();
    const std::vector<uint8_t>& pixels = t.window()->framebuffer();
    std::vector<uint8_t> out;
    for (int32_t y = int32_t(k[1] + k[3] * 0.3); y < int32_t(k[1] + k[3] * 0.7); ++y)
        for (int32_t x = int32_t(k[0] + k[2] * 0.3); x < int32_t(k[0] + k[2] * 0.7); ++x)
            for (int32_t c = 0; c < 4; ++c)
                out.push_back(pixels[(size_t(y) * size_t(width) + size_t(x)) * 4 + size_t(c)]);
    return out;
}

TEST_F(EditorReadoutHover, TheReadoutShowsTheRingWithoutTheGlow)
{
    openPainted();
    for (const char* group : {"row1.threshold", "row1.ratio", "row2.drymix"})
    {
        SCOPED_TRACE(group);
        const std::string path = std::string("ui.main-window.body.controls.") + group + ".knob-area.knob";
        auto* knob = find<ulm::CKnob>(path);
        ASSERT_NE(knob, nullptr);
        ASSERT_NE(knob->getArea(), nullptr);
        const ulm::platform::PointPos readout = centreOf(find(path + ".readout"));
        ASSERT_GE(readout.x, 0);
        send(ulm::platform::WindowEvent::Type::Motion, {2, 2});
        settle(0.5);
        const std::vector<uint8_t> idle = knobFace(*this, knob);

        // Over the knob: ring and glow.
        send(ulm::platform::WindowEvent::Type::Motion, centreOf(knob));
        settle(0.5);
        EXPECT_NE(knob->findChild(CString("knob-labels")), nullptr);
        EXPECT_EQ(knob->getHoverLevel(), 1.0);
        EXPECT_NE(knobFace(*this, knob), idle) << "the glow shows on the knob's face";

        // Straight onto its readout: the ring stays, the glow fades out.
        send(ulm::platform::WindowEvent::Type::Motion, readout);
        settle(0.5);
        EXPECT_NE(knob->findChild(CString("knob-labels")), nullptr);
        EXPECT_EQ(knob->getHoverLevel(), 0.0);
        EXPECT_FALSE(knob->isFadeRunning());
        EXPECT_EQ(knobFace(*this, knob), idle);

        // From outside onto the readout: the ring without any glow on the way.
        send(ulm::platform::WindowEvent::Type::Motion, {2, 2});
        settle(0.5);
        EXPECT_EQ(knob->findChild(CString("knob-labels")), nullptr);
        send(ulm::platform::WindowEvent::Type::Motion, readout);
        EXPECT_EQ(knob->getHoverLevel(), 0.0);
        settle(0.1);
        EXPECT_EQ(knob->getHoverLevel(), 0.0);
        EXPECT_NE(knob->findChild(CString("knob-labels")), nullptr);
        EXPECT_EQ(knobFace(*this, knob), idle);
    }
    send(ulm::platform::WindowEvent::Type::Motion, {2, 2});
    settle(0.5);
}

} // namespace
