// Start-up globals and their teardown.
//
// The module's initialiser calls initGlobals once on the loading thread. It builds every process-wide object of
// the framework in a fixed order (the rows of the start-up table), registers each row's teardown with the exit
// registry right after building it, then starts the application and registers its stop last. When the module
// is unloaded (or the process exits) the exit registry runs the teardowns in reverse order: the application
// stops first, the shared tree goes before the class records and the notify-server registry, and the
// allocator's chunks are released after every holder of pool memory.
//
// Rows of subsystems that are not part of the build yet stand in their positions without a build or teardown
// function; the subsystem fills its row when it comes.
#pragma once

#include <cstdint>

#include "Platform/SpinLock.h"

namespace ulm {

struct CResourceDirEntry;

// ---- Start time

// The raw monotonic clock in nanoseconds, taken as the first step of the start-up (0 before it).
uint64_t getStartTime() noexcept;
// Seconds since the start time, on the same clock.
double getSecondsSinceStart() noexcept;

// ---- Process random seed

// A counter computed once from the time, a heap address and stack addresses; each draw adds 1 under the lock
// and returns the new value, which seeds the drawer's own generator. Not reproducible between loads.
struct CRandomSeed
{
    platform::SpinLock lock;
    uint64_t counter = 0;
    void* heapByte = nullptr;
};

// Clears the lock, takes the 1-byte heap block (kept until releaseRandomSeed) and computes the counter.
void initRandomSeed(CRandomSeed& seed);
void releaseRandomSeed(CRandomSeed& seed) noexcept;
// counter + 1, stored and returned.
uint64_t drawSeed(CRandomSeed& seed) noexcept;

CRandomSeed& getProcessRandomSeed() noexcept;
inline uint64_t drawProcessSeed() noexcept
{
    return drawSeed(getProcessRandomSeed());
}

// The mixing steps of the seed computation (exposed for tests). mixTime folds the wall clock's seconds and
// microseconds into a value; mixEntropy folds one more input e into h.
uint64_t seedMixTime(uint64_t seconds, uint64_t micros) noexcept;
uint64_t seedMixEntropy(uint64_t h, uint64_t e) noexcept;

// ---- Processor count

// Online processors as counted at load (at least 1).
int32_t getProcessorCount() noexcept;
// Tests: makes getProcessorCount answer count; 0 or less goes back to the count taken at load.
void overrideProcessorCount(int32_t count) noexcept;

// ---- Exit registry

class CExitRegistry
{
public:
    using CTeardown = void (*)();
    static constexpr int32_t kCapacity = 64;

    constexpr CExitRegistry() noexcept = default;
    CExitRegistry(const CExitRegistry&) = delete;
    CExitRegistry& operator=(const CExitRegistry&) = delete;

    // Registers a teardown under a name (a placeholder row registers none). False when the registry is full.
    bool add(const char* name, CTeardown teardown) noexcept;
    // Runs every teardown once, the last registered first; the registry is empty afterwards. A teardown that
    // registers another one has it run in the same pass.
    void runAll();

    int32_t count() const noexcept { return m_count; }
    const char* name(int32_t i) const noexcept { return m_entries[i].name; }

    // The registry of this module, run when the module is unloaded or the process exits.
    static CExitRegistry& process() noexcept;

private:
    struct Entry
    {
        const char* name;
        CTeardown teardown;
    };
    Entry m_entries[kCapacity] = {};
    int32_t m_count = 0;
};

// ---- The start-up table

struct CStartupRow
{
    const char* name;
    void (*build)();    // null for a placeholder
    void (*teardown)(); // null when nothing is released
};

// The rows in build order; count receives their number.
const CStartupRow* getStartupRows(int32_t& count) noexcept;

// Rows of libraries above the core: such a library fills its placeholder row, found by name, from a function
// marked ULM_STARTUP_FILL (run at load before the ordinary initialisers, hence before initGlobals). The core
// never names them. False when no placeholder row has the name or that row is already filled.
bool fillStartupRow(const char* name, void (*build)(), void (*teardown)()) noexcept;
// The filled build and teardown of a row (both null when it is not filled).
CStartupRow findStartupRowFill(const char* name) noexcept;
#define ULM_STARTUP_FILL __attribute__((constructor(200)))

// What the module tells the start-up about its product.
struct CProductInfo
{
    const char* buildInfo;                 // key=value pairs separated by ';'
    const char* identity[6];               // in the order of EIdentity
    const CResourceDirEntry* resources;    // the embedded resource directory
};

// Builds the rows, registers their teardowns, starts the application (an error goes to the fatal-issue
// handler) and registers its stop. Once per load; a second call does nothing.
void initGlobals(const CProductInfo& product);
// Runs the exit registry now (what unloading does).
void runExitTeardowns();

// Observes the start-up: phase "build" or "teardown" with the row's name (tests).
using CStartupTrace = void (*)(const char* phase, const char* row);
void setStartupTrace(CStartupTrace trace) noexcept;

} // namespace ulm
