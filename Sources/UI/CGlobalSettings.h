// "ui:global-settings" ("ui.global-settings"): the user's interface preferences as native fields. Its attributes
// are live links to the shared attributes under "ui.global-data", stored once per user in the maker's scope;
// each handler keeps its field, the precisions mapped from the stored 0..1 to the factors that drags multiply
// with. A value that is no number counts as 0.
//
// Threads: the editor thread only: handlers run there and the fields are read there (drags, text views, the
// renderer). No lock.
#pragma once

#include "Core/CObject.h"

namespace ulm {

class CGlobalSettings : public CObject
{
public:
    static CObject* create();
    static void setupClass(CClassRecord& record);

    [[nodiscard]] virtual CError* attrDragPrecision(CAttribute& value);
    [[nodiscard]] virtual CError* attrFramesPerSecond(CAttribute& value);
    [[nodiscard]] virtual CError* attrIsCurveDragAddsPoints(CAttribute& value);
    [[nodiscard]] virtual CError* attrIsEqAutoClick(CAttribute& value);
    [[nodiscard]] virtual CError* attrIsMouseWheelOnLists(CAttribute& value);
    [[nodiscard]] virtual CError* attrMouseWheelPrecision(CAttribute& value);
    [[nodiscard]] virtual CError* attrRadialKnobMode(CAttribute& value);
    [[nodiscard]] virtual CError* attrShiftKeyPrecision(CAttribute& value);
    [[nodiscard]] virtual CError* attrShowKnobLabels(CAttribute& value);
    [[nodiscard]] virtual CError* attrShowPresetSelector(CAttribute& value);
    [[nodiscard]] virtual CError* attrShowVirtualKeyboard(CAttribute& value);
    [[nodiscard]] virtual CError* attrTabletMode(CAttribute& value);

    // The factors for a stored x: drag 0.05 x 0.02^x, wheel 0.2 x 0.025^x, shift key 1 / (1.5 x (20/3)^x).
    static double dragFactor(double x) noexcept;
    static double wheelFactor(double x) noexcept;
    static double shiftKeyFactor(double x) noexcept;

    double dragPrecision = 0.0;
    int32_t framesPerSecond = 0;
    bool isCurveDragAddsPoints = true;
    bool isEqAutoClick = false;
    bool isMouseWheelOnLists = false;
    bool radialKnobMode = false;
    bool showKnobLabels = true;
    bool showPresetSelector = false;
    bool showVirtualKeyboard = true;
    bool tabletMode = false;
    double mouseWheelPrecision = 0.0;
    double shiftKeyPrecision = 0.0;
};

} // namespace ulm
