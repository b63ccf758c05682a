// The road of a parameter change: setValues on the main side while processing runs, and the audio thread's
// delivery of queued one-element float changes to a parameter with two subscribers, beside a loop that stores
// the same values, changed bytes and masks through plain pointers.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"

namespace {

constexpr int kBatch = 256;

// A float parameter of one element in each of two groups, its format set by a whole-set change.
struct SSetup
{
    SSetup()
    {
        collector.setEnv(&env);
        param = collector.findParam(ulm::CString("bench.p"));
        const double zero[1] = {0.0};
        param->setValues(change(ulm::SAudioParamChange::kWholeSet, zero));
        param->setValues(change(1, zero));
        collector.deliverPendingChanges();
        env.setProcessing(true);
    }
    static ulm::SAudioParamChange change(int32_t group, const double* value)
    {
        ulm::SAudioParamChange c;
        c.group = group;
        c.elementCount = 1;
        c.setLength = 1;
        c.values = value;
        return c;
    }

    ulm::CAudioEnv env;
    ulm::CAudioParamCollector collector;
    ulm::CAudioParam* param = nullptr;
};

void BM_DeliverQueuedChanges(benchmark::State& state)
{
    SSetup s;
    uint8_t changed[2] = {};
    uint32_t mask[2] = {};
    const ulm::CAudioParamStorage* values = nullptr;
    s.param->addListener(values, &changed[0], &mask[0], -1, -1);
    s.param->addListener(values, &changed[1], &mask[1], 0, 0);
    double value = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        for (int i = 0; i < kBatch; ++i)
        {
            value += 1.0;
            s.param->setValues(SSetup::change(i & 1, &value));
        }
        state.ResumeTiming();
        s.collector.deliverPendingChanges();
        benchmark::DoNotOptimize(changed);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_DeliverQueuedChanges);

// The yardstick: the same stores through plain pointers.
void BM_PlainPointerStores(benchmark::State& state)
{
    struct SChange
    {
        double* target;
        double value;
        int32_t group;
    };
    double slots[2] = {};
    uint8_t changed[2] = {};
    uint32_t mask[2] = {};
    std::vector<SChange> changes;
    for (int i = 0; i < kBatch; ++i)
        changes.push_back({&slots[i & 1], double(i), i & 1});
    for (auto _ : state)
    {
        for (const SChange& c : changes)
        {
            *c.target = c.value;
            changed[0] = 1;
            mask[0] = 1u << c.group;
            if (c.group == 0)
            {
                changed[1] = 1;
                mask[1] = 1;
            }
            benchmark::ClobberMemory();
        }
    }
    benchmark::DoNotOptimize(changed);
    benchmark::DoNotOptimize(mask);
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PlainPointerStores);

void BM_SetValuesWhileProcessing(benchmark::State& state)
{
    SSetup s;
    double value = 0.0;
    int64_t sinceDelivery = 0;
    for (auto _ : state)
    {
        value += 1.0;
        s.param->setValues(SSetup::change(0, &value));
        if (++sinceDelivery == 4096)
        {
            state.PauseTiming();
            s.collector.deliverPendingChanges();
            sinceDelivery = 0;
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetValuesWhileProcessing);

} // namespace

BENCHMARK_MAIN();
