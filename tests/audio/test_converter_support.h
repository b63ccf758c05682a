// Helpers of the converter suites: the shared tree holding the converters of the shared description, info
// records built in code, and converters made on their own with chosen attributes.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "Audio/CAudioCreators.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/CAudioParamConverterKinds.h"
#include "Core/CApplication.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "Core/CResourceDirectory.h"
#include "core/test_support.h"

extern const ulm::CResourceDirEntry ulm_testConverterResources[];

namespace cvttest {

using ulm::CAudioParamConverter;
using ulm::CAudioParamInfo;
using ulm::CError;
using ulm::CObject;
using ulm::CString;

using ulm_test::text8;
inline std::string str(const CString& s)
{
    return text8(s);
}

inline std::string errorText(const CError* e)
{
    return str(CError::getText(e));
}

// A one-element float record with the given limits.
inline void setLimits(CAudioParamInfo& info, double min, double max)
{
    info.elementSize = 1;
    info.minValues.clear();
    info.maxValues.clear();
    info.minValues.add(min);
    info.maxValues.add(max);
}

inline void addStates(ulm::CPtrArray<CString>& list, std::initializer_list<const char*> names)
{
    for (const char* n : names)
        list.add(CString(n));
}

// The shared tree of "ConverterShared.xml", built once per suite with the audio classes registered.
class ConverterTree : public ::testing::Test
{
public:
    static void SetUpTestSuite()
    {
        CError* e = ulm::addAudioCreators();
        ASSERT_EQ(e, nullptr) << errorText(e);
        ulm::CClassRegistry::instance().reset();
        ulm::CClassRegistry::instance().registerAllCreators();
        resources().addDirectory(ulm_testConverterResources);
        s_previous = ulm::CResourceMap::install(&resources());
        e = ulm::CApplication::initSharedObject(CString("ConverterShared.xml"));
        ASSERT_EQ(e, nullptr) << errorText(e);
    }

    static void TearDownTestSuite()
    {
        ulm::CApplication::destroySharedObject();
        ulm::CResourceMap::install(s_previous);
        ulm::CClassRegistry::instance().reset();
    }

    // The converter "shared::audio.paramcvt.<name>" as T.
    template <class T = CAudioParamConverter>
    static const T& converter(const char* name)
    {
        CObject* found = ulm::CObject::getSharedRoot()->findObject(CString("shared::audio.paramcvt.") + name);
        const T* typed = dynamic_cast<const T*>(found);
        if (!typed)
            throw std::runtime_error(std::string("no converter ") + name);
        return *typed;
    }

    // An object of tag (a converter unless T says otherwise) made below the shared root with the attributes
    // (as a description sets them); the error of its initialisation, if any, is returned and the object
    // destroyed.
    template <class T = CAudioParamConverter>
    static CError* make(const char* tag, const std::vector<std::pair<const char*, const char*>>& attributes,
                        T** out = nullptr)
    {
        ulm::CAttributeMap map;
        for (const auto& [name, value] : attributes)
            map.getOrAdd(name) = value;
        T* made = nullptr;
        CError* e = ulm::CObject::getSharedRoot()->createChild(made, CString(tag), CString("made"), false, nullptr,
                                                                &map);
        if (e && made)
        {
            made->destroy();
            made = nullptr;
        }
        if (out)
            *out = made;
        else if (made)
            made->destroy();
        return e;
    }

private:
    static ulm::CEmbeddedResourceMap& resources()
    {
        static ulm::CEmbeddedResourceMap map;
        return map;
    }
    static inline const ulm::CResourceMap* s_previous = nullptr;
};

} // namespace cvttest
