/*
 * Maps parameter values between the normalised and the plain scale, and supplies the text reading
 * and writing steps that derived converters build on. Reading goes from parsing to a finite check,
 * then to the clamp or to a fallback; writing goes through a scaled integer. The mappings fetch
 * the element's limits on each call, so a changed limit takes effect at once. The logarithmic
 * mapping needs a successful init first: its power starts at 0 and is used as a divisor.
 */
#include "Audio/Converters/CAudioParamConverter.h"

#include <cmath>

#include "Audio/CAudioParamInfo.h"
#include "Core/Rounding.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "Audio/Converters/CAudioParamConverter";
constexpr const char* kLogUnit = "Audio/Converters/CAudioParamConverterLog";

// Machine epsilon as the comparison of powers with one has always written it.
constexpr double kPowerEpsilon = 2.2204461e-16;

// The attribute's value as a double, or def when it is missing, empty or does not read.
double readDoubleAttr(CObject& object, const char* name, double def)
{
    CAttribute* a = object.getAttributes().find(name);
    double v = def;
    // Returns def itself, not v, so anything a failed read left in v is dropped.
    if (!a || a->isEmpty() || !a->readDouble(v))
        return def;
    return v;
}

} // namespace

CError* CAudioParamConverter::initChilds()
{
    // On failure the label and the discrete flag keep their earlier values.
    if (CError* error = CObject::initChilds())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_label = getAttrString("label");
    m_discrete = getAttrBool("is-discrete");
    return nullptr;
}

double CAudioParamConverter::normToPlain(const CAudioParamInfo& info, int32_t element, double normalised) const
{
    const double min = info.getMin(element);
    return min + normalised * (info.getMax(element) - min);
}

double CAudioParamConverter::plainToNorm(const CAudioParamInfo& info, int32_t element, double plain) const
{
    const double min = info.getMin(element);
    // The limits must differ, as their span is the divisor. A reversed range works: from 10 down
    // to 0, plain 4 gives -6 / -10 = 0.6.
    return (plain - min) / (info.getMax(element) - min);
}

double CAudioParamConverter::normToDisplay(const CAudioParamInfo& info, int32_t element, double normalised) const
{
    // A virtual call, so a class that overrides only normToPlain gets a matching display value.
    return normToPlain(info, element, normalised);
}

double CAudioParamConverter::displayToNorm(const CAudioParamInfo& info, int32_t element, double display) const
{
    // The clamp comes first so that a logarithmic override never sees a number below its positive
    // minimum.
    return plainToNorm(info, element, clampToRange(info, element, display));
}

double CAudioParamConverter::clampToRange(double v, double a, double b) noexcept
{
    // With a = 10 and b = 0, 12 gives 10 and -3 gives 0.
    if (a > b)
        return v < b ? b : (v > a ? a : v);
    return v < a ? a : (v > b ? b : v);
}

double CAudioParamConverter::clampToRange(const CAudioParamInfo& info, int32_t element, double v) noexcept
{
    return clampToRange(v, info.getMin(element), info.getMax(element));
}

double CAudioParamConverter::clampedOrMin(const CAudioParamInfo& info, int32_t element, bool good, double v,
                                          bool* ok)
{
    // Must precede the clamp, which would turn an infinity into a limit and let NaN through.
    good = good && std::isfinite(v);
    setFlag(ok, good);
    return good ? clampToRange(info, element, v) : info.getMin(element);
}

double CAudioParamConverter::rawOr(bool good, double v, double fallback, bool* ok)
{
    good = good && std::isfinite(v);
    setFlag(ok, good);
    return good ? v : fallback;
}

double CAudioParamConverter::readNumber(const CAudioParamInfo& info, int32_t element, const CString& text, bool* ok)
{
    bool good = false;
    const double v = parseNumber(text, good);
    return clampedOrMin(info, element, good, v, ok);
}

double CAudioParamConverter::readNumberRaw(const CString& text, double fallback, bool* ok)
{
    bool good = false;
    const double v = parseNumber(text, good);
    return rawOr(good, v, fallback, ok);
}

bool CAudioParamConverter::readSwitchName(const CAudioParamInfo& info, int32_t element, const CString& text,
                                          double& v, bool* ok)
{
    // Without a match ok stays untouched, so the caller can still try the text as a number.
    if (!info.textToSwitchValue(text, v))
        return false;
    setFlag(ok, true);
    v = clampToRange(info, element, v);
    return true;
}

double CAudioParamConverter::squareToPlain(const CAudioParamInfo& info, int32_t element, double n)
{
    const double min = info.getMin(element);
    return min + (info.getMax(element) - min) * (n * n);
}

double CAudioParamConverter::squareToNorm(const CAudioParamInfo& info, int32_t element, double x)
{
    const double min = info.getMin(element);
    // The absolute value keeps the root real when x lies outside the range on the minimum's side.
    return std::sqrt(std::fabs((x - min) / (info.getMax(element) - min)));
}

CString CAudioParamConverter::fixedText(double x, int32_t decimals)
{
    const int32_t d = decimals < 0 ? 0 : decimals;
    const double scaled = x * powerOfTen(d);
    // NaN and infinities have no integer form, so they leave before the rounding. A finite 1.256
    // with two decimals scales to 125.6 and rounds to 126, written 1.26.
    if (std::isnan(scaled))
        return CString("nan");
    if (std::isinf(scaled))
        return CString(scaled < 0 ? "-inf" : "inf");
    return formatFixedPoint(roundToInt<int64_t>(scaled), d);
}

// ---- Logarithmic mapping

CError* CAudioParamConverterLog::init()
{
    if (CError* error = CObject::init())
        return ULM_ERROR_PASS(error, kLogUnit, getFullName());
    m_power = readDoubleAttr(*this, "scale-power", 1.0);
    m_threshold = readDoubleAttr(*this, "scale-threshold", -1.0);
    // The negated comparison also rejects NaN, which a plain m_power <= 0.0 would accept.
    if (!(m_power > 0.0))
        return ULM_ERROR(nullptr, kLogUnit, getFullName(),
                         "@ulmstr_CAudioParamConverterLog_init_InvalidScalePower Invalid 'scale-power' attribute "
                         "value %1 specified.",
                         getAttrString("scale-power"));
    if (!(m_threshold <= 1.0))
        return ULM_ERROR(nullptr, kLogUnit, getFullName(),
                         "@ulmstr_CAudioParamConverterLog_init_InvalidScaleThreshold Invalid 'scale-threshold' "
                         "attribute value %1 specified.",
                         getAttrString("scale-threshold"));
    return nullptr;
}

bool CAudioParamConverterLog::isUnitPower() const noexcept
{
    // The tolerance grows with the power; near one it is about 4.4e-16.
    return (std::fabs(m_power) + 1.0) * kPowerEpsilon >= std::fabs(m_power - 1.0);
}

double CAudioParamConverterLog::normToPlain(const CAudioParamInfo& info, int32_t element, double n) const
{
    const double min = info.getMin(element);
    const double max = info.getMax(element);
    const double t = m_threshold;
    if (t <= 0.0)
    {
        const double k = isUnitPower() ? n : std::pow(n, 1.0 / m_power);
        // Interpolates between the logarithms of the limits: 20 to 20000 at n = 0.5 with power 1
        // gives about 632.5, the geometric mean.
        return std::exp(std::log(min) + k * std::log(max / min));
    }
    if (n >= t)
    {
        // With t = 1 the upper part is the single point n = 1, which is unity.
        if (t >= 1.0)
            return 1.0;
        // Runs from 1 at n = t to max at n = 1. With t = 0.75 and max = 4, n = 0.875 gives 4^0.5 =
        // 2.
        return std::pow(max, (n - t) / (1.0 - t));
    }
    const double k = isUnitPower() ? n / t : std::pow(n / t, 1.0 / m_power);
    // Runs from min at n = 0 to 1 at n = t, where it meets the upper part. With min = 0.01, t =
    // 0.5 and power 1, n = 0.25 gives 0.01 * 100^0.5 = 0.1.
    return min * std::pow(1.0 / min, k);
}

double CAudioParamConverterLog::plainToNorm(const CAudioParamInfo& info, int32_t element, double x) const
{
    const double min = info.getMin(element);
    const double max = info.getMax(element);
    const double t = m_threshold;
    if (t <= 0.0)
    {
        const double k = std::log(x / min) / std::log(max / min);
        // Raising to m_power undoes the 1 / m_power exponent of normToPlain; both directions must
        // change together.
        return isUnitPower() ? k : std::pow(k, m_power);
    }
    // Plain 1 corresponds to n = t, so this split mirrors the one in normToPlain.
    if (x >= 1.0)
        return (1.0 - t) * std::log(x) / std::log(max) + t;
    const double k = std::log(x / min) / std::log(1.0 / min);
    return isUnitPower() ? t * k : t * std::pow(k, m_power);
}

// ---- Whole-number mapping

double CAudioParamConverterRound::normToPlain(const CAudioParamInfo& info, int32_t element, double n) const
{
    // The qualified name selects the linear base mapping; an unqualified call would recurse. The
    // inverse stays linear, so a round trip snaps: over 0 to 10, 0.26 becomes 3 and returns as
    // 0.3.
    return roundHalfAway(CAudioParamConverter::normToPlain(info, element, n));
}

} // namespace ulm
