// The product's application as the component's fuzz targets need it: its creators, its own description and
// resources, and its stored settings in a temporary folder of the target's own.
#pragma once

#include <cstdlib>
#include <string>

#include "Audio/CAudioCreators.h"
#include "Audio/Processes/CDspCreators.h"
#include "Core/Application.h"
#include "Core/CAppData.h"
#include "Core/CApplication.h"
#include "Core/CClassRecord.h"
#include "Core/CResourceDirectory.h"
#include "Core/CResourceReader.h"
#include "Core/CSystem.h"
#include "Other/CGfxCreators.h"
#include "fuzz_support.h"

extern const ulm::CResourceDirEntry ulm_productResources[];

namespace fuzzsupport
{

// Once per process; the settings folder is made from pattern (mkdtemp's, ending in XXXXXX).
inline void startProductApplication(std::string pattern)
{
    for (ulm::CError* e : {ulm::addAudioCreators(), ulm::addDspCreators(), ulm::addGfxCreators()})
        check(e == nullptr);
    ulm::CClassRegistry::instance().reset();
    ulm::CClassRegistry::instance().registerAllCreators();
    static ulm::CEmbeddedResourceMap resources;
    resources.addDirectory(ulm_productResources);
    ulm::CResourceMap::install(&resources);

    check(mkdtemp(pattern.data()) != nullptr);
    ulm::CSystem::setPreferencesRoots(ulm::CString((pattern + "/prefs/").c_str()),
                                      ulm::CString((pattern + "/shared/").c_str()));
    check(ulm::CApplication::initSharedObject(ulm::CString("SharedData.xml")) == nullptr);
    ulm::CAppData::createScopes("Ulmerin", "Audio Plug-Ins", "Brindlecrest 3");
    ulm::CError* started = ulm::startApplication();
    ulm::CError::release(started);
    ulm::CResourceMap::install(&resources);
}

} // namespace fuzzsupport
