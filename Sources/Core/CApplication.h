// The application object: registers every class, builds the resource map from the embedded resource
// directory and loads the shared description into the shared tree; creates the root trees of plug-in
// instances and editor windows.
#pragma once

#include "Core/CError.h"
#include "Core/CString.h"
#include "Core/CUlmMemAllocator.h"

namespace ulm {

class CObject;

class CApplication : public CPoolObject
{
public:
    // Registers the creator tables, builds the resource map and loads "SharedData.xml". Errors of class
    // registration and of the shared description are logged and start-up goes on; whether the description
    // loaded is kept (isSharedObjectLoaded).
    [[nodiscard]] CError* init();

    // Creates the shared tree (stored before anything is read into it) and loads the named description into
    // it, or with an empty name runs its init, postInit and initChilds. Fails when the shared tree exists.
    [[nodiscard]] static CError* initSharedObject(const CString& name);
    // Makes a root with its own notify server and loads the named description into it (or initialises it
    // when the name is empty). On success the caller owns the root; on failure the root is destroyed and
    // root keeps what it held.
    [[nodiscard]] static CError* initRootObject(CObject*& root, const CString& name);
    // Logs and frees the application object; the shared tree, the classes and the resource map stay.
    static void finalize(CApplication* application);

    // True once the shared description has loaded completely.
    static bool isSharedObjectLoaded() noexcept;
    // Destroys the shared tree, if any (teardown and tests).
    static void destroySharedObject();
};

} // namespace ulm
