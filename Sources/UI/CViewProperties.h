// What the window's sector map and its hit test read of a view. The view class implements it; the map needs
// nothing else of the view framework, so it can be built and tested with any view tree.
//
// Threads: the sector map asks on the editor thread (filing, hit tests) and paints read it while the editor thread
// waits. No lock.
#pragma once

#include <cstdint>

#include "Core/CString.h"

namespace ulm {

// A rectangle in window pixels; empty when w or h is below 1e-5 or any field is not finite.
struct CViewRect
{
    double x = 0.0;
    double y = 0.0;
    double w = 0.0;
    double h = 0.0;

    bool operator==(const CViewRect&) const = default;
};

class CViewProperties
{
public:
    // Stacking order: higher z-indexes paint later and are hit first.
    virtual int32_t zIndex() const = 0;
    // Repainted every time over the saved background (meters and the like); never held in a cached paint list.
    virtual bool isDynamic() const = 0;
    // Drawn only: a hit test passes over it unless it answers for a hint.
    virtual bool isDecorative() const = 0;
    // A hit test that skips click-through views passes over it.
    virtual bool isClickThrough() const = 0;
    // The view's opacity times its parent's.
    virtual double effectiveOpacity() const = 0;
    // Null for the root view.
    virtual CViewProperties* parentView() const = 0;
    // The layout's visible flag of the view's area.
    virtual bool isVisibleInLayout() const = 0;
    // The area's visible rectangle, window pixels.
    virtual CViewRect visibleRect() const = 0;
    // The "hint" attribute; empty when the view has none.
    virtual CString hint() const = 0;
    // The view's child objects in child order; childView(i) is null for a child that is not a view with a
    // parent view.
    virtual int32_t childCount() const = 0;
    virtual CViewProperties* childView(int32_t i) const = 0;

protected:
    ~CViewProperties() = default;
};

} // namespace ulm
