// The settings window opened from the top bar: its selectors write the settings where the plug-in core reads them.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>

#include "Audio/CAudioParamCollector.h"
#include "Core/CAppData.h"
#include "Core/CByteBuffer.h"
#include "Platform/UrlLauncher.h"
#include "UI/CURLOpener.h"
#include "UI/CColorPicker.h"
#include "UI/CDynamicColor.h"
#include "UI/CTextView.h"
#include "UI/CValueList.h"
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

    ulm::CView* settingsWindow() const
    {
        return openedWindow(find("ui.main-window.top-bar.settings"), "ui:settings-window");
    }
    ulm::platform::HeadlessWindow* settingsContent() const { return contentOf(settingsWindow()); }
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
    std::vector<int> lit;
    for (int32_t i = 0; i < 4; ++i)
        lit.push_back(selector->findChild(CString("button") + CString::fromInt(i))->getAttrInt("is-active"));
    EXPECT_EQ(lit, (std::vector<int>{0, 1, 0, 0})) << "the picked level lights";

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

namespace
{

// The colour editor opened from the settings window: a drag in the square recolours "Knob" in one edit gesture.
TEST_F(SettingsWindow, TheColourEditorWritesADragInTheSquareInOneGesture)
{
    // A stored palette value (the empty one: every colour at its default), as a saved scheme gives.
    const uint32_t empty[2] = {1, 0};
    instance->param("uicolor-params.palette")->setRawValue(0, 0, ulm::CByteBuffer(empty, sizeof empty));
    settle();
    LogLines log;
    click("ui.main-window.top-bar.settings");
    ulm::CView* settings = settingsWindow();
    ASSERT_NE(settings, nullptr);
    CObject* colors = settings->findObject(CString(".updates.colors"));
    press(colors);
    settle();
    ulm::CView* editor = openedWindow(colors, "ui:color-editor-window");
    ASSERT_NE(editor, nullptr) << ::testing::PrintToString(log.lines);
    ulm::platform::HeadlessWindow* content = contentOf(editor);
    ASSERT_NE(content, nullptr);
    // Shown, as the window system exposes a new window.
    content->invalidate(ulm::platform::PixelRect{0, 0, content->pixelWidth(), content->pixelHeight()});
    loop->pump();
    auto* picker = dynamic_cast<ulm::CColorPicker*>(editor->findObject(CString(".color-picker")));
    ASSERT_NE(picker, nullptr);

    // Pick "Knob" in the list.
    auto* list = dynamic_cast<ulm::CValueList*>(find("ui.palette.color-list"));
    ASSERT_NE(list, nullptr);
    int32_t row = -1;
    for (int32_t i = 0; i < list->getItems().count(); ++i)
        if (ulm_test::text8(*list->getItems()[i]).find(";Knob") != std::string::npos) row = i;
    std::vector<std::string> items;
    for (const CString* item : list->getItems()) items.push_back(ulm_test::text8(*item));
    ASSERT_GE(row, 0) << ::testing::PrintToString(items);
    auto* view = dynamic_cast<ulm::CTextView*>(picker->findObject(CString(".color-selector.list")));
    ASSERT_NE(view, nullptr);
    view->getTextWrapper()->update();
    view->getTextWrapper()->selectParagraph(row);
    CError* e = view->sendEvent(CString("selected-paragraph-changed"));
    ASSERT_EQ(e, nullptr) << errorText(e);
    settle();
    ulm::CDynamicColor* knob = picker->getSelectedColor();
    ASSERT_NE(knob, nullptr);
    EXPECT_EQ(ulm_test::text8(knob->getName()), "Knob");
    const std::string before = ulm_test::text8(knob->getAttrString("tone"));
    const size_t steps = undoLabels().size();
    auto paletteValue = [&] {
        ulm::CByteBuffer raw;
        instance->param("uicolor-params.palette")->saveValues(raw);
        return std::string(reinterpret_cast<const char*>(raw.data()), raw.size());
    };
    const std::string valueBefore = paletteValue();

    // A drag across the square for two seconds of frames.
    auto* grad = dynamic_cast<ulm::CView*>(picker->findObject(CString(".color-editor.grad-frame.grad")));
    ASSERT_NE(grad, nullptr);
    const double* r = grad->lastTotalRect();
    using T = ulm::platform::WindowEvent::Type;
    const ulm::platform::PointPos start{r[0] + 30, r[1] + 200};
    sendTo(content, T::Motion, start);
    sendTo(content, T::Press, start, ulm::platform::kButtonLeft);
    EXPECT_TRUE(picker->isDraggingInGrad());
    EXPECT_TRUE(picker->isEdited(ulm::CColorPicker::kEditTone)) << picker->getSaturation() << " " << picker->getValue();
    for (int i = 1; i <= 40; ++i)
    {
        sendTo(content, T::Motion, {start.x + 5 * i, start.y - 4 * i}, ulm::platform::kButtonLeft);
        loop->advanceSeconds(0.05);
        loop->pump();
    }
    EXPECT_GT(picker->getSaturation(), 0.5) << picker->getValue();
    // The whole drag is one edit gesture on the palette's parameter, closed by the release.
    EXPECT_TRUE(picker->isGestureOpen());
    sendTo(content, T::Release, {start.x + 200, start.y - 160});
    settle();
    const std::string after = ulm_test::text8(knob->getAttrString("tone"));
    EXPECT_NE(after, before);
    EXPECT_FALSE(picker->isGestureOpen());
    // The instance holds the new palette value.
    EXPECT_NE(paletteValue(), valueBefore);
    EXPECT_LE(undoLabels().size(), steps + 1) << ::testing::PrintToString(undoLabels());

    content->invalidate(ulm::platform::PixelRect{0, 0, content->pixelWidth(), content->pixelHeight()});
    loop->pump();
    EXPECT_EQ(content->writeScreenshot("color-editor-headless.png"), 0);
    std::string lines;
    for (const std::string& l : log.lines)
        if (l.rfind("Open window on: ", 0) != 0 && l.find(" time") == std::string::npos) lines += l + "\n";
    EXPECT_EQ(lines, "");
}

} // namespace

namespace
{

// Picking 125 % in the zoom popup stores the zoom for the next opening and shows it on the button.
TEST_F(SettingsWindow, PickingAZoomStoresItForTheNextOpening)
{
    click("ui.main-window.top-bar.settings");
    ulm::CView* window = settingsWindow();
    ASSERT_NE(window, nullptr);
    CObject* button = window->findObject(CString(".selectors.scale-row.ui-scale-selector2.button"));
    ASSERT_NE(button, nullptr);
    ulm::CAttributeMap result;
    result.getOrAdd("index").setInt(4);
    auto pick = [&](const char* text) {
        result.getOrAdd("text").setString(CString(text));
        CError* e = button->runEvent(CString("popup-result"), result);
        EXPECT_EQ(e, nullptr) << errorText(e);
        CError::release(e);
        settle();
    };
    pick("125%;1.25");
    EXPECT_EQ(ulm_test::text8(find("ui.local-data.ui-scale")->getAttrString("ui-scale")), "1.2500");
    EXPECT_EQ(ulm_test::text8(button->getAttrString("title")), "125%");
    // This window keeps its size: the zoom applies when the editor opens again.
    EXPECT_EQ(window->getAttrDouble("width"), 560.0);
    // The suite's later editors open at 100 %.
    pick("100%;1.0");
    EXPECT_EQ(ulm_test::text8(find("ui.local-data.ui-scale")->getAttrString("ui-scale")), "1.0000");
}

} // namespace
