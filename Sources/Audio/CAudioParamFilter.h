// Derived values: a filter computes destination parameters from source parameters whenever a source changes.
// Parameters call onInputChanged of every filter that takes them as input; the kinds (ParamFilters/) say how
// the destination values follow from the sources.
//
// A run holds the locks of all inputs and then all outputs, each list in its order, and sets the outputs with
// the caller's change list and direct flag but never into the caller's undo record: undoing the source change
// runs the filter again. The outputs' own filters run in turn inside those locks.
//
// A change of input i arrives with input i already locked, so the inputs before it would be locked out of
// order: they are only taken when free. When one is held elsewhere (another thread changing it, which would
// wait for input i), the run is given up and done again after the collector's last scope closes, with every
// lock taken in order. A call for it that the audio thread's full notice queue refuses is asked for again by
// the filter's next run.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CCheckedObject.h"
#include "Core/CString.h"

namespace ulm {

class CAudioParam;
class CAudioParamCollector;
class CAudioParamFilterDef;
class CAudioParamInfo;
class CAudioParamStorage;
class CError;
class CRegistryLock;
struct SAudioParamChange;
struct SAudioParamChangeContext;

// One input or output parameter during a run, held under lock.
struct SAudioParamFilterView
{
    CAudioParam* param = nullptr;
    const CAudioParamInfo* info = nullptr;
    const CAudioParamStorage* values = nullptr;
    const CRegistryLock* lock = nullptr;

    // Value 0 of element e of group g: the group's element when the values have their format and the group
    // holds it, else fallback element e, else the first fallback value; 0 without format.
    double valueAt(int32_t g, int32_t e) const noexcept;
};

class CAudioParamFilter : public CCheckedObject
{
public:
    // The most sources, and the most destinations, a filter takes.
    static constexpr int32_t kMaxParams = 9;

    CAudioParamFilter() = default;
    // Leaves the inputs' filter lists when attached.
    ~CAudioParamFilter() override;
    // Leaves them now: before a filter is deleted while other threads may run its inputs' filters, so that no
    // thread calls into a filter whose destruction has begun.
    void detach();
    CAudioParamFilter(const CAudioParamFilter&) = delete;
    CAudioParamFilter& operator=(const CAudioParamFilter&) = delete;

    // Checks the counts and finds the parameters by their full names (aliases followed). The kinds that read
    // attributes of their definition do it here.
    [[nodiscard]] virtual CError* init(const CAudioParamFilterDef* definition, CAudioParamCollector* collector,
                                       const CPtrArray<CString>& sources, const CPtrArray<CString>& destinations);
    // How many sources and destinations the kind needs at least.
    virtual int32_t getInputCount() const { return 0; }
    virtual int32_t getOutputCount() const { return 0; }

    // Joins every input's filter list (each runs the filter once over its current values).
    void update();
    // A source changed: lock is the lock in force on that source, change and context are the source's.
    virtual void onInputChanged(const CRegistryLock* lock, const SAudioParamChange& change,
                                const SAudioParamChangeContext& context);

    // Computes and sets the outputs after a change of an input. The base maps element by element (mapValue)
    // over the change's range, grown to the longest input group for a set-length change.
    virtual void applyChange(const SAudioParamFilterView* inputs, int32_t inputCount,
                             const SAudioParamFilterView* outputs, int32_t outputCount,
                             const SAudioParamChange& change, const SAudioParamChangeContext& context);
    // The values of the first outputs for element (group, element); returns how many it wrote into out (room
    // for kMaxParams). The base produces none.
    virtual int32_t mapValue(const SAudioParamFilterView* inputs, int32_t inputCount, int32_t group,
                             int32_t element, double* out);

    bool isAttached() const noexcept { return m_attached != 0; }
    const CAudioParamFilterDef* getDefinition() const noexcept { return m_definition; }
    CAudioParamCollector* getCollector() const noexcept { return m_collector; }
    const CArray<CAudioParam*, 8>& inputs() const noexcept { return m_inputs; }
    const CArray<CAudioParam*, 8>& outputs() const noexcept { return m_outputs; }

protected:
    // Sets one output to a single-element result: group, first element 0, count 1, set-length, the source
    // change's source, the output's format. Nothing for an output without float values.
    static void setResult(const SAudioParamFilterView& output, int32_t group, double result,
                          const SAudioParamChange& change, const SAudioParamChangeContext& context);

private:
    struct SRerun;

    // The deferred run: every group of the inputs in the mask, not collected and not direct.
    void rerun(uint32_t inputMask);

    uint8_t m_attached = 0;
    SRerun* m_rerun = nullptr;
    const CAudioParamFilterDef* m_definition = nullptr;
    CAudioParamCollector* m_collector = nullptr;
    CArray<CAudioParam*, 8> m_inputs;
    CArray<CAudioParam*, 8> m_outputs;
};

} // namespace ulm
