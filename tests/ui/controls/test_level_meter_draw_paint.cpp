// The bar level meter painted: two channels of shaded, flat and zero-base lamps with their peak markers and
// threshold lines, compared with golden pictures.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "controls_fixture.h"
#include "level_meter_draw_support.h"

using namespace meterdraw;

struct MeterDrawPaint : MeterDraw
{
    // Slot colours of the pictures: zones green, yellow and red, a light peak, a red one, a blue line.
    ulm::CColor colours[6];

    void colourSlots()
    {
        const int rgb[6][3] = {{230, 230, 230}, {255, 64, 64}, {80, 160, 255}, {40, 220, 60}, {250, 220, 0},
                               {240, 30, 30}};
        for (int32_t slot = 0; slot < 6; ++slot)
        {
            colours[slot].setLinear(rgb[slot][0], rgb[slot][1], rgb[slot][2]);
            setSlotColour(slot, colours[slot]);
        }
    }

    // Two channels at -20 and -3 dB with peaks at -10 and +2, a threshold at -30 on both, painted over black.
    void paintPicture(const char* name, Node::Attrs attrs)
    {
        attrs.emplace_back("width", "24");
        attrs.emplace_back("height", "120");
        attrs.emplace_back("is-peak-shown", "true");
        attrs.emplace_back("zone-red", "0");
        attrs.emplace_back("zone-yellow", "-12");
        ASSERT_NE(openMeter(attrs), nullptr) << lastError;
        colourSlots();
        send({0, levelOfDb(-20.0), levelOfDb(-10.0)});
        send({1, levelOfDb(-3.0), levelOfDb(2.0)});
        meter->setThreshold(0, -30.0);
        meter->setThreshold(1, -30.0);
        layout();
        ASSERT_EQ(meter->handleViewAreaUpdate(meter->lastTotalRect(), meter->lastClipRect()), nullptr);

        controltest::Canvas canvas(24, 120);
        for (int32_t y = 0; y < 120; ++y)
            for (int32_t x = 0; x < 24; ++x)
                canvas.target.row(y)[x] = 0xFF000000u;
        ulm::CWindowSharedData* shared = meter->getWindowSharedData();
        shared->drawRecords().recycleFrame();
        ASSERT_TRUE(meter->preparePaint()) << name;
        shared->prepare(0);
        meter->paint(canvas.context);
        controltest::expectGolden(name, canvas);
    }
};

TEST_F(MeterDrawPaint, Shaded)
{
    paintPicture("level_meter_shaded", {});
}

TEST_F(MeterDrawPaint, Flat)
{
    paintPicture("level_meter_flat", {{"is-flat", "true"}});
}

TEST_F(MeterDrawPaint, ZeroBase)
{
    paintPicture("level_meter_zerobase", {{"is-zerobase", "true"}});
}
