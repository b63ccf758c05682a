/*
 * Turns a parameter's description from declaration texts into a usable record, moves that record
 * through a stream, and translates between special values and their names. Order matters when
 * texts are parsed: elementSize, dataType and converterNames must be set, then parseConverterNames
 * resolves the converters, and only then can parseMinMaxValues read float limits through them.
 * State names can be parsed independently of that. Loading takes another path: limits arrive as
 * finished numbers, so it only resolves the converters again. Errors travel back as CError
 * pointers, null meaning success, and the stream functions add this unit's context on the way out.
 */
#include "Audio/CAudioParamInfo.h"

#include <cmath>

#include "Audio/AudioParamStream.h"
#include "Audio/CAudioPreset.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CAppData.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CObject.h"
#include "Core/CStream.h"

namespace ulm {

// Leaves value untouched when no name matches, so a caller can preset it. An empty slot in the
// name list is skipped rather than compared.
bool CAudioParamInfo::textToSwitchValue(const CString& text, double& value) const
{
    // The two lists are public and may differ in length; pairing stops at the shorter one so that
    // neither index runs past its end.
    const int32_t n = switchValues.count() < switchNames.count() ? switchValues.count() : switchNames.count();
    for (int32_t i = 0; i < n; ++i)
        if (switchNames[i] && *switchNames[i] == text)
        {
            value = switchValues[i];
            return true;
        }
    return false;
}

// The first match in list order wins, not the nearest: with switches 1000 and 1003 in that order,
// the value 1003 is only 3 away from 1000, within its tolerance of 5, and gets the name of 1000.
// Reordering the switches can therefore change the displayed text.
bool CAudioParamInfo::switchValueToText(CString& text, double value) const
{
    const int32_t n = switchValues.count() < switchNames.count() ? switchValues.count() : switchNames.count();
    for (int32_t i = 0; i < n; ++i)
    {
        const double s = switchValues[i];
        // The two tolerances cross at s = 1. Above it the relative one is wider: s = 200 accepts
        // distances below 1. Between 0 and 1 the absolute one is wider: s = 0.5 would give 0.0025
        // relatively, but still accepts anything below 0.005.
        const double distance = std::fabs(value - s);
        // The relative test multiplies the signed value: for a negative one only the absolute test can hold.
        if ((distance < s * 0.005 || distance < 0.005) && switchNames[i])
        {
            text = *switchNames[i];
            return true;
        }
    }
    return false;
}

// --- stream form ---

namespace {

constexpr const char* kUnit = "Audio/CAudioParamInfo";

// Least bytes in the stream of one element (name length, minimum, maximum), one state (two name lengths) and
// one switch (value, name length).
constexpr uint32_t kElementBytes = 4 + 8 + 8;
// A lower bound for the count check: two empty texts still cost their 4-byte lengths.
constexpr uint32_t kStateBytes = 4 + 4;
constexpr uint32_t kSwitchBytes = 8 + 4;

// Passes null through, so a caller can wrap a call's result directly, as the last line of save
// does, without testing it first.
CError* pass(CError* error)
{
    return error ? ULM_ERROR_PASS(error, kUnit, emptyString()) : nullptr;
}

// Any nonzero word counts as true, so the stored number itself is not kept: a flag read as 2 is
// saved again as 1.
CError* readFlag(CInputStream& in, bool& flag)
{
    uint32_t v = 0;
    CError* error = in.readU32(v);
    flag = v != 0;
    return error;
}

// Comparisons with NaN are false and infinities spread through arithmetic, so such numbers are
// stopped here, before they become limits or switch values. On that error out already holds the
// bad number; callers must test the result before using it.
CError* readFiniteDouble(CInputStream& in, double& out)
{
    if (CError* error = in.readDouble(out)) return error;
    if (std::isfinite(out)) return nullptr;
    return ULM_ERROR(nullptr, kUnit, emptyString(),
                     "@ulmstr_CAudioParamInfo_load_ValueError Invalid number %1 in a parameter record.",
                     CString(std::isnan(out) ? "nan" : out < 0 ? "-inf" : "inf"));
}

// The text at i of a list, or the empty text past its end.
const CString& entryOr(const CPtrArray<CString>& list, int32_t i)
{
    return i < list.count() && list[i] ? *list[i] : emptyString();
}

// Past the end of the list this gives a value-initialized T, which is 0.0 for the limits.
template <class T>
T entryOr(const CSmallArray<T>& list, int32_t i)
{
    return i < list.count() ? list[i] : T();
}

} // namespace

// The order and width of these writes are the format: load reads the same sequence with no tags
// between fields, so a change here needs the same change there and a new kVersion. Writing stops
// at the first error, which leaves a truncated record in the stream.
CError* CAudioParamInfo::save(COutputStream& out) const
{
    const uint32_t header[] = {kVersion, global, storable, persistent};
    for (uint32_t field : header)
    {
        if (CError* error = out.writeU32(field)) return pass(error);
    }
    for (const CString* text : {&visualName, &name, &programRegistry})
    {
        if (CError* error = out.writeString(*text)) return pass(error);
    }
    // Written ahead of the element entries because load needs elementSize to know how many follow;
    // that list has no count of its own.
    const uint32_t shape[] = {uint32_t(elementSize), uint32_t(dataType), singleGroup, singleElement};
    for (uint32_t field : shape)
    {
        if (CError* error = out.writeU32(field)) return pass(error);
    }
    // A record always has an entry per element; an incomplete one writes empty names and zero limits, which
    // the reader refuses as an unknown converter.
    for (int32_t i = 0; i < elementSize; ++i)
    {
        CError* error = out.writeString(entryOr(converterNames, i));
        if (!error) error = out.writeDouble(entryOr(minValues, i));
        if (!error) error = out.writeDouble(entryOr(maxValues, i));
        if (error) return pass(error);
    }
    if (CError* error = out.writeU32(uint32_t(stateNames.count()))) return pass(error);
    for (int32_t i = 0; i < stateNames.count(); ++i)
    {
        CError* error = out.writeString(entryOr(stateNames, i));
        if (!error) error = out.writeString(entryOr(shortStateNames, i));
        if (error) return pass(error);
    }
    // The values decide the count. Surplus names are dropped and a missing name is written as an
    // empty text, so the loaded lists have equal lengths.
    if (CError* error = out.writeU32(uint32_t(switchValues.count()))) return pass(error);
    for (int32_t i = 0; i < switchValues.count(); ++i)
    {
        CError* error = out.writeDouble(switchValues[i]);
        if (!error) error = out.writeString(entryOr(switchNames, i));
        if (error) return pass(error);
    }
    return pass(defaults.save(out, -1));
}

// Works in place, without a temporary: fields are overwritten as they are read, and an error
// returns at once. After a failure the record may mix new fields with old ones, so it must not be
// used until a later load succeeds.
CError* CAudioParamInfo::load(CInputStream& in)
{
    uint32_t version = 0;
    if (CError* error = in.readU32(version)) return pass(error);
    if (version != kVersion)
    {
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CAudioParamInfo_load_VersionError Unsupported data set version %1.",
                         CString::fromInt(version));
    }
    // Each read runs only while error is still null, so the first failure skips the rest of the
    // chain and is the one reported.
    CError* error = readFlag(in, global);
    if (!error) error = readFlag(in, storable);
    if (!error) error = readFlag(in, persistent);
    if (!error) error = in.readString(visualName);
    if (!error) error = in.readString(name);
    if (!error) error = in.readString(programRegistry);
    if (!error) error = in.readI32(elementSize);
    if (!error) error = in.readI32(dataType);
    if (!error) error = readFlag(in, singleGroup);
    if (!error) error = readFlag(in, singleElement);
    if (error) return pass(error);

    // The shape decides how much is read and sized below: it must be one that a definition can declare.
    const bool items = dataType == int32_t(kParamDataString) || dataType == int32_t(kParamDataRaw);
    // Must come before the count check below: a negative elementSize cast to uint64_t would become
    // a huge count. A data item is a single key, hence exactly one element for string and raw.
    if (elementSize < 1 || dataType < 0 || dataType > int32_t(kParamDataRaw) || (items && elementSize != 1))
    {
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CAudioParamInfo_load_FormatError Invalid parameter format (esize=%1, dtype=%2).",
                         CString::fromInt(elementSize), CString::fromInt(dataType));
    }
    // An element takes at least 20 bytes, so a claimed elementSize of 1000 needs 20000 bytes left
    // in the stream. This bounds the loop and the lists it grows.
    if ((error = paramio::checkCount(in, uint64_t(elementSize), kElementBytes))) return pass(error);

    converterNames.clear();
    minValues.clear();
    maxValues.clear();
    for (int32_t i = 0; i < elementSize; ++i)
    {
        CString converterName;
        double min = 0.0, max = 0.0;
        error = in.readString(converterName);
        if (!error) error = readFiniteDouble(in, min);
        if (!error) error = readFiniteDouble(in, max);
        if (error) return pass(error);
        converterNames.add(static_cast<CString&&>(converterName));
        minValues.add(min);
        maxValues.add(max);
    }
    // Needs the complete name list and elementSize. A name the shared tree doesn't hold fails the
    // whole load.
    if ((error = parseConverterNames())) return pass(error);

    stateNames.clear();
    shortStateNames.clear();
    int32_t count = 0;
    if ((error = paramio::readCount(in, kStateBytes, count))) return pass(error);
    for (int32_t i = 0; i < count; ++i)
    {
        CString state, shortState;
        error = in.readString(state);
        if (!error) error = in.readString(shortState);
        if (error) return pass(error);
        stateNames.add(static_cast<CString&&>(state));
        shortStateNames.add(static_cast<CString&&>(shortState));
    }

    switchValues.clear();
    switchNames.clear();
    if ((error = paramio::readCount(in, kSwitchBytes, count))) return pass(error);
    for (int32_t i = 0; i < count; ++i)
    {
        double value = 0.0;
        CString switchName;
        error = readFiniteDouble(in, value);
        if (!error) error = in.readString(switchName);
        if (error) return pass(error);
        switchValues.add(value);
        switchNames.add(static_cast<CString&&>(switchName));
    }

    // The defaults take their format from the shape fields just read, so this has to follow the
    // shape check and precede loading the values.
    defaults.reset(format());
    if ((error = defaults.load(in))) return pass(error);
    // The first group is the fallback, under items of its own.
    defaults.setFallbackValues(defaults.groupValues(0),
                               int32_t(int64_t(defaults.elementCount(0)) * defaults.elementSize()), &defaults.items());
    return nullptr;
}

// The holder's record belongs to this call on failure: it is deleted even if the caller had
// supplied it, so no other pointer to it may be kept across the call. An existing record is
// reused, not replaced, on success.
CError* CAudioParamInfo::createFromStream(CAudioParamInfo*& holder, CInputStream& in)
{
    if (!holder) holder = new CAudioParamInfo;
    if (!holder)
    {
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CAudioParamInfo_createFromStream_NoMemory Out of memory for a parameter record.");
    }
    if (CError* error = holder->load(in))
    {
        delete holder;
        holder = nullptr;
        return pass(error);
    }
    return nullptr;
}

// --- parsing the declaration's texts ---

namespace {

CError* notEnoughConverters(int32_t count, int32_t elementSize)
{
    return ULM_ERROR(nullptr, kUnit, emptyString(),
                     "@ulmstr_CAudioParamInfo_parseConverterNames_NotEnoughConverters Not enough converters defined "
                     "%1 (should be %2).",
                     CString::fromInt(count), CString::fromInt(elementSize));
}

// The blank-separated pieces of a limits text (blanks repeat); fewer than n is the error of message.
CError* splitLimits(const CString& text, int32_t n, CPtrArray<CString>& pieces, const char* message)
{
    text.split(' ', pieces, true, true);
    if (pieces.count() >= n) return nullptr;
    return ULM_ERROR(nullptr, kUnit, emptyString(), message, CString::fromInt(pieces.count()), CString::fromInt(n));
}

} // namespace

// Stops at the first name that fails, leaving the converters found so far in the list. Names
// beyond elementSize are resolved too and must also be valid.
CError* CAudioParamInfo::parseConverterNames()
{
    converters.clear();
    const CObject* root = CObject::getSharedRoot();
    for (const CString* converterName : converterNames)
    {
        // An empty name, an absent root and an unknown path all give null, and the cast turns an
        // object of another class into null as well, so one test below covers every case.
        CObject* found = root && !converterName->isEmpty() ? root->findObject(*converterName) : nullptr;
        auto* converter = dynamic_cast<CAudioParamConverter*>(found);
        if (!converter)
        {
            return ULM_ERROR(nullptr, kUnit, emptyString(),
                             "@ulmstr_CAudioParamInfo_parseConverterNames_ConverterNotFound Audio parameter "
                             "converter '%1' not found.",
                             *converterName);
        }
        converters.add(converter);
    }
    if (converters.count() < elementSize)
    {
        return notEnoughConverters(converters.count(), elementSize);
    }
    return nullptr;
}

CError* CAudioParamInfo::parseMinMaxValues(const CString& minText, const CString& maxText)
{
    const int32_t n = elementSize < 0 ? 0 : elementSize;
    // Every element has its limits in place before any converter reads the record.
    minValues.assignSize(n);
    maxValues.assignSize(n);
    if (dataType != int32_t(kParamDataFloat))
    {
        for (int32_t i = 0; i < n; ++i)
            maxValues[i] = kDataItemMaximum;
        return nullptr;
    }
    // Guards the indexing of converters in the loops below; it fails when the converters have not
    // been resolved first.
    if (converters.count() < n)
    {
        return notEnoughConverters(converters.count(), n);
    }
    CPtrArray<CString> pieces;
    if (CError* error = splitLimits(minText, n, pieces,
                                    "@ulmstr_CAudioParamInfo_parseMinMaxValues_NotEnoughMin Not enough minimum values "
                                    "defined %1 (should be %2)."))
        return error;
    // The minimums are finished before any maximum is read. Each converter receives the record
    // itself, so it can see the minimums when it parses a maximum, but only the sized placeholders
    // while it parses a minimum.
    for (int32_t i = 0; i < n; ++i)
        minValues[i] = converters[i]->textToValueRaw(*this, i, *pieces[i], nullptr);

    if (CError* error = splitLimits(maxText, n, pieces,
                                    "@ulmstr_CAudioParamInfo_parseMinMaxValues_NotEnoughMax Not enough maximum values "
                                    "defined %1 (should be %2)."))
        return error;
    for (int32_t i = 0; i < n; ++i)
    {
        maxValues[i] = converters[i]->textToValueRaw(*this, i, *pieces[i], nullptr);
        // Equal limits leave a range of zero width, which cannot be divided by. Only exact
        // equality is refused; reversed limits such as 20000 and 20 pass.
        if (maxValues[i] == minValues[i])
        {
            return ULM_ERROR(nullptr, kUnit, emptyString(),
                             "@ulmstr_CAudioParamInfo_parseMinMaxValues_Zero Zero default min-max values difference "
                             "detected in element %1.",
                             CString::fromInt(i));
        }
    }
    return nullptr;
}

namespace {

constexpr int32_t kShortNameLength = 7;
constexpr uint32_t kStateListContainerId = makeDataId("alst");

// A state from its long and short parts, as split from the text: one part is both (short: its first
// characters), two or more give the name and the short name, none leaves noPartName and no short name.
void addState(CAudioParamInfo& info, const CPtrArray<CString>& parts, const CString& oneName,
              const CString& noPartName)
{
    // Each path adds one entry to both lists, which keeps a state's name and short name at the
    // same index.
    if (parts.count() == 0)
    {
        info.stateNames.add(noPartName);
        info.shortStateNames.add(CString());
        return;
    }
    CString state = (parts.count() == 1 ? oneName : *parts[0]).trim();
    CString shortName = parts.count() == 1 ? state.mid(0, kShortNameLength) : parts[1]->trim().mid(0, kShortNameLength);
    info.stateNames.add(static_cast<CString&&>(state));
    info.shortStateNames.add(static_cast<CString&&>(shortName));
}

} // namespace

// Both lists are emptied first, so an empty text means no states and is not an error. On a failure
// the earlier names are gone as well.
CError* CAudioParamInfo::parseStateNames(const CObject* owner, const CString& text)
{
    stateNames.clear();
    shortStateNames.clear();
    const CString& context = owner ? owner->getFullName() : emptyString();
    if (text.isEmpty()) return nullptr;
    CPtrArray<CString> parts;
    if (text.at(0) != '@')
    {
        CPtrArray<CString> pieces;
        text.split(';', pieces, true, true);
        for (const CString* piece : pieces)
        {
            // For "Low Pass|LP;High Pass" the first piece gives "Low Pass" with "LP", the second
            // "High Pass" with "High Pa", its first 7 characters.
            piece->split('|', parts, true, true);
            addState(*this, parts, parts.count() == 1 ? *parts[0] : emptyString(), *piece);
        }
        return nullptr;
    }

    CString item;
    CAppData* scope = CAppData::forItemPath(text.mid(1), item);
    CByteBuffer contents;
    // No result is looked at here: an unresolved scope and an item that yields no data both leave
    // contents empty, and the size test below reports them alike.
    if (scope) scope->readItem(item, contents, kStateListContainerId, false);
    if (contents.size() == 0)
    {
        return ULM_ERROR(nullptr, kUnit, context,
                         "@ulmstr_CAudioParamInfo_parseStateNames_NoData No state names data available in '%1'.",
                         text);
    }
    CMemoryReader reader(contents);
    uint32_t banks = 0;
    if (CError* error = reader.readU32(banks)) return ULM_ERROR_PASS(error, kUnit, context);
    // A bank count of zero is a valid empty list. With more than one bank only the first is read.
    if (banks == 0) return nullptr;
    CAudioPresetBank bank;
    if (CError* error = bank.read(reader)) return ULM_ERROR_PASS(error, kUnit, context);
    for (const CAudioPreset* preset : bank.presets())
    {
        const CString& presetName = preset->getName();
        const int32_t colon = presetName.findChar(':');
        // Everything up to the first colon is dropped, then the rest is split at semicolons
        // instead of bars: "01:Hall;Hl" gives the state "Hall" with the short name "Hl". The order
        // of the presets is the order of the states.
        const CString afterColon = colon < 0 ? presetName : presetName.mid(colon + 1);
        afterColon.split(';', parts, true, true);
        addState(*this, parts, afterColon, emptyString());
    }
    return nullptr;
}

} // namespace ulm
