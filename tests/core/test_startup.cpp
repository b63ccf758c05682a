// Start-up globals: the process random seed, the exit registry and the order of the start-up table.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Core/CStartup.h"

using ulm::CExitRegistry;
using ulm::CRandomSeed;

// The counter is read before the first draw, so the test holds whatever start value the seed
// received. A draw returns the counter after adding one, so the first result is start + 1 and not
// start.
TEST(RandomSeed, DrawsFollowTheSeededCounter)
{
    CRandomSeed seed;
    ulm::initRandomSeed(seed);
    EXPECT_NE(seed.heapByte, nullptr);
    const uint64_t start = seed.counter;
    EXPECT_EQ(ulm::drawSeed(seed), start + 1);
    EXPECT_EQ(ulm::drawSeed(seed), start + 2);
    ulm::releaseRandomSeed(seed);
    EXPECT_EQ(seed.heapByte, nullptr);
}

TEST(RandomSeed, MixingDependsOnEveryInput)
{
    const uint64_t h = ulm::seedMixTime(1700000000, 123456);
    EXPECT_NE(h, ulm::seedMixTime(1700000000, 123457));
    EXPECT_NE(h, ulm::seedMixTime(1700000001, 123456));
    // The second inputs differ in a single bit (0x10) while h stays the same, and the next line
    // does the reverse, so a mix that ignored either input fails one of the two checks.
    EXPECT_NE(ulm::seedMixEntropy(h, 0x1000), ulm::seedMixEntropy(h, 0x1010));
    EXPECT_NE(ulm::seedMixEntropy(h, 0x1000), ulm::seedMixEntropy(h + 1, 0x1000));
    // Equal inputs have to give equal output. Without this check, a function that returned
    // something new on each call would pass the inequalities above.
    EXPECT_EQ(ulm::seedMixEntropy(h, 0x1000), ulm::seedMixEntropy(h, 0x1000));
}

TEST(RandomSeed, ConcurrentDrawsAreDistinct)
{
    CRandomSeed seed;
    ulm::initRandomSeed(seed);
    const uint64_t start = seed.counter;
    constexpr int kThreads = 4, kDraws = 2000;
    // The outer vector gets its full size before a thread starts, so thread t appends to drawn[t]
    // alone and needs no lock. The seed is the one object the threads change together.
    std::vector<std::vector<uint64_t>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kDraws; ++i)
                drawn[t].push_back(ulm::drawSeed(seed));
        });
    // The results may be read only after the joins, since until then the threads may still be
    // appending.
    for (auto& t : threads)
        t.join();
    // A set drops duplicates, so two threads drawing the same number would leave fewer than 4 *
    // 2000 = 8000 entries.
    std::set<uint64_t> all;
    for (const auto& d : drawn)
        all.insert(d.begin(), d.end());
    EXPECT_EQ(all.size(), size_t(kThreads * kDraws));
    // With 8000 distinct values, a smallest of start + 1 and a largest of start + 8000 leave no
    // room for a gap, so no number was skipped either.
    EXPECT_EQ(*all.begin(), start + 1);
    EXPECT_EQ(*all.rbegin(), start + kThreads * kDraws);
    ulm::releaseRandomSeed(seed);
}

namespace {

// Teardown functions take no arguments, so they report the order they ran in through this list. A
// test has to clear it first.
std::vector<std::string> g_ran;
// Points at a local of RunsInReverseOnce, so tdRegisters may run only inside that test and after
// this is set.
CExitRegistry* g_registry = nullptr;

void tdA() { g_ran.push_back("a"); }
void tdB() { g_ran.push_back("b"); }
void tdLate() { g_ran.push_back("late"); }
// Adds an entry while runAll is already working through the registry, as a teardown that creates
// something needing its own teardown would.
void tdRegisters()
{
    g_ran.push_back("registers");
    g_registry->add("late", tdLate);
}

} // namespace

TEST(ProcessorCount, TestOverrideAndBack)
{
    // The real count is taken before an override is set, because the later checks compare against
    // it. It differs between machines, so only the lower bound of 1 is fixed.
    const int32_t counted = ulm::getProcessorCount();
    EXPECT_GE(counted, 1);
    ulm::overrideProcessorCount(3);
    EXPECT_EQ(ulm::getProcessorCount(), 3);
    // Zero removes the override of 3 and brings the counted value back. The -5 below must not be
    // taken as a count either, and both leave later tests without an override.
    ulm::overrideProcessorCount(0);
    EXPECT_EQ(ulm::getProcessorCount(), counted);
    ulm::overrideProcessorCount(-5);
    EXPECT_EQ(ulm::getProcessorCount(), counted);
}

TEST(ExitRegistry, RunsInReverseOnce)
{
    CExitRegistry registry;
    g_registry = &registry;
    g_ran.clear();
    registry.add("a", tdA);
    // An entry without a function is accepted and takes a slot, so the count is 4 although only
    // three of the entries can run.
    registry.add("placeholder", nullptr);
    registry.add("registers", tdRegisters);
    registry.add("b", tdB);
    EXPECT_EQ(registry.count(), 4);
    EXPECT_STREQ(registry.name(1), "placeholder");
    registry.runAll();
    // The last entry goes first: "b", then "registers", which adds "late" on top. So "late" is
    // next, the placeholder is passed over and "a" comes last.
    EXPECT_EQ(g_ran, (std::vector<std::string>{"b", "registers", "late", "a"}));
    EXPECT_EQ(registry.count(), 0);
    // The first run emptied the registry, so a second one has nothing to call and the list stays
    // at 4 names.
    registry.runAll();
    EXPECT_EQ(g_ran.size(), 4u);
}

TEST(ExitRegistry, RefusesPastCapacity)
{
    CExitRegistry registry;
    // Null functions are enough to fill the registry, because capacity counts entries. The
    // repeated "x" shows that names need not be unique.
    for (int i = 0; i < CExitRegistry::kCapacity; ++i)
        EXPECT_TRUE(registry.add("x", nullptr));
    EXPECT_FALSE(registry.add("y", nullptr));
    EXPECT_EQ(registry.count(), CExitRegistry::kCapacity);
}

TEST(StartupTable, OnlyPlaceholderRowsAreFilledOnce)
{
    EXPECT_FALSE(ulm::fillStartupRow("no such row", nullptr, nullptr));
    EXPECT_FALSE(ulm::fillStartupRow("start time", nullptr, nullptr)); // built by the core
    // This check has to come before the fill, since nothing in the test undoes it.
    EXPECT_EQ(ulm::findStartupRowFill("separator item text").build, nullptr);
    // The lambda captures nothing and so converts to a plain function pointer. The unary plus in
    // the last check forces that conversion so that the two pointers can be compared.
    auto build = [] {};
    EXPECT_TRUE(ulm::fillStartupRow("separator item text", build, nullptr));
    EXPECT_FALSE(ulm::fillStartupRow("separator item text", build, nullptr));
    EXPECT_EQ(ulm::findStartupRowFill("separator item text").build, +build);
}

TEST(StartupTable, TeardownOrderKeepsHoldersBeforeWhatTheyUse)
{
    int32_t n = 0;
    const ulm::CStartupRow* rows = ulm::getStartupRows(n);
    // Adding or removing a row means changing this number, and the new row's place should then be
    // weighed against the order checks below.
    ASSERT_EQ(n, 46);
    std::vector<std::string> names;
    for (int32_t i = 0; i < n; ++i)
        names.emplace_back(rows[i].name);
    // A missing name yields n, one past the last row, which could satisfy a less-than check by
    // accident. The EXPECT inside reports it by name.
    auto pos = [&](const char* name) {
        auto it = std::find(names.begin(), names.end(), name);
        EXPECT_NE(it, names.end()) << name;
        return it - names.begin();
    };
    EXPECT_EQ(pos("start time"), 0);
    EXPECT_EQ(pos("process random seed"), 1);
    EXPECT_EQ(pos("FFT set-up cache"), n - 1);
    // Built later means torn down earlier.
    for (const char* holder : {"build-information map", "author credit", "resource map", "shared tree",
                               "class-record list", "striped notifier sets"})
        EXPECT_LT(pos("allocator size classes"), pos(holder)) << holder;
    // These rows are built before the shared tree, so they are still standing while it is torn
    // down. "class-record list" is in both lists and therefore has to lie between the allocator
    // size classes and the shared tree.
    for (const char* user : {"class-record list", "creator map", "default class record",
                             "notify-server registry map", "notify-server registry mutex",
                             "striped notifier locks", "maker scope", "product scope"})
        EXPECT_LT(pos(user), pos("shared tree")) << user;
}

// ---- A module that runs the start-up when loaded and the teardown when unloaded

#include <dlfcn.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

// A file that cannot be opened gives an empty vector and no error, so callers check for that
// before they use back().
std::vector<std::string> readLines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Gives a test its own trace file. The path has to be in the environment before dlopen, because
// loading the module is what runs the builds that get traced.
class StartupModule : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkstemp writes the chosen name over the X characters, so this must be a writable array.
        // Only the name is needed afterwards, hence the early close.
        char pattern[] = "/tmp/ulm_startup_XXXXXX";
        const int fd = mkstemp(pattern);
        ASSERT_GE(fd, 0);
        close(fd);
        m_trace = pattern;
        setenv("ULM_STARTUP_TRACE", m_trace.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("ULM_STARTUP_TRACE");
        unlink(m_trace.c_str());
    }

    std::string m_trace;
};

} // namespace

TEST_F(StartupModule, LoadBuildsInOrderAndUnloadTearsDownInReverse)
{
    // RTLD_NOW resolves the module's functions here, so a missing one fails the load and not a
    // later call. RTLD_LOCAL keeps its symbols from serving libraries loaded later.
    void* module = dlopen(ULM_TEST_STARTUP_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto draw = reinterpret_cast<uint64_t (*)()>(dlsym(module, "ulmTestDrawSeed"));
    auto query = reinterpret_cast<int (*)(const char*, char*, int)>(dlsym(module, "ulmTestQuery"));
    ASSERT_TRUE(draw && query);
    const uint64_t first = draw();
    EXPECT_EQ(draw(), first + 1);
    char value[256];
    const std::pair<const char*, const char*> expected[] = {
        {"build:_build-plat", "linux"},      {"build:_build-arch-list", "x86_64"},
        {"build:_plugin-format", "VST3"},    {"build:_is-release-version", "true"},
        {"identity:0", "Brindlecrest team"}, {"identity:1", "Ulmerin"},
        {"identity:2", "Audio Plug-Ins"},    {"identity:3", "Brindlecrest 3"},
        {"identity:5", "VST3"},
        {"scope:0", "Ulmerin/"},
        {"scope:1", "Ulmerin/Audio Plug-Ins/"},
        {"scope:2", "Ulmerin/Audio Plug-Ins/Brindlecrest 3/"},
        {"project:app-name", "Brindlecrest 3"},
        {"project:plugin-category-vst3", "Fx|Dynamics"},
        {"started", "yes"},
    };
    for (const auto& [what, text] : expected)
    {
        ASSERT_TRUE(query(what, value, sizeof value)) << what;
        EXPECT_STREQ(value, text) << what;
    }
    // The value is not pinned, only that there is one.
    ASSERT_TRUE(query("build:_bundle-id", value, sizeof value));
    EXPECT_GT(std::strlen(value), 0u);
    ASSERT_EQ(dlclose(module), 0);

    // Every row is built in table order and then the application; unloading tears down in exactly the
    // reverse order, the application first, before the module's own statics go.
    int32_t n = 0;
    // The module is unloaded by now, so the expected names come from the table that this program
    // can still reach.
    const ulm::CStartupRow* rows = ulm::getStartupRows(n);
    std::vector<std::string> builds, teardowns;
    const std::vector<std::string> lines = readLines(m_trace);
    size_t lastTeardown = 0;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        // rfind with position 0 matches only at the start of the line. "build " has 6 characters,
        // so "build application" yields "application"; "teardown " has 9.
        if (lines[i].rfind("build ", 0) == 0)
            builds.push_back(lines[i].substr(6));
        else if (lines[i].rfind("teardown ", 0) == 0)
        {
            teardowns.push_back(lines[i].substr(9));
            lastTeardown = i;
        }
    }
    std::vector<std::string> order;
    for (int32_t i = 0; i < n; ++i)
        order.emplace_back(rows[i].name);
    // The application is not a table row. Appended here it is the last build, and after the
    // reversal below the first teardown.
    order.emplace_back("application");
    EXPECT_EQ(builds, order);
    // A line that is not found gives lines.size(). If both lines of a "+ 1" check were missing, it
    // would compare size + 1 with size and still fail.
    auto at = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    // This line ends in a measured time, so only its beginning can be compared.
    const auto loadLine = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("log loadXMLData \"SharedData.xml\" init time: ", 0) == 0;
    });
    ASSERT_NE(loadLine, lines.end());
    EXPECT_LT(at("log Initializing application..."), loadLine - lines.begin());
    EXPECT_LT(loadLine - lines.begin(), at("build application"));
    EXPECT_EQ(at("teardown application") + 1, at("log Finalizing application..."));
    // The row the module filled is built and torn down in its place.
    EXPECT_EQ(at("row filled build") + 1, at("build not-available marker"));
    // A build is traced after it has run and a teardown before it runs. The module's own line
    // therefore stands just before "build not-available marker" but just after "teardown
    // not-available marker".
    EXPECT_EQ(at("teardown not-available marker") + 1, at("row filled teardown"));
    std::reverse(order.begin(), order.end());
    EXPECT_EQ(teardowns, order);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "module unloaded");
    // The last teardown is the line before "module unloaded": with 100 lines it has index 98, and
    // 98 + 2 = 100.
    EXPECT_EQ(lastTeardown + 2, lines.size());
}

// Unloaded and loaded again in one process (a host rescanning its plug-ins): the second load builds every
// row again and works as the first did.
TEST_F(StartupModule, LoadsAgainAfterAnUnload)
{
    for (int load = 0; load < 3; ++load)
    {
        SCOPED_TRACE(load);
        // The old trace is removed so that lines from the previous load cannot satisfy the checks
        // on this one.
        unlink(m_trace.c_str());
        void* module = dlopen(ULM_TEST_STARTUP_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << dlerror();
        // The function is looked up again in each round, because an address from an earlier load
        // is no longer valid after dlclose.
        auto query = reinterpret_cast<int (*)(const char*, char*, int)>(dlsym(module, "ulmTestQuery"));
        ASSERT_NE(query, nullptr);
        char value[256];
        for (const auto& [what, text] : {std::pair<const char*, const char*>{"started", "yes"},
                                         {"build:_plugin-format", "VST3"},
                                         {"identity:3", "Brindlecrest 3"},
                                         {"scope:2", "Ulmerin/Audio Plug-Ins/Brindlecrest 3/"},
                                         {"project:app-name", "Brindlecrest 3"}})
        {
            ASSERT_TRUE(query(what, value, sizeof value)) << what;
            EXPECT_STREQ(value, text) << what;
        }
        ASSERT_EQ(dlclose(module), 0);
        const std::vector<std::string> lines = readLines(m_trace);
        EXPECT_NE(std::find(lines.begin(), lines.end(), "build application"), lines.end());
        ASSERT_FALSE(lines.empty());
        // The unload has to be real in each round. If the module stayed in memory, the next dlopen
        // would hand back the loaded copy and rebuild nothing.
        EXPECT_EQ(lines.back(), "module unloaded");
    }
}

// Threads the module gave a pool cache may outlive its unload (a host's worker threads): when they end, nothing
// of the unloaded module runs. One thread ends while the module is loaded (its cache goes back then), one after
// the unload, and one never called into the module at all.
TEST_F(StartupModule, PoolThreadsOutliveTheUnload)
{
    void* module = dlopen(ULM_TEST_STARTUP_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto usePool = reinterpret_cast<int (*)()>(dlsym(module, "ulmTestUsePool"));
    ASSERT_NE(usePool, nullptr);
    // The main thread uses the pool too, so it is itself one of the threads that live on after the
    // unload.
    EXPECT_EQ(usePool(), 200);
    std::thread([&] { EXPECT_EQ(usePool(), 200); }).join();

    // Sets the order between the threads: 1 means that user has finished its pool call, 2 that the
    // module is gone and the waiting threads may end.
    std::atomic<int> step{0};
    auto waitFor = [&](int s) {
        while (step.load() < s)
            std::this_thread::yield();
    };
    std::thread user([&] {
        EXPECT_EQ(usePool(), 200);
        step = 1;
        waitFor(2); // ends after the unload
    });
    std::thread stranger([&] { waitFor(2); });
    // Without this wait, dlclose could run while user was still executing code of the module or
    // had not yet used the pool.
    waitFor(1);
    ASSERT_EQ(dlclose(module), 0);
    const std::vector<std::string> lines = readLines(m_trace);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "module unloaded");
    // RTLD_NOLOAD returns a handle only for a library that is already loaded, so null shows that
    // it has gone. With glibc, pending thread_local destructors would keep it in memory, and the
    // test would then prove nothing about threads that outlive it.
    EXPECT_EQ(dlopen(ULM_TEST_STARTUP_MODULE, RTLD_NOW | RTLD_NOLOAD), nullptr) << "the threads kept it loaded";
    step = 2;
    user.join();
    stranger.join();
}
