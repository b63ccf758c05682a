// The settings window opened from the top bar: its selectors write the settings where the plug-in core reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamRemapDef.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CAppData.h"
#include "Core/CByteBuffer.h"
#include "Core/CSharedAttribute.h"
#include "Platform/UrlLauncher.h"
#include "UI/CURLOpener.h"
#include "UI/CColorPicker.h"
#include "UI/CDynamicColor.h"
#include "UI/CGlobalSettings.h"
#include "UI/CTextView.h"
#include "UI/CValueList.h"
#include "UI/CView.h"
#include "UI/Controls/CLastCheckDate.h"
#include "UI/Controls/CLevelMeter.h"
#include "UI/Controls/CQuickPresetSelector.h"
#include "UI/CWindowRenderer.h"
#include "editor_test_support.h"

using namespace producttest;

namespace
{

// Puts shared settings back as they were when it was made: they outlive the test in the user's stores, and
// later suites expect their defaults.
class KeptSettings
{
public:
    KeptSettings(EditorTree& tree, std::initializer_list<const char*> paths) : m_tree(tree)
    {
        for (const char* path : paths)
            if (auto* setting = tree.find<ulm::CSharedAttribute>(path))
                m_kept.push_back({setting, setting->getAttrString(setting->getAttributeName())});
    }
    ~KeptSettings()
    {
        for (const auto& [setting, text] : m_kept)
            EXPECT_EQ(setting->setValue(text), nullptr) << ulm_test::text8(setting->getAttributeName());
        m_tree.settle();
    }
    KeptSettings(const KeptSettings&) = delete;
    KeptSettings& operator=(const KeptSettings&) = delete;

private:
    EditorTree& m_tree;
    std::vector<std::pair<ulm::CSharedAttribute*, CString>> m_kept;
};

struct SettingsWindow : EditorTree
{
    void SetUp() override { openPainted(); }

    ulm::CView* settingsWindow() const
    {
        return openedWindow(find("ui.main-window.top-bar.settings"), "ui:settings-window");
    }
    ulm::platform::HeadlessWindow* settingsContent() const { return contentOf(settingsWindow()); }
    // The settings window opened from the top bar and the colour editor from its button; null on failure.
    ulm::CView* openColourEditor()
    {
        click("ui.main-window.top-bar.settings");
        ulm::CView* settings = settingsWindow();
        CObject* colors = settings ? settings->findObject(CString(".updates.colors")) : nullptr;
        if (!colors) return nullptr;
        press(colors);
        settle();
        return openedWindow(colors, "ui:color-editor-window");
    }
    static std::string groupSetting(const char* name)
    {
        return ulm_test::text8(
            ulm::CAudioParamCollector::readSharedString(ulm::CAppData::getGroup(), CString(name), CString("none")));
    }
};

// The settings window of a user whose settings folder is empty: nothing stored yet, every setting at its default.
struct SettingsOnAnEmptyFolder : SettingsWindow
{
    void SetUp() override
    {
        useDataRoot(fresh.path());
        SettingsWindow::SetUp();
    }
    void TearDown() override
    {
        // Nothing may hold the scopes when they are made again on the suite's folder.
        closeEditor();
        instance.reset();
        loop->pump();
        useDataRoot(std::string());
    }
    // Which of the selector's buttons are lit, from the first.
    static std::vector<int> lit(CObject* selector, int32_t count)
    {
        std::vector<int> shown;
        for (int32_t i = 0; i < count; ++i)
            if (CObject* b = selector->findChild(CString("button") + CString::fromInt(i)))
                shown.push_back(b->getAttrInt("is-active"));
        return shown;
    }
    ulm_test::TempFolder fresh;
};

// The filter type lit is the one the audio runs, from the first opening on: a new user sees "Lin-Phase", and a
// click on "Min-Phase" switches the audio over.
TEST_F(SettingsOnAnEmptyFolder, TheLitFilterTypeIsTheOneTheAudioRuns)
{
    LogLines log;
    click("ui.main-window.top-bar.settings");
    ulm::CView* window = settingsWindow();
    ASSERT_NE(window, nullptr);
    CObject* selector = window->findObject(CString(".selectors.filter-row.filter-selector"));
    ASSERT_NE(selector, nullptr);
    const char* const filter = "lp-oversampling-enable";
    EXPECT_EQ(instance->value(filter), 1.0) << "a new user's audio runs the linear-phase filters";
    EXPECT_EQ(lit(selector, 2), (std::vector<int>{0, 1})) << "the lit button is not the filter the audio runs";
    settingsContent()->invalidate(
        ulm::platform::PixelRect{0, 0, settingsContent()->pixelWidth(), settingsContent()->pixelHeight()});
    loop->pump();
    EXPECT_EQ(settingsContent()->writeScreenshot(shotPath("settings-window-new-user.png")), 0);

    press(selector->findChild(CString("button0")));
    settle();
    EXPECT_EQ(instance->value(filter), 0.0) << "a click on Min-Phase left the audio on linear phase";
    EXPECT_EQ(lit(selector, 2), (std::vector<int>{1, 0}));

    EXPECT_EQ(errorLines(log.lines), "");
}

// Every item the editor and the audio side both read starts, with nothing stored, at one value on both sides:
// the editor's default reads, through the parameter's converter, as the parameter's default.
TEST_F(SettingsOnAnEmptyFolder, ItemsReadByTheEditorAndTheAudioHaveOneDefault)
{
    // The items both sides read: the editor's setting and the instance's parameter.
    const std::pair<const char*, const char*> both[] = {
        {"ui.local-data.lp-oversampling-enable", "lp-oversampling-enable"},
        {"ui.local-data.force-auto-oversampling", "force-auto-oversampling"},
    };
    // The list is whole: every item of the audio side's shared storage that an editor setting reads is in it.
    std::vector<std::function<void(CObject*)>> walk(1);
    std::vector<std::string> shared;
    walk[0] = [&](CObject* o) {
        if (auto* storage = dynamic_cast<ulm::CAudioParamSharedStorage*>(o))
            shared.push_back(ulm_test::text8(storage->getStorageType()) + "/" +
                             ulm_test::text8(storage->getDataName()));
        for (int32_t i = 0; i < o->getChildCount(); ++i)
            walk[0](o->getChild(i));
    };
    walk[0](CObject::getSharedRoot());
    ASSERT_FALSE(shared.empty());
    std::vector<std::string> listed, found;
    for (const auto& [setting, param] : both)
        listed.push_back(setting);
    for (const char* scope : {"ui.global-data", "ui.group-data", "ui.local-data"})
    {
        CObject* settings = find(scope);
        ASSERT_NE(settings, nullptr) << scope;
        for (int32_t i = 0; i < settings->getChildCount(); ++i)
            if (auto* setting = dynamic_cast<ulm::CSharedAttribute*>(settings->getChild(i)))
            {
                const std::string type = std::string(scope).substr(3, std::string(scope).find('-') - 3);
                if (std::find(shared.begin(), shared.end(), type + "/" + ulm_test::text8(setting->getDataName())) !=
                    shared.end())
                    found.push_back(std::string(scope) + "." + ulm_test::text8(setting->getName()));
            }
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(found, listed);

    for (const auto& [path, name] : both)
    {
        SCOPED_TRACE(path);
        auto* setting = find<ulm::CSharedAttribute>(path);
        ASSERT_NE(setting, nullptr);
        const ulm::CAudioParam* param = instance->param(name);
        ASSERT_NE(param, nullptr);
        const ulm::CAudioParamInfo* info = param->getInfo();
        ASSERT_TRUE(info && info->converters.count() > 0);
        // Nothing stored: each side starts at its default.
        ASSERT_EQ(ulm_test::text8(setting->getScope()->readSharedString(setting->getDataName(), CString("none"))),
                  "none");
        // The description keeps no "false": an empty default is one.
        const CString text = setting->getDefaultValue().isEmpty() ? CString("false") : setting->getDefaultValue();
        bool ok = false;
        const double editor = info->converters[0]->textToValue(*info, 0, text, &ok);
        EXPECT_TRUE(ok) << ulm_test::text8(text);
        EXPECT_EQ(editor, instance->value(name)) << "the editor starts at " << ulm_test::text8(text);
    }
}

TEST_F(SettingsWindow, OpensFromTheTopBarAndPicking2XWritesTheGroupOversamplingLevel)
{
    const KeptSettings kept(*this, {"ui.group-data.oversampling-level"});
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
    EXPECT_EQ(settingsContent()->writeScreenshot(shotPath("settings-window-headless.png")), 0);

    EXPECT_EQ(errorLines(log.lines), "");

    // The same button closes it again.
    click("ui.main-window.top-bar.settings");
    settle();
    EXPECT_EQ(settingsWindow(), nullptr);
}

// Each setting checkbox flips its user setting, and the frame-rate selector writes the picked rate.
TEST_F(SettingsWindow, CheckboxesAndTheFrameRateWriteTheUsersSettings)
{
    const KeptSettings kept(*this, {"ui.global-data.ui-shadows", "ui.global-data.tablet-mode",
                                    "ui.global-data.winpos-store", "ui.global-data.frames-per-second"});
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

// Without a program that opens web pages, the check button says in a message that the page could not be opened
// and why, as the file buttons do without a chooser: over the settings window, which it goes with; the date of
// the check still shows.
TEST_F(SettingsWindow, TheCheckButtonSaysWhenThePageCannotBeOpened)
{
    const EmptyPath noOpener;
    ulm::CURLOpener::setLauncher(nullptr);
    for (const double scale : {1.0, 2.0})
    {
        SCOPED_TRACE(scale);
        closeEditor();
        openPainted(scale);
        click("ui.main-window.top-bar.settings");
        ulm::CView* window = settingsWindow();
        ASSERT_NE(window, nullptr);
        press(window->findObject(CString(".updates.check")));
        settle();
        settle();
        CObject* message = windowOf(window, "ui:win-error-message");
        ASSERT_NE(message, nullptr) << "no message";
        EXPECT_EQ(windowOf(find("ui.main-window"), "ui:win-error-message"), nullptr) << "opened from main";
        const std::string text = ulm_test::text8(message->getAttrString("title-message"));
        EXPECT_NE(text.find("could not be opened"), std::string::npos) << text;
        EXPECT_NE(text.find("https://brindlecrest.example/updates/"), std::string::npos) << text;
        EXPECT_NE(text.find("xdg-open"), std::string::npos) << text;
        shoot(message, scale == 1.0 ? "url-not-opened@1x.png" : "url-not-opened@2x.png");
        auto* date = dynamic_cast<ulm::CLastCheckDate*>(window->findObject(CString(".updates.last-check-date")));
        ASSERT_NE(date, nullptr);
        EXPECT_EQ(ulm_test::text8(date->getAttrString("title")).rfind("(last checked on ", 0), 0u);
        CError* e = message->runEvent(CString("close-window"));
        EXPECT_EQ(e, nullptr) << errorText(e);
        CError::release(e);
        settle();
        EXPECT_EQ(windowOf(window, "ui:win-error-message"), nullptr);
    }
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
    ulm::CView* editor = openColourEditor();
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
    std::vector<std::string> items;
    for (const CString* item : list->getItems()) items.push_back(ulm_test::text8(*item));
    // Every row shows its colour's swatch and title; the value after ';' names the colour.
    for (size_t i = 0; i < items.size(); ++i)
    {
        const std::string& item = items[i];
        const size_t swatchEnd = item.find("] "), separator = item.rfind(';');
        ASSERT_TRUE(swatchEnd != std::string::npos && separator != std::string::npos) << item;
        EXPECT_GT(separator, swatchEnd + 2) << "no title: " << item;
        if (item.substr(separator + 1) == "Knob") row = int32_t(i);
    }
    EXPECT_GE(items.size(), 10u);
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
    // The threshold knob's pixels in the main window, as its frames last painted them.
    auto* thresholdKnob = dynamic_cast<ulm::CView*>(
        find("ui.main-window.body.controls.row1.threshold.knob-area.knob"));
    ASSERT_NE(thresholdKnob, nullptr);
    auto knobFace = [&] {
        settle();
        const double* k = thresholdKnob->lastTotalRect();
        std::vector<uint32_t> pixels;
        for (int32_t y = int32_t(k[1]); y < int32_t(k[1] + k[3]); ++y)
            for (int32_t x = int32_t(k[0]); x < int32_t(k[0] + k[2]); ++x)
                pixels.push_back(window()->pixel(x, y));
        return pixels;
    };
    const std::vector<uint32_t> faceBefore = knobFace();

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
    // One history entry for the whole drag; stepping back restores the tone.
    ASSERT_EQ(undoLabels().size(), steps + 1) << ::testing::PrintToString(undoLabels());
    auto* undo = dynamic_cast<ulm::CAudioParamUndo*>(instance->plugin->findChild(CString("interface-base")));
    ASSERT_NE(undo, nullptr);
    // The main window's knobs repaint in the new colour, and back with the undo.
    const std::vector<uint32_t> faceAfter = knobFace();
    EXPECT_NE(faceAfter, faceBefore);
    undo->setHistoryPos(undo->position() - 1, true);
    settle();
    EXPECT_EQ(ulm_test::text8(knob->getAttrString("tone")), before);
    EXPECT_EQ(knobFace(), faceBefore);
    undo->setHistoryPos(undo->position() + 1, true);
    settle();
    EXPECT_EQ(ulm_test::text8(knob->getAttrString("tone")), after);
    EXPECT_EQ(knobFace(), faceAfter);

    content->invalidate(ulm::platform::PixelRect{0, 0, content->pixelWidth(), content->pixelHeight()});
    loop->pump();
    EXPECT_EQ(content->writeScreenshot(shotPath("color-editor-headless.png")), 0);
    EXPECT_EQ(errorLines(log.lines), "");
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
    // A press opens the zoom list; a pick of its fifth line, 125 %, stores the zoom.
    CError* pressed = button->runEvent(CString("mouse-press"));
    EXPECT_EQ(pressed, nullptr) << errorText(pressed);
    CError::release(pressed);
    settle();
    ulm::CView* popup = openedWindow(button, "ui:window-app-popup-list");
    ASSERT_NE(popup, nullptr) << "a press opens the zoom list";
    auto* list = dynamic_cast<ulm::CTextView*>(popup->findObject(CString(".frame.list")));
    ASSERT_NE(list, nullptr);
    ASSERT_GE(listText(list).size(), 5u);
    EXPECT_EQ(listText(list)[4].rfind("125%", 0), 0u) << listText(list)[4];
    pickParagraph(list, 4);
    EXPECT_EQ(ulm_test::text8(find("ui.local-data.ui-scale")->getAttrString("ui-scale")), "1.2500");
    EXPECT_EQ(ulm_test::text8(button->getAttrString("title")), "125%");
    // This window keeps its size: the zoom applies when the editor opens again.
    EXPECT_EQ(window->getAttrDouble("width"), 560.0);
    // The suite's later editors open at 100 %.
    pick("100%;1.0");
    EXPECT_EQ(ulm_test::text8(find("ui.local-data.ui-scale")->getAttrString("ui-scale")), "1.0000");
}

} // namespace

namespace
{

// Both colour-scheme selectors, the colour editor's row and the main window's beside its file buttons, name the
// scheme in use; the colour editor's opens the stored schemes in a popup list that takes its lines from it.
TEST_F(SettingsWindow, TheColourSchemeSelectorsNameTheSchemeAndOpenTheirList)
{
    LogLines log;
    ulm::CView* editor = openColourEditor();
    ASSERT_NE(editor, nullptr);
    CObject* selector = editor->findObject(CString(".scheme.uicolor-selector"));
    ASSERT_NE(selector, nullptr);
    auto* mainSelector = find<ulm::CQuickPresetSelector>("ui.main-window.body.controls.row2.presets.color-row.colors");
    ASSERT_NE(mainSelector, nullptr);
    // "Gray" for a fresh user; "User" once an earlier case edited a colour (the name is the user's setting).
    const std::string scheme = ulm_test::text8(instance->param("uicolor-params.mode-name")->getStringValue(0, 0));
    EXPECT_TRUE(scheme == "Gray" || scheme == "User") << scheme;
    EXPECT_EQ(ulm_test::text8(selector->getAttrString("title")), scheme);
    EXPECT_EQ(ulm_test::text8(mainSelector->getAttrString("title")), scheme);

    CError* e = selector->runEvent(CString("mouse-press"));
    EXPECT_EQ(e, nullptr) << errorText(e);
    CError::release(e);
    settle();
    ulm::CView* popup = openedWindow(selector, "ui:window-app-popup-list");
    ASSERT_NE(popup, nullptr) << errorLines(log.lines);
    EXPECT_EQ(popup->getAttrString("popup-text-source"), selector->getFullName());
    EXPECT_EQ(popup->getAttrInt("popup-max-item-count"), 16);
    EXPECT_EQ(errorLines(log.lines), "");
}

} // namespace

namespace
{

// A click on a checkbox's text is a click on the checkbox: the view laid over the text hands the pointer on.
TEST_F(SettingsWindow, ClickingACheckboxLabelTogglesTheCheckbox)
{
    LogLines log;
    click("ui.main-window.top-bar.settings");
    ulm::CView* window = settingsWindow();
    ASSERT_NE(window, nullptr);
    ulm::platform::HeadlessWindow* content = settingsContent();
    ASSERT_NE(content, nullptr);
    content->invalidate(ulm::platform::PixelRect{0, 0, content->pixelWidth(), content->pixelHeight()});
    loop->pump();
    auto* label = dynamic_cast<ulm::CView*>(window->findObject(CString(".checkboxes.right.tablet-mode.label")));
    CObject* box = window->findObject(CString(".checkboxes.right.tablet-mode.checkbox"));
    ASSERT_TRUE(label && box);
    const bool before = box->getAttrBool("is-active");
    const double* r = label->lastTotalRect();
    const ulm::platform::PointPos at{r[0] + r[2] / 2, r[1] + r[3] / 2};
    using T = ulm::platform::WindowEvent::Type;
    sendTo(content, T::Motion, at);
    sendTo(content, T::Press, at, ulm::platform::kButtonLeft);
    sendTo(content, T::Release, at);
    settle();
    EXPECT_NE(box->getAttrBool("is-active"), before);
    EXPECT_EQ(find("ui.global-data.tablet-mode")->getAttrBool("tablet-mode"), !before);
    // And back, so that later cases find the user's setting as it was.
    sendTo(content, T::Press, at, ulm::platform::kButtonLeft);
    sendTo(content, T::Release, at);
    settle();
    EXPECT_EQ(box->getAttrBool("is-active"), before);
    EXPECT_EQ(errorLines(log.lines), "");
}

} // namespace

namespace
{

// The settings window follows a drag that starts in its margin, where only the window itself takes the pointer:
// the pointer stays over the same spot of the window as it moves.
TEST_F(SettingsWindow, DraggingTheMarginMovesTheWindow)
{
    click("ui.main-window.top-bar.settings");
    ulm::platform::HeadlessWindow* content = settingsContent();
    ASSERT_NE(content, nullptr);
    content->invalidate(ulm::platform::PixelRect{0, 0, content->pixelWidth(), content->pixelHeight()});
    loop->pump();
    const ulm::platform::PointRect before = content->frame();
    const ulm::platform::PointPos start{before.x + 4, before.y + 100};
    using T = ulm::platform::WindowEvent::Type;
    // A pointer at a global position, as the window under it at that moment reports it.
    auto at = [&](double dx, double dy) {
        const ulm::platform::PointRect now = content->frame();
        return ulm::platform::PointPos{start.x + dx - now.x, start.y + dy - now.y};
    };
    sendTo(content, T::Motion, at(0, 0));
    sendTo(content, T::Press, at(0, 0), ulm::platform::kButtonLeft);
    const size_t frames = content->frames.size();
    for (int i = 1; i <= 30; ++i)
        sendTo(content, T::Motion, at(i, -i / 3.0), ulm::platform::kButtonLeft);
    EXPECT_EQ(content->frames.size(), frames + 30);
    EXPECT_EQ(content->frame().x, before.x + 30);
    EXPECT_EQ(content->frame().y, before.y - 10);
    sendTo(content, T::Release, at(30, -10));
    settle();
    EXPECT_EQ(content->frame().x, before.x + 30);
}

} // namespace

namespace
{

// The window holds the sixteen setting switches and nothing else; each one, clicked, stores its setting where its
// readers look and changes what the setting is for, and a second click puts both back.
TEST_F(SettingsWindow, EverySettingSwitchStoresItsSettingAndTakesEffect)
{
    LogLines log;
    click("ui.main-window.top-bar.settings");
    ulm::CView* window = settingsWindow();
    ASSERT_NE(window, nullptr);
    auto* settings = find<ulm::CGlobalSettings>("ui.global-settings");
    auto* meterIn = find<ulm::CLevelMeter>("ui.main-window.body.meters.meter.levels.in.main-container.level-meter");
    auto* meterOut = find<ulm::CLevelMeter>("ui.main-window.body.meters.meter.levels.out.main-container.level-meter");
    CObject* style = find("ui.style");
    CObject* notice = find("ui.main-window.body.controls.latency-notice.frame");
    ASSERT_TRUE(settings && meterIn && meterOut && style && notice);
    // A latency change the host has not read yet: the notice's cue.
    instance->param("host-latency-change")->setValue(0, nullptr, nullptr, 1.0);
    settle();
    using Effect = std::function<bool()>;
    const struct
    {
        const char* name;
        const char* scope; // where the setting is stored: "global", "group" or "local" data
        Effect effect;     // what the setting does, true when it is on
    } switches[] = {
        {"ui-shadows", "global", [&] { return !style->getAttrBool("is-shadow-hidden"); }},
        {"ui-textures", "global", [&] { return style->getAttrDouble("overlay-texture-opacity-bg") == 1.0; }},
        {"ui-spotlight", "global", [&] { return shown(find("ui.main-window.body.controls.overlay-global-light")); }},
        {"ui-flat-meters", "global", [&] { return meterIn->isFlat() && meterOut->isFlat(); }},
        {"is-meter-density-mode", "local", [&] { return meterIn->isDensityMode() && meterOut->isDensityMode(); }},
        {"show-knob-labels", "global", [&] { return settings->showKnobLabels; }},
        {"show-preset-selector", "global",
         [&] { return shown(find("ui.main-window.top-bar.instance-preset-selector")); }},
        {"show-virtual-keyboard", "global", [&] { return settings->showVirtualKeyboard; }},
        {"radial-knob-mode", "global", [&] { return settings->radialKnobMode; }},
        {"tablet-mode", "global", [&] { return settings->tabletMode; }},
        {"is-mouse-wheel-on-lists", "global", [&] { return settings->isMouseWheelOnLists; }},
        // No reader in this product: the stored value is all there is.
        {"cs-crosshair", "global", nullptr},
        {"winpos-store", "global",
         [&] {
             return find("ui.main-window")->getAttrBool("is-window-position-storing-enabled") &&
                    window->getAttrBool("is-window-position-storing-enabled");
         }},
        {"dont-show-latency-changes", "group", [&] { return !shown(notice); }},
        // What the plug-in core reads when the host renders offline.
        {"force-auto-oversampling", "local",
         [&] {
             return ulm::CAudioParamCollector::readSharedString(ulm::CAppData::getLocal(),
                                                                CString("force-auto-oversampling"), CString("0"))
                 .toBool(false);
         }},
        {"ui-min-infrastructure", "local", nullptr},
    };
    std::vector<std::string> listed, held;
    for (const auto& s : switches) listed.push_back(s.name);
    for (const char* column : {"left", "right"})
        if (CObject* c = window->findObject(CString(".checkboxes.") + column))
            for (int32_t i = 0; i < c->getChildCount(); ++i)
                held.push_back(ulm_test::text8(c->getChild(i)->getName()));
    for (const char* d : {"ui.global-data.ui-shadows", "ui.local-data.force-auto-oversampling", "ui.local-data.is-meter-density-mode", "ui.local-data.ui-scale"}) { auto* a = find<ulm::CSharedAttribute>(d); printf("DBG %s '%s' '%s'\n", d, ulm_test::text8(a->getDefaultValue()).c_str(), ulm_test::text8(a->getAttrString("def-value")).c_str()); }
    std::sort(listed.begin(), listed.end());
    std::sort(held.begin(), held.end());
    EXPECT_EQ(held, listed);

    for (const auto& s : switches)
    {
        SCOPED_TRACE(s.name);
        const std::string path = std::string("ui.") + s.scope + "-data." + s.name;
        const KeptSettings kept(*this, {path.c_str()});
        CObject* box = window->findObject(CString(".checkboxes.left.") + s.name + ".checkbox");
        if (!box) box = window->findObject(CString(".checkboxes.right.") + s.name + ".checkbox");
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(ulm_test::text8(box->getAttrString("shared-attribute")), path);
        ulm::CAppData* scope = ulm::CAppData::forStorageType(CString(s.scope));
        ASSERT_NE(scope, nullptr);
        for (int click = 0; click < 2; ++click)
        {
            const bool before = box->getAttrBool("is-active");
            press(box);
            settle();
            const bool on = !before;
            EXPECT_EQ(box->getAttrBool("is-active"), on) << "click " << click;
            EXPECT_EQ(ulm_test::text8(scope->readSharedString(CString(s.name), CString())), on ? "true" : "false");
            if (s.effect)
            {
                EXPECT_EQ(s.effect(), on) << "click " << click;
            }
        }
    }
    instance->param("host-latency-change")->setValue(0, nullptr, nullptr, 0.0);
    settle();
    EXPECT_EQ(errorLines(log.lines), "");
}

} // namespace

namespace
{

// The latency notice shows from a latency change until the host has read the new latency.
TEST_F(SettingsWindow, TheLatencyNoticeShowsUntilTheHostReadsTheLatency)
{
    CObject* notice = find("ui.main-window.body.controls.latency-notice.frame");
    ASSERT_NE(notice, nullptr);
    EXPECT_FALSE(shown(notice));
    instance->param("host-latency-change")->setValue(0, nullptr, nullptr, 1.0);
    settle();
    EXPECT_TRUE(shown(notice));
    window()->invalidate(ulm::platform::PixelRect{0, 0, window()->pixelWidth(), window()->pixelHeight()});
    loop->pump();
    // Between the two rows of knobs, covering neither.
    const double* n = dynamic_cast<ulm::CView*>(notice)->lastTotalRect();
    const double* row1 = find<ulm::CView>(std::string(kControls) + "row1")->lastTotalRect();
    const double* row2 = find<ulm::CView>(std::string(kControls) + "row2")->lastTotalRect();
    EXPECT_GE(n[1], row1[1] + row1[3]);
    EXPECT_LE(n[1] + n[3], row2[1]);
    EXPECT_EQ(window()->writeScreenshot(shotPath("editor-latency-notice.png")), 0);
    instance->param("host-latency-change")->setValue(0, nullptr, nullptr, 0.0);
    settle();
    EXPECT_FALSE(shown(notice));
}

} // namespace
