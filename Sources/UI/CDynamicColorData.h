// The computed form of one named palette colour: the inputs it was last computed from (three tones,
// brightness, contrast, opacity, hover delta) and the result, one CColor ramp per gradient step plus an
// optional hover ramp. The palette owns one per colour name; the palette cache stores them whole, inputs with
// ramps, so an unchanged palette is never recomputed at start-up.
//
// Threads: computed and replaced on the editor thread; paints read the ramps while the editor thread waits for
// them. No lock.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CUlmMemAllocator.h"
#include "Other/CColor.h"

namespace ulm {

class CError;
class CInputStream;
class COutputStream;

class CDynamicColorData : public CPoolObject
{
public:
    // The most steps a stored record may hold; no colour has more than a few dozen.
    static constexpr uint32_t kMaxSteps = 256;
    // Inputs and step count in front of the step records.
    static constexpr uint32_t kHeaderBytes = 48;

    // gradientSize empty step colours (none below 1) and, with hasHover, an empty hover colour; nothing is
    // computed.
    CDynamicColorData(int32_t gradientSize, bool hasHover);
    ~CDynamicColorData();
    CDynamicColorData(const CDynamicColorData&) = delete;
    CDynamicColorData& operator=(const CDynamicColorData&) = delete;

    // Recomputes every step and the hover ramp; false, touching nothing, when all inputs equal the stored ones
    // (doubles within a relative 2.2204461e-16, NaN never equal; tones bit for bit). A tone of
    // CColor::kNoColor splits into white; tone3 kNoColor selects the two-point gradient.
    bool setColors(uint32_t tone, uint32_t tone2, uint32_t tone3, double brightness, double contrast, double opacity,
                   double hoverDelta);

    // The stored record: f64 brightness, contrast, hover delta, opacity; u32 tone, tone2, tone3, step count;
    // the step colours' records; u8 has hover and then the hover colour's record. A count above kMaxSteps, or
    // more than the stream has left, is refused before anything is sized. After a failed read the record
    // counts as never computed, so the next setColors recomputes it.
    [[nodiscard]] CError* read(CInputStream& in);
    [[nodiscard]] CError* write(COutputStream& out) const;

    int32_t getStepCount() const noexcept { return m_steps.count(); }
    CColor* getStep(int32_t i) const noexcept { return m_steps[i]; }
    CColor* getHoverColor() const noexcept { return m_hover; }

    double getBrightness() const noexcept { return m_brightness; }
    double getContrast() const noexcept { return m_contrast; }
    double getHoverDelta() const noexcept { return m_hoverDelta; }
    double getOpacity() const noexcept { return m_opacity; }
    uint32_t getTone() const noexcept { return m_tone; }
    uint32_t getTone2() const noexcept { return m_tone2; }
    uint32_t getTone3() const noexcept { return m_tone3; }

private:
    void deleteHover() noexcept;

    double m_brightness = -1.0;
    double m_contrast = -1.0;
    double m_hoverDelta = 0.0;
    double m_opacity = -1.0;
    uint32_t m_tone = CColor::kNoColor;
    uint32_t m_tone2 = CColor::kNoColor;
    uint32_t m_tone3 = CColor::kNoColor;
    CPtrArray<CColor> m_steps;
    CColor* m_hover = nullptr;
};

} // namespace ulm
