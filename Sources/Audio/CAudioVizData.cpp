/*
 * Serialises, rebuilds, copies and merges the visualisation packets: a common header plus a meter,
 * info, spectrum or scope body. Writers and readers are mirrored pairs that first run the base
 * class's header part, so a change of field order has to be made in both. createFromStream picks
 * the class from a leading type word and lets its read fill the new packet. Scope packets also
 * hold pointers into their own cells, which layout has to rebuild after a read or a copy. Errors
 * travel up as CError pointers, null meaning success.
 */
#include "Audio/CAudioVizData.h"

#include <algorithm>
#include <cstring>

#include "Core/CError.h"
#include "Core/CStream.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "Audio/CAudioVizData";

// Elements read per piece: a count from a stream grows the array only as far as the bytes really arrive.
constexpr uint32_t kReadPiece = 4096;

// Leaves the calling function at the first error, passing it on with this unit's name. The
// do/while wrapper makes it a single statement, so it can follow an if without braces, as in
// writeArray.
#define VIZ_TRY(expr)                                                                                           \
    do                                                                                                          \
    {                                                                                                           \
        if (CError* error_ = (expr))                                                                            \
            return ULM_ERROR_PASS(error_, kUnit, emptyString());                                                \
    } while (false)

// Writes a 32-bit element count, then the elements as they lie in memory. An empty array is the
// count 0 alone, so data() is not touched.
template <class T, uint32_t N>
CError* writeArray(COutputStream& out, const CArray<T, N>& array)
{
    VIZ_TRY(out.writeU32(uint32_t(array.count())));
    if (array.count() > 0)
        VIZ_TRY(out.write(array.data(), uint32_t(array.count()) * uint32_t(sizeof(T))));
    return nullptr;
}

// Fills a fresh array piece by piece and moves it into the target at the end, so a failed read
// leaves the target as it was. With N = 8 and a count of 10000, the reads take 4096, 4096 and 1808
// elements.
template <class T, uint32_t N>
CError* readArray(CInputStream& in, CArray<T, N>& array)
{
    uint32_t n = 0;
    VIZ_TRY(in.readU32(n));
    // The count comes from the stream: it is bounded before it is used as a signed size or
    // multiplied into a byte length.
    if (n > detail::kMaxArrayCount / sizeof(T))
        return ULM_ERROR(nullptr, kUnit, emptyString(), "Array too long.");
    CArray<T, N> fresh;
    fresh.setSize(int32_t(std::min(n, N)));
    uint32_t done = 0;
    while (done < n)
    {
        const uint32_t piece = std::min(n - done, std::max(kReadPiece, N));
        if (done + piece > uint32_t(fresh.count()))
            fresh.setSize(int32_t(done + piece));
        VIZ_TRY(in.read(fresh.data() + done, piece * uint32_t(sizeof(T))));
        done += piece;
    }
    array = std::move(fresh);
    return nullptr;
}

} // namespace

// The type, the reference count and the links stay the target's own, so a copy has its own
// lifetime.
void CAudioVizData::copyHeader(const CAudioVizData& from) noexcept
{
    channel = from.channel;
    group = from.group;
    band = from.band;
    time = from.time;
    exportSlot = from.exportSlot;
}

// A count of 0 or 1 both mean the caller is the last holder, so a packet whose count was not
// raised goes at its first release. The packet must not be touched after this call.
void CAudioVizData::release() noexcept
{
    if (refCount < 2)
        delete this;
    else
        --refCount;
}

// The type and size words that createFromStream expects in front are not written here.
CError* CAudioVizData::write(COutputStream& out) const
{
    VIZ_TRY(out.writeU32(channel));
    VIZ_TRY(out.writeU32(group));
    VIZ_TRY(out.writeU32(band));
    VIZ_TRY(out.writeDouble(time));
    VIZ_TRY(out.writeU32(exportSlot));
    return nullptr;
}

// A failure midway leaves the fields already read overwritten; createFromStream deletes such a
// packet.
CError* CAudioVizData::read(CInputStream& in)
{
    VIZ_TRY(in.readU32(channel));
    VIZ_TRY(in.readU32(group));
    VIZ_TRY(in.readU32(band));
    VIZ_TRY(in.readDouble(time));
    VIZ_TRY(in.readU32(exportSlot));
    return nullptr;
}

CError* CAudioVizDataMeter::write(COutputStream& out) const
{
    VIZ_TRY(CAudioVizData::write(out));
    VIZ_TRY(out.writeDouble(value1));
    VIZ_TRY(out.writeDouble(value2));
    return nullptr;
}

CError* CAudioVizDataMeter::read(CInputStream& in)
{
    VIZ_TRY(CAudioVizData::read(in));
    VIZ_TRY(in.readDouble(value1));
    VIZ_TRY(in.readDouble(value2));
    return nullptr;
}

CError* CAudioVizDataInfo::write(COutputStream& out) const
{
    VIZ_TRY(CAudioVizData::write(out));
    VIZ_TRY(out.writeString(text));
    VIZ_TRY(out.writeU32(value));
    return nullptr;
}

CError* CAudioVizDataInfo::read(CInputStream& in)
{
    VIZ_TRY(CAudioVizData::read(in));
    VIZ_TRY(in.readString(text));
    VIZ_TRY(in.readU32(value));
    return nullptr;
}

CError* CAudioVizDataSpectrum::write(COutputStream& out) const
{
    VIZ_TRY(CAudioVizData::write(out));
    VIZ_TRY(writeArray(out, values));
    VIZ_TRY(out.writeDouble(extra1));
    VIZ_TRY(out.writeU32(extra2));
    VIZ_TRY(out.writeU32(extra3));
    VIZ_TRY(out.writeDouble(extra4));
    VIZ_TRY(out.writeU32(extra5));
    return nullptr;
}

CError* CAudioVizDataSpectrum::read(CInputStream& in)
{
    VIZ_TRY(CAudioVizData::read(in));
    VIZ_TRY(readArray(in, values));
    VIZ_TRY(in.readDouble(extra1));
    VIZ_TRY(in.readU32(extra2));
    VIZ_TRY(in.readU32(extra3));
    VIZ_TRY(in.readDouble(extra4));
    VIZ_TRY(in.readU32(extra5));
    return nullptr;
}

CError* CAudioVizDataVScope::write(COutputStream& out) const
{
    VIZ_TRY(CAudioVizData::write(out));
    VIZ_TRY(writeArray(out, cells));
    VIZ_TRY(writeArray(out, sides));
    return nullptr;
}

CError* CAudioVizDataVScope::read(CInputStream& in)
{
    VIZ_TRY(CAudioVizData::read(in));
    VIZ_TRY(readArray(in, cells));
    VIZ_TRY(readArray(in, sides));
    // The grid pointers are not in the stream; they need both cells and sides, so this comes last.
    // The cells just read must be kept, hence false.
    layout(false);
    return nullptr;
}

// Cells hold square grids back to back, one per entry of sides. Sides {2, 3} need 4 + 9 = 13
// cells, with the grids starting at 0 and 4. Whatever resizes or replaces cells or sides has to
// call this again, or gridStarts points into old storage.
void CAudioVizDataVScope::layout(bool reallocate)
{
    const int32_t m = sides.count();
    laidOutSides.setSize(m);
    gridStarts.setSize(m);
    uint64_t total = 0;
    for (int32_t i = 0; i < m; ++i)
    {
        laidOutSides[i] = uint32_t(sides[i]);
        const uint64_t side = uint64_t(sides[i] < 0 ? 0 : sides[i]);
        total += side * side;
    }
    if (reallocate)
        cells.assignSize(int32_t(std::min<uint64_t>(total, detail::kMaxArrayCount / sizeof(uint32_t))));
    uint64_t start = 0;
    for (int32_t i = 0; i < m; ++i)
    {
        const uint64_t side = uint64_t(sides[i] < 0 ? 0 : sides[i]);
        const uint64_t end = start + side * side;
        // Null marks a grid without cells or one that ends past the array, as when streamed sides
        // do not fit the streamed cells: with 10 cells, sides {2, 3} give the second grid, ending
        // at 13, a null start.
        gridStarts[i] = end <= uint64_t(cells.count()) && side > 0 ? cells.data() + start : nullptr;
        start = end;
    }
}

// On an error the holder keeps its old packet. On success the old one is deleted outright whatever
// its count, so the holder must be null or the sole owner.
CError* CAudioVizData::createFromStream(CInputStream& in, CAudioVizData*& holder)
{
    uint32_t type = 0, size = 0;
    VIZ_TRY(in.readU32(type));
    VIZ_TRY(in.readU32(size));
    CAudioVizData* packet = nullptr;
    switch (type)
    {
    case kTypeMeter: packet = new CAudioVizDataMeter; break;
    case kTypeInfo: packet = new CAudioVizDataInfo; break;
    case kTypeSpectrum: packet = new CAudioVizDataSpectrum; break;
    case kTypeVScope: packet = new CAudioVizDataVScope; break;
    default:
        // An unknown type is skipped by its size and still counts as success, with a null holder
        // the caller has to check for. For known types the size is not consulted.
        VIZ_TRY(in.skip(size));
        delete holder;
        holder = nullptr;
        return nullptr;
    }
    if (CError* error = packet->read(in))
    {
        delete packet;
        return ULM_ERROR_PASS(error, kUnit, emptyString());
    }
    delete holder;
    holder = packet;
    return nullptr;
}

void CAudioVizData::foldLost(const CAudioVizData&) noexcept
{
}

// With newer 0.3 and lost 0.9, kLarger gives 0.9, while kSmaller and kNewest give 0.3.
double CAudioVizDataMeter::foldValue(EFold rule, double newer, double lost) noexcept
{
    switch (rule)
    {
    case EFold::kLarger: return std::max(newer, lost);
    case EFold::kSmaller: return std::min(newer, lost);
    case EFold::kNewest: break;
    }
    return newer;
}

// The surviving packet's own rules decide, not those of the lost one; a lost packet of another
// class changes nothing.
void CAudioVizDataMeter::foldLost(const CAudioVizData& lost) noexcept
{
    const auto* meter = dynamic_cast<const CAudioVizDataMeter*>(&lost);
    if (!meter) return;
    value1 = foldValue(fold.value1, value1, meter->value1);
    value2 = foldValue(fold.value2, value2, meter->value2);
}

// The caller owns the result and must allow for null, which a meter gives when its create does.
CAudioVizData* CAudioVizData::clone() const
{
    // By the class of the packet, so a type field that does not match its class never reads a wrong body.
    CAudioVizData* copy = nullptr;
    if (auto* meter = dynamic_cast<const CAudioVizDataMeter*>(this))
    {
        auto* to = CAudioVizDataMeter::create();
        if (!to) return nullptr;
        to->value1 = meter->value1;
        to->value2 = meter->value2;
        to->fold = meter->fold;
        copy = to;
    }
    else if (auto* info = dynamic_cast<const CAudioVizDataInfo*>(this))
    {
        auto* to = new CAudioVizDataInfo;
        to->text = info->text;
        to->value = info->value;
        copy = to;
    }
    else if (auto* spectrum = dynamic_cast<const CAudioVizDataSpectrum*>(this))
    {
        auto* to = new CAudioVizDataSpectrum;
        to->values = spectrum->values;
        to->extra1 = spectrum->extra1;
        to->extra2 = spectrum->extra2;
        to->extra3 = spectrum->extra3;
        to->extra4 = spectrum->extra4;
        to->extra5 = spectrum->extra5;
        copy = to;
    }
    else if (auto* scope = dynamic_cast<const CAudioVizDataVScope*>(this))
    {
        auto* to = new CAudioVizDataVScope;
        to->cells = scope->cells;
        to->sides = scope->sides;
        // Copying gridStarts would leave the copy pointing into the original's cells, so it is
        // worked out anew.
        to->layout(false);
        copy = to;
    }
    else
        copy = new CAudioVizData;
    copy->copyHeader(*this);
    return copy;
}

} // namespace ulm
