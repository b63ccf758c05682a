// The button-row selectors on the button fixture, with the run-time templates the product gives them: buttons
// built from a value list (separator cut, "?" without titles), their event wiring back to the selector, rebuilds
// that keep or reset the selection, and the frame-rate and shared-attribute selectors storing the choice in the
// product's application-data scope.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CAppData.h"
#include "Core/CSharedAttribute.h"
#include "UI/CValueList.h"
#include "UI/Controls/CSelectorFPS.h"
#include "UI/Controls/CSelectorSharedAttr.h"
#include "button_test_support.h"

using namespace buttontest;
using ulm::CSelector;

namespace {

using Lines = std::vector<std::string>;

// Names the stored entry behind the setting object that open() builds. The tests read and write
// the same key directly in the local scope, so the object's "data-name" and the direct calls must
// share this constant.
constexpr const char* kSetting = "selector-test-setting";

// "test:selector-rec": a shared-attribute selector recording the events its buttons send ("<event> <index>",
// with " x<xbutton>" when that argument came along).
class CRecordingSelector : public ulm::CSelectorSharedAttr
{
public:
    // Factory the class table below uses for the tag "test:selector-rec", which is how a loaded
    // description comes to hold this recording type.
    static CObject* create() { return new CRecordingSelector; }
    // Like its siblings below, this override notes the event first and then hands the same
    // arguments to the base class. The selector therefore keeps its normal behaviour: a recorded
    // release still moves the selection and stores the choice.
    CError* onButtonEnter(CAttributeMap& a) override
    {
        note("enter", a);
        return CSelectorSharedAttr::onButtonEnter(a);
    }
    CError* onButtonExit(CAttributeMap& a) override
    {
        note("exit", a);
        return CSelectorSharedAttr::onButtonExit(a);
    }
    CError* onButtonCancelledR(CAttributeMap& a) override
    {
        note("cancelled-r", a);
        return CSelectorSharedAttr::onButtonCancelledR(a);
    }
    CError* onButtonPressedR(CAttributeMap& a) override
    {
        note("pressed-r", a);
        return CSelectorSharedAttr::onButtonPressedR(a);
    }
    CError* onButtonReleased(CAttributeMap& a) override
    {
        note("released", a);
        return CSelectorSharedAttr::onButtonReleased(a);
    }
    CError* onButtonReleasedR(CAttributeMap& a) override
    {
        note("released-r", a);
        return CSelectorSharedAttr::onButtonReleasedR(a);
    }
    CError* onButtonXbutton(CAttributeMap& a) override
    {
        note("xbutton", a);
        return CSelectorSharedAttr::onButtonXbutton(a);
    }
    Lines events;

private:
    // Builds one line per event from the arguments the button sent. With index 2 and xbutton 4 the
    // line is "xbutton 2 x4"; without an index a "-" takes its place, so lost wiring shows up in
    // the comparison instead of crashing.
    void note(const char* event, CAttributeMap& a)
    {
        std::string line = event;
        ulm::CAttribute* index = a.find("index");
        line += " " + (index ? ulm_test::text8(index->getString()) : std::string("-"));
        if (ulm::CAttribute* x = a.find("xbutton")) line += " x" + ulm_test::text8(x->getString());
        events.push_back(line);
    }
};

// The recorder is registered with the set-up function of its base class, so it takes the same
// attributes as "ui:selector-shared-attr" and open() can use either tag. The row with the empty
// name ends the table.
const ulm::CCreatorRow kSelectorTestRows[] = {
    {"test:selector-rec", &CRecordingSelector::create, &ulm::CSelectorSharedAttr::setupClass},
    {"", nullptr, nullptr},
};
const ulm::CCreatorArea kSelectorTestArea = {
    "ui-selector-test", {kSelectorTestRows, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};

// Fixture for one selector in a loaded window. open() stores a starting value, builds the tree and
// loads it; click() and command() then act as a button's mouse events, and flags() and stored()
// show the two results, the selection on screen and the value in the setting. Changes to the
// stored value reach the selector only through rig.pump(), so tests pump before checking what a
// write brought back.
struct Selector : ButtonFixture
{
    static void SetUpTestSuite()
    {
        // The test class is registered before the base set-up runs and removed after the base
        // tear-down, so the registration spans the whole life of the suite. If adding it fails,
        // ASSERT returns here and the base set-up is skipped.
        ASSERT_EQ(ulm::CClassRegistry::addArea(kSelectorTestArea), nullptr);
        ButtonFixture::SetUpTestSuite();
    }
    static void TearDownTestSuite()
    {
        ButtonFixture::TearDownTestSuite();
        ulm::CClassRegistry::removeArea(kSelectorTestArea);
    }

    Selector()
    {
        // The scope is created anew for each test and must exist before open(), which may write
        // the starting value into it.
        ulm::CAppData::createScope(ulm::CAppData::kScopeLocal, CString("Maker"), CString("Audio Plug-Ins"),
                                   CString("Product"));
    }
    ~Selector() override
    {
        // The order matters: the editor goes first, the pump then runs work still queued by it,
        // and only after that does the scope disappear, since selectors and the setting use it.
        // The pointer is cleared because the base class destructor runs after this one and must
        // not find a destroyed editor.
        if (editor) editor->destroy();
        editor = nullptr;
        rig.pump();
        ulm::CAppData::destroyScope(ulm::CAppData::kScopeLocal);
    }

    // The run-time templates a selector's buttons are made from, as the product names them.
    static std::vector<Node> templates()
    {
        // The second field is the name a selector looks up, so these four names must match the
        // "button-tag", "run-event-params-tag", "param-data-tag" and "view-command-tag" defaults
        // in open(). A name that matches no template makes the load fail, as
        // AMissingButtonTemplateFailsTheLoad shows.
        return {Node{"template", "ui:button",
                     {{"has-view-states", "true"}, {"has-borders", "false"}, {"height", "20"}, {"title", ""},
                      {"is-active", "false"}, {"selected-item", "0"}},
                     {}, 1, "ui:button-base"},
                Node{"template", "ui:run-event-params", {}, {}, 1, "core:object"},
                Node{"template", "ui:param", {}, {}, 1, "ui:param-data"},
                Node{"template", "ui:view-command", {{"is-run-event-bridged", "false"}}, {}, 1, "ui:view-command"}};
    }

    // A selector "ui.root.sel" of tag with the attributes the description gives every selector (attrs win), its
    // title list ".titles" holding titles (none: no list), on the setting "ui.setting" (stored stored, when not
    // empty) through "value".
    CSelector* open(const char* tag, Node::Attrs attrs, std::vector<std::string> titles, const char* stored = "")
    {
        if (*stored)
        {
            EXPECT_EQ(scope()->writeSharedString(CString(kSetting), CString(stored), nullptr), nullptr);
        }
        // "value" is bound to the setting, so a change of the stored value comes back to the
        // selector, while "shared-attribute" names the object a click writes to. A test can
        // override one without the other.
        Node::Attrs defaults = {{"active-button", "-1"}, {"button-title-list", ".titles"}, {"button-count", "0"},
                                {"separator-char", ""}, {"button-tag", "ui:button"}, {"button-width", "30"},
                                {"button-height", ""}, {"button-inner-border", ""}, {"button-color", ""},
                                {"is-right-click-allowed", "false"}, {"run-event-params-tag", "ui:run-event-params"},
                                {"param-data-tag", "ui:param"}, {"view-command-tag", "ui:view-command"},
                                {"shared-attribute", "ui.setting"}, {"value", "{*/ui.setting value}"},
                                {"value-incr", "0"}, {"placement", "top"}, {"height", "20"}};
        for (const auto& d : defaults)
        {
            // A default is added only when the test gave no attribute of that name. With
            // "button-title-list" given as ".missing", for example, the ".titles" default is left
            // out and no attribute appears twice.
            bool given = false;
            for (const auto& a : attrs)
                given = given || a.first == d.first;
            if (!given) attrs.push_back(d);
        }
        std::vector<Node> kids;
        // Only "ui:selector-fps" opened without titles gets no list child. Other tags get an empty
        // list, so a test that wants the list to be absent has to point "button-title-list" at a
        // name that does not exist.
        if (!titles.empty() || std::string(tag) != "ui:selector-fps")
        {
            std::vector<Node> items;
            for (const std::string& t : titles)
                items.push_back(paragraph(t));
            kids.push_back(Node{"ui:value-list-manual", "titles", {}, std::move(items)});
        }
        Node tree = withKids({}, {Node{tag, "sel", std::move(attrs), std::move(kids)}});
        std::vector<Node> front = templates();
        front.push_back(Node{"core:shared-attribute", "setting",
                             {{"storage-type", "local"}, {"attribute", "value"}, {"data-name", kSetting}}});
        // The templates and the setting are put ahead of the existing children, and so ahead of
        // the root that holds the selector, because the selector needs them while it builds its
        // buttons.
        std::vector<Node>& uiKids = tree.kids.at(0).kids;
        uiKids.insert(uiKids.begin(), front.begin(), front.end());
        load(std::move(tree));
        return sel();
    }

    CSelector* sel() const { return find<CSelector>("ui.root.sel"); }
    static ulm::CAppData* scope() { return ulm::CAppData::getLocal(); }
    static std::string stored()
    {
        // The fallback text tells a setting that was never written apart from one holding an empty
        // string or "0".
        return ulm_test::text8(scope()->readSharedString(CString(kSetting), CString("<none>")));
    }
    // The buttons' "is-active" flags as 0s and 1s.
    std::string flags() const
    {
        // One character per button, button 0 on the left: "010" means that the second of three is
        // active, all zeros that none is, and an empty string that there are no buttons.
        std::string out;
        for (int32_t i = 0; i < sel()->getButtonCount(); ++i)
            out += sel()->getButton(i)->getAttrBool("is-active") ? "1" : "0";
        return out;
    }
    std::string attr(int32_t button, const char* name) const
    {
        // The button is used without a null check, so the index must be below getButtonCount();
        // tests assert the count first.
        return ulm_test::text8(sel()->getButton(button)->getAttrString(name));
    }
    void titles(std::vector<const char*> texts)
    {
        ulm::CPtrArray<CString> list;
        for (const char* t : texts)
            list.add(CString(t));
        // Setting the values rebuilds the buttons within the call, so the new count and titles can
        // be checked straight afterwards. Only the removal of the old buttons waits for a pump.
        // The returned error belongs to the caller: it is printed first and then released.
        CError* e = find<ulm::CValueList>("ui.root.sel.titles")->setValues(list);
        EXPECT_EQ(e, nullptr) << regtest::errorLine(e);
        CError::release(e);
    }
    // The view command of a button as its mouse event would run it.
    void command(int32_t button, const char* event, CAttributeMap* params = nullptr)
    {
        // Runs the command directly, with no pointer position or hit test involved. The ASSERT
        // leaves only this helper, not the calling test, which goes on with the failure recorded.
        auto* view = dynamic_cast<ulm::CView*>(sel()->getButton(button));
        ASSERT_NE(view, nullptr);
        CError* e = view->runCommand(CString(event), params);
        EXPECT_EQ(e, nullptr) << regtest::errorLine(e);
        CError::release(e);
    }
    // A left click on a button: its release.
    void click(int32_t button) { command(button, "mouse-release"); }
};

TEST_F(Selector, ButtonsCarryTitlesAttributesAndTheirEventWiring)
{
    // The cut is made at the last separator, so "x;y;1.0" gives the title "x;y", and "plain",
    // having none, stays whole. "real-title" keeps the full entry, which rebuilds need for
    // comparing the value part.
    CSelector* s = open("ui:selector-shared-attr",
                        {{"separator-char", ";"}, {"button-height", "18"}, {"button-color", "Accent"},
                         {"is-right-click-allowed", "true"}},
                        {"80%;0.8", "x;y;1.0", "plain"});
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->getButtonCount(), 3);
    EXPECT_EQ(attr(0, "title"), "80%");
    EXPECT_EQ(attr(0, "real-title"), "80%;0.8");
    EXPECT_EQ(attr(1, "title"), "x;y");
    EXPECT_EQ(attr(2, "title"), "plain");
    EXPECT_EQ(ulm_test::text8(CObject::getShortName(s->getButton(2))), "button2");
    EXPECT_EQ(attr(0, "height"), "18");
    EXPECT_EQ(attr(0, "color"), "Accent");
    EXPECT_EQ(attr(0, "width"), "30");
    EXPECT_EQ(attr(0, "placement"), "left");
    EXPECT_EQ(attr(0, "inner-border"), "");
    EXPECT_TRUE(s->getButton(0)->getAttrBool("is-right-click-allowed"));

    // The argument holder and the seven commands, each reporting to the selector with the holder.
    CObject* b1 = s->getButton(1);
    // The holder carries the button's zero-based index as an argument, here "index" = "1". This is
    // how a single handler in the selector can tell its buttons apart.
    CObject* param = b1->findObject(CString(".run-event-params.param"));
    ASSERT_NE(param, nullptr);
    EXPECT_EQ(ulm_test::text8(param->getAttrString("attr")), "index");
    EXPECT_EQ(ulm_test::text8(param->getAttrString("value")), "1");
    const std::vector<std::vector<std::string>> commands = {
        {"cmd-release", "mouse-release", "button-released"},    {"cmd-cancel", "mouse-cancel-r", "button-cancelled-r"},
        {"cmd-press-r", "mouse-press-r", "button-pressed-r"},   {"cmd-release-r", "mouse-release-r", "button-released-r"},
        {"cmd-enter", "mouse-enter", "button-enter"},           {"cmd-exit", "mouse-exit", "button-exit"},
        {"cmd-xbutton", "mouse-xbutton-release", "button-xbutton"}};
    for (const auto& c : commands)
    {
        CObject* command = b1->findChild(CString(c[0].c_str()));
        ASSERT_NE(command, nullptr) << c[0];
        EXPECT_EQ(ulm_test::text8(command->getAttrString("on-event")), c[1]);
        EXPECT_EQ(ulm_test::text8(command->getAttrString("run-event")), c[2]);
        // Target and parameters are given as full names, and the parameters name this button's own
        // holder. Pointing at another button's holder would report the wrong index.
        EXPECT_EQ(command->getAttrString("run-event-target"), s->getFullName());
        EXPECT_EQ(command->getAttrString("run-event-params"), b1->getFullName() + CString(".run-event-params"));
    }
    // The xbutton number is known only when the event happens, so it cannot sit in the holder and
    // has to be forwarded from the mouse event by name.
    EXPECT_EQ(ulm_test::text8(b1->findChild(CString("cmd-xbutton"))->getAttrString("run-event-forward-params")),
              "xbutton");
}

TEST_F(Selector, WithoutTitleListTheCountGivesQuestionMarks)
{
    // No child is called "missing", so the count of 2 decides how many buttons there are. With a
    // list present, the other tests get their buttons from its entries although the count is "0".
    CSelector* s = open("ui:selector-shared-attr", {{"button-title-list", ".missing"}, {"button-count", "2"}}, {});
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->getButtonCount(), 2);
    EXPECT_EQ(attr(1, "title"), "?");
    EXPECT_EQ(attr(1, "real-title"), "?");
}

TEST_F(Selector, TitlesFromOutsideAreStoredLiterally)
{
    CSelector* s = open("ui:selector-shared-attr", {{"separator-char", ";"}}, {"a"});
    ASSERT_NE(s, nullptr);
    // In a description, text in braces is an expression, as in the "value" default of open(). Here
    // it must stay plain text while the separator cut still applies; an evaluated title would show
    // a value instead of the braces.
    titles({"{/ui.root height};{/ui.root height}"});
    ASSERT_EQ(s->getButtonCount(), 1);
    EXPECT_EQ(attr(0, "title"), "{/ui.root height}");
    EXPECT_EQ(attr(0, "real-title"), "{/ui.root height};{/ui.root height}");
}

TEST_F(Selector, AMissingButtonTemplateFailsTheLoad)
{
    // The other three tags name templates that do exist, so the error can only come from the
    // button's own tag.
    const std::string error = loadError(templates(), {Node{"ui:selector-shared-attr", "sel",
                                                            {{"button-title-list", ".titles"},
                                                             {"button-tag", "no-such-template"},
                                                             {"run-event-params-tag", "ui:run-event-params"},
                                                             {"param-data-tag", "ui:param"},
                                                             {"view-command-tag", "ui:view-command"}},
                                                            {Node{"ui:value-list-manual", "titles", {},
                                                                  {paragraph("a")}}}}});
    EXPECT_NE(error.find("Object of invalid class created"), std::string::npos) << error;
}

TEST_F(Selector, EveryButtonEventReachesTheSelectorWithItsIndex)
{
    open("test:selector-rec", {}, {"a", "b", "c"}, "0");
    // The cast is unchecked and relies on the tag passed to open() creating this type. A selector
    // that was not found stays null through the cast and is caught by the next line.
    auto* s = static_cast<CRecordingSelector*>(sel());
    ASSERT_NE(s, nullptr);
    CAttributeMap x;
    // This argument travels with the event while the index comes from the button's holder; the
    // expected "xbutton 2 x4" proves that both arrive in one set of arguments.
    x.getOrAdd("xbutton").setInt(4);
    command(2, "mouse-enter");
    command(2, "mouse-exit");
    command(2, "mouse-press-r");
    command(2, "mouse-release-r");
    command(2, "mouse-cancel-r");
    command(2, "mouse-xbutton-release", &x);
    EXPECT_EQ(s->events, (Lines{"enter 2", "exit 2", "pressed-r 2", "released-r 2", "cancelled-r 2", "xbutton 2 x4"}));
    // None of them moves the selection or writes.
    EXPECT_EQ(flags(), "100");
    EXPECT_EQ(stored(), "0");
    click(2);
    EXPECT_EQ(s->events.back(), "released 2");
    EXPECT_EQ(flags(), "001");
    EXPECT_EQ(stored(), "2");
}

TEST_F(Selector, ARebuildKeepsTheSelectionWhileTheValuePartStays)
{
    CSelector* s = open("ui:selector-shared-attr", {{"separator-char", ";"}}, {"80%;0.8", "90%;0.9", "100%;1.0"}, "1");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(flags(), "010");
    // Valid only until the pump below, which deletes the replaced buttons. It must not be used
    // after that.
    CObject* old = s->getButton(1);
    // The active index is 1 and its value part is "0.9" both before and after, so the selection
    // stays although the visible title changes from "90%" to "Ninety" and the list gets shorter.
    titles({"Small;0.8", "Ninety;0.9"});
    // The old buttons are hidden at once and go later.
    EXPECT_TRUE(old->getAttrBool("is-hidden"));
    EXPECT_EQ(s->getButtonCount(), 2);
    EXPECT_EQ(flags(), "01");
    EXPECT_EQ(attr(1, "title"), "Ninety");
    rig.pump();
    EXPECT_EQ(find("ui.root.sel")->getChildCount(), 3); // the list and the two new buttons
    EXPECT_EQ(stored(), "1");
    // The new buttons report to the selector as the first ones did.
    click(0);
    EXPECT_EQ(flags(), "10");
    EXPECT_EQ(stored(), "0");
}

TEST_F(Selector, ARebuildWhoseActiveTitleChangedSelectsTheFirstWithoutWriting)
{
    CSelector* s = open("ui:selector-shared-attr", {{"separator-char", ";"}}, {"80%;0.8", "90%;0.9"}, "1");
    ASSERT_NE(s, nullptr);
    // At the active index 1 the value part turns from "0.9" into "0.95", so the old choice no
    // longer exists and the selection falls back to index 0. The setting keeps "1": a rebuild must
    // not overwrite what the user stored.
    titles({"80%;0.8", "90%;0.95"});
    EXPECT_EQ(s->getActiveIndex(), 0);
    EXPECT_EQ(flags(), "10");
    EXPECT_EQ(stored(), "1");
}

TEST_F(Selector, ARebuildShorterThanTheActiveIndexLeavesNoneActive)
{
    CSelector* s = open("ui:selector-shared-attr", {}, {"a", "b", "c"}, "2");
    ASSERT_NE(s, nullptr);
    // Index 2 has no entry in the new list, so there is nothing to compare and the fallback to the
    // first button does not apply. The index is kept and no button shows as active.
    titles({"a", "b"});
    EXPECT_EQ(s->getActiveIndex(), 2);
    EXPECT_EQ(flags(), "00");
    EXPECT_EQ(stored(), "2");
    // An empty list: no buttons, the index still kept; "active-button" then finds none.
    titles({});
    EXPECT_EQ(s->getButtonCount(), 0);
    EXPECT_EQ(s->getActiveIndex(), 2);
    EXPECT_EQ(set(s, "active-button", "0"), "");
    EXPECT_EQ(s->getActiveIndex(), -1);
    EXPECT_EQ(stored(), "2");
}

TEST_F(Selector, ClickingTheActiveButtonWritesNothing)
{
    CSelector* s = open("ui:selector-shared-attr", {}, {"a", "b"}, "0");
    ASSERT_NE(s, nullptr);
    // Moved without a click: nothing is stored, so a write would show.
    EXPECT_EQ(set(s, "active-button", "1"), "");
    EXPECT_EQ(flags(), "01");
    // Button 1 is active while the setting still holds "0", so a click that did write would turn
    // the setting into "1".
    click(1);
    EXPECT_EQ(stored(), "0");
}

TEST_F(Selector, SharedAttrStoresTheIndexPlusItsOffset)
{
    // The stored value is the index plus "value-incr", and reading reverses it: the stored 2 gives
    // 2 - (-1) = 3, the last button. Clicking button 0 stores 0 + (-1) = -1, a valid value here
    // and not a mark for "none".
    CSelector* s = open("ui:selector-shared-attr", {{"value-incr", "-1"}}, {"1X", "2X", "4X", "8X"}, "2");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(flags(), "0001");
    click(0);
    EXPECT_EQ(stored(), "-1");
    rig.pump();
    // The write comes back through "value" and changes nothing.
    EXPECT_EQ(ulm_test::text8(s->getAttrString("value")), "-1");
    EXPECT_EQ(flags(), "1000");
    // A stored value naming no button leaves none active and writes nothing.
    EXPECT_EQ(scope()->writeSharedString(CString(kSetting), CString("9"), nullptr), nullptr);
    // The 9 would be index 9 + 1 = 10, beyond the four buttons. The selector clears its selection
    // but leaves the foreign value in place.
    rig.pump();
    EXPECT_EQ(flags(), "0000");
    EXPECT_EQ(stored(), "9");
}

TEST_F(Selector, SharedAttrWithoutItsAttributeStillMovesTheSelection)
{
    // Only the write target is missing. The click has nowhere to store its choice, yet the button
    // still becomes active and no error is raised.
    CSelector* s = open("ui:selector-shared-attr", {{"shared-attribute", "ui.nothing"}}, {"a", "b"});
    ASSERT_NE(s, nullptr);
    click(1);
    EXPECT_EQ(flags(), "01");
    EXPECT_EQ(stored(), "<none>");
}

TEST_F(Selector, FrameRateFollowsTheStoredRateAndStoresTheClickedTitle)
{
    // This selector matches the stored text against its titles instead of using it as an index.
    // "45" equals none of them, so nothing is active.
    CSelector* s = open("ui:selector-fps", {}, {"20", "30", "40", "50", "60", "72"}, "45");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->getAttrInt("active-button"), -1);
    EXPECT_EQ(flags(), "000000");
    // Button 4 carries the title "60", and that is what gets stored, not the 4.
    click(4);
    EXPECT_EQ(stored(), "60");
    rig.pump();
    EXPECT_EQ(flags(), "000010");
    EXPECT_EQ(s->getAttrInt("active-button"), 4);
    // A rate stored elsewhere moves the selection.
    EXPECT_EQ(scope()->writeSharedString(CString(kSetting), CString("30"), nullptr), nullptr);
    rig.pump();
    EXPECT_EQ(flags(), "010000");
    EXPECT_EQ(stored(), "30");
}

} // namespace
