// Helpers of the parameter suites: value sets and change records built from plain values and texts, and
// their contents read back as plain values and texts.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <set>
#include <string>
#include <vector>

#include "Audio/CAudioParamChange.h"
#include "Audio/CAudioParamData.h"
#include "Audio/CAudioParamStorage.h"
#include "Core/CMemoryReader.h"
#include "core/test_stream_util.h"

namespace paramtest
{

using namespace streamtest;
using ulm::CAudioParamData;
using ulm::CAudioParamStorage;
using ulm::SAudioParamChange;
using ulm::SAudioParamFormat;

inline const SAudioParamFormat kFloat1{1, ulm::kParamDataFloat, 0, 0};
inline const SAudioParamFormat kFloat2{2, ulm::kParamDataFloat, 0, 0};
inline const SAudioParamFormat kString{1, ulm::kParamDataString, 0, 0};
inline const SAudioParamFormat kRaw{1, ulm::kParamDataRaw, 0, 0};

inline Bytes f64(double v)
{
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    Bytes out;
    for (int i = 0; i < 8; ++i)
        out.push_back(uint8_t(bits >> (8 * i)));
    return out;
}

// A change record over values and items the caller keeps alive.
inline SAudioParamChange change(int32_t group, int32_t first, const std::vector<double>& values,
                                const SAudioParamFormat& format = kFloat1, bool setLength = false,
                                const CAudioParamData* items = nullptr)
{
    SAudioParamChange c;
    c.group = group;
    c.firstElement = first;
    c.elementCount = int32_t(values.size()) / format.elementSize;
    c.setLength = setLength;
    c.setFormat(format);
    c.values = values.empty() ? nullptr : values.data();
    c.items = items;
    return c;
}

// Texts as string items of a list, with their keys as values.
struct STexts
{
    explicit STexts(const std::vector<std::string>& texts, int32_t skipKeys = 0)
    {
        for (int32_t i = 0; i < skipKeys; ++i)
            items.removeItem(items.addString(""));
        for (const std::string& t : texts)
            keys.push_back(items.addString(ulm::CString(t.c_str())));
    }
    SAudioParamChange change(int32_t group, int32_t first, bool setLength = false) const
    {
        return paramtest::change(group, first, keys, kString, setLength, &items);
    }

    CAudioParamData items;
    std::vector<double> keys;
};

inline std::vector<double> groupValues(const CAudioParamStorage& s, int32_t g)
{
    const double* v = s.groupValues(g);
    return v ? std::vector<double>(v, v + int64_t(s.elementCount(g)) * s.elementSize()) : std::vector<double>();
}

inline std::vector<std::vector<double>> allGroups(const CAudioParamStorage& s)
{
    std::vector<std::vector<double>> out;
    for (int32_t g = 0; g < s.groupCount(); ++g)
        out.push_back(groupValues(s, g));
    return out;
}

inline std::vector<double> fallback(const CAudioParamStorage& s)
{
    return std::vector<double>(s.fallbackValues(), s.fallbackValues() + s.fallbackCount());
}

inline std::vector<std::string> texts(const CAudioParamData& items, const double* keys, int64_t n)
{
    std::vector<std::string> out;
    for (int64_t i = 0; i < n; ++i)
        out.push_back(text8(items.getString(CAudioParamData::keyOf(keys[i]))));
    return out;
}

// The texts of every group's elements.
inline std::vector<std::vector<std::string>> allTexts(const CAudioParamStorage& s)
{
    std::vector<std::vector<std::string>> out;
    for (int32_t g = 0; g < s.groupCount(); ++g)
        out.push_back(texts(s.items(), s.groupValues(g), s.elementCount(g)));
    return out;
}

// Every element and fallback key names an item of its own, and the list holds no other item.
inline void expectItemsOwned(const CAudioParamData& items, const std::vector<double>& keys)
{
    std::set<int32_t> named;
    for (double k : keys)
    {
        const int32_t key = CAudioParamData::keyOf(k);
        EXPECT_TRUE(items.contains(key)) << "key " << key << " names no item";
        EXPECT_TRUE(named.insert(key).second) << "key " << key << " is shared";
    }
    EXPECT_EQ(items.count(), named.size());
}

inline void expectItemsOwned(const CAudioParamStorage& s)
{
    if (!s.format().hasItems()) return;
    std::vector<double> keys = fallback(s);
    for (int32_t g = 0; g < s.groupCount(); ++g)
        for (double k : groupValues(s, g))
            keys.push_back(k);
    expectItemsOwned(s.items(), keys);
}

// A set of the format with fallback values and groups set through whole-group changes.
inline CAudioParamStorage floatSet(const std::vector<std::vector<double>>& groups,
                                   const std::vector<double>& fallbackValues = {},
                                   const SAudioParamFormat& format = kFloat1)
{
    CAudioParamStorage s;
    s.reset(format);
    s.setFallbackValues(fallbackValues.data(), int32_t(fallbackValues.size()), nullptr);
    for (size_t g = 0; g < groups.size(); ++g)
        s.applyChange(change(int32_t(g), 0, groups[g], format, true));
    return s;
}

inline CAudioParamStorage stringSet(const std::vector<std::vector<std::string>>& groups,
                                    const std::vector<std::string>& fallbackTexts = {})
{
    CAudioParamStorage s;
    s.reset(kString);
    STexts f(fallbackTexts);
    s.setFallbackValues(f.keys.data(), int32_t(f.keys.size()), &f.items);
    for (size_t g = 0; g < groups.size(); ++g)
        s.applyChange(STexts(groups[g]).change(int32_t(g), 0, true));
    return s;
}

// Saved bytes of a set (group -1: all), failing the test on an error.
inline Bytes saved(const CAudioParamStorage& s, int32_t group = -1)
{
    ulm::CWriteSeqBuffer out;
    EXPECT_EQ(message(s.save(out, group)), "");
    return contents(out);
}

// Loads bytes into a set; the first line of the error, or "".
inline std::string load(CAudioParamStorage& s, const Bytes& bytes)
{
    ulm::CMemoryReader in(bytes.data(), uint32_t(bytes.size()));
    return message(s.load(in));
}

} // namespace paramtest
