// Parameter declarations under threads: what another thread sees of a parameter while one installs its
// declaration.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "collector_test_support.h"

using namespace coltest;

namespace {

using ParamInfoThreads = CollectorFixture;

// Once armed, stops the first change that reaches it until released: the thread applying it waits there,
// the parameter's lock held.
struct HoldingFilter : ulm::CAudioParamFilter
{
    void onInputChanged(const CRegistryLock*, const SAudioParamChange&, const SAudioParamChangeContext&) override
    {
        if (!armed.exchange(false)) return;
        reached.count_down();
        release.wait();
    }
    std::atomic<bool> armed{false};
    std::latch reached{1};
    std::latch release{1};
};

// A declaration being installed reads as not held, so that a registration meanwhile waits on the lock instead
// of going on with a parameter that has its first values but not yet its defaults; the declaration it replaces
// no longer reads as held either.
TEST_F(ParamInfoThreads, DeclarationIsSeenOnlyOnceInstalled)
{
    const CAudioParamInfo& first = declare("1,2;3");
    const CAudioParamInfo& wider = declare("4 5;6 7", 2);
    CAudioParam* p = collector.findParam(CString("p.x"));
    const CAudioParamInfo* before = nullptr;
    for (const CAudioParamInfo* info : {&first, &wider})
    {
        HoldingFilter filter;
        p->addFilter(&filter);
        filter.armed = true;
        std::thread installer([&] { p->setInfo(*info); });
        filter.reached.wait();
        EXPECT_FALSE(p->holdsInfo(*info)) << "element size " << info->elementSize << ": seen half-installed";
        if (before)
        {
            EXPECT_FALSE(p->holdsInfo(*before)) << "the declaration being replaced";
        }
        filter.release.count_down();
        installer.join();
        p->removeFilter(&filter);

        EXPECT_TRUE(p->holdsInfo(*info));
        EXPECT_EQ(p->values().format(), info->format());
        EXPECT_EQ(allGroups(p->defaults()), allGroups(info->defaults));
        EXPECT_EQ(allGroups(p->values()), allGroups(info->defaults));
        before = info;
    }
}

} // namespace
