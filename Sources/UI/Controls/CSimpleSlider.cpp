/*
 * Lays out, paints and drives a slider along one axis. Layout fixes the handle size, its travel
 * and the three track pieces; preparePaint turns the current value into a handle position and
 * paint draws from that. Mouse handlers pass drags, wheel steps and resets to the controller and
 * never set m_value themselves: after init it changes only in onUIParamChanged. Hit testing and
 * the grab offset use view coordinates, while the handle point is kept with the image origin
 * added.
 */
#include "UI/Controls/CSimpleSlider.h"

#include <cmath>

#include "Audio/CAudioParamInfo.h"
#include "Core/CAttribute.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/Rounding.h"
#include "UI/CGlobalSettings.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CViewColorSlot.h"
#include "UI/CWindowInput.h"
#include "UI/CWindowRenderer.h"
#include "UI/Controls/CMultiChangeDisplay.h"
#include "UI/Controls/CUIParamController.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/Controls/CSimpleSlider";
constexpr const char* kHeaderUnit = "UI/Controls/CSimpleSlider.h";

// Slightly above the machine epsilon: changes this small (relative) are not repainted.
constexpr double kTolerance = 2.2204461e-16;
// The hit box is this share of the handle frame on each side of the handle point.
constexpr double kHitShare = 0.4;

const CString kColourHandle("CSSliderBar");
const CString kColourPit("CSSliderBarPit");
const CString kColourShadow("Shadow");
const CString kStateHover("Hover");

using windowinput::argBool;
using windowinput::argDouble;

} // namespace

CObject* CSimpleSlider::create()
{
    return new CSimpleSlider;
}

CSimpleSlider::CSimpleSlider() = default;

CSimpleSlider::~CSimpleSlider()
{
    m_display.reset();
    m_globalSettings.reset();
}

void CSimpleSlider::setupClass(CClassRecord& record)
{
    CView::setupClass(record);
    ULM_BIND_ATTR(record, kHeaderUnit, CSimpleSlider, "ui-style-shadow-hidden", attrUiStyleShadowHidden);
}

CError* CSimpleSlider::init()
{
    if (CError* error = CView::init())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_globalSettings.init(this, CString("ui.global-settings"), CString(), nullptr, CString());
    m_hovered = false;
    m_shadowHidden = false;
    // Read only here, so the orientation stays fixed until the next init.
    m_vertical = getAttrBool("is-vertical");
    m_value = 0.0;
    // Each track piece gets a draw region of its own, sized at layout; the handle and its shadow
    // are drawn with region 1.
    for (int32_t& region : m_pieceRegion)
        region = addDrawRegion();
    return nullptr;
}

CError* CSimpleSlider::initChilds()
{
    const CString& fullName = getFullName();
    if (CError* error = CView::initChilds())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (CError* error = findObjectChecked(m_controller, CString(".ui-param-controller")))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    // Resolved again at each use; the mouse handlers simply skip the display when it does not
    // resolve.
    m_display.init(this, getAttrString("multichange-display"), CString(), nullptr, CString());
    return nullptr;
}

void CSimpleSlider::onUIParamActivated(CUIParam*)
{
    // Activation goes back to the configured "is-disabled" state, so a slider disabled by its
    // attribute stays disabled.
    ULM_ERROR_LOG_DROP(setDisabled(getAttrBool("is-disabled")), kUnit, getFullName());
}

void CSimpleSlider::onUIParamDeactivated(CUIParam*)
{
    ULM_ERROR_LOG_DROP(setDisabled(true), kUnit, getFullName());
}

CError* CSimpleSlider::onUIParamChanged(CUIParam* uiParam, uint32_t, uint32_t)
{
    const double value = uiParam->getNormValue(0, -1)[0];
    // The limit grows with both magnitudes: near 0.5 it is about 2.2e-16. The strict comparison
    // makes 0 to 0 no change, and a NaN compares false, so the old value stays.
    if (std::fabs(value - m_value) > kTolerance * (std::fabs(value) + std::fabs(m_value)))
    {
        m_value = value;
        invalidate();
    }
    return nullptr;
}

CError* CSimpleSlider::attrUiStyleShadowHidden(CAttribute& value)
{
    m_shadowHidden = value.getBool(false);
    invalidate();
    return nullptr;
}

CError* CSimpleSlider::updateContentSize()
{
    const CString& fullName = getFullName();
    const double scale = getVisualScale();
    // The handle size is in pixels, so dividing by the visual scale gives view units: 40 pixels at
    // scale 2 become 20. The size comes from handleViewAreaUpdate and is 0 before the first
    // layout.
    if (CError* error = setAttrDouble(CString("compact-width"), m_handleWidth / scale, true))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (CError* error = setAttrDouble(CString("compact-height"), m_handleHeight / scale, true))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

bool CSimpleSlider::isOnHandle(double x, double y) const
{
    // Removing the origin brings the handle point into the coordinates of the mouse arguments. A
    // handle 20 wide at point 50 is then hit from 42 to 58.
    const double hx = m_handleX - m_originX;
    const double hy = m_handleY - m_originY;
    return x >= hx - kHitShare * m_handleWidth && y >= hy - kHitShare * m_handleHeight &&
           x <= hx + kHitShare * m_handleWidth && y <= hy + kHitShare * m_handleHeight;
}

bool CSimpleSlider::isDragActive() const
{
    return m_controller && m_controller->dragInfo().isActive;
}

CError* CSimpleSlider::handleViewAreaUpdate(const double* total, const double* clip)
{
    if (CError* error = CView::handleViewAreaUpdate(total, clip))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    int32_t w = 0, h = 0;
    getFrameSize(kFrameHandle, true, w, h, true);
    m_handleWidth = w;
    m_handleHeight = h;
    const double width = total[2], height = total[3];
    // The handle's middle stops half a handle short of both ends, so a length of 200 with a 20
    // pixel handle leaves 180 to travel.
    m_travel = m_vertical ? height - m_handleHeight : width - m_handleWidth;
    getAlignedImageCoords(kFrameHandle, true, -1, -1, 1, m_originX, m_originY);

    int32_t startX = m_originX, startY = m_originY;
    if (m_vertical)
        startX += roundToInt<int32_t>(width * 0.5);
    else
        startY += roundToInt<int32_t>(height * 0.5);
    // Only the coordinate across the track lasts from here: placeHandle replaces the one along it.
    m_handleX = startX;
    m_handleY = startY;

    int32_t capW = 0, capH = 0, endW = 0, endH = 0;
    getFrameSize(kFrameTrackStart, true, capW, capH, true);
    getFrameSize(kFrameTrackEnd, true, endW, endH, true);
    const double c1 = m_vertical ? capH : capW;
    const double c3 = m_vertical ? endH : endW;
    const double length = m_vertical ? height : width;
    // Start and end of each piece along the track. With caps of 10 and a length of 200 these are 0
    // to 10, 10 to 190 and 190 to 200.
    const double along[3][2] = {{0.0, c1}, {c1, length - c3}, {length - c3, length}};
    // Draw points along the track: both caps at their own middle, 5 and 195 in the same example,
    // and the middle piece at the start of the track.
    const int32_t moves[3] = {roundToInt<int32_t>(c1 * 0.5), 0, roundToInt<int32_t>(length - c3 * 0.5)};
    for (int32_t piece = 0; piece < 3; ++piece)
    {
        const double from = along[piece][0], size = along[piece][1] - along[piece][0];
        const double rect[4] = {m_vertical ? 0.0 : from, m_vertical ? from : 0.0, m_vertical ? width : size,
                                m_vertical ? size : height};
        alignRectToPixels(m_pieceRegion[piece], rect);
        m_piecePos[piece][0] = startX + (m_vertical ? 0 : moves[piece]);
        m_piecePos[piece][1] = startY + (m_vertical ? moves[piece] : 0);
    }
    // Origin and travel have just changed, so the handle is placed at once and hit tests before
    // the next paint use the new layout.
    placeHandle();
    return nullptr;
}

void CSimpleSlider::placeHandle()
{
    // With a 20 pixel handle and a travel of 180, value 0.25 lands at 10 + 45 = 55 and value 1 at
    // 190, both before the origin is added.
    if (m_vertical)
        m_handleY = m_originY + roundToInt<int32_t>(m_handleHeight * 0.5 + m_value * m_travel);
    else
        m_handleX = m_originX + roundToInt<int32_t>(m_handleWidth * 0.5 + m_value * m_travel);
}

const CColor* CSimpleSlider::selectColour(const CString& name, const CString& state)
{
    CViewColors* colours = getColors();
    if (!colours)
        return nullptr;
    // Every call reuses slot 0, so preparePaint finishes with one colour before it selects the
    // next. A view without colours yields null, which is passed on as the tint.
    colours->setImageSlotName(0, name);
    colours->selectState(state);
    return colours->imageSlotColor(0);
}

bool CSimpleSlider::preparePaint()
{
    // Value changes only ask for a repaint; the handle position catches up here, once for however
    // many changes came before.
    placeHandle();
    m_paintDragging = isDragActive();
    const CColor* pit = selectColour(kColourPit, CString());
    for (int32_t piece = 0; piece < 3; ++piece)
        prepareImageSetState(m_track[piece], kFrameTrackStart + piece, true, false, pit, 1.0);
    // paint tests the same flag, so records left from before the shadow was hidden are not drawn.
    if (!m_shadowHidden)
        prepareImageSetState(m_shadow, kFrameShadow, true, false, selectColour(kColourShadow, CString()), 1.0);
    const CColor* bar = selectColour(kColourHandle, m_hovered ? kStateHover : CString());
    prepareImageSetState(m_handle, kFrameHandle, true, false, bar, 1.0);
    prepareImageSetState(m_handleDragged, kFrameHandleDragged, true, false, bar, 1.0);
    return true;
}

void CSimpleSlider::paint(CPaintContext& context)
{
    for (int32_t piece = 0; piece < 3; ++piece)
        drawImageRecords(context, m_track[piece], m_piecePos[piece][0], m_piecePos[piece][1], m_pieceRegion[piece],
                         false, false);
    // Drawn before the handle so that it lies beneath, and left out during a drag.
    if (!m_shadowHidden && !m_paintDragging)
        drawImageRecords(context, m_shadow, m_handleX, m_handleY, 1, false, false);
    drawImageRecords(context, m_paintDragging ? m_handleDragged : m_handle, m_handleX, m_handleY, 1, false, false);
}

bool CSimpleSlider::isSingleGroupParam()
{
    // A missing controller, parameter or bridge, or an inactive parameter, gives false, and Alt
    // then keeps its effect.
    CUIParam* uiParam = m_controller ? m_controller->getUIParam() : nullptr;
    CParamBridge* bridge = uiParam ? uiParam->getBridge() : nullptr;
    const CAudioParamInfo* info = bridge && uiParam->isActive() ? bridge->getInfo() : nullptr;
    return info && info->singleGroup;
}

CError* CSimpleSlider::onMouseMove(CAttributeMap& arguments)
{
    const bool hovered = isOnHandle(argDouble(arguments, "x"), argDouble(arguments, "y"));
    if (hovered != m_hovered)
    {
        m_hovered = hovered;
        invalidate();
    }
    // Passed on for every move, on the handle or off it, so a drag continues when the pointer
    // leaves the hit box.
    if (m_controller)
        m_controller->applyDrag(argBool(arguments, "is-shift"), false, true);
    // Updated after applyDrag, so that the items are refreshed once the move has been handed over.
    if (CMultiChangeDisplay* display = m_display.resolve())
        if (CError* error = display->updateItems())
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CSimpleSlider::onMousePress(CAttributeMap& arguments)
{
    const double x = argDouble(arguments, "x"), y = argDouble(arguments, "y");
    if (!m_controller || !isOnHandle(x, y))
        return nullptr;
    // A double click resets the parameter and returns before a drag target is set.
    if (argBool(arguments, "is-double-click"))
    {
        m_controller->resetToDefault(0, 1);
        return nullptr;
    }
    const bool alt = argBool(arguments, "is-alt") && !isSingleGroupParam();
    // Distance from the handle point to the pointer, kept for onMouseRelease: a press at 60 on a
    // handle at 55 gives 5.
    m_grabX = x - (m_handleX - m_originX);
    m_grabY = y - (m_handleY - m_originY);
    m_controller->setTarget(CUIParamController::kModeShift, 0, 1, nullptr, false, false);
    // Sliders move by the user's drag precision alone, whatever the controller's sensitivity.
    CGlobalSettings* settings = m_globalSettings.resolve();
    // Read after setTarget: without global settings the controller's own factor is kept as the
    // precision.
    const double precision = settings ? settings->dragPrecision : m_controller->dragInfo().ownerFactor;
    CWindowRenderer* window = getWindowRenderer();
    const double inversePixelScale = window ? 1.0 / window->getPixelScale() : 1.0;
    // Dividing by the pixel scale makes the factor smaller on denser windows: precision 0.5 at
    // pixel scale 2 gives 2 * 0.5 * 0.5 = 0.5. Without a window the scale counts as 1.
    m_controller->dragInfo().ownerFactor = 2.0 * precision * inversePixelScale;
    if (CMultiChangeDisplay* display = m_display.resolve())
    {
        // Called without Alt as well, so a display still shown from before is hidden.
        if (CError* error = display->setShown(alt))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
        if (CError* error = display->updateItems())
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    }
    invalidate();
    return nullptr;
}

CError* CSimpleSlider::onMouseRelease(CAttributeMap&)
{
    // A release without a drag has nothing to end. Passing this test also proves m_controller is
    // set, so the calls below need no check.
    if (!isDragActive())
        return nullptr;
    m_controller->endEdit();
    if (CMultiChangeDisplay* display = m_display.resolve())
        if (CError* error = display->setShown(false))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    // The pointer lands on the same spot of the handle at its new place.
    placeHandle();
    // Uses the grab offset from the press: a handle now at 100 that was grabbed 5 beyond its point
    // puts the pointer at 105.
    const SWindowPoint point{m_handleX - m_originX + m_grabX, m_handleY - m_originY + m_grabY};
    moveMouseCursorInView(point);
    // Tested at the new pointer position, so the hover colour is right without waiting for another
    // mouse move.
    m_hovered = isOnHandle(point.x, point.y);
    invalidate();
    return nullptr;
}

CError* CSimpleSlider::onMouseWheel(CAttributeMap& arguments)
{
    // The wheel works anywhere on the view; unlike a press it needs no hit on the handle.
    if (m_controller)
        m_controller->changeValueBy(0, 1, argBool(arguments, "is-shift"), argDouble(arguments, "delta"));
    return nullptr;
}

CError* CSimpleSlider::onMouseExit()
{
    if (m_hovered)
    {
        m_hovered = false;
        invalidate();
    }
    return nullptr;
}

} // namespace ulm
