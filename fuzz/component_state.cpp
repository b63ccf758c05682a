// Feeds arbitrary bytes to setState of the product's VST3 component, initialised over the product's own
// description, as a host hands a saved state back. The first byte picks how the host stream delivers: all at
// once, in small pieces, or without telling its size. A refused state must leave the saved state byte for byte
// as it was; an accepted one must be saved again without error. Seeds are real states (fuzz/corpus).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Audio/CAudioCreators.h"
#include "Audio/Processes/CDspCreators.h"
#include "Audio/VST/CAudioWrapperVST3.h"
#include "Core/Application.h"
#include "Core/CAppData.h"
#include "Core/CApplication.h"
#include "Core/CClassRecord.h"
#include "Core/CResourceDirectory.h"
#include "Core/CResourceReader.h"
#include "Core/CSystem.h"
#include "Other/CGfxCreators.h"
#include "fuzz_support.h"
#include "support/host_stream.h"

extern const ulm::CResourceDirEntry ulm_productResources[];

namespace
{

using namespace Steinberg;
using fuzzsupport::check;

using ulm::test::HostStream;

ulm::vst3::CAudioWrapperVST3* setUp()
{
    for (ulm::CError* e : {ulm::addAudioCreators(), ulm::addDspCreators(), ulm::addGfxCreators()})
        check(e == nullptr);
    ulm::CClassRegistry::instance().reset();
    ulm::CClassRegistry::instance().registerAllCreators();
    static ulm::CEmbeddedResourceMap resources;
    resources.addDirectory(ulm_productResources);
    ulm::CResourceMap::install(&resources);

    char pattern[] = "/tmp/ulm_fuzz_component_XXXXXX";
    check(mkdtemp(pattern) != nullptr);
    const std::string base(pattern);
    ulm::CSystem::setPreferencesRoots(ulm::CString((base + "/prefs/").c_str()),
                                      ulm::CString((base + "/shared/").c_str()));
    check(ulm::CApplication::initSharedObject(ulm::CString("SharedData.xml")) == nullptr);
    ulm::CAppData::createScopes("Ulmerin", "Audio Plug-Ins", "Brindlecrest 3");
    ulm::CError* started = ulm::startApplication();
    ulm::CError::release(started);
    ulm::CResourceMap::install(&resources);

    auto* component = new ulm::vst3::CAudioWrapperVST3;
    check(component->initialize(nullptr) == kResultOk);
    return component;
}

std::vector<uint8_t> saved(ulm::vst3::CAudioWrapperVST3* component)
{
    HostStream stream;
    check(component->getState(&stream) == kResultOk);
    return stream.bytes;
}

} // namespace

// The component calls the product's creation hooks: this reference links them.
ulm::CError* (*volatile g_productCreateHook)() = &ulm::onPluginCreate;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ulm::vst3::CAudioWrapperVST3* component = setUp();
    if (size < 1) return 0;
    const std::vector<uint8_t> before = saved(component);
    HostStream stream;
    stream.bytes.assign(data + 1, data + size);
    stream.maxPiece = data[0] % 3 == 1 ? 1 + data[0] / 3 : 0;
    stream.seekable = data[0] % 3 != 2;
    if (component->setState(&stream) != kResultOk)
        check(saved(component) == before);
    else
        (void)saved(component);
    return 0;
}
