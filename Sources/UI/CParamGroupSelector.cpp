#include "UI/CParamGroupSelector.h"

#include <cmath>
#include <cstdint>

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CParamGroupSelector";
const CString kUpdateGroupCount("update-group-count");

// Rounded to the nearest integer, halves away from zero, saturating.
int32_t roundGroup(double v)
{
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return 2147483647;
    if (v <= -2147483648.0)
        return -2147483647 - 1;
    return int32_t(std::lround(v));
}

} // namespace

CObject* CParamGroupSelector::create()
{
    return new CParamGroupSelector;
}

void CParamGroupSelector::setupClass(CClassRecord& record)
{
    CObject::setupClass(record);
    ULM_BIND_ATTR(record, kUnit, CParamGroupSelector, "group-index", attrGroupIndex);
    ULM_BIND_EVENT(record, kUnit, CParamGroupSelector, "update-group-count", onUpdateGroupCount);
}

CParamGroupSelector::CParamGroupSelector() = default;

CParamGroupSelector::~CParamGroupSelector()
{
    m_client.reset();
    m_list.reset();
}

CError* CParamGroupSelector::init()
{
    if (CError* error = CObject::init())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    // No view to disable.
    disableWhenAbsent = false;
    m_groupParamIndex = declareUIParam(CString(".ui-param-group"), true);
    m_lastNotifiedGroup = -1;
    m_storedGroup = -1;
    m_client.init(this, CString(), CString(), nullptr, CString("interface-client"));
    m_client.isRequired = true;
    m_client.addEventHandler(kUpdateGroupCount, kUpdateGroupCount);
    m_list.init(this, CString(), CString(), nullptr, CString("active-groups-list"));
    m_list.addEventHandler(CString("values-changed"), kUpdateGroupCount);
    return nullptr;
}

CError* CParamGroupSelector::initChilds()
{
    if (CError* error = CObject::initChilds())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_list.resolve();
    if (CError* error = sendEvent(CString("group-selector-ready")))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CParamGroupSelector::attrGroupIndex(CAttribute& value)
{
    return updateGroups(value.getInt(0));
}

CError* CParamGroupSelector::onUpdateGroupCount()
{
    return notifyGroupChange();
}

CError* CParamGroupSelector::onRegisteredUIParamChanged(const SUIParamChange&)
{
    return notifyGroupChange();
}

CUIParam* CParamGroupSelector::groupParam() const
{
    return hasDeclaredUIParams() && isUIParamActive() ? getDeclaredUIParam(m_groupParamIndex) : nullptr;
}

int32_t CParamGroupSelector::getActiveGroup()
{
    int32_t wanted = m_storedGroup;
    if (CUIParam* param = groupParam())
        wanted = roundGroup(param->getValue(0, -1)[0]);
    else if (wanted < 0)
        return wanted;

    CValueList* list = m_list.resolve();
    if (!list || list->getCount() == 0)
        return wanted;
    int32_t first = -1;
    for (const CString* item : list->getItems())
    {
        const int32_t group = parseGroupIndex(*item);
        if (group < 0)
            continue;
        if (group == wanted)
            return wanted;
        if (first < 0)
            first = group;
    }
    return first < 0 ? 0 : first;
}

void CParamGroupSelector::getGroup(CArray<int32_t>& out)
{
    out.clear();
    CValueList* list = m_list.resolve();
    if (!list)
        return;
    for (const CString* item : list->getItems())
    {
        const int32_t group = parseGroupIndex(*item);
        if (group >= 0 && !out.contains(group))
            out.add(group);
    }
}

CError* CParamGroupSelector::updateGroups(int32_t group)
{
    if (CUIParam* param = groupParam())
    {
        // The change comes back through the handler and is announced from there.
        SElementValues values;
        values[0] = double(group);
        param->setValue(0, -1, values);
        return nullptr;
    }
    m_storedGroup = group;
    return notifyGroupChange();
}

CError* CParamGroupSelector::notifyGroupChange()
{
    const int32_t group = getActiveGroup();
    if (group == m_lastNotifiedGroup)
        return nullptr;
    m_lastNotifiedGroup = group;
    CAttributeMap arguments;
    arguments.getOrAdd("index").setInt(group);
    if (CError* error = sendEvent(CString("group-change"), arguments))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

int32_t CParamGroupSelector::parseGroupIndex(const CString& text)
{
    const int32_t at = text.findLast(CString(";"));
    if (at < 0)
        return 0;
    bool ok = false;
    const int32_t number = text.mid(at + 1).toInt(0, &ok);
    // The lowest integer has no predecessor: it stays negative, and so skipped.
    return ok && number == INT32_MIN ? number : (ok ? number : 0) - 1;
}

CString CParamGroupSelector::getGroupLabel(const CString& text)
{
    const int32_t at = text.findLast(CString(";"));
    return at < 0 ? text : text.mid(0, at);
}

} // namespace ulm
