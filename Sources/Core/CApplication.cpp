#include "Core/CApplication.h"

#include <atomic>

#include "Core/CClassRecord.h"
#include "Core/CConsole.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Core/CResourceDirectory.h"
#include "Core/CXMLData.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "Core/CApplication";

std::atomic<bool> g_sharedLoaded{false};

CError* pass(CError* error, int32_t line)
{
    return CError::create(error, CString(kUnit), line, emptyString(), emptyString());
}

// init, postInit and initChilds of a root, stopping at the first error.
CError* initialiseRoot(CObject& root)
{
    if (CError* error = root.init())
        return pass(error, __LINE__);
    if (CError* error = root.postInit())
        return pass(error, __LINE__);
    if (CError* error = root.initChilds())
        return pass(error, __LINE__);
    return nullptr;
}

// A root's tree from the named description, or a bare root initialised when there is none.
CError* buildRoot(CObject& root, const CString& name)
{
    if (name.isEmpty())
        return initialiseRoot(root);
    if (CError* error = loadXMLData(root, name, true))
        return pass(error, __LINE__);
    return nullptr;
}

} // namespace

CError* CApplication::init()
{
    CConsole::printLog("Initializing application...");
    // The default class record binds "release-child-bridged" when the registry is set up; each table's
    // errors are logged and registration goes on.
    CClassRegistry::instance().registerAllCreators();

    CEmbeddedResourceMap& resources = CEmbeddedResourceMap::instance();
    resources.addDirectory(CEmbeddedResourceMap::directory());
    CResourceMap::install(&resources);

    CError* error = initSharedObject(CString("SharedData.xml"));
    g_sharedLoaded = error == nullptr;
    if (error)
    {
        CError::log(error);
        CError::release(error);
    }
    return nullptr;
}

CError* CApplication::initSharedObject(const CString& name)
{
    if (CObject::getSharedRoot())
        return CError::create(nullptr, CString(kUnit), __LINE__, emptyString(),
                              CString("@ulmstr_CApplication_initSharedObject Shared object already exists."));
    CObject* shared = new CObject;
    if (!shared)
        return CError::create(nullptr, CString(kUnit), __LINE__, emptyString(),
                              CString("@ulmstr_CApplication_initSharedObject_NoMemory Not enough memory for the "
                                      "shared object."));
    // Stored first: objects completed while no shared tree exists become read-only.
    CObject::setSharedRoot(shared);
    shared->initRoot(nullptr);
    CError* error = buildRoot(*shared, name);
    if (error)
    {
        // A half-built tree must not stay in use, and a later attempt must find no shared root.
        shared->destroy();
        CObject::setSharedRoot(nullptr);
    }
    return error;
}

CError* CApplication::initRootObject(CObject*& root, const CString& name)
{
    if (!CObject::getSharedRoot())
        return CError::create(nullptr, CString(kUnit), __LINE__, emptyString(),
                              CString("@ulmstr_CApplication_initRootObject No shared object created."));
    CObject* object = new CObject;
    CNotifyServer* server = new CNotifyServer;
    if (!object || !server)
    {
        delete object;
        delete server;
        return CError::create(nullptr, CString(kUnit), __LINE__, emptyString(),
                              CString("@ulmstr_CApplication_initRootObject_NoMemory Not enough memory for a root "
                                      "object."));
    }
    object->initRoot(server);
    CError* error = buildRoot(*object, name);
    if (error)
    {
        object->destroy();
        return error;
    }
    root = object;
    return nullptr;
}

void CApplication::finalize(CApplication* application)
{
    CConsole::printLog("Finalizing application...");
    delete application;
}

bool CApplication::isSharedObjectLoaded() noexcept
{
    return g_sharedLoaded;
}

void CApplication::destroySharedObject()
{
    CObject* shared = CObject::getSharedRoot();
    g_sharedLoaded = false;
    if (!shared)
        return;
    shared->destroy();
    CObject::setSharedRoot(nullptr);
}

} // namespace ulm
