// The readout on the binding fixture: the children its attributes make, the shown text and its fallbacks, entered
// text applied as one edit (or not at all), the controller's drag and wheel, a bad template, and parameter text
// shown literally; a readout over a stored setting; knob readouts edited by keys in their edit boxes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CAppData.h"
#include "Core/CSharedAttribute.h"
#include "Other/CGfxCreators.h"
#include "UI/CTextWrapper.h"
#include "UI/CValueList.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CReadOut.h"
#include "param_controller_fixture.h"
#include "ui/text_font_support.h"
#include "window_renderer_support.h"

using namespace bindtest;
using ulm::CReadOut;

namespace {

class ReadOut : public ControllerFixture
{
public:
    // "ui.root.ro" with attrs, the templates of its children, and the further views.
    void openReadOut(Node::Attrs attrs, std::vector<Node> views = {}, std::vector<Node> uiKids = {})
    {
        for (const auto& [name, value] : Node::Attrs{{"ui-param-tag", "ui:ui-param"},
                                                     {"ui-param-controller-tag", "ui:ui-param-controller"},
                                                     {"is-vertical-controller", "true"},
                                                     {"group-selector", "0"},
                                                     {"element", "0"}})
        {
            bool given = false;
            for (const auto& attr : attrs)
                given = given || attr.first == name;
            if (!given)
                attrs.emplace_back(name, value);
        }
        views.insert(views.begin(), Node{"ui:readout", "ro", attrs});
        Node tree = withKids({}, views);
        // Whatever the readout names is made before it.
        std::vector<Node> first = support();
        const std::vector<Node> more = templates();
        first.insert(first.end(), more.begin(), more.end());
        first.insert(first.end(), uiKids.begin(), uiKids.end());
        tree.kids.at(0).kids.insert(tree.kids.at(0).kids.begin(), first.begin(), first.end());
        load(std::move(tree));
        ro = find<CReadOut>("ui.root.ro");
        ASSERT_NE(ro, nullptr);
        mouse(100, 100);
    }
    static std::vector<Node> templates()
    {
        return {Node{"template", "ui:ui-param", {}, {}, 1, "ui:ui-param"},
                Node{"template", "ui:ui-param-controller",
                     {{"active-audio-groups", ""}, {"sensitivity", "1.0"}, {"timer-tag", "ui:update-timer"},
                      {"interface-client", "ui.interface-client"}},
                     {}, 1, "ui:ui-param-controller"},
                Node{"template", "ui:value-list-manual", {}, {}, 1, "ui:value-list-manual"}};
    }
    std::string title() const { return ulm_test::text8(ro->getAttrString("title")); }
    // What the user's edit leaves as the first paragraph, then the text view's report.
    void enter(const char* text, CReadOut* into = nullptr)
    {
        into = into ? into : ro;
        ASSERT_NE(into->getTextWrapper(), nullptr);
        into->getTextWrapper()->setParagraphText(0, CString(text));
        CError* e = into->onTextChanged();
        EXPECT_EQ(e, nullptr) << regtest::errorLine(e);
        CError::release(e);
        rig.pump();
    }
    void event(CError* (CReadOut::*slot)(CAttributeMap&), double delta = 0.0)
    {
        CAttributeMap args;
        args.getOrAdd("delta").setDouble(delta);
        CError* e = (ro->*slot)(args);
        EXPECT_EQ(e, nullptr) << regtest::errorLine(e);
        CError::release(e);
        rig.pump();
    }
    void setString(const char* param, const char* text)
    {
        ulm::CUIParam* p = find<ulm::CUIParam>(std::string("ui.root.ro.") + param);
        ASSERT_NE(p, nullptr);
        p->beginEdit(0, -1, nullptr, false);
        p->setStringData(0, CString(text), 0);
        p->endEdit(false);
        rig.pump();
        takeCommands();
    }

    CReadOut* ro = nullptr;
};

TEST_F(ReadOut, WithoutBindingTypedTextIsTheTitle)
{
    openReadOut({{"needs-ui-param-controller", "true"}, {"default-value", "IN"}});
    EXPECT_EQ(ro->getUIParam(), nullptr);
    EXPECT_EQ(ro->getController(), nullptr);
    EXPECT_EQ(find("ui.root.ro.ui-param"), nullptr);
    EXPECT_EQ(ro->getElement(), -1);
    enter("{*/ui.interface-client x}");
    EXPECT_EQ(title(), "{*/ui.interface-client x}");
    event(&CReadOut::onMousePress);
    event(&CReadOut::onMouseWheel, 1.0);
    EXPECT_EQ(takeCommands(), Lines{});
}

TEST_F(ReadOut, DefaultTextBridgeAloneKeepsTheElementUnset)
{
    openReadOut({{"bridge-def", "ui.note-bridge"}, {"default-value", "none"}});
    EXPECT_EQ(ro->getUIParam(), nullptr);
    EXPECT_NE(ro->getDefaultUIParam(), nullptr);
    EXPECT_EQ(ro->getElement(), -1);
    EXPECT_FALSE(ro->isDisabled);
    // The default-text parameter's report shows "default-value"; its own text needs an element.
    EXPECT_EQ(title(), "none");
    ASSERT_EQ(ro->setAttr(CString("element"), CString("2"), true), nullptr);
    EXPECT_EQ(ro->getElement(), -1);
    EXPECT_FALSE(ro->isDisabled);
}

TEST_F(ReadOut, ShownTextAndItsFallbacks)
{
    openReadOut({{"bridge", "ui.note-bridge"}, {"bridge-def", "ui.mode-bridge"}, {"default-value", "IN"}});
    ASSERT_NE(ro->getUIParam(), nullptr);
    EXPECT_EQ(ro->getElement(), 0);
    EXPECT_FALSE(ro->isDisabled);
    EXPECT_EQ(title(), "Hello");

    // Text from outside is shown as it is, braces and all.
    setString("ui-param", "{*/ui.interface-client x}");
    EXPECT_EQ(title(), "{*/ui.interface-client x}");

    // An empty value text shows "default-value", and without one the default-text parameter's text.
    setString("ui-param", "");
    EXPECT_EQ(title(), "IN");
    ASSERT_EQ(ro->setAttrLiteral(CString("default-value"), CString(), true), nullptr);
    setString("ui-param", "x");
    setString("ui-param", "");
    EXPECT_EQ(title(), "Soft");

    // Any negative element disables the view and shows "default-value".
    ASSERT_EQ(ro->setAttrLiteral(CString("default-value"), CString("IN"), true), nullptr);
    for (const char* element : {"-1", "-3"})
    {
        ASSERT_EQ(ro->setAttr(CString("element"), CString(element), true), nullptr);
        EXPECT_TRUE(ro->isDisabled) << element;
    }
    ASSERT_EQ(ro->setAttr(CString("element"), CString("-1"), true), nullptr);
    EXPECT_EQ(title(), "IN");
    ASSERT_EQ(ro->setAttr(CString("element"), CString("0"), true), nullptr);
    EXPECT_FALSE(ro->isDisabled);

    // The same element again does not refresh the title.
    ASSERT_EQ(ro->setAttrLiteral(CString("title"), CString("stale"), true), nullptr);
    ASSERT_EQ(ro->setAttr(CString("element"), CString("0"), true), nullptr);
    EXPECT_EQ(title(), "stale");
}

TEST_F(ReadOut, EnteredTextIsOneEditOrNone)
{
    openReadOut({{"bridge", "ui.note-bridge"}, {"default-value", "Hello"}});
    const std::string l = listener("note");
    // The shown text, and an empty one standing for "default-value" equal to it, send nothing.
    enter("Hello");
    enter("");
    EXPECT_EQ(takeCommands(), Lines{});
    EXPECT_EQ(title(), "Hello");

    enter("World");
    const Lines sent = takeCommands();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].rfind("create-undo-data ", 0), 0u);
    EXPECT_EQ(sent[1].rfind("change-param " + l + " ", 0), 0u);
    EXPECT_NE(sent[1].find("'World'"), std::string::npos);
    EXPECT_EQ(sent[2].rfind("submit-undo-data ", 0), 0u);
    EXPECT_EQ(title(), "World");

    // An empty entry applies "default-value".
    enter("");
    EXPECT_EQ(takeCommands().size(), 3u);
    EXPECT_EQ(title(), "Hello");
}

TEST_F(ReadOut, KnobReadoutWheelsButDoesNotDrag)
{
    Node::Attrs knob = {{"needs-ui-param-controller", "true"},
                        {"is-ui-param-controller-drag-disabled", "true"},
                        {"is-editbox-on-singleclick", "true"},
                        {"accept-chars", "0123456789.,-"},
                        {"max-paragraph-length", "7"},
                        {"tab-group", "knobs"},
                        {"value-list-manual-tag", "ui:value-list-manual"}};
    Node::Attrs second = knob;
    second.insert(second.end(), {{"bridge", "ui.gain-bridge"}, {"ui-param-tag", "ui:ui-param"},
                                 {"ui-param-controller-tag", "ui:ui-param-controller"}, {"group-selector", "0"},
                                 {"element", "0"}});
    knob.emplace_back("bridge", "ui.mix-bridge");
    openReadOut(knob, {Node{"ui:readout", "ro2", second}});
    // Both join the tab group "knobs" in order, which Tab walks.
    auto* group = find<ulm::CValueList>("ui.root.tab-group-value-list-knobs");
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->getValues().count(), 2);
    EXPECT_EQ(*group->getValues()[0], "ui.root.ro");
    EXPECT_EQ(*group->getValues()[1], "ui.root.ro2");
    ASSERT_NE(ro->getController(), nullptr);
    const std::string before = title();
    event(&CReadOut::onMousePress);
    moveBy(0, -10);
    event(&CReadOut::onMouseMove);
    event(&CReadOut::onMouseRelease);
    EXPECT_EQ(takeCommands(), Lines{});
    event(&CReadOut::onMouseWheel, 1.0);
    EXPECT_EQ(takeCommands().size(), 3u);
    EXPECT_NE(title(), before);

    // Typed text goes through the converter: decimal comma and sign, one undo step each; the gain's range ends
    // at -12.
    enter("12,5");
    const Lines sent = takeCommands();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_NE(sent[1].find("{12.5}"), std::string::npos) << sent[1];
    auto* gain = find<CReadOut>("ui.root.ro2");
    ASSERT_NE(gain, nullptr);
    for (const auto& [typed, value] : std::vector<std::pair<const char*, const char*>>{
             {"-12,5", "{-12}"}, {"-3,25", "{-3.25}"}, {"7,5", "{7.5}"}})
    {
        SCOPED_TRACE(typed);
        enter(typed, gain);
        const Lines edit = takeCommands();
        ASSERT_EQ(edit.size(), 3u);
        EXPECT_EQ(edit[0].rfind("create-undo-data ", 0), 0u);
        EXPECT_NE(edit[1].find(value), std::string::npos) << edit[1];
        EXPECT_EQ(edit[2].rfind("submit-undo-data ", 0), 0u);
    }
}

// The instance-name readout: its own name while it has one, else the host's track name, following both.
TEST_F(ReadOut, InstanceNameFallsBackToTheTrackName)
{
    openReadOut({{"bridge", "ui.note-bridge"}, {"bridge-def", "ui.track-bridge"}}, {},
                {bridgeNode("track-bridge", "group-names")});
    ASSERT_NE(ro->getDefaultUIParam(), nullptr);
    struct Step
    {
        const char* param;
        const char* text;
        const char* shown;
    };
    for (const Step& step : {Step{"ui-param", "", "A"}, Step{"ui-param-def", "Track 2", "Track 2"},
                             Step{"ui-param", "Mine", "Mine"}, Step{"ui-param-def", "Track 3", "Mine"},
                             Step{"ui-param", "", "Track 3"}})
    {
        SCOPED_TRACE(std::string(step.param) + " '" + step.text + "'");
        setString(step.param, step.text);
        EXPECT_EQ(title(), step.shown);
    }
    // Entering the track name shown gives the instance that name; an empty entry clears it again.
    enter("Track 3");
    EXPECT_EQ(takeCommands().size(), 3u);
    CString instance;
    ro->getUIParam()->getValueText(0, instance, -1, -1, 0);
    EXPECT_EQ(ulm_test::text8(instance), "Track 3");
    enter("Mine");
    takeCommands();
    enter("");
    EXPECT_EQ(takeCommands().size(), 3u);
    EXPECT_EQ(title(), "Track 3");
}

TEST_F(ReadOut, DraggingChangesTheElement)
{
    openReadOut({{"bridge", "ui.mix-bridge"}, {"needs-ui-param-controller", "true"}});
    ulm::CUIParam* p = ro->getUIParam();
    const double start = p->getNormValue(0, -1)[0];
    event(&CReadOut::onMousePress);
    moveBy(0, -2);
    event(&CReadOut::onMouseMove);
    event(&CReadOut::onMouseRelease);
    EXPECT_NEAR(p->getNormValue(0, -1)[0], start + 2 * kPixel, 1e-9);
}

TEST_F(ReadOut, MissingTemplateFailsInit)
{
    Node tree = withKids({}, {Node{"ui:readout", "ro", {{"bridge", "ui.mix-bridge"},
                                                        {"ui-param-tag", "ui:no-such-param"}}}});
    const std::vector<Node> first = templates();
    tree.kids.at(0).kids.insert(tree.kids.at(0).kids.begin(), first.begin(), first.end());
    CError* e = loadTree(std::move(tree));
    ASSERT_NE(e, nullptr);
    const std::string text = ulm_test::text8(CError::getText(e));
    CError::release(e);
    EXPECT_NE(text.find("Run-time template 'ui:no-such-param' does not exist."), std::string::npos) << text;
    EXPECT_NE(text.find("UI/Controls/CReadOut"), std::string::npos) << text;
}

} // namespace

namespace {

// A readout over a stored setting: a shared attribute, no bridge.
class SharedReadOut : public ReadOut
{
public:
    SharedReadOut()
    {
        ulm::CAppData::createScope(ulm::CAppData::kScopeLocal, CString("Maker"), CString("Audio Plug-Ins"),
                                   CString("Product"));
    }
    ~SharedReadOut() override
    {
        if (editor) editor->destroy();
        editor = nullptr;
        ulm::CAppData::destroyScope(ulm::CAppData::kScopeLocal);
    }
    std::string stored() const { return ulm_test::text8(find("ui.label")->getAttrString("text")); }
};

TEST_F(SharedReadOut, ShowsAndWritesTheSharedAttribute)
{
    openReadOut({{"shared-attribute", "ui.label"}, {"shared-attribute-name", "text"}, {"default-value", "IN"}},
                {},
                {Node{"core:shared-attribute", "label",
                      {{"storage-type", "local"}, {"attribute", "text"}, {"data-name", "channel-label"},
                       {"def-value", "Kick"}}}});
    rig.pump();
    ASSERT_NE(ro->getUIParam(), nullptr);
    EXPECT_EQ(ro->getElement(), 0);
    EXPECT_FALSE(ro->isDisabled);
    EXPECT_EQ(title(), "Kick");

    // Entered text is written to the setting as typed, never to a parameter, and shown from there.
    enter("Snare {*/ui.interface-client x}");
    EXPECT_EQ(stored(), "Snare {*/ui.interface-client x}");
    EXPECT_EQ(title(), "Snare {*/ui.interface-client x}");
    // The shown text again writes nothing; an empty entry writes "default-value".
    enter("Snare {*/ui.interface-client x}");
    EXPECT_EQ(stored(), "Snare {*/ui.interface-client x}");
    enter("");
    EXPECT_EQ(stored(), "IN");
    EXPECT_EQ(title(), "IN");

    // A change made elsewhere is shown; an empty setting shows "default-value".
    auto* label = find<ulm::CSharedAttribute>("ui.label");
    ASSERT_NE(label, nullptr);
    ASSERT_EQ(label->setValue(CString("Hat")), nullptr);
    rig.pump();
    EXPECT_EQ(title(), "Hat");
    ASSERT_EQ(label->setValue(CString()), nullptr);
    rig.pump();
    EXPECT_EQ(title(), "IN");
    EXPECT_EQ(takeCommands(), Lines{});
}

} // namespace

namespace {

// Two knob readouts as the product configures them, in a window with a renderer, edited by keys through it.
class KnobReadouts : public ReadOut
{
public:
    static void SetUpTestSuite()
    {
        CError* e = ulm::addGfxCreators();
        ASSERT_EQ(e, nullptr) << regtest::errorLine(e);
        ReadOut::SetUpTestSuite();
    }
    static void TearDownTestSuite()
    {
        ReadOut::TearDownTestSuite();
        ulm::CClassRegistry::removeArea(ulm::getGfxCreatorArea());
    }
    // The text fixture's typeface "test", loaded beside the binding fixture's shared objects for this test.
    KnobReadouts()
    {
        std::vector<Node> styles;
        const char* names[5] = {"bold", "bold-italic", "italic", "regular", "superscript"};
        for (int s = 0; s < 5; ++s)
        {
            const std::string file = std::string("KnobFonts/") + names[s] + ".fnt";
            fonts.blobs[file] = texttest::fontBytes(texttest::kAdvance[s], s == ulm::CFontObject::kRegular);
            styles.push_back(Node{"core:object", names[s], {{"is-font-style", "true"}, {"file", file}}});
        }
        fonts.blobs["KnobFonts.xml"] = xmltest::compile(Node{"", "", {}, {Node{"font", "test", {}, styles}}});
        CObject* shared = CObject::getSharedRoot();
        EXPECT_EQ(shared->findObject(CString("font")), nullptr);
        fontFolder = pitest::make<CObject>(shared, "core:object", "font", {});
        CError* e = ulm::loadXMLData(*fontFolder, CString("KnobFonts.xml"), false);
        EXPECT_EQ(e, nullptr) << regtest::errorLine(e);
        CError::release(e);
    }
    ~KnobReadouts() override
    {
        if (editor) editor->destroy();
        editor = nullptr;
        if (fontFolder) fontFolder->destroy();
    }

    static Node knobReadout(const char* name, const char* bridge)
    {
        return Node{"ui:readout", name,
                    {{"bridge", bridge}, {"font-name", "shared::font.test"}, {"text-alignment", "left"}, {"group-selector", "0"}, {"element", "0"}, {"ui-param-tag", "ui:ui-param"},
                     {"needs-ui-param-controller", "true"}, {"ui-param-controller-tag", "ui:ui-param-controller"},
                     {"is-ui-param-controller-drag-disabled", "true"}, {"is-read-only", "true"},
                     {"is-editbox-on-singleclick", "true"}, {"editbox-popup-tag", "test:editbox-popup"},
                     {"editbox-placement", "overlay"}, {"accept-chars", "0123456789.,-"},
                     {"max-paragraph-length", "7"}, {"tab-group", "knobs"},
                     {"value-list-manual-tag", "ui:value-list-manual"}, {"placement", "top"}, {"width", "60"},
                     {"height", "20"}}};
    }
    void openKnobs()
    {
        Node tree = uitest::ViewFixture::renderedWindow({knobReadout("ro", "ui.gain-bridge"), knobReadout("ro2", "ui.mix-bridge")});
        std::vector<Node> first = support();
        const std::vector<Node> more = templates();
        first.insert(first.end(), more.begin(), more.end());
        // The edit box: a frame whose field is a readout without a bridge, taking what the owner hands over.
        first.push_back(Node{"template", "test:editbox-popup", {{"placement", "overlay"}},
                             {Node{"ui:readout", "readout",
                                   {{"font-name", "shared::font.test"}, {"text-alignment", "left"},
                                    {"is-read-only", "false"}, {"is-focusable", "1"}, {"is-accept-enter", "true"},
                                    {"width", "60"}, {"height", "20"}, {"placement", "top"},
                                    {"title", "{/^ title}"}, {"paragraph-index", "{/^ paragraph-index}"},
                                    {"temp-editbox-owner", "{/^ temp-editbox-owner}"},
                                    {"tab-group", "{/^ tab-group}"}, {"accept-chars", "{/^ accept-chars}"},
                                    {"max-paragraph-length", "{/^ max-paragraph-length}"},
                                    {"value-list-manual-tag", "ui:value-list-manual"}}}},
                             1, "ui:view"});
        tree.kids.at(0).kids.insert(tree.kids.at(0).kids.begin(), first.begin(), first.end());
        load(std::move(tree));
        ro = find<CReadOut>("ui.root.ro");
        ASSERT_NE(ro, nullptr);
        layout();
        takeCommands();
    }
    void layout()
    {
        ASSERT_EQ(find<ulm::CView>("ui.root")->requestViewAreaUpdate(), nullptr);
        rig.pump();
    }
    ulm::CObject* renderer() const { return find("ui.root.window-renderer"); }
    ulm::CView* focus() const { return find<ulm::CWindowSharedData>("ui.window-shared-data")->getFocusView(); }
    void key(int code, bool shift = false)
    {
        EXPECT_EQ(uitest::WindowRendererFixture::run(renderer(), "key-press",
                                                     {{"keycode", std::to_string(code)}, {"is-ctrl", "0"},
                                                      {"is-shift", shift ? "1" : "0"}}),
                  "");
        rig.pump();
    }
    void type(const std::string& text)
    {
        for (char c : text)
            key(c);
    }
    // A click on a readout's text: press and release, then the layout pass that opens the box.
    void click(CReadOut* r)
    {
        for (const char* event : {"mouse-press", "mouse-release"})
            EXPECT_EQ(uitest::WindowRendererFixture::run(r, event, {{"x", "2"}, {"y", "2"}, {"is-button-l", "1"}}),
                      "");
        layout();
    }
    std::string field(const char* owner) const
    {
        auto* f = find<CReadOut>(std::string("ui.root.") + owner + ".temp-editbox.readout");
        return f ? ulm_test::text8(f->getTextWrapper()->getParagraph(0).text) : "<no box>";
    }

    static constexpr int kEnter = 0xE006;
    static constexpr int kTab = 0xE005;
    xmltest::TestResources fonts;
    CObject* fontFolder = nullptr;
};

TEST_F(KnobReadouts, TypedValuesApplyAndTabMovesToTheNextBox)
{
    openKnobs();
    auto* ro2 = find<CReadOut>("ui.root.ro2");
    ASSERT_NE(ro2, nullptr);
    click(ro);
    ASSERT_EQ(field("ro"), "1.00");
    EXPECT_EQ(focus(), find("ui.root.ro.temp-editbox.readout"));

    // Only the accepted characters, at most seven; the selected text is replaced.
    type("x-12,5000");
    EXPECT_EQ(field("ro"), "-12,500");
    for (int i = 0; i < 2; ++i)
        key(0xE004);
    EXPECT_EQ(field("ro"), "-12,5");

    // Tab commits through the converter as one edit (the gain's range ends at -12) and opens the next box.
    key(kTab);
    layout();
    Lines sent = takeCommands();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].rfind("create-undo-data ", 0), 0u);
    EXPECT_NE(sent[1].find("{-12}"), std::string::npos) << sent[1];
    EXPECT_EQ(sent[2].rfind("submit-undo-data ", 0), 0u);
    EXPECT_EQ(find("ui.root.ro.temp-editbox"), nullptr);
    ASSERT_EQ(field("ro2"), "50.00");
    EXPECT_EQ(focus(), find("ui.root.ro2.temp-editbox.readout"));

    // Shift+Tab goes back, showing the value as applied; the untouched box sends nothing.
    key(kTab, true);
    layout();
    EXPECT_EQ(takeCommands(), Lines{});
    ASSERT_EQ(field("ro"), "-12.00");
    EXPECT_EQ(find("ui.root.ro2.temp-editbox"), nullptr);
    key(kTab);
    layout();
    ASSERT_EQ(field("ro2"), "50.00");

    type("7,5");
    key(kEnter);
    layout();
    sent = takeCommands();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_NE(sent[1].find("{7.5}"), std::string::npos) << sent[1];
    EXPECT_EQ(find("ui.root.ro2.temp-editbox"), nullptr);
}

} // namespace
