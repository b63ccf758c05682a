/*
 * Builds the VST3 class factory from the text attributes of a project object and keeps the one
 * instance the module shares. Under a mutex, getProductFactory either adds a reference to that
 * instance or has makeFactory read the class id, fill both info records and register the class.
 * The instance's release takes the same mutex and its destructor clears the shared pointer, so a
 * lookup cannot meet a half-finished last release.
 */
#include "CAudioWrapperVST3Factory.h"

#include <cstring>
#include <mutex>
#include <new>

#include "Core/CObject.h"
#include "Core/CSystem.h"
#include "HostText.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"

namespace ulm::vst3 {

using namespace Steinberg;

namespace {

// Hosts compare this text, so it stays as it always was.
constexpr const char* kSdkVersion = "VST 3.6.5";

// Not recursive: code that holds it must not call release() on a CModuleFactory.
std::mutex g_factoryMutex;
// Owns no reference; the count belongs to the callers, so their last release can destroy the
// factory.
CPluginFactory* g_factory = nullptr; // g_factoryMutex

// The module's factory: its last release (under the mutex) forgets it, so no later caller gets a freed one.
class CModuleFactory final : public CPluginFactory
{
public:
    using CPluginFactory::CPluginFactory;
    ~CModuleFactory() override
    {
        if (g_factory == this)
            g_factory = nullptr;
    }
    uint32 PLUGIN_API release() override
    {
        // The guard locks a global, not a member, so it can still unlock after the base release
        // has deleted this object.
        std::lock_guard guard(g_factoryMutex);
        return CPluginFactory::release();
    }
};

const CString& attr(const CObject& project, const char* name)
{
    return project.getAttrString(name);
}

template <class Factory>
Factory* makeFactory(const CObject& project, CPluginFactory::CreateFunction create)
{
    TUID cid;
    // Checked before anything is allocated, so a bad id leaves nothing to free.
    if (!readClassId(attr(project, "plugin-uuid"), cid))
        return nullptr;
    auto* factory = new Factory(factoryInfoOf(project));
    const PClassInfoW info = classInfoOf(project, cid);
    try
    {
        factory->registerClass(&info, create);
    }
    catch (...)
    {
        // Not released: the module's release would take the factory mutex its caller holds.
        delete factory;
        throw;
    }
    return factory;
}

} // namespace

bool readClassId(const CString& text, TUID cid)
{
    uint8_t bytes[16];
    if (!CSystem::parseUuid(text, bytes))
        return false;
    // The size comes from bytes because cid is a pointer here; cid is written only after a
    // successful parse.
    std::memcpy(cid, bytes, sizeof bytes);
    return true;
}

PFactoryInfo factoryInfoOf(const CObject& project)
{
    PFactoryInfo info;
    toHostBytes(attr(project, "app-vendor"), info.vendor, PFactoryInfo::kNameSize);
    toHostBytes(attr(project, "app-vendor-url"), info.url, PFactoryInfo::kURLSize);
    toHostBytes(attr(project, "app-vendor-email"), info.email, PFactoryInfo::kEmailSize);
    info.flags = PFactoryInfo::kUnicode;
    return info;
}

PClassInfoW classInfoOf(const CObject& project, const TUID cid)
{
    PClassInfoW info;
    std::memcpy(info.cid, cid, sizeof(TUID));
    info.cardinality = PClassInfo::kManyInstances;
    toHostBytes(CString(kVstAudioEffectClass), info.category, PClassInfo::kCategorySize);
    toHostText(attr(project, "app-name"), info.name, PClassInfo::kNameSize);
    info.classFlags = 0;
    toHostBytes(attr(project, "plugin-category-vst3"), info.subCategories, PClassInfo2::kSubCategoriesSize);
    toHostText(attr(project, "app-version"), info.version, PClassInfo2::kVersionSize);
    toHostText(CString(kSdkVersion), info.sdkVersion, PClassInfo2::kVersionSize);
    return info;
}

CPluginFactory* createProductFactory(const CObject& project, CPluginFactory::CreateFunction create)
{
    return makeFactory<CPluginFactory>(project, create);
}

IPluginFactory* getProductFactory(CPluginFactory::CreateFunction create)
{
    std::lock_guard guard(g_factoryMutex);
    if (g_factory)
    {
        g_factory->addRef();
        return g_factory;
    }
    const CObject* root = CObject::getSharedRoot();
    const CObject* project = root ? root->findObject(CString("shared::project")) : nullptr;
    if (!project)
        return nullptr;
    // Only a failed allocation turns into null; other exceptions reach the caller.
    try
    {
        g_factory = makeFactory<CModuleFactory>(*project, create);
    }
    catch (const std::bad_alloc&)
    {
        g_factory = nullptr;
    }
    return g_factory;
}

} // namespace ulm::vst3
