/*
 * Computes output parameters from input parameters whenever an input changes. init resolves the
 * names through the collector, and update then registers the filter with each input. A change
 * arrives in onInputChanged, which locks the parameters, builds views of them and lets applyChange
 * map the values and write the outputs. Locks are taken in list order, inputs before outputs;
 * where waiting would break that order, the run is put off to a posted call that ends in rerun.
 * SRerun carries the put-off inputs and may outlive the filter.
 */
#include "Audio/CAudioParamFilter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <optional>

#include "Audio/CAudioExtParamHostBridge.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Core/CError.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "Audio/CAudioParamFilter";

// The locks of one run, released in reverse order of taking.
class CRunLocks
{
public:
    CRunLocks() = default;
    CRunLocks(const CRunLocks&) = delete;
    CRunLocks& operator=(const CRunLocks&) = delete;
    ~CRunLocks()
    {
        while (m_count > 0)
            m_locks[--m_count].reset();
    }

    // Takes param's lock unless outer already holds it; the token that stands for it.
    const CRegistryLock* take(CAudioParam* param, const CRegistryLock* outer)
    {
        // The slots sit in a fixed array, so the returned token stays valid until this object is
        // destroyed. The array has room for the inputs and outputs of one run, each limited to
        // kMaxParams by init.
        return &m_locks[m_count++].emplace(param, outer);
    }
    // The same without waiting; null when the lock is held elsewhere.
    const CRegistryLock* tryTake(CAudioParam* param, const CRegistryLock* outer)
    {
        std::optional<CRegistryLock>& slot = m_locks[m_count];
        // A slot counts only once its lock is held; after a failed try it is emptied and serves
        // the next call.
        if (!slot.emplace(param, outer, std::try_to_lock).held())
        {
            slot.reset();
            return nullptr;
        }
        ++m_count;
        return &*slot;
    }

private:
    std::optional<CRegistryLock> m_locks[2 * CAudioParamFilter::kMaxParams];
    int32_t m_count = 0;
};

enum class ERun
{
    kReady,
    kNoFormat, // a parameter without format: nothing to compute
    kBusy      // a lock that may not be waited for is held elsewhere
};

// Views of params under locks taken in list order, those before index tryBefore only when free.
ERun takeViews(const CArray<CAudioParam*, 8>& params, const CRegistryLock* outer, CRunLocks& locks,
               SAudioParamFilterView* views, int32_t tryBefore = -1)
{
    // On an early return, the locks taken so far stay in the caller's CRunLocks and are released
    // with it. Views beyond the failing one are not filled in, so the views may be used only after
    // kReady.
    for (int32_t i = 0; i < params.count(); ++i)
    {
        SAudioParamFilterView& view = views[i];
        view.param = params[i];
        view.lock = i < tryBefore ? locks.tryTake(view.param, outer) : locks.take(view.param, outer);
        if (!view.lock) return ERun::kBusy;
        view.info = view.param->getInfo();
        view.values = &view.param->values();
        if (!view.values->isFormatSet()) return ERun::kNoFormat;
    }
    return ERun::kReady;
}

} // namespace

// The deferred run, shared by the filter and a pending deferred call: whichever lets go last deletes it.
struct CAudioParamFilter::SRerun : CAudioExtParamHostBridge
{
    explicit SRerun(CAudioParamFilter* owner) : filter(owner) {}

    void release() noexcept
    {
        // fetch_sub returns the count before the subtraction, so 1 means this was the last
        // reference.
        if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

    // The arguments are ignored, because what has to be recomputed travels in inputs.
    void performParamEdit(uint32_t, double) override
    {
        // Cleared before the mask is taken: a bit set after the exchange then finds posted false
        // and can ask for another call. In the other order, such a bit could be left with no call
        // to pick it up.
        posted.store(false);
        const uint32_t mask = inputs.exchange(0, std::memory_order_acq_rel);
        {
            // Held throughout the rerun, so a filter being destroyed waits here until it ends. The
            // guard's scope closes before release, which may delete the mutex along with this
            // object.
            std::lock_guard guard(mutex);
            if (filter && mask) filter->rerun(mask);
        }
        release();
    }

    std::mutex mutex; // guards filter, which a filter going away clears
    CAudioParamFilter* filter;
    // Starts at 1 for the filter's own reference; each posted call adds one.
    std::atomic<int32_t> refs{1};
    // One bit per input, by its index in the filter's input list.
    std::atomic<uint32_t> inputs{0};
    std::atomic<bool> posted{false};
};

double SAudioParamFilterView::valueAt(int32_t g, int32_t e) const noexcept
{
    return values ? values->getElementValue(g, e, 0.0) : 0.0;
}

CAudioParamFilter::~CAudioParamFilter()
{
    if (m_rerun)
    {
        {
            // Waits for a rerun in progress; a call that arrives later finds no filter and does
            // nothing but release its reference. The scope ends before release, which may delete
            // the mutex.
            std::lock_guard guard(m_rerun->mutex);
            m_rerun->filter = nullptr;
        }
        m_rerun->release();
    }
    detach();
}

void CAudioParamFilter::detach()
{
    // Makes a repeated call harmless, such as the destructor's after an explicit detach.
    if (!m_attached) return;
    {
        CRunLocks locks;
        for (CAudioParam* input : m_inputs)
            input->removeFilter(this, locks.take(input, nullptr));
    }
    m_attached = 0;
}

CError* CAudioParamFilter::init(const CAudioParamFilterDef* definition, CAudioParamCollector* collector,
                                const CPtrArray<CString>& sources, const CPtrArray<CString>& destinations)
{
    m_definition = definition;
    m_collector = collector;
    const int32_t sourceCount = sources.count();
    const int32_t destinationCount = destinations.count();
    // More names than required are accepted, up to kMaxParams, which is the size of the view, lock
    // and row arrays used by a run.
    if (sourceCount < getInputCount())
    {
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CAudioParamFilter_init_NotEnoughSrcParams Not enough source parameters %1 defined "
                         "in the param filter (required %2).",
                         CString::fromInt(sourceCount), CString::fromInt(getInputCount()));
    }
    if (sourceCount > kMaxParams)
    {
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CAudioParamFilter_init_TooManySrcParams Too many source parameters %1 defined in "
                         "the param filter.",
                         CString::fromInt(sourceCount));
    }
    if (destinationCount < getOutputCount())
    {
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CAudioParamFilter_init_NotEnoughDstParams Not enough destination parameters %1 "
                         "defined in the param filter (required %2).",
                         CString::fromInt(destinationCount), CString::fromInt(getOutputCount()));
    }
    if (destinationCount > kMaxParams)
    {
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CAudioParamFilter_init_TooManyDstParams Too many destination parameters %1 "
                         "defined in the param filter.",
                         CString::fromInt(destinationCount));
    }
    m_inputs.clear();
    m_outputs.clear();
    // Without a collector, init succeeds with empty lists, so the counts are checked but no
    // parameter is bound.
    if (!collector) return nullptr;
    for (const CString* name : sources)
        m_inputs.add(collector->findParamRemapped(*name));
    for (const CString* name : destinations)
        m_outputs.add(collector->findParamRemapped(*name));
    return nullptr;
}

void CAudioParamFilter::update()
{
    if (m_attached) return;
    // Created before the filter is registered, since onInputChanged needs it to put off a run. It
    // is kept when the filter detaches and attaches again.
    if (!m_rerun) m_rerun = new SRerun(this);
    CRunLocks locks;
    const CRegistryLock* inputLocks[kMaxParams];
    for (int32_t i = 0; i < m_inputs.count(); ++i)
        inputLocks[i] = locks.take(m_inputs[i], nullptr);
    for (CAudioParam* output : m_outputs)
        locks.take(output, nullptr);
    // Registration begins only once all input and output locks are held, so a run on another
    // thread cannot get its locks while the filter is known to just some of its inputs.
    for (int32_t i = 0; i < m_inputs.count(); ++i)
        m_inputs[i]->addFilter(this, inputLocks[i]);
    m_attached = 1;
}

void CAudioParamFilter::onInputChanged(const CRegistryLock* lock, const SAudioParamChange& change,
                                       const SAudioParamChangeContext& context)
{
    CAudioParam* changed = lock ? lock->inForce()->param() : nullptr;
    // Stays -1 when no lock is given or its parameter is not an input; all locks are then waited
    // for.
    const int32_t changedIndex = changed ? m_inputs.indexOf(changed) : -1;
    ERun state = ERun::kReady;
    {
        CRunLocks locks;
        SAudioParamFilterView inputs[kMaxParams];
        SAudioParamFilterView outputs[kMaxParams];
        // The caller already holds the changed input's lock, so waiting for an input earlier in
        // the list could deadlock with a run that takes them in order. If input 2 changed, inputs
        // 0 and 1 are only tried, while later inputs and all outputs are waited for.
        state = takeViews(m_inputs, lock, locks, inputs, changedIndex);
        if (state == ERun::kReady) state = takeViews(m_outputs, lock, locks, outputs);
        if (state == ERun::kReady)
        {
            const SAudioParamChangeContext run{nullptr, context.changeList, context.direct};
            applyChange(inputs, m_inputs.count(), outputs, m_outputs.count(), change, run);
        }
    }
    if (!m_rerun || !m_collector) return;
    // kBusy can only come from an input before changedIndex, so the index is at least 1 here and
    // the shift is valid.
    if (state == ERun::kBusy)
        m_rerun->inputs.fetch_or(1u << changedIndex, std::memory_order_acq_rel);
    // A rerun put off earlier whose call the full queue refused is asked for again by the next run.
    else if (m_rerun->inputs.load(std::memory_order_acquire) == 0 || m_rerun->posted.load())
        return;
    // The reference travels with the call; it comes back when none went.
    m_rerun->refs.fetch_add(1, std::memory_order_acq_rel);
    // The reference is counted before posting because the call may run and release it before
    // postOnce returns.
    if (!m_collector->postOnce(m_rerun->posted, m_rerun)) m_rerun->release();
}

void CAudioParamFilter::rerun(uint32_t inputMask)
{
    CRunLocks locks;
    SAudioParamFilterView inputs[kMaxParams];
    SAudioParamFilterView outputs[kMaxParams];
    // Starts without a lock of its own, so it can wait for each one in list order and is never
    // busy; only a missing format ends it.
    if (takeViews(m_inputs, nullptr, locks, inputs) != ERun::kReady) return;
    if (takeViews(m_outputs, nullptr, locks, outputs) != ERun::kReady) return;
    for (int32_t i = 0; i < m_inputs.count(); ++i)
    {
        // A mask of 5 recomputes for inputs 0 and 2.
        if (!(inputMask & (1u << i))) continue;
        const CAudioParamStorage& values = *inputs[i].values;
        // A set without groups still gives one change for group 0, so that its emptiness reaches
        // the outputs.
        for (int32_t g = 0; g < std::max(1, values.groupCount()); ++g)
        {
            SAudioParamChange c;
            c.group = g;
            c.elementCount = values.elementCount(g);
            c.setLength = 1;
            c.source = inputs[i].param;
            c.setFormat(values.format());
            // Points into the input's own storage, which stays put because its lock is held for
            // the whole rerun.
            c.values = c.elementCount > 0 ? values.groupValues(g) : nullptr;
            c.items = &values.items();
            applyChange(inputs, m_inputs.count(), outputs, m_outputs.count(), c, {});
        }
    }
}

void CAudioParamFilter::applyChange(const SAudioParamFilterView* inputs, int32_t inputCount,
                                    const SAudioParamFilterView* outputs, int32_t outputCount,
                                    const SAudioParamChange& change, const SAudioParamChangeContext& context)
{
    // A record no value set would take sets nothing either.
    if (!change.isWellFormed()) return;
    // For a whole-set change, values are read from group 0, while the records sent to the outputs
    // keep the original group.
    const int32_t g = change.group == SAudioParamChange::kWholeSet ? 0 : change.group;
    const int32_t first = change.firstElement;
    int32_t count = change.elementCount;
    // A change that sets the length is stretched to the longest input, so that changing a short
    // input does not cut off elements a longer one drives. With input lengths 2 and 6, a change of
    // 2 elements from 0 covers 6; one starting at 2 covers 4. The count never shrinks.
    if (change.setLength)
    {
        int32_t longest = 0;
        for (int32_t i = 0; i < inputCount; ++i)
        {
            const CAudioParamStorage* values = inputs[i].values;
            if (values && values->isFormatSet() && values->elementCount(g) > longest) longest = values->elementCount(g);
        }
        if (longest > first && longest - first > count) count = longest - first;
    }

    // Per output its element values; an element wider than one value keeps its other values, and so does one
    // whose mapped value is not finite (it would reach presets and the audio side).
    CSmallArray<double> values[kMaxParams];
    double row[kMaxParams];
    for (int32_t i = 0; i < count; ++i)
    {
        const int32_t e = first + i;
        // row is not cleared between elements, so entries from produced onwards may be left over
        // from the previous one; the test on o below keeps them out.
        const int32_t produced = mapValue(inputs, inputCount, g, e, row);
        for (int32_t o = 0; o < outputCount; ++o)
        {
            const CAudioParamStorage* current = outputs[o].values;
            const int32_t size = outputs[o].info ? outputs[o].info->format().elementSize : 1;
            // Values are laid out element after element: 3 elements of size 2 give 6 values, with
            // mapped results at 0, 2 and 4 and kept ones between.
            for (int32_t p = 0; p < size; ++p)
            {
                const double kept = current ? current->getElementValue(g, e, 0.0, p) : 0.0;
                values[o].add(p == 0 && o < produced && std::isfinite(row[o]) ? row[o] : kept);
            }
        }
    }

    for (int32_t o = 0; o < outputCount; ++o)
    {
        const SAudioParamFilterView& output = outputs[o];
        if (!output.info) continue;
        SAudioParamChange c;
        c.group = change.group;
        c.firstElement = first;
        c.elementCount = count;
        c.setLength = change.setLength;
        c.source = change.source;
        c.setFormat(output.info->format());
        c.values = count > 0 ? values[o].data() : nullptr;
        c.items = change.items;
        output.param->setValues(c, output.lock, context);
    }
}

// A result of 0 means nothing was produced, so applyChange fills the outputs with their present
// values.
int32_t CAudioParamFilter::mapValue(const SAudioParamFilterView*, int32_t, int32_t, int32_t, double*)
{
    return 0;
}

// Writes one result as element 0 of a group and sets the group's length to 1. Outputs that are not
// float are skipped, as their doubles are item keys rather than numbers.
void CAudioParamFilter::setResult(const SAudioParamFilterView& output, int32_t group, double result,
                                  const SAudioParamChange& change, const SAudioParamChangeContext& context)
{
    if (!output.info || output.info->dataType != int32_t(kParamDataFloat)) return;
    const SAudioParamFormat format = output.info->format();
    // A wider element keeps its other values.
    CSmallArray<double> element;
    // The result is the element's first value; for size 3, values 1 and 2 are copied from the
    // output, or are 0 when it has no values.
    element.add(result);
    for (int32_t p = 1; p < format.elementSize; ++p)
        element.add(output.values ? output.values->getElementValue(group, 0, 0.0, p) : 0.0);
    SAudioParamChange c;
    c.group = group;
    c.firstElement = 0;
    c.elementCount = 1;
    c.setLength = 1;
    c.source = change.source;
    c.setFormat(format);
    c.values = element.data();
    // Float values name no items, so there is no list to pass.
    c.items = nullptr;
    output.param->setValues(c, output.lock, context);
}

} // namespace ulm
