#include "Core/CStartup.h"

#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "Core/Application.h"
#include "Core/CAppData.h"
#include "Core/CApplication.h"
#include "Core/CBuildInfo.h"
#include "Core/CClassRecord.h"
#include "Core/CConsole.h"
#include "Core/CError.h"
#include "Core/CNotifyServer.h"
#include "Core/CResourceDirectory.h"
#include "Core/CString.h"
#include "Core/CSystem.h"
#include "Core/CUpdateNotifier.h"
#include "Core/CUlmMemAllocator.h"
#include "Core/CWorkerThreadPool.h"
#include "Platform/ChildProcess.h"
#include "Platform/Clock.h"
#include "Platform/MainLoop.h"
#include "Platform/Pasteboard.h"

extern "C" {
// The handle of the module this code is linked into; teardowns registered with it run when that module is
// unloaded.
extern void* __dso_handle __attribute__((visibility("hidden")));
int __cxa_atexit(void (*func)(void*), void* arg, void* dso);
}

namespace ulm {

namespace {

std::atomic<uint64_t> g_startTime{0};
constinit CRandomSeed g_seed;
std::atomic<int32_t> g_processorCount{1};
std::atomic<int32_t> g_processorCountOverride{0}; // tests: answered instead when above 0
const CProductInfo* g_product = nullptr;
std::atomic<bool> g_initialised{false};
std::atomic<CStartupTrace> g_trace{nullptr};
constinit CExitRegistry g_exitRegistry;

struct Mul
{
    uint64_t lo, hi;
};

Mul mul(uint64_t a, uint64_t b) noexcept
{
    const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    return {uint64_t(p), uint64_t(p >> 64)};
}

// ---- Row builds and teardowns

void buildStartTime()
{
    g_startTime.store(platform::monotonicRawNanos(), std::memory_order_relaxed);
}

void buildSeed()
{
    initRandomSeed(g_seed);
}

void teardownSeed()
{
    releaseRandomSeed(g_seed);
}

void teardownAllocator()
{
    CUlmMemAllocator::pool().releaseAll();
}

void buildProcessorCount()
{
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    g_processorCount.store(n > 0 ? int32_t(n) : 1, std::memory_order_relaxed);
}

void buildEmptyString()
{
    (void)emptyString();
}

void buildBuildInfo()
{
    CBuildInfo::parse(CBuildInfo::global(), g_product->buildInfo);
}

void teardownBuildInfo()
{
    CBuildInfo::releaseGlobal();
}

template <EIdentity which>
void buildIdentity()
{
    setIdentityString(which, g_product->identity[size_t(which)]);
}

// The first identity row's teardown runs last of them and frees the table.
template <EIdentity which>
void teardownIdentity()
{
    if (which == EIdentity::Author)
        clearIdentityStrings();
    else
        setIdentityString(which, nullptr);
}

void buildResourceMap()
{
    CEmbeddedResourceMap::instance().clear();
    CEmbeddedResourceMap::setDirectory(g_product->resources);
}

void teardownResourceMap()
{
    if (CResourceMap::current() == &CEmbeddedResourceMap::instance())
        CResourceMap::install(nullptr);
    CEmbeddedResourceMap::releaseInstance();
}

// The application-data scopes take the identity's names; they look for their folders on first use.
template <CAppData::EScope which>
void buildScope()
{
    CAppData::createScope(which, identityString(EIdentity::Maker), identityString(EIdentity::Group),
                          identityString(EIdentity::Product));
}

template <CAppData::EScope which>
void teardownScope()
{
    CAppData::destroyScope(which);
}

// The creator map, the class records and the default record live in the class registry, which goes as one
// at the position of the default record.
void buildClassRegistry()
{
    (void)CClassRegistry::instance();
}

void teardownClassRegistry()
{
    CClassRegistry::releaseInstance();
}

void teardownEditorServices()
{
    platform::releaseCurrentMainLoop();
    // Its thread must be gone before the code it runs is unmapped.
    platform::releaseChildReaper();
    platform::Pasteboard::releaseClipboard();
}

// Objects that the log, the allocator and other units build for themselves (the log's lock, the allocator's
// classes, the empty string) keep their rows so that their teardowns run in this order.
constexpr CStartupRow kRows[] = {
    {"start time", buildStartTime, nullptr},
    {"process random seed", buildSeed, teardownSeed},
    {"log mutex", nullptr, CConsole::releaseLog},
    {"allocator size classes", nullptr, teardownAllocator},
    {"bench counters", nullptr, nullptr},
    {"processor count", buildProcessorCount, nullptr},
    {"global empty string", buildEmptyString, nullptr},
    {"shared empty array", nullptr, nullptr},
    {"build-information map", buildBuildInfo, teardownBuildInfo},
    {"bundle path", nullptr, CSystem::releasePaths},
    {"bundle folder", nullptr, nullptr},
    {"author credit", buildIdentity<EIdentity::Author>, teardownIdentity<EIdentity::Author>},
    {"maker", buildIdentity<EIdentity::Maker>, teardownIdentity<EIdentity::Maker>},
    {"product group", buildIdentity<EIdentity::Group>, teardownIdentity<EIdentity::Group>},
    {"product", buildIdentity<EIdentity::Product>, teardownIdentity<EIdentity::Product>},
    {"product name", buildIdentity<EIdentity::ProductName>, teardownIdentity<EIdentity::ProductName>},
    {"plug-in format", buildIdentity<EIdentity::Format>, teardownIdentity<EIdentity::Format>},
    {"thread-name registry", CThread::initNameRegistry, CThread::releaseNameRegistry},
    {"worker mutex", CWorkerThreadPool::initWorkerMutex, CWorkerThreadPool::releaseWorkerMutex},
    // Empty from load; parked workers unregister their names, so they go before the name registry.
    {"worker idle list", nullptr, CWorkerThreadPool::deleteIdleThreads},
    // Torn down after the application-data scopes and the shared tree, the notifiers that use them.
    {"striped notifier locks", CUpdateNotifier::initStripeLocks, CUpdateNotifier::releaseStripeLocks},
    {"striped notifier sets", CUpdateNotifier::initStripeSets, CUpdateNotifier::releaseStripeSets},
    {"resource map", buildResourceMap, teardownResourceMap},
    {"maker scope", buildScope<CAppData::kScopeGlobal>, teardownScope<CAppData::kScopeGlobal>},
    {"group scope", buildScope<CAppData::kScopeGroup>, teardownScope<CAppData::kScopeGroup>},
    {"product scope", buildScope<CAppData::kScopeLocal>, teardownScope<CAppData::kScopeLocal>},
    {"brush cache", nullptr, nullptr},
    {"default class record", buildClassRegistry, teardownClassRegistry},
    {"creator map", nullptr, nullptr},
    // The servers are owned by their trees; the map only refers to them.
    {"notify-server registry map", CNotifyServer::initRegistryMap, CNotifyServer::releaseRegistryMap},
    {"notify-server registry mutex", CNotifyServer::initRegistryMutex, CNotifyServer::releaseRegistryMutex},
    {"class-record list", nullptr, nullptr},
    // After the class records and the notify-server registry, so that it is torn down before them.
    {"shared tree", nullptr, CApplication::destroySharedObject},
    {"visualisation slot manager mutex", nullptr, nullptr},
    {"visualisation slot manager", nullptr, nullptr},
    {"shared empty byte block", nullptr, nullptr},
    {"static empty value set", nullptr, nullptr},
    {"key-focus record", nullptr, nullptr},
    {"window registry", nullptr, nullptr},
    {"not-available marker", nullptr, nullptr},
    {"separator item text", nullptr, nullptr},
    {"file-dialog registry", nullptr, nullptr},
    // Each bridge files its pending copies in its own mailbox, freed with it; the row frees the loop slot the
    // bridges deliver through, and the clipboard.
    {"event-bridge map", nullptr, teardownEditorServices},
    {"image-layer scale cache", nullptr, nullptr},
    {"FFT set-up cache mutex", nullptr, nullptr},
    {"FFT set-up cache", nullptr, nullptr},
};

// Build and teardown of the placeholder rows that libraries above the core have filled, by row index.
constexpr int32_t kRowCount = int32_t(sizeof kRows / sizeof kRows[0]);
constinit CStartupRow g_fills[kRowCount] = {};

int32_t placeholderIndex(const char* name) noexcept
{
    for (int32_t i = 0; i < kRowCount; ++i)
        if (!kRows[i].build && !kRows[i].teardown && std::strcmp(kRows[i].name, name) == 0)
            return i;
    return -1;
}

void traceTeardown(const char* name)
{
    if (const CStartupTrace trace = g_trace.load())
        trace("teardown", name);
}

void runAtUnload(void*)
{
    runExitTeardowns();
}

void stopApplicationRow()
{
    stopApplication();
}

} // namespace

// ---- Start time

uint64_t getStartTime() noexcept
{
    return g_startTime.load(std::memory_order_relaxed);
}

double getSecondsSinceStart() noexcept
{
    return double(platform::monotonicRawNanos() - getStartTime()) * 1e-9;
}

// ---- Process random seed

uint64_t seedMixTime(uint64_t seconds, uint64_t micros) noexcept
{
    const uint64_t a = micros ^ 0x4EF2E8526FEA8BC9ull;
    const uint64_t b = seconds ^ 0x01D2EE0AE40A48DCull;
    Mul m = mul(a, b);
    const uint64_t c = m.hi + 0x4EF2E8526FEA8BC9ull;
    m = mul(m.lo ^ c ^ 1, c);
    const uint64_t d = m.hi + c;
    m = mul(m.lo ^ d, d);
    return (m.hi + d) ^ m.lo;
}

uint64_t seedMixEntropy(uint64_t h, uint64_t e) noexcept
{
    const uint64_t s1 = (h & 0x5555555555555555ull) ^ 0x243F6A8885A308D3ull;
    const uint64_t s5 = (h & 0xAAAAAAAAAAAAAAAAull) ^ 0x452821E638D01377ull;
    Mul m = mul(s1, s5);
    const uint64_t t = m.hi + s5;
    const uint64_t v = m.lo ^ e ^ t;
    m = mul(t ^ 1, v);
    const uint64_t w = m.hi + t;
    m = mul(m.lo ^ w, w);
    return (m.hi + w) ^ m.lo;
}

void initRandomSeed(CRandomSeed& seed)
{
    seed.lock.unlock();
    timeval now{};
    gettimeofday(&now, nullptr);
    uint64_t h = seedMixTime(uint64_t(now.tv_sec), uint64_t(uint32_t(now.tv_usec)));
    seed.heapByte = std::malloc(1);
    volatile uint8_t onStack = 0;
    h = seedMixEntropy(h, reinterpret_cast<uintptr_t>(seed.heapByte));
    h = seedMixEntropy(h, reinterpret_cast<uintptr_t>(&seed.heapByte));
    h = seedMixEntropy(h, reinterpret_cast<uintptr_t>(&onStack));
    seed.counter = h;
}

void releaseRandomSeed(CRandomSeed& seed) noexcept
{
    std::free(seed.heapByte);
    seed.heapByte = nullptr;
}

uint64_t drawSeed(CRandomSeed& seed) noexcept
{
    platform::SpinLockGuard guard(seed.lock);
    return ++seed.counter;
}

CRandomSeed& getProcessRandomSeed() noexcept
{
    return g_seed;
}

int32_t getProcessorCount() noexcept
{
    const int32_t forced = g_processorCountOverride.load(std::memory_order_relaxed);
    return forced > 0 ? forced : g_processorCount.load(std::memory_order_relaxed);
}

void overrideProcessorCount(int32_t count) noexcept
{
    g_processorCountOverride.store(count > 0 ? count : 0, std::memory_order_relaxed);
}

// ---- Exit registry

bool CExitRegistry::add(const char* name, CTeardown teardown) noexcept
{
    if (m_count >= kCapacity)
        return false;
    m_entries[m_count++] = Entry{name, teardown};
    return true;
}

void CExitRegistry::runAll()
{
    while (m_count > 0)
    {
        const Entry e = m_entries[--m_count];
        traceTeardown(e.name);
        if (e.teardown)
            e.teardown();
    }
}

CExitRegistry& CExitRegistry::process() noexcept
{
    return g_exitRegistry;
}

// ---- Start-up

const CStartupRow* getStartupRows(int32_t& count) noexcept
{
    count = int32_t(sizeof kRows / sizeof kRows[0]);
    return kRows;
}

bool fillStartupRow(const char* name, void (*build)(), void (*teardown)()) noexcept
{
    const int32_t i = placeholderIndex(name);
    if (i < 0 || g_fills[i].name)
        return false;
    g_fills[i] = CStartupRow{kRows[i].name, build, teardown};
    return true;
}

CStartupRow findStartupRowFill(const char* name) noexcept
{
    const int32_t i = placeholderIndex(name);
    return i < 0 || !g_fills[i].name ? CStartupRow{name, nullptr, nullptr} : g_fills[i];
}

void initGlobals(const CProductInfo& product)
{
    if (g_initialised.exchange(true))
        return;
    g_product = &product;
    CExitRegistry& registry = CExitRegistry::process();
    for (int32_t i = 0; i < kRowCount; ++i)
    {
        const CStartupRow& row = g_fills[i].name ? g_fills[i] : kRows[i];
        if (row.build)
            row.build();
        if (const CStartupTrace trace = g_trace.load())
            trace("build", row.name);
        registry.add(row.name, row.teardown);
    }
    // Registered after the rows have built their objects, so that C++ destructors of those objects (which then
    // find them emptied) run after the teardowns.
    __cxa_atexit(runAtUnload, nullptr, &__dso_handle);

    if (CError* error = startApplication())
        CSystem::showFatalIssue(error);
    registry.add("application", stopApplicationRow);
    if (const CStartupTrace trace = g_trace.load())
        trace("build", "application");
    g_product = nullptr;
}

void runExitTeardowns()
{
    CExitRegistry::process().runAll();
}

void setStartupTrace(CStartupTrace trace) noexcept
{
    g_trace.store(trace);
}

} // namespace ulm
