// The data one window tree shares: frame time, input state, popup counter and the paths of the window
// renderers. Every view finds it at init. Only the fields views read are here; the window side fills them.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "UI/CDrawRecordPool.h"

namespace ulm {

class CWindowSharedData : public CObject
{
public:
    // Mouse position in screen points, buttons and modifiers.
    struct SHidInfo
    {
        double mouseX = 0.0;
        double mouseY = 0.0;
        uint32_t buttons = 0;
        uint32_t modifiers = 0;
    };

    static CObject* create();
    static void setupClass(CClassRecord& record);

    // Seconds; set at every render tick.
    double frameTime = 0.0;
    SHidInfo hid;
    // Incremented by every popup a view opens.
    uint32_t popupCounter = 0;
    // Object paths of the window renderers, one per open window, in opening order.
    CPtrArray<CString> rendererPaths;

    // The layer draw records views take while a frame is prepared.
    CDrawRecordPool& drawRecords() noexcept { return m_drawRecords; }

private:
    CDrawRecordPool m_drawRecords;
};

} // namespace ulm
