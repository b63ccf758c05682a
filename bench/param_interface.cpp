// The base-to-client road of the parameter interface: a 40-byte message queued for one client and drained by
// it, beside a queue of std::vector<uint8_t> behind a std::mutex. Batches of 64 messages are queued, then all
// taken; the figure is per message. A second pair builds an "update-param" for a one-element float change
// through the message writer before queuing it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "Audio/CAudioParamChange.h"
#include "Other/CParamInterfaceConnector.h"

namespace {

// Messages queued before each drain, so up to 64 wait at once. The item counts multiply by the
// same constant, which keeps the rate per message right if the batch size changes.
constexpr int kBatch = 64;
constexpr uint32_t kBytes = 40;

void BM_ConnectorQueueAndDrain(benchmark::State& state)
{
    // The cast is unchecked, so it relies on create() returning this class. The benchmark owns the
    // connector and deletes it after the timed loop.
    auto* connector = static_cast<ulm::CParamInterfaceBaseConnectorUni*>(ulm::CParamInterfaceBaseConnectorUni::create());
    const uint32_t client = connector->registerClient(nullptr);
    uint8_t bytes[kBytes] = {};
    ulm::CByteBuffer message;
    ulm::CByteBuffer out;
    for (auto _ : state)
    {
        for (int i = 0; i < kBatch; ++i)
        {
            // Only the first byte changes, running from 0 to 63 within a batch; the other 39 stay
            // zero.
            bytes[0] = uint8_t(i);
            message.assign(bytes, kBytes);
            connector->sendToClient(client, message);
        }
        // Draining until the call returns false leaves nothing queued, so the next batch starts
        // from the same state.
        while (connector->takeMessage(client, out))
            benchmark::DoNotOptimize(out.data());
    }
    // Counts messages, not batches: 10 iterations report 640 items.
    state.SetItemsProcessed(state.iterations() * kBatch);
    delete connector;
}
BENCHMARK(BM_ConnectorQueueAndDrain);

// The client's poll: everything waiting taken in one hold of the queue lock.
void BM_ConnectorQueueAndDrainAll(benchmark::State& state)
{
    auto* connector = static_cast<ulm::CParamInterfaceBaseConnectorUni*>(ulm::CParamInterfaceBaseConnectorUni::create());
    const uint32_t client = connector->registerClient(nullptr);
    uint8_t bytes[kBytes] = {};
    ulm::CByteBuffer message;
    ulm::CParamMessageQueue taken;
    ulm::CByteBuffer out;
    for (auto _ : state)
    {
        for (int i = 0; i < kBatch; ++i)
        {
            bytes[0] = uint8_t(i);
            message.assign(bytes, kBytes);
            connector->sendToClient(client, message);
        }
        // The inner loop empties the taken queue before it is passed in again; the outer one ends
        // when a call finds nothing more to take.
        while (connector->takeAll(client, taken))
        {
            while (taken.pop(out))
                benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    delete connector;
}
BENCHMARK(BM_ConnectorQueueAndDrainAll);

// Everything runs on one thread, so the mutex is never contended. A batch locks it 129 times: 64
// pushes, 64 pops and the last look that finds the queue empty.
void BM_MutexDequeQueueAndDrain(benchmark::State& state)
{
    std::mutex lock;
    std::deque<std::vector<uint8_t>> queue;
    uint8_t bytes[kBytes] = {};
    for (auto _ : state)
    {
        for (int i = 0; i < kBatch; ++i)
        {
            bytes[0] = uint8_t(i);
            // Built before the lock is taken, so the allocation and copy happen outside the
            // critical section.
            std::vector<uint8_t> message(bytes, bytes + kBytes);
            std::lock_guard guard(lock);
            queue.push_back(std::move(message));
        }
        for (;;)
        {
            std::vector<uint8_t> out;
            {
                // The inner scope releases the lock before the message is used and its storage
                // freed; the break also unlocks on its way out of the outer loop.
                std::lock_guard guard(lock);
                if (queue.empty()) break;
                out = std::move(queue.front());
                queue.pop_front();
            }
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_MutexDequeQueueAndDrain);

void BM_ConnectorBuildQueueAndDrain(benchmark::State& state)
{
    auto* connector = static_cast<ulm::CParamInterfaceBaseConnectorUni*>(ulm::CParamInterfaceBaseConnectorUni::create());
    const uint32_t client = connector->registerClient(nullptr);
    const double value = 0.5;
    ulm::SAudioParamChange change;
    change.elementCount = 1;
    // The change holds a pointer to the value, which must therefore outlive every write below.
    change.values = &value;
    ulm::CByteBuffer message;
    ulm::CByteBuffer out;
    for (auto _ : state)
    {
        for (int i = 0; i < kBatch; ++i)
        {
            // A new writer per message puts its construction inside the measured time, along with
            // serialising the change.
            ulm::CParamMessageWriter writer("update-param");
            writer.u32(uint32_t(i)).record([&](ulm::COutputStream& s) { return change.write(s); });
            writer.take(message);
            connector->sendToClient(client, message);
        }
        while (connector->takeMessage(client, out))
            benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    delete connector;
}
BENCHMARK(BM_ConnectorBuildQueueAndDrain);

} // namespace

BENCHMARK_MAIN();
