/*
 * Computes the steps of a colour gradient and an optional hover colour, and moves them to and from
 * a stream. The inputs are stored beside the computed colours, so setColors() can skip the work
 * when they are unchanged; this holds only while both belong together. read() replaces inputs and
 * colours in place, and a failure part way spoils one input so that the next setColors()
 * recomputes. write() must keep the field order that read() expects.
 */
#include "UI/CDynamicColorData.h"

#include <cmath>
#include <limits>

#include "Core/CError.h"
#include "Core/CStream.h"
#include "Core/Rounding.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CDynamicColorData";

// The allowed difference scales with the values, so only rounding noise counts as equal: 0.5 and
// 0.500001 differ, while two zeros match because 0 <= 0.
bool sameDouble(double a, double b) noexcept
{
    // NaN fails the comparison and so counts as changed.
    return std::fabs(a - b) <= (std::fabs(a) + std::fabs(b)) * 2.2204461e-16;
}

struct SChannels
{
    int32_t c[3];
};

// Bits above the low 24 are ignored: 0xFF8000 gives 255, 128, 0.
SChannels split(uint32_t tone) noexcept
{
    return {{int32_t((tone >> 16) & 0xFF), int32_t((tone >> 8) & 0xFF), int32_t(tone & 0xFF)}};
}

// The difference may be negative: from 255 to 0 at 0.25 gives -63.75 + 255 = 191.25, so 191.
int32_t blendChannel(int32_t from, int32_t to, double u) noexcept
{
    return int32_t(roundHalfAway(double(to - from) * u + double(from)));
}

} // namespace

CDynamicColorData::CDynamicColorData(int32_t gradientSize, bool hasHover)
{
    m_steps.setSize(gradientSize);
    if (hasHover)
        m_hover = poolNew<CColor>();
}

CDynamicColorData::~CDynamicColorData()
{
    deleteHover();
}

// Clearing the pointer keeps the destructor from freeing the same colour again when read() fails
// after this call.
void CDynamicColorData::deleteHover() noexcept
{
    poolDelete(m_hover);
    m_hover = nullptr;
}

bool CDynamicColorData::setColors(uint32_t tone, uint32_t tone2, uint32_t tone3, double brightness,
                                  double contrast, double opacity, double hoverDelta)
{
    // Inputs without a visible effect count too: a new tone2 with a single step, or a new hover
    // delta without a hover colour, still returns true.
    if (sameDouble(m_brightness, brightness) && sameDouble(m_contrast, contrast) &&
        sameDouble(m_hoverDelta, hoverDelta) && sameDouble(m_opacity, opacity) && m_tone == tone &&
        m_tone2 == tone2 && m_tone3 == tone3)
        return false;
    m_brightness = brightness;
    m_contrast = contrast;
    m_hoverDelta = hoverDelta;
    m_opacity = opacity;
    m_tone = tone;
    m_tone2 = tone2;
    m_tone3 = tone3;

    const SChannels a = split(tone);
    const SChannels b = split(tone2);
    const SChannels c = split(tone3);
    const int32_t n = m_steps.count();
    if (n >= 2)
    {
        // There are n - 1 intervals, so both ends are reached: five steps give t = 0, 0.25, 0.5,
        // 0.75, 1. The n >= 2 test keeps the divisor above zero.
        const double step = 1.0 / double(n - 1);
        for (int32_t i = 0; i < n; ++i)
        {
            const double t = double(i) * step;
            const SChannels* from = &a;
            const SChannels* to = &b;
            double u = t;
            // A third tone splits the gradient at its middle, and u runs from 0 to 1 in each half:
            // t = 0.25 is halfway from tone to tone2, t = 0.5 is tone2 itself, t = 0.75 is halfway
            // from tone2 to tone3. With an even step count no step falls on the middle.
            if (tone3 != CColor::kNoColor)
            {
                if (t < 0.5)
                    u = t + t;
                else
                {
                    from = &b;
                    to = &c;
                    u = (t - 0.5) + (t - 0.5);
                }
            }
            m_steps[i]->setColor(blendChannel(from->c[0], to->c[0], u), blendChannel(from->c[1], to->c[1], u),
                                 blendChannel(from->c[2], to->c[2], u), contrast, opacity, brightness);
        }
    }
    else if (n == 1)
        m_steps[0]->setColor(a.c[0], a.c[1], a.c[2], contrast, opacity, brightness);
    // The hover ramp always lifts the first tone, whatever the gradient.
    if (m_hover)
        m_hover->setColor(a.c[0], a.c[1], a.c[2], contrast, opacity, brightness + hoverDelta);
    return true;
}

CError* CDynamicColorData::read(CInputStream& in)
{
    // Whatever fails below, a half-read record must not pass the unchanged test with ramps of other inputs.
    struct SForgetOnFailure
    {
        CDynamicColorData& data;
        bool done = false;
        ~SForgetOnFailure()
        {
            if (!done)
                data.m_brightness = std::numeric_limits<double>::quiet_NaN();
        }
    } forget{*this};

    double* const doubles[] = {&m_brightness, &m_contrast, &m_hoverDelta, &m_opacity};
    for (double* d : doubles)
        if (CError* error = in.readDouble(*d))
            return ULM_ERROR_PASS(error, kUnit, emptyString());
    uint32_t* const tones[] = {&m_tone, &m_tone2, &m_tone3};
    for (uint32_t* t : tones)
        if (CError* error = in.readU32(*t))
            return ULM_ERROR_PASS(error, kUnit, emptyString());
    uint32_t n = 0;
    if (CError* error = in.readU32(n))
        return ULM_ERROR_PASS(error, kUnit, emptyString());
    const int64_t left = in.bytesLeft();
    // The count comes from the stream, so it is checked before it sizes the array. The steps need
    // n * kRecordBytes bytes and the hover flag one more; the 64-bit product cannot overflow. A
    // negative bytesLeft() skips the length test, but kMaxSteps still applies.
    if (n > kMaxSteps || (left >= 0 && int64_t(n) * CColor::kRecordBytes + 1 > left))
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CDynamicColorData_read_BadStepCount Invalid gradient step count %1.",
                         CString::fromInt(n));

    m_steps.setSize(int32_t(n));
    for (int32_t i = 0; i < int32_t(n); ++i)
    {
        // Each step becomes a new object, so a step pointer fetched before read() no longer stands
        // for the current gradient.
        m_steps.replaceAt(i, poolNew<CColor>());
        if (CError* error = m_steps[i]->read(in))
            return ULM_ERROR_PASS(error, kUnit, emptyString());
    }
    uint8_t hasHover = 0;
    if (CError* error = in.read(&hasHover, 1))
        return ULM_ERROR_PASS(error, kUnit, emptyString());
    // From here the stream, not the constructor, decides whether a hover colour exists. Hover
    // pointers handed out earlier are dead after this.
    deleteHover();
    if (hasHover)
    {
        // Stored in the member before it is read, so a failing read leaves it owned and the
        // destructor frees it.
        m_hover = poolNew<CColor>();
        if (CError* error = m_hover->read(in))
            return ULM_ERROR_PASS(error, kUnit, emptyString());
    }
    forget.done = true;
    return nullptr;
}

CError* CDynamicColorData::write(COutputStream& out) const
{
    for (double d : {m_brightness, m_contrast, m_hoverDelta, m_opacity})
        if (CError* error = out.writeDouble(d))
            return ULM_ERROR_PASS(error, kUnit, emptyString());
    for (uint32_t v : {m_tone, m_tone2, m_tone3, uint32_t(m_steps.count())})
        if (CError* error = out.writeU32(v))
            return ULM_ERROR_PASS(error, kUnit, emptyString());
    for (const CColor* step : m_steps)
        if (CError* error = step->write(out))
            return ULM_ERROR_PASS(error, kUnit, emptyString());
    // This one byte tells read() whether a hover colour follows the steps.
    const uint8_t hasHover = m_hover ? 1 : 0;
    if (CError* error = out.write(&hasHover, 1))
        return ULM_ERROR_PASS(error, kUnit, emptyString());
    if (m_hover)
        if (CError* error = m_hover->write(out))
            return ULM_ERROR_PASS(error, kUnit, emptyString());
    return nullptr;
}

} // namespace ulm
