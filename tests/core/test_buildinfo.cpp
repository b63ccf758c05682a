// Build information parsing and the identity strings.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Core/CBuildInfo.h"

using ulm::CBuildInfo;
using ulm::CString;

namespace {

// Flattens the map into a vector in iteration order, so comparing the result checks the key order
// too. Characters are narrowed to char, which suits the ASCII texts used here.
std::vector<std::pair<std::string, std::string>> entries(const CBuildInfo::CInfoMap& map)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (auto it = map.begin(); it != map.end(); ++it)
    {
        std::string k, v;
        for (int32_t i = 0; i < it->key.length(); ++i)
            k += char(it->key.at(i));
        for (int32_t i = 0; i < it->value.length(); ++i)
            v += char(it->value.at(i));
        out.emplace_back(k, v);
    }
    return out;
}

using Entries = std::vector<std::pair<std::string, std::string>>;

} // namespace

TEST(BuildInfo, ParsesPairs)
{
    const struct
    {
        const char* text;
        // Expected pairs are in key order. In the first text the empty piece adds nothing, "=c"
        // has an empty key, "d=e=f" keeps only "e", and the last "a" wins with "z". Spaces are not
        // trimmed.
        Entries expected;
    } cases[] = {
        {"a;;b=;=c;d=e=f;a=z", {{"", "c"}, {"a", "z"}, {"b", ""}, {"d", "e"}}},
        {"_build-arch-list=x86_64 arm64;", {{"_build-arch-list", "x86_64 arm64"}}},
        {" k = v ;K=V", {{" k ", " v "}, {"K", "V"}}},
        {";;;", {}},
        {"", {}},
        {"=", {{"", ""}}},
    };
    for (const auto& c : cases)
    {
        CBuildInfo::CInfoMap map;
        // Parsing must replace the old content; otherwise this entry would show up in every
        // result, even for the empty text.
        map[CString("stale")] = CString("x");
        CBuildInfo::parse(map, c.text);
        EXPECT_EQ(entries(map), c.expected) << c.text;
    }
}

TEST(BuildInfo, NullTextEmptiesTheMap)
{
    CBuildInfo::CInfoMap map;
    CBuildInfo::parse(map, "a=b");
    // Makes sure there is something to remove before the null text is parsed.
    ASSERT_EQ(map.count(), 1u);
    CBuildInfo::parse(map, nullptr);
    EXPECT_EQ(map.count(), 0u);
}

TEST(BuildInfo, IdentityStringsSetAndCleared)
{
    ulm::setIdentityString(ulm::EIdentity::Maker, "Ulmerin");
    ulm::setIdentityString(ulm::EIdentity::Format, "VST3");
    EXPECT_EQ(ulm::identityString(ulm::EIdentity::Maker), "Ulmerin");
    EXPECT_EQ(ulm::identityString(ulm::EIdentity::Format), "VST3");
    // Count was never set and reads as empty.
    EXPECT_TRUE(ulm::identityString(ulm::EIdentity::Count).isEmpty());
    // The strings outlive a single test, so clearing also keeps them out of later ones.
    ulm::clearIdentityStrings();
    EXPECT_TRUE(ulm::identityString(ulm::EIdentity::Maker).isEmpty());
}
