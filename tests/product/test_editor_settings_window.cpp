// The settings window opened from the top bar: its selectors write the settings where the plug-in core reads them.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>

#include "Audio/CAudioParamCollector.h"
#include "Core/CAppData.h"
#include "Platform/UrlLauncher.h"
#include "UI/CURLOpener.h"
#include "UI/CView.h"
#include "UI/Controls/CLastCheckDate.h"
#include "UI/CWindowRenderer.h"
#include "editor_test_support.h"

using namespace producttest;

namespace
{

struct SettingsWindow : EditorTree
{
    void SetUp() override { openPainted(); }

    // The settings window among the opener button's children, or null.
    ulm::CView* settingsWindow() const
    {
        CObject* button = find("ui.main-window.top-bar.settings");
        if (!button) return nullptr;
        for (int32_t i = 0; i < button->getChildCount(); ++i)
            if (button->getChild(i)->getAttrString("window-tag") == CString("ui:settings-window"))
                return dynamic_cast<ulm::CView*>(button->getChild(i));
        return nullptr;
    }
    ulm::platform::HeadlessWindow* settingsContent() const
    {
        ulm::CView* w = settingsWindow();
        auto* r = w ? dynamic_cast<ulm::CWindowRenderer*>(w->findChild(CString("window-renderer"))) : nullptr;
        return r ? dynamic_cast<ulm::platform::HeadlessWindow*>(r->contentView) : nullptr;
    }
    // A press and a release on the object, as its window hands them over.
    static void press(CObject* object)
    {
        ASSERT_NE(object, nullptr);
        for (const char* event : {"mouse-press", "mouse-release"})
        {
            CError* e = object->runEvent(CString(event));
            EXPECT_EQ(e, nullptr) << errorText(e);
            CError::release(e);
        }
    }
    static std::string groupSetting(const char* name)
    {
        return ulm_test::text8(
            ulm::CAudioParamCollector::readSharedString(ulm::CAppData::getGroup(), CString(name), CString("none")));
    }
};

TEST_F(SettingsWindow, OpensFromTheTopBarAndPicking2XWritesTheGroupOversamplingLevel)
{
    LogLines log;
    click("ui.main-window.top-bar.settings");
    ulm::CView* window = settingsWindow();
    ASSERT_NE(window, nullptr) << ::testing::PrintToString(log.lines);
    ASSERT_NE(settingsContent(), nullptr);

    CObject* selector = window->findObject(CString(".selectors.oversampling-row.oversampling-selector"));
    ASSERT_NE(selector, nullptr);
    std::vector<std::string> titles;
    for (int32_t i = 0; i < 4; ++i)
        if (CObject* b = selector->findChild(CString("button") + CString::fromInt(i)))
            titles.push_back(ulm_test::text8(b->getAttrString("title")));
    EXPECT_EQ(titles, (std::vector<std::string>{"1X", "2X", "4X", "8X"}));

    press(selector->findChild(CString("button1")));
    settle();
    // The core reads the level in the group scope, the first title standing for -1.
    EXPECT_EQ(groupSetting("oversampling-level"), "0");
    EXPECT_EQ(selector->getAttrInt("active-button"), 1);

    settingsContent()->invalidate(
        ulm::platform::PixelRect{0, 0, settingsContent()->pixelWidth(), settingsContent()->pixelHeight()});
    loop->pump();
    EXPECT_EQ(settingsContent()->writeScreenshot("settings-window-headless.png"), 0);

    std::string lines;
    for (const std::string& l : log.lines)
        if (l.rfind("Open window on: ", 0) != 0 && l.find(" time") == std::string::npos) lines += l + "\n";
    EXPECT_EQ(lines, "");

    // The same button closes it again.
    click("ui.main-window.top-bar.settings");
    settle();
    EXPECT_EQ(settingsWindow(), nullptr);
}

// Each setting checkbox flips its user setting, and the frame-rate selector writes the picked rate.
TEST_F(SettingsWindow, CheckboxesAndTheFrameRateWriteTheUsersSettings)
{
    click("ui.main-window.top-bar.settings");
    ulm::CView* window = settingsWindow();
    ASSERT_NE(window, nullptr);
    for (const char* name : {"ui-shadows", "tablet-mode", "winpos-store"})
    {
        SCOPED_TRACE(name);
        CObject* setting = find(std::string("ui.global-data.") + name);
        ASSERT_NE(setting, nullptr);
        const std::string before = ulm_test::text8(setting->getAttrString("attribute") == CString(name)
                                                       ? setting->getAttrString(name)
                                                       : CString());
        CObject* box = window->findObject(CString(".checkboxes.left.") + name + ".checkbox");
        if (!box) box = window->findObject(CString(".checkboxes.right.") + name + ".checkbox");
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->getAttrBool("is-active"), before == "true");
        press(box);
        settle();
        EXPECT_EQ(box->getAttrBool("is-active"), before != "true");
        const std::string after = ulm_test::text8(setting->getAttrString(name));
        EXPECT_NE(after, before);
        EXPECT_TRUE(after == "true" || after == "false") << after;
    }
    CObject* fps = window->findObject(CString(".selectors.fps-row.fps-selector"));
    ASSERT_NE(fps, nullptr);
    press(fps->findChild(CString("button4")));
    settle();
    EXPECT_EQ(ulm_test::text8(find("ui.global-data.frames-per-second")->getAttrString("frames-per-second")), "60");
}

} // namespace

namespace
{

std::time_t julySixth()
{
    std::tm t{};
    t.tm_year = 120;
    t.tm_mon = 6;
    t.tm_mday = 6;
    t.tm_hour = 12;
    return std::mktime(&t);
}

// The check button opens the product's page once and the window then shows the day of the check.
TEST_F(SettingsWindow, TheCheckButtonOpensThePageAndShowsTheDate)
{
    auto launcher = std::make_shared<ulm::platform::RecordingUrlLauncher>();
    ulm::CURLOpener::setLauncher(launcher);
    ulm::CLastCheckDate::setWallClock(&julySixth);
    click("ui.main-window.top-bar.settings");
    ulm::CView* window = settingsWindow();
    ASSERT_NE(window, nullptr);
    auto* date = dynamic_cast<ulm::CLastCheckDate*>(window->findObject(CString(".updates.last-check-date")));
    ASSERT_NE(date, nullptr);
    const std::string before = ulm_test::text8(date->getAttrString("title"));
    press(window->findObject(CString(".updates.check")));
    settle();
    ulm::CLastCheckDate::setWallClock(nullptr);
    ulm::CURLOpener::setLauncher(nullptr);
    EXPECT_EQ(ulm_test::text8(date->getAttrString("title")), "(last checked on Jul 6, 2020)") << before;
    ASSERT_EQ(launcher->launches.size(), 1u);
    EXPECT_EQ(launcher->launches[0].back(), "https://brindlecrest.example/updates/");
}

} // namespace
