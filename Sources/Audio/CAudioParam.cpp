/*
 * Keeps one parameter's value sets: the main-side values, the audio-side copy that modules read,
 * and the defaults. A change normally runs through setValues, which takes the parameter lock,
 * fills a gap before the change, records undo, stores, forwards to the audio side and then
 * announces. Resets, single values and partial loads only build a change and end there, while a
 * load of the whole set writes the storage directly and does the recording, forwarding and
 * announcing itself. Methods pass the lock they hold down as an argument, so nested calls on the
 * same parameter do not take it again.
 */
#include "Audio/CAudioParam.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "Audio/CAudioParamChangeList.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamFilter.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioParamUndo.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CObject.h"
#include "Core/CWriteSeqBuffer.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "Audio/CAudioParam";

// A change of the given range and format over values and items the caller keeps alive.
SAudioParamChange makeChange(int32_t group, int32_t first, int32_t count, bool setLength, const void* source,
                             const SAudioParamFormat& format, const double* values, const CAudioParamData* items)
{
    SAudioParamChange c;
    c.group = group;
    c.firstElement = first;
    c.elementCount = count;
    c.setLength = setLength ? 1 : 0;
    c.source = source;
    c.setFormat(format);
    // An empty change carries a null pointer, so a zero count never comes with an address into
    // some array.
    c.values = count > 0 ? values : nullptr;
    c.items = items;
    return c;
}

// The storage counts single values here, so 6 fallback values of element size 2 make 3 elements.
// An element size of 0 gives 0 instead of a division by zero.
int32_t fallbackElements(const CAudioParamStorage& s) noexcept
{
    return s.elementSize() > 0 ? s.fallbackCount() / s.elementSize() : 0;
}

// Fallback element e when the fallback holds it, else fallback element 0; null without fallback values.
const double* fallbackElement(const CAudioParamStorage& s, int32_t e) noexcept
{
    const int32_t n = fallbackElements(s);
    if (n < 1) return nullptr;
    // With 3 fallback elements of size 2, element 1 starts at value 2, while element 5 is out of
    // range and starts at value 0.
    return s.fallbackValues() + int64_t(e >= 0 && e < n ? e : 0) * s.elementSize();
}

// Appends one element of `size` values (zeros for a missing or shorter source) to out.
void appendElement(CSmallArray<double>& out, const double* element, int32_t available, int32_t size)
{
    // The available count is in values, not elements. Two available values for a size of 3 give
    // both values and one zero, and a longer source is cut at the size.
    for (int32_t i = 0; i < size; ++i)
        out.add(element && i < available ? element[i] : 0.0);
}

} // namespace

// --- the parameter lock ---

CRegistryLock::CRegistryLock(CAudioParam* param, const CRegistryLock* outer) : m_param(param)
{
    // Only an outer lock on this same parameter counts as held. One on another parameter is
    // ignored and this parameter is locked in addition to it.
    const CRegistryLock* held = outer ? outer->inForce() : nullptr;
    if (held && held->param() == param)
    {
        // Remembering the outer lock marks this scope as borrowed, and the destructor then leaves
        // the unlocking to the scope that took it.
        m_outer = held;
        return;
    }
    if (m_param) m_param->lockParam();
}

// The variant that does not wait. A failed try clears the parameter pointer, so the destructor has
// nothing to unlock and the caller must ask held() before it touches the values.
CRegistryLock::CRegistryLock(CAudioParam* param, const CRegistryLock* outer, std::try_to_lock_t) : m_param(param)
{
    const CRegistryLock* held = outer ? outer->inForce() : nullptr;
    if (held && held->param() == param)
        m_outer = held;
    else if (m_param && !m_param->tryLockParam())
        m_param = nullptr;
}

CRegistryLock::~CRegistryLock()
{
    if (!m_outer && m_param) m_param->unlockParam();
}

void CAudioParam::lockParam()
{
    // The notify scope opens before the mutex is taken and ends after it is released, so the
    // collector's work at either end does not run under the mutex this call takes. unlockParam
    // mirrors the order.
    if (m_collector) m_collector->openNotifyScope(0);
    m_mutex.lock();
}

bool CAudioParam::tryLockParam()
{
    if (m_collector) m_collector->openNotifyScope(0);
    if (m_mutex.try_lock()) return true;
    // The scope was opened before the try, so a failed try must end it here to keep opens and ends
    // paired.
    if (m_collector) m_collector->endNotifyScope(0);
    return false;
}

void CAudioParam::unlockParam()
{
    m_mutex.unlock();
    if (m_collector) m_collector->endNotifyScope(0);
}

// --- listener links ---

bool CAudioParamListenerLink::matches(const SAudioParamChange& c) const noexcept
{
    // A whole set may alter what any group or element reads, so it reaches each link whatever the
    // link asks for.
    if (c.group == SAudioParamChange::kWholeSet) return true;
    // A link matches its own group, group -1 stands for all groups, and group 0 of a single-group
    // change serves links of all groups because they share that one set.
    const bool groupMatches = group == c.group || group == -1 || (c.singleGroup && c.group == 0);
    if (!groupMatches) return false;
    // A change that sets the length also touches what lies behind it. With first element 2 and
    // count 3, a link on element 7 is left alone normally but matches when the length is set,
    // because element 7 may have been cut off. The 64-bit sum keeps a large range from
    // overflowing.
    return element == -1 || (c.singleElement && c.firstElement == 0) ||
           (element >= c.firstElement && (c.setLength || int64_t(element) < int64_t(c.firstElement) + c.elementCount));
}

// The caller gets the address of the audio-side storage itself, so later changes show through the
// same pointer. That address is handed out even without a collector, but then there is no link and
// nothing sets the changed byte.
CAudioParamListenerLink* CAudioParam::addListener(const CAudioParamStorage*& out, uint8_t* changed, uint32_t* mask,
                                                  int32_t group, int32_t element)
{
    out = &m_audioValues;
    return m_collector ? m_collector->addLink(this, changed, mask, group, element) : nullptr;
}

void CAudioParam::removeListener(CAudioParamListenerLink* link)
{
    if (link && m_collector) m_collector->removeLink(link);
}

namespace {

// Whether a float change sets only elements the group holds already and leaves its length as it is.
bool holdsElementsOf(const CAudioParamStorage& values, const SAudioParamChange& change)
{
    if (change.dataType != kParamDataFloat || change.group == SAudioParamChange::kWholeSet || change.group < 0 ||
        !values.isFormatSet() || change.group >= values.groupCount())
        return false;
    // For a group of 4 elements, first 1 and count 3 end at 4 and fit. First 1 and count 2 end at
    // 3, which fits only if the length is not set, since setting it would shorten the group.
    const int64_t end = int64_t(change.firstElement) + change.elementCount;
    const int32_t held = values.elementCount(change.group);
    return end <= held && (!change.setLength || end == held);
}

// Whether a change leaves the audio-side numbers as they are: the same values in elements the group already
// holds. Such a change is an echo (the main side adopting what a host point already set here, at a time the main
// thread chose); telling the listeners would re-read modules for nothing, and a module that crossfades on a
// re-read would then start a fade whose place depends on that thread.
bool echoesAudioValues(const CAudioParamStorage& values, const SAudioParamChange& change)
{
    // The range is checked first, so the values are compared only for elements the group really
    // holds.
    return holdsElementsOf(values, change) && !values.wouldChange(change);
}

// Whether a change gives the audio-side storage a new shape or more room: a whole set, a group it does not hold
// yet, or elements past a group's end. Changes that fit what is there write in place.
bool reshapesAudioValues(const CAudioParamStorage& values, const SAudioParamChange& change)
{
    if (change.group == SAudioParamChange::kWholeSet) return true;
    // Without a stored format, or with a format other than the stored one, the change does not
    // count as a reshape and gets no heap scope.
    if (!values.isFormatSet() || change.group < 0 || change.format() != values.format()) return false;
    return change.group >= values.groupCount() ||
           int64_t(change.firstElement) + change.elementCount > values.elementCount(change.group);
}

} // namespace

void CAudioParam::applyToAudioSide(const SAudioParamChange& change, SAudioParamQueuedChange* owned)
{
    // An echo returns before storage and links are touched, so no module sees a changed byte for
    // it.
    if (echoesAudioValues(m_audioValues, change)) return;
    // The main thread read the adopted value before a newer point came: it would take the elements back, and
    // the modules would read them again, at a place that thread chose.
    if (change.hostPoints && change.hostPoint != change.hostPoints->load(std::memory_order_relaxed) &&
        holdsElementsOf(m_audioValues, change))
        return;
    // A change that adds groups or elements grows the audio-side storage here by design (the graph rebuilds
    // for it): the pool may add chunks for that. Changes of the same shape stay outside the scope, so heap use
    // of theirs on an audio thread is counted as the pool's miss.
    CUlmMemPool::CHeapScope reshape(reshapesAudioValues(m_audioValues, change));
    // A queued change brings its own value array and item list, which go to the storage along with
    // it. A direct change has only the pointers inside it.
    if (owned)
        m_audioValues.applyOwnedChange(change, owned->values.data(), owned->items);
    else
        m_audioValues.applyChange(change);
    // The group count is published with release order so that it can be read without the parameter
    // lock. The value -1 tells a set without a format from one that has a format but no groups.
    m_audioGroups.store(m_audioValues.isFormatSet() ? m_audioValues.groupCount() : -1, std::memory_order_release);
    // Links are flagged only after the values are stored. In the other order a module could see
    // its changed byte, read the old values and miss the new ones.
    if (m_collector) m_collector->flagLinks(this, change);
}

// --- life ---

CAudioParam::~CAudioParam() = default;

const CString& CAudioParam::getFullName() const noexcept
{
    return m_name ? *m_name : emptyString();
}

void CAudioParam::setProgramRegistry(CAudioParamRegistry* registry, const CRegistryLock* lock)
{
    // The registry pointer changes under the parameter lock because announce reads it with that
    // lock held.
    CRegistryLock scope(this, lock);
    m_programRegistry = registry;
}

void CAudioParam::addRegistry(CAudioParamRegistry* registry)
{
    // The registry list has its own mutex, apart from the parameter lock. A registry is listed
    // once however often it is added, so one removal takes it out again.
    std::lock_guard guard(m_registryMutex);
    if (!m_registries.contains(registry)) m_registries.add(registry);
}

void CAudioParam::removeRegistry(CAudioParamRegistry* registry)
{
    std::lock_guard guard(m_registryMutex);
    const int32_t i = m_registries.indexOf(registry);
    if (i >= 0) m_registries.removeAt(i);
}

bool CAudioParam::isRecordedForUndo()
{
    // Without a declaration nothing is recorded. Storable and persistent parameters are recorded
    // at once, and a global one needs at least one registry that stores globals.
    if (!m_info) return false;
    if (m_info->storable || m_info->persistent) return true;
    if (!m_info->global) return false;
    // A global parameter that a registry's presets hold (the colour scheme) is undone with them.
    std::lock_guard guard(m_registryMutex);
    for (int32_t i = 0; i < m_registries.count(); ++i)
        if (m_registries[i]->isGlobalParamStorable()) return true;
    return false;
}

void CAudioParam::logUnexpected(const CString& line) const
{
    CObject::logWithContext(line, getFullName());
}

// --- setValues ---

void CAudioParam::setValues(const SAudioParamChange& change, const CRegistryLock* lock,
                            const SAudioParamChangeContext& context)
{
    CRegistryLock scope(this, lock);
    // This is the lock that really holds the mutex, either this scope or the caller's. It is
    // passed on so that nested calls and listeners can work on the parameter without locking it
    // again.
    const CRegistryLock* held = scope.inForce();

    if (change.group != SAudioParamChange::kWholeSet && change.isWellFormed())
    {
        const int32_t count = m_values.elementCount(change.group);
        // A change that starts behind the end would leave a hole, so the widened path fills it
        // first. Starting exactly at the end is a plain append and goes on below.
        if (change.firstElement > count)
        {
            setValuesWidened(change, count, held, context);
            return;
        }
    }

    const bool record = context.changeSet && isRecordedForUndo();
    // The state before must be recorded ahead of applyChange, since both records read the same
    // storage.
    if (record) CAudioParamUndo::recordBefore(context.changeSet, getFullName(), change.group, m_values, false);
    m_values.applyChange(change);
    if (record) CAudioParamUndo::recordAfter(context.changeSet, getFullName(), change.group, m_values, false);

    // A quiet change still goes to the audio side. What it skips is the announcement, and with it
    // the program registry, the listeners and the filters.
    forward(change, context);
    if (!context.quiet) announce(change, held, context, true);
}

void CAudioParam::setValuesWidened(const SAudioParamChange& change, int32_t count, const CRegistryLock* lock,
                                   const SAudioParamChangeContext& context)
{
    const int32_t size = change.elementSize;
    const bool withItems = change.format().hasItems();
    CAudioParamData items;
    // The filler elements add items of their own, so they go into a copy and the caller's list
    // stays as it was.
    if (withItems && change.items) items = *change.items;

    CSmallArray<double> values;
    // For a group of 2 elements and a change of 1 element at 5, the widened change has 1 + 5 - 2 =
    // 4 elements, which is 8 values at element size 2.
    values.reserve(uint32_t((int64_t(change.elementCount) + change.firstElement - count) * size));
    for (int32_t e = count; e < change.firstElement; ++e)
    {
        const double* fallback = fallbackElement(m_values, e);
        // A fallback key means something only within the item list of the current values. The item
        // is therefore imported into the change's list and the key valid there is stored instead.
        if (withItems)
            values.add(items.importOrAddEmpty(fallback ? CAudioParamData::keyOf(*fallback) : 0, &m_values.items(),
                                              change.dataType));
        else
            appendElement(values, fallback, m_values.elementSize(), size);
    }
    for (int64_t i = 0; i < change.valueCount(); ++i)
        values.add(change.values[i]);

    SAudioParamChange widened = change;
    // The change now starts at the group's end, so the setValues call below does not widen again.
    // In the example with 2 held elements and a change at 5, elements 2 to 4 come from the
    // fallback and element 5 is the caller's.
    widened.firstElement = count;
    widened.elementCount = change.elementCount + (change.firstElement - count);
    widened.values = values.data();
    widened.items = withItems ? &items : change.items;
    setValues(widened, lock, context);
}

bool CAudioParam::copyWholeValues(CAudioParamChangeList& list, const CRegistryLock* held) noexcept
{
    // This does not wait for the parameter: a busy lock gives false, as does a list that takes no
    // more. On false the list may already hold the whole set and some of the groups.
    CRegistryLock lock(this, held, std::try_to_lock);
    if (!lock.held()) return false;
    const SAudioParamFormat format = m_values.format();
    // The fallback values go first as the whole set and the groups follow, because a whole set
    // applied after them would replace them.
    if (!list.tryAdd(this, makeChange(SAudioParamChange::kWholeSet, 0, fallbackElements(m_values), true, this,
                                      format, m_values.fallbackValues(), &m_values.items())))
        return false;
    for (int32_t g = 0; g < m_values.groupCount(); ++g)
        if (!list.tryAdd(this, makeChange(g, 0, m_values.elementCount(g), true, this, format,
                                          m_values.groupValues(g), &m_values.items())))
            return false;
    return true;
}

void CAudioParam::forward(const SAudioParamChange& change, const SAudioParamChangeContext& context)
{
    // A change list takes the place of the dispatch, so the change goes to one of the two and not
    // both. Without a list and a collector it stays on the main side.
    if (context.changeList)
        context.changeList->add(this, change);
    else if (m_collector)
        m_collector->dispatchChange(this, change, context.direct != 0);
}

void CAudioParam::announce(const SAudioParamChange& change, const CRegistryLock* lock,
                           const SAudioParamChangeContext& context, bool toProgramRegistry)
{
    // The program registry hears of the change before listeners and filters do. loadValues turns
    // this off for groups that have vanished, as they hold no selection any more.
    if (toProgramRegistry && m_programRegistry) m_programRegistry->onSelectorChanged(change, context);

    if (m_collector)
    {
        // The update only points at the change, the lock and the context, which live on the
        // callers' stacks. A listener that needs them after the call must copy what it wants.
        SAudioParamUpdate update;
        update.sender = change.source;
        update.key = int64_t(reinterpret_cast<intptr_t>(this));
        update.param = this;
        update.change = &change;
        update.lock = lock;
        update.context = &context;
        m_collector->notifyListeners(&update);
    }

    // Filters run last and receive the lock, so they can read or write this parameter without
    // taking it again.
    for (int32_t i = 0; i < m_filters.count(); ++i)
        m_filters[i]->onInputChanged(lock, change, context);
}

// --- single values ---

void CAudioParam::setValue(int32_t group, const void* source, const CRegistryLock* lock, double value,
                           const SAudioParamChangeContext& context)
{
    CRegistryLock scope(this, lock);
    // One 8-byte value serves element size 1 only; a wider element would be read past the value.
    if (!m_values.isFormatSet() || m_values.dataType() != kParamDataFloat || m_values.elementSize() != 1) return;
    // The length is set too, so the group ends up with exactly this one element: a group of 3 is
    // cut to 1. A null source makes the parameter itself the sender.
    const SAudioParamChange c = makeChange(group, 0, 1, true, source ? source : this, m_values.format(), &value,
                                           &m_values.items());
    setValues(c, scope.inForce(), context);
}

void CAudioParam::announceValues(int32_t group, const void* source, const CRegistryLock* lock)
{
    CRegistryLock scope(this, lock);
    // Nothing is stored or forwarded here, the current values are only told again. A group that
    // does not exist is ignored.
    if (!m_values.isFormatSet() || group < 0 || group >= m_values.groupCount()) return;
    // A copy: a listener may change the values while it is told.
    const int32_t count = m_values.elementCount(group);
    CSmallArray<double> values;
    const int64_t n = int64_t(count) * m_values.elementSize();
    for (int64_t i = 0; i < n; ++i)
        values.add(m_values.groupValues(group)[i]);
    // The item list is copied along with the values, since the copied keys can be resolved only
    // with the list they came from.
    const CAudioParamData items = m_values.items();
    const SAudioParamChange c = makeChange(group, 0, count, true, source ? source : this, m_values.format(),
                                           values.data(), &items);
    announce(c, scope.inForce(), {}, true);
}

void CAudioParam::setStringValue(int32_t group, int32_t element, const CString& text, const void* source,
                                 const CRegistryLock* lock, const SAudioParamChangeContext& context)
{
    // The text travels in a list that holds just this item, and the key is valid only together
    // with that list. Both live until setItemValue returns.
    CAudioParamData items;
    const double key = items.addString(text);
    setItemValue(group, element, items, key, kParamDataString, source, lock, context);
}

void CAudioParam::setRawValue(int32_t group, int32_t element, const CByteBuffer& block, const void* source,
                              const CRegistryLock* lock, const SAudioParamChangeContext& context)
{
    CAudioParamData items;
    const double key = items.addRawCopy(block);
    setItemValue(group, element, items, key, kParamDataRaw, source, lock, context);
}

void CAudioParam::setItemValue(int32_t group, int32_t element, const CAudioParamData& items, double key,
                               uint32_t dataType, const void* source, const CRegistryLock* lock,
                               const SAudioParamChangeContext& context)
{
    CRegistryLock scope(this, lock);
    // A parameter declared with another data type, or not declared yet, ignores the call without
    // an error.
    if (!m_info || m_info->dataType != int32_t(dataType)) return;
    // The length is left alone, so elements behind this one stay. An element past the group's end
    // takes the widened path in setValues.
    setValues(makeChange(group, element, 1, false, source ? source : this, m_info->format(), &key, &items),
              scope.inForce(), context);
}

CString CAudioParam::getStringValue(int32_t group, int32_t element)
{
    CRegistryLock scope(this);
    if (!m_info || m_info->dataType != int32_t(kParamDataString)) return CString();
    // Without a format or a found element the key of 0.0 is looked up, and the item list decides
    // which text that gives.
    double value = 0.0;
    if (m_values.isFormatSet())
    {
        const double* found = m_values.findElement(group, element);
        value = found ? *found : 0.0;
    }
    return m_values.items().getString(CAudioParamData::keyOf(value));
}

// --- resets ---

void CAudioParam::setFallbackElement(int32_t group, int32_t element, int32_t fallbackIndex, bool setLength,
                                     const CRegistryLock* lock, const SAudioParamChangeContext& context)
{
    const double* fallback = fallbackElement(m_values, fallbackIndex);
    if (!fallback) return;
    // The fallback pointer leads into the storage that setValues is about to change, so the
    // element is copied out first.
    CSmallArray<double> value;
    appendElement(value, fallback, m_values.elementSize(), m_values.elementSize());
    setValues(makeChange(group, element, 1, setLength, this, m_values.format(), value.data(), &m_values.items()),
              lock, context);
}

void CAudioParam::resetToDefaults(int32_t group, int32_t element, const CRegistryLock* lock,
                                  const SAudioParamChangeContext& context, bool firstDefault)
{
    CRegistryLock scope(this, lock);
    const CRegistryLock* held = scope.inForce();
    // A group the parameter does not hold is ignored rather than created, while a negative group
    // means all of them.
    if (!m_info || (group >= 0 && group >= m_values.groupCount())) return;

    auto resetGroup = [&](int32_t g) {
        // The change covers the group's default elements and sets the length, so extra elements
        // go: with 2 defaults, a group of 5 shrinks to 2. Without defaults the count is 0.
        const int32_t count = m_defaults.isFormatSet() ? m_defaults.elementCount(g) : 0;
        setValues(makeChange(g, 0, count, true, this, m_defaults.format(), m_defaults.groupValues(g),
                             &m_defaults.items()),
                  held, context);
    };
    if (group < 0)
    {
        // The larger count covers groups found on one side only. With 4 current groups and 2
        // default groups, all 4 are reset.
        const int32_t n = std::max(m_values.groupCount(), m_defaults.groupCount());
        for (int32_t g = 0; g < n; ++g)
            resetGroup(g);
        return;
    }
    if (element < 0)
    {
        resetGroup(group);
        return;
    }

    // The elements before it, one by one, from the fallback.
    for (int32_t e = std::min(m_values.elementCount(group), element); e < element;)
    {
        setFallbackElement(group, e, e, false, held, context);
        const int32_t now = m_values.elementCount(group);
        // The count is read again after each write. If it did not grow, the loop would ask for the
        // same element for ever, so it stops here.
        if (now <= e) break; // the change was refused
        e = now;
    }

    // With firstDefault the target takes the first default of group 0, whichever group and element
    // it is. Otherwise it takes the default at its own position.
    const int32_t sourceGroup = firstDefault ? 0 : group;
    const int32_t sourceElement = firstDefault ? 0 : element;
    if (m_defaults.isFormatSet() && m_defaults.elementCount(sourceGroup) > sourceElement)
    {
        CSmallArray<double> value;
        appendElement(value, m_defaults.findElement(sourceGroup, sourceElement), m_defaults.elementSize(),
                      m_defaults.elementSize());
        setValues(makeChange(group, element, 1, false, this, m_defaults.format(), value.data(), &m_defaults.items()),
                  held, context);
    }
    else
        setFallbackElement(group, element, sourceElement, false, held, context);
}

void CAudioParam::resetToFallback(int32_t group, int32_t element, bool setLength, const CRegistryLock* lock,
                                  const SAudioParamChangeContext& context)
{
    CRegistryLock scope(this, lock);
    const CRegistryLock* held = scope.inForce();
    if (!m_info) return;
    const SAudioParamFormat format = m_values.format();
    const CAudioParamData* items = &m_values.items();
    const int32_t fallbackCount = fallbackElements(m_values);
    // The fallback is copied: a change of group 0 may not read the array it rebuilds.
    CSmallArray<double> fallback;
    for (int32_t i = 0; i < m_values.fallbackCount(); ++i)
        fallback.add(m_values.fallbackValues()[i]);
    const CAudioParamStorage& declared = m_info->defaults;

    // A group without elements reads through to the fallback, so emptying it is enough to reset
    // it.
    auto emptyGroup = [&](int32_t g) {
        setValues(makeChange(g, 0, 0, true, this, format, nullptr, items), held, context);
    };
    auto fallbackGroup = [&](int32_t g) {
        setValues(makeChange(g, 0, fallbackCount, true, this, format, fallback.data(), items), held, context);
    };

    if (group < 0)
    {
        // At least one group is written, so group 0 receives the fallback even when no group
        // exists yet. The groups after it are emptied and read the same values through the
        // fallback.
        const int32_t n = std::max(1, m_values.groupCount());
        for (int32_t g = 0; g < n; ++g)
            g == 0 ? fallbackGroup(0) : emptyGroup(g);
        return;
    }
    if (element == -1)
    {
        if (group == 0)
            fallbackGroup(0);
        else if (group == SAudioParamChange::kWholeSet)
            setValues(makeChange(group, 0, declared.elementCount(0), true, this, m_info->format(),
                                 declared.groupValues(0), &declared.items()),
                      held, context);
        else
            emptyGroup(group);
        return;
    }
    if (group != SAudioParamChange::kWholeSet)
    {
        // The first fallback element is used for whatever element is asked for, unlike
        // resetToDefaults, which starts from the element's own index.
        setFallbackElement(group, element, 0, setLength, held, context);
        return;
    }
    // Element 0 of the whole set reduces the set to the first declared element. If the declaration
    // has none, the set stays as it is.
    if (element < 1)
    {
        if (declared.elementCount(0) < 1) return;
        setValues(makeChange(group, 0, 1, true, this, m_info->format(), declared.groupValues(0), &declared.items()),
                  held, context);
        return;
    }
    // The whole set can grow only by one element at its end. With 2 fallback elements, element 2
    // is accepted, while 1 and 3 are logged and change nothing.
    if (element != fallbackCount)
    {
        logUnexpected(CString("Unexpected Element ") + CString::fromInt(element) + " (expected " +
                      CString::fromInt(fallbackCount) + "), param '" + getFullName() + "'.");
        return;
    }
    // The fallback elements, then element n of the declared group 0 (its element 0 when it has no more).
    const int32_t size = m_info->format().elementSize;
    const int32_t declaredIndex = declared.elementCount(0) > element ? element : 0;
    CSmallArray<double> values;
    CAudioParamData newItems;
    // Starting from a copy of the current items keeps the copied fallback keys valid. Only the
    // declared element's item has to be imported under a key of this list.
    if (format.hasItems()) newItems = *items;
    for (int32_t e = 0; e < element; ++e)
        appendElement(values, fallback.data() + int64_t(e) * m_values.elementSize(), m_values.elementSize(), size);
    const double* last = declared.findElement(0, declaredIndex);
    if (format.hasItems())
        values.add(newItems.importOrAddEmpty(last ? CAudioParamData::keyOf(*last) : 0, &declared.items(),
                                             format.dataType));
    else
        appendElement(values, last, declared.elementSize(), size);
    setValues(makeChange(group, 0, element + 1, true, this, m_info->format(), values.data(),
                         format.hasItems() ? &newItems : items),
              held, context);
}

// --- saved blocks ---

void CAudioParam::saveValues(CByteBuffer& out, const CRegistryLock* lock, int32_t group)
{
    CRegistryLock scope(this, lock);
    if (!m_info) return;
    CWriteSeqBuffer buffer;
    // The name goes ahead of the values, and loadValues reads the block in the same order.
    CError* error = buffer.writeString(m_info->name);
    if (!error) error = m_values.save(buffer, group);
    if (error)
    {
        // The method returns nothing, so the error ends here: it is logged and then released,
        // because no caller could release it.
        error = ULM_ERROR_PASS(error, kUnit, getFullName());
        CError::log(error);
        CError::release(error);
    }
    buffer.getContents(out);
}

CError* CAudioParam::loadValues(const CByteBuffer& block, const CRegistryLock* lock, bool toDefaults,
                                const SAudioParamChangeContext& context, int32_t group, int32_t element,
                                bool setLength)
{
    CRegistryLock scope(this, lock);
    const CRegistryLock* held = scope.inForce();
    CMemoryReader in(block.data(), block.size());
    CString savedName;
    // The saved name is read only to move the reader on to the values. It is not compared, so a
    // block saved under another name loads as well.
    if (CError* error = in.readString(savedName)) return ULM_ERROR_PASS(error, kUnit, getFullName());

    if (toDefaults)
    {
        // Loading defaults changes only what later resets use. The current values stay, and
        // nothing is forwarded, announced or recorded.
        if (CError* error = m_defaults.load(in)) return ULM_ERROR_PASS(error, kUnit, getFullName());
        if (m_info) m_defaults.clampToLimits(*m_info);
        return nullptr;
    }

    if (group == -1)
    {
        // The load is all or nothing: the values before are kept aside and recorded only once it succeeded.
        CAudioParamStorage before;
        if (context.changeSet) before = m_values;
        const int32_t oldCount = m_values.groupCount();
        if (CError* error = m_values.load(in)) return ULM_ERROR_PASS(error, kUnit, getFullName());
        if (m_info) m_values.clampToLimits(*m_info);
        // One value set for every group: values a store holds for other groups (an older form) are nobody's
        // and are not kept.
        if (m_info && m_info->singleGroup && m_values.groupCount() > 1) m_values.setGroupCount(1);
        const int32_t newCount = m_values.groupCount();
        if (context.changeSet)
        {
            const CString& name = getFullName();
            // The flag marks groups that did not exist on that side of the load. Going from 3
            // groups to 5, groups 3 and 4 are flagged in the state before. Going from 5 to 3, they
            // are flagged in the state after.
            for (int32_t g = 0; g < oldCount; ++g)
                CAudioParamUndo::recordBefore(context.changeSet, name, g, before, false);
            for (int32_t g = oldCount; g < newCount; ++g)
                CAudioParamUndo::recordBefore(context.changeSet, name, g, m_values, true);
            for (int32_t g = 0; g < newCount; ++g)
                CAudioParamUndo::recordAfter(context.changeSet, name, g, m_values, false);
            for (int32_t g = newCount; g < oldCount; ++g)
                CAudioParamUndo::recordAfter(context.changeSet, name, g, before, true);
        }
        for (int32_t g = 0; g < newCount; ++g)
        {
            const SAudioParamChange c = makeChange(g, 0, m_values.elementCount(g), true, this, m_values.format(),
                                                   m_values.groupValues(g), &m_values.items());
            forward(c, context);
            announce(c, held, context, true);
        }
        // Groups that the load removed are sent as empty changes, so that the audio side and the
        // listeners drop their elements too.
        for (int32_t g = newCount; g < oldCount; ++g)
        {
            const SAudioParamChange c = makeChange(g, 0, 0, true, this, m_values.format(), nullptr, &m_values.items());
            forward(c, context);
            announce(c, held, context, false);
        }
        return nullptr;
    }

    if (!m_info) return nullptr;
    CAudioParamStorage loaded;
    // The declared format is set before the block is read into this separate storage, so a failing
    // load leaves the current values untouched.
    loaded.reset(m_info->format());
    if (CError* error = loaded.load(in)) return ULM_ERROR_PASS(error, kUnit, getFullName());
    loaded.clampToLimits(*m_info);
    // A block without a first element has nothing to copy, so the target is reset to the fallback
    // instead.
    if (loaded.groupCount() < 1 || loaded.elementCount(0) < 1)
    {
        resetToFallback(group, element, setLength, held, context);
        return nullptr;
    }

    const SAudioParamFormat format = loaded.format();
    const double* first = loaded.groupValues(0);
    SAudioParamChange c;
    // The widened whole set below points into this array, so it is declared outside the branches
    // and lasts until setValues has returned.
    CSmallArray<double> values;
    // The block's first group is the source in all cases: all its elements for element -1,
    // otherwise just its first one, whatever element is the target.
    if (element == -1)
        c = makeChange(group, 0, loaded.elementCount(0), true, this, format, first, &loaded.items());
    else if (group != SAudioParamChange::kWholeSet)
        c = makeChange(group, element, 1, setLength, this, format, first, &loaded.items());
    else if (element < 1)
        c = makeChange(group, 0, 1, true, this, format, first, &loaded.items());
    else
    {
        const int32_t fallbackCount = fallbackElements(m_values);
        if (element != fallbackCount)
        {
            logUnexpected(CString("Unexpected LoadElement ") + CString::fromInt(element) + " (expected " +
                          CString::fromInt(fallbackCount) + ").");
            return nullptr;
        }
        // The fallback elements (their items copied into the loaded list), then the loaded element.
        const int32_t size = format.elementSize;
        for (int32_t e = 0; e < element; ++e)
        {
            const double* fallback = m_values.fallbackValues() + int64_t(e) * m_values.elementSize();
            // The fallback keys belong to the current item list, while the change will carry the
            // loaded one, so each item is imported and gets a key there.
            if (format.hasItems())
                values.add(loaded.items().importOrAddEmpty(CAudioParamData::keyOf(*fallback), &m_values.items(),
                                                           format.dataType));
            else
                appendElement(values, fallback, m_values.elementSize(), size);
        }
        appendElement(values, first, size, size);
        c = makeChange(group, 0, element + 1, true, this, format, values.data(), &loaded.items());
    }
    setValues(c, held, context);
    return nullptr;
}

// --- declaration ---

void CAudioParam::setInfo(const CAudioParamInfo& info, const CRegistryLock* lock,
                          const SAudioParamChangeContext& context)
{
    CRegistryLock scope(this, lock);
    const CRegistryLock* held = scope.inForce();
    // The same name and format count as the same declaration, so the current values survive a
    // repeated call and the earlier info object stays in use.
    if (m_info && m_info->name == info.name && m_info->format() == info.format()) return;
    // Installing code reads m_info under the lock; lock-free checks see no declaration until the values,
    // defaults and program registry are in, so that they wait on the lock meanwhile.
    m_installedInfo.store(nullptr, std::memory_order_relaxed);
    // Only the address is kept, so the info object must live as long as this parameter uses it.
    m_info = &info;

    m_programRegistry = nullptr;
    // Only a parameter with one float per element can act as a program selector. The lookup leaves
    // null when the name finds nothing or finds an object of another class.
    if (!info.programRegistry.isEmpty() && info.elementSize == 1 && info.dataType == int32_t(kParamDataFloat) &&
        m_collector)
        m_programRegistry = dynamic_cast<CAudioParamRegistry*>(m_collector->findObject(info.programRegistry));

    // The change set is left out, so installing a declaration creates no undo records. The other
    // settings are the caller's.
    const SAudioParamChangeContext installing{nullptr, context.changeList, context.direct, context.quiet};
    const CAudioParamStorage& declared = info.defaults;
    for (int32_t i = 0; i < declared.groupCount(); ++i)
    {
        const SAudioParamChange c =
            makeChange(i == 0 ? SAudioParamChange::kWholeSet : i, 0, declared.elementCount(i), true, this,
                       info.format(), declared.groupValues(i), &declared.items());
        setValues(c, held, installing);
        m_defaults.applyChange(c);
    }
    // The release store comes last, so a thread that loads this pointer with acquire order also
    // sees the values and defaults written before it.
    m_installedInfo.store(&info, std::memory_order_release);
}

bool CAudioParam::findInfoByRemap(const SAudioParamRemapPair* pairs, int32_t count, const CRegistryLock* lock,
                                  const SAudioParamChangeContext& context)
{
    CRegistryLock scope(this, lock);
    // An existing declaration is kept and counts as success. The remapping is tried only for a
    // parameter that has none.
    if (m_info) return true;
    const CAudioParamDef* def = findDefByRemap(getFullName(), pairs, count);
    if (!def) return false;
    setInfo(def->getInfo(), scope.inForce(), context);
    return true;
}

const CAudioParamDef* CAudioParam::findDefByRemap(const CString& name, const SAudioParamRemapPair* pairs,
                                                  int32_t count)
{
    CObject* shared = CObject::getSharedRoot();
    for (int32_t i = 0; shared && i < count; ++i)
    {
        const CString& prefix = pairs[i].prefix;
        // The length is compared first, so a name shorter than the prefix is not cut.
        if (name.length() < prefix.length() || name.mid(0, prefix.length()) != prefix) continue;
        // With the prefix "a/" and the replacement "b/c/", the name "a/x" becomes "b/c/x". The
        // rest of the name stays as it is.
        const CString rewritten = pairs[i].replacement + name.mid(prefix.length(), name.length() - prefix.length());
        // The first pair that leads to a definition wins, so the order of the pairs matters. A
        // matching prefix that finds none lets the next pair try.
        if (const auto* def = dynamic_cast<const CAudioParamDef*>(shared->findObject(rewritten))) return def;
    }
    return nullptr;
}

void CAudioParam::addFilter(CAudioParamFilter* filter, const CRegistryLock* lock)
{
    CRegistryLock scope(this, lock);
    const CRegistryLock* held = scope.inForce();
    if (!filter) return;
    m_filters.add(filter);
    // Without a declaration there is no format to send, so the filter's first run comes with the
    // first announced change.
    if (!m_info) return;

    // The first run sees the whole set, then every group, and goes straight to the audio side.
    const SAudioParamChangeContext direct{nullptr, nullptr, 1};
    const SAudioParamFormat format = m_info->format();
    // The fallback keys name items of the current values, so those items travel with them.
    filter->onInputChanged(held,
                           makeChange(SAudioParamChange::kWholeSet, 0, fallbackElements(m_values), true, this, format,
                                      m_values.fallbackValues(), &m_values.items()),
                           direct);
    for (int32_t g = 0; g < m_values.groupCount(); ++g)
        filter->onInputChanged(held,
                               makeChange(g, 0, m_values.elementCount(g), true, this, format, m_values.groupValues(g),
                                          &m_values.items()),
                               direct);
}

void CAudioParam::removeFilter(CAudioParamFilter* filter, const CRegistryLock* lock)
{
    CRegistryLock scope(this, lock);
    const int32_t i = m_filters.indexOf(filter);
    if (i >= 0) m_filters.removeAt(i);
}

void CAudioParam::markPresetNamesUser(const CRegistryLock* lock, int32_t group, CAudioParamSnapshot* changeSet)
{
    CRegistryLock scope(this, lock);
    std::lock_guard guard(m_registryMutex);
    static const CString kUser("User");
    for (int32_t i = 0; i < m_registries.count(); ++i)
    {
        CAudioParamRegistry* registry = m_registries[i];
        CAudioParam* presetName = registry->getPresetNameParam();
        if (!presetName || !m_info) continue;
        // A registry is affected only if its presets can hold this parameter: a storable one, or a
        // global one where the registry stores globals.
        if (!m_info->storable && !(registry->isGlobalParamStorable() && m_info->global)) continue;

        // The name parameter is locked while this parameter's lock and the registry list's mutex
        // are held. New code that needs several of them must keep this order, or two threads can
        // wait for each other.
        CRegistryLock nameLock(presetName);
        const CAudioParamInfo* nameInfo = presetName->m_info;
        if (!nameInfo || nameInfo->dataType != int32_t(kParamDataString)) continue;
        const CAudioParamStorage& names = presetName->m_values;
        double key = 0.0;
        if (names.isFormatSet())
        {
            const double* found = names.findElement(group, 0);
            key = found ? *found : 0.0;
        }
        // A name that already reads "User" is left alone, so repeated edits cause no further
        // changes, announcements or undo records.
        if (names.items().getString(CAudioParamData::keyOf(key)) == kUser) continue;
        CAudioParamData items;
        const double userKey = items.addString(kUser);
        // The name's lock is passed on so that setValues does not take it again. The change set
        // lets the renaming be undone together with the edit that caused it.
        presetName->setValues(makeChange(group, 0, 1, false, this, nameInfo->format(), &userKey, &items), &nameLock,
                              {changeSet, nullptr, 0});
    }
}

} // namespace ulm
