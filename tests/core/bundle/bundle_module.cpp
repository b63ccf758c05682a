// A module built in the plug-in bundle layout, with its own copy of the framework, that reports the bundle
// paths it finds for itself.
#include <cstddef>
#include <cstring>

#include "Core/CByteBuffer.h"
#include "Core/CSystem.h"

namespace {

void copyOut(const ulm::CString& text, char* out, size_t size)
{
    const ulm::CByteBuffer utf8 = ulm::CSystem::toSystemText(text);
    const size_t n = utf8.size() < size ? utf8.size() : size;
    std::memcpy(out, utf8.data(), n);
    out[size - 1] = 0;
}

} // namespace

extern "C" __attribute__((visibility("default"))) void ulmTestBundlePaths(char* path, char* folder, size_t size)
{
    ulm::CSystem::initBundlePaths();
    copyOut(ulm::CSystem::bundlePath(), path, size);
    copyOut(ulm::CSystem::bundleFolder(), folder, size);
}
