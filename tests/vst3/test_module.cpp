// The "Test Gain" bundle as a host sees it: what the module exports and needs, loading and unloading, two
// copies side by side, the entry points' count, and the install step.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Audio/VST/ModuleEntry.h"
#include "TestGain.h"
#include "vst3_conformance.h"
#include "vst3_test_support.h"

// This executable links the entry points too, for the in-process checks of their count.
Steinberg::IPluginFactory* ulm::vst3::getModuleFactory()
{
    // Gives the entry points linked into this executable the same factory that the in-process
    // subject uses.
    return ulm::test::createTestGainFactory();
}

// Declared by hand so that the tests can call the linked entry points directly; C linkage keeps
// the names unmangled, as dlsym looks them up.
extern "C" bool ModuleEntry(void*);
extern "C" bool ModuleExit();
extern "C" bool bundleEntry(void*);
extern "C" bool bundleExit();

namespace ulm::test {
namespace {

// Linux lists one directory per thread under /proc/self/task, so the entries not starting with a
// dot are the threads. Gives 0 if the directory cannot be opened.
int threadCount()
{
    int n = 0;
    if (DIR* dir = opendir("/proc/self/task"))
    {
        while (dirent* e = readdir(dir))
            n += e->d_name[0] != '.';
        closedir(dir);
    }
    return n;
}

// RTLD_NOLOAD returns a handle only if the object is already mapped, so asking never loads it. A
// successful call adds a reference, which must be closed again or the check itself would keep the
// module loaded.
bool isLoaded(const std::string& so)
{
    void* h = dlopen(so.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h)
        dlclose(h);
    return h != nullptr;
}

const std::string kModule = vst3host::Module::sharedObjectPath(ULM_TEST_GAIN_BUNDLE);

// Reads the built module with nm and readelf: a stray export could clash with another module in
// the host, and a needed C++ runtime would tie the module to the one the host brings.
TEST(Vst3Bundle, ExportsOnlyTheFiveEntryPointsAndNeedsNoCxxRuntime)
{
    std::vector<std::string> names;
    const std::string table = runCommand("nm -D --defined-only " + shellQuoted(kModule));
    size_t pos = 0;
    while (pos < table.size())
    {
        const size_t end = table.find('\n', pos);
        const std::string line = table.substr(pos, end - pos);
        // A last line without a newline makes end npos; going to the table's size then ends the
        // loop instead of wrapping pos round to 0.
        pos = end == std::string::npos ? table.size() : end + 1;
        // The symbol's name is the last field of an nm line, after the address and type.
        const size_t space = line.find_last_of(' ');
        if (space != std::string::npos)
            names.push_back(line.substr(space + 1));
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"GetPluginFactory", "ModuleEntry", "ModuleExit", "bundleEntry",
                                               "bundleExit"}));
    const std::string dynamic = runCommand("readelf -d -W --dyn-syms " + shellQuoted(kModule));
    // Makes sure that readelf ran, as the checks below look for absent text and would pass on
    // empty output.
    EXPECT_NE(dynamic.find("NEEDED"), std::string::npos) << "readelf gave nothing";
    EXPECT_EQ(dynamic.find("UNIQUE"), std::string::npos) << "a unique symbol keeps the module loaded";
#ifndef ULM_SANITIZED_BUILD
    // Only checked in a build without sanitizers.
    EXPECT_EQ(dynamic.find("libstdc++"), std::string::npos);
    EXPECT_EQ(dynamic.find("libgcc_s"), std::string::npos);
#endif
    struct stat st{};
    EXPECT_EQ(stat((std::string(ULM_TEST_GAIN_BUNDLE) + "/Contents/Resources").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// Loads, renders and unloads twice; the second round shows that the module can come back after a
// full unload.
TEST(Vst3Bundle, LoadInstanceAndUnloadTwiceLeavesNoThreadOrMapping)
{
    const int threadsBefore = threadCount();
    for (int round = 0; round < 2; ++round)
    {
        std::string error;
        auto module = vst3host::Module::load(ULM_TEST_GAIN_BUNDLE, error);
        ASSERT_TRUE(module) << error;
        EXPECT_TRUE(isLoaded(kModule));
        auto instance = vst3host::Instance::create(*module, module->firstEffectClass(), error);
        ASSERT_TRUE(instance) << error;
        RenderOptions options;
        // The input is made of doubles, so 64-bit processing lets the output be compared exactly,
        // with no rounding to float.
        options.setup.sampleSize = Steinberg::Vst::kSample64;
        const Channels input = makeNoise(2, 1024, 1);
        EXPECT_EQ(render(*instance, input, options), input) << "0 dB by default";
        // The instance goes first, because its code lives in the module that is unloaded next.
        instance.reset();
        module.reset();
        EXPECT_FALSE(isLoaded(kModule)) << "round " << round << ": the module stayed loaded";
        EXPECT_EQ(threadCount(), threadsBefore) << "round " << round;
    }
}

// The copy is a separate file, so the loader maps it apart from the first and each has its own
// factory and entry count.
TEST(Vst3Bundle, TwoCopiesLoadSideBySideWithTheirOwnGlobals)
{
    std::string error;
    auto a = vst3host::Module::load(ULM_TEST_GAIN_BUNDLE, error);
    ASSERT_TRUE(a) << error;
    auto b = vst3host::Module::load(ULM_TEST_GAIN_COPY, error);
    ASSERT_TRUE(b) << error;
    EXPECT_NE(a->handle(), b->handle());
    EXPECT_NE(a->factory(), b->factory());
    // Each copy counts its own entries: b's single entry is used up by one exit while a's stays.
    auto exitB = reinterpret_cast<bool (*)()>(dlsym(b->handle(), "ModuleExit"));
    auto entryB = reinterpret_cast<bool (*)(void*)>(dlsym(b->handle(), "ModuleEntry"));
    ASSERT_TRUE(exitB && entryB);
    // Loading entered b once, so one exit succeeds and the second finds the count at zero. The
    // entry after them restores the count for b's later unloading.
    EXPECT_TRUE(exitB());
    EXPECT_FALSE(exitB());
    EXPECT_TRUE(entryB(b->handle()));
    auto ia = vst3host::Instance::create(*a, a->firstEffectClass(), error);
    auto ib = vst3host::Instance::create(*b, b->firstEffectClass(), error);
    ASSERT_TRUE(ia && ib) << error;
    RenderOptions options;
    // A point at the first sample moves the gain off its default of 0.5, so both copies must apply
    // a parameter and not just pass the input.
    options.points = {{TestGain::kGainId, 0, 0.625}};
    const Channels input = makeNoise(2, 512, 2);
    EXPECT_EQ(render(*ia, input, options), render(*ib, input, options));
    ia.reset();
    ib.reset();
    const std::string soB = vst3host::Module::sharedObjectPath(ULM_TEST_GAIN_COPY);
    // Unloading b must take away its own mapping and leave a's in place.
    b.reset();
    EXPECT_FALSE(isLoaded(soB));
    EXPECT_TRUE(isLoaded(kModule));
}

// Counts go 0, 2, 0 for two entries and two exits, and an exit at zero fails without pushing the
// count below zero. The bundle pair uses the same counter as the Module pair.
TEST(Vst3Bundle, EntryPointsOnlyCountAndExitWithoutEntryFails)
{
    // Stops at once if something else in this process has left an entry open, since the numbers
    // below assume a start at zero.
    ASSERT_EQ(vst3::moduleEntryCount(), 0);
    EXPECT_FALSE(ModuleExit());
    EXPECT_TRUE(ModuleEntry(nullptr));
    EXPECT_TRUE(ModuleEntry(nullptr));
    EXPECT_EQ(vst3::moduleEntryCount(), 2);
    EXPECT_TRUE(ModuleExit());
    EXPECT_TRUE(ModuleExit());
    EXPECT_FALSE(ModuleExit());
    EXPECT_EQ(vst3::moduleEntryCount(), 0);
    EXPECT_TRUE(bundleEntry(nullptr));
    EXPECT_TRUE(bundleExit());
    EXPECT_EQ(vst3::moduleEntryCount(), 0);
}

// Runs the CMake install script twice onto one destination: the first run has to create the
// folder, the second has to replace the bundle rather than merge into it.
TEST(Vst3Bundle, InstallCopiesAndReplacesTheBundle)
{
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/ulm-vst3-install-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // The space in the folder's name, like the one in the bundle's, checks the quoting all the way
    // through the script.
    const std::string dest = std::string(pattern) + "/vst3 folder";
    const std::string command = std::string(ULM_CMAKE) + " -DBUNDLE=" + shellQuoted(ULM_TEST_GAIN_BUNDLE) +
                                " -DDEST=" + shellQuoted(dest) + " -P " + shellQuoted(ULM_VST3_INSTALL_SCRIPT) +
                                " >/dev/null 2>&1";
    const std::string installed = dest + "/Test Gain.vst3";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // A stale file of an old install goes with it.
    std::ofstream(installed + "/Contents/stale").put('x');
    ASSERT_EQ(std::system(command.c_str()), 0);
    struct stat st{};
    EXPECT_EQ(stat((installed + "/Contents/x86_64-linux/Test Gain.so").c_str(), &st), 0);
    EXPECT_EQ(stat((installed + "/Contents/Resources").c_str(), &st), 0);
    EXPECT_NE(stat((installed + "/Contents/stale").c_str(), &st), 0);
    // Counts everything in the destination except the two dot entries, hidden files included; only
    // the bundle itself may be there.
    int entries = 0;
    if (DIR* dir = opendir(dest.c_str()))
    {
        while (dirent* e = readdir(dir))
            entries += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
        closedir(dir);
    }
    EXPECT_EQ(entries, 1) << "temporary copies left behind";
    // The installed copy loads.
    std::string error;
    EXPECT_TRUE(vst3host::Module::load(installed, error)) << error;
    std::system(("rm -rf " + shellQuoted(pattern)).c_str());
    // A missing bundle is an error.
    const std::string bad = std::string(ULM_CMAKE) + " -DBUNDLE=/nonexistent.vst3 -DDEST=/tmp -P " +
                            shellQuoted(ULM_VST3_INSTALL_SCRIPT) + " >/dev/null 2>&1";
    // The script's failure has to show in its exit status, as its output is thrown away here.
    EXPECT_NE(std::system(bad.c_str()), 0);
}

} // namespace
} // namespace ulm::test
