/*
 * Checks one change record and turns it into bytes and back. Writing and reading share one header
 * check, so a record that fails it is neither written nor accepted from a stream. Float values
 * travel as plain doubles. String and raw data travel as keys followed by the list those keys
 * name, and reading resolves each key against that list before the record points to anything. The
 * values read live in the caller's holder, and the record only borrows them.
 */
#include "Audio/CAudioParamChange.h"

#include "Audio/AudioParamStream.h"
#include "Core/CError.h"
#include "Core/CStream.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "Audio/SAudioParamChange";

// Adds this unit to an error on its way up; null stays null, so callers can return the result
// directly.
CError* pass(CError* error)
{
    return error ? ULM_ERROR_PASS(error, kUnit, emptyString()) : nullptr;
}

// The header checks shared by memory records and records read from a stream.
bool isValidHeader(int64_t group, int64_t first, int64_t count, int64_t elementSize, uint32_t dataType)
{
    // The parameters are 64-bit so that the sums and the product below cannot wrap for i32 fields.
    // First element 10, count 5 and element size 2 need 30 values.
    if (group < 0 || first < 0 || count < 0 || elementSize < 1 || dataType > kParamDataRaw) return false;
    // The values of every element up to the range's end must be countable in an i32 array.
    if (group + 1 > INT32_MAX || (first + count) * elementSize > INT32_MAX) return false;
    // Keyed data has one key per element, which lets the reader index keys by element number.
    return dataType == kParamDataFloat || elementSize == 1;
}

} // namespace

bool SAudioParamChange::isWellFormed() const noexcept
{
    return isValidHeader(group, firstElement, elementCount, elementSize, dataType) &&
           (elementCount == 0 || values != nullptr);
}

CError* SAudioParamChange::write(COutputStream& out) const
{
    // Refused before the first byte goes out, so a malformed record leaves nothing in the stream.
    if (!isWellFormed())
    {
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_SAudioParamChange_write_Malformed Change record of group %1, first element %2, "
                         "count %3 cannot be written.",
                         CString::fromInt(group), CString::fromInt(firstElement), CString::fromInt(elementCount));
    }
    const uint32_t header[8] = {uint32_t(group),       uint32_t(firstElement), uint32_t(elementCount),
                                setLength ? 1u : 0u,   uint32_t(elementSize),  dataType,
                                singleGroup ? 1u : 0u, singleElement ? 1u : 0u};
    for (uint32_t field : header)
    {
        if (CError* error = out.writeU32(field)) return pass(error);
    }
    if (dataType == kParamDataFloat) return pass(paramio::writeValues(out, values, uint64_t(valueCount())));

    // Keys are renumbered 1 to n in element order; the list follows them.
    CAudioParamData scratch;
    for (int32_t e = 0; e < elementCount; ++e)
    {
        // The keys are translated because those in the record are only valid in its own item list.
        const int32_t key =
            scratch.importOrAddEmpty(CAudioParamData::keyOf(values[int64_t(e) * elementSize]), items, dataType);
        if (CError* error = out.writeI32(key)) return pass(error);
    }
    return pass(scratch.save(out));
}

CError* SAudioParamChange::read(SAudioParamChangeHolder& holder, CInputStream& in, SAudioParamChange& out,
                                const void* source)
{
    // The pointers are cleared first and set again only at the end, so a failed read leaves none
    // to old or half-read data.
    out.source = source;
    out.hostPoints = nullptr;
    out.hostPoint = 0;
    out.values = nullptr;
    out.items = nullptr;
    uint32_t header[8];
    for (uint32_t& field : header)
    {
        if (CError* error = in.readU32(field)) return pass(error);
    }
    // A field above INT32_MAX turns negative here, 0xFFFFFFFF into -1 for example, and the header
    // check then rejects it.
    out.group = int32_t(header[0]);
    out.firstElement = int32_t(header[1]);
    out.elementCount = int32_t(header[2]);
    out.setLength = header[3] != 0;
    out.elementSize = int32_t(header[4]);
    out.dataType = header[5];
    out.singleGroup = header[6] != 0;
    out.singleElement = header[7] != 0;
    // Must come before the values are read: the counts below size the holder's array.
    if (!isValidHeader(out.group, out.firstElement, out.elementCount, out.elementSize, out.dataType))
    {
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_SAudioParamChange_read_HeaderError Invalid change record (group %1, first "
                         "element %2, count %3, element size %4, data type %5).",
                         CString::fromInt(out.group), CString::fromInt(out.firstElement),
                         CString::fromInt(out.elementCount), CString::fromInt(out.elementSize),
                         CString::fromInt(out.dataType));
    }
    holder.values.clear();
    holder.items.clear();
    const int32_t n = out.elementCount;
    if (out.dataType == kParamDataFloat)
    {
        if (CError* error = paramio::readValues(in, int32_t(out.valueCount()), holder.values)) return pass(error);
    }
    else
    {
        if (CError* error = paramio::readKeys(in, n, holder.values)) return pass(error);
        if (CError* error = holder.items.load(in)) return pass(error);
        // A key without an item fails the whole read, so later users can look up each key of the
        // record.
        for (int32_t e = 0; e < n; ++e)
        {
            const int32_t key = CAudioParamData::keyOf(holder.values[e]);
            if (!holder.items.contains(key))
            {
                return ULM_ERROR(nullptr, kUnit, emptyString(),
                                 "@ulmstr_SAudioParamChange_read_KeyError Data item %1 not found.",
                                 CString::fromInt(key));
            }
        }
    }
    // Taken only after the array has its final size, because growing it can move the storage.
    out.values = n > 0 ? holder.values.data() : nullptr;
    out.items = &holder.items;
    return nullptr;
}

} // namespace ulm
