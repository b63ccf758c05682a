#include "Core/Application.h"

namespace ulm {

namespace {

CApplication* g_application = nullptr;

} // namespace

CError* startApplication()
{
    return nullptr;
}

void stopApplication()
{
}

CApplication* getApplication() noexcept
{
    return g_application;
}

} // namespace ulm
