// The product's module as a host loads it: the entry points, one factory at a time from GetPluginFactory with
// the product's identity, and a new one after the last reference went.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"

namespace {

using Steinberg::FUnknown;
using Steinberg::FUnknownPtr;
using Steinberg::IPluginFactory;
using Steinberg::IPluginFactory2;
using Steinberg::kResultOk;
using Steinberg::PClassInfo;
using Steinberg::PClassInfo2;
using Steinberg::PFactoryInfo;

const std::string kModule = std::string(ULM_PRODUCT_BUNDLE) + "/Contents/x86_64-linux/Brindlecrest 3.so";

struct Loaded
{
    // RTLD_NOW resolves undefined functions during the load, so a missing one gives a null handle
    // here instead of a crash at a later call.
    Loaded() : handle(dlopen(kModule.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
    ~Loaded()
    {
        if (handle)
            dlclose(handle);
    }
    template <class F>
    F entry(const char* name) const
    {
        // A name the module doesn't export comes back as null, which the test checks before it
        // calls any entry.
        return reinterpret_cast<F>(dlsym(handle, name));
    }
    void* handle;
};

TEST(Vst3ProductModule, EntryPointsAndFactory)
{
    Loaded module;
    // This has to stop the test first: with glibc, dlsym on a null handle searches the whole
    // process instead of this module.
    ASSERT_NE(module.handle, nullptr) << dlerror();
    auto moduleEntry = module.entry<bool (*)(void*)>("ModuleEntry");
    auto moduleExit = module.entry<bool (*)()>("ModuleExit");
    auto bundleEntry = module.entry<bool (*)(void*)>("bundleEntry");
    auto bundleExit = module.entry<bool (*)()>("bundleExit");
    auto getFactory = module.entry<IPluginFactory* (*)()>("GetPluginFactory");
    ASSERT_TRUE(moduleEntry && moduleExit && bundleEntry && bundleExit && getFactory);
    EXPECT_TRUE(bundleEntry(nullptr));
    EXPECT_TRUE(bundleExit());
    ASSERT_TRUE(moduleEntry(module.handle));

    IPluginFactory* factory = getFactory();
    ASSERT_NE(factory, nullptr);
    // Each call hands out a reference the caller owes back, so the count is now 2.
    EXPECT_EQ(getFactory(), factory) << "one factory, one more reference";
    PFactoryInfo info;
    ASSERT_EQ(factory->getFactoryInfo(&info), kResultOk);
    EXPECT_STREQ(info.vendor, "Ulmerin");
    EXPECT_EQ(info.flags, PFactoryInfo::kUnicode);
    ASSERT_EQ(factory->countClasses(), 1);
    PClassInfo c;
    ASSERT_EQ(factory->getClassInfo(0, &c), kResultOk);
    const uint8_t cid[16] = {0x84, 0x24, 0x59, 0xEC, 0xB9, 0x03, 0x4A, 0x7F,
                             0x8A, 0x68, 0x6C, 0x5F, 0x8E, 0xCD, 0x23, 0x2C};
    // The class id is 16 raw bytes with no terminator, hence memcmp and not a string comparison.
    EXPECT_EQ(std::memcmp(c.cid, cid, 16), 0);
    EXPECT_STREQ(c.category, kVstAudioEffectClass);
    EXPECT_STREQ(c.name, "Brindlecrest 3");
    // The smart pointer holds a third reference for as long as it is set.
    FUnknownPtr<IPluginFactory2> factory2(factory);
    ASSERT_TRUE(factory2);
    PClassInfo2 c2;
    ASSERT_EQ(factory2->getClassInfo2(0, &c2), kResultOk);
    EXPECT_STREQ(c2.subCategories, "Fx|Dynamics");
    EXPECT_STREQ(c2.sdkVersion, "VST 3.6.5");

    // The component comes from the factory as a processor.
    void* obj = nullptr;
    ASSERT_EQ(factory->createInstance(c.cid, Steinberg::Vst::IAudioProcessor::iid, &obj), kResultOk);
    ASSERT_NE(obj, nullptr);
    // Zero shows that the caller held the only reference to the new object.
    EXPECT_EQ(static_cast<FUnknown*>(obj)->release(), 0u);

    // Dropped first, or the releases below would return 2 and 1 instead of 1 and 0.
    factory2 = nullptr;
    EXPECT_EQ(factory->release(), 1u);
    EXPECT_EQ(factory->release(), 0u);
    // The old pointer is dead after the count reached 0; this factory starts with one reference,
    // so a single release ends it.
    IPluginFactory* again = getFactory();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->countClasses(), 1);
    EXPECT_EQ(again->release(), 0u);
    // Runs while the library is still mapped; Loaded's destructor closes it afterwards.
    EXPECT_TRUE(moduleExit());
}

} // namespace
