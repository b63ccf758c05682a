/*
 * Shows the stored zoom on a drop-down button and stores a newly picked one. A pick enters through
 * onSelectScale and ends in applyScale, which writes the shared attribute and has the open windows
 * rescale around that write. applyScale leaves the button alone: its title and selected entry are
 * refreshed by updateButton when "scale" or "scale2" changes. One flag, m_isSecondScale, decides
 * both which attribute is read and which is written.
 */
#include "UI/Controls/CSelectorScale.h"

#include <algorithm>
#include <cmath>

#include "Core/CAttribute.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/CSharedAttribute.h"
#include "Core/Rounding.h"
#include "UI/CValueList.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CButton.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/Controls/CSelectorScale";
constexpr const char* kHeaderUnit = "UI/Controls/CSelectorScale.h";

// The zoom range the editor reads the stored zoom in.
constexpr double kMinScale = 0.5;
constexpr double kMaxScale = 4.0;

} // namespace

CObject* CSelectorScale::create()
{
    return new CSelectorScale;
}

CSelectorScale::~CSelectorScale()
{
    m_button.reset();
    m_scale.reset();
    m_scale2.reset();
}

void CSelectorScale::setupClass(CClassRecord& record)
{
    CView::setupClass(record);
    ULM_BIND_ATTR(record, kHeaderUnit, CSelectorScale, "scale", attrScale);
    ULM_BIND_ATTR(record, kHeaderUnit, CSelectorScale, "scale2", attrScale2);
    ULM_BIND_ATTR(record, kHeaderUnit, CSelectorScale, "scale-usesr", attrScaleUsesr);
    ULM_BIND_EVENT_ARGS(record, kHeaderUnit, CSelectorScale, "select-scale", onSelectScale);
}

CError* CSelectorScale::init()
{
    if (CError* error = CView::init())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_isSecondScale = false;
    return nullptr;
}

CError* CSelectorScale::initChilds()
{
    const CString& fullName = getFullName();
    if (CError* error = CView::initChilds())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    m_button.init(this, CString(), CString(), nullptr, CString("dropdown-button-path"));
    m_scale.init(this, CString(), CString(), nullptr, CString("shared-attribute"));
    m_scale2.init(this, CString(), CString(), nullptr, CString("shared-attribute2"));
    // Comes after the bindings, since updateButton needs the button reference to resolve.
    if (CError* error = updateButton())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

void CSelectorScale::deinit()
{
    m_button.reset();
    m_scale.reset();
    m_scale2.reset();
    CView::deinit();
}

// Uses the same flag as the write in applyScale, so the zoom shown and the zoom stored belong to
// the same pair.
double CSelectorScale::currentScale() const
{
    return getAttrDouble(m_isSecondScale ? "scale2" : "scale");
}

CError* CSelectorScale::attrScale(CAttribute&)
{
    if (CError* error = updateButton())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CSelectorScale::attrScale2(CAttribute&)
{
    if (CError* error = updateButton())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CSelectorScale::attrScaleUsesr(CAttribute&)
{
    const CString& fullName = getFullName();
    // Cleared first, because updateButton and currentScale both read it to choose the pair.
    m_isSecondScale = false;
    if (CError* error = updateButton())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (CError* error = applyScale(currentScale()))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

CError* CSelectorScale::onSelectScale(CAttributeMap& arguments)
{
    CAttribute* text = arguments.find("text");
    if (!text)
        return nullptr;
    CPtrArray<CString> parts;
    text->getString().split(';', parts, false, true);
    // "125%;1.25" splits into "125%" and "1.25", and only the second part is used; the title is
    // not checked against it.
    if (parts.count() != 2)
        return nullptr;
    bool ok = false;
    const double scale = parts[1]->toDouble(0.0, &ok);
    // A zoom that is no number is no choice: it would make the windows' scale 0.
    if (!ok)
        return nullptr;
    if (CError* error = applyScale(scale))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CSelectorScale::updateButton()
{
    CButton* button = m_button.resolve();
    if (!button)
        return nullptr;
    const CString& fullName = getFullName();
    // Rounded to a whole percent so that the text can equal a list title: 1.25 gives "125%", and
    // 1.1, whose product is slightly above 110 in floating point, gives "110%".
    const CString title = CString::fromInt(roundToInt<int64_t>(currentScale() * 100.0)) + "%";
    if (CError* error = button->setAttr(CString("title"), title, true))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    auto* list = dynamic_cast<CValueList*>(findObject(CString(".ui-scale-titles")));
    // Without the list the title set above stays and no entry is selected.
    if (!list)
        return nullptr;
    const CPtrArray<CString>& texts = list->getValues();
    for (int32_t i = 0; i < texts.count(); ++i)
    {
        const int32_t at = texts[i]->findLast(CString(";"));
        // Compares titles, not zooms: for "125%;1.25" at is 4 and "125%" is compared, so a stored
        // 1.254 selects that entry too. Entries without ";" are skipped, and with no match
        // "selected-item" keeps its old value.
        if (at < 0 || texts[i]->mid(0, at) != title)
            continue;
        if (CError* error = button->setAttrInt(CString("selected-item"), i, true))
            return ULM_ERROR_PASS(error, kUnit, fullName);
        break;
    }
    return nullptr;
}

CString CSelectorScale::formatScale(double scale)
{
    // Works in whole ten-thousandths, so rounding carries into the integer part: 1.99999 becomes
    // 20000 and reads "2.0000".
    const int64_t units = roundToInt<int64_t>(scale * 10000.0);
    // Negated as unsigned, which is defined even for the smallest int64_t, where a signed negation
    // would overflow.
    const uint64_t magnitude = units < 0 ? 0 - uint64_t(units) : uint64_t(units);
    CString fraction;
    // The width of 4 keeps leading zeros: 1.05 is 10500 units, the remainder 500 must read "0500",
    // or the text would be "1.500".
    fraction.setInt64(int64_t(magnitude % 10000), 4);
    // The sign comes from the rounded units, so a tiny negative value that rounds to 0 gets no
    // minus.
    CString text = units < 0 ? CString("-") : CString();
    text += CString::fromInt(int64_t(magnitude / 10000));
    text += ".";
    text += fraction;
    return text;
}

CError* CSelectorScale::applyScale(double scale)
{
    CSharedAttribute* first = m_scale.resolve();
    CSharedAttribute* second = m_scale2.resolve();
    // Tested before the clamp, which would let a NaN through and turn an infinity into a limit;
    // both are ignored instead.
    if (!first || !second || !std::isfinite(scale))
        return nullptr;
    // A finite zoom outside the range is moved to the nearest limit rather than refused: 5 is
    // stored as "4.0000".
    scale = std::clamp(scale, kMinScale, kMaxScale);
    const CString& fullName = getFullName();
    CObject* root = getRoot();
    // A missing root counts as a "VisualScale" of 0, so the windows are rescaled then too.
    const bool rescale = (root ? root->getAttrDouble("VisualScale") : 0.0) == 0.0;

    // The open windows by name: a rescale may open or close others meanwhile.
    CPtrArray<CString> windows;
    // Left null when no rescale is wanted; the name list then stays empty and both window passes
    // do nothing, while the zoom is still stored.
    CWindowSharedData* shared = rescale ? getWindowSharedData() : nullptr;
    if (shared)
        for (const CString* name : shared->windowList)
            windows.add(*name);
    auto updateWindows = [&](int32_t mode) -> CError* {
        for (const CString* name : windows)
        {
            // Looked up by name again in each pass, so a window that has gone since the names were
            // copied is skipped instead of being reached through a stale pointer.
            auto* renderer = dynamic_cast<CWindowRenderer*>(findObject(*name));
            if (!renderer || renderer->isClosePending)
                continue;
            CAttributeMap arguments;
            arguments.getOrAdd("mode").setInt(mode);
            if (CError* error = renderer->runEvent(CString("update-window-scale"), arguments))
                return error;
        }
        return nullptr;
    };

    // Mode 1 must run before the write and mode 2 after it. An error here returns with the old
    // zoom still stored; an error in the second pass leaves the new one in place.
    if (CError* error = updateWindows(1))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (CError* error = (m_isSecondScale ? second : first)->setValue(formatScale(scale)))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (CError* error = updateWindows(2))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

} // namespace ulm
