// Commands declared under views: binding, conditions, run-event targets and parameters, state, attribute and
// shared-attribute actions, and the order in which several commands run.
#include <gtest/gtest.h>

#include "Core/CAttribute.h"
#include "UI/CView.h"
#include "UI/CViewCommand.h"
#include "UI/CViewState.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "core/test_support.h"
#include "view_test_support.h"

using namespace ulm;
using namespace uitest;

namespace {

using ViewCommands = ViewFixture;

// A command with the description template's defaults and the given attributes.
Node command(const char* name, Node::Attrs attrs, std::vector<Node> kids = {})
{
    // A given attribute replaces the default of the same name and is appended otherwise, so a name
    // does not appear twice. This is also how a test can override a target with an empty text.
    Node::Attrs all = {{"run-event-target", "."}, {"state-target", "."}, {"toggle-attr-target", "."},
                       {"is-run-event-bridged", "false"}};
    for (auto& a : attrs)
    {
        bool replaced = false;
        for (auto& d : all)
            if (d.first == a.first)
            {
                d.second = a.second;
                replaced = true;
            }
        if (!replaced)
            all.push_back(a);
    }
    return Node{"ui:view-command", name, std::move(all), std::move(kids)};
}

// Runs the commands bound to an event name directly, without the view's own event handling. The
// parameters may be left out.
CError* runViewCommand(CView* v, const char* event, CAttributeMap* params = nullptr)
{
    return v->runCommand(CString(event), params);
}

TEST_F(ViewCommands, NothingBoundRunsNothing)
{
    ASSERT_NE(load(renderedWindow({Node{"ui:view", "a"}})), nullptr) << lastError;
    CView* a = view("ui.root.a");
    EXPECT_EQ(runViewCommand(a, "mouse-release"), nullptr);
    // Looking for commands must not create the state data of a view that has none.
    EXPECT_EQ(a->stateData, nullptr);
}

TEST_F(ViewCommands, RunEventReachesEachTargetWithFreshParameters)
{
    // The target list has stray blanks, the view itself, a path that does not exist and a sibling.
    // The parameters of the event come from three places: the attributes of the ".params" object,
    // its param children, and the names listed for forwarding from the caller's own parameters.
    ASSERT_NE(load(renderedWindow(
                  {Node{"test:view-rec", "a", {},
                        {command("c", {{"on-event", "mouse-release"}, {"run-event", "mouse-press"},
                                       {"run-event-target", " .  ^missing ^b "}, {"run-event-params", ".params"},
                                       {"run-event-forward-params", "index text"}},
                                 {Node{"core:object", "params", {{"popup-tag", "menu"}},
                                       {Node{"ui:param-data", "p", {{"attr", "delta"}, {"value", "-1"}}}}}}),
                         command("none", {{"on-event", "mouse-exit"}, {"run-event", "mouse-press"}, {"run-event-target", ""}})}},
                   Node{"test:view-rec", "b"}})),
              nullptr)
        << lastError;
    auto* a = view<RecordingView>("ui.root.a");
    auto* b = view<RecordingView>("ui.root.b");
    CAttributeMap params;
    params[CString("index")].setInt(4);
    // This one is not in the forward list and must not arrive. In turn "text" is listed but not
    // supplied, and adds no empty entry. That leaves delta, popup-tag and index, the three counted
    // below.
    params[CString("other")].setInt(5);
    CError* e = runViewCommand(a, "mouse-release", &params);
    ASSERT_EQ(e, nullptr) << errorText(e);
    EXPECT_EQ(a->pressCalls, 1);
    EXPECT_EQ(b->pressCalls, 1);
    // Both targets must see the full set, so what the first handler does with its parameters
    // cannot change what the second receives.
    for (RecordingView* v : {a, b})
    {
        EXPECT_EQ(v->lastPress.count(), 3u);
        ASSERT_NE(v->lastPress.find("delta"), nullptr);
        EXPECT_EQ(v->lastPress.find("delta")->getInt(), -1);
        ASSERT_NE(v->lastPress.find("popup-tag"), nullptr);
        EXPECT_EQ(v->lastPress.find("popup-tag")->getString(), "menu");
        ASSERT_NE(v->lastPress.find("index"), nullptr);
        EXPECT_EQ(v->lastPress.find("index")->getInt(), 4);
    }
    // A missing target is logged once and skipped; it neither stops the targets after it nor turns
    // into an error.
    EXPECT_EQ(loggedCount("Target not found: '^missing' (command mouse-release) // ui.root.a"), 1);

    // An empty target list runs nothing.
    ASSERT_EQ(runViewCommand(a, "mouse-exit"), nullptr);
    EXPECT_EQ(a->pressCalls, 1);
}

TEST_F(ViewCommands, BridgedRunEventsArriveAfterAPump)
{
    ASSERT_NE(load(renderedWindow({Node{"test:view-rec", "a", {},
                                        {command("c", {{"on-event", "mouse-release"}, {"run-event", "mouse-press"},
                                                       {"is-run-event-bridged", "true"}})}}})),
              nullptr)
        << lastError;
    auto* a = view<RecordingView>("ui.root.a");
    ASSERT_EQ(runViewCommand(a, "mouse-release"), nullptr);
    // A bridged event is only queued when the command runs. The handler is called from the loop,
    // so the press count stays 0 until the pump.
    EXPECT_EQ(a->pressCalls, 0);
    loop->pump();
    EXPECT_EQ(a->pressCalls, 1);
}

TEST_F(ViewCommands, OrderErrorsAndBinding)
{
    // Two pairs of commands share an event each. In both pairs the first one fails, once in the
    // handler it calls and once while its parameters are collected, and the second would write the
    // marker. The marker thus shows whether a command ran after a failure.
    ASSERT_NE(load(renderedWindow(
                  {Node{"test:view-rec", "a", {{"fail-press", "1"}},
                        {command("first", {{"on-event", "mouse-release"}, {"run-event", "mouse-press"}}),
                         command("second", {{"on-event", "mouse-release"}, {"set-attr", "marker"}, {"set-attr-value", "x"}}),
                         command("bad", {{"on-event", "mouse-cancel"}, {"run-event", "mouse-press"}, {"run-event-params", ".p"}},
                                 {Node{"core:object", "p", {}, {Node{"core:object", "odd"}}}}),
                         command("after", {{"on-event", "mouse-cancel"}, {"set-attr", "marker"}, {"set-attr-value", "y"}})}}})),
              nullptr)
        << lastError;
    auto* a = view<RecordingView>("ui.root.a");
    const auto* list = a->stateData->commands.findValue(CString("mouse-release"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 2);
    // Commands are listed, and run, in the order in which they were declared.
    EXPECT_EQ((*list)[0], view<CViewCommand>("ui.root.a.first"));
    auto* first = view<CViewCommand>("ui.root.a.first");
    // Binding the same command to the same event again must not add it twice, or its actions would
    // run twice.
    a->addViewCommand(CString("mouse-release"), first);
    EXPECT_EQ(list->count(), 2);

    CError* e = runViewCommand(a, "mouse-release");
    EXPECT_NE(errorText(e).find("Press failed."), std::string::npos) << errorText(e);
    CError::release(e);
    // The error ended the run before the second command, so the marker is still empty.
    EXPECT_EQ(a->getAttrString("marker").length(), 0);
    // With the failure switched off both commands run, and the marker is written.
    EXPECT_EQ(set(a, "fail-press", "0"), "");
    ASSERT_EQ(runViewCommand(a, "mouse-release"), nullptr);
    EXPECT_EQ(a->getAttrString("marker"), "x");

    // The parameter object has a child of the wrong kind. That is an error, so the event is not
    // sent and the command after it does not write "y".
    e = runViewCommand(a, "mouse-cancel");
    EXPECT_NE(errorText(e).find("Unexpected tag 'core:object', expected <param>."), std::string::npos) << errorText(e);
    CError::release(e);
    EXPECT_EQ(a->getAttrString("marker"), "x");

    // Unbinding: removing from an event without a list does nothing; the last one drops the event.
    a->removeViewCommand(CString("focus"), first);
    // Destroying a command unbinds it from its view. The bindings are looked up afresh each time,
    // because the entry goes away with its last command and the list pointer taken earlier would
    // then dangle.
    first->destroy();
    EXPECT_EQ(a->stateData->commands.findValue(CString("mouse-release"))->count(), 1);
    view<CViewCommand>("ui.root.a.second")->destroy();
    EXPECT_EQ(a->stateData->commands.findValue(CString("mouse-release")), nullptr);

    // The binding happens while the tree is loaded, so a command under an object that is not a
    // view makes the whole load fail.
    EXPECT_EQ(load(renderedWindow({Node{"core:object", "o", {}, {command("c", {{"on-event", "x"}})}}})), nullptr);
    EXPECT_NE(lastError.find("Parent object is not a view."), std::string::npos) << lastError;
}

TEST_F(ViewCommands, AttributeAndStateActionsAndConditions)
{
    // The view a holds the commands and b is only a target for states. The hoverOnly and notHover
    // commands listen to the same event with opposite conditions on "hover", so with no transition
    // running exactly one of them acts.
    ASSERT_NE(load(renderedWindow(
                  {Node{"ui:view", "a", {{"is-active", "true"}},
                        {command("toggle", {{"on-event", "mouse-press"}, {"toggle-attr", "is-active"}}),
                         command("fallback", {{"on-event", "mouse-press"}, {"set-attr", "note"}, {"set-attr-value", "here"},
                                              {"set-attr-target", "^nothing"}}),
                         command("hoverOnly", {{"on-event", "mouse-move"}, {"condition-state-set", "hover"},
                                               {"set-state", "seen"}}),
                         command("notHover", {{"on-event", "mouse-move"}, {"condition-state-unset", "hover"},
                                              {"toggle-state", "idle"}}),
                         command("states", {{"on-event", "mouse-exit"}, {"set-state", " hover  pushed "},
                                            {"unset-state", "pushed"}, {"state-target", "^b"}})}},
                   Node{"ui:view", "b", {{"has-view-states", "1"}}}})),
              nullptr)
        << lastError;
    CView* a = view("ui.root.a");
    CView* b = view("ui.root.b");
    ASSERT_EQ(runViewCommand(a, "mouse-press"), nullptr);
    // "true" counts as set, so the first toggle gives 0 and the second brings it back to 1.
    EXPECT_EQ(a->getAttrInt("is-active"), 0);
    // The target of this command does not exist, so the attribute is written to the command's own
    // view.
    EXPECT_EQ(a->getAttrString("note"), "here");
    ASSERT_EQ(runViewCommand(a, "mouse-press"), nullptr);
    EXPECT_EQ(a->getAttrInt("is-active"), 1);

    // The command sets "hover" and "pushed" and unsets "pushed" in one go. Only "hover" remains,
    // which fixes the order: setting comes before unsetting. The states land on b alone, because
    // the command names it as its state target.
    ASSERT_EQ(runViewCommand(a, "mouse-exit"), nullptr);
    EXPECT_TRUE(b->isStateActive(CString("hover")));
    EXPECT_FALSE(b->isStateActive(CString("pushed")));
    EXPECT_FALSE(a->isStateActive(CString("hover")));

    // The view a has no hover here, so the first command is held back and the second toggles
    // "idle" on.
    ASSERT_EQ(runViewCommand(a, "mouse-move"), nullptr);
    EXPECT_FALSE(a->isStateActive(CString("seen")));
    EXPECT_TRUE(a->isStateActive(CString("idle")));
    ASSERT_EQ(a->setStates(CString("hover"), true), nullptr);
    a->stateData->morphing = true; // a transition in progress holds both conditions back
    // Had a condition been evaluated, either "seen" would now be set or "idle" would be toggled
    // off again.
    ASSERT_EQ(runViewCommand(a, "mouse-move"), nullptr);
    EXPECT_FALSE(a->isStateActive(CString("seen")));
    EXPECT_TRUE(a->isStateActive(CString("idle")));
    a->stateData->morphing = false;
    // Now hover counts: "seen" is set, and "idle" stays on because the other command no longer
    // passes its condition.
    ASSERT_EQ(runViewCommand(a, "mouse-move"), nullptr);
    EXPECT_TRUE(a->isStateActive(CString("seen")));
    EXPECT_TRUE(a->isStateActive(CString("idle")));
}

TEST_F(ViewCommands, ActiveStateNames)
{
    ASSERT_NE(load(renderedWindow({Node{"ui:view", "plain"}, Node{"ui:view", "looks", {{"color-state", "Active"}}},
                                   Node{"ui:view", "flagged", {{"has-view-states", "1"}}}})),
              nullptr)
        << lastError;
    CView* plain = view("ui.root.plain");
    EXPECT_EQ(plain->stateData, nullptr);
    // A view without state data ignores the call, reports no error and does not create the data on
    // demand.
    ASSERT_EQ(plain->setStates(CString("hover"), false), nullptr);
    EXPECT_EQ(plain->stateData, nullptr);
    CView* looks = view("ui.root.looks");
    // A colour state is enough to give a view its state data. The base look and the target look
    // start out equal, so there is nothing to morph at first.
    ASSERT_NE(looks->stateData, nullptr);
    EXPECT_EQ(looks->stateData->baseLook.colorState, "Active");
    EXPECT_EQ(looks->stateData->targetLook.colorState, "Active");

    CView* v = view("ui.root.flagged");
    // Joins the active names in the order the container yields them. They come out sorted, so the
    // expected texts do not depend on the order in which the states were set.
    auto active = [v] {
        std::string names;
        for (const auto& node : v->stateData->activeStates)
            names += ulm_test::text8(node.key) + ";";
        return names;
    };
    // Extra blanks around and between the names are skipped and make no empty state.
    ASSERT_EQ(v->setStates(CString("  pushed   hover "), false), nullptr);
    EXPECT_EQ(active(), "hover;pushed;");
    // Unsetting a name that is not active is not an error, and the other names in the list are
    // still handled.
    ASSERT_EQ(v->unsetStates(CString("pushed absent"), false), nullptr);
    EXPECT_EQ(active(), "hover;");
    // A text with blanks is never one active name: toggling it sets its pieces.
    ASSERT_EQ(v->toggleStates(CString("pushed hover"), false), nullptr);
    EXPECT_EQ(active(), "hover;pushed;");
    // A single active name is toggled off, in contrast to the list above.
    ASSERT_EQ(v->toggleStates(CString("hover"), false), nullptr);
    EXPECT_EQ(active(), "pushed;");
    // The events take the state from the "state" argument and add to or remove from what is active
    // already.
    CAttributeMap args;
    args[CString("state")].setString(CString("error"));
    ASSERT_EQ(v->runEvent(CString("set-state"), args), nullptr);
    EXPECT_EQ(active(), "error;pushed;");
    ASSERT_EQ(v->runEvent(CString("unset-state"), args), nullptr);
    // Without the argument nothing is unset and no error comes back.
    CAttributeMap none;
    ASSERT_EQ(v->runEvent(CString("unset-state"), none), nullptr);
    EXPECT_EQ(active(), "pushed;");
}

TEST_F(ViewCommands, StateObjectsRegisterWithTheirView)
{
    // The state lists two attributes it overrides and gives a duration of its own. The view has
    // values for opacity and duration but none for the colour state.
    ASSERT_NE(load(renderedWindow({Node{"ui:view", "v", {{"opacity", "0.5"}, {"duration", "0.1"}},
                                        {Node{"ui:view-state", "s",
                                              {{"state-name", "hover"}, {"state-attrs", "color-state opacity"},
                                               {"color-state", "Hover"}, {"opacity", "1.0"}, {"duration", "0.2"}}}}}})),
              nullptr)
        << lastError;
    CView* v = view("ui.root.v");
    ASSERT_NE(v->stateData, nullptr);
    auto* state = view<CViewState>("ui.root.v.s");
    ASSERT_NE(v->stateData->registeredStates.findValue(CString("hover")), nullptr);
    EXPECT_EQ(*v->stateData->registeredStates.findValue(CString("hover")), state);
    const CAttributeMap& base = v->stateData->baseValues;
    // There are more entries than the two names in state-attrs: the duration is recorded too,
    // without being listed. An attribute the view does not have is kept as an empty text, so there
    // is still an entry to go back to when the state ends.
    EXPECT_EQ(base.count(), 4u);
    EXPECT_EQ(base.find("opacity")->getString(), "0.5");
    EXPECT_EQ(base.find("duration")->getString(), "0.1");
    EXPECT_EQ(base.find("color-state")->getString().length(), 0);
    CAttributeMap overrides;
    // Collects the values this state imposes. The duration is the state's own 0.2 and not the
    // view's 0.1, and the morph duration it does not give comes out as 0.
    ASSERT_EQ(v->addViewState(state, overrides), nullptr);
    EXPECT_DOUBLE_EQ(overrides.find("duration")->getDouble(), 0.2);
    EXPECT_DOUBLE_EQ(overrides.find("morph-duration")->getDouble(), 0.0);
    EXPECT_EQ(overrides.find("color-state")->getString(), "Hover");
    state->destroy();
    EXPECT_EQ(v->stateData->registeredStates.findValue(CString("hover")), nullptr);
    // Removing the state takes its registration away but leaves the recorded base values in place.
    EXPECT_EQ(v->stateData->baseValues.count(), 4u);

    struct Case
    {
        Node::Attrs attrs;
        bool underView;
        const char* message;
    };
    // Each entry breaks one rule: state-attrs must not be empty, must not list a reserved name
    // such as the duration, the state needs a name, and the parent must be a view. The two
    // messages about state-attrs carry the path of the state object.
    const Case cases[] = {
        {{{"state-name", "x"}}, true, "The state-attrs attribute is empty in ui.root.v.s"},
        {{{"state-name", "x"}, {"state-attrs", "opacity duration"}}, true,
         "Reserved attribute name specified in state-attrs in ui.root.v.s"},
        {{{"state-attrs", "opacity"}}, true, "State name is empty."},
        {{{"state-name", "x"}, {"state-attrs", "opacity"}}, false, "Parent object is not a view."},
    };
    // These errors are raised while the tree is loaded, so the load itself gives null and the text
    // is found in lastError.
    for (const Case& c : cases)
    {
        Node s{"ui:view-state", "s", c.attrs};
        Node parent = c.underView ? Node{"ui:view", "v", {}, {s}} : Node{"core:object", "v", {}, {s}};
        EXPECT_EQ(load(renderedWindow({parent})), nullptr);
        EXPECT_NE(lastError.find(c.message), std::string::npos) << lastError;
    }
}

TEST_F(ViewCommands, InputDefaults)
{
    // Events whose default handling does not run the commands bound to them, although the names
    // may be bound. The commands all toggle one shared attribute, so a single run would leave a
    // trace.
    const std::vector<const char*> quiet = {"mouse-wheel", "key-press", "key-release", "focus", "blur", "mouse-enter-top",
                           "mouse-exit-top", "mouse-top-exit", "mouse-xbutton-press", "mouse-xbutton-release"};
    // Events that do run their commands. Each command toggles an attribute named after its event,
    // so a value of 1 ties the run to the right event. The enter comes before the exit in this
    // order, which the hover check at the end relies on.
    const std::vector<const char*> loud = {"mouse-cancel", "mouse-cancel-r", "mouse-move", "mouse-press", "mouse-press-r",
                          "mouse-release", "mouse-release-r", "mouse-enter", "mouse-exit"};
    std::vector<Node> commands;
    for (const char* event : quiet)
        commands.push_back(command(event, {{"on-event", event}, {"toggle-attr", "quiet"}}));
    for (const char* event : loud)
        commands.push_back(command((std::string("c-") + event).c_str(), {{"on-event", event}, {"toggle-attr", event}}));
    ASSERT_NE(load(renderedWindow({Node{"ui:view", "a", {}, std::move(commands)}, Node{"ui:view", "plain"}})), nullptr)
        << lastError;
    CView* a = view("ui.root.a");
    // The view without commands goes through the same events, to show that the defaults return no
    // error when nothing is bound.
    for (CView* v : {a, view("ui.root.plain")})
        for (const std::vector<const char*>* names : {&quiet, &loud})
            for (const char* event : *names)
            {
                CAttributeMap args;
                args[CString("x")].setInt(1);
                CError* e = v->runEvent(CString(event), args);
                EXPECT_EQ(e, nullptr) << event << errorText(e);
                CError::release(e);
            }
    EXPECT_EQ(a->getAttrString("quiet").length(), 0);
    for (const char* event : loud)
        EXPECT_EQ(a->getAttrInt(event), 1) << event;
    EXPECT_FALSE(a->isStateActive(CString("hover"))); // entered, then left
}

TEST_F(ViewCommands, HoverFollowsEnterAndExitUnlessTheirCommandsFail)
{
    // The enter command calls a press on the sibling r, which fails at first. This makes the
    // success of the command something the test can switch.
    ASSERT_NE(load(renderedWindow(
                  {Node{"ui:view", "a", {},
                        {command("c", {{"on-event", "mouse-enter"}, {"run-event", "mouse-press"}, {"run-event-target", "^r"}})}},
                   Node{"test:view-rec", "r", {{"fail-press", "1"}}}})),
              nullptr)
        << lastError;
    CView* a = view("ui.root.a");
    // The commands run before the hover is set. Their error is returned to the caller and the
    // state is left unset, so a failed enter does not leave the view looking hovered.
    CError* e = a->runEvent(CString("mouse-enter"));
    EXPECT_NE(errorText(e).find("Press failed."), std::string::npos) << errorText(e);
    CError::release(e);
    EXPECT_FALSE(a->isStateActive(CString("hover")));
    EXPECT_EQ(set(view("ui.root.r"), "fail-press", "0"), "");
    ASSERT_EQ(a->runEvent(CString("mouse-enter")), nullptr);
    EXPECT_TRUE(a->isStateActive(CString("hover")));
    // Disabling runs "mouse-exit", which clears the hover.
    EXPECT_EQ(set(a, "is-disabled", "1"), "");
    EXPECT_FALSE(a->isStateActive(CString("hover")));
}

// A command that has its own view released at once (not bridged): the view goes once the event is over, and
// neither the rest of that command nor a later one runs on it.
TEST_F(ViewCommands, AViewReleasedByItsOwnCommandRunsNothingMore)
{
    struct Case
    {
        const char* tag;
        const char* event;
    };
    // The same scene is played for several events and for two view classes, because each of these
    // handlers still has work to do on the view after its commands have run.
    for (const auto& [tag, event] : {Case{"ui:view", "mouse-release"}, Case{"ui:view", "mouse-enter"},
                                     Case{"ui:view", "mouse-exit"}, Case{"ui:view", "popup-result"},
                                     Case{"ui:textview", "mouse-exit"}, Case{"ui:textview", "blur"}})
    {
        SCOPED_TRACE(std::string(tag) + " " + event);
        SystemHeapOnly heapOnly;
        // The first command asks the parent to release the sender, which is the view the command
        // belongs to. Its second action and the whole second command would write to the sibling b,
        // which survives, so anything that still ran can be read there afterwards.
        ASSERT_NE(load(renderedWindow(
                      {Node{tag, "a", {{"popup-result-target", "^b"}},
                            {command("gone", {{"on-event", event}, {"run-event", "release-child-bridged"},
                                              {"run-event-target", "^"}, {"run-event-params", ".params"},
                                              {"set-attr", "note"}, {"set-attr-target", "^b"}, {"set-attr-value", "same"}},
                                     {Node{"core:object", "params", {},
                                           {Node{"ui:param-data", "p", {{"attr", "sender"}, {"value", "ui.root.a"}}}}}}),
                             command("later", {{"on-event", event}, {"set-attr", "later"}, {"set-attr-target", "^b"},
                                               {"set-attr-value", "ran"}})}},
                       Node{"ui:view", "b"}})),
                  nullptr)
            << lastError;
        // Having its view released is a normal way for a command to end, so no error may come
        // back.
        CError* e = view("ui.root.a")->runEvent(CString(event));
        EXPECT_EQ(e, nullptr) << errorText(e);
        CError::release(e);
        // The view is looked up by path again; a pointer kept from before the event would dangle
        // now.
        EXPECT_EQ(view("ui.root.a"), nullptr);
        EXPECT_EQ(view("ui.root.b")->getAttrString("note"), "");
        EXPECT_EQ(view("ui.root.b")->getAttrString("later"), "");
    }
}

// The blur of the view giving up the focus releases the view taking it: that view gets no focus event and holds
// nothing, and goes once the move is over.
TEST_F(ViewCommands, AViewReleasedByTheBlurBeforeItTakesTheFocusTakesNothing)
{
    SystemHeapOnly heapOnly;
    // When a loses the focus its command has the parent release b, the very view the focus is
    // moving to.
    ASSERT_NE(load(renderedWindow(
                  {Node{"ui:textview", "a", {{"is-focusable", "1"}},
                        {command("gone", {{"on-event", "blur"}, {"run-event", "release-child-bridged"},
                                          {"run-event-target", "^"}, {"run-event-params", ".params"}},
                                 {Node{"core:object", "params", {},
                                       {Node{"ui:param-data", "p", {{"attr", "sender"}, {"value", "ui.root.b"}}}}}})}},
                   Node{"ui:view", "b", {{"is-focusable", "1"}},
                        {command("focused", {{"on-event", "focus"}, {"set-attr", "note"}, {"set-attr-target", "^^a"},
                                             {"set-attr-value", "focused"}})}}})),
              nullptr)
        << lastError;
    CWindowSharedData* shared = view("ui.root.a")->getWindowSharedData();
    ASSERT_NE(shared, nullptr);
    CWindowRenderer* renderer = view("ui.root.a")->getWindowRenderer();
    ASSERT_NE(renderer, nullptr);
    CError* e = shared->addWindow(renderer); // a window of the shared data: its views hear their blur
    CError::release(e);
    // Gives a the focus first, so that the next call has a view to take it from and a blur to run.
    e = shared->setFocusView(view("ui.root.a"), false);
    ASSERT_EQ(e, nullptr) << errorText(e);
    e = shared->setFocusView(view("ui.root.b"), false);
    // The release in the middle of the move is not reported as an error.
    EXPECT_EQ(e, nullptr) << errorText(e);
    CError::release(e);
    EXPECT_EQ(view("ui.root.b"), nullptr);
    EXPECT_EQ(view("ui.root.a")->getAttrString("note"), "");
    // The focus ends up nowhere. It was already taken from a, and neither the stored path nor the
    // view lookup may still lead to the released b.
    EXPECT_EQ(shared->focusViewPath, "");
    EXPECT_EQ(shared->getFocusView(), nullptr);
}

TEST_F(ViewCommands, InputFlagsAndKeyFocus)
{
    ASSERT_NE(load(renderedWindow({Node{"ui:view", "a",
                                        {{"is-click-through", "1"}, {"is-focusable", "1"}, {"is-intercepting", "1"},
                                         {"is-intercepting-allow-childs", "1"}, {"is-intercepting-hover-other", "1"}}},
                                   Node{"ui:view", "b"}})),
              nullptr)
        << lastError;
    CView* a = view("ui.root.a");
    CView* b = view("ui.root.b");
    // Click-through is held by the view behind a getter and follows later changes of the
    // attribute, while the other flags are plain members filled in when the view is loaded.
    EXPECT_TRUE(a->isClickThrough());
    EXPECT_TRUE(a->isFocusable && a->isIntercepting && a->isInterceptingAllowChilds && a->isInterceptingHoverOther);
    EXPECT_FALSE(b->isClickThrough() || b->isFocusable || b->isIntercepting);
    EXPECT_EQ(set(a, "is-click-through", "0"), "");
    EXPECT_FALSE(a->isClickThrough());
    EXPECT_EQ(set(a, "is-focusable", "0"), "");
    EXPECT_TRUE(a->isFocusable); // read once

    // Giving up the key focus is passed on to the window's renderer exactly once.
    ASSERT_EQ(a->releaseKeyFocus(), nullptr);
    EXPECT_EQ(renderer()->focusLostCalls, 1);
    // A new tree without the rendering setup. The call must still succeed there, and the view is
    // fetched again because the earlier pointers belong to the previous tree.
    ASSERT_NE(load(window({Node{"ui:view", "a"}})), nullptr) << lastError;
    EXPECT_EQ(view("ui.root.a")->releaseKeyFocus(), nullptr);
}

} // namespace
