/*
 * Fills the input record from the display's pointer or from an event's attributes. A non-finite
 * position never reaches the record: the pointer path keeps the old pair if either value is bad,
 * the attribute path stores 0 for the bad one.
 */
#include "UI/CHIDInfo.h"

#include <cmath>

#include "Core/CAttribute.h"
#include "Platform/WindowSystem.h"

namespace ulm {

namespace {

// A missing, non-converting or non-finite value reads as 0.
double coordinate(const CAttributeMap& attributes, const char* name)
{
    CAttribute* value = attributes.find(name);
    const double v = value ? value->getDouble(0.0) : 0.0;
    return std::isfinite(v) ? v : 0.0;
}

bool flag(const CAttributeMap& attributes, const char* name)
{
    CAttribute* value = attributes.find(name);
    return value && value->getBool(false);
}

} // namespace

void CHIDInfo::readMouseLocation(platform::Display* display, bool readPosition, bool alsoLast)
{
    if (readPosition && display)
    {
        const platform::PointPos at = display->pointer();
        if (std::isfinite(at.x) && std::isfinite(at.y))
        {
            x = at.x;
            y = at.y;
        }
    }
    // Runs even when no display was given or its reading was rejected; lastX and lastY then take
    // the position already held, so the two pairs agree after such a call in every case.
    if (readPosition && alsoLast)
    {
        lastX = x;
        lastY = y;
    }
}

void CHIDInfo::setMouseAttrs(const CAttributeMap& attributes, bool positionOnly)
{
    x = coordinate(attributes, "x");
    y = coordinate(attributes, "y");
    if (!positionOnly)
    {
        isButtonL = flag(attributes, "is-button-l");
        isButtonR = flag(attributes, "is-button-r");
        setModifierAttrs(attributes);
    }
    lastX = x;
    lastY = y;
}

void CHIDInfo::setModifierAttrs(const CAttributeMap& attributes)
{
    isAlt = flag(attributes, "is-alt");
    isCtrl = flag(attributes, "is-ctrl");
    isShift = flag(attributes, "is-shift");
}

} // namespace ulm
