// "audio:param" and "audio:param-alloc": declarations read from their attributes, over the test shared tree
// holding the converters.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Audio/CAudioParamDef.h"
#include "test_param_info_support.h"

using namespace infotest;
using ulm::CAudioParamAllocDef;
using ulm::CAudioParamDef;

namespace {

using Attributes = std::vector<std::pair<const char*, const char*>>;
using ParamDef = ConverterTree;

// A complete, valid float declaration. Each test changes or removes single attributes, so a
// failure can be put down to that change.
const Attributes kGain = {{"element-size", "1"}, {"converter", "shared::audio.paramcvt.gain"},
                          {"min-values", "-24"}, {"max-values", "24"}, {"def-values", "0"}};

// Returns a changed copy: an attribute already present gets its new value in place, and one that
// is absent is added at the end. The base is taken by value, so kGain itself stays as it is.
Attributes with(Attributes base, const Attributes& changes)
{
    for (const auto& change : changes)
    {
        bool replaced = false;
        // Names are compared as strings because comparing the char pointers would compare
        // addresses.
        for (auto& entry : base)
            if (std::string(entry.first) == change.first)
            {
                entry.second = change.second;
                replaced = true;
            }
        if (!replaced) base.push_back(change);
    }
    return base;
}

Attributes without(Attributes base, const char* name)
{
    // Removing an attribute is not the same as giving it an empty value, and the error tests use
    // both forms.
    std::erase_if(base, [name](const auto& entry) { return std::string(entry.first) == name; });
    return base;
}

TEST_F(ParamDef, DeclarationErrors)
{
    struct SCase
    {
        Attributes attributes;
        const char* error;
    };
    // Messages quote the attribute as read, so a missing element size leaves two blanks in a row.
    // Three elements with only two converters named fail on the third, whose name is empty. A
    // maximum of -24 equals kGain's minimum, so the range is zero.
    const SCase cases[] = {
        {without(kGain, "element-size"), "Invalid element size  specified."},
        {with(kGain, {{"element-size", "0"}}), "Invalid element size 0 specified."},
        {with(kGain, {{"element-size", "-3"}}), "Invalid element size -3 specified."},
        {with(kGain, {{"data-type", "string"}, {"element-size", "2"}}),
         "Invalid element size 2 for non-float data specified."},
        {with(kGain, {{"data-type", "raw"}, {"element-size", "3"}}),
         "Invalid element size 3 for non-float data specified."},
        {with(kGain, {{"element-size", "3"}, {"converter2", "shared::audio.paramcvt.ratio"},
                      {"min-values", "0 0 0"}, {"max-values", "1 1 1"}}),
         "Audio parameter converter '' not found."},
        {with(kGain, {{"converter", "shared::audio.paramcvt"}}),
         "Audio parameter converter 'shared::audio.paramcvt' not found."},
        {with(kGain, {{"min-values", ""}}), "Not enough minimum values defined 0 (should be 1)."},
        {with(kGain, {{"max-values", "-24"}}), "Zero default min-max values difference detected in element 0."},
        {with(kGain, {{"state-names", "@/no-such-item"}}), "No state names data available in '@/no-such-item'."},
        {with(kGain, {{"def-values", "loud"}}), "Default values parsing error."},
        {without(kGain, "def-values"), "Default values parsing error."},
        {with(kGain, {{"element-size", "2"}, {"converter2", "shared::audio.paramcvt.real"}, {"min-values", "0 0"},
                      {"max-values", "1 1"}, {"def-values", "0,1"}}),
         "Not enough default elements at pos 1."},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(define<CAudioParamDef>("audio:param", c.attributes), c.error) << c.error;

    // The chain names the definition.
    CError* e = ConverterTree::make<CAudioParamDef>("audio:param", with(kGain, {{"def-values", "loud"}}));
    // The exact matches above do not include the definition's name, so the unreduced error is
    // fetched with make and searched for it. This error belongs to the test, which has to release
    // it.
    EXPECT_NE(cvttest::errorText(e).find("made"), std::string::npos) << cvttest::errorText(e);
    CError::release(e);
}

TEST_F(ParamDef, RecordFromTheAttributes)
{
    // Filled in by define. The assertion around that call is fatal because everything after it
    // reads through this pointer.
    CAudioParamDef* def = nullptr;
    ASSERT_EQ(define("audio:param",
                     with(kGain, {{"element-size", "2"}, {"converter2", "shared::audio.paramcvt.ratio"},
                                  {"min-values", "-24 1:1"}, {"max-values", "24 6:1"}, {"def-values", "0 2:1;-6 3:1"},
                                  {"is-single-group", "true"}, {"visual-name", "Gain and ratio"},
                                  {"param-registry", "audio.registry"}, {"state-names", "Off;On"},
                                  {"is-global", "true"}, {"data-type", "String"}}),
                     &def),
              "");
    const CAudioParamInfo& info = def->getInfo();
    EXPECT_EQ(info.elementSize, 2);
    // "String" with a capital is not recognised and leaves type 0, whereas "string" gives 1. Had
    // it been recognised, the element size of 2 would have been refused.
    EXPECT_EQ(info.dataType, 0) << "data types compare case-sensitively";
    EXPECT_TRUE(info.singleGroup);
    EXPECT_FALSE(info.singleElement);
    EXPECT_TRUE(info.global);
    EXPECT_FALSE(info.storable);
    EXPECT_EQ(text8(info.name), text8(def->getFullName()));
    EXPECT_EQ(text8(info.visualName), "Gain and ratio");
    EXPECT_EQ(text8(info.programRegistry), "audio.registry");
    // The order follows the elements: the first converter serves element 0 and converter2 serves
    // element 1.
    EXPECT_EQ(textList(info.converterNames),
              (std::vector<std::string>{"shared::audio.paramcvt.gain", "shared::audio.paramcvt.ratio"}));
    // Compared by address: the record refers to the converter held in the shared tree, not to a
    // copy.
    EXPECT_EQ(info.converters[1], &ConverterTree::converter("ratio"));
    EXPECT_EQ(textList(info.stateNames), (std::vector<std::string>{"Off", "On"}));
    EXPECT_TRUE(info.defaults.format() == info.format());
    // The semicolon in "0 2:1;-6 3:1" separates groups, so two groups of one two-value element
    // each are read. The first group also serves as the fallback.
    EXPECT_EQ(info.defaults.groupCount(), 2);
    EXPECT_EQ(fallback(info.defaults), groupValues(info.defaults, 0));
    def->destroy();
}

TEST_F(ParamDef, FlagsStringLimitsAndSwitchValues)
{
    struct SCase
    {
        Attributes changes;
        bool storable, global;
        std::vector<double> switchValues;
        std::vector<std::string> switchNames;
    };
    // A persistent or storable parameter is global even when is-global says false, and persistent
    // switches storable off. Empty entries in switch lists are skipped, so ",-24,,6e1," gives -24
    // and 60. A value that does not parse, including one with a blank after the comma, empties
    // both lists. Missing names are filled with empty ones, and surplus names are kept.
    const SCase cases[] = {
        {{{"is-persistent", "true"}, {"is-storable", "true"}, {"is-global", "false"}}, false, true, {}, {}},
        {{{"is-storable", "true"}, {"is-global", "false"}}, true, true, {}, {}},
        {{{"is-global", "true"}}, false, true, {}, {}},
        {{{"switch-values", "0,1"}, {"switch-names", "Off"}}, false, false, {0, 1}, {"Off", ""}},
        {{{"switch-values", "0, 1"}, {"switch-names", "Off,On"}}, false, false, {}, {}},
        {{{"switch-values", ",-24,,6e1,"}, {"switch-names", ",Mute,,Loud,Spare"}}, false, false, {-24, 60},
         {"Mute", "Loud", "Spare"}},
        {{{"switch-values", "1,x,2"}, {"switch-names", "A,B,C"}}, false, false, {}, {}},
    };
    for (const SCase& c : cases)
    {
        CAudioParamDef* def = nullptr;
        ASSERT_EQ(define("audio:param", with(kGain, c.changes), &def), "");
        const CAudioParamInfo& info = def->getInfo();
        EXPECT_EQ(info.storable, c.storable);
        EXPECT_EQ(info.global, c.global);
        // Copied into standard vectors so the numbers can be compared directly with the expected
        // ones.
        EXPECT_EQ(std::vector<double>(info.switchValues.begin(), info.switchValues.end()), c.switchValues);
        EXPECT_EQ(textList(info.switchNames), c.switchNames);
        def->destroy();
    }

    // A string parameter's limits whatever the texts say, and its empty default text one empty string.
    CAudioParamDef* def = nullptr;
    // The limits "5" and "x" are ignored here, and the range is fixed at 0 to 8388608, which is 2
    // to the power of 23. An empty default is accepted for text and yields one group holding one
    // empty string.
    ASSERT_EQ(define("audio:param",
                     {{"element-size", "1"}, {"data-type", "string"}, {"converter", "shared::audio.paramcvt.text"},
                      {"min-values", "5"}, {"max-values", "x"}, {"def-values", ""}},
                     &def),
              "");
    EXPECT_EQ(def->getInfo().dataType, 1);
    EXPECT_EQ(def->getInfo().minValues[0], 0.0);
    EXPECT_EQ(def->getInfo().maxValues[0], 8388608.0);
    EXPECT_EQ(allTexts(def->getInfo().defaults), std::vector<std::vector<std::string>>{{""}});
    def->destroy();
}

TEST_F(ParamDef, AllocationDefinitions)
{
    // The type is spelled out because there is no output pointer to deduce it from, as there is in
    // the success cases below.
    EXPECT_EQ(define<CAudioParamAllocDef>("audio:param-alloc", {{"param-name", "freq"}, {"index", "-1"}}),
              "Invalid parameter's 'freq' index '-1' specified.");
    EXPECT_EQ(define<CAudioParamAllocDef>("audio:param-alloc", {{"index", "2"}}), "Invalid parameter name specified.");
    // An empty name is refused with the same message as a missing one.
    EXPECT_EQ(define<CAudioParamAllocDef>("audio:param-alloc", {{"param-name", ""}, {"index", "2"}}),
              "Invalid parameter name specified.");

    struct SCase
    {
        Attributes attributes;
        int32_t index;
        bool allGroups, allElements, smooth;
    };
    // An absent index means 0 and absent flags mean false. Flags accept "1" as well as "true".
    const SCase cases[] = {
        {{{"param-name", "index"}}, 0, false, false, false},
        {{{"param-name", "beta"}, {"index", "6"}, {"use-all-groups", "true"}, {"use-all-elements", "1"},
          {"is-smooth-update", "true"}},
         6, true, true, true},
        {{{"param-name", "index"}, {"index", "0"}, {"is-smooth-update", "true"}, {"use-all-groups", "false"}}, 0,
         false, false, true},
    };
    for (const SCase& c : cases)
    {
        CAudioParamAllocDef* def = nullptr;
        ASSERT_EQ(define("audio:param-alloc", c.attributes, &def), "");
        // Relies on every row listing param-name as its first attribute.
        EXPECT_EQ(text8(def->getParamName()), c.attributes[0].second);
        EXPECT_EQ(def->getIndex(), c.index);
        EXPECT_EQ(def->usesAllGroups(), c.allGroups);
        EXPECT_EQ(def->usesAllElements(), c.allElements);
        EXPECT_EQ(def->isSmoothUpdate(), c.smooth);
        // Each definition made here is destroyed by the test before the next case starts.
        def->destroy();
    }
}

} // namespace
