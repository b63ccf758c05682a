// Default values: the "def-values" text of a declaration, limits, and value sets initialised from a record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_param_info_support.h"

using namespace infotest;

namespace {

using DefValues = ConverterTree;
using Groups = std::vector<std::vector<double>>;
using TextGroups = std::vector<std::vector<std::string>>;

// Checks how default values are built from text and how value sets take them over. Parsing turns a
// text into groups of values and copies group 0 as the fallback; clamping is then tested by
// itself, and last a set is refilled from the defaults kept in a record. Each test fills its own
// record first, because the calls under test take their format or their limits from it.
constexpr int32_t kFloat = 0, kStr = 1, kRawData = 2;

// Semicolons part groups and commas part elements. With element size 2 a blank parts the two
// values of one element, so "1 2,3 4;5 6" gives one group of four values and one of two.
TEST_F(DefValues, ParsingTheText)
{
    struct SCase
    {
        int32_t elementSize;
        int32_t dataType;
        const char* text;
        // An empty text means that parsing has to succeed.
        const char* error;
        Groups groups;         // float sets
        TextGroups texts;      // string sets
        // Counts single values, not elements: "1 2,3 4;5 6" has two elements in group 0 but a
        // fallback of 4.
        size_t fallbackCount;
    };
    // Error positions are zero-based offsets into the text: the comma in "1,2" stands at 1, and "1
    // 2;3" ends at 5.
    const SCase cases[] = {
        {1, kFloat, "1;2", "", {{1}, {2}}, {}, 1},
        {1, kFloat, "1,2,0,0,0,0,0,0", "", {{1, 2, 0, 0, 0, 0, 0, 0}}, {}, 8},
        {1, kFloat, "720,420", "", {{720, 420}}, {}, 2},
        {2, kFloat, "1 2,3 4;5 6", "", {{1, 2, 3, 4}, {5, 6}}, {}, 4},
        // Limits clamp what is read.
        {1, kFloat, "5000,-5000", "", {{1000, -1000}}, {}, 2},
        {1, kStr, "", "", {}, {{""}}, 1},
        {1, kStr, "a b, c ;;x,", "", {}, {{"a b", " c "}, {""}, {"x", ""}}, 2},
        {1, kRawData, "anything,at all", "", {{1, 2}}, {}, 2},
        // Element size 2: a comma after an element's first token; the end before a group's last token.
        {2, kFloat, "1,2", "Not enough default elements at pos 1.", {}, {}, 0},
        {2, kFloat, "1 2;3", "Not enough default elements at pos 5.", {}, {}, 0},
        // Blanks are no separators of single values and are never skipped.
        {1, kFloat, "1 2", "Default values parsing error.", {}, {}, 0},
        {2, kFloat, "1 2, 3 4", "Default values parsing error.", {}, {}, 0},
        {2, kFloat, "1 2 3", "Default values parsing error.", {}, {}, 0},
        {1, kFloat, "1;loud", "Default values parsing error.", {}, {}, 0},
        {1, kFloat, "", "Default values parsing error.", {}, {}, 0},
    };
    for (const SCase& c : cases)
    {
        CAudioParamInfo info;
        const std::vector<std::string> kinds(size_t(c.elementSize), c.dataType == kFloat ? "real" : "text");
        const bool one = c.elementSize == 1;
        ASSERT_EQ(fill(info, kinds, one ? "-1000" : "-1000 -1000", one ? "1000" : "1000 1000", nullptr, c.dataType),
                  "");
        CAudioParamStorage& set = info.defaults;
        EXPECT_EQ(message(set.parseDefValues(CString(c.text), info)), c.error) << "'" << c.text << "'";
        // Checked before failed cases are skipped, since the set has to carry the record's format
        // even after a parsing error.
        EXPECT_TRUE(set.isFormatSet() && set.format() == info.format()) << c.text;
        if (*c.error) continue;
        // For raw data just the count is compared, so {1, 2} in its table row stands for two
        // elements, not for their contents.
        if (c.dataType == kStr)
            EXPECT_EQ(allTexts(set), c.texts) << c.text;
        else if (c.dataType == kFloat)
            EXPECT_EQ(allGroups(set), c.groups) << c.text;
        else
            EXPECT_EQ(set.elementCount(0), int32_t(c.groups[0].size()));
        EXPECT_EQ(fallback(set).size(), c.fallbackCount) << c.text;
        if (c.dataType == kFloat)
            EXPECT_EQ(fallback(set), groupValues(set, 0)) << c.text;
        else
        {
            // The fallback holds copies of group 0's items under keys of its own.
            EXPECT_EQ(texts(set.items(), set.fallbackValues(), set.fallbackCount()),
                      texts(set.items(), set.groupValues(0), set.elementCount(0)));
            expectItemsOwned(set);
        }
    }
}

// Limits apply by position within the element. The first value has the limits 10 and 0, given in
// reverse, so -5 becomes 0 and 20 becomes 10; the second has -1 and 1, so 3 becomes 1 and -2
// becomes -1.
TEST_F(DefValues, ClampToLimitsTakesTheLimitsInEitherOrder)
{
    CAudioParamInfo info;
    ASSERT_EQ(fill(info, {"real", "real"}, "10 -1", "0 1"), "");
    CAudioParamStorage set = floatSet({{-5, 3, 5, -2}, {20, 0.5}}, {}, kFloat2);
    set.clampToLimits(info);
    EXPECT_EQ(allGroups(set), (Groups{{0, 1, 5, -1}, {10, 0.5}}));

    // Keys of a string set are left alone.
    CAudioParamInfo stringInfo;
    ASSERT_EQ(fill(stringInfo, {"text"}, "", "", nullptr, kStr), "");
    // Limits that would move any key outside 100 to 200 if keys were clamped like numbers.
    stringInfo.minValues[0] = 100;
    stringInfo.maxValues[0] = 200;
    CAudioParamStorage strings = stringSet({{"a", "b"}});
    const Groups before = allGroups(strings);
    strings.clampToLimits(stringInfo);
    EXPECT_EQ(allGroups(strings), before);
}

TEST_F(DefValues, InitFromDefaults)
{
    CAudioParamInfo info;
    ASSERT_EQ(fill(info, {"real"}, "-1000", "1000", "1,2,3;4,5"), "");
    struct SCase
    {
        // -1 selects all groups or all elements. lastElement is an inclusive index, so 1 keeps two
        // values, and one past the end, such as 7, keeps the whole group.
        int32_t group, lastElement;
        Groups groups;
    };
    const SCase cases[] = {
        {-1, -1, {{1, 2, 3}, {4, 5}}},
        {1, -1, {{}, {4, 5}}},
        {0, 1, {{1, 2}}},
        {-1, 0, {{1}, {4}}},
        {-1, 7, {{1, 2, 3}, {4, 5}}},
        // A group the defaults do not hold: nothing written, format and fallback kept.
        {5, -1, {}},
    };
    for (const SCase& c : cases)
    {
        // Starts with more groups, another format and another fallback than the record has, so
        // leftovers of the old contents would show.
        CAudioParamStorage set = floatSet({{9, 9, 9, 9}, {9}, {9}}, {9}, kFloat2);
        set.initFromDefaults(info, c.group, c.lastElement);
        EXPECT_TRUE(set.isFormatSet() && set.format() == info.format());
        EXPECT_EQ(allGroups(set), c.groups) << c.group << " " << c.lastElement;
        // The fallback is the whole of default group 0, even when lastElement shortens the groups
        // or another group is chosen.
        EXPECT_EQ(fallback(set), (std::vector<double>{1, 2, 3}));
    }

    CAudioParamInfo stringInfo;
    ASSERT_EQ(fill(stringInfo, {"text"}, "", "", "a,b;c", kStr), "");
    CAudioParamStorage strings = stringSet({{"old"}});
    strings.initFromDefaults(stringInfo);
    EXPECT_EQ(allTexts(strings), (TextGroups{{"a", "b"}, {"c"}}));
    EXPECT_EQ(texts(strings.items(), strings.fallbackValues(), strings.fallbackCount()),
              (std::vector<std::string>{"a", "b"}));
    expectItemsOwned(strings);

    // A record whose defaults were never built gives the format alone.
    CAudioParamInfo unbuilt;
    ASSERT_EQ(fill(unbuilt, {"real", "real"}, "0 0", "1 1"), "");
    // Holds a group beforehand, to show that it is dropped although there are no defaults to
    // replace it.
    CAudioParamStorage set = floatSet({{1}});
    set.initFromDefaults(unbuilt);
    EXPECT_TRUE(set.format() == unbuilt.format());
    EXPECT_EQ(set.groupCount(), 0);
    EXPECT_EQ(set.fallbackCount(), 0);
}

} // namespace
