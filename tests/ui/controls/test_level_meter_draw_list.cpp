// The bar level meter's frame: the lamp runs of each column (lit, partly lit and unlit), the peak markers and
// threshold lines, their order, opacities and clip rectangles.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "level_meter_draw_support.h"

using namespace meterdraw;

namespace {

struct LampRun
{
    double y, height, opacity;
};

} // namespace

struct MeterDrawList : MeterDraw
{
    // The meter with the value ruler's mapping left to the test: a level's pixel is its distance from -70.
    DrawMeter* openFrame(Node::Attrs attrs = {})
    {
        attrs.emplace_back("is-update-ruler-scale", "false");
        if (!openMeter(attrs))
            return nullptr;
        mapFrom(-70.0);
        return meter;
    }
    // A frame after the channels changed.
    bool frame()
    {
        EXPECT_EQ(meter->handleViewAreaUpdate(meter->lastTotalRect(), meter->lastClipRect()), nullptr);
        return meter->preparePaint();
    }
    std::vector<LampRun> runs(int32_t from = 0, int32_t count = -1) const
    {
        std::vector<LampRun> out;
        const int32_t end = count < 0 ? meter->getDrawCount() : from + count;
        for (int32_t i = from; i < end; ++i)
        {
            const ulm::CLevelMeterDrawRecord& r = meter->getDrawRecord(i);
            out.push_back(LampRun{r.clipY, r.clipHeight, r.opacity});
        }
        return out;
    }
    static void expectRuns(const std::vector<LampRun>& got, const std::vector<LampRun>& want, const char* what)
    {
        ASSERT_EQ(got.size(), want.size()) << what;
        for (size_t i = 0; i < got.size(); ++i)
        {
            EXPECT_EQ(got[i].y, want[i].y) << what << " run " << i;
            EXPECT_EQ(got[i].height, want[i].height) << what << " run " << i;
            EXPECT_NEAR(got[i].opacity, want[i].opacity, 1e-9) << what << " run " << i;
        }
    }
};

TEST_F(MeterDrawList, ALevelLightsTheLampsUpToItWithPartlyLitEnds)
{
    ASSERT_NE(openFrame(), nullptr) << lastError;
    // -50 dB: pixel 20, half-way between the centres of lamps 4 and 5; the foot at the range's minimum (-60,
    // pixel 10) is the centre of lamp 2. Lamps count from the bottom, 4 pixels each.
    send({0, levelOfDb(-50.0), levelOfDb(-50.0)});
    ASSERT_TRUE(frame());
    expectRuns(runs(), {{58, 8, 0.1}, {54, 4, 1.0}, {46, 8, 1.0}, {42, 4, 0.55}, {-2, 44, 0.1}}, "above the foot");
    for (int32_t i = 0; i < meter->getDrawCount(); ++i)
    {
        const ulm::CLevelMeterDrawRecord& r = meter->getDrawRecord(i);
        EXPECT_EQ(r.layer, meter->getBarImage(0));
        EXPECT_TRUE(r.ownClip);
        EXPECT_EQ(r.clipX, 0.0);
        EXPECT_EQ(r.clipWidth, 20.0);
        EXPECT_EQ(r.y, 0) << "the whole column's image lies at the view's top";
    }

    // At or below the origin the level is its own foot: one unit of light shared by the two nearest lamps
    // (-62 dB: pixel 8, between the centres of lamps 1 and 2).
    send({0, levelOfDb(-62.0), levelOfDb(-62.0), 0, 0, 2.0});
    ASSERT_TRUE(meter->preparePaint());
    expectRuns(runs(), {{62, 4, 0.1}, {58, 4, 0.55}, {54, 4, 0.55}, {-2, 56, 0.1}}, "below the origin");
}

TEST_F(MeterDrawList, MarkersAndLinesFollowTheRunsAndKeepTheirOpacityWhenDisabled)
{
    ASSERT_NE(openFrame({{"is-peak-shown", "true"}}), nullptr) << lastError;
    meter->setThreshold(0, -30.0);
    send({0, levelOfDb(-50.0), levelOfDb(-40.0)});
    ASSERT_TRUE(frame());
    ASSERT_EQ(meter->getDrawCount(), 7) << "five runs, the marker, the line";
    const ulm::CLevelMeterDrawRecord& marker = meter->getDrawRecord(5);
    EXPECT_EQ(marker.layer, meter->getLampMask(0));
    EXPECT_FALSE(marker.ownClip);
    // -40 dB: 30 pixels from the bottom, the marker's lamp centred on it.
    EXPECT_EQ(marker.y, 64 - 30 - 2);
    EXPECT_EQ(marker.opacity, 1.0);
    const ulm::CLevelMeterDrawRecord& line = meter->getDrawRecord(6);
    EXPECT_EQ(line.layer, nullptr);
    EXPECT_TRUE(line.ownClip);
    EXPECT_EQ(line.clipY, 64.0 - 40.0 - 1.0) << "two pixels thick, centred on -30 dB";
    EXPECT_EQ(line.clipHeight, 2.0);
    EXPECT_EQ(line.clipWidth, 20.0);

    const std::vector<LampRun> lit = runs(0, 5);
    meter->isDisabled = true;
    ASSERT_TRUE(meter->preparePaint());
    ASSERT_EQ(meter->getDrawCount(), 7);
    for (size_t i = 0; i < lit.size(); ++i)
        EXPECT_NEAR(meter->getDrawRecord(int32_t(i)).opacity, lit[i].opacity * 0.25, 1e-12) << i;
    EXPECT_EQ(meter->getDrawRecord(5).opacity, 1.0);
    EXPECT_EQ(meter->getDrawRecord(6).opacity, 1.0);
}

TEST_F(MeterDrawList, MinimalModeWithoutDataDrawsOneDarkBar)
{
    ASSERT_NE(openFrame({{"is-minimal", "true"}, {"is-peak-shown", "true"}}), nullptr) << lastError;
    listener->setChannelCount(2);
    ASSERT_TRUE(frame());
    ASSERT_EQ(meter->getDrawCount(), 1);
    const ulm::CLevelMeterDrawRecord& dark = meter->getDrawRecord(0);
    EXPECT_NEAR(dark.opacity, 0.1, 1e-12);
    EXPECT_EQ(dark.clipY, -6.0) << "from beyond the top lamp (the top one is 2 pixels short)";
    EXPECT_EQ(dark.clipHeight, 19.0 * 4.0) << "to beyond the bottom one";
}

TEST_F(MeterDrawList, ASilentChannelShowsTheFirstLiveOneOfItsGroup)
{
    ASSERT_NE(openFrame(), nullptr) << lastError;
    listener->setChannelCount(2);
    send({0, levelOfDb(-50.0), levelOfDb(-50.0)});
    ASSERT_TRUE(frame());
    ASSERT_EQ(meter->getColumnCount(), 2);
    ASSERT_EQ(meter->getDrawCount(), 10);
    expectRuns(runs(5, 5), {{58, 8, 0.1}, {54, 4, 1.0}, {46, 8, 1.0}, {42, 4, 0.55}, {-2, 44, 0.1}}, "column 1");
    EXPECT_EQ(meter->getDrawRecord(5).clipX, 10.0);
    EXPECT_EQ(meter->getDrawRecord(5).x, 10);
}

TEST_F(MeterDrawList, DensityRunsMergeLampsOfNearlyEqualValue)
{
    ASSERT_NE(openFrame({{"is-density-mode", "true"}}), nullptr) << lastError;
    listener->setChannelCount(1);
    send({0, levelOfDb(-50.0), levelOfDb(-50.0)});
    ASSERT_TRUE(frame());
    // A history set by hand: lamps 3 ... 5 at 0.5 (within 0.1 % of each other), lamp 6 at 0.8, beyond 1 clamped.
    meter->setHistogram(0, {0.0, 0.0, 0.0, 0.5, 0.5002, 0.4999, 0.8, 3.0, 3.0, 0.0});
    ASSERT_TRUE(meter->preparePaint());
    expectRuns(runs(),
               {{54, 16, 0.1},      // lamps -1 ... 2, empty
                {42, 12, 0.55},     // 3 ... 5
                {38, 4, 0.82},      // 6
                {30, 8, 1.0},       // 7, 8
                {-6, 36, 0.1}},     // 9 ... 17, the end and beyond
               "runs");
}

TEST_F(MeterDrawList, ChannelRulersTakeTheColumnsSpanAndTheLabels)
{
    ASSERT_NE(openFrame({{"ruler-channels", "ui.root.ruler"}, {"use-channel-routing", "true"},
                         {"audio-channels-list", "ui.channels"}, {"audio-in-channel-labels", "ui.in-labels"},
                         {"audio-channels-names", "ui.channels"}}),
              nullptr)
        << lastError;
    listener->setChannelCount(2);
    ASSERT_TRUE(frame());
    ASSERT_EQ(meter->updateChannelRulers(), nullptr);
    EXPECT_EQ(ruler->scale().start, 5.0) << "half a column of 10";
    EXPECT_EQ(ruler->scale().end, 15.0);
    EXPECT_EQ(ruler->getAttrDouble("label-size"), 9.0);
    EXPECT_EQ(ulm_test::text8(ruler->getAttrString("titles")), "ui.in-labels");
    EXPECT_EQ(ruler->getAttrInt("is-hidden"), 0);
}
