// The product's embedded fonts and image sets for the resource suites: the resource map installed per test, the
// names in the directory's order and what each file must hold.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/CApplication.h"
#include "Core/CResourceDirectory.h"
#include "Core/CString.h"

extern const ulm::CResourceDirEntry ulm_productResources[];

namespace restest {

// Rounding to 1/128 of a pixel and then to a whole one, halves away from zero, as layouts snap positions.
inline double snap(double v)
{
    return std::round(std::round(v * 128) / 128);
}

inline const std::vector<std::string>& fontFiles()
{
    static const std::vector<std::string> names = {"base_b.fnt",  "base.fnt",      "compact.fnt",
                                                   "compact-small.fnt", "micro.fnt", "micro-sm2.fnt",
                                                   "micro-sm_b.fnt", "micro-sm.fnt", "small.fnt",     "title.fnt"};
    return names;
}

inline const std::vector<std::string>& setFiles()
{
    static const std::vector<std::string> names = {
        "button",       "buttonab",  "checkbox",   "colorpicker", "csurface",    "csurfacebg2", "csurfacebg2b",
        "editbox",      "frame",     "framedecor", "framex1",     "framex2",     "groupcaption", "instancename",
        "knob3",        "knob4",     "knoblabels", "multichange", "popup2",      "popup",       "ruler",
        "scroller",     "shadow",    "shadowhard", "shadowknob",  "statusbar",   "texture",     "ulmerin"};
    return names;
}

inline std::string fontResource(const std::string& file)
{
    return "../../../Gfx/Fonts/" + file;
}

inline std::string setResource(const std::string& name)
{
    return "../../../Gfx/Imagesets/" + name + ".is";
}

inline uint32_t u32At(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The product's resource directory as the resource map of one test; the shared tree is torn down after it.
class ProductResources : public ::testing::Test
{
protected:
    ProductResources() : m_previous(ulm::CResourceMap::install(&map)) { map.addDirectory(ulm_productResources); }
    ~ProductResources() override
    {
        ulm::CApplication::destroySharedObject();
        ulm::CResourceMap::install(m_previous);
    }

    // The bytes of a resource; an empty vector (and a failure) when the directory lacks it.
    std::vector<uint8_t> bytes(const std::string& name) const
    {
        ulm::SResourceData data;
        if (!map.find(ulm::CString(name.c_str()), data))
        {
            ADD_FAILURE() << "no resource " << name;
            return {};
        }
        return std::vector<uint8_t>(data.data, data.data + data.size);
    }

    ulm::CEmbeddedResourceMap map;

private:
    const ulm::CResourceMap* m_previous;
};

} // namespace restest
