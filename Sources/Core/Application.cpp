#include "Core/Application.h"

#include "Core/CApplication.h"
#include "Core/CStartHooks.h"
#include "Core/CSystem.h"

namespace ulm {

namespace {

CApplication* g_application = nullptr;

} // namespace

CError* startApplication()
{
    // Upper layers' start work (the FFT kernel library's processor selection first); the file-dialog
    // registry's reset comes here once that subsystem is part of the build.
    runStartHooks();
    CSystem::initBundlePaths();
    g_application = new CApplication;
    if (!g_application)
        return CError::create(nullptr, CString("Core/Application"), __LINE__, emptyString(),
                              CString("@ulmstr_startApplication_NoMemory Not enough memory for the application."));
    if (CError* error = g_application->init())
    {
        CApplication::finalize(g_application);
        g_application = nullptr;
        return CError::create(error, CString("Core/Application"), __LINE__, emptyString(), emptyString());
    }
    return nullptr;
}

void stopApplication()
{
    if (!g_application)
        return;
    CApplication::finalize(g_application);
    g_application = nullptr;
}

CApplication* getApplication() noexcept
{
    return g_application;
}

} // namespace ulm
