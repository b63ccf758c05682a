// The alternative readout on the binding fixture: the shown text and its default, the commit at blur (once, only
// a change, an empty edit as "default-value", a refused text put back), copy and paste, and parameter text kept
// literally.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CClassRecord.h"
#include "Core/CClipboard.h"
#include "UI/Controls/CReadOutAlt.h"
#include "param_controller_fixture.h"

using namespace bindtest;
using ulm::CReadOutAlt;

namespace {

// "test:event-count": counts the events it listens to with "heard" and keeps the last "text" argument.
class EventCount : public CObject
{
public:
    static CObject* create() { return new EventCount; }
    static void setupClass(ulm::CClassRecord& record)
    {
        CObject::setupClass(record);
        // Ties the event name "heard" to onHeard, which is the name open() asks the readout's
        // reports to arrive under.
        ULM_BIND_EVENT_ARGS(record, "Test/EventCount", EventCount, "heard", onHeard);
    }
    CError* onHeard(CAttributeMap& arguments)
    {
        ++count;
        // A report without "text" still counts, and lastText then keeps the text of the report
        // before it.
        if (ulm::CAttribute* text = arguments.find("text"))
            lastText = ulm_test::text8(text->getString());
        return nullptr;
    }
    int count = 0;
    std::string lastText;
};

// The row with the empty name and null functions ends the table, so new rows go above it.
const ulm::CCreatorRow kAltReadoutRows[] = {{"test:event-count", &EventCount::create, &EventCount::setupClass},
                                  {"", nullptr, nullptr}};
const ulm::CCreatorArea kAltReadoutArea = {"ui-readout-alt-binding-test",
                                 {kAltReadoutRows, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};

class ReadOutAltBinding : public ControllerFixture
{
public:
    // The area is added before the base fixture's own setup, so "test:event-count" is known by the
    // time a scene is loaded.
    static void SetUpTestSuite()
    {
        ASSERT_EQ(ulm::CClassRegistry::addArea(kAltReadoutArea), nullptr);
        ControllerFixture::SetUpTestSuite();
    }
    // Undoes the setup in reverse order: the area goes last, after the base fixture has finished
    // with its classes.
    static void TearDownTestSuite()
    {
        ControllerFixture::TearDownTestSuite();
        ulm::CClassRegistry::removeArea(kAltReadoutArea);
    }

    // "ui.root.ro" bound to bridge, element 0, with attrs, and an event counter listening to its reports.
    void open(const char* bridge, Node::Attrs attrs = {})
    {
        attrs.insert(attrs.end(), {{"bridge", bridge}, {"ui-param-tag", "ui:ui-param"}, {"group-selector", "0"},
                                   {"element", "0"}});
        Node tree = withKids({Node{"test:event-count", "count"}}, {Node{"ui:readout-alt", "ro", attrs}});
        // The support nodes and the "ui:ui-param" template go in front of the first child's own
        // children. The template's tag is the one the readout names in "ui-param-tag".
        std::vector<Node> first = support();
        first.push_back(Node{"template", "ui:ui-param", {}, {}, 1, "ui:ui-param"});
        tree.kids.at(0).kids.insert(tree.kids.at(0).kids.begin(), first.begin(), first.end());
        load(std::move(tree));
        ro = find<CReadOutAlt>("ui.root.ro");
        count = find<EventCount>("ui.count");
        // Stops here if a lookup failed or the readout got no parameter, because the next line and
        // value() use these pointers unchecked.
        ASSERT_TRUE(ro && count && ro->getUIParam());
        count->listenObject(ro->getFullName(), CString("editbox-text-changed"), CString("heard"));
    }
    std::string title() const { return ulm_test::text8(ro->getAttrString("title")); }
    std::string shown() const { return ulm_test::text8(ro->getEditText()); }
    // Reads the parameter itself, not the readout, so a test can tell the stored value from the
    // shown text.
    std::string value() const
    {
        CString text;
        ro->getUIParam()->getValueText(0, text, -1, -1, 0);
        return ulm_test::text8(text);
    }
    // Takes over the error: its text is put in the failure message before the release, and pumping
    // then lets the call's effects arrive before the test looks.
    void check(CError* e)
    {
        EXPECT_EQ(e, nullptr) << regtest::errorLine(e);
        CError::release(e);
        rig.pump();
    }
    // A focus without Tab, the edited text, and the blur.
    void edit(const char* text)
    {
        CAttributeMap arguments;
        check(ro->onFocus(arguments));
        check(ro->setEditText(CString::fromUtf8(text)));
        check(ro->onBlur());
    }
    // Changes the value from the parameter's side, as an outside edit would. The commands this
    // causes are taken and dropped, so a later takeCommands() returns only what the readout sent.
    void setValue(const char* text)
    {
        ulm::CUIParam* p = ro->getUIParam();
        p->beginEdit(0, -1, nullptr, false);
        p->setStringData(0, CString::fromUtf8(text), 0);
        p->endEdit(false);
        rig.pump();
        takeCommands();
    }

    CReadOutAlt* ro = nullptr;
    EventCount* count = nullptr;
};

TEST_F(ReadOutAltBinding, ShownTextFollowsTheValueLiterallyOrTheDefault)
{
    open("ui.note-bridge", {{"default-value", "IN"}});
    EXPECT_EQ(ro->getElement(), 0);
    EXPECT_FALSE(ro->isDisabled);
    EXPECT_EQ(shown(), "Hello");
    setValue("{*/ui.interface-client x}");
    EXPECT_EQ(shown(), "{*/ui.interface-client x}");
    EXPECT_EQ(title(), "{*/ui.interface-client x}");
    // An empty value shows the default "IN", where the bound text would otherwise be blank.
    setValue("");
    EXPECT_EQ(shown(), "IN");
}

TEST_F(ReadOutAltBinding, BlurAppliesAChangeOnceAndAnEmptyEditAsTheDefault)
{
    open("ui.note-bridge", {{"default-value", "Hi"}});
    // No change: nothing sent, nothing announced, the value stays.
    edit("Hello");
    EXPECT_EQ(takeCommands(), Lines{});
    EXPECT_EQ(count->count, 0);

    edit("World");
    const Lines sent = takeCommands();
    // Must hold before the indexing below: one commit is an undo opening, the value change and an
    // undo closing.
    ASSERT_EQ(sent.size(), 3u);
    // rfind with position 0 can match only at the start, so this checks a prefix.
    EXPECT_EQ(sent[0].rfind("create-undo-data ", 0), 0u);
    EXPECT_NE(sent[1].find("'World'"), std::string::npos) << sent[1];
    EXPECT_EQ(sent[2].rfind("submit-undo-data ", 0), 0u);
    EXPECT_EQ(count->count, 1);
    EXPECT_EQ(count->lastText, "World");
    EXPECT_EQ(value(), "World");
    EXPECT_EQ(shown(), "World");

    edit("");
    EXPECT_EQ(takeCommands().size(), 3u);
    EXPECT_EQ(count->count, 2);
    // The report carries the text as typed, which is empty, while the parameter receives "Hi".
    EXPECT_EQ(count->lastText, "");
    EXPECT_EQ(value(), "Hi");
    EXPECT_EQ(shown(), "Hi");
}

TEST_F(ReadOutAltBinding, TextTheConverterRefusesGivesWayToTheValueText)
{
    open("ui.mix-bridge");
    const std::string before = value();
    // With an empty starting value, the comparisons below could not show that the old text came
    // back.
    ASSERT_FALSE(before.empty());
    edit("abc");
    EXPECT_EQ(value(), before);
    EXPECT_EQ(shown(), before);
    EXPECT_EQ(title(), before);
    // The refused edit is still announced once, although the value did not change.
    EXPECT_EQ(count->count, 1);
}

TEST_F(ReadOutAltBinding, CopyTakesTheWholeTextAndPasteReplacesAndAppliesIt)
{
    open("ui.note-bridge");
    check(ro->runEvent(CString("copy")));
    CString copied;
    ulm::CClipboard::getText(copied);
    EXPECT_EQ(ulm_test::text8(copied), "Hello");

    // Pasted text is never expanded.
    ulm::CClipboard::setText(CString("{*/ui.interface-client x}"));
    // No focus or blur surrounds this call, so the three commands come from the paste itself.
    check(ro->runEvent(CString("paste")));
    EXPECT_EQ(takeCommands().size(), 3u);
    EXPECT_EQ(value(), "{*/ui.interface-client x}");
    EXPECT_EQ(shown(), "{*/ui.interface-client x}");
    EXPECT_EQ(ro->getCaret(), -1);
}

TEST_F(ReadOutAltBinding, FontErrors)
{
    open("ui.note-bridge");
    // Each pair is a font name and the message it must cause: an empty name and an unknown one
    // fail differently.
    for (const auto& [font, message] : std::vector<std::pair<const char*, const char*>>{
             {"", "Attribute 'font-name' is empty"}, {"shared::font.none", "Font 'shared::font.none' not found."}})
    {
        CError* e = ro->setAttr(CString("font-name"), CString(font), true);
        ASSERT_NE(e, nullptr) << font;
        // Copied into a std::string first, since the error is released before the checks read its
        // text.
        const std::string text = ulm_test::text8(CError::getText(e));
        CError::release(e);
        EXPECT_NE(text.find(message), std::string::npos) << text;
        EXPECT_NE(text.find("UI/Controls/CReadOutAlt"), std::string::npos) << text;
    }
}

} // namespace
