// The module of the "Test Gain" bundle: the framework's start-up globals are built at load and torn down at
// unload, like the product's; the factory lives from its first use until unload.
#include "Audio/VST/ModuleEntry.h"
#include "Core/CStartup.h"
#include "ProductInfo.h"
#include "TestGain.h"

namespace {

const bool g_started = (ulm::initGlobals(ulm::getProductInfo()), true);

// Made on first use, released when the module is unloaded; the host holds its own references meanwhile.
struct FactoryHolder
{
    ulm::vst3::CPluginFactory* factory = ulm::test::createTestGainFactory();
    ~FactoryHolder() { factory->release(); }
};

} // namespace

Steinberg::IPluginFactory* ulm::vst3::getModuleFactory()
{
    static FactoryHolder holder;
    holder.factory->addRef();
    return holder.factory;
}
