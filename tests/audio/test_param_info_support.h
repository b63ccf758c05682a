// Helpers of the declaration suites: info records built in code over the converters of the test shared tree,
// and info records written byte by byte.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Audio/CAudioParamInfo.h"
#include "param_test_support.h"
#include "test_converter_support.h"

namespace infotest {

using namespace paramtest;
using cvttest::ConverterTree;
using ulm::CAudioParamInfo;
using ulm::CError;
using ulm::CString;

inline CString converterPath(const std::string& kind)
{
    return kind.empty() ? CString() : CString(("shared::audio.paramcvt." + kind).c_str());
}

// The texts of a list, in order.
inline std::vector<std::string> textList(const ulm::CPtrArray<CString>& texts)
{
    std::vector<std::string> out;
    for (const CString* t : texts)
        out.push_back(text8(*t));
    return out;
}

// Fills a record as a definition does: the converters of the test tree named by kind ("gain", "ratio"; one
// per element), limits from texts and, when given, defaults from a "def-values" text. The first error's
// first line, or "".
inline std::string fill(CAudioParamInfo& info, const std::vector<std::string>& kinds, const char* minText,
                        const char* maxText, const char* defValues = nullptr, int32_t dataType = 0)
{
    info.elementSize = int32_t(kinds.size());
    info.dataType = dataType;
    info.converterNames.clear();
    for (const std::string& kind : kinds)
        info.converterNames.add(converterPath(kind));
    CError* e = info.parseConverterNames();
    if (!e) e = info.parseMinMaxValues(CString(minText), CString(maxText));
    if (!e && defValues) e = info.defaults.parseDefValues(CString(defValues), info);
    return message(e);
}

// A definition made below the shared root; its init error's first line, or "". Kept in out when given.
template <class T>
std::string define(const char* tag, const std::vector<std::pair<const char*, const char*>>& attributes,
                   T** out = nullptr)
{
    return message(ConverterTree::make<T>(tag, attributes, out));
}

// A record's fields as written in its stream form; the counts are those of the lists unless set.
struct SRecordBytes
{
    struct SElement
    {
        std::string converter;
        double min, max;
    };
    uint32_t version = 1;
    uint32_t elementSize = 1;
    uint32_t dataType = 0;
    std::vector<SElement> elements{{"shared::audio.paramcvt.gain", -24.0, 24.0}};
    std::vector<std::pair<std::string, std::string>> states;
    std::vector<std::pair<double, std::string>> switches;
    int64_t stateCount = -1;
    int64_t switchCount = -1;
    // The defaults: a float data set of one group of one element 0.
    Bytes defaults = concat({le32(1), le32(1), le32(0), le32(1), le32(1), f64(0.0)});

    Bytes bytes() const
    {
        Bytes out = concat({le32(version), le32(1), le32(0), le32(0), stringBytes("Gain"), stringBytes("audio.gain"), stringBytes(""),
                            le32(elementSize), le32(dataType), le32(0), le32(0)});
        for (const SElement& e : elements)
            out = concat({out, stringBytes(e.converter), f64(e.min), f64(e.max)});
        out = concat({out, le32(stateCount < 0 ? uint32_t(states.size()) : uint32_t(stateCount))});
        for (const auto& [state, shortName] : states)
            out = concat({out, stringBytes(state), stringBytes(shortName)});
        out = concat({out, le32(switchCount < 0 ? uint32_t(switches.size()) : uint32_t(switchCount))});
        for (const auto& [value, switchName] : switches)
            out = concat({out, f64(value), stringBytes(switchName)});
        return concat({out, defaults});
    }
};

} // namespace infotest
