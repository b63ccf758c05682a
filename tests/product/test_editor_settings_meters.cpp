// The settings window's meter knobs: each shows its parameter's range, with units, under its ends and its
// value, with the unit, in its readout, and moves the meters' timing, which every instance of the product
// shares.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamInfo.h"
#include "UI/CTextWrapper.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CReadOut.h"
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
    static ulm::CReadOut* readout(ulm::CView* window, const std::string& group)
    {
        return dynamic_cast<ulm::CReadOut*>(
            window->findObject(CString((".meter-settings." + group + ".knob-area.knob.readout").c_str())));
    }
    static std::string title(const CObject* o) { return ulm_test::text8(o->getAttrString("title")); }
    // A plain value set in the instance, as the other instances' shared store or the host would.
    void setInInstance(const char* name, double plain)
    {
        instance->param(name)->setValue(0, nullptr, nullptr, plain);
        settle(0.2);
    }
};

// The meter times outlive the test in the user's store: put back as they were.
class KeptTimes
{
public:
    explicit KeptTimes(MeterSettings& t) : m_t(t)
    {
        for (const char* name : {"meter-rmstime", "meter-releasetime", "meter-peaktime"})
            m_kept[name] = t.value(name);
    }
    ~KeptTimes()
    {
        for (const auto& [name, plain] : m_kept)
            m_t.setInInstance(name.c_str(), plain);
    }
    KeptTimes(const KeptTimes&) = delete;
    KeptTimes& operator=(const KeptTimes&) = delete;

private:
    MeterSettings& m_t;
    std::map<std::string, double> m_kept;
};

TEST_F(MeterSettings, KnobsShowTheirRangesAndMoveTheMeterTimes)
{
    const KeptTimes kept(*this);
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

// Each readout shows its time with the parameter's unit, from a value set anywhere, at both ends of the
// ranges.
TEST_F(MeterSettings, ReadoutsShowTheTimeWithItsUnit)
{
    const KeptTimes kept(*this);
    LogLines log;
    ulm::CView* window = openSettings();
    ASSERT_NE(window, nullptr);
    const struct
    {
        const char* group;
        const char* param;
        double seconds;
        const char* shown;
    } cases[] = {
        {"rms-time", "meter-rmstime", 0.001, "1.00 ms"},
        {"rms-time", "meter-rmstime", 0.002, "2.00 ms"},
        {"rms-time", "meter-rmstime", 0.05, "50.0 ms"},
        {"rms-time", "meter-rmstime", 1.0, "1000 ms"},
        {"release-time", "meter-releasetime", 0.0, "0.00 ms"},
        {"release-time", "meter-releasetime", 0.75, "750 ms"},
        {"release-time", "meter-releasetime", 5.0, "5000 ms"},
        {"peak-time", "meter-peaktime", 1.0, "1000 ms"},
        {"peak-time", "meter-peaktime", 10.0, "10000 ms"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.group) + " " + c.shown);
        ulm::CReadOut* r = readout(window, c.group);
        ASSERT_NE(r, nullptr);
        setInInstance(c.param, c.seconds);
        EXPECT_EQ(title(r), c.shown);
    }
    EXPECT_EQ(errorLines(log.lines), "");
}

// The longest times, unit and all, fit under their knobs with room to spare at the backing scales (1, 1.25,
// 2), and stay within their knob's column; the window painted with them is kept for a look.
TEST_F(MeterSettings, TheLongestTimesFitUnderTheirKnobs)
{
    const KeptTimes kept(*this);
    for (const auto& [scale, suffix] :
         {std::pair{1.0, "@1x.png"}, std::pair{1.25, "@1.25x.png"}, std::pair{2.0, "@2x.png"}})
    {
        SCOPED_TRACE(scale);
        closeEditor();
        openPainted(scale);
        LogLines log;
        ulm::CView* window = openSettings();
        ASSERT_NE(window, nullptr);
        ulm::platform::HeadlessWindow* content = contentOf(window);
        ASSERT_NE(content, nullptr);
        const struct
        {
            const char* group;
            const char* param;
            double seconds;
            const char* shown;
        } longest[] = {
            {"rms-time", "meter-rmstime", 0.555, "555 ms"},
            {"release-time", "meter-releasetime", 4.888, "4888 ms"},
            {"peak-time", "meter-peaktime", 10.0, "10000 ms"},
        };
        for (const auto& l : longest)
            setInInstance(l.param, l.seconds);
        content->invalidate(ulm::platform::PixelRect{0, 0, content->pixelWidth(), content->pixelHeight()});
        loop->pump();
        for (const auto& l : longest)
        {
            SCOPED_TRACE(l.group);
            ulm::CReadOut* r = readout(window, l.group);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(title(r), l.shown);
            ulm::CTextWrapper* text = r->getTextWrapper();
            text->update();
            // Laid out whole: the view's paragraph length limit would cut it.
            EXPECT_EQ(ulm_test::text8(text->getParagraph(0).text), l.shown);
            double width = 0.0, height = 0.0;
            text->getTextSize(width, height);
            const double* box = r->lastTotalRect();
            EXPECT_GT(width, 0.0);
            EXPECT_LE(width + 8.0 * scale, box[2]) << "four units of room on either side";
            EXPECT_LE(height, box[3]);
            auto* column = dynamic_cast<ulm::CView*>(
                window->findObject(CString((".meter-settings." + std::string(l.group)).c_str())));
            ASSERT_NE(column, nullptr);
            const double* c = column->lastTotalRect();
            EXPECT_GE(box[0], c[0]);
            EXPECT_LE(box[0] + box[2], c[0] + c[2]);
        }
        EXPECT_EQ(content->writeScreenshot(shotPath((std::string("settings-window-meter-times") + suffix).c_str())), 0);
        EXPECT_EQ(errorLines(log.lines), "");
    }
}

// Text applied to a readout sets the time with or without the unit; text that is no time in the parameter's
// unit changes nothing and the readout shows the value again.
TEST_F(MeterSettings, ReadoutsTakeATimeWithOrWithoutTheUnitAndRefuseOtherText)
{
    const KeptTimes kept(*this);
    LogLines log;
    ulm::CView* window = openSettings();
    ASSERT_NE(window, nullptr);
    ulm::CReadOut* r = readout(window, "release-time");
    ASSERT_NE(r, nullptr);
    setInInstance("meter-releasetime", 0.75);
    const struct
    {
        const char* entered;
        double seconds; // after it, each row starting from the last
        const char* shown;
    } entries[] = {
        {"250", 0.25, "250 ms"},       {"300 ms", 0.3, "300 ms"},  {" 400ms ", 0.4, "400 ms"},
        {"2.5", 0.0025, "2.50 ms"},    {"20 ms", 0.02, "20.0 ms"}, {"1 s", 0.02, "20.0 ms"},
        {"ms", 0.02, "20.0 ms"},       {"1..5", 0.02, "20.0 ms"},  {"-", 0.02, "20.0 ms"},
        {"20 ms ms", 0.02, "20.0 ms"}, {"", 0.02, "20.0 ms"},
    };
    for (const auto& e : entries)
    {
        SCOPED_TRACE(std::string("\"") + e.entered + "\"");
        r->getTextWrapper()->setParagraphText(0, CString(e.entered));
        ASSERT_EQ(r->onTextChanged(), nullptr);
        settle(0.1);
        EXPECT_NEAR(value("meter-releasetime"), e.seconds, 1e-12);
        EXPECT_EQ(title(r), e.shown);
    }
    EXPECT_EQ(errorLines(log.lines), "");
}

// A click on a readout opens its edit box on the shown text, unit and all: a digit put before it, or the
// whole text replaced by digits alone, sets the time.
TEST_F(MeterSettings, TheReadoutsEditBoxTakesTheShownTextEditedOrDigitsAlone)
{
    const KeptTimes kept(*this);
    LogLines log;
    ulm::CView* window = openSettings();
    ASSERT_NE(window, nullptr);
    ulm::platform::HeadlessWindow* content = contentOf(window);
    ASSERT_NE(content, nullptr);
    ulm::CReadOut* r = readout(window, "release-time");
    ASSERT_NE(r, nullptr);
    setInInstance("meter-releasetime", 0.75);
    using T = ulm::platform::WindowEvent::Type;
    const struct
    {
        bool selectAll;
        const char* typed;
        double seconds;
        const char* shown;
    } edits[] = {
        {false, "1", 1.75, "1750 ms"}, // "1" + "750 ms"
        {true, "200", 0.2, "200 ms"},
    };
    for (const auto& e : edits)
    {
        SCOPED_TRACE(e.typed);
        const std::string before = title(r);
        // The readout's notifier lies over it and takes the pointer; its click reaches the readout.
        const double* rect = r->lastTotalRect();
        const double scale = content->backingScale();
        const ulm::platform::PointPos at{(rect[0] + rect[2] / 2) / scale, (rect[1] + rect[3] / 2) / scale};
        sendTo(content, T::Motion, at);
        sendTo(content, T::Press, at, ulm::platform::kButtonLeft);
        sendTo(content, T::Release, at);
        settle(0.1);
        CObject* field = r->findObject(CString(".temp-editbox.readout"));
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(title(field), before);
        if (e.selectAll)
            keyTo(content, 0, U'a', ulm::platform::kModCommand);
        else
            keyTo(content, 0xE007); // home
        for (const char* c = e.typed; *c; ++c)
            keyTo(content, 0, char32_t(*c));
        keyTo(content, 0xE006); // return
        settle();
        EXPECT_EQ(r->findChild(CString("temp-editbox")), nullptr);
        EXPECT_NEAR(value("meter-releasetime"), e.seconds, 1e-12);
        EXPECT_EQ(title(r), e.shown);
    }
    EXPECT_EQ(errorLines(log.lines), "");
}

} // namespace
