/*
 * Ties a selector's active button to a shared attribute, with a fixed offset between button index
 * and stored number. A click travels through setActiveButton, which adds the offset and writes; a
 * change of "value" travels through attrValue and setActiveFromValue, which subtract it and set
 * "active-button" instead. init has to read the offset before initChilds applies the first value.
 */
#include "UI/Controls/CSelectorSharedAttr.h"

#include "Core/CAttribute.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/CSharedAttribute.h"
#include "Core/Rounding.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/Controls/CSelectorSharedAttr";
constexpr const char* kHeaderUnit = "UI/Controls/CSelectorSharedAttr.h";

} // namespace

CObject* CSelectorSharedAttr::create()
{
    return new CSelectorSharedAttr;
}

CSelectorSharedAttr::~CSelectorSharedAttr()
{
    m_sharedAttribute.reset();
}

void CSelectorSharedAttr::setupClass(CClassRecord& record)
{
    CSelector::setupClass(record);
    ULM_BIND_ATTR(record, kHeaderUnit, CSelectorSharedAttr, "value", attrValue);
}

CError* CSelectorSharedAttr::init()
{
    if (CError* error = CSelector::init())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_valueOffset = getAttrInt("value-incr");
    return nullptr;
}

CError* CSelectorSharedAttr::initChilds()
{
    const CString& fullName = getFullName();
    if (CError* error = CSelector::initChilds())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    m_sharedAttribute.init(this, CString(), CString(), nullptr, CString("shared-attribute"));
    if (CError* error = setActiveFromValue(getAttrInt("value")))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

CError* CSelectorSharedAttr::setActiveFromValue(int32_t value)
{
    // The difference is taken in double and saturated, so a value and an offset near opposite
    // int32_t limits cannot overflow. With an offset of -1, a value of 2 gives index 3.
    const int32_t index = saturateToInt<int32_t>(double(value) - double(m_valueOffset));
    if (CError* error = setAttrInt(CString("active-button"), index, true))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

void CSelectorSharedAttr::deinit()
{
    m_sharedAttribute.reset();
    CSelector::deinit();
}

CError* CSelectorSharedAttr::attrValue(CAttribute& value)
{
    if (CError* error = setActiveFromValue(value.getInt(0)))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CSelectorSharedAttr::setActiveButton(int32_t index, bool isClick)
{
    const CString& fullName = getFullName();
    // Kept from before the base call, so that a click that leaves the active button as it was
    // writes nothing.
    const int32_t before = m_activeIndex;
    if (CError* error = CSelector::setActiveButton(index, isClick))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    // Only a button's own index is stored: an index naming no button would store a choice nobody offers.
    if (m_activeIndex == before || !isClick || m_activeIndex != index)
        return nullptr;
    // The sum is made in 64 bits and cannot wrap: index 3 with offset -1 stores the text 2.
    // Without a resolved target the button still changes.
    if (CSharedAttribute* shared = m_sharedAttribute.resolve())
        if (CError* error = shared->setValue(CString::fromInt(int64_t(index) + m_valueOffset)))
            return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

} // namespace ulm
