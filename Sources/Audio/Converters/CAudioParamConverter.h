// Value converters: how one element of a parameter reads and writes text, and how its plain values (in the
// element's own unit) map to the normalised range 0..1 that knobs, sliders and host automation use.
//
// Converters are objects of the shared description ("shared::audio.paramcvt.gain" and the like), one per kind
// and formatting variant, shared by every parameter that names them. They hold no per-parameter state: every
// operation takes the parameter's info record and the element index and reads the element's minimum and
// maximum from it. Immutable after initialisation, so any thread may call them at the same time.
//
// The abstract converter and its two intermediate classes (logarithmic and whole-number mappings) are here; the
// tagged kinds are in CAudioParamConverterKinds.h.
#pragma once

#include <cstdint>

#include "Core/CObject.h"
#include "Core/CString.h"

namespace ulm {

class CAudioParamData;
class CAudioParamInfo;

// Forms of a value's text. Each kind reads the styles it knows and treats every other value as normal.
enum EParamTextStyle : int32_t
{
    kParamTextNormal = 0,
    kParamTextCompact = 1, // fewer characters
    kParamTextShort = 2,   // short state names (the host's parameter texts)
    kParamTextPrecise = 3, // more digits
};

class CAudioParamConverter : public CObject
{
public:
    // Reads "label" and "is-discrete" after the children are initialised.
    [[nodiscard]] CError* initChilds() override;

    // The plain value of a typed text, clamped into the element's range; a text that does not read gives the
    // element's minimum and *ok false. ok may be null.
    virtual double textToValue(const CAudioParamInfo& info, int32_t element, const CString& text,
                               bool* ok) const = 0;
    // The plain value of a text, not clamped; a text that does not read gives the kind's fallback.
    virtual double textToValueRaw(const CAudioParamInfo& info, int32_t element, const CString& text,
                                  bool* ok) const = 0;
    // The text of a plain value, without unit. items are the parameter's data items (only the text kind reads
    // them; may be null).
    virtual CString valueToText(const CAudioParamInfo& info, int32_t element, const CAudioParamData* items,
                                int32_t style, double value) const = 0;
    // Normalised 0..1 to plain and back; the base maps linearly.
    virtual double normToPlain(const CAudioParamInfo& info, int32_t element, double normalised) const;
    virtual double plainToNorm(const CAudioParamInfo& info, int32_t element, double plain) const;
    // The same through the kind's display unit (what a read-out shows); the base's display unit is the plain
    // one, and displayToNorm clamps before converting.
    virtual double normToDisplay(const CAudioParamInfo& info, int32_t element, double normalised) const;
    virtual double displayToNorm(const CAudioParamInfo& info, int32_t element, double display) const;

    // The unit text of the values ("dB", "Hz"); no operation appends it.
    const CString& getLabel() const noexcept { return m_label; }
    // True when the values are whole states (stepped, not dragged).
    bool isDiscrete() const noexcept { return m_discrete; }

    // v clamped into [min, max] of the element; with min above max the range is [max, min]. NaN passes.
    static double clampToRange(const CAudioParamInfo& info, int32_t element, double v) noexcept;
    static double clampToRange(double v, double a, double b) noexcept;

    // fixed(x, d): x * 10^d rounded half away from zero, written with d digits after the point (a plain
    // integer for d < 1). A scaled value that is not finite writes "inf", "-inf" or "nan".
    static CString fixedText(double x, int32_t decimals);
    // integer(x): x rounded and written as a plain decimal integer.
    static CString integerText(double x) { return fixedText(x, 0); }

protected:
    CAudioParamConverter() = default;

    // The number a text spells, read in the text's own width; ok tells whether the whole text is one.
    static double parseNumber(const CString& text, bool& ok) { return text.toDouble(0.0, &ok); }
    static void setFlag(bool* ok, bool value) noexcept
    {
        if (ok)
            *ok = value;
    }
    // What textToValue gives for a read value: v clamped, or the minimum when the text did not read or v is
    // not finite (a number too large for its unit); *ok tells which.
    static double clampedOrMin(const CAudioParamInfo& info, int32_t element, bool good, double v, bool* ok);
    // The same for textToValueRaw: v, or the kind's fallback.
    static double rawOr(bool good, double v, double fallback, bool* ok);
    // The number of the text, read as it is: clampedOrMin and rawOr of it.
    static double readNumber(const CAudioParamInfo& info, int32_t element, const CString& text, bool* ok);
    static double readNumberRaw(const CString& text, double fallback, bool* ok);
    // A text equal to one of the record's switch names: v = its value clamped, *ok true.
    static bool readSwitchName(const CAudioParamInfo& info, int32_t element, const CString& text, double& v,
                               bool* ok);
    // The square curve: min + (max - min) * n^2, and back as the root of |(x - min) / (max - min)|.
    static double squareToPlain(const CAudioParamInfo& info, int32_t element, double n);
    static double squareToNorm(const CAudioParamInfo& info, int32_t element, double x);

    CString m_label;
    bool m_discrete = false;
};

// Logarithmic mapping with a power p ("scale-power") and a unity threshold t ("scale-threshold"): with t > 0
// the plain value 1 sits at the normalised position t, and p shapes only the part below it. Both limits must
// be positive.
class CAudioParamConverterLog : public CAudioParamConverter
{
public:
    // Reads p (1.0 when the text does not read) and t (-1.0); p <= 0 and t > 1 are errors.
    [[nodiscard]] CError* init() override;

    double normToPlain(const CAudioParamInfo& info, int32_t element, double normalised) const override;
    double plainToNorm(const CAudioParamInfo& info, int32_t element, double plain) const override;

    double getScalePower() const noexcept { return m_power; }
    double getScaleThreshold() const noexcept { return m_threshold; }

protected:
    CAudioParamConverterLog() = default;

    // A power this close to one is not applied.
    bool isUnitPower() const noexcept;

    double m_power = 0.0;
    double m_threshold = 0.0;
};

// Whole-number mapping: every normalised position gives the linear plain value rounded half away from zero.
class CAudioParamConverterRound : public CAudioParamConverter
{
public:
    double normToPlain(const CAudioParamInfo& info, int32_t element, double normalised) const override;

protected:
    CAudioParamConverterRound() = default;
};

} // namespace ulm
