// The module of the "Test Gain" bundle: the framework's start-up globals are built at load and torn down at
// unload, like the product's; the factory lives from its first use until unload.
#include "Audio/VST/ModuleEntry.h"
#include "Core/CStartup.h"
#include "ProductInfo.h"
#include "TestGain.h"

namespace {

const bool g_started = (ulm::initGlobals(ulm::getProductInfo()), true);

struct FactoryHolder
{
    ulm::vst3::CPluginFactory* factory = nullptr;
    ~FactoryHolder()
    {
        if (factory)
            factory->release();
    }
};

FactoryHolder g_factory;

} // namespace

Steinberg::IPluginFactory* ulm::vst3::getModuleFactory()
{
    if (!g_factory.factory)
        g_factory.factory = ulm::test::createTestGainFactory();
    g_factory.factory->addRef();
    return g_factory.factory;
}
