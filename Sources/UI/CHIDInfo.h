// The input record of one user-interface tree: the mouse position in screen points (top-left origin of the main
// screen, y downwards), the position drag arithmetic takes as current, buttons, modifiers (the shortcut key
// counts as "ctrl") and the count of outstanding cursor hides. And the mixin of objects told when the program
// moves the mouse.
//
// Threads: the editor thread only (mouse routing, paints and drags of one tree); no lock.
#pragma once

#include <cstdint>

#include "Core/CCheckedObject.h"

namespace ulm {

class CAttributeMap;

namespace platform {
class Display;
}

struct CHIDInfo
{
    // With readPosition, x and y from the display's pointer (nothing without a display). The platform reports
    // buttons and modifiers with its events, so they stay as the last event set them. With both flags, lastX
    // and lastY follow.
    void readMouseLocation(platform::Display* display, bool readPosition, bool alsoLast);
    // x, y from "x", "y"; unless positionOnly the buttons from "is-button-l", "is-button-r" and the modifiers;
    // always lastX, lastY = x, y.
    void setMouseAttrs(const CAttributeMap& attributes, bool positionOnly);
    // isAlt, isCtrl, isShift from "is-alt", "is-ctrl", "is-shift".
    void setModifierAttrs(const CAttributeMap& attributes);

    int32_t cursorHideCount = 0;
    bool isAlt = false;
    bool isCtrl = false;
    bool isCursorHidden = false;
    bool isButtonL = false;
    bool isButtonR = false;
    bool isShift = false;
    double x = 0.0;
    double y = 0.0;
    double lastX = 0.0;
    double lastY = 0.0;
};

// Told when the program moves the mouse cursor (the drag state keeps its reference point with it).
class CHIDInfoUpdateHandler : public CCheckedObject
{
public:
    ~CHIDInfoUpdateHandler() override = default;
    virtual void onHIDInfoUpdated(CHIDInfo& info) = 0;
};

} // namespace ulm
