// The control array on the binding fixture: objects made from the title list and released when it shrinks,
// values shown through the value list with the unknown text and the "error" state, the texts' markers and
// separator, choices written with or without one combined undo step, unique values, toggling to the default,
// attribute mode passing the choice on, and the values kept while the parameter is unusable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UI/CControlArray.h"
#include "UI/CValueList.h"
#include "binding_test_support.h"

using namespace bindtest;
using ulm::CControlArray;
using ulm::CUIParam;
using ulm::CView;
using ulm::SElementValues;

namespace {

using Lines = std::vector<std::string>;

// "test:popup-echo": records "index object-value object-value-string is-internal" of each "popup-result".
class CPopupEcho : public CObject
{
public:
    static CObject* create() { return new CPopupEcho; }
    static void setupClass(ulm::CClassRecord& record)
    {
        // The base class registers first, so the event bound below is added to a record that
        // already carries what CObject sets up.
        CObject::setupClass(record);
        ULM_BIND_EVENT_ARGS(record, "Test/CPopupEcho", CPopupEcho, "popup-result", onPopupResult);
    }
    // Gives one line with four fields in a fixed order. An argument that was not passed becomes
    // "-", so a test can tell a forwarding gap from a wrong value. Returning null tells the sender
    // that the event went through.
    CError* onPopupResult(CAttributeMap& arguments)
    {
        std::string line;
        for (const char* name : {"index", "object-value", "object-value-string", "is-internal"})
        {
            ulm::CAttribute* a = arguments.find(name);
            line += (line.empty() ? "" : " ") + (a ? ulm_test::text8(a->getString()) : std::string("-"));
        }
        heard.push_back(line);
        return nullptr;
    }
    // Lines stay in order of arrival and are not cleared between events, so a test compares the
    // full history since the object was created.
    Lines heard;
};

// The table is handed over without a length; the row with the empty name and null functions marks
// its end.
const ulm::CCreatorRow kRows[] = {
    {"test:popup-echo", &CPopupEcho::create, &CPopupEcho::setupClass},
    {"", nullptr, nullptr},
};
// The registry is given this same object when adding and when removing the area, so it has static
// lifetime and outlasts both suite calls.
const ulm::CCreatorArea kArea = {"ui-control-array-test",
                                 {kRows, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};

// Makes one paragraph per item, in order, so an item's position here is the index used by the
// tests. With ";" as the separator, "g2;14" is title "g2" for value 14; with the default empty
// separator the text is passed on whole.
Node valueList(const char* name, const std::vector<std::string>& items, const char* separator = "")
{
    std::vector<Node> kids;
    for (const std::string& item : items)
        kids.push_back(paragraph(item));
    return Node{"ui:value-list-manual", name, {{"separator-char", separator}}, std::move(kids)};
}

struct ControlArray : BindingFixture
{
    // This static function hides the one of the base class, so the base version has to be called
    // by hand. The area goes in first because "test:popup-echo" must be known before a description
    // that names it is loaded.
    static void SetUpTestSuite()
    {
        ASSERT_EQ(ulm::CClassRegistry::addArea(kArea), nullptr);
        BindingFixture::SetUpTestSuite();
    }
    // Undoes the set-up in reverse order: the base fixture goes down while the test's class is
    // still registered.
    static void TearDownTestSuite()
    {
        BindingFixture::TearDownTestSuite();
        ulm::CClassRegistry::removeArea(kArea);
    }

    // "ui.root.array" over gain (group A: 1 ... 6) with six titles; the values 1 ... 5 have items "g1" ...
    // "g5" (the last one marked not available), 6 has none. attrs add to or override the array's.
    CControlArray* loadArray(Node::Attrs attrs = {}, bool withValues = true, std::vector<Node> uiKids = {})
    {
        Node::Attrs all = {{"object-tag", "item"},
                           {"object-title-list", "ui.titles"},
                           {"object-value-list", "ui.values"},
                           {"unknown-value-char", "?"},
                           {"interface-client", "ui.interface-client"},
                           {"placement", "top"},
                           {"height", "20"}};
        // An attribute the caller names replaces the default of that name in place, others are
        // appended, so a name does not end up in the node twice. Passing {"object-title-list", ""}
        // is thus how a test switches the title list off.
        for (const auto& a : attrs)
        {
            bool replaced = false;
            for (auto& b : all)
                if (b.first == a.first) b.second = a.second, replaced = true;
            if (!replaced) all.push_back(a);
        }
        std::vector<Node> kids;
        if (withValues)
            kids.push_back(Node{"ui:ui-param", "ui-param-values", {{"bridge", "ui.gain-bridge"}, {"group-selector", "0"}}});
        // "object-state-path" points at the child "button", which needs "has-view-states" to carry
        // the "error" state that shown() looks for.
        Node item{"template", "item", {{"placement", "left"}, {"width", "20"}, {"object-state-path", ".button"}},
                  {Node{"ui:view", "button", {{"placement", "top"}, {"height", "10"}, {"has-view-states", "true"}}}},
                  1, "ui:view"};
        // These go in front of the caller's own nodes. There are six titles but five values on
        // purpose: the sixth object starts at plain 6, for which no item exists, and so exercises
        // the unknown text.
        uiKids.insert(uiKids.begin(),
                      {item, valueList("titles", {"In 1", "In 2", "In 3", "In 4", "In 5", "In 6"}),
                       valueList("values", {"g1;13", "g2;14", "g3;15", "g4;16", "[N/A]g5;17"}, ";"),
                       Node{"test:popup-echo", "echo"}});
        loadFirst(std::move(uiKids), {Node{"ui:control-array", "array", all, std::move(kids)}});
        return array();
    }
    // loadWith, the extra children of "ui" placed before the windows: the lists exist when the array loads.
    void loadFirst(std::vector<Node> uiKids, std::vector<Node> views)
    {
        // The tree is built without extra children first, then they are inserted at the front of
        // its first node, "ui". Appending them instead would put the lists after the windows,
        // which is the case ListsLoadedAfterTheArrayServeFromTheNextRefresh covers.
        Node tree = withKids({}, std::move(views));
        std::vector<Node>& kids = tree.kids.at(0).kids;
        kids.insert(kids.begin(), uiKids.begin(), uiKids.end());
        load(std::move(tree));
    }
    // Looked up afresh on each call, so it stays right after a reload and gives null once the
    // array is released. The helpers below that use it do not check for null; a test asserts the
    // array first.
    CControlArray* array() const { return find<CControlArray>("ui.root.array"); }
    CUIParam* values() const { return find<CUIParam>("ui.root.array.ui-param-values"); }
    std::string attr(int i, const char* name) const
    {
        return ulm_test::text8(array()->getObject(i)->getAttrString(name));
    }
    // "title=value-title" of every object, "!" after one in the "error" state.
    Lines shown() const
    {
        // Reads back what the objects expose instead of the parameter, so it shows whether a
        // change has reached them. An object without a "button" child gets no "!".
        Lines out;
        for (int i = 0; i < array()->getObjectCount(); ++i)
        {
            auto* button = dynamic_cast<CView*>(array()->getObject(i)->findObject(CString(".button")));
            out.push_back(attr(i, "object-title") + "=" + attr(i, "object-value-title") +
                          (button && button->isStateActive(CString("error")) ? "!" : ""));
        }
        return out;
    }
    void setGain(int element, double plain)
    {
        // The element's values are read first and written back with just the first one replaced,
        // so its other values survive.
        SElementValues v = values()->getValue(element, -1);
        v[0] = plain;
        values()->setValue(element, -1, v);
    }
    std::string run(const char* event, std::vector<std::pair<const char*, const char*>> args)
    {
        CAttributeMap map;
        for (const auto& [name, text] : args)
            map.getOrAdd(name).setString(CString(text));
        // The text is copied out before the error is released. An empty result means the event
        // succeeded, which is why tests compare with "" even where the event is expected to change
        // nothing.
        CError* e = array()->runEvent(CString(event), map);
        const std::string text = e ? ulm_test::text8(CError::getText(e)) : "";
        CError::release(e);
        return text;
    }
    // A choice names its object through the path of the button inside it: source(0) is
    // "ui.root.array.object0.button".
    std::string source(int i) const { return attr(i, "full-name") + ".button"; }
};

TEST_F(ControlArray, ObjectsFollowTheTitleListAndShrinkingReleases)
{
    ASSERT_NE(loadArray(), nullptr);
    ASSERT_EQ(array()->getObjectCount(), 6);
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(attr(i, "full-name"), "ui.root.array.object" + std::to_string(i));
        EXPECT_EQ(attr(i, "object-index"), std::to_string(i));
        EXPECT_EQ(attr(i, "object-index-incr"), std::to_string(i + 1));
        // The objects share a list that belongs to the array, not "ui.values" itself.
        EXPECT_EQ(attr(i, "object-value-list"), "ui.root.array.dynlist-value-list");
    }
    // Values 1 ... 5 are items 0 ... 4; 6 has none. The marked item shows without its marker.
    EXPECT_EQ(shown(), (Lines{"In 1=g1", "In 2=g2", "In 3=g3", "In 4=g4", "In 5=g5", "In 6=?!"}));
    EXPECT_EQ(attr(5, "object-value"), "-1");

    // Taken while the object still exists, because it can no longer be reached by index after the
    // shrink.
    CObject* fifth = array()->getObject(4);
    ulm::CPtrArray<CString> four;
    for (const char* t : {"A", "B", "C", "D"})
        four.add(CString(t));
    ASSERT_EQ(find<ulm::CValueList>("ui.titles")->setValues(four), nullptr);
    EXPECT_EQ(shown(), (Lines{"A=g1", "B=g2", "C=g3", "D=g4"}));
    // Shrinking hides the surplus object at once but leaves it alive until the pump, so the
    // pointer may be used here and not after it.
    EXPECT_TRUE(fifth->getAttrBool("is-hidden"));
    rig.pump();
    EXPECT_EQ(find("ui.root.array.object4"), nullptr);
    EXPECT_EQ(find("ui.root.array.object5"), nullptr);
}

TEST_F(ControlArray, ListsLoadedAfterTheArrayServeFromTheNextRefresh)
{
    Node item{"template", "item", {{"object-state-path", ".button"}},
              {Node{"ui:view", "button", {{"has-view-states", "true"}}}}, 1, "ui:view"};
    loadWith({item, valueList("values", {"g1;13", "g2;14"}, ";")},
             {Node{"ui:control-array", "array",
                   {{"object-tag", "item"}, {"object-value-list", "ui.values"}, {"object-count", "2"},
                    {"unknown-value-char", "?"}, {"interface-client", "ui.interface-client"}},
                   {Node{"ui:ui-param", "ui-param-values", {{"bridge", "ui.gain-bridge"}, {"group-selector", "0"}}}}}});
    ASSERT_NE(array(), nullptr);
    // Writing element 0 refreshes object 1 too: its untouched default, plain 2, also shows as
    // "g2".
    setGain(0, 2.0);
    EXPECT_EQ(attr(0, "object-value-title"), "g2");
    EXPECT_EQ(attr(1, "object-value-title"), "g2");
    EXPECT_EQ(attr(1, "object-value-list"), "ui.root.array.dynlist-value-list");
}

TEST_F(ControlArray, UnknownValueShowsTheErrorStateUntilValid)
{
    ASSERT_NE(loadArray(), nullptr);
    // Object 1 already holds plain 2. Without "is-unique-values-only" the duplicate is allowed and
    // both keep it.
    setGain(5, 2.0);
    EXPECT_EQ(shown().back(), "In 6=g2");
    setGain(5, 24.0);
    EXPECT_EQ(shown().back(), "In 6=?!");
}

TEST_F(ControlArray, ChoiceWritesOneStepPerGestureOrOneCombinedStep)
{
    ASSERT_NE(loadArray({{"is-unique-values-only", "true"}}), nullptr);
    // The change commands carry the listener id as a signed 32-bit number, so the expected text is
    // built through the same cast.
    const std::string l = std::to_string(int32_t(bridge("gain")->getListenerId()));
    // Item 2 is value 15, plain 3: object 2 holds 3 already and goes to 0.
    EXPECT_EQ(run("popup-result", {{"source", source(0).c_str()}, {"index", "2"}}), "");
    EXPECT_EQ(audioValue("gain", 0, 0), 3.0);
    EXPECT_EQ(audioValue("gain", 0, 2), 0.0);
    // Both changes sit under one undo id, so a single undo restores object 0 and object 2
    // together. Here the label is given at creation and the submit text is empty; the combined
    // case below does the reverse.
    EXPECT_EQ(takeCommands(), (Lines{"create-undo-data " + id(2) + " 'Gain change (A)' 0 -1",
                                     "change-param " + l + " " + id(2) + " 0 0 1 0 {3}",
                                     "change-param " + l + " " + id(2) + " 0 2 1 0 {0}",
                                     "submit-undo-data " + id(2) + " ''"}));

    // Combined: the shared id takes both changes and is submitted with the built label.
    EXPECT_EQ(run("popup-result", {{"source", source(1).c_str()}, {"index", "3"}, {"combine-changes", "1"}}), "");
    EXPECT_EQ(audioValue("gain", 0, 1), 4.0);
    EXPECT_EQ(audioValue("gain", 0, 3), 0.0);
    // The shared id that was already open, 1, is dropped and a fresh one, 3, takes the changes.
    // After the submit the next shared id, 4, is opened straight away, ready for a later combined
    // choice.
    EXPECT_EQ(takeCommands(),
              (Lines{"remove-undo-data " + id(1), "create-undo-data " + id(3) + " '' 0 -1",
                     "change-param " + l + " " + id(3) + " 0 1 1 0 {4}", "change-param " + l + " " + id(3) + " 0 3 1 0 {0}",
                     "submit-undo-data " + id(3) + " 'Gain change (A)'", "create-undo-data " + id(4) + " '' 0 -1"}));
    EXPECT_EQ(shown()[1], "In 2=g4");

    // The open shared id goes with the array.
    array()->destroy();
    EXPECT_EQ(takeCommands(), (Lines{"remove-undo-data " + id(4)}));
}

TEST_F(ControlArray, ToggleBetweenDefaultAndTheLastOtherValue)
{
    ASSERT_NE(loadArray(), nullptr);
    // At its default with nothing remembered: the default again.
    EXPECT_EQ(run("toggle-default-value", {{"object-index", "1"}}), "");
    EXPECT_EQ(audioValue("gain", 0, 1), 2.0);
    // Plain 7 has no item in the value list, so the toggles below also show that the remembered
    // value need not be one the list offers: 7 goes to the default 2, then back to 7.
    setGain(1, 7.0);
    rig.pump();
    EXPECT_EQ(run("toggle-default-value", {{"object-index", "1"}}), "");
    EXPECT_EQ(audioValue("gain", 0, 1), 2.0);
    EXPECT_EQ(run("toggle-default-value", {{"object-index", "1"}}), "");
    EXPECT_EQ(audioValue("gain", 0, 1), 7.0);
    // Index -1 names no object: the event succeeds and writes nothing.
    EXPECT_EQ(run("toggle-default-value", {{"object-index", "-1"}}), "");
    EXPECT_EQ(audioValue("gain", 0, 1), 7.0);
}

TEST_F(ControlArray, ToggleIgnoresIndicesPastTheObjects)
{
    ASSERT_NE(loadArray(), nullptr);
    ulm::CPtrArray<CString> four;
    for (const char* t : {"A", "B", "C", "D"})
        four.add(CString(t));
    ASSERT_EQ(find<ulm::CValueList>("ui.titles")->setValues(four), nullptr);
    rig.pump();
    ASSERT_EQ(array()->getObjectCount(), 4);
    // Elements 3 and 4 sit on either side of the new count of four. Both get the same non-default
    // value, so a toggle that took effect would show in either.
    setGain(3, 7.0);
    setGain(4, 7.0);
    rig.pump();
    // Element 4 exists in the parameter but has no object any more.
    EXPECT_EQ(run("toggle-default-value", {{"object-index", "4"}}), "");
    EXPECT_EQ(audioValue("gain", 0, 4), 7.0);
    EXPECT_EQ(run("toggle-default-value", {{"object-index", "3"}}), "");
    EXPECT_EQ(audioValue("gain", 0, 3), 4.0);  // the last object's default
}

TEST_F(ControlArray, AttributeModeShowsTitlesBeforeTheSeparatorAndPassesTheChoiceOn)
{
    // The command passes on just the four named arguments, the same ones the echo object records.
    Node command{"ui:view-command", "command-popup-result",
                 {{"on-event", "popup-result"}, {"run-event", "popup-result"}, {"run-event-target", "ui.echo"},
                  {"run-event-forward-params", "index object-value object-value-string is-internal"},
                  {"is-run-event-bridged", "false"}}};
    loadFirst({Node{"template", "item", {{"object-state-path", ".button"}},
                   {Node{"ui:view", "button", {{"has-view-states", "true"}}}}, 1, "ui:view"},
              valueList("groups", {"STEREO;1", "[N/A]G-2;2", "G-3;3"}), Node{"test:popup-echo", "echo"}},
             {Node{"ui:control-array", "array",
                   {{"object-tag", "item"}, {"unknown-value-char", "?"}, {"interface-client", "ui.interface-client"},
                    {"is-attr-mode", "true"}, {"object-count", "1"}, {"object-value", "0"},
                    {"object-value-list", "ui.groups"}, {"value-separator-char", ";"}},
                   {command}}});
    ASSERT_NE(array(), nullptr);
    ASSERT_EQ(array()->getObjectCount(), 1);
    // The item "STEREO;1" is cut at the separator for display.
    EXPECT_EQ(attr(0, "object-value-title"), "STEREO");
    EXPECT_EQ(attr(0, "object-title"), "?");

    EXPECT_EQ(run("popup-result", {{"index", "1"}, {"object-value-string", ";1"}, {"is-internal", "1"}}), "");
    EXPECT_EQ(attr(0, "object-value-title"), "G-2");
    // The event carried ";1" as its string and no "object-value". The command hears the full item
    // text for index 1, marker included, and the new value, so the array fills these in before
    // passing the choice on; "is-internal" goes through as given.
    EXPECT_EQ(find<CPopupEcho>("ui.echo")->heard, (Lines{"1 1 [N/A]G-2;2 1"}));
    // No parameter is bound in this mode, so a choice leaves no change or undo commands.
    EXPECT_EQ(takeCommands(), Lines{});

    // The match is against the whole item text, not the displayed title: "G-3;3" finds index 2,
    // while "G-3" alone finds nothing.
    EXPECT_EQ(run("set-object-value-by-string", {{"string", "G-3;3"}}), "");
    EXPECT_EQ(attr(0, "object-value"), "2");
    EXPECT_EQ(attr(0, "object-value-title"), "G-3");
    // No such text: the value stays.
    EXPECT_EQ(run("set-object-value-by-string", {{"string", "G-3"}}), "");
    EXPECT_EQ(attr(0, "object-value"), "2");
}

// The choice's command releases the array itself: the array goes once the choice is over.
TEST_F(ControlArray, AnArrayReleasedByItsChoiceCommandGoesAfterTheChoice)
{
    uitest::SystemHeapOnly heapOnly;
    // While the array is still handling "popup-result", this command asks its parent to release
    // the child named by "sender", which is the array itself.
    Node command{"ui:view-command", "command-popup-result",
                 {{"on-event", "popup-result"}, {"run-event", "release-child-bridged"}, {"run-event-target", "^"},
                  {"run-event-params", ".params"}, {"is-run-event-bridged", "false"}},
                 {Node{"core:object", "params", {},
                       {Node{"ui:param-data", "p", {{"attr", "sender"}, {"value", "ui.root.array"}}}}}}};
    loadFirst({Node{"template", "item", {}, {}, 1, "ui:view"}, valueList("groups", {"STEREO;1", "G-2;2"})},
             {Node{"ui:control-array", "array",
                   {{"object-tag", "item"}, {"interface-client", "ui.interface-client"}, {"is-attr-mode", "true"},
                    {"object-count", "1"}, {"object-value", "0"}, {"object-value-list", "ui.groups"},
                    {"value-separator-char", ";"}},
                   {command}}});
    ASSERT_NE(array(), nullptr);
    // run() does not touch the array after the event returns, so it can still report the result
    // although the array is gone by then. The next line needs no pump.
    EXPECT_EQ(run("popup-result", {{"index", "1"}}), "");
    EXPECT_EQ(array(), nullptr);
}

TEST_F(ControlArray, UnusableValuesDisableOrKeepTheShownValues)
{
    for (const bool ignore : {false, true})
    {
        SCOPED_TRACE(ignore);
        ASSERT_NE(loadArray({{"is-ignore-inactive-values", ignore ? "true" : "false"}}), nullptr);
        EXPECT_FALSE(array()->isDisabled);
        // Emptying the bridge unbinds the parameter while the array stays loaded. The array is
        // disabled in both modes; they differ in what remains on show.
        ASSERT_EQ(values()->setAttr(CString("bridge"), CString(""), true), nullptr);
        EXPECT_FALSE(values()->isActive());
        EXPECT_TRUE(array()->isDisabled);
        if (ignore)
            EXPECT_EQ(shown()[0], "In 1=g1");
        else
            EXPECT_EQ(shown()[0], "In 1=");
        // Binding again brings "g1" back without a reload, in both modes.
        ASSERT_EQ(values()->setAttr(CString("bridge"), CString("ui.gain-bridge"), true), nullptr);
        EXPECT_FALSE(array()->isDisabled);
        EXPECT_EQ(shown()[0], "In 1=g1");
    }
}

TEST_F(ControlArray, CountFromObjectCountOrParameterAndMissingTag)
{
    // No title list: "object-count" decides, unless a count parameter is bound.
    loadArray({{"object-title-list", ""}, {"object-count", "2"}});
    EXPECT_EQ(array()->getObjectCount(), 2);
    EXPECT_EQ(attr(0, "object-title"), "?");

    const std::string error = loadError({Node{"template", "item", {}, {}, 1, "ui:view"}},
                        {Node{"ui:control-array", "array", {{"interface-client", "ui.interface-client"}}}});
    // Searched for as a part of the text, so the loader may put more around the message.
    EXPECT_NE(error.find("Object tag not defined."), std::string::npos) << error;
}

} // namespace
