// Ordered map of int keys: the framework's CMap (pool nodes) beside std::map (malloc nodes).
#include "Core/CMap.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <vector>

namespace {

std::vector<int32_t> shuffledKeys(int64_t n, uint32_t seed)
{
    std::vector<int32_t> keys(size_t(n), 0);
    std::iota(keys.begin(), keys.end(), 0);
    for (int32_t& k : keys)
        k *= 7; // gaps, so lookups are not of a dense range
    std::mt19937 random(seed);
    std::shuffle(keys.begin(), keys.end(), random);
    return keys;
}

struct UlmMap
{
    ulm::CMap<int32_t, int64_t> map;
    void insert(int32_t k) { map.findOrInsert(k)->value = k; }
    bool find(int32_t k) const { return map.find(k) != nullptr; }
    void erase(int32_t k) { map.erase(k); }
    void clear() { map.clear(); }
};

struct StdMap
{
    std::map<int32_t, int64_t> map;
    void insert(int32_t k) { map.emplace(k, k); }
    bool find(int32_t k) const { return map.find(k) != map.end(); }
    void erase(int32_t k) { map.erase(k); }
    void clear() { map.clear(); }
};

// Inserting n keys in random order into an empty map, then tearing it down.
template <class Map>
void insertAndClear(benchmark::State& state)
{
    const auto keys = shuffledKeys(state.range(0), 1);
    Map map;
    for (auto _ : state)
    {
        for (int32_t k : keys)
            map.insert(k);
        map.clear();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Looking up every key of an n-key map in another random order.
template <class Map>
void find(benchmark::State& state)
{
    const auto keys = shuffledKeys(state.range(0), 1);
    const auto probes = shuffledKeys(state.range(0), 2);
    Map map;
    for (int32_t k : keys)
        map.insert(k);
    for (auto _ : state)
    {
        int64_t found = 0;
        for (int32_t k : probes)
            found += map.find(k);
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Inserting n keys, then erasing them one by one in another random order.
template <class Map>
void insertAndErase(benchmark::State& state)
{
    const auto keys = shuffledKeys(state.range(0), 1);
    const auto victims = shuffledKeys(state.range(0), 3);
    Map map;
    for (auto _ : state)
    {
        for (int32_t k : keys)
            map.insert(k);
        for (int32_t k : victims)
            map.erase(k);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

#define MAP_BENCH(fn, Map) BENCHMARK_TEMPLATE(fn, Map)->RangeMultiplier(10)->Range(10, 100000)
MAP_BENCH(insertAndClear, UlmMap);
MAP_BENCH(insertAndClear, StdMap);
MAP_BENCH(find, UlmMap);
MAP_BENCH(find, StdMap);
MAP_BENCH(insertAndErase, UlmMap);
MAP_BENCH(insertAndErase, StdMap);

BENCHMARK_MAIN();
