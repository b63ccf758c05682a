/*
 * Keeps a minimum, a maximum and a scale power, and tells listeners when one of them changes.
 * Values come in by two paths: attributes are stored one at a time, while UI parameter children
 * are read together whenever one of them changes or turns usable or not. Both paths compare with
 * the stored values first and send the same event. The child pointers are not owned, so each
 * recomputation first drops those that have left the children.
 */
#include "UI/CMinMax.h"

#include <utility>

#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/Rounding.h"
#include "UI/CUIParam.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CMinMax";
const CString kUpdate("min-max-update");

} // namespace

CObject* CMinMax::create()
{
    return new CMinMax;
}

void CMinMax::setupClass(CClassRecord& record)
{
    CObject::setupClass(record);
    ULM_BIND_ATTR(record, kUnit, CMinMax, "min", attrMin);
    ULM_BIND_ATTR(record, kUnit, CMinMax, "max", attrMax);
    ULM_BIND_ATTR(record, kUnit, CMinMax, "scale-power", attrScalePower);
}

CError* CMinMax::init()
{
    if (CError* error = CObject::init())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_isLog = getAttrBool("is-log");
    return nullptr;
}

CError* CMinMax::initChilds()
{
    if (CError* error = CObject::initChilds())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (CError* error = sendEvent(CString("min-max-ready")))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CMinMax::storeValue(double& field, double value)
{
    // A value close to the stored one is dropped, not stored, so the field keeps its old number.
    if (nearlyEqual(field, value))
        return nullptr;
    field = value;
    if (CError* error = sendEvent(kUpdate))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CMinMax::attrMin(CAttribute& value)
{
    return storeValue(m_min, value.getDouble(0.0));
}

CError* CMinMax::attrMax(CAttribute& value)
{
    return storeValue(m_max, value.getDouble(0.0));
}

CError* CMinMax::attrScalePower(CAttribute& value)
{
    return storeValue(m_scalePower, value.getDouble(0.0));
}

void CMinMax::attachUIParam(CUIParam* uiParam)
{
    // Only the pointer is taken here; the range is recomputed by the later activation and change
    // calls.
    const CString name = getShortName(uiParam);
    if (name == "ui-param-min")
        m_minParam = uiParam;
    else if (name == "ui-param-max")
        m_maxParam = uiParam;
    else if (name == "ui-param-param-min-max")
        m_rangeParam = uiParam;
}

void CMinMax::setUsable(CUIParam* uiParam, bool usable)
{
    if (uiParam == m_minParam)
        m_minUsable = usable;
    else if (uiParam == m_maxParam)
        m_maxUsable = usable;
    else if (uiParam == m_rangeParam)
        m_rangeUsable = usable;
    else
        return;
    // The activation hooks return nothing, so an error ends here: it is logged and released.
    if (CError* error = updateFromUIParams())
    {
        CError::log(error);
        CError::release(error);
    }
}

CError* CMinMax::onUIParamChanged(CUIParam*, uint32_t, uint32_t)
{
    if (CError* error = updateFromUIParams())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

void CMinMax::forgetDetached()
{
    // A UI parameter destroyed alone has left the children; only its address is compared here.
    const CArray<CObject*, 8>& children = getChildren();
    // The flag goes with the pointer, so a parameter attached later in the same role does not
    // inherit it.
    for (auto [param, usable] : {std::pair{&m_minParam, &m_minUsable}, std::pair{&m_maxParam, &m_maxUsable},
                                 std::pair{&m_rangeParam, &m_rangeUsable}})
        if (*param && !children.contains(static_cast<CObject*>(*param)))
        {
            *param = nullptr;
            *usable = false;
        }
}

CError* CMinMax::updateFromUIParams()
{
    forgetDetached();
    double low = 0.0;
    double high = 0.0;
    // An unusable range parameter still wins over the pair and leaves low and high at 0. With only
    // half of a pair the stored range stays as it is.
    if (m_rangeParam)
    {
        if (m_rangeUsable)
        {
            low = m_rangeParam->normToDisplay(0, 0.0);
            high = m_rangeParam->normToDisplay(0, 1.0);
        }
    }
    else if (m_minParam && m_maxParam)
    {
        if (m_minUsable && m_maxUsable)
        {
            // The parameter's current normalised value is read first, then converted to display
            // units.
            low = m_minParam->normToDisplay(0, m_minParam->getNormValue(0, -1)[0]);
            high = m_maxParam->normToDisplay(0, m_maxParam->getNormValue(0, -1)[0]);
        }
    }
    else
        return nullptr;
    if (nearlyEqual(low, m_min) && nearlyEqual(high, m_max))
        return nullptr;
    // Both ends are stored before the event, so a listener does not see a new minimum beside an
    // old maximum.
    m_min = low;
    m_max = high;
    if (CError* error = sendEvent(kUpdate))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

} // namespace ulm
