/*
 * Holds parameter values as groups of elements, each element being elementSize doubles, or for
 * string and raw types one key into the shared list m_items. Elements a group lacks are read from
 * m_fallback. reset() or a whole-set record fixes the format; later records must match it and end
 * in placeRecord(), whether they come through applyChange() or applyOwnedChange(). A key has
 * meaning only together with its list, so values coming from another list are rekeyed, and items
 * are released along with the elements that name them. save() and load() carry the groups but not
 * the fallback.
 */
#include "Audio/CAudioParamStorage.h"

#include <algorithm>
#include <cstring>

#include "Audio/AudioParamStream.h"
#include "Core/CError.h"
#include "Core/CStream.h"
#include "Core/CWriteSeqBuffer.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "Audio/CAudioParamStorage";

// Null stays null, so a call's result can be returned through this directly, whether it failed or
// not.
CError* pass(CError* error)
{
    return error ? ULM_ERROR_PASS(error, kUnit, emptyString()) : nullptr;
}

// True when p points into the n values at base.
bool pointsInto(const double* p, const double* base, int64_t n) noexcept
{
    // Compared as integers, since ordering pointers from different arrays gives no dependable
    // result.
    const auto at = reinterpret_cast<uintptr_t>(p), start = reinterpret_cast<uintptr_t>(base);
    return base && at >= start && at < start + uint64_t(n) * sizeof(double);
}

} // namespace

// --- reading ---

int32_t CAudioParamStorage::elementCount(int32_t g) const noexcept
{
    // A group that does not exist counts as empty, so findElement() sends its elements to the
    // fallback without a check of its own.
    return g >= 0 && g < m_groups.count() ? m_groups[g]->elementCount : 0;
}

const double* CAudioParamStorage::groupValues(int32_t g) const noexcept
{
    return elementCount(g) > 0 ? m_groups[g]->values.data() : nullptr;
}

const double* CAudioParamStorage::findElement(int32_t g, int32_t e) const noexcept
{
    if (e >= 0 && e < elementCount(g)) return m_groups[g]->values.data() + int64_t(e) * m_format.elementSize;
    return fallbackElement(e);
}

// Gives element e of the fallback, or its element 0 for an e outside it. Six values at size 2 are
// three elements: e = 1 starts at value 2, e = 7 at value 0. Null means the fallback has no
// complete element.
const double* CAudioParamStorage::fallbackElement(int32_t e) const noexcept
{
    const int32_t size = m_format.elementSize;
    const int32_t fallbackElements = size > 0 ? m_fallback.count() / size : 0;
    if (e >= 0 && e < fallbackElements) return m_fallback.data() + int64_t(e) * size;
    return fallbackElements > 0 ? m_fallback.data() : nullptr;
}

// Keys of a are looked up in m_items, those of b in bItems. For items the content is compared, not
// the keys, because equal content may sit under different numbers in two lists.
bool CAudioParamStorage::sameElement(const double* a, const double* b, const CAudioParamData* bItems) const
{
    if (!a || !b) return a == b;
    // Compared by value: 0.0 equals -0.0, and a NaN differs even from itself, so it counts as a
    // change.
    if (!hasItems()) return std::equal(a, a + m_format.elementSize, b);
    const int32_t ka = CAudioParamData::keyOf(*a), kb = CAudioParamData::keyOf(*b);
    // A key naming no item reads as an empty one, as applyChange stores it.
    if (m_format.dataType == kParamDataString)
        return m_items.getString(ka) == (bItems ? bItems->getString(kb) : emptyString());
    return bItems ? m_items.getRaw(ka) == bItems->getRaw(kb) : m_items.getRaw(ka).size() == 0;
}

// Tells whether applyChange() would alter what readers see, not what is stored. If the fallback is
// a single 0.5, writing 0.5 to element 4 of a two-element group gives false, although applying it
// would lengthen the group. Records that applyChange() ignores give false too; a whole-set record
// counts as a change without comparison.
bool CAudioParamStorage::wouldChange(const SAudioParamChange& change) const
{
    if (!change.isWellFormed()) return false;
    if (change.group == SAudioParamChange::kWholeSet) return true;
    if (!m_formatSet || change.format() != m_format) return false;
    const int32_t g = change.group;
    const int32_t size = m_format.elementSize;
    const int32_t end = change.firstElement + change.elementCount;
    for (int32_t e = change.firstElement; e < end; ++e)
        if (!sameElement(findElement(g, e), change.values + int64_t(e - change.firstElement) * size, change.items))
            return true;
    // Elements a length-setting record cuts off read the fallback afterwards.
    for (int32_t e = end; change.setLength && e < elementCount(g); ++e)
        if (!sameElement(findElement(g, e), fallbackElement(e), &m_items)) return true;
    return false;
}

// For string and raw sets the value returned is the item key.
double CAudioParamStorage::getElementValue(int32_t g, int32_t e, double fallback, int32_t position) const noexcept
{
    if (!m_formatSet || position < 0 || position >= m_format.elementSize) return fallback;
    const double* element = findElement(g, e);
    return element ? element[position] : fallback;
}

// --- shaping ---

void CAudioParamStorage::reset(const SAudioParamFormat& format)
{
    clear();
    m_format = format;
    // Every element holds at least one value, and a string or raw element exactly one key.
    if (m_format.elementSize < 1 || m_format.hasItems()) m_format.elementSize = 1;
    m_formatSet = true;
}

// The format and m_formatSet stay, so a cleared set still takes records of its format.
void CAudioParamStorage::clear() noexcept
{
    m_groups.clear();
    m_items.clear();
    m_fallback.clear();
}

// Releases the items of the elements before to, starting at from, or passes them to handTo. The
// range is clamped to the group: 1 to 9 of four elements covers 1 to 3. The stale keys stay in
// group.values, so the caller must overwrite them, cut them off or discard the group next.
void CAudioParamStorage::removeItems(const SGroup& group, int32_t from, int32_t to, CAudioParamData* handTo) noexcept
{
    if (!hasItems()) return;
    const int64_t size = m_format.elementSize;
    const int64_t end = std::min(to, group.elementCount) * size;
    for (int64_t i = std::max(from, 0) * size; i < end; ++i)
    {
        const int32_t key = CAudioParamData::keyOf(group.values[int32_t(i)]);
        if (handTo)
            m_items.handItem(key, *handTo);
        else
            m_items.removeItem(key);
    }
}

int32_t CAudioParamStorage::setGroupCount(int32_t n)
{
    if (n < 0) n = 0;
    // Items are released before their group goes, as the keys in it are what finds them.
    while (m_groups.count() > n)
    {
        const int32_t last = m_groups.count() - 1;
        removeItems(*m_groups[last], 0, m_groups[last]->elementCount);
        m_groups.removeAt(last);
    }
    while (m_groups.count() < n)
        m_groups.addNew();
    return n;
}

// Changes the length alone. Items of elements cut off must be released beforehand, and new
// elements must be filled afterwards.
void CAudioParamStorage::setElementCount(SGroup& group, int32_t n)
{
    group.values.setSize(int32_t(int64_t(n) * m_format.elementSize));
    group.elementCount = n;
}

void CAudioParamStorage::growGroup(SGroup& group, int32_t n)
{
    const int32_t size = m_format.elementSize;
    const int32_t from = group.elementCount;
    setElementCount(group, n);
    const int32_t fallbackElements = m_fallback.count() / size;
    for (int32_t e = from; e < n; ++e)
    {
        // Element e of the fallback when it has one, else its element 0; a set without fallback gives zeros or
        // empty items.
        const double* source =
            fallbackElements > 0 ? m_fallback.data() + int64_t(e < fallbackElements ? e : 0) * size : nullptr;
        double* target = group.values.data() + int64_t(e) * size;
        for (int32_t p = 0; p < size; ++p)
        {
            if (!hasItems())
                target[p] = source ? source[p] : 0.0;
            else if (source)
                target[p] = m_items.importOrAddEmpty(CAudioParamData::keyOf(source[p]), &m_items, m_format.dataType);
            else
                target[p] = m_items.addEmpty(m_format.dataType);
        }
    }
}

// Stored elements keep their values, while those read past a group's end follow the new fallback.
// A negative count or null values leaves an empty fallback. Copying into a local list first lets
// values point into m_fallback itself.
void CAudioParamStorage::setFallbackValues(const double* values, int32_t count, const CAudioParamData* sourceItems)
{
    if (count < 0 || !values) count = 0;
    CSmallArray<double> fallback;
    fallback.setSize(count);
    if (count > 0) std::memcpy(fallback.data(), values, size_t(count) * sizeof(double));
    if (hasItems())
    {
        // The new items are taken before the old ones go: the source may be this set's own list.
        for (double& v : fallback)
            v = m_items.importOrAddEmpty(CAudioParamData::keyOf(v), sourceItems, m_format.dataType);
        for (double old : m_fallback)
            m_items.removeItem(CAudioParamData::keyOf(old));
    }
    m_fallback = static_cast<CSmallArray<double>&&>(fallback);
}

// --- change records ---

void CAudioParamStorage::writeRecordValues(SGroup& group, const SAudioParamChange& change, const double* values)
{
    const int64_t n = change.valueCount();
    if (n > 0)
        std::memmove(group.values.data() + int64_t(change.firstElement) * m_format.elementSize, values,
                     size_t(n) * sizeof(double));
}

// A whole-set record replaces format, fallback and items and leaves group 0 as the one group.
// Another record must match the format and is otherwise dropped without a report, as is a
// malformed one.
void CAudioParamStorage::applyChange(const SAudioParamChange& change)
{
    if (!change.isWellFormed()) return;
    SAudioParamChange record = change;
    int32_t g = change.group;
    if (change.group == SAudioParamChange::kWholeSet)
    {
        // The new fallback is built before the reset frees what the record may point into; group 0 then takes
        // its values from the fallback.
        const int32_t n = int32_t(change.valueCount());
        CSmallArray<double> fallback;
        CAudioParamData fallbackItems;
        fallback.setSize(n);
        if (n > 0) std::memcpy(fallback.data(), change.values, size_t(n) * sizeof(double));
        if (change.format().hasItems())
        {
            for (double& v : fallback)
                v = fallbackItems.importOrAddEmpty(CAudioParamData::keyOf(v), change.items, change.dataType);
        }
        reset(change.format());
        m_fallback = static_cast<CSmallArray<double>&&>(fallback);
        m_items = static_cast<CAudioParamData&&>(fallbackItems);
        // The record is redirected to the fallback just installed, so that group 0 gets items of
        // its own below. record.group still says kWholeSet, hence the separate g.
        record.values = m_fallback.data();
        record.items = &m_items;
        g = 0;
    }
    else if (!m_formatSet || change.format() != m_format)
        return;

    // Groups in between are created as well: a record for group 3 in a set of one adds groups 1, 2
    // and 3.
    if (g >= m_groups.count()) setGroupCount(g + 1);
    const SGroup& group = *m_groups[g];

    // The incoming values are taken first: the record may point into this group's values or its items may be
    // this set's own list, both of which the steps below change.
    const int64_t n = record.valueCount();
    CSmallArray<double> incoming;
    const double* values = record.values;
    // Testing the capacity also catches pointers into the spare room behind the values. Plain
    // values from elsewhere are used without a copy.
    if (hasItems() || pointsInto(values, group.values.data(), int64_t(group.values.capacity())))
    {
        incoming.setSize(int32_t(n));
        for (int32_t i = 0; i < int32_t(n); ++i)
        {
            incoming[i] = hasItems() ? m_items.importOrAddEmpty(CAudioParamData::keyOf(values[i]), record.items,
                                                                m_format.dataType)
                                     : values[i];
        }
        values = incoming.data();
    }

    placeRecord(g, record, values, nullptr);
}

// Keys in values must already belong to m_items, and values must not point into the group, whose
// buffer may move. Two elements at 4 put into a group of two first fill 2 and 3 from the fallback,
// then extend it to six. With setLength, one element at 1 in a group of five releases items 1 to 4
// and leaves two elements. Releasing precedes the resize because shrinking would lose the keys.
void CAudioParamStorage::placeRecord(int32_t g, const SAudioParamChange& record, const double* values,
                                     CAudioParamData* handTo)
{
    SGroup& group = *m_groups[g];
    const int32_t first = record.firstElement;
    const int32_t end = first + record.elementCount;
    if (first > group.elementCount) growGroup(group, first);
    removeItems(group, first, record.setLength ? group.elementCount : end, handTo);
    if (end > group.elementCount || record.setLength) setElementCount(group, end);
    writeRecordValues(group, record, values);
}

// Moves items out of the caller's list instead of copying them, and hands back the items it
// displaces. values is rewritten with keys of this set, so the caller can no longer read it
// against items.
void CAudioParamStorage::applyOwnedChange(const SAudioParamChange& change, double* values, CAudioParamData& items)
{
    // Moving needs a set with items, an existing group and a record that refers to exactly these
    // values and items; anything else takes the copying path.
    if (!hasItems() || !change.isWellFormed() || change.group == SAudioParamChange::kWholeSet ||
        change.format() != m_format || change.group >= m_groups.count() || change.values != values ||
        change.items != &items)
    {
        applyChange(change);
        return;
    }
    const int64_t n = change.valueCount();
    for (int64_t i = 0; i < n; ++i)
    {
        const int32_t key = m_items.takeItem(CAudioParamData::keyOf(values[i]), items);
        values[i] = key >= 0 ? key : m_items.addEmpty(m_format.dataType);
    }
    placeRecord(change.group, change, values, &items);
}

// --- stored form ---

CError* CAudioParamStorage::save(COutputStream& out, int32_t group) const
{
    if (group < -1 || group >= m_groups.count())
    {
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CAudioParamStorage_save_GroupError Group %1 does not exist.",
                         CString::fromInt(group));
    }
    // Group 2 alone gives first = last = 2 and a group count of 1. With -1 and no groups, last is
    // -1, the count 0 and the loops do not run.
    const int32_t first = group < 0 ? 0 : group;
    const int32_t last = group < 0 ? m_groups.count() - 1 : group;
    const uint32_t header[4] = {kVersion, uint32_t(m_format.elementSize), m_format.dataType,
                                uint32_t(last - first + 1)};
    for (uint32_t field : header)
    {
        if (CError* error = out.writeU32(field)) return pass(error);
    }
    if (hasItems()) return pass(saveItems(out, first, last));
    for (int32_t g = first; g <= last; ++g)
    {
        const SGroup& grp = *m_groups[g];
        if (CError* error = out.writeU32(uint32_t(grp.elementCount))) return pass(error);
        if (CError* error = paramio::writeValues(out, grp.values.data(), uint64_t(grp.values.count())))
            return pass(error);
    }
    return nullptr;
}

CError* CAudioParamStorage::saveItems(COutputStream& out, int32_t first, int32_t last) const
{
    // The items of the saved elements go into a scratch list under keys 1, 2, 3... in order of appearance;
    // counts and keys are gathered behind it, as the list comes first in the stream.
    CAudioParamData scratch;
    CWriteSeqBuffer keys;
    for (int32_t g = first; g <= last; ++g)
    {
        const SGroup& grp = *m_groups[g];
        if (CError* error = keys.writeU32(uint32_t(grp.elementCount))) return pass(error);
        for (int32_t e = 0; e < grp.elementCount; ++e)
        {
            const double v = grp.values[int32_t(int64_t(e) * m_format.elementSize)];
            // A key without an item gets an empty one here, so that load() finds an item for each
            // stored key.
            const int32_t key = scratch.importOrAddEmpty(CAudioParamData::keyOf(v), &m_items, m_format.dataType);
            if (CError* error = keys.writeI32(key)) return pass(error);
        }
    }
    if (CError* error = scratch.save(out)) return pass(error);
    return pass(keys.writeTo(out));
}

// The set must already have the expected format: the stream's format is compared with it, not
// adopted.
CError* CAudioParamStorage::load(CInputStream& in)
{
    uint32_t header[3];
    for (uint32_t& field : header)
    {
        if (CError* error = in.readU32(field)) return pass(error);
    }
    if (header[0] != kVersion)
    {
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CAudioParamStorage_load_VersionError Unsupported data set version %1.",
                         CString::fromInt(header[0]));
    }
    if (header[1] != uint32_t(m_format.elementSize) || header[2] != m_format.dataType)
    {
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CAudioParamStorage_load_FormatError Unsupported storage format (esize=%1, "
                         "dtype=%2; should be: esize=%3, dtype=%4).",
                         CString::fromInt(header[1]), CString::fromInt(header[2]),
                         CString::fromInt(m_format.elementSize), CString::fromInt(m_format.dataType));
    }
    int32_t groupCount = 0;
    if (CError* error = paramio::readCount(in, 4, groupCount)) return pass(error);

    // Everything is read into scratch groups and a scratch list; the set changes only once all was read.
    CPtrArray<SGroup> loaded;
    CAudioParamData loadedItems;
    if (hasItems())
    {
        if (CError* error = loadedItems.load(in)) return pass(error);
    }
    for (int32_t g = 0; g < groupCount; ++g)
    {
        SGroup& grp = *loaded.addNew();
        uint32_t count = 0;
        if (CError* error = in.readU32(count)) return pass(error);
        if (hasItems())
        {
            if (CError* error = paramio::checkCount(in, count, 4)) return pass(error);
            if (CError* error = paramio::readKeys(in, int32_t(count), grp.values)) return pass(error);
            for (double key : grp.values)
            {
                // Checked here because importOrAddEmpty() further down would turn an unknown key
                // into an empty item without an error.
                if (!loadedItems.contains(CAudioParamData::keyOf(key)))
                {
                    return ULM_ERROR(nullptr, kUnit, emptyString(),
                                     "@ulmstr_CAudioParamStorage_load_KeyError Data item %1 not found.",
                                     CString::fromInt(CAudioParamData::keyOf(key)));
                }
            }
        }
        else
        {
            // Multiplied in 64 bits, as a count of 2147483648 times 2 would wrap to 0 in 32 bits
            // and pass the check.
            const uint64_t n = uint64_t(count) * uint64_t(m_format.elementSize);
            if (CError* error = paramio::checkCount(in, n, 8)) return pass(error);
            if (CError* error = paramio::readValues(in, int32_t(n), grp.values)) return pass(error);
        }
        grp.elementCount = int32_t(count);
    }

    // Released one by one rather than by clearing m_items, which also holds the items of the
    // fallback; that survives a load.
    for (const SGroup* grp : m_groups)
        removeItems(*grp, 0, grp->elementCount);
    if (hasItems())
    {
        // Loaded keys are valid in loadedItems only; key 1 there may already name a fallback item
        // in m_items.
        for (SGroup* grp : loaded)
        {
            for (double& v : grp->values)
                v = m_items.importOrAddEmpty(CAudioParamData::keyOf(v), &loadedItems, m_format.dataType);
        }
    }
    m_groups = static_cast<CPtrArray<SGroup>&&>(loaded);
    return nullptr;
}

} // namespace ulm
