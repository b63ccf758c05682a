/*
 * Turns interface preferences that arrive as attributes into plain fields of one object.
 * setupClass ties each attribute name to a handler, and each handler reads its value, converts it
 * where needed and overwrites one field. The three precisions pass through stored and then an
 * exponential curve, the switches through storeBool, and the frame rate is kept as read. No
 * handler depends on another or reports an error, so they can run in any order.
 */
#include "UI/CGlobalSettings.h"

#include <cmath>

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CGlobalSettings";

// exp(a + x b): a is the factor at 0, a + b the factor at 1.
constexpr double kDragA = -2.995732273553991, kDragB = -3.912023005428146;
// These are ln 0.2 and ln 0.025, so the wheel factor runs from 0.2 at 0 to 0.2 x 0.025 = 0.005 at
// 1.
constexpr double kWheelA = -1.6094379124341003, kWheelB = -3.6888794541139363;
constexpr double kShiftA = 0.4054651081081644, kShiftB = 1.8971199848858813;

// A value that is no number, or no finite one, counts as 0.
double stored(CAttribute& value)
{
    const double x = value.getDouble(0.0);
    // exp would pass a NaN on to the field and turn minus infinity into an infinite factor; with 0
    // a drag gets 0.05 instead.
    return std::isfinite(x) ? x : 0.0;
}

CError* storeBool(bool& field, CAttribute& value)
{
    // The fallback is false even for fields that start out true, such as showKnobLabels: their
    // initial value lasts only until the handler first runs.
    field = value.getBool(false);
    return nullptr;
}

} // namespace

CObject* CGlobalSettings::create() { return new CGlobalSettings; }

void CGlobalSettings::setupClass(CClassRecord& record)
{
    CObject::setupClass(record);
    // A new preference needs a field, a handler and a row here that joins the two by name.
    ULM_BIND_ATTR(record, kUnit, CGlobalSettings, "drag-precision", attrDragPrecision);
    ULM_BIND_ATTR(record, kUnit, CGlobalSettings, "frames-per-second", attrFramesPerSecond);
    ULM_BIND_ATTR(record, kUnit, CGlobalSettings, "is-curve-drag-adds-points", attrIsCurveDragAddsPoints);
    ULM_BIND_ATTR(record, kUnit, CGlobalSettings, "is-eq-auto-click", attrIsEqAutoClick);
    ULM_BIND_ATTR(record, kUnit, CGlobalSettings, "is-mouse-wheel-on-lists", attrIsMouseWheelOnLists);
    ULM_BIND_ATTR(record, kUnit, CGlobalSettings, "mouse-wheel-precision", attrMouseWheelPrecision);
    ULM_BIND_ATTR(record, kUnit, CGlobalSettings, "radial-knob-mode", attrRadialKnobMode);
    ULM_BIND_ATTR(record, kUnit, CGlobalSettings, "shift-key-precision", attrShiftKeyPrecision);
    ULM_BIND_ATTR(record, kUnit, CGlobalSettings, "show-knob-labels", attrShowKnobLabels);
    ULM_BIND_ATTR(record, kUnit, CGlobalSettings, "show-preset-selector", attrShowPresetSelector);
    ULM_BIND_ATTR(record, kUnit, CGlobalSettings, "show-virtual-keyboard", attrShowVirtualKeyboard);
    ULM_BIND_ATTR(record, kUnit, CGlobalSettings, "tablet-mode", attrTabletMode);
}

double CGlobalSettings::dragFactor(double x) noexcept { return std::exp(kDragA + x * kDragB); }
double CGlobalSettings::wheelFactor(double x) noexcept { return std::exp(kWheelA + x * kWheelB); }
double CGlobalSettings::shiftKeyFactor(double x) noexcept { return 1.0 / std::exp(kShiftA + x * kShiftB); }

CError* CGlobalSettings::attrDragPrecision(CAttribute& value)
{
    dragPrecision = dragFactor(stored(value));
    return nullptr;
}

CError* CGlobalSettings::attrFramesPerSecond(CAttribute& value)
{
    // Kept without mapping or limits, so code that divides by the rate must be ready for 0.
    framesPerSecond = value.getInt(0);
    return nullptr;
}

CError* CGlobalSettings::attrIsCurveDragAddsPoints(CAttribute& value) { return storeBool(isCurveDragAddsPoints, value); }

CError* CGlobalSettings::attrIsEqAutoClick(CAttribute& value) { return storeBool(isEqAutoClick, value); }

CError* CGlobalSettings::attrIsMouseWheelOnLists(CAttribute& value) { return storeBool(isMouseWheelOnLists, value); }

CError* CGlobalSettings::attrMouseWheelPrecision(CAttribute& value)
{
    mouseWheelPrecision = wheelFactor(stored(value));
    return nullptr;
}

CError* CGlobalSettings::attrRadialKnobMode(CAttribute& value) { return storeBool(radialKnobMode, value); }

CError* CGlobalSettings::attrShiftKeyPrecision(CAttribute& value)
{
    shiftKeyPrecision = shiftKeyFactor(stored(value));
    return nullptr;
}

CError* CGlobalSettings::attrShowKnobLabels(CAttribute& value) { return storeBool(showKnobLabels, value); }

CError* CGlobalSettings::attrShowPresetSelector(CAttribute& value) { return storeBool(showPresetSelector, value); }

CError* CGlobalSettings::attrShowVirtualKeyboard(CAttribute& value) { return storeBool(showVirtualKeyboard, value); }

CError* CGlobalSettings::attrTabletMode(CAttribute& value) { return storeBool(tabletMode, value); }

} // namespace ulm
