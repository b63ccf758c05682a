// What a host hands a plug-in: a recording component handler, parameter-change queues and an empty event
// list. Used by the command-line host and the conformance suite.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstunits.h"

namespace ulm::vst3host {

// Objects of the host that live as long as their owner: references are counted but never free them.
#define ULM_VST3HOST_OWNED_REFCOUNT                                                                                 \
    Steinberg::uint32 PLUGIN_API addRef() override { return ++m_refs; }                                           \
    Steinberg::uint32 PLUGIN_API release() override { return --m_refs; }                                         \
    std::atomic<Steinberg::uint32> m_refs{1};

// Records every call the plug-in makes; offers IUnitHandler only when switched on. Like a host that holds its
// own lock while it calls the plug-in and takes it again to act on a restart, it notes every restart that comes
// on a thread while that thread is inside one of its calls into the plug-in (a real host of that kind would
// wait for ever there).
class ComponentHandler final : public Steinberg::Vst::IComponentHandler, public Steinberg::Vst::IUnitHandler
{
public:
    enum class Kind
    {
        beginEdit,
        performEdit,
        endEdit,
        restartComponent,
        notifyUnitSelection,
        notifyProgramListChange
    };
    struct Call
    {
        Kind kind;
        Steinberg::int32 id;        // parameter id, restart flags, unit id or program list id
        Steinberg::Vst::ParamValue value; // performEdit's value, the program index of a list change
    };

    void offerUnitHandler(bool on) { m_unitHandler = on; }
    std::vector<Call> calls() const;
    void clear();

    // While one lives, the calling thread is inside the host's call named what (a literal).
    class HostCall
    {
    public:
        explicit HostCall(const char* what) noexcept;
        ~HostCall();
        HostCall(const HostCall&) = delete;
        HostCall& operator=(const HostCall&) = delete;

    private:
        const char* m_outer;
    };
    // "restartComponent inside setState", one for each restart that came inside a host call, in order.
    std::vector<std::string> callsInsideHostCalls() const;
    // How many restarts so far told of a new latency.
    uint64_t latencyRestarts() const { return m_latencyRestarts.load(); }

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    ULM_VST3HOST_OWNED_REFCOUNT

    Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id,
                                              Steinberg::Vst::ParamValue valueNormalized) override;
    Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32 flags) override;
    Steinberg::tresult PLUGIN_API notifyUnitSelection(Steinberg::Vst::UnitID unitId) override;
    Steinberg::tresult PLUGIN_API notifyProgramListChange(Steinberg::Vst::ProgramListID listId,
                                                          Steinberg::int32 programIndex) override;

private:
    void record(Kind kind, Steinberg::int32 id, double value);

    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
    std::vector<std::string> m_inside;
    std::atomic<bool> m_unitHandler{false};
    std::atomic<uint64_t> m_latencyRestarts{0};
};

// The points of one parameter for one block, in the order added (the host adds them by rising offset).
class ParamValueQueue final : public Steinberg::Vst::IParamValueQueue
{
public:
    explicit ParamValueQueue(Steinberg::int32 capacity = 64) { m_points.reserve(size_t(capacity)); }
    void reset(Steinberg::Vst::ParamID id)
    {
        m_id = id;
        m_points.clear();
    }

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    ULM_VST3HOST_OWNED_REFCOUNT

    Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return m_id; }
    Steinberg::int32 PLUGIN_API getPointCount() override { return Steinberg::int32(m_points.size()); }
    Steinberg::tresult PLUGIN_API getPoint(Steinberg::int32 index, Steinberg::int32& sampleOffset,
                                           Steinberg::Vst::ParamValue& value) override;
    // Full queues refuse further points, so the audio thread never allocates.
    Steinberg::tresult PLUGIN_API addPoint(Steinberg::int32 sampleOffset, Steinberg::Vst::ParamValue value,
                                           Steinberg::int32& index) override;

private:
    struct Point
    {
        Steinberg::int32 offset;
        Steinberg::Vst::ParamValue value;
    };
    Steinberg::Vst::ParamID m_id = 0;
    std::vector<Point> m_points;
};

class ParameterChanges final : public Steinberg::Vst::IParameterChanges
{
public:
    explicit ParameterChanges(Steinberg::int32 capacity = 64) : m_queues(size_t(capacity)) {}
    void clear() { m_count = 0; }
    // The queue of id (added when missing), or null when every queue is taken.
    ParamValueQueue* queueFor(Steinberg::Vst::ParamID id);
    // Adds one point; false when there is no room.
    bool add(Steinberg::Vst::ParamID id, Steinberg::int32 offset, Steinberg::Vst::ParamValue value);

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    ULM_VST3HOST_OWNED_REFCOUNT

    Steinberg::int32 PLUGIN_API getParameterCount() override { return m_count; }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData(Steinberg::int32 index) override;
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData(const Steinberg::Vst::ParamID& id,
                                                                  Steinberg::int32& index) override;

private:
    std::vector<ParamValueQueue> m_queues;
    Steinberg::int32 m_count = 0;
};

// No events in; events out are dropped.
class EmptyEventList final : public Steinberg::Vst::IEventList
{
public:
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    ULM_VST3HOST_OWNED_REFCOUNT

    Steinberg::int32 PLUGIN_API getEventCount() override { return 0; }
    Steinberg::tresult PLUGIN_API getEvent(Steinberg::int32, Steinberg::Vst::Event&) override
    {
        return Steinberg::kInvalidArgument;
    }
    Steinberg::tresult PLUGIN_API addEvent(Steinberg::Vst::Event&) override { return Steinberg::kResultFalse; }
};

} // namespace ulm::vst3host
