#include "UI/CViewBaseState.h"

#include "Core/CAttribute.h"
#include "Core/CClassRecord.h"
#include "Core/CConsole.h"
#include "Core/CError.h"
#include "Core/CSharedAttribute.h"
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
    ULM_BIND_EVENT(record, kUnit, CViewBaseState, "timer", onTimer);
    ULM_BIND_EVENT_ARGS(record, kUnit, CViewBaseState, "unset-state", onUnsetState);
}

CError* CViewBaseState::init()
{
    if (CError* error = CViewBasePlacement::init())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    const CString& colorState = getAttrString("color-state");
    const CString& range = getAttrString("image-set-range");
    if (colorState.isEmpty() && range.isEmpty() && !getAttrBool("has-view-states"))
        return nullptr;
    SViewStateData& data = createStateData();
    data.baseLook = SViewStateLook{CString(), colorState, range};
    data.fromLook = data.baseLook;
    data.toLook = data.baseLook;
    data.targetLook = data.baseLook;
    return nullptr;
}

CViewBaseState::~CViewBaseState()
{
    delete stateData;
}

SViewStateData& CViewBaseState::createStateData()
{
    if (!stateData)
        stateData = new SViewStateData;
    return *stateData;
}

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
    if (list->isEmpty())
        stateData->commands.erase(eventName);
}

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

void CViewBaseState::removeViewState(const CString& name)
{
    if (stateData)
        stateData->registeredStates.erase(name);
}

bool CViewBaseState::isStateActive(const CString& name) const
{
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

CError* CViewBaseState::runCommand(const CString& eventName, CAttributeMap* params)
{
    const CString& fullName = getFullName();
    for (int32_t i = 0; stateData; ++i)
    {
        // Commands may bind or unbind while one runs: look the list up again for every step.
        CArray<CViewCommand*, 4>* list = stateData->commands.findValue(eventName);
        if (!list || i >= list->count())
            break;
        CViewCommand* command = (*list)[i];
        const bool moving = stateData->morphing || stateData->animating;
        const CString& whenSet = command->getAttrString("condition-state-set");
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
                    for (const CString* name : forwarded)
                        if (CAttribute* value = params->find(*name))
                            map[*name] = *value;
                }
                if (!target)
                {
                    CString line = CString("Target not found: '") + *path + "' (command " + eventName + ")";
                    line = line.mid(0, 1023);
                    if (!fullName.isEmpty())
                        line = (line + " // " + fullName).mid(0, 1279);
                    CConsole::printLog(line);
                    continue;
                }
                if (command->getAttrBool("is-run-event-bridged"))
                    target->postBridgedEvent(fullName, event, map);
                else if (CError* error = target->runEvent(event, map))
                    return ULM_ERROR_PASS(error, kUnit, fullName);
            }
        }

        struct StateAction
        {
            const char* attribute;
            CError* (CViewBaseState::*apply)(const CString&, bool);
        };
        for (const StateAction& action : {StateAction{"set-state", &CViewBaseState::setStates},
                                          StateAction{"unset-state", &CViewBaseState::unsetStates},
                                          StateAction{"toggle-state", &CViewBaseState::toggleStates}})
        {
            const CString& names = command->getAttrString(action.attribute);
            if (names.isEmpty())
                continue;
            auto* target = dynamic_cast<CViewBaseState*>(findObject(command->getAttrString("state-target")));
            if (target)
                if (CError* error = (target->*action.apply)(names, false))
                    return ULM_ERROR_PASS(error, kUnit, fullName);
        }

        const CString& setName = command->getAttrString("set-attr");
        if (!setName.isEmpty())
        {
            CObject* target = targetOrSelf(this, command->getAttrString("set-attr-target"));
            if (CError* error = target->setAttr(setName, command->getAttrString("set-attr-value"), true))
                return ULM_ERROR_PASS(error, kUnit, fullName);
        }
        const CString& toggleName = command->getAttrString("toggle-attr");
        if (!toggleName.isEmpty())
        {
            CObject* target = targetOrSelf(this, command->getAttrString("toggle-attr-target"));
            if (CError* error = target->setAttrInt(toggleName, target->getAttrBool(toggleName) ? 0 : 1, true))
                return ULM_ERROR_PASS(error, kUnit, fullName);
        }
        const CString& sharedPath = command->getAttrString("reset-shared-attr");
        if (!sharedPath.isEmpty())
            if (auto* shared = dynamic_cast<CSharedAttribute*>(findObject(sharedPath)))
                if (CError* error = shared->setValue(shared->getDefaultValue()))
                    return ULM_ERROR_PASS(error, kUnit, fullName);
    }
    return nullptr;
}

CError* CViewBaseState::setStates(const CString& names, bool)
{
    if (!stateData || names.isEmpty())
        return nullptr;
    CPtrArray<CString> pieces;
    splitAtBlanks(names, pieces);
    for (const CString* name : pieces)
        stateData->activeStates.findOrInsert(*name);
    return nullptr;
}

CError* CViewBaseState::unsetStates(const CString& names, bool)
{
    if (!stateData || names.isEmpty())
        return nullptr;
    CPtrArray<CString> pieces;
    splitAtBlanks(names, pieces);
    for (const CString* name : pieces)
        stateData->activeStates.erase(*name);
    return nullptr;
}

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


CError* CViewBaseState::onTimer() { return nullptr; }


} // namespace ulm
