// The data one window tree shares: frame time, input state, popup counter and the paths of the window
// renderers. Every view finds it at init. Only what views use is here; the window side fills it.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CAttribute.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "UI/CDrawRecordPool.h"

namespace ulm {

// The window tree's input record: outstanding cursor hides, modifiers and buttons, and the mouse position in
// global screen points (top-left origin, y downwards); lastX, lastY is the position drag arithmetic takes as
// the current one.
struct CHIDInfo
{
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

class CWindowSharedData : public CObject
{
public:
    static CObject* create();
    static void setupClass(CClassRecord& record);

    // Creates the window named childName from the run-time template tag as a child of the view at parentPath,
    // once no object has windowPath; showErrors shows a failure in an error window instead of returning it.
    // The window opener does the work; until it exists a request goes nowhere.
    [[nodiscard]] virtual CError* openWindow(const CString& parentPath, const CString& templateTag,
                                             const CString& childName, const CAttributeMap& attributes,
                                             const CString& windowPath, bool showErrors);
    // Counted hiding (show false) and showing of the mouse cursor.
    virtual void showCursor(bool show);

    // Seconds; set at every render tick.
    double frameTime = 0.0;
    CHIDInfo hidInfo;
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
