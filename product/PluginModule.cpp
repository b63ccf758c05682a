// The plug-in module: at load the upper layers join the class tables and the start work, then the framework's
// start-up globals are built (the shared description included); GetPluginFactory makes the factory from the
// shared object "project" with the VST3 component as its class.
#include "Audio/CAudioCreators.h"
#include "Audio/Processes/CDspCreators.h"
#include "Audio/VST/CAudioWrapperVST3.h"
#include "Audio/VST/CAudioWrapperVST3Factory.h"
#include "Audio/VST/ModuleEntry.h"
#include "Core/CDeferredLoad.h"
#include "Core/CError.h"
#include "Core/CStartHooks.h"
#include "Core/CStartup.h"
#include "Core/CSystem.h"
#include "Other/CGfxCreators.h"
#include "ProductInfo.h"
#include "UI/CUICreators.h"
#include "UI/CUIServiceCreators.h"
#include "dsp-kernels/DspKernels.h"

namespace {

void chooseKernels()
{
    ulm::dsp::init();
}

void report(ulm::CError* error)
{
    if (error)
        ulm::CSystem::showFatalIssue(error);
}

// The lower layers never name the upper ones: their classes and start work are registered here, before the
// start-up registers the tables and runs the hooks.
bool startModule()
{
    report(ulm::addAudioCreators());
    report(ulm::addDspCreators());
    report(ulm::addGfxCreators());
    report(ulm::addUICreators());
    report(ulm::addUIServiceCreators());
    ulm::addStartHook(chooseKernels);
    // The editor's fonts and image sets decode when it first draws with them: a host that only processes
    // audio never pays for them.
    ulm::CDeferredLoad::setEnabled(true);
    ulm::initGlobals(ulm::getProductInfo());
    return true;
}

const bool g_started = startModule();

} // namespace

Steinberg::IPluginFactory* ulm::vst3::getModuleFactory()
{
    return getProductFactory(&CAudioWrapperVST3::createInstance);
}
