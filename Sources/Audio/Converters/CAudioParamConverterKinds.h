// The converter kinds the shared description creates by class tag ("audio:cvt-gain" and so on). As created,
// every field is zero, false or empty; init (or, for the state kind, its attribute handlers) sets them.
//
//     <audio:cvt-gain name="gain" scale-power="1.0" scale-threshold="-1.0" decimals="1" label="dB"/>
//     <audio:cvt-enum name="enum-enable" is-boolean="true" state-names="Off;On" is-discrete="true"/>
#pragma once

#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CArray.h"

namespace ulm {

// "audio:cvt-bw": bandwidth in octaves, mapped along a square curve.
class CAudioParamConverterBW : public CAudioParamConverter
{
public:
    static CObject* create();

    double textToValue(const CAudioParamInfo& info, int32_t element, const CString& text, bool* ok) const override;
    double textToValueRaw(const CAudioParamInfo& info, int32_t element, const CString& text,
                          bool* ok) const override;
    CString valueToText(const CAudioParamInfo& info, int32_t element, const CAudioParamData* items, int32_t style,
                        double value) const override;
    double normToPlain(const CAudioParamInfo& info, int32_t element, double normalised) const override;
    double plainToNorm(const CAudioParamInfo& info, int32_t element, double plain) const override;
};

// "audio:cvt-enum": whole-number states named by "state-names" (or by the parameter's own state names), or a
// boolean with "is-boolean". Texts match names without regard to case.
class CAudioParamConverterEnum : public CAudioParamConverterRound
{
public:
    static CObject* create();
    static void setupClass(CClassRecord& record);

    double textToValue(const CAudioParamInfo& info, int32_t element, const CString& text, bool* ok) const override;
    double textToValueRaw(const CAudioParamInfo& info, int32_t element, const CString& text,
                          bool* ok) const override;
    CString valueToText(const CAudioParamInfo& info, int32_t element, const CAudioParamData* items, int32_t style,
                        double value) const override;

    // "is-boolean": false when the value does not convert.
    [[nodiscard]] virtual CError* attrIsBoolean(CAttribute& attr);
    // "state-names": "name;name|short;...", pieces split as written (nothing trimmed).
    [[nodiscard]] virtual CError* attrStateNames(CAttribute& attr);

    // The state a text names, as base + index: trimmed and lower-cased, "false"/"0" and "true"/"1" for a
    // boolean, else this converter's names, the record's names, then the first 7 characters against this
    // converter's short names and the record's. False when nothing matches.
    bool findState(const CAudioParamInfo& info, const CString& text, int32_t base, int64_t& state) const;

    bool isBoolean() const noexcept { return m_boolean; }
    const CPtrArray<CString>& getStateNames() const noexcept { return m_stateNames; }
    const CPtrArray<CString>& getShortStateNames() const noexcept { return m_shortStateNames; }

private:
    // The state of a text: its number, else the state it names, else def.
    double readText(const CAudioParamInfo& info, int32_t element, const CString& text, int32_t def,
                    bool* ok) const;

    bool m_boolean = false;
    CPtrArray<CString> m_stateNames;
    CPtrArray<CString> m_shortStateNames;
};

// "audio:cvt-freq": hertz, "2.5k" for 2500; the record's switch names read and write special values.
class CAudioParamConverterFreq : public CAudioParamConverterLog
{
public:
    static CObject* create();

    double textToValue(const CAudioParamInfo& info, int32_t element, const CString& text, bool* ok) const override;
    double textToValueRaw(const CAudioParamInfo& info, int32_t element, const CString& text,
                          bool* ok) const override;
    CString valueToText(const CAudioParamInfo& info, int32_t element, const CAudioParamData* items, int32_t style,
                        double value) const override;

private:
    // The number of a text with an optional "k"/"K" for thousands.
    static double readHertz(const CString& text, bool& ok);
};

// "audio:cvt-gain": a linear factor, read and written in decibels with "decimals" (0..10) digits.
class CAudioParamConverterGain : public CAudioParamConverterLog
{
public:
    // dB = ln(x) * kDecibelsPerNeper; the constant as written, not recomputed.
    static constexpr double kDecibelsPerNeper = 8.685889638065037;

    static CObject* create();
    [[nodiscard]] CError* init() override;

    double textToValue(const CAudioParamInfo& info, int32_t element, const CString& text, bool* ok) const override;
    double textToValueRaw(const CAudioParamInfo& info, int32_t element, const CString& text,
                          bool* ok) const override;
    CString valueToText(const CAudioParamInfo& info, int32_t element, const CAudioParamData* items, int32_t style,
                        double value) const override;
    double normToDisplay(const CAudioParamInfo& info, int32_t element, double normalised) const override;
    double displayToNorm(const CAudioParamInfo& info, int32_t element, double display) const override;

    int32_t getDecimals() const noexcept { return m_decimals; }

private:
    int32_t m_decimals = 0;
};

// "audio:cvt-percent": a fraction, read, written and displayed in percent.
class CAudioParamConverterPercent : public CAudioParamConverter
{
public:
    static CObject* create();

    double textToValue(const CAudioParamInfo& info, int32_t element, const CString& text, bool* ok) const override;
    double textToValueRaw(const CAudioParamInfo& info, int32_t element, const CString& text,
                          bool* ok) const override;
    CString valueToText(const CAudioParamInfo& info, int32_t element, const CAudioParamData* items, int32_t style,
                        double value) const override;
    double normToDisplay(const CAudioParamInfo& info, int32_t element, double normalised) const override;
    double displayToNorm(const CAudioParamInfo& info, int32_t element, double display) const override;
};

// "audio:cvt-ratio": a ratio A:B stored as the output slope B / A ('4:1' is 0.25), never exactly 1; mapped
// along the arctangent.
class CAudioParamConverterRatio : public CAudioParamConverter
{
public:
    static CObject* create();
    [[nodiscard]] CError* init() override;

    double textToValue(const CAudioParamInfo& info, int32_t element, const CString& text, bool* ok) const override;
    double textToValueRaw(const CAudioParamInfo& info, int32_t element, const CString& text,
                          bool* ok) const override;
    CString valueToText(const CAudioParamInfo& info, int32_t element, const CAudioParamData* items, int32_t style,
                        double value) const override;
    double normToPlain(const CAudioParamInfo& info, int32_t element, double normalised) const override;
    double plainToNorm(const CAudioParamInfo& info, int32_t element, double plain) const override;

    int32_t getDecimals() const noexcept { return m_decimals; }
    // "A:B" or "A" (A:1) to B / A, empty pieces skipped; false for any other form, an unreadable piece, A <= 0, a
    // negative B ("-0" included) or a slope that is not finite. B = 0 is an infinite ratio, the steepest there is.
    static bool readRatio(const CString& text, double& slope);

private:
    int32_t m_decimals = 0;
};

// "audio:cvt-real": a plain number with "decimals" (0..10) digits.
class CAudioParamConverterReal : public CAudioParamConverter
{
public:
    static CObject* create();
    [[nodiscard]] CError* init() override;

    double textToValue(const CAudioParamInfo& info, int32_t element, const CString& text, bool* ok) const override;
    double textToValueRaw(const CAudioParamInfo& info, int32_t element, const CString& text,
                          bool* ok) const override;
    CString valueToText(const CAudioParamInfo& info, int32_t element, const CAudioParamData* items, int32_t style,
                        double value) const override;

    int32_t getDecimals() const noexcept { return m_decimals; }

private:
    int32_t m_decimals = 0;
};

// "audio:cvt-text": the value is the key of a string data item; typed text is not read.
class CAudioParamConverterText : public CAudioParamConverter
{
public:
    static CObject* create();

    double textToValue(const CAudioParamInfo& info, int32_t element, const CString& text, bool* ok) const override;
    double textToValueRaw(const CAudioParamInfo& info, int32_t element, const CString& text,
                          bool* ok) const override;
    CString valueToText(const CAudioParamInfo& info, int32_t element, const CAudioParamData* items, int32_t style,
                        double value) const override;
};

// "audio:cvt-time": seconds, read, written and displayed in units of "scale" (0.001: milliseconds); mapped
// logarithmically ("is-log"), linearly ("is-exact") or along a square curve.
class CAudioParamConverterTime : public CAudioParamConverter
{
public:
    static CObject* create();
    [[nodiscard]] CError* init() override;

    double textToValue(const CAudioParamInfo& info, int32_t element, const CString& text, bool* ok) const override;
    double textToValueRaw(const CAudioParamInfo& info, int32_t element, const CString& text,
                          bool* ok) const override;
    CString valueToText(const CAudioParamInfo& info, int32_t element, const CAudioParamData* items, int32_t style,
                        double value) const override;
    double normToPlain(const CAudioParamInfo& info, int32_t element, double normalised) const override;
    double plainToNorm(const CAudioParamInfo& info, int32_t element, double plain) const override;
    double normToDisplay(const CAudioParamInfo& info, int32_t element, double normalised) const override;
    double displayToNorm(const CAudioParamInfo& info, int32_t element, double display) const override;

    double getScale() const noexcept { return m_scale; }
    bool isLogarithmic() const noexcept { return m_logarithmic; }
    bool isExact() const noexcept { return m_exact; }
    int32_t getPrecise() const noexcept { return m_precise; }

private:
    bool m_logarithmic = false;
    double m_scale = 0.0;
    bool m_exact = false;
    int32_t m_precise = 0; // extra digits, 0 or 1
};

} // namespace ulm
