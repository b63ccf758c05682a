// Two decorative views that paint straight into the window's bitmap and take no input.
//
// "ui:color-fill" fills its rectangle with one colour record that its owner sets (white at opacity 1 until
// then) and invalidates after each change.
//
// "ui:gradient-base" paints a vertical three-stop gradient: in RGB mode it overwrites each row with the
// interpolated colour; otherwise it brightens or darkens what lies beneath by the interpolated multiplier,
// scaled towards 1 by the effective draw opacity. Its attributes are read once, at init.
//
// Threads: the editor thread, except paint: inside one paint the workers of the pool may paint the view's sectors
// at once while the editor thread waits, so paint only reads what preparePaint made. No lock.
#pragma once

#include <cstdint>

#include "Other/CColor.h"
#include "UI/CView.h"

namespace ulm {

class CColorFill : public CView
{
public:
    CColorFill() = default;
    ~CColorFill() override;

    static CObject* create();

    void paint(CPaintContext& context) override;

    // Owned by whoever sets it; invalidate the view after a change.
    CColor color;
};

class CGradientBase : public CView
{
public:
    CGradientBase() = default;
    ~CGradientBase() override;

    static CObject* create();

    [[nodiscard]] CError* init() override;
    void paint(CPaintContext& context) override;

    // The multiplier-mode row factor (16.16 fixed point) for interpolation position t at draw opacity
    // opacity; never negative.
    uint32_t rowFactor(double t, double opacity) const noexcept;
    // The RGB-mode row colour (R, G, B bytes) at t.
    void rowColour(double t, uint8_t out[3]) const noexcept;
    // Each of R, G and B of n pixels becomes min((value * k) >> 16, 255); alpha is left alone.
    static void multiplyRow(uint32_t* row, int32_t n, uint32_t k) noexcept;

private:
    uint8_t m_colours[3][3] = {};
    bool m_rgbMode = false;
    double m_multipliers[3] = {};
};

} // namespace ulm
