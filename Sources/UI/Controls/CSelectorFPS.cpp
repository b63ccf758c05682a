/*
 * Keeps a row of titled buttons and one stored number in step, in both directions. A new "value"
 * is searched for among the titles and the index found goes to "active-button"; a click reaches
 * setActiveButton, where the base moves the active button first and the title is stored after it.
 * The isClick flag parts the two directions, so following the stored value never writes it back.
 */
#include "UI/Controls/CSelectorFPS.h"

#include "Core/CAttribute.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/CSharedAttribute.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/Controls/CSelectorFPS";
constexpr const char* kHeaderUnit = "UI/Controls/CSelectorFPS.h";

} // namespace

CObject* CSelectorFPS::create()
{
    return new CSelectorFPS;
}

CSelectorFPS::~CSelectorFPS()
{
    m_sharedAttribute.reset();
}

void CSelectorFPS::setupClass(CClassRecord& record)
{
    CSelector::setupClass(record);
    ULM_BIND_ATTR(record, kHeaderUnit, CSelectorFPS, "value", attrValue);
}

CError* CSelectorFPS::initChilds()
{
    const CString& fullName = getFullName();
    if (CError* error = CSelector::initChilds())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    m_sharedAttribute.init(this, CString(), CString(), nullptr, CString("shared-attribute"));
    // Runs after the base's initChilds, which builds the buttons: the search walks them and would
    // find none earlier.
    if (CError* error = updateActiveFromValue())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

void CSelectorFPS::deinit()
{
    m_sharedAttribute.reset();
    CSelector::deinit();
}

CError* CSelectorFPS::attrValue(CAttribute&)
{
    if (CError* error = updateActiveFromValue())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CSelectorFPS::updateActiveFromValue()
{
    const int32_t value = getAttrInt("value");
    int32_t found = -1;
    // The first match ends the loop: with titles "30", "60", "60" and value 60, found becomes 1
    // and the third button is not read.
    for (int32_t i = 0; i < getButtonCount() && found < 0; ++i)
        if (getButton(i)->getAttrString("title").toInt(0) == value)
            found = i;
    if (CError* error = setAttrInt(CString("active-button"), found, true))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CSelectorFPS::setActiveButton(int32_t index, bool isClick)
{
    const CString& fullName = getFullName();
    // Taken before the base call, which moves m_activeIndex; a click on the button already active
    // leaves both equal and stores nothing.
    const int32_t before = m_activeIndex;
    if (CError* error = CSelector::setActiveButton(index, isClick))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (m_activeIndex == before || !isClick)
        return nullptr;
    CSharedAttribute* shared = m_sharedAttribute.resolve();
    // Without the shared attribute the click still moves the active button but is not stored. The
    // index check keeps getButton from returning null below.
    if (!shared || index < 0 || index >= getButtonCount())
        return nullptr;
    if (CError* error = shared->setValue(getButton(index)->getAttrString("title")))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

} // namespace ulm
