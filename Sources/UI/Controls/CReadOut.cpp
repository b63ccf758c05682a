/*
 * Shows one element of a UI parameter as text and writes typed text, drags and wheel steps back to
 * it. init creates the parameter, an optional fallback parameter and an optional drag controller
 * as children; the parameters file themselves through attachUIParam, and initChilds then picks the
 * element, which fills in the first text. From then on a change report leads to onUIParamChanged,
 * which rebuilds the title, while onTextChanged sends an edit to the parameter and lets that
 * report bring the new text back.
 */
#include "UI/Controls/CReadOut.h"

#include <cstdio>
#include <cstdlib>

#include "Core/CAttribute.h"
#include "Core/CByteBuffer.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "UI/CParamBridge.h"
#include "UI/CTextWrapper.h"
#include "UI/CUIParam.h"
#include "UI/CWindowInput.h"
#include "UI/Controls/CUIParamController.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/Controls/CReadOut";
constexpr const char* kHeaderUnit = "UI/Controls/CReadOut.h";

const CString kTitle("title");

using windowinput::argBool;
using windowinput::argDouble;

// Checks in a real host read what the readouts show: with ULM_READOUT_DUMP naming a file, every new text of a
// readout is appended to it as "<full name>\t<text>". Editor thread only.
void dumpShownText(const CString& name, const CString& text)
{
    // The initialiser runs once, at the first call, so the variable is read a single time and the
    // file stays open for the rest of the process.
    static std::FILE* const file = [] {
        const char* path = std::getenv("ULM_READOUT_DUMP");
        return path && *path ? std::fopen(path, "ae") : nullptr;
    }();
    if (!file)
        return;
    CByteBuffer n, t;
    name.toUtf8(n);
    text.toUtf8(t);
    std::fprintf(file, "%s\t%s\n", reinterpret_cast<const char*>(n.data()), reinterpret_cast<const char*>(t.data()));
    // Flushed after each line, so a check can read the text while the host is still running and
    // nothing is lost if it ends abruptly.
    std::fflush(file);
}

} // namespace

CObject* CReadOut::create()
{
    return new CReadOut;
}

CReadOut::CReadOut() = default;

CReadOut::~CReadOut() = default;

void CReadOut::setupClass(CClassRecord& record)
{
    CTextView::setupClass(record);
    ULM_BIND_ATTR(record, kHeaderUnit, CReadOut, "element", attrElement);
}

CError* CReadOut::init()
{
    const CString& fullName = getFullName();
    if (CError* error = CTextView::init())
        return ULM_ERROR_PASS(error, kUnit, fullName);

    // No element is chosen yet. A change report that arrives while the children are being created
    // therefore shows the default text, and the first setElement call sees even element 0 as a
    // change.
    m_element = -1;
    const CString bridgeDef = getAttrString("bridge-def");
    const CString groupSelector = getAttrString("group-selector");
    const CString sharedAttr = getAttrString("shared-attribute");
    m_isDragDisabled = getAttrBool("is-ui-param-controller-drag-disabled");
    m_isUnitShown = getAttrBool("is-unit-shown");
    m_isSharedAttr = !sharedAttr.isEmpty();
    const CString paramTag = getAttrString("ui-param-tag");

    CObject* uiParam = nullptr;
    if (CError* error = createMainUIParam(*this, uiParam))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    // The controller finds its parameter by full name, so it can be created only after the
    // parameter exists.
    if (uiParam && getAttrBool("needs-ui-param-controller"))
    {
        CAttributeMap controllerAttrs;
        controllerAttrs.getOrAdd("is-vertical").setBool(getAttrBool("is-vertical-controller"));
        controllerAttrs.getOrAdd("update-fps").setDouble(getAttrDouble("update-fps"));
        controllerAttrs.getOrAdd("ui-param").setString(uiParam->getFullName());
        CObject* controller = nullptr;
        if (CError* error = createChild(controller, getAttrString("ui-param-controller-tag"),
                                        CString("ui-param-controller"), true, &controllerAttrs, nullptr))
            return ULM_ERROR_PASS(error, kUnit, fullName);
        // A template of another class leaves the readout without a controller.
        m_controller = dynamic_cast<CUIParamController*>(controller);
    }

    // The fallback parameter uses the same group selector but its own bridge. The returned pointer
    // is not needed, since attachUIParam has stored it under the name "ui-param-def".
    if (!bridgeDef.isEmpty())
    {
        CAttributeMap attributes;
        attributes.getOrAdd("bridge").setString(bridgeDef);
        attributes.getOrAdd("group-selector").setString(groupSelector);
        CObject* uiParamDef = nullptr;
        if (CError* error = createChild(uiParamDef, paramTag, CString("ui-param-def"), true, &attributes, nullptr))
            return ULM_ERROR_PASS(error, kUnit, fullName);
    }
    return nullptr;
}

// Reads every setting from the owner passed in, not from this readout's members. A null out
// without an error means that the owner names neither a bridge nor a shared attribute.
CError* CReadOut::createMainUIParam(CObject& owner, CObject*& out)
{
    out = nullptr;
    const CString bridge = owner.getAttrString("bridge");
    const CString sharedAttr = owner.getAttrString("shared-attribute");
    if (bridge.isEmpty() && sharedAttr.isEmpty())
        return nullptr;
    CAttributeMap attributes;
    attributes.getOrAdd("bridge").setString(bridge);
    attributes.getOrAdd("group-selector").setString(owner.getAttrString("group-selector"));
    attributes.getOrAdd("shared-attribute").setString(sharedAttr);
    const CString& sharedName = owner.getAttrString("shared-attribute-name");
    if (!sharedName.isEmpty())
        attributes.getOrAdd("shared-attribute-value").setString(CString("{*/") + sharedAttr + " " + sharedName + "}");
    // The UI parameter files itself with its owner while it initialises.
    return owner.createChild(out, owner.getAttrString("ui-param-tag"), CString("ui-param"), true, &attributes,
                             nullptr);
}

CError* CReadOut::initChilds()
{
    if (CError* error = CTextView::initChilds())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    // Comes after the base has set up its children, because it sets the disabled state and the
    // title.
    if (CError* error = setElement(getAttrInt("element")))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CReadOut::attrElement(CAttribute& value)
{
    if (CError* error = setElement(value.getInt(0)))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

// Without a parameter the element stays -1 and nothing is shown for it. The new element is stored
// first, because both calls below read m_element.
CError* CReadOut::setElement(int32_t element)
{
    if (!m_uiParam || element == m_element)
        return nullptr;
    m_element = element;
    if (CError* error = updateDisabled())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (CError* error = onUIParamChanged(m_uiParam, 0, 0))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

// Disabled while no element is chosen or the parameter is inactive; the activity is refreshed
// first, so the answer is not an old one.
CError* CReadOut::updateDisabled()
{
    bool disabled = m_element < 0;
    if (m_uiParam)
    {
        m_uiParam->updateActive();
        disabled = disabled || !m_uiParam->isActive();
    }
    if (CError* error = setDisabled(disabled))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

// The names must match those given to createChild in init and createMainUIParam; a parameter with
// another name is ignored.
void CReadOut::attachUIParam(CUIParam* uiParam)
{
    const CString name = uiParam->getName();
    if (name == "ui-param")
        m_uiParam = uiParam;
    else if (name == "ui-param-def")
        m_uiParamDef = uiParam;
}

// The fallback parameter's activity does not count, as it supplies text but is never edited. There
// is no caller to hand an error to, so it is logged.
void CReadOut::onUIParamActivated(CUIParam* uiParam)
{
    if (uiParam == m_uiParam)
        ULM_ERROR_LOG_DROP(updateDisabled(), kUnit, getFullName());
}

void CReadOut::onUIParamDeactivated(CUIParam* uiParam)
{
    if (uiParam == m_uiParam)
        ULM_ERROR_LOG_DROP(updateDisabled(), kUnit, getFullName());
}

CString CReadOut::valueText(CUIParam* uiParam) const
{
    CString text;
    if (uiParam)
        uiParam->getValueText(m_element, text, -1, -1, 0);
    return text;
}

CString CReadOut::unitLabel() const
{
    CParamBridge* bridge = m_isUnitShown && m_uiParam ? m_uiParam->getBridge() : nullptr;
    return bridge ? bridge->getUnitLabel(0) : CString();
}

// "750" with unit "ms" gives "750 ms". An empty value stays empty instead of becoming a lone unit,
// which onUIParamChanged needs to notice that it must fall back.
CString CReadOut::shownValueText() const
{
    CString text = valueText(m_uiParam);
    const CString unit = unitLabel();
    if (!text.isEmpty() && !unit.isEmpty())
        text += CString(" ") + unit;
    return text;
}

// Takes the first text that is not empty: the value with its unit, then "default-value", then the
// fallback parameter's value, the last only once an element is chosen. The arguments are ignored;
// everything is read afresh.
CError* CReadOut::onUIParamChanged(CUIParam*, uint32_t, uint32_t)
{
    const CString before = m_shownText;
    m_shownText = m_uiParam && m_element != -1 ? shownValueText() : CString();
    if (m_shownText.isEmpty())
    {
        m_shownText = getAttrString("default-value");
        if (m_element != -1 && m_uiParamDef && m_shownText.isEmpty())
            m_shownText = valueText(m_uiParamDef);
    }
    // Parameter strings come from presets and the host: shown as they are.
    if (CError* error = setAttrLiteral(kTitle, m_shownText, true))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    // The title is set on every report, since typing may have changed it, but the dump gets only
    // texts that differ from the last one.
    if (!(m_shownText == before))
        dumpShownText(getFullName(), m_shownText);
    return nullptr;
}

CError* CReadOut::onTextChanged()
{
    const CString& fullName = getFullName();
    CTextWrapper* engine = getTextWrapper();
    const CString typed = engine ? engine->getParagraph(0).text : CString();
    if (m_uiParam)
    {
        // Read without the unit, so that it can be compared with the entry once its unit has been
        // cut off.
        const CString current = valueText(m_uiParam);
        CString entered = typed;
        if (entered.isEmpty())
            entered = getAttrString("default-value");
        // The shown unit may come back with the number ("750 ms", "750ms"); any other text is the converter's.
        const CString unit = unitLabel();
        const CString trimmed = entered.trim();
        // For "750 ms" the unit starts at 6 - 2 = 4, and the part before it, trimmed, is "750". A
        // lone "ms" gives 0 and stays as typed, so the entry is never cut down to nothing.
        const int32_t unitAt = trimmed.length() - unit.length();
        if (!unit.isEmpty() && unitAt > 0 && trimmed.mid(unitAt) == unit)
            entered = trimmed.mid(0, unitAt).trim();
        const CString restored =
            m_uiParamDef && current.isEmpty() ? valueText(m_uiParamDef) : shownValueText();
        // The old text goes back before the edit: should the parameter not take the entry, no
        // report follows and the title already shows the value still in force.
        if (CError* error = setAttrLiteral(kTitle, restored, true))
            return ULM_ERROR_PASS(error, kUnit, fullName);
        // Confirming the editor without a change starts no edit on the parameter.
        if (!(entered == current))
        {
            // The new value comes back through the change report, which replaces the title.
            m_uiParam->beginEdit(0, -1, nullptr, false);
            m_uiParam->setStringData(m_element, entered, 0);
            m_uiParam->endEdit(false);
        }
    }
    else if (!m_isSharedAttr)
    {
        // With no parameter behind it the readout is a plain text field and keeps what was typed.
        if (CError* error = setAttrLiteral(kTitle, typed, true))
            return ULM_ERROR_PASS(error, kUnit, fullName);
    }
    if (CError* error = CTextView::onTextChanged())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

// Press, move and release form one drag: setTarget picks the element, applyDrag moves it and
// endEdit finishes. All three test the same two members, which only init sets, so a drag cannot
// begin without also being ended.
CError* CReadOut::onMousePress(CAttributeMap& arguments)
{
    if (m_controller && !m_isDragDisabled)
        m_controller->setTarget(CUIParamController::kModeShift, m_element, 1, nullptr, false, false);
    if (CError* error = CTextView::onMousePress(arguments))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CReadOut::onMouseMove(CAttributeMap& arguments)
{
    if (m_controller && !m_isDragDisabled)
        m_controller->applyDrag(argBool(arguments, "is-shift"), false, true);
    if (CError* error = CTextView::onMouseMove(arguments))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CReadOut::onMouseRelease(CAttributeMap& arguments)
{
    // Ends the edit before the base handles the release, so whatever that does finds the drag
    // finished.
    if (m_controller && !m_isDragDisabled)
        m_controller->endEdit();
    if (CError* error = CTextView::onMouseRelease(arguments))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CReadOut::onMouseWheel(CAttributeMap& arguments)
{
    // The wheel works also when dragging is switched off.
    if (m_controller)
    {
        // An open line editor holds the text from before the step, which the text view's handler below would
        // commit over it when it ends the editing: the editor goes first, uncommitted, and the step stands.
        if (!getEditBoxPath().isEmpty())
            closeEditBox();
        // The delta stays a fraction on its way to the controller, so a small step such as 0.25 is
        // not rounded away here.
        m_controller->changeValueBy(m_element, 1, argBool(arguments, "is-shift"), argDouble(arguments, "delta"));
    }
    if (CError* error = CTextView::onMouseWheel(arguments))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

} // namespace ulm
