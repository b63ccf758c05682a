// The on-screen keyboard behind the user's keyboard setting: a name field's edit box opens the letter keyboard,
// whose keys type into the field (capitals while caps is lit) and whose OK stores the name.
#include <gtest/gtest.h>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "test_editor_routing_support.h"

using namespace producttest;

namespace
{

struct EditorRoutingKeyboard : RoutingWindowTree
{
    void showKeyboard(bool on)
    {
        CObject* setting = find("ui.global-data.show-virtual-keyboard");
        ASSERT_NE(setting, nullptr);
        CError* e = setting->setAttrLiteral(CString("show-virtual-keyboard"), CString(on ? "true" : "false"), true);
        EXPECT_EQ(e, nullptr) << errorText(e);
        CError::release(e);
        settle();
    }
    // The edit box a click on the name field opens, and the keyboard its field opened (null when none).
    ulm::CView* editField(ulm::CView* names, int32_t index)
    {
        ulm::CView* field = nameField(names, index);
        if (!field) return nullptr;
        clickIn(names, field);
        return dynamic_cast<ulm::CView*>(field->findObject(CString(".temp-editbox.readout")));
    }
    ulm::CView* keyboardOf(ulm::CView* edit) const
    {
        if (!edit || edit->getPopupPath().isEmpty()) return nullptr;
        auto* r = dynamic_cast<ulm::CWindowRenderer*>(edit->findObject(edit->getPopupPath()));
        return r ? r->getWindowView() : nullptr;
    }
    // A click on a key, found by its text, through the keyboard's own window.
    void tap(ulm::CView* keyboard, const char* text)
    {
        ulm::CView* key = findKey(keyboard, CString(text));
        ASSERT_NE(key, nullptr) << text;
        clickIn(keyboard, key);
    }
    static ulm::CView* findKey(CObject* o, const CString& text)
    {
        auto* view = dynamic_cast<ulm::CView*>(o);
        if (view && o->getName() != "label" && o->getAttrString("title") == text && o->findChild(CString("press")))
            return view;
        for (int32_t i = 0; i < o->getChildCount(); ++i)
            if (ulm::CView* found = findKey(o->getChild(i), text)) return found;
        return nullptr;
    }
    std::string stored(int32_t element)
    {
        instance->collector->deliverPendingChanges();
        return ulm_test::text8(instance->param("io-params.in-channel-names")->getStringValue(0, element));
    }
};

TEST_F(EditorRoutingKeyboard, TheKeyboardTypesAChannelName)
{
    ulm::CView* routing = openRouting();
    ASSERT_NE(routing, nullptr);
    ulm::CView* names = openNames(routing, "channel-names", "ui:channel-labels-window");
    ASSERT_NE(names, nullptr);

    // Off by default: the edit box opens alone.
    ulm::CView* edit = editField(names, 1);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(keyboardOf(edit), nullptr);
    keyTo(contentOf(names), 0xE001); // escape
    settle();

    showKeyboard(true);
    LogLines log;
    edit = editField(names, 1);
    ASSERT_NE(edit, nullptr);
    ulm::CView* keyboard = keyboardOf(edit);
    ASSERT_NE(keyboard, nullptr);
    EXPECT_EQ(keyboard->getAttrString("window-tag"), "ui:virtual-keyboard");
    for (const char* key : {"Bkspace", "CAPS", "K", "CAPS", "I", "C", "K", "", "2", "OK"})
        tap(keyboard, key);
    EXPECT_EQ(stored(1), "Kick 2");
    EXPECT_EQ(fieldTitles(names).at(1), "Kick 2");
    EXPECT_EQ(errorLines(log.lines), "");
}

// Escape in a window whose name field types ends the edit first, the name and the window staying, the keyboard
// going with its field; the next Escape, nothing typing, closes that window and leaves the routing window.
TEST_F(EditorRoutingKeyboard, EscapeEndsTheEditFirstThenClosesTheWindow)
{
    showKeyboard(true);
    ulm::CView* routing = openRouting();
    ASSERT_NE(routing, nullptr);
    ulm::CView* names = openNames(routing, "channel-names", "ui:channel-labels-window");
    ASSERT_NE(names, nullptr);
    const std::string name = stored(1);
    ulm::CView* edit = editField(names, 1);
    ASSERT_NE(edit, nullptr);
    ASSERT_NE(keyboardOf(edit), nullptr);
    const CString keyboard = keyboardOf(edit)->getFullName();
    ulm::platform::HeadlessWindow* w = contentOf(names);
    keyTo(w, 0, U'x');
    keyTo(w, ulm::platform::kKeyEscape);
    settle();
    EXPECT_EQ(nameField(names, 1)->findChild(CString("temp-editbox")), nullptr);
    EXPECT_EQ(root->findObject(keyboard), nullptr);
    EXPECT_EQ(stored(1), name);
    CObject* opener = routing->findObject(CString(".names.channel-names"));
    ASSERT_EQ(openedWindow(opener, "ui:channel-labels-window"), names);

    keyTo(w, ulm::platform::kKeyEscape);
    settle();
    EXPECT_EQ(openedWindow(opener, "ui:channel-labels-window"), nullptr);
    EXPECT_EQ(routingWindow(), routing);
}

// The knob readouts take the digit keyboard, the ratio readout the one with ":".
TEST_F(EditorRoutingKeyboard, KnobReadoutsTakeTheDigitAndRatioKeyboards)
{
    showKeyboard(true);
    LogLines log;
    const std::string controls = "ui.main-window.body.controls.";
    // The ratio is kept as its inverse.
    for (const auto& [knob, tag, keys, param, expected, shown] :
         {std::tuple{"row1.threshold", "ui:virtual-keyboard-digital", std::vector<const char*>{"-", "1", "2", "OK"},
                     "modBrindlecrest.threshold", -12.0, "-12.0"},
          std::tuple{"row1.ratio", "ui:virtual-keyboard-ratio", std::vector<const char*>{"4", ":", "1", "OK"},
                     "modBrindlecrest.ratio", 0.25, "4.00:1"}})
    {
        SCOPED_TRACE(knob);
        CObject* readout = find(controls + knob + ".knob-area.knob.readout");
        ASSERT_NE(readout, nullptr);
        const ulm::platform::PointPos at = centreOf(readout->findChild(CString("notifier")));
        ASSERT_GE(at.x, 0);
        using Type = ulm::platform::WindowEvent::Type;
        send(Type::Motion, at);
        send(Type::Press, at, ulm::platform::kButtonLeft);
        send(Type::Release, at);
        settle(0.1);
        ulm::CView* keyboard = keyboardOf(dynamic_cast<ulm::CView*>(readout->findObject(CString(".temp-editbox.readout"))));
        ASSERT_NE(keyboard, nullptr);
        EXPECT_EQ(keyboard->getAttrString("window-tag"), tag);
        for (const char* key : keys)
            tap(keyboard, key);
        EXPECT_NEAR(value(param), expected, 1e-9);
        EXPECT_EQ(ulm_test::text8(readout->getAttrString("title")), shown);
    }
    EXPECT_EQ(errorLines(log.lines), "");
}

// The three keyboards painted at both backing scales, for a look.
struct EditorKeyboardPicture : EditorRoutingKeyboard, ::testing::WithParamInterface<double>
{
    void SetUp() override
    {
        backingScale = GetParam();
        EditorRoutingKeyboard::SetUp();
    }
};

TEST_P(EditorKeyboardPicture, PaintsEachKeyboard)
{
    showKeyboard(true);
    const std::string scale = std::to_string(int(GetParam())) + "x.png";
    ulm::CView* routing = openRouting();
    ASSERT_NE(routing, nullptr);
    ulm::CView* names = openNames(routing, "channel-names", "ui:channel-labels-window");
    ASSERT_NE(names, nullptr);
    ulm::CView* letters = keyboardOf(editField(names, 0));
    ASSERT_NE(letters, nullptr);
    tap(letters, "CAPS");
    // Lit, and shown so once the pointer has left it.
    auto* caps = dynamic_cast<ulm::CView*>(letters->findObject(CString(".keys.letters.bottom.caps")));
    ASSERT_NE(caps, nullptr);
    EXPECT_EQ(caps->getAttrInt("is-active"), 1);
    sendTo(contentOf(letters), ulm::platform::WindowEvent::Type::Motion, {2, 2});
    EXPECT_TRUE(caps->isStateActive(CString("active")));
    EXPECT_EQ(paintTo(letters, ("keyboard-letters@" + scale).c_str()), 0);
    keyTo(contentOf(names), 0xE001); // escape
    settle();
    for (const auto& [knob, file] : {std::pair{"row1.threshold", "keyboard-digital@"}, std::pair{"row1.ratio", "keyboard-ratio@"}})
    {
        CObject* readout = find(std::string("ui.main-window.body.controls.") + knob + ".knob-area.knob.readout");
        click(ulm_test::text8(readout->findChild(CString("notifier"))->getFullName()));
        ulm::CView* keyboard = keyboardOf(dynamic_cast<ulm::CView*>(readout->findObject(CString(".temp-editbox.readout"))));
        ASSERT_NE(keyboard, nullptr) << knob;
        EXPECT_EQ(paintTo(keyboard, (file + scale).c_str()), 0);
        key(0xE001);
        settle();
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, EditorKeyboardPicture, ::testing::Values(1.0, 2.0));

} // namespace
