/*
 * Parses the attributes of process links, link states and bypass states into checked fields, and
 * evaluates both kinds of state against bound parameter values. The free parsers come first; the
 * init() methods of links and bypass states call them once CObject::init() has succeeded and
 * return an error for an attribute they cannot use. The evaluation records point to such a
 * definition and to parameter storage, and they own neither. Both evaluations read storage with a
 * single group at index 0, whatever the record's own group is.
 */
#include "Audio/CAudioProcessLink.h"

#include <cmath>

#include "Audio/CAudioParamStorage.h"
#include "Core/CError.h"
#include "Core/Rounding.h"

namespace ulm {

namespace {

constexpr const char* kLinkUnit = "Audio/CAudioProcessLinkDef";
constexpr const char* kLinkStateUnit = "Audio/CAudioProcessLinkStateDef";
constexpr const char* kBypassUnit = "Audio/CAudioProcessBypassStateDef";

// A bound: "*" or a number in steps that fits 32-bit integers.
bool parseBound(const CString& piece, double step, int32_t& bound, bool& unbounded)
{
    if (piece == "*")
    {
        unbounded = true;
        return true;
    }
    bool ok = false;
    const double value = piece.toDouble(0.0, &ok);
    if (!ok)
        return false;
    const double steps = roundHalfAway(value / step);
    // The limits are tested on the double, before the conversion to int32_t, which could not hold
    // such a count. With step 0.01 a bound of 0.5 becomes 50 steps, while 30000000 would need
    // 3000000000 and is refused.
    if (!std::isfinite(steps) || steps < -2147483648.0 || steps > 2147483647.0)
        return false;
    bound = roundToInt<int32_t>(value / step);
    unbounded = false;
    return true;
}

// One side of a bypass state: in the range when there is one, else within 0.1 of the value.
bool sideHolds(const SAudioProcessRange& range, double compareWith, double value) noexcept
{
    // Without a range the valid flag stays false and the fixed tolerance applies, so a compare
    // value of 1 holds for 0.95 but not for 1.2.
    return range.valid ? range.contains(value) : std::fabs(value - compareWith) <= 0.1;
}

// The value that a bypass state reads for (group, element).
double readValue(const CAudioParamStorage* values, uint32_t group, int32_t element) noexcept
{
    // A parameter without usable storage reads as 0, so a state that compares with 0 holds for it.
    if (!values || !values->isFormatSet())
        return 0.0;
    const int32_t g = values->isSingleGroup() ? 0 : int32_t(group);
    const int32_t e = values->isSingleElement() ? 0 : element;
    return values->getElementValue(g, e, 0.0);
}

} // namespace

// --- ranges and id lists ---

bool SAudioProcessRange::contains(double value) const noexcept
{
    // Comparing whole step counts keeps floating-point noise from deciding at a bound. With step
    // 0.01 and an exclusive low bound of 0.5 (50 steps), 0.504 rounds to 50 and fails, while 0.506
    // rounds to 51 and passes.
    const double k = roundHalfAway(value / step);
    const bool aboveLow = lowUnbounded || (lowInclusive ? k >= double(low) : k > double(low));
    const bool belowHigh = highUnbounded || (highInclusive ? k <= double(high) : k < double(high));
    return aboveLow && belowHigh;
}

bool parseProcessRange(const CString& text, SAudioProcessRange& range)
{
    range.valid = false;
    const int32_t n = text.length();
    if (n < 5)
        return false;
    const uint32_t open = text.at(0), close = text.at(n - 1);
    if ((open != '[' && open != '(') || (close != ']' && close != ')'))
        return false;
    CPtrArray<CString> pieces;
    text.mid(1, n - 2).split(';', pieces, true, true);
    if (pieces.count() < 2 || pieces.count() > 3)
        return false;

    // Results are collected in a local copy, so a later failure changes nothing in range but its
    // valid flag. The step is read before the bounds because they are divided by it.
    SAudioProcessRange parsed;
    parsed.lowInclusive = open == '[';
    parsed.highInclusive = close == ']';
    if (pieces.count() == 3)
    {
        bool ok = false;
        parsed.step = pieces[2]->trim().toDouble(0.0, &ok);
        if (!ok || !std::isfinite(parsed.step) || !(parsed.step > 0.0))
            return false;
    }
    if (!parseBound(pieces[0]->trim(), parsed.step, parsed.low, parsed.lowUnbounded) ||
        !parseBound(pieces[1]->trim(), parsed.step, parsed.high, parsed.highUnbounded))
        return false;
    // Equal bounds are accepted: "[1;1]" holds for the single step count 100, whereas "(1;1)"
    // parses but holds for nothing.
    if (!parsed.lowUnbounded && !parsed.highUnbounded && parsed.low > parsed.high)
        return false;
    parsed.valid = true;
    range = parsed;
    return true;
}

void splitProcessEndpoint(const CString& text, CString& name, int32_t& port)
{
    // Only the first slash splits, so "modLeveler/1" gives the name "modLeveler" and port 1.
    const int32_t slash = text.findChar('/');
    if (slash < 0)
    {
        name = text;
        port = 0;
        return;
    }
    name = text.mid(0, slash);
    port = text.mid(slash + 1).toInt(-1);
}

void parseProcessIdList(const CString& text, CArray<int32_t, 8>& ids)
{
    // Ids are appended to what the list already holds and repeated ids are kept, so the caller
    // clears the list first. "52 x -3 53" adds 52 and 53.
    CPtrArray<CString> pieces;
    text.split(' ', pieces, true, true);
    for (const CString* piece : pieces)
    {
        bool ok = false;
        const int32_t id = piece->toInt(-1, &ok);
        if (ok && id >= 0)
            ids.add(id);
    }
}

// --- "audio:process-link" ---

CObject* CAudioProcessLinkDef::create()
{
    return new CAudioProcessLinkDef;
}

// Returns null on success. The port is judged before the name, so a text with both parts wrong
// gets the port message, and name and port are already overwritten by then.
CError* CAudioProcessLinkDef::readEndpoint(const char* attribute, CString& name, int32_t& port,
                                           const char* portMessage, const char* nameMessage)
{
    const CString& text = getAttrString(attribute);
    splitProcessEndpoint(text, name, port);
    if (port < 0)
        return ULM_ERROR(nullptr, kLinkUnit, getFullName(), portMessage, text);
    if (name.isEmpty())
        return ULM_ERROR(nullptr, kLinkUnit, getFullName(), nameMessage, text);
    return nullptr;
}

CError* CAudioProcessLinkDef::init()
{
    const CString& fullName = getFullName();
    if (CError* error = CObject::init()) return ULM_ERROR_PASS(error, kLinkUnit, fullName);

    if (getAttrString("src").isEmpty())
        return ULM_ERROR(nullptr, kLinkUnit, fullName, "@ulmstr_CAudioProcessLinkDef_init_NoSrc No 'src' attribute defined.");
    if (getAttrString("dst").isEmpty())
        return ULM_ERROR(nullptr, kLinkUnit, fullName, "@ulmstr_CAudioProcessLinkDef_init_NoDst No 'dst' attribute defined.");
    if (CError* error = readEndpoint("src", m_srcName, m_srcPort,
                                     "@ulmstr_CAudioProcessLinkDef_init_SrcPortError Invalid port in the 'src' "
                                     "attribute value '%1' specified.",
                                     "@ulmstr_CAudioProcessLinkDef_init_SrcNameError Invalid process in the 'src' "
                                     "attribute value '%1' specified."))
        return error;
    if (CError* error = readEndpoint("dst", m_dstName, m_dstPort,
                                     "@ulmstr_CAudioProcessLinkDef_init_DstPortError Invalid port in the 'dst' "
                                     "attribute value '%1' specified.",
                                     "@ulmstr_CAudioProcessLinkDef_init_DstNameError Invalid process in the 'dst' "
                                     "attribute value '%1' specified."))
        return error;

    const CString& stateText = getAttrString("state-id");
    m_stateId = stateText.toInt(-1);
    // -1 means that the link depends on no state. It is also the fallback of toInt, so an omitted
    // attribute passes here and only smaller numbers are refused.
    if (m_stateId < -1)
    {
        return ULM_ERROR(nullptr, kLinkUnit, fullName,
                         "@ulmstr_CAudioProcessLinkDef_init_StateError Invalid state identifier '%1' specified.",
                         stateText);
    }
    m_bypassStateIds.clear();
    parseProcessIdList(getAttrString("bypass-state-id"), m_bypassStateIds);
    return nullptr;
}

// --- link states ---

CObject* CAudioProcessLinkStateDef::create()
{
    return new CAudioProcessLinkStateDef;
}

CError* CAudioProcessLinkStateDef::init()
{
    const CString& fullName = getFullName();
    if (CError* error = CObject::init()) return ULM_ERROR_PASS(error, kLinkStateUnit, fullName);
    // "state-ids" is read for its form only; nothing uses the list.
    CPtrArray<CString> stateIds;
    getAttrString("state-ids").split(',', stateIds, true, true);
    m_paramName = getAttrString("param");
    if (m_paramName.isEmpty())
        return ULM_ERROR(nullptr, kLinkStateUnit, fullName, "@ulmstr_CAudioProcessLinkStateDef_init Invalid parameter name specified.");
    return nullptr;
}

bool SAudioProcessLinkState::update() noexcept
{
    // kNoValue is both the starting value and the result for missing storage, so a state that
    // never had a value reports no change.
    double v = double(kNoValue);
    if (values && values->isFormatSet())
        v = values->getElementValue(values->isSingleGroup() ? 0 : int32_t(group), 0, double(kNoValue));
    // Comparing rounded values hides movement within one state: going from 1.9 to 2.1 stays at 2
    // and returns false.
    const int32_t rounded = roundToInt<int32_t>(v);
    if (rounded == value)
        return false;
    value = rounded;
    return true;
}

// --- bypass states ---

CObject* CAudioProcessBypassStateDef::create()
{
    return new CAudioProcessBypassStateDef;
}

CError* CAudioProcessBypassStateDef::init()
{
    const CString& fullName = getFullName();
    if (CError* error = CObject::init()) return ULM_ERROR_PASS(error, kBypassUnit, fullName);
    m_id = getAttrInt("id");
    m_paramName = getAttrString("param");
    if (m_paramName.isEmpty())
    {
        return ULM_ERROR(nullptr, kBypassUnit, fullName,
                         "@ulmstr_CAudioProcessBypassStateDef_init_InvalidParam Invalid parameter name specified.");
    }
    const CString& range = getAttrString("range");
    // A range takes precedence: the plain value is read only when no range is given, and sideHolds
    // later picks the form by the range's valid flag.
    if (range.isEmpty())
        m_value = getAttrDouble("value");
    else if (!parseProcessRange(range, m_range))
    {
        return ULM_ERROR(nullptr, kBypassUnit, fullName,
                         "@ulmstr_CAudioProcessBypassStateDef_init_InvalidRange Invalid 'range' attribute value '%1' "
                         "specified.",
                         range);
    }
    // The second side is parsed even when "and-param" is empty, so a malformed "and-range" makes
    // init() fail although holds() would ignore it.
    const CString& andRange = getAttrString("and-range");
    if (andRange.isEmpty())
        m_andValue = getAttrDouble("and-value");
    else if (!parseProcessRange(andRange, m_andRange))
    {
        return ULM_ERROR(nullptr, kBypassUnit, fullName,
                         "@ulmstr_CAudioProcessBypassStateDef_init_InvalidAndRange Invalid 'and-range' attribute value "
                         "'%1' specified.",
                         andRange);
    }
    m_andParamName = getAttrString("and-param");
    m_inverted = getAttrBool("is-inverted");
    return nullptr;
}

bool SAudioProcessBypassState::holds(int32_t index) const noexcept
{
    // A record without a definition never holds, and inversion does not apply to it.
    if (!def)
        return false;
    bool result = sideHolds(def->getRange(), def->getValue(), readValue(values, group, index));
    // With "and-param" each side is tested by its own form: its range when it has one, else its value.
    if (!def->getAndParamName().isEmpty())
        result = result && sideHolds(def->getAndRange(), def->getAndValue(), readValue(andValues, group, index));
    // Inversion acts on the combined result: an inverted state with two sides holds as soon as one
    // of them fails.
    return def->isInverted() ? !result : result;
}

} // namespace ulm
