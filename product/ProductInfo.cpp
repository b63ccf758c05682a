#include "ProductInfo.h"

#include "Core/Application.h"
#include "Core/CResourceDirectory.h"

// Generated from the resource list by the resource embedder.
extern const ulm::CResourceDirEntry ulm_productResources[];

namespace ulm {

const CProductInfo& getProductInfo() noexcept
{
    static const CProductInfo info{
        "_build-arch-list=x86_64;_build-plat=linux;_bundle-id=org.brindlecrest.vst3.brindlecrest3;"
        "_is-release-version=true;_plugin-format=VST3",
        {"Brindlecrest team", "Ulmerin", "Audio Plug-Ins", "Brindlecrest 3", "Brindlecrest 3", "VST3"},
        ulm_productResources,
    };
    return info;
}

// This product does nothing when an instance is created or destroyed.
CError* onPluginCreate()
{
    return nullptr;
}

void onPluginDestroy()
{
}

} // namespace ulm
