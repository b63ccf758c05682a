// The numeric converter kinds: bandwidth, frequency, gain, percent, ratio, real, text and time.
#include "Audio/Converters/CAudioParamConverterKinds.h"

#include <cmath>

#include "Audio/CAudioParamData.h"
#include "Audio/CAudioParamInfo.h"
#include "Core/Rounding.h"

namespace ulm {

namespace {

// Converts parameter values between typed text, the stored plain value, printed text and, where a
// kind has its own curve or display unit, the normalised position. Reading parses a number, scales
// it to the stored unit and then either clamps it to the parameter's range or, in the raw form,
// leaves it unclamped with a fixed fallback for unreadable text. Printing picks the number of
// digits from the style and the size of the value. Kinds with attributes read them in init, which
// must succeed before their values are printed, since the decimals and the time scale start at
// zero.
constexpr const char* kGainUnit = "Audio/Converters/CAudioParamConverterGain";
constexpr const char* kRatioUnit = "Audio/Converters/CAudioParamConverterRatio";
constexpr const char* kRealUnit = "Audio/Converters/CAudioParamConverterReal";
constexpr const char* kTimeUnit = "Audio/Converters/CAudioParamConverterTime";

int64_t rounded(double v) noexcept
{
    // Size limits below are tested on rounded values so that they agree with the digits printed:
    // 9.96 in tenths is 100, so it is treated as 10 and not as a one-digit number.
    return roundToInt<int64_t>(v);
}

// fixed(x, d) for d >= 1, integer(x) for d = 0.
CString fmt(double x, int32_t d)
{
    return CAudioParamConverter::fixedText(x, d);
}

// The end of a kind's init that reads "decimals": the parent's error passed on, else decimals within
// [low, high], read as unsigned so that negatives fail like values above high; message names the text.
CError* initDecimals(CObject& object, CError* parentError, const char* unit, uint32_t low, uint32_t high,
                     const char* message, int32_t& decimals)
{
    // The parent's init is run by the caller as an argument, so it has already finished here; on
    // its error the attribute is not read.
    if (parentError)
        return ULM_ERROR_PASS(parentError, unit, object.getFullName());
    // The field is written before the check, so after an error it holds the rejected number.
    decimals = object.getAttrInt("decimals");
    if (uint32_t(decimals) < low || uint32_t(decimals) > high)
        return ULM_ERROR(nullptr, unit, object.getFullName(), message, object.getAttrString("decimals"));
    return nullptr;
}

} // namespace

// ---- Bandwidth

CObject* CAudioParamConverterBW::create()
{
    return new CAudioParamConverterBW;
}

double CAudioParamConverterBW::textToValue(const CAudioParamInfo& info, int32_t element, const CString& text,
                                           bool* ok) const
{
    return readNumber(info, element, text, ok);
}

double CAudioParamConverterBW::textToValueRaw(const CAudioParamInfo&, int32_t, const CString& text, bool* ok) const
{
    return readNumberRaw(text, 0.001, ok);
}

CString CAudioParamConverterBW::valueToText(const CAudioParamInfo&, int32_t, const CAudioParamData*, int32_t style,
                                            double value) const
{
    return fixedText(value, style == kParamTextPrecise ? 3 : 2);
}

double CAudioParamConverterBW::normToPlain(const CAudioParamInfo& info, int32_t element, double n) const
{
    // This and plainToNorm must stay on the same curve, or a value would move when turned into a
    // position and back.
    return squareToPlain(info, element, n);
}

double CAudioParamConverterBW::plainToNorm(const CAudioParamInfo& info, int32_t element, double x) const
{
    return squareToNorm(info, element, x);
}

// ---- Frequency

CObject* CAudioParamConverterFreq::create()
{
    return new CAudioParamConverterFreq;
}

double CAudioParamConverterFreq::readHertz(const CString& text, bool& ok)
{
    const int32_t n = text.length();
    // Only the very last character counts as the suffix: "2.5k" parses "2.5" and gives 2500. The
    // length test keeps the index valid for an empty text.
    if (n > 0 && (text.at(n - 1) == 'k' || text.at(n - 1) == 'K'))
        return parseNumber(text.mid(0, n - 1), ok) * 1000.0;
    return parseNumber(text, ok);
}

double CAudioParamConverterFreq::textToValue(const CAudioParamInfo& info, int32_t element, const CString& text,
                                             bool* ok) const
{
    double v = 0.0;
    // Switch names are tried before numbers, and their value is returned at once, without the
    // clamp applied to numbers below.
    if (readSwitchName(info, element, text, v, ok))
        return v;
    bool good = false;
    v = readHertz(text, good);
    return clampedOrMin(info, element, good, v, ok);
}

double CAudioParamConverterFreq::textToValueRaw(const CAudioParamInfo& info, int32_t element, const CString& text,
                                                bool* ok) const
{
    double v = 0.0;
    if (readSwitchName(info, element, text, v, ok))
        return v;
    bool good = false;
    v = readHertz(text, good);
    // Unreadable text gives 0 here, where textToValue falls back to the parameter's minimum.
    return rawOr(good, v, 0.0, ok);
}

CString CAudioParamConverterFreq::valueToText(const CAudioParamInfo& info, int32_t, const CAudioParamData*,
                                              int32_t style, double v) const
{
    CString text;
    // A special value prints as its name in every style, so this test comes before the styles.
    if (info.switchValueToText(text, v))
        return text;
    if (style == kParamTextCompact)
    {
        // t counts tenths of a hertz. 440 gives 4400 and prints as a whole number, 2500 gives
        // 25000 and prints "2.5k", and 12000 gives 120000 and prints "12k".
        const int64_t t = rounded(10.0 * v);
        if (t <= 99)
            return fixedText(v, 1);
        if (t <= 9999)
            return integerText(v);
        if (t > 99999)
            return integerText(v / 1000.0) + "k";
        return fixedText(v / 1000.0, 1) + "k";
    }
    if (style == kParamTextPrecise)
        return fixedText(v, 2);
    // The default style aims at three significant digits: "50.0", "440", "2.50k", "12.0k".
    // Rounding before the test makes 9996 print as "10.0k" and not "10.00k".
    if (rounded(10.0 * v) <= 999)
        return fixedText(v, 1);
    if (rounded(v) <= 999)
        return integerText(v);
    if (rounded(0.1 * v) <= 999)
        return fixedText(v / 1000.0, 2) + "k";
    return fixedText(v / 1000.0, 1) + "k";
}

// ---- Gain

CObject* CAudioParamConverterGain::create()
{
    return new CAudioParamConverterGain;
}

CError* CAudioParamConverterGain::init()
{
    // The logarithmic parent's init runs first. Zero decimals are allowed because fmt then prints
    // a whole number.
    return initDecimals(*this, CAudioParamConverterLog::init(), kGainUnit, 0, 10,
                        "@ulmstr_CAudioParamConverterGain_init_InvalidDecimals Invalid 'decimals' attribute value "
                        "%1 specified.",
                        m_decimals);
}

double CAudioParamConverterGain::textToValue(const CAudioParamInfo& info, int32_t element, const CString& text,
                                             bool* ok) const
{
    bool good = false;
    const double dB = parseNumber(text, good);
    // Decibels become a factor before the clamp because the range is held in factors: -20 dB is
    // 0.1. For unreadable text the computed factor is not used, as good is false.
    return clampedOrMin(info, element, good, std::exp(dB / kDecibelsPerNeper), ok);
}

double CAudioParamConverterGain::textToValueRaw(const CAudioParamInfo&, int32_t, const CString& text,
                                                bool* ok) const
{
    bool good = false;
    const double dB = parseNumber(text, good);
    // The fallback factor 1.0 is 0 dB, no change in level.
    return rawOr(good, std::exp(dB / kDecibelsPerNeper), 1.0, ok);
}

CString CAudioParamConverterGain::valueToText(const CAudioParamInfo&, int32_t, const CAudioParamData*,
                                              int32_t style, double value) const
{
    // A factor of 0 is "-inf" dB.
    const double dB = std::log(value) * kDecibelsPerNeper;
    if (style == kParamTextCompact)
    {
        const double a = std::fabs(dB);
        // One decimal is kept below 10 dB, so a factor of 0.5 prints "-6.0". A level that rounds
        // to 0.00 dB goes to the whole-number form instead, so a factor of 1 prints "0".
        if (rounded(10.0 * a) < 100 && rounded(100.0 * a) > 0)
            return fixedText(dB, 1);
        return integerText(dB);
    }
    if (style == kParamTextPrecise)
        return fixedText(dB, 2);
    return fmt(dB, m_decimals);
}

double CAudioParamConverterGain::normToDisplay(const CAudioParamInfo& info, int32_t element, double n) const
{
    return std::log(normToPlain(info, element, n)) * kDecibelsPerNeper;
}

double CAudioParamConverterGain::displayToNorm(const CAudioParamInfo& info, int32_t element, double dB) const
{
    // The clamp has to come between the two conversions: the bounds are factors, and plainToNorm
    // expects a plain value. With a maximum of 4, 20 dB becomes 10, is clamped to 4 and lands at
    // the top.
    return plainToNorm(info, element, clampToRange(info, element, std::exp(dB / kDecibelsPerNeper)));
}

// ---- Percent

CObject* CAudioParamConverterPercent::create()
{
    return new CAudioParamConverterPercent;
}

double CAudioParamConverterPercent::textToValue(const CAudioParamInfo& info, int32_t element, const CString& text,
                                                bool* ok) const
{
    double v = 0.0;
    // As for frequencies, a switch name wins over a number and its value is not clamped here.
    if (readSwitchName(info, element, text, v, ok))
        return v;
    bool good = false;
    const double percent = parseNumber(text, good);
    // The range is in fractions, so "50" becomes 0.5 before it is clamped.
    return clampedOrMin(info, element, good, percent * 0.01, ok);
}

double CAudioParamConverterPercent::textToValueRaw(const CAudioParamInfo& info, int32_t element, const CString& text,
                                                   bool* ok) const
{
    double v = 0.0;
    if (readSwitchName(info, element, text, v, ok))
        return v;
    bool good = false;
    const double percent = parseNumber(text, good);
    return rawOr(good, percent * 0.01, 0.0, ok);
}

CString CAudioParamConverterPercent::valueToText(const CAudioParamInfo& info, int32_t, const CAudioParamData*,
                                                 int32_t style, double value) const
{
    CString text;
    if (info.switchValueToText(text, value))
        return text;
    const double p = value * 100.0;
    // 0.5 prints as "50.0", or as "50" in the compact style; no percent sign is added.
    return style == kParamTextCompact ? integerText(p) : fixedText(p, 1);
}

double CAudioParamConverterPercent::normToDisplay(const CAudioParamInfo& info, int32_t element, double n) const
{
    return normToPlain(info, element, n) * 100.0;
}

double CAudioParamConverterPercent::displayToNorm(const CAudioParamInfo& info, int32_t element, double d) const
{
    // The shown percentage is turned back into a fraction before the clamp, the reverse of
    // normToDisplay.
    return plainToNorm(info, element, clampToRange(info, element, d * 0.01));
}

// ---- Ratio

CObject* CAudioParamConverterRatio::create()
{
    return new CAudioParamConverterRatio;
}

CError* CAudioParamConverterRatio::init()
{
    // At least one decimal is required because valueToText prints large terms with one digit
    // fewer, and that count must not fall below zero.
    return initDecimals(*this, CObject::init(), kRatioUnit, 1, 10,
                        "@ulmstr_CAudioParamConverterRatio_init_InvalidDecimals Invalid decimals %1 specified.",
                        m_decimals);
}

bool CAudioParamConverterRatio::readRatio(const CString& text, double& slope)
{
    // Empty pieces are skipped: ":1", "4:" and "4::1" read as the terms they hold. A blank piece is no
    // number, so " :4" still fails.
    CPtrArray<CString> pieces;
    text.split(':', pieces, true, true);
    if (pieces.count() < 1 || pieces.count() > 2)
        return false;
    // Both terms are amounts of level: a negative one, "-0" too, like a first term of zero, is no ratio (its
    // slope would otherwise clamp to the far end of the range).
    bool good = false;
    const double a = parseNumber(pieces[0]->trim(), good);
    // Written as a negated test so that NaN is refused along with zero and negative terms.
    if (!good || !(a > 0.0))
        return false;
    // A single term is read against 1, so "4" and "4:1" both give 0.25.
    double b = 1.0;
    if (pieces.count() == 2)
    {
        b = parseNumber(pieces[1]->trim(), good);
        // The sign bit is tested because -0.0 < 0.0 is false and would let "-0" through.
        if (!good || std::signbit(b))
            return false;
    }
    // "1:2" gives 2 and "4:0" gives 0. A tiny first term can overflow the quotient, which the next
    // test refuses. slope is written only on success.
    const double r = b / a;
    if (!std::isfinite(r))
        return false;
    // A ratio of exactly 1 would be no compression and no expansion: it is kept just off 1.
    slope = std::fabs(r - 1.0) < 0.001 ? (r <= 1.0 ? 0.999 : 1.001) : r;
    return true;
}

double CAudioParamConverterRatio::textToValue(const CAudioParamInfo& info, int32_t element, const CString& text,
                                              bool* ok) const
{
    double r = 0.0;
    const bool good = readRatio(text, r);
    return clampedOrMin(info, element, good, r, ok);
}

double CAudioParamConverterRatio::textToValueRaw(const CAudioParamInfo&, int32_t, const CString& text,
                                                 bool* ok) const
{
    double r = 0.0;
    const bool good = readRatio(text, r);
    // The fallback slope 0.5 is a ratio of 2:1.
    return rawOr(good, r, 0.5, ok);
}

CString CAudioParamConverterRatio::valueToText(const CAudioParamInfo&, int32_t, const CAudioParamData*,
                                               int32_t style, double v) const
{
    const int32_t d = style == kParamTextCompact ? 1 : m_decimals;
    // q is the ratio in thousandths, and 1001 is the least that prints as "A:1". The 0.999 that
    // readRatio stores for "1:1" gives 1001 and so prints on that side, while 1.001 gives 999 and
    // prints as "1:B".
    const int64_t q = rounded(1000.0 / v);
    // With one decimal, 0.25 prints "4.0:1"; 0.05 gives 20000, drops a digit and prints "20:1".
    if (q >= 1001)
        return fmt(1.0 / v, q > 9999 ? d - 1 : d) + ":1";
    return CString("1:") + fmt(v, rounded(10.0 * v) > 99 ? d - 1 : d);
}

double CAudioParamConverterRatio::normToPlain(const CAudioParamInfo& info, int32_t element, double n) const
{
    // tan(atan(x)) may miss x by an ulp, outside the range, where a stored value is clamped when read back: the
    // ends are the declared bounds, and every value stays within them.
    if (n <= 0.0) return info.getMin(element);
    if (n >= 1.0) return info.getMax(element);
    // The position runs evenly along the angle of the slope. For a range of 0 to 1 the angles are
    // 0 and pi/4, so n = 0.5 gives tan(pi/8), about 0.414.
    const double low = std::atan(info.getMin(element));
    return clampToRange(info, element, std::tan(low + n * (std::atan(info.getMax(element)) - low)));
}

double CAudioParamConverterRatio::plainToNorm(const CAudioParamInfo& info, int32_t element, double x) const
{
    const double low = std::atan(info.getMin(element));
    // The inverse of the angle mapping. Minimum and maximum must differ, since their difference in
    // angle is the divisor; x is not clamped, so a value outside the range gives a position
    // outside 0 to 1.
    return (std::atan(x) - low) / (std::atan(info.getMax(element)) - low);
}

// ---- Real

CObject* CAudioParamConverterReal::create()
{
    return new CAudioParamConverterReal;
}

CError* CAudioParamConverterReal::init()
{
    return initDecimals(*this, CObject::init(), kRealUnit, 0, 10,
                        "@ulmstr_CAudioParamConverterReal_init_InvalidDecimals Invalid decimals %1 specified.",
                        m_decimals);
}

double CAudioParamConverterReal::textToValue(const CAudioParamInfo& info, int32_t element, const CString& text,
                                             bool* ok) const
{
    return readNumber(info, element, text, ok);
}

double CAudioParamConverterReal::textToValueRaw(const CAudioParamInfo&, int32_t, const CString& text,
                                                bool* ok) const
{
    return readNumberRaw(text, 0.0, ok);
}

CString CAudioParamConverterReal::valueToText(const CAudioParamInfo&, int32_t, const CAudioParamData*,
                                              int32_t style, double v) const
{
    // The magnitude decides, so negative numbers get the same digits as positive ones: -3.14
    // prints "-3.1", while 9.96 rounds to 100 tenths and takes the whole-number form.
    if (style == kParamTextCompact)
        return rounded(10.0 * std::fabs(v)) >= 100 ? integerText(v) : fixedText(v, 1);
    return fmt(v, m_decimals);
}

// ---- Text

CObject* CAudioParamConverterText::create()
{
    return new CAudioParamConverterText;
}

double CAudioParamConverterText::textToValue(const CAudioParamInfo&, int32_t, const CString&, bool* ok) const
{
    // Reports success for whatever is typed, so a caller that checks ok sees no failure; the value
    // is the constant 0.
    setFlag(ok, true);
    return 0.0;
}

double CAudioParamConverterText::textToValueRaw(const CAudioParamInfo&, int32_t, const CString&, bool* ok) const
{
    setFlag(ok, true);
    return 0.0;
}

CString CAudioParamConverterText::valueToText(const CAudioParamInfo&, int32_t, const CAudioParamData* items,
                                              int32_t, double value) const
{
    // Of the kinds here, this is the one that needs the data items: the value is turned into a key
    // and looked up there. Without items the text is empty.
    return items ? items->getString(CAudioParamData::keyOf(value)) : CString();
}

// ---- Time

CObject* CAudioParamConverterTime::create()
{
    return new CAudioParamConverterTime;
}

CError* CAudioParamConverterTime::init()
{
    if (CError* error = CObject::init())
        return ULM_ERROR_PASS(error, kTimeUnit, getFullName());
    m_logarithmic = getAttrBool("is-log");
    m_scale = getAttrDouble("scale");
    m_exact = getAttrBool("is-exact");
    m_precise = getAttrBool("is-precise") ? 1 : 0;
    // The scale is a divisor when values are printed or displayed, so zero and negative scales are
    // refused; the negated test refuses NaN too.
    if (!(m_scale > 0.0))
        return ULM_ERROR(nullptr, kTimeUnit, getFullName(),
                         "@ulmstr_CAudioParamConverterTime_init_InvalidScale Invalid scale %1 specified.",
                         fixedText(m_scale, 4));
    return nullptr;
}

double CAudioParamConverterTime::textToValue(const CAudioParamInfo& info, int32_t element, const CString& text,
                                             bool* ok) const
{
    bool good = false;
    const double units = parseNumber(text, good);
    // With a scale of 0.001, "250" becomes 0.25 seconds, and the clamp then works in seconds like
    // the range.
    return clampedOrMin(info, element, good, units * m_scale, ok);
}

double CAudioParamConverterTime::textToValueRaw(const CAudioParamInfo&, int32_t, const CString& text,
                                                bool* ok) const
{
    bool good = false;
    const double units = parseNumber(text, good);
    return rawOr(good, units * m_scale, 0.0, ok);
}

CString CAudioParamConverterTime::valueToText(const CAudioParamInfo&, int32_t, const CAudioParamData*,
                                              int32_t style, double v) const
{
    const double u = v / m_scale;
    const double a = std::fabs(u);
    // Digits are chosen from the rounded magnitude in display units, while u keeps the sign for
    // printing.
    const int64_t k = rounded(a);
    if (style == kParamTextCompact)
    {
        // A value that rounds to 0.0 goes to the whole-number form.
        if (rounded(10.0 * a) <= 0)
            return integerText(u);
        if (k <= 9)
            return fixedText(u, 1);
        if (k <= 999)
            return integerText(u);
        // The next larger unit, marked "*": '1.5*' for 1500 ms.
        return (k < 10000 ? fixedText(u / 1000.0, 1) : integerText(u / 1000.0)) + "*";
    }
    // Larger values get fewer digits: without "is-precise", 250 prints "250", 25 prints "25.0" and
    // 2.5 prints "2.50". An exact converter skips both tests and keeps the full digits, so 250
    // prints "250.00".
    if (!m_exact && k > 99)
        return fmt(u, m_precise);
    if (!m_exact && k >= 10)
        return fmt(u, m_precise + 1);
    return fmt(u, m_precise + 2);
}

double CAudioParamConverterTime::normToPlain(const CAudioParamInfo& info, int32_t element, double n) const
{
    if (m_logarithmic)
    {
        const double min = info.getMin(element);
        // Equal steps of n multiply by equal factors: from 0.001 to 1, n = 0.5 gives about 0.0316.
        // The minimum must not be zero, as it is a divisor.
        return min * std::pow(info.getMax(element) / min, n);
    }
    // "is-log" wins over "is-exact" for the curve; "is-exact" then affects only the printed
    // digits.
    return m_exact ? CAudioParamConverter::normToPlain(info, element, n) : squareToPlain(info, element, n);
}

double CAudioParamConverterTime::plainToNorm(const CAudioParamInfo& info, int32_t element, double x) const
{
    if (m_logarithmic)
    {
        const double min = info.getMin(element);
        // Must mirror the branches of normToPlain. From 0.001 to 1, x = 0.1 gives ln(100) /
        // ln(1000), about 0.667.
        return std::log(x / min) / std::log(info.getMax(element) / min);
    }
    return m_exact ? CAudioParamConverter::plainToNorm(info, element, x) : squareToNorm(info, element, x);
}

double CAudioParamConverterTime::normToDisplay(const CAudioParamInfo& info, int32_t element, double n) const
{
    return normToPlain(info, element, n) / m_scale;
}

double CAudioParamConverterTime::displayToNorm(const CAudioParamInfo& info, int32_t element, double d) const
{
    // Clamping in seconds before the mapping also keeps x at or above the minimum, so with a
    // positive minimum the logarithm never gets zero or a negative number.
    return plainToNorm(info, element, clampToRange(info, element, d * m_scale));
}

} // namespace ulm
