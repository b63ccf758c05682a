#include "UI/CUIParamUpdateHandler.h"

#include "Core/CError.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CUIParamUpdateHandler";

} // namespace

int32_t CUIParamUpdateHandler::declareUIParam(const CString& name, bool isRequired)
{
    m_hasDeclared = true;
    const int32_t index = m_nextIndex++;
    SDeclaredUIParam& entry = m_declared[index];
    entry.index = index;
    entry.isRequired = isRequired;
    entry.name = name;
    entry.uiParam = nullptr;
    return index;
}

CError* CUIParamUpdateHandler::bindUIParam(int32_t index, CUIParam* uiParam)
{
    SDeclaredUIParam* entry = m_declared.findValue(index);
    if (!entry)
        return nullptr;
    entry->uiParam = uiParam;
    if (CError* error = checkUIParamActivity())
        return ULM_ERROR_PASS(error, kUnit, emptyString());
    return nullptr;
}

CError* CUIParamUpdateHandler::onUIParamChange(CUIParam* uiParam, uint32_t firstElement, uint32_t elementCount)
{
    if (CError* error = checkUIParamActivity())
        return ULM_ERROR_PASS(error, kUnit, emptyString());
    if (!m_isActive)
        return nullptr;
    for (const auto& node : m_declared)
    {
        if (node.value.uiParam != uiParam)
            continue;
        SUIParamChange change;
        change.firstElement = firstElement;
        change.elementCount = elementCount;
        change.uiParam = uiParam;
        change.declarationIndex = node.value.index;
        if (CError* error = onRegisteredUIParamChanged(change))
            return ULM_ERROR_PASS(error, kUnit, emptyString());
        return nullptr;
    }
    return nullptr;
}

CError* CUIParamUpdateHandler::checkUIParamActivity()
{
    const bool wasActive = m_isActive;
    m_isActive = true;
    for (const auto& node : m_declared)
        if (node.value.isRequired && !node.value.uiParam)
        {
            m_isActive = false;
            break;
        }
    if (m_isActive != wasActive)
        if (CError* error = onUIParamActivityChanged(m_isActive))
            return ULM_ERROR_PASS(error, kUnit, emptyString());
    return nullptr;
}

CError* CUIParamUpdateHandler::onRegisteredUIParamChanged(const SUIParamChange&)
{
    return nullptr;
}

CError* CUIParamUpdateHandler::onUIParamActivityChanged(bool)
{
    return nullptr;
}

} // namespace ulm
