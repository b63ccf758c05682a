// Frames, captions and pictures prepared once on this thread and painted by three threads at once, each into its
// own strip of the window, as the renderer's workers paint sectors: the strips match a paint on one thread. A warm
// frame takes nothing from the system heap.
#include <gtest/gtest.h>

#include <thread>

#include "support/rt_counter.h"

#include "controls_fixture.h"

using namespace ulm;
using namespace uitest;
using namespace controltest;

namespace {

struct ControlsPaint : ControlsFixture
{
    // A 240 x 120 window: a row of a bordered, a translucent flat, a textured and a captioned frame and a tiled
    // picture, a centred caption with a shadow across the window and a picture tiled across it.
    std::vector<CView*> loadScene()
    {
        const Node::Attrs cell{{"placement", "left"}, {"alignment-v", "top"}, {"outer-border", "4"}, {"width", "40"},
                               {"height", "50"}};
        const auto with = [&cell](Node::Attrs attrs) {
            attrs.insert(attrs.end(), cell.begin(), cell.end());
            return attrs;
        };
        Node captioned = frame("captioned", with({{"path-caption", ".title"}}));
        captioned.kids.push_back(caption("title", {{"title", "Panel"}, {"placement", "overlay"}, {"outer-border", "L7"},
                                                   {"shadow-color", "Shadow"}}));
        const Node row{"ui:view", "row", {{"placement", "top"}, {"width", "100%"}, {"height", "58"}},
                       {frame("bordered", with({})), frame("flat", with({{"has-borders", "false"}, {"color", "Glass"}})),
                        frame("textured", with({{"is-textured-background", "true"}})), captioned,
                        picture("tiles", with({{"is-tiling-x", "true"}, {"is-tiling-y", "true"}, {"crop", "3"}}))}};
        const bool ok = loadViews({row, caption("label", {{"title", "A caption across the strips"}, {"placement", "top"},
                                                 {"text-alignment", "center"}, {"width", "100%"}, {"shadow-color", "Shadow"}}),
                               picture("wide", {{"is-tiling-x", "true"}, {"width", "100%"}, {"height", "20"},
                                                {"pic-alignment-v", "center"}})},
                              {{"width", "240"}, {"height", "120"}});
        if (!ok)
            return {};
        std::vector<CView*> views;
        for (const char* name :
             {"row.bordered", "row.flat", "row.textured", "row.captioned", "row.captioned.title", "row.tiles", "label", "wide"})
            views.push_back(view(("ui.root." + std::string(name)).c_str()));
        return views;
    }
};

TEST_F(ControlsPaint, ThreeThreadsPaintDisjointStrips)
{
    const std::vector<CView*> views = loadScene();
    ASSERT_EQ(views.size(), 8u) << lastError;
    for (double scale : {1.0, 2.0})
    {
        scaleTo(scale);
        const int32_t w = int32_t(240 * scale), h = int32_t(120 * scale), strip = w / 3;
        for (int32_t round = 0; round < 10; ++round)
        {
            prepare(views);
            Canvas whole(w, h);
            paint(views, whole);
            std::vector<std::unique_ptr<Canvas>> parts;
            for (int32_t i = 0; i < 3; ++i)
                parts.push_back(std::make_unique<Canvas>(strip, h, i * strip, 0));
            std::vector<std::thread> threads;
            for (int32_t i = 0; i < 3; ++i)
                threads.emplace_back([&views, part = parts[size_t(i)].get()] { paint(views, *part); });
            for (std::thread& t : threads)
                t.join();
            int32_t painted[3] = {};
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < 3 * strip; ++x)
                {
                    painted[x / strip] += whole.at(x, y) != kWhite;
                    const Canvas& part = *parts[size_t(x / strip)];
                    ASSERT_EQ(part.at(x - part.context.originX, y), whole.at(x, y)) << x << "," << y << " at " << scale;
                }
            for (int32_t count : painted)
                EXPECT_GT(count, strip * h / 3);
        }
    }
}

// Once the layers' scaled copies are cached and the record pool has grown, a frame of preparation and painting
// asks nothing of the system heap.
TEST_F(ControlsPaint, WarmFrameTakesNoHeap)
{
    ULM_REQUIRE_RT_COUNTING();
    const std::vector<CView*> views = loadScene();
    ASSERT_EQ(views.size(), 8u) << lastError;
    for (double scale : {1.0, 2.0})
    {
        scaleTo(scale);
        Canvas canvas(int32_t(240 * scale), int32_t(120 * scale));
        prepareAndPaint(views, canvas);
        test::SRtCounts counts;
        {
            test::CRtCountScope scope;
            prepareAndPaint(views, canvas);
            counts = scope.counts();
        }
        EXPECT_EQ(counts.heapCalls, 0u) << scale;
        EXPECT_EQ(counts.mutexLocks, 0u) << scale;
    }
}

} // namespace
