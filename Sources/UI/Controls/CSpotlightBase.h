// "ui:spotlight-base": a soft radial light of one palette colour blended over what lies beneath, with strength
// opacity x brightness x draw opacity x e^-(1.5 d / radius)^2 at distance d and a small constant floor beyond
// 1.76 radii. The falloff comes from a 101-entry table rebuilt only when the strength changes; the centre and
// radius ("center-x", "center-y", "offset-x", "offset-y", "radius": a number at the window's visual scale, or a
// percentage of a reference length) are computed again after each layout of the view.
#pragma once

#include <cstdint>

#include "UI/CView.h"

namespace ulm {

class CColor;
class CDynamicPalette;

class CSpotlightBase : public CView
{
public:
    static constexpr int32_t kTableSize = 101;

    CSpotlightBase() = default;
    ~CSpotlightBase() override;

    static CObject* create();

    [[nodiscard]] CError* init() override;
    [[nodiscard]] CError* handleViewAreaUpdate(const double* total, const double* clip) override;
    // Main thread: geometry and table, so that paint only reads them.
    bool preparePaint() override;
    void paint(CPaintContext& context) override;

    // A geometry text against a reference length: "N%" is N / 100 of reference, anything else N at the
    // window's visual scale; text that is not a number counts as 0.
    double geometryValue(const CString& text, double reference) const;
    // table[0..99] at x = 0.07 i and table[100] (x = 7) for strength v, approximating v e^-x.
    static void buildTable(double v, double* table) noexcept;

    // What preparePaint left, for tests.
    const double* table() const noexcept { return m_table; }
    double strength() const noexcept { return m_strength; }
    double radius() const noexcept { return m_radius; }
    double centreX() const noexcept { return m_centreX; }
    double centreY() const noexcept { return m_centreY; }

private:
    void computeGeometry();
    // Blends n pixels of row from x0 (window x windowX0) with the light centred at window x cx, in a row dy
    // from the centre (dy2 = dy^2).
    void paintRow(uint32_t* row, int32_t x0, int32_t n, int32_t windowX0, double cx, double dy2, double q,
                  uint32_t light) const noexcept;

    double m_table[kTableSize] = {};
    // table[i + 1] - table[i], so that the paint loop interpolates with one multiply; the last is 0, so that an
    // index clamped to 100 reads the end value.
    double m_slopes[kTableSize] = {};
    double m_brightness = 0.0;
    // Window pixels from the view's left and top edges.
    double m_centreX = 0.0;
    double m_centreY = 0.0;
    const CColor* m_colour = nullptr;
    CDynamicPalette* m_palette = nullptr;
    bool m_geometryDirty = false;
    double m_radius = 0.0;
    bool m_windowSizeCentre = false;
    double m_strength = -1.0;
};

} // namespace ulm
