// Helpers of the fuzz targets that build object trees: a plain folder and a child made from a tag with
// attributes; a failure stops the run.
#pragma once

#include <initializer_list>
#include <utility>

#include "Core/CAttribute.h"
#include "Core/CObject.h"
#include "fuzz_support.h"

namespace fuzzsupport {

inline ulm::CObject* folder(ulm::CObject* parent, const char* name)
{
    ulm::CObject* made = nullptr;
    check(parent->addChild(made, "core:object", name, false) == nullptr);
    return made;
}

template <class T = ulm::CObject>
T* make(ulm::CObject* parent, const char* tag, const char* name,
        std::initializer_list<std::pair<const char*, const char*>> attributes = {})
{
    ulm::CAttributeMap map;
    for (const auto& [key, value] : attributes)
        map.getOrAdd(key) = value;
    T* made = nullptr;
    check(parent->createChild(made, tag, name, false, nullptr, &map) == nullptr);
    return made;
}

} // namespace fuzzsupport
