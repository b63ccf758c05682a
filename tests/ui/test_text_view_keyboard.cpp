// The on-screen keyboards in a realised window on the headless window system: focus on a field that allows the
// keyboard opens the keyboard its "virtual-keyboard-tag" names as a pop-up of the field, and clicks on the pop-up's
// keys, routed by the keyboard's window, type into the field (which keeps the focus), lower case until the caps key
// is active.
#include <gtest/gtest.h>

#include "Core/CApplication.h"
#include "text_view_input_fixture.h"
#include "ui/text_font_support.h"
#include "view_rows_fixture.h"
#include "window_renderer_support.h"

using namespace ulm;
using namespace inputtext;

namespace {

// A key of an on-screen keyboard: releasing it runs "virtual-keyboard-press" on the view that opened the keyboard
// with the key's text and the path of the keyboard's caps key, as "ui:param" records of its parameter object.
Node key(const std::string& name, const char* text)
{
    const auto param = [](const char* attr, const char* value) {
        return Node{"ui:param-data", "param", {{"attr", attr}, {"value", value}}};
    };
    const Node params{"core:object", "params", {}, {param("key", text), param("caps-button", "{/^^^ caps-button}")}};
    const Node command{"ui:view-command", "press",
                       {{"on-event", "mouse-release"}, {"run-event", "virtual-keyboard-press"},
                        {"run-event-target", "{/^ opener}"}, {"run-event-params", ".params"},
                        {"is-run-event-bridged", "false"}},
                       {params}};
    return Node{"ui:view", name.c_str(),
                {{"opener", "{/^ opener}"}, {"caps-button", "{/^ caps-button}"}, {"is-active", "0"},
                 {"placement", "left"}, {"width", "16"}, {"height", "16"}},
                {command}};
}

// The three keyboards: letters with a caps and a space key, digits, and the special keys.
std::vector<Node> keyboards()
{
    const std::vector<const char*> special{"Bkspace", "Tab", "OK", "Cancel"};
    const std::vector<const char*> digits{"7", "8", "9", "4", "5", "6", "1", "2", "3", ".", "0"};
    std::vector<const char*> letters;
    for (const char* c : {"Q", "W", "E", "R", "T", "Y", "U", "I", "O", "P", "A", "S", "D", "F", "G", "H", "J", "K",
                          "L", "Z", "X", "C", "V", "B", "N", "M", "CAPS", " "})
        letters.push_back(c);
    const auto board = [&](const char* name, std::vector<std::vector<const char*>> blocks) {
        Node t = uitest::WindowRendererFixture::windowTemplate(
            name, {{"is-helper-window", "1"}, {"is-local-popup", "1"}, {"window", "{full-name}.window-renderer"}, {"width", "720"}, {"height", "80"}, {"caps-button", "{full-name}.caps"}});
        std::vector<Node> keys;
        int32_t n = 0;
        for (const auto& block : blocks)
            for (const char* text : block)
                keys.push_back(key(std::string(text) == "CAPS" ? "caps" : "k" + std::to_string(n++), text));
        t.kids.insert(t.kids.begin(), keys.begin(), keys.end());
        return t;
    };
    std::vector<const char*> digitsMinus = digits, digitsRatio = digits;
    digitsMinus.push_back("-");
    digitsRatio.push_back(":");
    return {board("ui:virtual-keyboard", {letters, digitsMinus, special}),
            board("ui:virtual-keyboard-digital", {digitsMinus, special}),
            board("ui:virtual-keyboard-ratio", {digitsRatio, special})};
}

class TextViewKeyboard : public uitest::ViewFixtureWithRows<kInputTextArea, uitest::WindowRendererFixture>
{
public:
    using Base = uitest::ViewFixtureWithRows<kInputTextArea, uitest::WindowRendererFixture>;
    static void SetUpTestSuite()
    {
        for (CError* e : {addGfxCreators(), addUIServiceCreators()})
            ASSERT_EQ(e, nullptr) << uitest::errorText(e);
        Base::SetUpTestSuite();
    }
    static void TearDownTestSuite()
    {
        Base::TearDownTestSuite();
        CClassRegistry::removeArea(getUIServiceCreatorArea());
        CClassRegistry::removeArea(getGfxCreatorArea());
    }

    TextViewKeyboard()
    {
        texttest::addTextResources(resources);
        CApplication::destroySharedObject();
        CError* e = CApplication::initSharedObject(CString("TextShared.xml"));
        EXPECT_EQ(e, nullptr) << uitest::errorText(e);
        CError::release(e);
    }

    static Node field(const char* name, Node::Attrs attrs)
    {
        for (const auto& a : Node::Attrs{{"font-name", "shared::font.test"}, {"text-alignment", "left"},
                                         {"text-alignment-v", "top"}, {"is-read-only", "false"}, {"is-focusable", "1"},
                                         {"is-virtual-keyboard-allowed", "true"}, {"placement", "top"},
                                         {"width", "200"}, {"height", "compact"}, {"title", ""}})
            attrs.push_back(a);
        return Node{"ui:textview", name, std::move(attrs)};
    }

    CTextView* textView(const char* name) const
    {
        return dynamic_cast<CTextView*>(tree_->findObject(CString((std::string("ui.main-window.") + name).c_str())));
    }

    // Focus by click on the field, then its area update, which opens the keyboard; the keyboard's window view.
    CView* openKeyboard(CTextView* f)
    {
        CAttributeMap arguments;
        arguments.getOrAdd("key-focus-view").setString(f->getFullName());
        arguments.getOrAdd("is-tab").setInt(0);
        CError* e = win()->runEvent(CString("change-key-focus"), arguments);
        EXPECT_EQ(e, nullptr) << uitest::errorText(e);
        CError::release(e);
        e = f->requestViewAreaUpdate();
        EXPECT_EQ(e, nullptr) << uitest::errorText(e);
        CError::release(e);
        loop->pump();
        auto* r = dynamic_cast<CWindowRenderer*>(tree_->findObject(f->getPopupPath()));
        return r ? r->getWindowView() : nullptr;
    }

    // A click on a key: press and release at its centre through the keyboard window's mouse routing; the first
    // error line or "".
    std::string press(CView* keyboard, const char* keyName)
    {
        auto* k = dynamic_cast<CView*>(keyboard->findObject(CString((std::string(".") + keyName).c_str())));
        CWindowRenderer* r = keyboard->getWindowRenderer();
        if (!k || !r)
            return std::string("no key ") + keyName;
        const platform::PointPos origin = r->getActualPosition();
        const double b = r->getBackingScale();
        const double* rect = k->lastTotalRect();
        const std::string x = std::to_string(origin.x + (rect[0] + rect[2] / 2) / b);
        const std::string y = std::to_string(origin.y + (rect[1] + rect[3] / 2) / b);
        for (const char* down : {"1", "0"})
        {
            const std::string text =
                run(r, "mouse-button", {{"button", "76"}, {"is-button-down", down}, {"x", x}, {"y", y}});
            if (!text.empty())
                return text;
        }
        loop->pump();
        return "";
    }

    painttest::SceneResources resources;
};

TEST_F(TextViewKeyboard, TheKeyboardOpensFromAFieldAndItsKeysTypeIntoIt)
{
    Node top = tree({Node{"ui:global-settings", "global-settings", {{"show-virtual-keyboard", "true"}}},
                     mainWindow({}, {field("f", {{"virtual-keyboard-tag", "ui:virtual-keyboard"}}), field("n", {{"virtual-keyboard-tag", "ui:virtual-keyboard-ratio"}})})},
                    keyboards());
    // Windows open through the shared data's opener.
    for (Node& kid : top.kids[0].kids)
        if (kid.tag == "ui:window-shared-data")
            kid.kids = {Node{"ui:window-closer", "window-closer"},
                        Node{"ui:window-opener", "window-opener",
                             {{"interval-timer-tag", "ui:interval-timer"}, {"update-interval", "0.2"}, {"wait-timeout", "5"}}}};
    ASSERT_NE(loadWindows(top), nullptr) << lastError;
    CTextView* f = textView("f");
    ASSERT_NE(f, nullptr);
    CView* board = openKeyboard(f);
    ASSERT_NE(board, nullptr) << ulm_test::text8(f->getPopupPath());
    EXPECT_EQ(board->getAttrString("window-tag"), "ui:virtual-keyboard");
    EXPECT_EQ(win()->getAttrString("last-virtual-keyboard"), f->getPopupPath());

    // Letters type lower case until caps is on; digits and backspace pass through (7, 8 and Bkspace).
    for (const char* k : {"k0", "caps", "k0", "k27", "caps", "k1", "k28", "k39"})
        EXPECT_EQ(press(board, k), "") << k;
    EXPECT_EQ(TextInputFixture::text(f), "qQ7w");
    EXPECT_EQ(shared()->getFocusView(), f);

    // The ratio keyboard of the second field replaces the first one.
    const CString first = f->getPopupPath();
    CView* ratio = openKeyboard(textView("n"));
    ASSERT_NE(ratio, nullptr);
    EXPECT_EQ(ratio->getAttrString("window-tag"), "ui:virtual-keyboard-ratio");
    loop->pump();
    EXPECT_EQ(tree_->findObject(first), nullptr);
    EXPECT_EQ(press(ratio, "k11"), "");
    EXPECT_EQ(press(ratio, "k6"), "");
    EXPECT_EQ(TextInputFixture::text(textView("n")), ":1");
}

} // namespace
