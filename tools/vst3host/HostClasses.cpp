/*
 * Implements the objects the host lends a plug-in for its callbacks. The component handler's
 * callbacks go through one mutex-guarded log and report success, while a thread-local name, set by
 * HostCall scopes, lets that log tell which restarts arrive from within a host call on the same
 * thread. Parameter changes live in a fixed pool of queues: queueFor finds or claims one, and both
 * the host's add and the plug-in's addParameterData go through it. The pool and its point lists
 * take no lock, so one thread at a time may use them.
 */
#include "HostClasses.h"

namespace ulm::vst3host {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// The host call the thread is inside, or null.
thread_local const char* t_hostCall = nullptr;

const char* kindName(ComponentHandler::Kind kind)
{
    switch (kind)
    {
    case ComponentHandler::Kind::beginEdit: return "beginEdit";
    case ComponentHandler::Kind::performEdit: return "performEdit";
    case ComponentHandler::Kind::endEdit: return "endEdit";
    case ComponentHandler::Kind::restartComponent: return "restartComponent";
    case ComponentHandler::Kind::notifyUnitSelection: return "notifyUnitSelection";
    case ComponentHandler::Kind::notifyProgramListChange: return "notifyProgramListChange";
    }
    return "?";
}

} // namespace

// Scopes nest: the previous name is kept in the object and put back by the destructor, so after an
// inner "setState" within "process" ends, the thread is inside "process" again. They must
// therefore end in reverse order, on the thread that began them.
ComponentHandler::HostCall::HostCall(const char* what) noexcept : m_outer(t_hostCall)
{
    t_hostCall = what;
}

ComponentHandler::HostCall::~HostCall()
{
    t_hostCall = m_outer;
}

std::vector<std::string> ComponentHandler::callsInsideHostCalls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_inside;
}

std::vector<ComponentHandler::Call> ComponentHandler::calls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

void ComponentHandler::clear()
{
    // Empties both lists under one lock; the latency restart count is left as it is, so a reader
    // compares it with an earlier value.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
    m_inside.clear();
}

void ComponentHandler::record(Kind kind, int32 id, double value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(Call{kind, id, value});
    // A restart makes such a host take its lock again; an edit it takes inside its call.
    if (t_hostCall && kind == Kind::restartComponent)
        m_inside.push_back(std::string(kindName(kind)) + " inside " + t_hostCall);
}

tresult PLUGIN_API ComponentHandler::queryInterface(const TUID iid, void** obj)
{
    QUERY_INTERFACE(iid, obj, FUnknown::iid, IComponentHandler)
    QUERY_INTERFACE(iid, obj, IComponentHandler::iid, IComponentHandler)
    if (m_unitHandler)
    {
        // The macro returns from the function on a match, having added a reference, so falling
        // past it means no match.
        QUERY_INTERFACE(iid, obj, IUnitHandler::iid, IUnitHandler)
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult PLUGIN_API ComponentHandler::beginEdit(ParamID id)
{
    // The log's id is signed: a parameter id above 2147483647 is recorded as negative, 4294967295
    // as -1.
    record(Kind::beginEdit, int32(id), 0.0);
    return kResultOk;
}

tresult PLUGIN_API ComponentHandler::performEdit(ParamID id, ParamValue value)
{
    record(Kind::performEdit, int32(id), value);
    return kResultOk;
}

tresult PLUGIN_API ComponentHandler::endEdit(ParamID id)
{
    record(Kind::endEdit, int32(id), 0.0);
    return kResultOk;
}

tresult PLUGIN_API ComponentHandler::restartComponent(int32 flags)
{
    record(Kind::restartComponent, flags, 0.0);
    if (flags & Steinberg::Vst::kLatencyChanged) ++m_latencyRestarts;
    return kResultOk;
}

tresult PLUGIN_API ComponentHandler::notifyUnitSelection(UnitID unitId)
{
    record(Kind::notifyUnitSelection, unitId, 0.0);
    return kResultOk;
}

tresult PLUGIN_API ComponentHandler::notifyProgramListChange(ProgramListID listId, int32 programIndex)
{
    record(Kind::notifyProgramListChange, listId, programIndex);
    return kResultOk;
}

tresult PLUGIN_API ParamValueQueue::queryInterface(const TUID iid, void** obj)
{
    QUERY_INTERFACE(iid, obj, FUnknown::iid, IParamValueQueue)
    QUERY_INTERFACE(iid, obj, IParamValueQueue::iid, IParamValueQueue)
    *obj = nullptr;
    return kNoInterface;
}

tresult PLUGIN_API ParamValueQueue::getPoint(int32 index, int32& sampleOffset, ParamValue& value)
{
    if (index < 0 || index >= getPointCount())
        return kInvalidArgument;
    sampleOffset = m_points[size_t(index)].offset;
    value = m_points[size_t(index)].value;
    return kResultOk;
}

tresult PLUGIN_API ParamValueQueue::addPoint(int32 sampleOffset, ParamValue value, int32& index)
{
    // clear() keeps a vector's capacity, so the room reserved at construction serves every block
    // and push_back below never reallocates.
    if (m_points.size() == m_points.capacity())
        return kResultFalse;
    index = int32(m_points.size());
    m_points.push_back(Point{sampleOffset, value});
    return kResultOk;
}

// A linear search over the first m_count queues; those beyond may still hold an earlier block's
// points, which reset drops when a queue is claimed. With 64 queues, a 65th distinct id gets null,
// while ids already present are still found.
ParamValueQueue* ParameterChanges::queueFor(ParamID id)
{
    for (int32 i = 0; i < m_count; ++i)
        if (m_queues[size_t(i)].getParameterId() == id)
            return &m_queues[size_t(i)];
    if (m_count == int32(m_queues.size()))
        return nullptr;
    ParamValueQueue& q = m_queues[size_t(m_count++)];
    q.reset(id);
    return &q;
}

bool ParameterChanges::add(ParamID id, int32 offset, ParamValue value)
{
    ParamValueQueue* q = queueFor(id);
    int32 index = 0;
    return q && q->addPoint(offset, value, index) == kResultOk;
}

tresult PLUGIN_API ParameterChanges::queryInterface(const TUID iid, void** obj)
{
    QUERY_INTERFACE(iid, obj, FUnknown::iid, IParameterChanges)
    QUERY_INTERFACE(iid, obj, IParameterChanges::iid, IParameterChanges)
    *obj = nullptr;
    return kNoInterface;
}

IParamValueQueue* PLUGIN_API ParameterChanges::getParameterData(int32 index)
{
    // The bound is the count in use, not the pool's size, so stale queues stay hidden after
    // clear().
    return index >= 0 && index < m_count ? &m_queues[size_t(index)] : nullptr;
}

IParamValueQueue* PLUGIN_API ParameterChanges::addParameterData(const ParamID& id, int32& index)
{
    ParamValueQueue* q = queueFor(id);
    // The queue's distance from the pool's start is its index, the same one getParameterData
    // takes.
    index = q ? int32(q - m_queues.data()) : -1;
    return q;
}

tresult PLUGIN_API EmptyEventList::queryInterface(const TUID iid, void** obj)
{
    QUERY_INTERFACE(iid, obj, FUnknown::iid, IEventList)
    QUERY_INTERFACE(iid, obj, IEventList::iid, IEventList)
    *obj = nullptr;
    return kNoInterface;
}

} // namespace ulm::vst3host
