// The routing window of the installed bundle's editor in this host under an X server, on a stereo instance: its
// picture equals the headless rendering of the same description at backing scale 1 and 2, and picks made there
// by clicks give a second group that an Alt drag edits together with the first. Points come from the headless
// windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "Audio/CAudioPreset.h"
#include "Core/CByteBuffer.h"
#include "Core/CMemoryReader.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/CWindowRenderer.h"
#include "plugin-vst3/x11/scripted_editor.h"

using Steinberg::int32;
using Steinberg::kResultOk;
namespace Vst = Steinberg::Vst;
using ulm::vst3host::ComponentHandler;

namespace
{

const char* const kRoutingButton = "ui.main-window.top-bar.routing";
using vst3test::kThreshold;
const char* const kThresholdReadout = "ui.main-window.body.controls.row1.threshold.knob-area.knob.readout";
const char* const kGroupButton = "ui.main-window.top-bar.group-selector.value-selector.object0.button";

struct RoutingX11 : vst3test::ScriptedEditor
{
    // Right of and below the windows the editor opens, which are placed from the screen's corner.
    RoutingX11() : ScriptedEditor(600, 300) {}

    // The headless instance as a stereo host connects it, one block setting the routing up.
    void headlessStereo(double scale)
    {
        openPainted(scale);
        instance->connect(2, 48000.0);
        instance->run({std::vector<double>(64, 0.0), std::vector<double>(64, 0.0)});
        settle();
    }
    // The same for the bundle's instance: a stereo bus and one silent block.
    void stereoBlock()
    {
        startAudio();
        std::vector<double> in0(256, 0.0), out0(256), out1(256);
        const double* in[2] = {in0.data(), in0.data()};
        double* out[2] = {out0.data(), out1.data()};
        ASSERT_EQ(renderer->process(in, out, 256), kResultOk);
    }
    ulm::CView* headlessRouting()
    {
        click(kRoutingButton);
        return openedWindow(find(kRoutingButton), "ui:routing-window");
    }
    // The pop-up list a press on the button opens headless, and the middle of one of its rows in the list's window.
    ulm::platform::PointPos listRow(ulm::CObject* button, int32_t row, ulm::CTextView** listOut = nullptr)
    {
        press(button);
        settle();
        auto* opener = dynamic_cast<ulm::CView*>(button);
        auto* renderer = opener && !opener->getPopupPath().isEmpty()
                      ? dynamic_cast<ulm::CWindowRenderer*>(opener->findObject(opener->getPopupPath()))
                      : nullptr;
        ulm::CView* popup = renderer ? renderer->getWindowView() : nullptr;
        auto* list = popup ? dynamic_cast<ulm::CTextView*>(popup->findObject(ulm::CString(".frame.list"))) : nullptr;
        if (!list) return {-1, -1};
        if (listOut) *listOut = list;
        ulm::CTextWrapper* engine = list->getTextWrapper();
        engine->update();
        const ulm::TextParagraph& p = engine->getParagraph(row);
        const ulm::CViewRect r = list->visibleRect();
        return {r.x + 20, r.y + p.top + p.height / 2};
    }

    int32_t threshCalls()
    {
        Vst::ParameterInfo info;
        EXPECT_TRUE(plugin->findParameter("Thresh", info));
        const std::vector<ComponentHandler::Call> calls = plugin->handler().calls();
        return int32_t(std::count_if(calls.begin(), calls.end(),
                                     [&](const ComponentHandler::Call& c) { return c.id == int32(info.id); }));
    }
};

// Opened by the top bar's button on a stereo instance, the routing window in X equals its headless picture at
// both backing scales.
TEST_F(RoutingX11, TheRoutingWindowsPictureEqualsTheHeadlessRendering)
{
    ::mkdir(ULM_TEST_SNAPSHOT_DIR, 0755);
    for (const int scale : {1, 2})
    {
        SCOPED_TRACE(scale);
        const std::string name = scale == 1 ? "routing-window" : "routing-window-2x";
        headlessStereo(scale);
        const ulm::platform::PointPos button = centreOf(find(kRoutingButton));
        ulm::platform::HeadlessWindow* headless = contentOf(headlessRouting());
        ASSERT_NE(headless, nullptr);
        headless->invalidate(ulm::platform::PixelRect{0, 0, headless->pixelWidth(), headless->pixelHeight()});
        loop->pump();

        if (!renderer) stereoBlock();
        open(scale);
        Geometry g = newWindowAfter("click " + std::to_string(int(button.x * scale)) + " " +
                                    std::to_string(int(button.y * scale)) + "\nwait 500\n");
        ASSERT_NE(g.window, 0u) << "the routing window opens in a window of its own";
        // The server keeps no pixels off the screen: moved whole onto it to be read, the pointer away from it.
        if (g.x < 0 || g.y < 0 || g.x + g.w > 2048 || g.y + g.h > 1600)
        {
            const uint32_t to[2] = {0, 0};
            xcb_configure_window(host.connection(), g.window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, to);
            host.sync();
            g = geometry(g.window);
        }
        play("move " + at(2040, 1590) + "\nwait 500\n");

        EXPECT_EQ(differences(g, headless, name), 0);

        closeEditor();
        instance.reset();
        std::string error;
        ASSERT_TRUE(session->close(error)) << error;
    }
}

// The right input routed into channel 3 puts it in G-2; with G-2 picked in the group bar's list a drag of the
// threshold leaves the host parameter (the first group's) alone, and an Alt drag edits both groups: the host
// hears one edit of it and the readout of G-2 moves as well.
TEST_F(RoutingX11, AnAltDragEditsBothGroupsAfterRoutingASecondOne)
{
    // Points from the headless editor making the same picks.
    headlessStereo(1);
    const ulm::platform::PointPos routingButton = centreOf(find(kRoutingButton));
    const ulm::platform::PointPos knob = centreOf(find(kThreshold));
    const ulm::platform::PointPos readout = centreOf(find(kThresholdReadout));
    const ulm::platform::PointPos groupButton = centreOf(find(kGroupButton));
    ulm::CView* routing = headlessRouting();
    ASSERT_NE(routing, nullptr);
    ulm::CObject* inputR = routing->findObject(ulm::CString(".inputs.array.object1.button"));
    const ulm::platform::PointPos inputAt = middle(inputR);
    ASSERT_GE(inputAt.x, 0);
    ulm::CTextView* list = nullptr;
    const ulm::platform::PointPos channel3 = listRow(inputR, 3, &list);
    ASSERT_GE(channel3.x, 0);
    ASSERT_EQ(listText(list).at(3), "3");
    pickParagraph(list, 3);
    ASSERT_EQ(value("io-params.in-routing", 1), 3.0);
    const ulm::platform::PointPos g2 = listRow(find(kGroupButton), 1, &list);
    ASSERT_GE(g2.x, 0) << "the group bar's button opens its list";
    ASSERT_EQ(listText(list).at(1), "G-2");
    pickParagraph(list, 1);
    ASSERT_EQ(ulm_test::text8(find(kGroupButton)->getAttrString("title")), "G-2");
    closeEditor();
    instance.reset();

    stereoBlock();
    open();
    const Geometry w = newWindowAfter("click " + point(routingButton) + "\nwait 500\n");
    ASSERT_NE(w.window, 0u) << "the routing window opens";
    const Geometry inputs = newWindowAfter("click " + at(w.x + int(inputAt.x), w.y + int(inputAt.y)) + "\nwait 500\n");
    ASSERT_NE(inputs.window, 0u) << "the input's list opens";
    play("click " + at(inputs.x + int(channel3.x), inputs.y + int(channel3.y)) + "\nwait 300\n");
    const Geometry groups = newWindowAfter("click " + point(groupButton) + "\nwait 500\n");
    ASSERT_NE(groups.window, 0u) << "the group bar's list opens";
    const std::vector<uint8_t> shownBefore = around(groupButton, 10);
    play("click " + at(groups.x + int(g2.x), groups.y + int(g2.y)) + "\nwait 300\nmove " + at(2040, 1590) +
         "\nwait 300\n");
    EXPECT_NE(around(groupButton, 10), shownBefore) << "the bar shows the picked group";

    // A plain drag edits G-2 alone.
    const std::vector<uint8_t> atDefault = around(readout, 10);
    play("drag " + point(knob) + " 0 -30 10\nwait 300\nmove " + at(2040, 1590) + "\nwait 200\n");
    const std::vector<uint8_t> dragged = around(readout, 10);
    EXPECT_NE(dragged, atDefault) << "the readout shows G-2's new threshold";
    EXPECT_EQ(hostValue("Thresh"), 0.5);
    EXPECT_EQ(threshCalls(), 0) << "the first group's host parameter is left alone";

    play("drag " + point(knob) + " 0 -30 10 alt\nwait 300\nexpect-edit Thresh\nmove " + at(2040, 1590) +
         "\nwait 200\n");
    EXPECT_GT(hostValue("Thresh"), 0.5) << "the first group moved with the Alt drag";
    EXPECT_NE(around(readout, 10), dragged) << "and G-2 moved further";
}

} // namespace

namespace
{

using vst3test::kSettingsButton;

// The on-screen keyboard is a stored setting every editor shares: this suite keeps its settings in a folder of
// its own, so that turning the keyboard on here reaches no other case.
struct KeyboardX11 : RoutingX11
{
    static void SetUpTestSuite()
    {
        vst3test::useTestEnvironment();
        s_shared = std::getenv("XDG_CONFIG_HOME");
        char name[] = "/tmp/editor-prefs-keyboard-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        s_own = name;
        setenv("XDG_CONFIG_HOME", name, 1);
        RoutingX11::SetUpTestSuite();
    }
    static void TearDownTestSuite()
    {
        RoutingX11::TearDownTestSuite();
        setenv("XDG_CONFIG_HOME", s_shared.c_str(), 1);
        std::error_code ignored;
        std::filesystem::remove_all(s_own, ignored);
    }
    // A key of the keyboard by its text.
    static ulm::CView* findKey(ulm::CObject* o, const ulm::CString& text)
    {
        auto* view = dynamic_cast<ulm::CView*>(o);
        if (view && o->getName() != "label" && o->getAttrString("title") == text && o->findChild(ulm::CString("press")))
            return view;
        for (int32_t i = 0; i < o->getChildCount(); ++i)
            if (ulm::CView* found = findKey(o->getChild(i), text)) return found;
        return nullptr;
    }
    // Moved whole onto the screen, where the server keeps its pixels and takes clicks.
    Geometry onScreen(Geometry g)
    {
        if (g.x >= 0 && g.y >= 0 && g.x + g.w <= 2048 && g.y + g.h <= 1600) return g;
        const uint32_t to[2] = {uint32_t(std::clamp(int(g.x), 0, 2048 - g.w)), uint32_t(std::clamp(int(g.y), 0, 1600 - g.h))};
        xcb_configure_window(host.connection(), g.window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, to);
        host.sync();
        session->run(0.3);
        return geometry(g.window);
    }

    static inline std::string s_shared, s_own;
};

// With the keyboard turned on by the settings window's checkbox, a click on a channel name opens the keyboard
// beside its edit box and its keys type a new name: the field shows what the same keys give headless, where the
// core is seen to hold "Kick 2", and the state the host saves holds it.
TEST_F(KeyboardX11, TheOnScreenKeyboardTypesAChannelName)
{
    const std::vector<const char*> keys = {"Bkspace", "CAPS", "K", "CAPS", "I", "C", "K", "", "2", "OK"};
    // Points from the headless editor making the same clicks.
    headlessStereo(1);
    const ulm::platform::PointPos settingsButton = centreOf(find(kSettingsButton));
    const ulm::platform::PointPos routingButton = centreOf(find(kRoutingButton));
    click(kSettingsButton);
    ulm::CView* settings = openedWindow(find(kSettingsButton), "ui:settings-window");
    ASSERT_NE(settings, nullptr);
    ulm::CObject* checkbox = settings->findObject(ulm::CString(".checkboxes.left.show-virtual-keyboard.checkbox"));
    const ulm::platform::PointPos checkboxAt = middle(checkbox);
    ASSERT_GE(checkboxAt.x, 0);
    press(checkbox);
    settle();
    ulm::CView* routing = headlessRouting();
    ASSERT_NE(routing, nullptr);
    ulm::CObject* namesButton = routing->findObject(ulm::CString(".names.channel-names"));
    const ulm::platform::PointPos namesButtonAt = middle(namesButton);
    ASSERT_GE(namesButtonAt.x, 0);
    press(namesButton);
    settle();
    ulm::CView* names = openedWindow(namesButton, "ui:channel-labels-window");
    ASSERT_NE(names, nullptr);
    auto* field = dynamic_cast<ulm::CView*>(names->findObject(ulm::CString(".names.object1.field.readout")));
    const ulm::platform::PointPos fieldAt = middle(field);
    ASSERT_GE(fieldAt.x, 0);
    using Type = ulm::platform::WindowEvent::Type;
    sendTo(contentOf(names), Type::Motion, fieldAt);
    sendTo(contentOf(names), Type::Press, fieldAt, ulm::platform::kButtonLeft);
    sendTo(contentOf(names), Type::Release, fieldAt);
    settle(0.1);
    auto* edit = dynamic_cast<ulm::CView*>(field->findObject(ulm::CString(".temp-editbox.readout")));
    ASSERT_NE(edit, nullptr);
    auto* keyboardRenderer = dynamic_cast<ulm::CWindowRenderer*>(edit->findObject(edit->getPopupPath()));
    ASSERT_NE(keyboardRenderer, nullptr) << "the headless keyboard opens";
    ulm::CView* keyboard = keyboardRenderer->getWindowView();
    ulm::platform::HeadlessWindow* keyboardContent = contentOf(keyboard);
    ASSERT_NE(keyboardContent, nullptr);
    const int keyboardW = keyboardContent->pixelWidth(), keyboardH = keyboardContent->pixelHeight();
    std::vector<ulm::platform::PointPos> keyAt;
    for (const char* key : keys)
    {
        keyAt.push_back(middle(findKey(keyboard, ulm::CString(key))));
        ASSERT_GE(keyAt.back().x, 0) << key;
        sendTo(keyboardContent, Type::Motion, keyAt.back());
        sendTo(keyboardContent, Type::Press, keyAt.back(), ulm::platform::kButtonLeft);
        sendTo(keyboardContent, Type::Release, keyAt.back());
        settle(0.1);
    }
    // The name the core holds after the same keys, and the field's picture showing it.
    instance->collector->deliverPendingChanges();
    ASSERT_EQ(ulm_test::text8(instance->param("io-params.in-channel-names")->getStringValue(0, 1)), "Kick 2");
    sendTo(contentOf(names), Type::Motion, {1, 1});
    settle();
    ulm::platform::HeadlessWindow* namesContent = contentOf(names);
    namesContent->invalidate(ulm::platform::PixelRect{0, 0, namesContent->pixelWidth(), namesContent->pixelHeight()});
    loop->pump();
    const ulm::CViewRect fieldRect = field->visibleRect();
    std::vector<uint32_t> typedField;
    for (int y = int(fieldRect.y); y < int(fieldRect.y + fieldRect.h); ++y)
        for (int x = int(fieldRect.x); x < int(fieldRect.x + fieldRect.w); ++x)
            typedField.push_back(namesContent->pixel(x, y) & 0xffffff);
    closeEditor();
    instance.reset();

    stereoBlock();
    open();
    Geometry s = newWindowAfter("click " + point(settingsButton) + "\nwait 500\n");
    ASSERT_NE(s.window, 0u) << "the settings window opens";
    s = onScreen(s);
    play("click " + at(s.x + int(checkboxAt.x), s.y + int(checkboxAt.y)) + "\nwait 300\n");
    // Out of the way of the windows to come, as a user moves it.
    const uint32_t away[2] = {1400, 1000};
    xcb_configure_window(host.connection(), s.window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, away);
    host.sync();

    const Geometry r = onScreen(newWindowAfter("click " + point(routingButton) + "\nwait 500\n"));
    ASSERT_NE(r.window, 0u) << "the routing window opens";
    const Geometry n =
        onScreen(newWindowAfter("click " + at(r.x + int(namesButtonAt.x), r.y + int(namesButtonAt.y)) + "\nwait 500\n"));
    ASSERT_NE(n.window, 0u) << "the channel names window opens";

    const auto fieldPixels = [&] {
        std::vector<uint32_t> p = host.capture(n.window, int16_t(fieldRect.x), int16_t(fieldRect.y),
                                               uint16_t(fieldRect.w), uint16_t(fieldRect.h));
        for (uint32_t& v : p)
            v &= 0xffffff;
        return p;
    };
    std::vector<char> stateBefore;
    ASSERT_TRUE(plugin->saveState(stateBefore));
    const std::vector<uint32_t> untyped = fieldPixels();
    EXPECT_NE(untyped, typedField);

    // The click opens the edit box and the keyboard: the keyboard is the new window of its size.
    const std::vector<xcb_window_t> before = topLevels();
    play("click " + at(n.x + int(fieldAt.x), n.y + int(fieldAt.y)) + "\nwait 700\n");
    Geometry k;
    for (xcb_window_t w : topLevels())
        if (std::find(before.begin(), before.end(), w) == before.end())
        {
            const Geometry g = geometry(w);
            if (g.w == keyboardW && g.h == keyboardH) k = g;
        }
    ASSERT_NE(k.window, 0u) << "the keyboard opens in a window of its own";
    k = onScreen(k);
    ::mkdir(ULM_TEST_SNAPSHOT_DIR, 0755);
    ulm::test::x11::keepCapture(host.capture(k.window, 0, 0, k.w, k.h), k.w, k.h, ULM_TEST_SNAPSHOT_DIR,
                                "virtual-keyboard");
    for (size_t i = 0; i < keys.size(); ++i)
        play("click " + at(k.x + int(keyAt[i].x), k.y + int(keyAt[i].y)) + "\nwait 150\n");
    play("move " + at(n.x + 1, n.y + 1) + "\nwait 500\n");
    EXPECT_EQ(fieldPixels(), typedField) << "the field shows the name the headless keys typed";
    ulm::test::x11::keepCapture(host.capture(n.window, 0, 0, n.w, n.h), n.w, n.h, ULM_TEST_SNAPSHOT_DIR,
                                "channel-names-typed");
    // The edit reaches the processing side with the next block; the host saves it with the state.
    std::vector<double> in0(256, 0.0), out0(256), out1(256);
    const double* in[2] = {in0.data(), in0.data()};
    double* out[2] = {out0.data(), out1.data()};
    ASSERT_EQ(renderer->process(in, out, 256), kResultOk);
    std::vector<char> state;
    ASSERT_TRUE(plugin->saveState(state));
    EXPECT_NE(state, stateBefore);
    ulm::CMemoryReader reader(state.data(), uint32_t(state.size()));
    ulm::CByteBuffer content;
    ulm::CError* e = reader.readCompressedData(content, ulm::kPresetContainerId);
    const std::string unread = producttest::errorText(e);
    ulm::CError::release(e);
    ASSERT_EQ(unread, "");
    const char* const typed = "Kick 2";
    const auto holdsTyped = [&content, typed] {
        const char* const begin = reinterpret_cast<const char*>(content.data());
        return std::search(begin, begin + content.size(), typed, typed + 6) != begin + content.size();
    };
    EXPECT_TRUE(holdsTyped()) << "the state the host saves holds the typed name";

    // The host sets processing up again (its bus arrangements and set-up once more): the typed name stays.
    renderer.reset();
    startAudio();
    ASSERT_EQ(renderer->process(in, out, 256), kResultOk);
    ASSERT_TRUE(plugin->saveState(state));
    ulm::CMemoryReader again(state.data(), uint32_t(state.size()));
    content = ulm::CByteBuffer();
    e = again.readCompressedData(content, ulm::kPresetContainerId);
    ASSERT_EQ(producttest::errorText(e), "");
    ulm::CError::release(e);
    EXPECT_TRUE(holdsTyped()) << "a new set-up keeps the typed name";
}

} // namespace
