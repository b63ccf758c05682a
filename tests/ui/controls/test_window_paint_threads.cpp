// Frames, captions and pictures in a realised headless window, painted by the window renderer with one processor
// and with three forced (the painting thread and a worker share the sectors): the framebuffers are the same, and
// the worker went back to the pool.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Core/CWorkerThreadPool.h"
#include "Platform/HeadlessWindowSystem.h"
#include "UI/CWindowRenderer.h"
#include "controls_fixture.h"
#include "window_paint_support.h"

using namespace ulm;
using namespace controltest;

namespace {

// Builds a window tree of mixed controls, loads it through the shared controls fixture and paints
// it on a headless host, first with the processor count set to one and then to three. The suite
// registers its own class area, so that the tree can name a test-only view as its white
// background. The first framebuffer becomes the reference once enough of it proves to be covered,
// and the later paints must equal it byte for byte. The processor count is set before each window
// is loaded.
const CCreatorRow kControlsWindowRows[] = {
    {"test:paint-view", &painttest::PaintView::create, &painttest::PaintView::setupClass},
    {"", nullptr, nullptr},
};
const CCreatorArea kControlsWindowArea = {"ui-controls-window-test", {kControlsWindowRows, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};

class ControlsWindow : public ControlsFixture
{
public:
    static void SetUpTestSuite()
    {
        // The area goes in before the base set-up and comes out after the base tear-down, so the
        // test view's class is registered for the whole time the base fixture is up. A failed
        // assertion returns from here, and the base set-up does not run.
        CError* e = CClassRegistry::addArea(kControlsWindowArea);
        ASSERT_EQ(e, nullptr) << uitest::errorText(e);
        ControlsFixture::SetUpTestSuite();
    }
    static void TearDownTestSuite()
    {
        ControlsFixture::TearDownTestSuite();
        CClassRegistry::removeArea(kControlsWindowArea);
    }

    ControlsWindow() : host(loop) {}

    // A white 720 x 420 window filled with six rows of cells: bordered, translucent flat, textured and captioned
    // frames, tiled and cropped pictures and captions with shadows, realised on the headless system.
    CWindowRenderer* loadControlsWindow()
    {
        std::vector<Node> rows;
        // Six rows of height 70 fill the window's 420 exactly.
        for (int32_t row = 0; row < 6; ++row)
        {
            std::vector<Node> cells;
            for (int32_t i = 0; i < 15; ++i)
            {
                const std::string name = "c" + std::to_string(i);
                // Widths run from 36 to 40. Fifteen cells hold three full cycles of the five
                // widths, so each row's widths add up to 570 of the 720 available, while
                // neighbouring edges fall at uneven steps.
                const Node::Attrs cell{{"placement", "left"}, {"alignment-v", "top"}, {"outer-border", "4"},
                                       {"width", std::to_string(36 + (row + i) % 5)}, {"height", "60"}};
                // Takes the case's own attributes by value and appends the shared cell attributes
                // to that copy, so cell stays unchanged for the iteration.
                const auto with = [&cell](Node::Attrs attrs) {
                    attrs.insert(attrs.end(), cell.begin(), cell.end());
                    return attrs;
                };
                // Adding the row shifts the sequence by one cell per row, so the kinds run
                // diagonally: row 0 starts with a bordered frame, row 1 with a flat one.
                switch ((row + i) % 6)
                {
                case 0:
                    cells.push_back(frame(name.c_str(), with({})));
                    break;
                case 1:
                    cells.push_back(frame(name.c_str(), with({{"has-borders", "false"}, {"color", "Glass"}})));
                    break;
                case 2:
                    cells.push_back(frame(name.c_str(), with({{"is-textured-background", "true"}})));
                    break;
                case 3:
                {
                    // The frame's path-caption matches the name of the child caption added next;
                    // change both together.
                    Node captioned = frame(name.c_str(), with({{"path-caption", ".title"}}));
                    captioned.kids.push_back(caption("title", {{"title", "Panel"}, {"placement", "overlay"},
                                                               {"outer-border", "L7"}, {"shadow-color", "Shadow"}}));
                    cells.push_back(std::move(captioned));
                    break;
                }
                case 4:
                    cells.push_back(picture(name.c_str(), with({{"is-tiling-x", "true"}, {"is-tiling-y", "true"},
                                                                {"crop", "3"}})));
                    break;
                default:
                    cells.push_back(caption(name.c_str(), with({{"title", "Cap " + std::to_string(row)},
                                                                {"shadow-color", "Shadow"},
                                                                {"text-alignment", "center"}})));
                }
            }
            rows.push_back(Node{"ui:view", ("row" + std::to_string(row)).c_str(),
                                {{"placement", "top"}, {"width", "100%"}, {"height", "70"}}, std::move(cells)});
        }
        Node background{"test:paint-view", "bg", {{"rgb", "0xffffff"}, {"width", "720"}, {"height", "420"},
                                                   {"placement", "top"}},
                        std::move(rows)};
        Node tree = uitest::WindowRendererFixture::tree(
            {uitest::WindowRendererFixture::windowView("root", {{"width", "720"}, {"height", "420"}},
                                                       {std::move(background)},
                                                       uitest::WindowRendererFixture::renderer())},
            {});
        // Iterating by reference replaces the palette node in place, which has to happen before
        // the tree is loaded.
        for (Node& kid : tree.kids[0].kids)
            if (kid.tag == "ui:dynamic-palette")
                kid = palette(controlColours());
        if (!load(tree))
            return nullptr;
        return host.realize(rootView(), view<CWindowRenderer>("ui.root.window-renderer"));
    }

    painttest::HeadlessHost host;
};

TEST_F(ControlsWindow, ControlsPaintedWithAWorkerThreadMatchOneThread)
{
    std::vector<uint8_t> single;
    // One processor comes first, because the reference must be a single-threaded paint. With three
    // rounds each, that gives six paints and five comparisons.
    for (int32_t processors : {1, 3})
    {
        SCOPED_TRACE(processors);
        CWindowRenderer::setPaintProcessorCount(processors);
        CWindowRenderer* r = loadControlsWindow();
        ASSERT_NE(r, nullptr) << lastError;
        for (int32_t round = 0; round < 3; ++round)
        {
            platform::HeadlessWindow& w = host.paintAll(r);
            // The worker went back to the idle list after the paint.
            EXPECT_GE(CWorkerThreadPool::idleThreadCount(), processors == 3 ? 1 : 0);
            const std::vector<uint8_t>& pixels = w.framebuffer();
            // Empty only on the very first paint.
            if (single.empty())
            {
                // The controls cover much of the white window.
                int32_t coloured = 0;
                for (int32_t y = 0; y < w.pixelHeight(); ++y)
                    for (int32_t x = 0; x < w.pixelWidth(); ++x)
                    {
                        // Rows are stride bytes apart and pixels four bytes wide: with a stride of
                        // 2880, pixel (10, 2) starts at byte 5800.
                        const uint8_t* p = pixels.data() + size_t(y) * size_t(w.stride()) + size_t(x) * 4;
                        // The AND is 0xFF only if all three bytes are, so one differing byte
                        // counts the pixel; the fourth byte is ignored.
                        coloured += (p[0] & p[1] & p[2]) != 0xFF;
                    }
                // Without this check, two blank windows would match and pass. At 720 x 420 pixels,
                // more than 75,600 must differ from white.
                EXPECT_GT(coloured, w.pixelWidth() * w.pixelHeight() / 4);
                // A copy, since pixels refers to the window's own buffer and later paints need a
                // fixed reference.
                single = pixels;
                continue;
            }
            EXPECT_TRUE(pixels == single) << "round " << round;
        }
    }
}

} // namespace
