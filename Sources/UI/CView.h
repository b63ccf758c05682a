// The view: the class every control derives from, stacked on the placement, state and input layers. It ties a
// view to its window (shared data, the root's sector map, the renderer named by the root's "window"), owns or
// borrows its colour set and keeps the pixel rectangles it is clipped by while painting. Drawing, window and
// popup behaviour come with their own units.
//
// Threads: the editor thread, except paint: inside one paint the workers of the pool may paint the view's sectors
// at once while the editor thread waits, so paint only reads what preparePaint made. No lock.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "UI/CRasterTypes.h"
#include "UI/CViewBase.h"
#include "UI/CViewProperties.h"

namespace ulm {

class CColor;
struct CHIDInfo;
class CPaintContext;
class CSectorMap;
class CViewColors;
class CWindowRenderer;
class CWindowSharedData;

// Drawing.
class CImage;
class CImageLayer;
class CImageSet;
struct CGraphDrawRecord;
struct SLayerDrawRecord;

// One pixel rectangle a view is clipped by while painting: region 0 is the view's clip rectangle, region 1 its
// total rectangle; every later region is clipped by region 0.
struct SDrawRegion
{
    // Region 1 only: opaqueRect is valid.
    bool opaque = false;
    SDrawRegion* clipParent = nullptr;
    CIntRect opaqueRect;
    // ownRect intersected with the clip parent's clipped rectangle.
    CIntRect clippedRect;
    CIntRect ownRect;
};

// x, y, width, height edges snapped to 1/128 pixel, then to the pixel, half away from zero.
CIntRect pixelRect(const double* rect);
// a clipped by b; a's x and y with a zero size when they do not overlap.
CIntRect intersectPixelRects(const CIntRect& a, const CIntRect& b);

class CView : public CViewBase, public CViewProperties
{
public:
    CView() = default;
    ~CView() override;

    static CObject* create();
    static void setupClass(CClassRecord& record);

    [[nodiscard]] CError* init() override;
    [[nodiscard]] CError* postInit() override;
    [[nodiscard]] CError* initChilds() override;
    void detachFromParent() override;

    [[nodiscard]] virtual CError* attrColor(CAttribute& value);
    [[nodiscard]] virtual CError* attrDebugArea(CAttribute& value);
    [[nodiscard]] virtual CError* attrImageSet(CAttribute& value);
    [[nodiscard]] virtual CError* attrImageSetRange(CAttribute& value);
    [[nodiscard]] virtual CError* attrIsGradientAnimated(CAttribute& value);
    [[nodiscard]] virtual CError* onCloseWindow();
    [[nodiscard]] virtual CError* onDropFiles(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onDynamicPaletteUpdated();
    [[nodiscard]] virtual CError* onGradientTimer();
    [[nodiscard]] virtual CError* onMinimizeWindow();
    [[nodiscard]] virtual CError* onPreCloseWindow(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onPopupClosed();
    [[nodiscard]] virtual CError* onPopupCreated(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onPopupToggle(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onPopupResult(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onRequestViewAreaUpdates();
    [[nodiscard]] CError* handleViewAreaUpdate(const double* total, const double* clip) override;
    [[nodiscard]] CError* invalidateHiddenView(const double* rect, CViewBasePlacement* view) override;
    [[nodiscard]] CError* onVisibilityChanged() override;
    // After a show or hide: the top view under the still pointer, when this view is or was in the hover.
    [[nodiscard]] CError* refreshHover();
    // Draws the view into the paint context's sector; runs on the renderer's worker threads.
    virtual void paint(CPaintContext& context);
    // Whether the view has something to draw; called before the sectors are painted.
    virtual bool preparePaint() { return true; }
    // Main thread, before the paint workers start: selects the colour state of lookState (and adds that of a
    // morph's target look) and resolves the set, so painting only reads it. A borrowed set is left as the
    // owner selected it.
    void prepareForPaint(const CString& lookState, const CString* morphTargetState = nullptr);

    // ---- Drawing (UI/CViewDraw.cpp). The paint functions run on the renderer's worker threads, several
    // sectors at once, and only read the view; the prepare functions run on the main thread before them.

    // The draw records of one image-set frame, one per layer; valid until the window prepares the next frame.
    struct SImageRecords
    {
        CArray<SLayerDrawRecord*, 4> records;
    };

    // Paints the view into the context's target: through the opacity layer when the effective opacity is
    // below 0.99, both looks blended while a morph runs, and the debug highlight on top.
    void drawWithOpacity(CPaintContext& context);
    // XORs the region's clipped rectangle in the target with 255, 255, 64, 255.
    void drawHighlight(CPaintContext& context, int32_t region) const;
    // Where region lies in the context's target: the context's clip for region 1, else the region's clipped
    // rectangle intersected with it; false when nothing is left.
    bool getRegionClip(const CPaintContext& context, int32_t region, CIntRect& out) const;
    // Fills the region with ramp entry `entry` of colour at its opacity times the effective draw opacity (the
    // set's disabled colour when the view is effectively disabled). No colour, no fill.
    void fillRect(CPaintContext& context, int32_t region, const CColor* colour, int32_t entry) const;
    // A one-pixel line between two window points sharing x or y, at factor times the colour's opacity.
    void drawLine(CPaintContext& context, int32_t x0, int32_t y0, int32_t x1, int32_t y1, const CColor* colour,
                  int32_t entry, double factor) const;
    // Slot colours of the look being painted.
    const CColor* getStateColor(const CPaintContext& context, int32_t slot) const;
    const CColor* getImageSlotColor(const CPaintContext& context, int32_t slot) const;

    // Takes records for every layer of a frame (the count becomes 0 without one). Relative frames count from
    // the from look's image-set range, or "image-set-range" when that is empty. Layer 0 takes colourOverride
    // when given; the others take their image slot's colour.
    void prepareImageSetState(SImageRecords& records, int32_t frame, bool relative, bool keepOpacity,
                              const CColor* colourOverride, double opacity);
    // Takes one record and fills it for layer at the window's visual scale; null when the pool has no memory.
    SLayerDrawRecord* prepareImageRecord(CImageLayer& layer, const CColor* colour, bool text, bool keepOpacity,
                                         double opacity);
    // Draws the records at window pixel (x, y), clipped to the region, optionally tiled across the sector by
    // the first record's width (tileX) and height (tileY).
    void drawImageRecords(CPaintContext& context, const SImageRecords& records, int32_t x, int32_t y,
                          int32_t region, bool tileX, bool tileY) const;
    // Window pixel position of a frame aligned in the region's own rectangle (1 end, 0 centre, else start);
    // x and y stay as they were without a frame.
    void getAlignedImageCoords(int32_t frame, bool relative, int32_t alignH, int32_t alignV, int32_t region,
                               int32_t& x, int32_t& y);
    // The frame's first layer's size, in window pixels when scaled, else in view units; (0, 0) without one.
    void getFrameSize(int32_t frame, bool relative, int32_t& width, int32_t& height, bool scaled);
    // State colour of the first layer's colour slot and its mean tone; null and 0 without one.
    void getFrameColor(int32_t frame, bool relative, const CColor*& colour, int32_t& tone);
    // Regions 2 and up: rect (x, y, width, height, window pixels from the total rectangle's origin) snapped to
    // pixels becomes the region, clipped by its clip parent.
    void alignRectToPixels(int32_t region, const double* rect);
    void clearDrawRegion(int32_t region);
    // Chooses the record's painter and multiplies its opacity by the effective draw opacity; a gradient fill
    // also takes the view's height and top, p1, p2, p3 (g0, g1, split) and n (the ramp entry).
    void prepareGraphPainter(CGraphDrawRecord& record, bool filled, bool secondForm, bool gradient, uint32_t n,
                             double p1, double p2, double p3) const;
    void callDrawHandler(CPaintContext& context, const CGraphDrawRecord& record) const;
    CImageSet* getImageSet() const noexcept { return m_imageSet; }
    bool isDebugArea() const noexcept { return m_debugArea; }

private:
    // The image of a frame that has at least one layer, or null.
    CImage* selectFrame(int32_t frame, bool relative) const;
    // Paints one look into the context's target.
    void paintLook(CPaintContext& context, const CString* range, const CString* colorState);

    CImageSet* m_imageSet = nullptr;

public:

    // Appends an empty region and returns its index; every region after the first is clipped by region 0.
    int32_t addDrawRegion();
    int32_t drawRegionCount() const noexcept { return m_drawRegions.count(); }
    SDrawRegion* drawRegion(int32_t index) const noexcept
    {
        return index >= 0 && index < m_drawRegions.count() ? m_drawRegions[index] : nullptr;
    }

    // Window pixels into a sector whose origin and clip rectangle are given (those of the paint context).
    // intersectClip: the region's clipped rectangle moved by minus the origin, clipped; false, leaving out as it
    // was, when nothing of positive width and height is left. getOpaqueRect: the opaque rectangle moved by minus
    // the origin; false, out untouched, when the region is not opaque.
    static bool intersectClip(const SDrawRegion& region, int32_t originX, int32_t originY, const CIntRect& clip,
                              CIntRect& out);
    static bool getOpaqueRect(const SDrawRegion& region, int32_t originX, int32_t originY, CIntRect& out);

    // Colour of a state-colour or image-colour slot of the set in its current state; never selects.
    static const CColor* getStateColor(CViewColors* set, int32_t slot);
    static const CColor* getImageSlotColor(CViewColors* set, int32_t slot);

    CViewColors* getColors() const noexcept { return m_colors; }
    bool areColorsBorrowed() const noexcept { return m_colorsBorrowed; }
    CSectorMap* getSectorMap() const noexcept { return m_sectorMap; }
    CWindowSharedData* getWindowSharedData() const noexcept { return m_sharedData; }
    CView* getParentCView() const noexcept { return m_parentView; }
    CView* getRootCView() const noexcept { return m_rootView; }
    // The object named by the root view's "window" (the window renderer), or null.
    CObject* findWindowObject() const;
    CWindowRenderer* getWindowRenderer() const;
    // The window's frame time; states ease and morph on it.
    double getCurrentTime() override;
    bool isGradientAnimated() const noexcept { return m_gradientAnimated; }
    double gradientStartTime() const noexcept { return m_gradientStart; }
    const double* lastClipRect() const noexcept { return m_lastClip; }
    const double* lastTotalRect() const noexcept { return m_lastTotal; }

    // What the sector map reads.
    int32_t zIndex() const override { return CViewBasePlacement::zIndex; }
    bool isDynamic() const override { return CViewBasePlacement::isDynamic; }
    bool isDecorative() const override { return CViewBasePlacement::isDecorative; }
    bool isClickThrough() const override;
    double effectiveOpacity() const override { return CViewBasePlacement::effectiveOpacity; }
    CViewProperties* parentView() const override { return m_parentView; }
    bool isVisibleInLayout() const override;
    CViewRect visibleRect() const override;
    CString hint() const override { return getAttrString("hint"); }
    int32_t childCount() const override { return getChildCount(); }
    CViewProperties* childView(int32_t i) const override;

    // Renderer fields: this view or an ancestor is disabled, and the result of the last preparePaint.
    bool isEffectivelyDisabled = false;
    bool isPrepared = false;
    bool isPopupOpen = false;

private:
    CError* applyAutoRatio(int32_t axis);

    bool m_debugArea = false;
    CWindowSharedData* m_sharedData = nullptr;
    CSectorMap* m_sectorMap = nullptr;
    CPtrArray<SDrawRegion> m_drawRegions;
    CViewColors* m_colors = nullptr;
    double m_gradientStart = 0.0;
    bool m_autoRatio[2] = {false, false};
    bool m_colorsBorrowed = false;
    bool m_gradientAnimated = false;
    bool m_sendAreaUpdates = false;
    bool m_windowDraggable = false;
    double m_lastClip[4] = {};
    double m_lastTotal[4] = {};
    CView* m_parentView = nullptr;
    CView* m_rootView = nullptr;

    // ---- The window side of a view: access, cursor, popups and the error window (UI/CViewWindow.cpp); the
    // debug dump (UI/CViewDebug.cpp). Without a window renderer each query gives its neutral value. ----
public:
    struct SWindowPoint
    {
        double x = 0.0;
        double y = 0.0;
    };

    // The shared data's input record; null before init.
    CHIDInfo* getHIDInfo() const;
    bool isMouseInWindow() const;
    void* getNativeWindow() const;
    void** getNativeWindowRef() const;
    // 1.0; with a realised window the renderer's pixel scale.
    double getWindowScale() const;
    // The root view of the outermost window (popups lead back to the window they were opened from).
    CView* getOutermostWindowView() const;
    // Screen points, refreshed first; (0, 0) without a realised window.
    SWindowPoint getWindowScreenPosition() const;
    // The mouse in window pixels, or relative to the view's clip (clipRect) or total rectangle; true when it is
    // inside the window, or with relative inside that rectangle. (-1, -1) and false without a realised window.
    bool getMousePosition(SWindowPoint& position, bool clipRect, bool relative) const;

    // Cursor errors are logged and dropped. x, y in screen points; point in window pixels; offset in pixels
    // from the view's total rectangle.
    void moveMouseCursor(double x, double y);
    void moveMouseCursorInWindow(const SWindowPoint& point);
    void moveMouseCursorInView(const SWindowPoint& offset);
    void setMouseCursorHidden(bool hidden);
    // Sends "update-scroller" to the view's listeners (its scroller bars).
    [[nodiscard]] CError* updateScroller();
    [[nodiscard]] CError* forwardWheelToScroller(CAttributeMap& arguments);
    // ".scroller-v.bar" of a scrollable view.
    CView* getScrollerBarV() const;

    // Answers the closer named by "window-closer" for "queue-id": confirms or denies, at once or through the
    // closer's event bridge.
    [[nodiscard]] CError* requestCloseWindow(CAttributeMap& arguments, bool confirm, bool bridged);
    // Takes the chain over and opens the error-message popup with its first message. False when there is no
    // error, or when the popup could not be asked for (both texts are then logged).
    bool showErrorWindow(CError* error, const CString& title, bool allowCopy);
    // The error window's template: "win-error-message-tag" of this view or the nearest view above it that names
    // one (the main window); empty when none does.
    CString errorWindowTag() const;
    // A file chooser this view asked for could not be shown: its "message" goes to an error window opened from
    // this view's window when a view names the template, else to the log. Bound by the views that ask for
    // choosers.
    [[nodiscard]] CError* onFileDialogFailed(CAttributeMap& arguments);
    // "show-message": a service below the views (a page that could not be opened) tells the user; "message" with
    // its "title" goes to the error window of the nearest view that names one, else to the log.
    [[nodiscard]] CError* onShowMessage(CAttributeMap& arguments);
    // Both of the above: an error window over the window the user asked from, or the log.
    void showMessageFromOpener(const CString& text, const CString& title);
    // The window path of the view's own popup; empty when none is open.
    const CString& getPopupPath() const noexcept { return m_popupPath; }
    // Outermost root view only: popup tag -> window path of the last popup of that tag opened non-locally.
    const CMap<CString, CString>& getPopupRegistry() const noexcept { return m_popupRegistry; }
    // Outermost root view only: the window of that tag went away.
    void forgetPopupTag(const CString& tag) { m_popupRegistry.erase(tag); }

    // Writes object (null: the view), its layout state, attributes and subtree to the log as indented XML-like
    // lines; depth 0 adds the opening and closing tag lines. extraLines follow the header.
    [[nodiscard]] virtual CError* writeDebugXml(CObject* object, int32_t depth, const CPtrArray<CString>* extraLines);

private:
    CError* closePopupWindow(CObject* window, CString& closed);
    void fillPopupGeometry(CAttributeMap& attrs, const CAttributeMap& arguments) const;
    CError* passPopupResult(CAttributeMap& arguments);

    CString m_popupPath;
    CMap<CString, CString> m_popupRegistry;
    // Set while the view passes a popup result on: targets that lead back to it end there.
    bool m_passingPopupResult = false;
};

} // namespace ulm
