/*
 * Shows the edited group in a control array and passes picks on to the group selector. Both
 * directions meet in selectGroup: onUpdate, run when the group or the group list changes, calls it
 * without applying, while onPopupResult applies unless the event is marked internal. The group and
 * position last shown are remembered, which ends the loop between this object and the array. The
 * hint is a separate path, rebuilt from a saved template whenever the channel list changes.
 */
#include "UI/Controls/CSelectorGroupMinimal.h"

#include "Core/CAttribute.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "UI/CControlArray.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CValueList.h"
#include "UI/CWindowSharedData.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/Controls/CSelectorGroupMinimal";
constexpr const char* kHeaderUnit = "UI/Controls/CSelectorGroupMinimal.h";

} // namespace

CObject* CSelectorGroupMinimal::create()
{
    return new CSelectorGroupMinimal;
}

CSelectorGroupMinimal::CSelectorGroupMinimal() = default;

CSelectorGroupMinimal::~CSelectorGroupMinimal()
{
    m_groupSelector.reset();
    m_channelList.reset();
    m_groupList.reset();
}

void CSelectorGroupMinimal::setupClass(CClassRecord& record)
{
    CView::setupClass(record);
    ULM_BIND_EVENT(record, kHeaderUnit, CSelectorGroupMinimal, "update", onUpdate);
    ULM_BIND_EVENT(record, kHeaderUnit, CSelectorGroupMinimal, "update-hint", onUpdateHint);
}

CError* CSelectorGroupMinimal::initChilds()
{
    const CString& fullName = getFullName();
    if (CError* error = CView::initChilds())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    // Saved before onUpdateHint overwrites "hint" with the filled text; read later, it would no
    // longer hold the "%s" to replace.
    m_hintTemplate = getAttrString("hint");
    m_channelList.init(this, CString(), CString(), nullptr, CString("audio-channel-list"));
    m_channelList.isRequired = true;
    m_channelList.addEventHandler(CString("values-changed"), CString("update-hint"));
    m_groupList.init(this, CString(), CString(), nullptr, CString("audio-group-list"));
    m_groupList.isRequired = true;
    // A changed group list also runs "update", since the same group may now stand at another
    // position.
    m_groupList.addEventHandler(CString("values-changed"), CString("update"));
    m_groupSelector.init(this, CString(), CString(), nullptr, CString("group-selector"));
    m_groupSelector.isRequired = true;
    m_groupSelector.addEventHandler(CString("group-change"), CString("update"));
    if (CError* error = onUpdate())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (CError* error = onUpdateHint())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

void CSelectorGroupMinimal::deinit()
{
    m_groupSelector.reset();
    m_channelList.reset();
    m_groupList.reset();
    CView::deinit();
}

bool CSelectorGroupMinimal::activeGroup(int32_t& group)
{
    CParamGroupSelector* selector = m_groupSelector.resolve();
    // Callers go by the return value; the -1 only fills the output when there is no selector.
    group = selector ? selector->getActiveGroup() : -1;
    return selector != nullptr;
}

// Finds the list entry of group, replays it to the array as a pick when it differs from what is
// shown, then applies it on request. With texts "A;1" and "B;2", group 1 gives position 1 and the
// value string ";2". Without a control array nothing happens, not even the apply.
CError* CSelectorGroupMinimal::selectGroup(int32_t group, bool apply)
{
    const CString& fullName = getFullName();
    CControlArray* array = nullptr;
    if (CError* error = findObjectByAttr(array, CString("value-selector"), true))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (!array)
        return nullptr;
    // Stays 0 when the list is missing or has no entry for the group, so the array is given the
    // first position together with the real group number.
    int32_t position = 0;
    if (CValueList* list = m_groupList.resolve())
    {
        const CPtrArray<CString>& texts = list->getValues();
        for (int32_t i = 0; i < texts.count(); ++i)
            if (CParamGroupSelector::parseGroupIndex(*texts[i]) == group)
            {
                position = i;
                break;
            }
    }
    // Both are compared because either can change alone: group 1 moving from position 1 to 0 must
    // be shown again.
    if (group != m_shownGroup || position != m_shownPosition)
    {
        // Stored before the event runs: an echo that re-enters selectGroup with the same group
        // then finds nothing changed and sends no second event.
        m_shownGroup = group;
        m_shownPosition = position;
        // As if the entry had been picked; the echo that comes back is marked internal and applies nothing.
        CAttributeMap arguments;
        arguments.getOrAdd("index").setInt(position);
        // The group counted from 1, the form the group list uses.
        arguments.getOrAdd("object-value-string").setLiteralString(CString(";") + CString::fromInt(group + 1));
        arguments.getOrAdd("is-internal").setInt(1);
        if (CError* error = array->runEvent(CString("popup-result"), arguments))
            return ULM_ERROR_PASS(error, kUnit, fullName);
    }
    // Outside the comparison above, so picking the group already shown still reaches updateGroups.
    if (apply)
        if (CParamGroupSelector* selector = m_groupSelector.resolve())
            if (CError* error = selector->updateGroups(group))
                return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

CError* CSelectorGroupMinimal::onPopupResult(CAttributeMap& arguments)
{
    const CString& fullName = getFullName();
    if (CError* error = CView::onPopupResult(arguments))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    CAttribute* text = arguments.find("object-value-string");
    // An event without the text counts as group 0.
    const int32_t group = text ? CParamGroupSelector::parseGroupIndex(text->getString()) : 0;
    CAttribute* internal = arguments.find("is-internal");
    // A missing "is-internal" counts as a user's pick, so whoever replays a pick must set it to
    // keep the group from being applied.
    const bool isInternal = internal && internal->getBool(false);
    if (CError* error = selectGroup(group, !isInternal))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

CError* CSelectorGroupMinimal::onUpdate()
{
    int32_t group = -1;
    if (!activeGroup(group))
        return nullptr;
    // Not applied, because the group was just read from the selector and would only be sent back
    // to it.
    if (CError* error = selectGroup(group, false))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CSelectorGroupMinimal::onUpdateHint()
{
    CValueList* channels = m_channelList.resolve();
    if (!channels)
        return nullptr;
    const CString& fullName = getFullName();
    CString joined;
    // Channels "L" and "R" give "L, R", so a template "Channels: %s" becomes "Channels: L, R"; an
    // empty result shows "N/A" instead.
    CString::join(joined, channels->getValues(), CString(", "));
    if (joined.isEmpty())
        joined = CString("N/A");
    // The replacement works on a copy, which leaves the template's "%s" in place for the next
    // change.
    CString hint = m_hintTemplate;
    hint.replaceAll(CString("%s"), joined);
    if (CError* error = setAttrLiteral(CString("hint"), hint, true))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (CWindowSharedData* shared = getWindowSharedData())
        if (CError* error = shared->setHintView())
            return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

} // namespace ulm
