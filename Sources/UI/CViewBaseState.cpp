/*
 * Keeps a view's named states, works out the attributes and look the active set calls for, and
 * runs commands bound to event names. setStates and unsetStates change the active set; applyStates
 * then lays the registered states over the base values and passes the results to setMorphTarget,
 * startAttrAnimation or a plain attribute write. Transitions advance on the window's render ticks,
 * which come in through onTimer, and once nothing moves the "state-ready" commands run. The state
 * data is created on first need, and without it setStates and runCommand do nothing. Register
 * states before activating them, because registerViewState takes the base values from the view as
 * it stands.
 */
#include "UI/CViewBaseState.h"

#include <algorithm>
#include <cmath>

#include "Core/CAttribute.h"
#include "Core/CClassRecord.h"
#include "Core/CConsole.h"
#include "Core/CError.h"
#include "Core/CSharedAttribute.h"
#include "UI/CView.h"
#include "UI/CViewCommand.h"
#include "UI/CViewState.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CViewBaseState";

} // namespace

void CViewBaseState::setupClass(CClassRecord& record)
{
    CViewBasePlacement::setupClass(record);
    ULM_BIND_EVENT_ARGS(record, kUnit, CViewBaseState, "set-state", onSetState);
    // "timer" is also the event name under which listenWindowRender asks for the window's render
    // ticks, so renaming one without the other stops the transitions.
    ULM_BIND_EVENT(record, kUnit, CViewBaseState, "timer", onTimer);
    ULM_BIND_EVENT_ARGS(record, kUnit, CViewBaseState, "unset-state", onUnsetState);
}

CError* CViewBaseState::init()
{
    if (CError* error = CViewBasePlacement::init())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    const CString& colorState = getAttrString("color-state");
    const CString& range = getAttrString("image-set-range");
    // A view with none of the three attributes gets no state data here. It can still get it later
    // through addViewCommand or registerViewState, but then without the looks seeded below.
    if (colorState.isEmpty() && range.isEmpty() && !getAttrBool("has-view-states"))
        return nullptr;
    SViewStateData& data = createStateData();
    // The key is empty because no state is active yet. From, to and target start out equal, and
    // equal from and to keys are how setMorphTarget and advanceMorph recognise that no morph is
    // under way.
    data.baseLook = SViewStateLook{CString(), colorState, range};
    data.fromLook = data.baseLook;
    data.toLook = data.baseLook;
    data.targetLook = data.baseLook;
    return nullptr;
}

CError* CViewBaseState::initChilds()
{
    if (CError* error = CViewBasePlacement::initChilds())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    // setStates called before kStateChildsInit only records the names, since applyStates returns
    // early until then. This call goes over the whole active set, so names recorded earlier are
    // not lost.
    if (CError* error = applyStates(false))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CViewBaseState::~CViewBaseState()
{
    // The view owns this record, which createStateData allocates at most once. Deleting null is
    // fine for a view that never needed one.
    delete stateData;
}

SViewStateData& CViewBaseState::createStateData()
{
    if (!stateData)
        stateData = new SViewStateData;
    return *stateData;
}

// Commands run in the order they were added. Binding the same command twice to one event is
// ignored, so it runs once per event.
void CViewBaseState::addViewCommand(const CString& eventName, CViewCommand* command)
{
    CArray<CViewCommand*, 4>& list = createStateData().commands[eventName];
    for (CViewCommand* bound : list)
        if (bound == command)
            return;
    list.add(command);
}

void CViewBaseState::removeViewCommand(const CString& eventName, CViewCommand* command)
{
    CArray<CViewCommand*, 4>* list = stateData ? stateData->commands.findValue(eventName) : nullptr;
    if (!list)
        return;
    for (int32_t i = 0; i < list->count(); ++i)
        if ((*list)[i] == command)
        {
            list->removeAt(i);
            break;
        }
    // Dropping the empty list makes the next findValue in runCommand return null, which ends its
    // loop.
    if (list->isEmpty())
        stateData->commands.erase(eventName);
}

// Fills out with what a state overrides: one entry for each name in state-attrs, plus the two
// durations. With state-attrs "opacity width" the map holds duration, morph-duration, opacity and
// width. Both registerViewState and applyStates rely on the durations being present.
CError* CViewBaseState::addViewState(CViewState* state, CAttributeMap& out)
{
    out.clear();
    const CString& stateName = state->getFullName();
    const CString& names = state->getAttrString("state-attrs");
    if (names.isEmpty())
        return ULM_ERROR(nullptr, kUnit, getFullName(),
                         "@ulmstr_CViewBaseState_addViewState_NoStateAttrs The state-attrs attribute is empty in %1",
                         stateName);
    out[CString("duration")].setDouble(state->getAttrDouble("duration"));
    out[CString("morph-duration")].setDouble(state->getAttrDouble("morph-duration"));
    CPtrArray<CString> pieces;
    names.split(' ', pieces, false, true);
    for (const CString* piece : pieces)
    {
        // The durations already have their own entries and the other reserved names describe the
        // state itself, so listing one of them in state-attrs is an error instead of an override.
        for (const char* reserved : {"full-name", "state-attrs", "state-name", "duration", "morph-duration"})
            if (*piece == reserved)
                return ULM_ERROR(nullptr, kUnit, getFullName(),
                                 "@ulmstr_CViewBaseState_addViewState_ReservedStateName Reserved attribute name "
                                 "specified in state-attrs in %1",
                                 stateName);
        out[*piece].setString(state->getAttrString(*piece));
    }
    return nullptr;
}

// Remembers the state under its name and saves the view's present value of each attribute the
// state overrides. Those saved values are what applyStates returns to when the state is off, so
// register a state while the view still shows its normal values. The view's own durations are
// saved too, and they time the change when no registered state is active.
CError* CViewBaseState::registerViewState(const CString& name, CViewState* state)
{
    SViewStateData& data = createStateData();
    data.registeredStates[name] = state;
    CAttributeMap overrides;
    if (CError* error = addViewState(state, overrides))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    for (const auto& entry : overrides)
        if (entry.key != "state-name")
            // The view's own text, never expanded again.
            data.baseValues[entry.key].setLiteralString(getAttrString(entry.key));
    return nullptr;
}

// Only the registration goes. The name may stay active and the base values stay saved, so the next
// applyStates puts the attributes back to them; nothing is reapplied here.
void CViewBaseState::removeViewState(const CString& name)
{
    if (stateData)
        stateData->registeredStates.erase(name);
}

bool CViewBaseState::isStateActive(const CString& name) const
{
    // An active name need not belong to a registered state. Such a name changes no attributes but
    // still satisfies the conditions of commands.
    return stateData && stateData->activeStates.contains(name);
}

namespace {

void splitAtBlanks(const CString& text, CPtrArray<CString>& pieces)
{
    text.split(' ', pieces, true, true);
}

// The object at path from origin; the view itself when the path is empty or finds nothing.
CObject* targetOrSelf(CObject* view, const CString& path)
{
    CObject* found = path.isEmpty() ? nullptr : view->findObject(path);
    return found ? found : view;
}

} // namespace

// Runs the commands bound to eventName one after another. Within a command the order is fixed:
// run-event, set-state, unset-state, toggle-state, set-attr, toggle-attr, reset-shared-attr. An
// error stops the remaining steps and commands, while a view that is being destroyed ends the run
// without an error.
CError* CViewBaseState::runCommand(const CString& eventName, CAttributeMap* params)
{
    // A command may destroy this view (a run event that releases it, an attribute a state switch follows): it
    // goes once this run is over, and nothing more runs on it.
    CDestroyGuard guard(this);
    const CString& fullName = getFullName();
    for (int32_t i = 0; stateData && !isGoing(); ++i)
    {
        // Commands may bind or unbind while one runs: look the list up again for every step.
        CArray<CViewCommand*, 4>* list = stateData->commands.findValue(eventName);
        if (!list || i >= list->count())
            break;
        CViewCommand* command = (*list)[i];
        const bool moving = stateData->morphing || stateData->animating;
        const CString& whenSet = command->getAttrString("condition-state-set");
        // A command with a state condition is passed over while a morph or an attribute animation
        // runs, even if its state matches. It is not queued; "state-ready" is the event that comes
        // after the movement.
        if (!whenSet.isEmpty() && (!isStateActive(whenSet) || moving))
            continue;
        const CString& whenUnset = command->getAttrString("condition-state-unset");
        if (!whenUnset.isEmpty() && (isStateActive(whenUnset) || moving))
            continue;

        const CString& event = command->getAttrString("run-event");
        if (!event.isEmpty())
        {
            CPtrArray<CString> targets;
            splitAtBlanks(command->getAttrString("run-event-target"), targets);
            // Without a run-event-target the list is empty and the event goes nowhere. The
            // parameter map is built afresh for each target, so a change one receiver makes to it
            // does not reach the next.
            for (const CString* path : targets)
            {
                CObject* target = findObject(*path);
                CAttributeMap map;
                const CString& paramsPath = command->getAttrString("run-event-params");
                if (CObject* paramObject = paramsPath.isEmpty() ? nullptr : command->findObject(paramsPath))
                {
                    for (int32_t k = 0; k < paramObject->getChildCount(); ++k)
                    {
                        CObject* child = paramObject->getChild(k);
                        if (child->getTag() != "ui:param-data")
                            return ULM_ERROR(nullptr, kUnit, fullName,
                                             "@ulmstr_CViewBaseState_runCommand_NoParamData Unexpected tag '%1', "
                                             "expected <param>.",
                                             child->getTag());
                        map[child->getAttrString("attr")].setString(child->getAttrString("value"));
                    }
                    const CString& popupTag = paramObject->getAttrString("popup-tag");
                    if (!popupTag.isEmpty())
                        map[CString("popup-tag")].setString(popupTag);
                }
                if (params)
                {
                    CPtrArray<CString> forwarded;
                    splitAtBlanks(command->getAttrString("run-event-forward-params"), forwarded);
                    // Forwarded values are written last, so they win over a param child or
                    // popup-tag of the same name. Names the caller did not pass are skipped.
                    for (const CString* name : forwarded)
                        if (CAttribute* value = params->find(*name))
                            map[*name] = *value;
                }
                // A missing target is logged and the other targets still get the event; it does
                // not fail the command.
                if (!target)
                {
                    CString line = CString("Target not found: '") + *path + "' (command " + eventName + ")";
                    // The limits keep a log line bounded. A message cut to 1023 characters still
                    // leaves 256 of the 1279 for the separator and the view's name.
                    line = line.mid(0, 1023);
                    if (!fullName.isEmpty())
                        line = (line + " // " + fullName).mid(0, 1279);
                    CConsole::printLog(line);
                    continue;
                }
                // A bridged event is posted and gives no result to check here, whereas a direct
                // one runs now and passes its error up.
                if (command->getAttrBool("is-run-event-bridged"))
                    target->postBridgedEvent(fullName, event, map);
                else if (CError* error = target->runEvent(event, map))
                    return ULM_ERROR_PASS(error, kUnit, fullName);
                if (isGoing())
                    return nullptr;
            }
        }

        struct StateAction
        {
            const char* attribute;
            CError* (CViewBaseState::*apply)(const CString&, bool);
        };
        // The order decides conflicts: a command with the same name in set-state and unset-state
        // leaves that state off, because unset-state is applied second.
        for (const StateAction& action : {StateAction{"set-state", &CViewBaseState::setStates},
                                          StateAction{"unset-state", &CViewBaseState::unsetStates},
                                          StateAction{"toggle-state", &CViewBaseState::toggleStates}})
        {
            const CString& names = command->getAttrString(action.attribute);
            if (names.isEmpty())
                continue;
            // Unlike set-attr and toggle-attr, a state-target that is not found does not fall back
            // to this view; the action is skipped. The same holds for an object that has no
            // states.
            auto* target = dynamic_cast<CViewBaseState*>(findObject(command->getAttrString("state-target")));
            if (target)
                if (CError* error = (target->*action.apply)(names, false))
                    return ULM_ERROR_PASS(error, kUnit, fullName);
            if (isGoing())
                return nullptr;
        }

        const CString& setName = command->getAttrString("set-attr");
        if (!setName.isEmpty())
        {
            CObject* target = targetOrSelf(this, command->getAttrString("set-attr-target"));
            if (CError* error = target->setAttr(setName, command->getAttrString("set-attr-value"), true))
                return ULM_ERROR_PASS(error, kUnit, fullName);
            if (isGoing())
                return nullptr;
        }
        const CString& toggleName = command->getAttrString("toggle-attr");
        if (!toggleName.isEmpty())
        {
            CObject* target = targetOrSelf(this, command->getAttrString("toggle-attr-target"));
            // The attribute is read as a flag and written back as 0 or 1, whatever text it held
            // before.
            if (CError* error = target->setAttrInt(toggleName, target->getAttrBool(toggleName) ? 0 : 1, true))
                return ULM_ERROR_PASS(error, kUnit, fullName);
            if (isGoing())
                return nullptr;
        }
        const CString& sharedPath = command->getAttrString("reset-shared-attr");
        // No destruction check is needed after this last step, since the loop condition tests
        // isGoing before the next command.
        if (!sharedPath.isEmpty())
            if (auto* shared = dynamic_cast<CSharedAttribute*>(findObject(sharedPath)))
                if (CError* error = shared->setValue(shared->getDefaultValue()))
                    return ULM_ERROR_PASS(error, kUnit, fullName);
    }
    return nullptr;
}

CError* CViewBaseState::setStates(const CString& names, bool instant)
{
    if (!stateData || names.isEmpty())
        return nullptr;
    CPtrArray<CString> pieces;
    splitAtBlanks(names, pieces);
    // Names already active are kept once. applyStates runs even if nothing was added, so
    // attributes changed meanwhile are set to the state's values again.
    for (const CString* name : pieces)
        stateData->activeStates.findOrInsert(*name);
    if (CError* error = applyStates(instant))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CViewBaseState::unsetStates(const CString& names, bool instant)
{
    if (!stateData || names.isEmpty())
        return nullptr;
    CPtrArray<CString> pieces;
    splitAtBlanks(names, pieces);
    for (const CString* name : pieces)
        stateData->activeStates.erase(*name);
    if (CError* error = applyStates(instant))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

// Expects a single name: the active test takes the whole text, whereas setStates and unsetStates
// split theirs at blanks.
CError* CViewBaseState::toggleStates(const CString& name, bool instant)
{
    if (!stateData || name.isEmpty())
        return nullptr;
    CError* error = isStateActive(name) ? unsetStates(name, instant) : setStates(name, instant);
    return error ? ULM_ERROR_PASS(error, kUnit, getFullName()) : nullptr;
}

namespace {

const CString& stateParameter(CAttributeMap& arguments)
{
    CAttribute* state = arguments.find("state");
    // A missing argument gives an empty text, which setStates and unsetStates ignore.
    return state ? state->getString() : emptyString();
}

} // namespace

CError* CViewBaseState::onSetState(CAttributeMap& arguments)
{
    if (CError* error = setStates(stateParameter(arguments), false))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CViewBaseState::onUnsetState(CAttributeMap& arguments)
{
    if (CError* error = unsetStates(stateParameter(arguments), false))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}


} // namespace ulm

// ---- applying states: looks and eased attributes ----

namespace ulm {

namespace {

double numberIn(const CAttributeMap& map, const char* name)
{
    CAttribute* value = map.find(name);
    // Missing or non-numeric text counts as 0, which as a duration means an immediate change.
    return value ? value->getString().toDouble(0.0) : 0.0;
}

// Half-wave sine ease: 0 at t = 0, 1 at t = 1.
double eased(double t)
{
    // At a quarter of the time the result is about 0.146, at half of it 0.5, so movement starts
    // and ends slowly.
    return (std::sin(t * M_PI - M_PI / 2.0) + 1.0) * 0.5;
}

double clampedPhase(double now, double start, double end)
{
    // The caller must make sure that end is later than start; equal times would divide by zero.
    // Both callers test this first and take the end value otherwise.
    return std::clamp((now - start) / (end - start), 0.0, 1.0);
}

} // namespace

// Starts from a copy of the base values and lays the active registered states over it in the order
// activeStates yields them, a later state winning. The loop after that writes the outcome to the
// view. Because the base values take part, an attribute whose state was switched off goes back
// without special handling.
CError* CViewBaseState::applyStates(bool instant)
{
    if (!stateData || getState() < kStateChildsInit)
        return nullptr;
    SViewStateData& data = *stateData;
    const CString fullName = getFullName();
    CAttributeMap working(data.baseValues);
    double duration = numberIn(working, "duration");
    double morphDuration = numberIn(working, "morph-duration");

    CString key;
    CAttributeMap overrides;
    for (const auto& active : data.activeStates)
    {
        if (!key.isEmpty())
            key += " ";
        // The key lists every active name, registered or not, as in "Hover Selected".
        // setMorphTarget and advanceMorph tell looks apart by this key alone.
        key += active.key;
        CViewState** state = data.registeredStates.findValue(active.key);
        if (!state)
            continue;
        if (CError* error = addViewState(*state, overrides))
            return ULM_ERROR_PASS(error, kUnit, fullName);
        // The last registered active state sets both durations, even if it does not specify them,
        // because addViewState always writes the two entries.
        duration = numberIn(overrides, "duration");
        morphDuration = numberIn(overrides, "morph-duration");
        for (const auto& entry : overrides)
        {
            // The loop below writes working back to the view, so a state's durations must stay out
            // of it or they would replace the view's own.
            if (entry.key == "duration" || entry.key == "morph-duration")
                continue;
            CAttribute& target = working[entry.key];
            if (entry.key == "color-state")
            {
                // "/Name" replaces the colour state, a plain name extends it ("Active" + "Hover").
                CAttribute override(entry.value);
                const CString& text = override.getString();
                // A leading slash also drops what earlier states appended: "Active" with "Hover"
                // and then "/Off" ends as "Off".
                if (text.startsWith("/"))
                    target.setLiteralString(text.mid(1));
                else
                    target.setLiteralString(target.getString() + text);
            }
            else
                target.copyValue(entry.value);
        }
    }
    // Zero durations make the first step of a morph or an animation jump straight to its goal.
    if (instant)
        duration = morphDuration = 0.0;

    // Beginning from the current look keeps the colour state or image range that no registered
    // state mentions.
    SViewStateLook look = data.fromLook;
    look.key = key;
    bool lookChanged = false;
    for (const auto& entry : working)
    {
        const CString& name = entry.key;
        CAttribute value(entry.value);
        CError* error = nullptr;
        if (name == "color-state")
        {
            look.colorState = value.getString();
            lookChanged = true;
        }
        else if (name == "image-set-range")
        {
            look.imageSetRange = value.getString();
            lookChanged = true;
        }
        else if (name == "opacity")
            error = startAttrAnimation(data.opacityAnimation, name, value.getString(), duration);
        else if (name == "width")
            error = startAttrAnimation(data.widthAnimation, name, value.getString(), duration);
        else if (name == "height")
            error = startAttrAnimation(data.heightAnimation, name, value.getString(), duration);
        // Both the base values and the overrides were expanded when they were stored; a base value may be user
        // text, which is never evaluated.
        else if (value.type() == CAttribute::kTypeString)
            error = setAttrLiteral(name, value.getString(), true);
        else
            error = processAttribute(name, value, true);
        if (error)
            return ULM_ERROR_PASS(error, kUnit, fullName);
    }
    if (lookChanged)
        if (CError* error = setMorphTarget(look, morphDuration))
            return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

namespace {

// The full name of the window whose "render" ticks drive the transitions; empty without one.
CString frameSourceOf(CViewBaseState* layer)
{
    auto* view = dynamic_cast<CView*>(layer);
    CObject* window = view ? view->findWindowObject() : nullptr;
    return window ? window->getFullName() : CString();
}

} // namespace

// Called after the first step of a morph or animation, when the state data must already exist. If
// something still moves and there is a window, it asks for render ticks and leaves the rest to
// advanceTransitions. Otherwise it completes any movement on the spot and runs the "state-ready"
// commands now.
CError* CViewBaseState::finishTransition()
{
    SViewStateData& data = *stateData;
    if (data.morphing || data.animating)
    {
        const CString window = frameSourceOf(this);
        if (!window.isEmpty())
        {
            listenWindowRender(CString("timer"));
            return nullptr;
        }
        // Nothing ticks without a window (or before its renderer exists): the transition ends now, so no
        // command waits for it.
        if (data.morphing)
        {
            data.fromLook = data.targetLook;
            data.toLook = data.targetLook;
            data.morphProgress = 0.0;
            data.morphing = false;
            invalidate();
        }
        data.animating = false;
        for (SViewAttrAnimation* record : {&data.opacityAnimation, &data.widthAnimation, &data.heightAnimation})
            if (!record->done)
            {
                record->current = record->to;
                record->done = true;
                if (CError* error = writeAnimated(*record))
                    return ULM_ERROR_PASS(error, kUnit, getFullName());
            }
    }
    if (CError* error = runCommand(CString("state-ready"), nullptr))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

// With no morph under way a new one starts at once. During one, only targetLook changes: if the
// view is morphing from A to B and C is requested, it finishes B first and then morphs to C over
// the new duration. Asking for D before B is reached replaces C.
CError* CViewBaseState::setMorphTarget(const SViewStateLook& look, double morphDuration)
{
    SViewStateData& data = createStateData();
    if (data.fromLook.key == data.toLook.key)
    {
        data.toLook = look;
        data.morphStart = getCurrentTime();
        data.morphEnd = data.morphStart + morphDuration;
    }
    data.targetLook = look;
    data.morphDuration = morphDuration;
    data.morphing = true;
    advanceMorph();
    if (CError* error = finishTransition())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

void CViewBaseState::advanceMorph()
{
    if (!stateData)
        return;
    SViewStateData& data = *stateData;
    // Equal keys mean that the view already shows its goal, so the morph is over.
    if (data.fromLook.key == data.toLook.key)
    {
        data.morphing = false;
        invalidate();
        return;
    }
    const double now = getCurrentTime();
    const double progress =
        data.morphEnd - data.morphStart > 0.0 ? eased(clampedPhase(now, data.morphStart, data.morphEnd)) : 1.0;
    data.morphProgress = progress;
    // The eased value passes 0.95 at about 86% of the time, and the leg counts as done there. The
    // next leg heads for targetLook. If that is the look just reached, both keys are now equal,
    // and the following call clears morphing, so a morph ends one step after its last leg.
    if (progress > 0.95)
    {
        data.fromLook = data.toLook;
        data.toLook = data.targetLook;
        data.morphStart = now;
        data.morphEnd = now + data.morphDuration;
        data.morphProgress = 0.0;
    }
    invalidate();
}

namespace {

// The text as a number, and whether it is a percentage ("50%": 50, true).
double readAnimated(const CString& text, bool& isPercent)
{
    isPercent = CString::matchWildcard(text, CString("*%"));
    // The percent sign is cut off before conversion; text that is no number reads as 0.
    return (isPercent ? text.mid(0, text.length() - 1) : text).toDouble(0.0);
}

} // namespace

CError* CViewBaseState::startAttrAnimation(SViewAttrAnimation& record, const CString& name, const CString& text,
                                           double duration)
{
    const double now = getCurrentTime();
    record.name = name;
    record.done = false;
    record.start = now;
    record.end = now + duration;
    // The start is the value the view holds now, so a rising opacity redirected at 0.3 carries on
    // from 0.3 without a jump.
    record.from = readAnimated(getAttrString(name), record.fromIsPercent);
    record.to = readAnimated(text, record.toIsPercent);
    if (record.fromIsPercent != record.toIsPercent)
    {
        // A percentage and a plain number do not blend: the attribute takes its new value now.
        record.from = record.to;
        // The unit has to follow as well, because writeAnimated looks at fromIsPercent alone.
        // Going from "50%" to "200" therefore writes a plain 200.
        record.fromIsPercent = record.toIsPercent;
        record.end = now;
    }
    createStateData().animating = true;
    if (CError* error = advanceAttrAnimations())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (CError* error = finishTransition())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CViewBaseState::advanceAttrAnimations()
{
    if (!stateData)
        return nullptr;
    // The flag is rebuilt on each pass: it is cleared here, and each record that is still running
    // sets it again.
    stateData->animating = false;
    for (SViewAttrAnimation* record :
         {&stateData->opacityAnimation, &stateData->widthAnimation, &stateData->heightAnimation})
        if (CError* error = stepAttrAnimation(*record))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CViewBaseState::stepAttrAnimation(SViewAttrAnimation& record)
{
    if (record.done)
        return nullptr;
    const double now = getCurrentTime();
    double value = record.to;
    if (record.end - record.start > 0.0)
        value = eased(clampedPhase(now, record.start, record.end)) * (record.to - record.from) + record.from;
    // Never past the goal from above: a falling value reaches it at once.
    record.current = std::min(value, record.to);
    // A record ends only after its end time has passed. With a zero duration the goal is written
    // in the first step, but if the clock has not moved the record stays open until a later one.
    if (now > record.end)
    {
        record.current = record.to;
        record.done = true;
    }
    else
        stateData->animating = true;
    if (CError* error = writeAnimated(record))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CViewBaseState::writeAnimated(const SViewAttrAnimation& record)
{
    if (!record.fromIsPercent)
        return setAttrDouble(record.name, record.current, true);
    // The percentage is rounded to four decimals: 37.5 is handed over as the integer 375000 with 4
    // decimal places.
    CString text = formatFixedPoint(std::llround(record.current * 10000.0), 4);
    text += "%";
    return setAttr(record.name, text, true);
}

CError* CViewBaseState::onTimer()
{
    if (m_renderHandlers.isEmpty())
        return advanceTransitions(); // a "timer" of its own, not a frame tick
    // A handler may ask for or drop ticks: run what was asked when the tick came, if still asked for. One may
    // destroy this view: it goes once the tick is over, and runs nothing more.
    CDestroyGuard guard(this);
    const CPtrArray<CString> handlers = m_renderHandlers;
    for (const CString* name : handlers)
    {
        if (isGoing())
            break;
        // If one handler drops another during the tick, the dropped one is skipped; one added
        // during the tick waits for the next.
        bool stillAsked = false;
        for (const CString* current : m_renderHandlers)
            stillAsked = stillAsked || *current == *name;
        if (!stillAsked)
            continue;
        // The transition step is called directly, because runEvent with "timer" would lead back
        // into this method.
        CError* error = *name == CString("timer") ? advanceTransitions() : runEvent(*name);
        if (error)
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    }
    return nullptr;
}

CError* CViewBaseState::advanceTransitions()
{
    if (!stateData)
        return nullptr;
    if (stateData->morphing)
        advanceMorph();
    if (stateData->animating)
        if (CError* error = advanceAttrAnimations())
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    // A morph and the attribute animations may have different lengths; "state-ready" waits for the
    // longer.
    if (stateData->morphing || stateData->animating)
        return nullptr;
    // The commands may destroy this view: it goes once the tick is over.
    CDestroyGuard guard(this);
    if (CError* error = runCommand(CString("state-ready"), nullptr))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    unlistenWindowRender(CString("timer"));
    return nullptr;
}

// One subscription to the window serves all handler names. The first name makes it and later ones
// only join the list; without a window the name is not recorded, so a later call can try again.
void CViewBaseState::listenWindowRender(const CString& handlerEvent)
{
    for (const CString* name : m_renderHandlers)
        if (*name == handlerEvent)
            return;
    if (m_renderHandlers.isEmpty())
    {
        m_renderSource = frameSourceOf(this);
        if (m_renderSource.isEmpty())
            return; // no window: nothing ticks
        listenObject(m_renderSource, CString("render"), CString("timer"));
    }
    m_renderHandlers.add(handlerEvent);
}

void CViewBaseState::unlistenWindowRender(const CString& handlerEvent)
{
    for (int32_t i = 0; i < m_renderHandlers.count(); ++i)
        if (*m_renderHandlers[i] == handlerEvent)
        {
            m_renderHandlers.removeAt(i);
            break;
        }
    // The subscription ends with the last handler. The stored window name is used, not a new
    // lookup, so the same source is released even if the view now finds another window.
    if (m_renderHandlers.isEmpty() && !m_renderSource.isEmpty())
    {
        unlistenObject(m_renderSource, CString("render"));
        m_renderSource = CString();
    }
}

} // namespace ulm
