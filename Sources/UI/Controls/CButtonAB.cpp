/*
 * Keeps one flag, m_isA, and brings the button, its copy button, the captions and the state
 * parameter into line with it. Changes go through updateAB: a click passes the opposite side with
 * act set, while a parameter change, the end of the child setup and the arrival of the copy button
 * pass act as false and so touch only the display. init declares the parameter and looks up the
 * targets; initChilds then finds the captions and shows the state for the first time.
 */
#include "UI/Controls/CButtonAB.h"

#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/Rounding.h"
#include "UI/CPluginControl.h"
#include "UI/CUIParam.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/Controls/CButtonAB";
constexpr const char* kHeaderUnit = "UI/Controls/CButtonAB.h";

} // namespace

CObject* CButtonAB::create()
{
    return new CButtonAB;
}

CButtonAB::CButtonAB() = default;

CButtonAB::~CButtonAB()
{
    m_copyButton.reset();
}

void CButtonAB::setupClass(CClassRecord& record)
{
    CButton::setupClass(record);
    // init passes this event name to listenObject, so the two strings must stay the same, or a
    // copy button that appears late misses the state until the next updateAB.
    ULM_BIND_EVENT(record, kHeaderUnit, CButtonAB, "copy-button-ready", onCopyButtonReady);
}

CError* CButtonAB::init()
{
    const CString& fullName = getFullName();
    if (CError* error = CButton::init())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    // Without a state parameter the button still switches and shows what it did.
    allowAbsent = true;
    m_abDeclaration = declareUIParam(CString(".ui-param-ab-state"), true);

    m_copyButton.init(this, CString(), CString(), nullptr, CString("copy-button-path"));
    const CString& copyPath = getAttrString("copy-button-path");
    // Waiting is needed only when a path is given but leads to no button yet; a copy that already
    // resolves gets its state from initChilds.
    if (!copyPath.isEmpty() && !m_copyButton.resolve())
        listenObject(resolvePathName(copyPath), CString("view-ready"), CString("copy-button-ready"));

    m_pluginControl = nullptr;
    if (CError* error = findObjectChecked(m_pluginControl, CString("ui.plugin-control")))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

CError* CButtonAB::initChilds()
{
    const CString& fullName = getFullName();
    if (CError* error = CButton::initChilds())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    m_labels = m_labelA = m_labelB = nullptr;
    if (CError* error = findObjectChecked(m_labels, CString(".labels")))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (CError* error = findObjectChecked(m_labelA, CString(".labels.a")))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (CError* error = findObjectChecked(m_labelB, CString(".labels.b")))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (CError* error = updateAB(m_isA, false))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

CError* CButtonAB::updateAB(bool isA, bool act)
{
    const CString& fullName = getFullName();
    // Only a real change is written and sent; the display code below runs regardless, which is
    // what callers passing m_isA itself rely on. A click while A is current gives isA false: the
    // parameter gets 1.0, "on-ab" runs, "b-state" is set and caption B takes "Selection".
    if (isA != m_isA)
    {
        // Stored before the parameter is written, so a notification carrying the same value finds
        // nothing left to change.
        m_isA = isA;
        if (act)
        {
            if (CUIParam* param = registeredUIParam(m_abDeclaration))
            {
                SElementValues plain;
                plain[0] = isA ? 0.0 : 1.0;
                param->setValue(0, -1, plain);
            }
            if (m_pluginControl)
                if (CError* error = m_pluginControl->runEvent(CString("on-ab")))
                    return ULM_ERROR_PASS(error, kUnit, fullName);
        }
    }

    const CString state("b-state");
    // Resolved on each call, since the copy may not exist yet; without it only this button gets
    // the state.
    CButton* copy = m_copyButton.resolve();
    if (isA)
    {
        if (CError* error = unsetStates(state, false))
            return ULM_ERROR_PASS(error, kUnit, fullName);
        if (copy)
            if (CError* error = copy->unsetStates(state, false))
                return ULM_ERROR_PASS(error, kUnit, fullName);
    }
    else
    {
        if (CError* error = setStates(state, false))
            return ULM_ERROR_PASS(error, kUnit, fullName);
        if (copy)
            if (CError* error = copy->setStates(state, false))
                return ULM_ERROR_PASS(error, kUnit, fullName);
    }

    if (m_labelA && m_labelB)
    {
        const CString selected("Selection");
        const CString other("ButtonAB");
        if (CError* error = m_labelA->setAttr(CString("color"), isA ? selected : other, true))
            return ULM_ERROR_PASS(error, kUnit, fullName);
        if (CError* error = m_labelB->setAttr(CString("color"), isA ? other : selected, true))
            return ULM_ERROR_PASS(error, kUnit, fullName);
    }
    return nullptr;
}

CError* CButtonAB::onMouseRelease(CAttributeMap& arguments)
{
    const CString& fullName = getFullName();
    // The side flips before the base class handles the release, so the commands it runs there
    // already meet the new state.
    if (CError* error = updateAB(!m_isA, true))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (CError* error = CButton::onMouseRelease(arguments))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

CError* CButtonAB::onRegisteredUIParamChanged(const SUIParamChange& change)
{
    const CString& fullName = getFullName();
    if (CError* error = CButton::onRegisteredUIParamChanged(change))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (change.declarationIndex != m_abDeclaration || !change.uiParam)
        return nullptr;
    // Rounding comes before the test: 0.0 and 0.4 mean A, 1.0 means B.
    const bool isA = roundToInt<int32_t>(change.uiParam->getValue(0, -1)[0]) == 0;
    if (CError* error = updateAB(isA, false))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

CError* CButtonAB::onPushStateChanged(bool pushed)
{
    // The press hook may run before initChilds has found the captions; there is nothing to move
    // then.
    if (!m_labels || !m_labelA || !m_labelB)
        return nullptr;
    const CString& fullName = getFullName();
    const CString border(pushed ? "LT1 BR-1" : "");
    if (CError* error = m_labelA->setAttr(CString("outer-border"), border, true))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (CError* error = m_labelB->setAttr(CString("outer-border"), border, true))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

CError* CButtonAB::onCopyButtonReady()
{
    if (CError* error = updateAB(m_isA, false))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

} // namespace ulm
