// The settings window's meter knobs: each shows its parameter's range, with units, under its ends and moves the
// meters' timing, which every instance of the product shares.
#include <gtest/gtest.h>

#include <string>

#include "Audio/CAudioParamInfo.h"
#include "UI/Controls/CKnob.h"
#include "editor_test_support.h"

using namespace producttest;

namespace
{

// A caption's time in seconds, the parameters' unit: "750 ms", "5 s".
double seconds(const std::string& caption)
{
    const size_t space = caption.find(' ');
    const double number = std::stod(caption.substr(0, space));
    return caption.substr(space + 1) == "ms" ? number / 1000.0 : number;
}

struct MeterSettings : EditorTree
{
    void SetUp() override { openPainted(); }

    ulm::CView* openSettings()
    {
        click("ui.main-window.top-bar.settings");
        return openedWindow(find("ui.main-window.top-bar.settings"), "ui:settings-window");
    }
};

TEST_F(MeterSettings, KnobsShowTheirRangesAndMoveTheMeterTimes)
{
    LogLines log;
    ulm::CView* window = openSettings();
    ASSERT_NE(window, nullptr);
    const struct
    {
        const char* group;
        const char* param;
        const char* min;
        const char* max;
    } knobs[] = {
        {"rms-time", "meter-rmstime", "1 ms", "1 s"},
        {"release-time", "meter-releasetime", "0 ms", "5 s"},
        {"peak-time", "meter-peaktime", "0 ms", "10 s"},
    };
    for (const auto& k : knobs)
    {
        SCOPED_TRACE(k.group);
        const std::string area = std::string(".meter-settings.") + k.group + ".knob-area";
        auto* knob = dynamic_cast<ulm::CKnob*>(window->findObject(CString((area + ".knob").c_str())));
        ASSERT_NE(knob, nullptr);
        EXPECT_EQ(knob->getAttrDouble("width"), 88.0);
        EXPECT_FALSE(knob->isDisabled);
        CObject* min = window->findObject(CString((area + ".labels.label-min").c_str()));
        CObject* max = window->findObject(CString((area + ".labels.label-max").c_str()));
        ASSERT_TRUE(min && max);
        // With their units, and the parameter's range: the captions are written in the description.
        EXPECT_EQ(ulm_test::text8(min->getAttrString("title")), k.min);
        EXPECT_EQ(ulm_test::text8(max->getAttrString("title")), k.max);
        const ulm::CAudioParamInfo* info = instance->param(k.param)->getInfo();
        ASSERT_NE(info, nullptr);
        EXPECT_DOUBLE_EQ(info->getMin(0), seconds(k.min));
        EXPECT_DOUBLE_EQ(info->getMax(0), seconds(k.max));

        // A drag upwards raises the time in the instance.
        const double before = value(k.param);
        ulm::platform::HeadlessWindow* content = contentOf(window);
        ASSERT_NE(content, nullptr);
        const double* rect = knob->lastTotalRect();
        const ulm::platform::PointPos at{rect[0] + 44, rect[1] + 35};
        using T = ulm::platform::WindowEvent::Type;
        sendTo(content, T::Motion, at);
        sendTo(content, T::Press, at, ulm::platform::kButtonLeft);
        for (int i = 1; i <= 10; ++i)
            sendTo(content, T::Motion, {at.x, at.y - 3 * i}, ulm::platform::kButtonLeft);
        sendTo(content, T::Release, {at.x, at.y - 30});
        settle();
        EXPECT_GT(value(k.param), before);
    }
    EXPECT_EQ(errorLines(log.lines), "");
}

} // namespace
