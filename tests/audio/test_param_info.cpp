// The parameter info record: its stream form ("update-param-info"), malformed records, and the parsing of a
// declaration's converter names, limits and state names.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Audio/CAudioPreset.h"
#include "Core/CAppData.h"
#include "core/test_appdata_support.h"
#include "test_param_info_support.h"

using namespace infotest;
using ulm::CAudioPreset;
using ulm::CAudioPresetBank;

namespace {

using InfoRecord = ConverterTree;

std::vector<double> valueList(const ulm::CSmallArray<double>& values)
{
    return std::vector<double>(values.begin(), values.end());
}

// Compares two records field by field. Most checks are EXPECT, so one run lists the differing
// fields together, and the doubles must match exactly, with no tolerance for rounding on the way
// through the stream.
void expectSameRecord(const CAudioParamInfo& a, const CAudioParamInfo& b)
{
    EXPECT_EQ(a.elementSize, b.elementSize);
    EXPECT_EQ(a.dataType, b.dataType);
    EXPECT_EQ(a.singleGroup, b.singleGroup);
    EXPECT_EQ(a.singleElement, b.singleElement);
    EXPECT_EQ(a.global, b.global);
    EXPECT_EQ(a.storable, b.storable);
    EXPECT_EQ(a.persistent, b.persistent);
    EXPECT_EQ(text8(a.visualName), text8(b.visualName));
    EXPECT_EQ(text8(a.name), text8(b.name));
    EXPECT_EQ(text8(a.programRegistry), text8(b.programRegistry));
    EXPECT_EQ(textList(a.converterNames), textList(b.converterNames));
    // The loop below indexes both arrays, so a count mismatch has to stop here. ASSERT_EQ returns
    // from this helper only; the calling test carries on.
    ASSERT_EQ(a.converters.count(), b.converters.count());
    for (int32_t i = 0; i < a.converters.count(); ++i)
        EXPECT_EQ(a.converters[i], b.converters[i]) << "converter " << i;
    EXPECT_EQ(valueList(a.minValues), valueList(b.minValues));
    EXPECT_EQ(valueList(a.maxValues), valueList(b.maxValues));
    EXPECT_EQ(textList(a.stateNames), textList(b.stateNames));
    EXPECT_EQ(textList(a.shortStateNames), textList(b.shortStateNames));
    EXPECT_EQ(valueList(a.switchValues), valueList(b.switchValues));
    EXPECT_EQ(textList(a.switchNames), textList(b.switchNames));
    EXPECT_TRUE(b.defaults.format() == a.defaults.format());
    // The branch follows a's format. The format check above doesn't stop on a mismatch, so a
    // failure there usually brings further failures here.
    if (a.defaults.format().hasItems())
    {
        EXPECT_EQ(allTexts(a.defaults), allTexts(b.defaults));
        expectItemsOwned(b.defaults);
    }
    else
        EXPECT_EQ(allGroups(a.defaults), allGroups(b.defaults));
    // Only the sizes are compared, because a loaded record takes its fallback from the first group
    // of its defaults. The round-trip test checks the fallback values separately.
    EXPECT_EQ(fallback(a.defaults).size(), fallback(b.defaults).size());
}

// A failed save is recorded as a test failure, but whatever was written so far is still returned.
Bytes savedInfo(const CAudioParamInfo& info)
{
    ulm::CWriteSeqBuffer out;
    EXPECT_EQ(message(info.save(out)), "");
    return contents(out);
}

// Reads bytes into a holder (through a reader that knows what is left, or one that cannot tell); the first
// line of the error, or "".
std::string create(CAudioParamInfo*& holder, const Bytes& bytes, bool opaque)
{
    ulm::CMemoryReader memory(bytes.data(), uint32_t(bytes.size()));
    OpaqueInput unknown(bytes);
    // The cast gives the conditional operator a common type; it doesn't look for a shared base of
    // two different classes by itself. Both readers live on the stack until the load is done.
    ulm::CInputStream& in = opaque ? static_cast<ulm::CInputStream&>(unknown) : memory;
    return message(CAudioParamInfo::createFromStream(holder, in));
}

// Saves each record, loads it through both kinds of reader, compares the fields and then saves the
// copy again. The two records set different flags, with only global in both, so between them the
// five flags are each set at least once.
TEST_F(InfoRecord, SaveThenLoadGivesEqualFieldsWithConvertersResolvedAgain)
{
    CAudioParamInfo floatRecord;
    floatRecord.singleElement = true;
    floatRecord.global = floatRecord.storable = true;
    // The limits hold one blank-separated piece per converter: gain runs from -24 to 24 and ratio
    // from 1:1 to 6:1.
    ASSERT_EQ(fill(floatRecord, {"gain", "ratio"}, "-24 1:1", "24 6:1", "0 2:1,-3 4:1;6 3:1"), "");
    floatRecord.visualName = CString::fromUtf8("Gain ± ratio");
    floatRecord.name = "audio.gain-ratio";
    floatRecord.programRegistry = "audio.registry";
    cvttest::addStates(floatRecord.stateNames, {"Off", "Lo-shelf-filter"});
    cvttest::addStates(floatRecord.shortStateNames, {"Off", "Lo-shel"});
    // Switch values and switch names are parallel lists: -24 belongs to "-inf" and 0 to "Unity".
    floatRecord.switchValues.add(-24.0);
    floatRecord.switchValues.add(0.0);
    cvttest::addStates(floatRecord.switchNames, {"-inf", "Unity"});

    CAudioParamInfo stringRecord;
    stringRecord.persistent = stringRecord.global = stringRecord.singleGroup = true;
    // Empty limit texts are accepted here because string data gets fixed limits. The default text
    // contains a blank, a comma and a semicolon, which must come back unchanged.
    ASSERT_EQ(fill(stringRecord, {"text"}, "", "", "a b,;c", ulm::kParamDataString), "");

    for (const CAudioParamInfo* record : {&floatRecord, &stringRecord})
    {
        for (bool opaque : {false, true})
        {
            CAudioParamInfo* holder = nullptr;
            ASSERT_EQ(create(holder, savedInfo(*record), opaque), "");
            ASSERT_NE(holder, nullptr);
            // The field comparison comes first because it names the field that differs; the byte
            // comparison after it only shows that something does.
            expectSameRecord(*record, *holder);
            // The loaded record writes the same bytes again.
            EXPECT_EQ(savedInfo(*holder), savedInfo(*record));
            // The loaded record belongs to the caller, so each pass frees its own before the next
            // one starts with a null holder.
            delete holder;
        }
    }
    // The defaults' first group is the loaded record's fallback.
    CAudioParamInfo* holder = nullptr;
    ASSERT_EQ(create(holder, savedInfo(floatRecord), false), "");
    EXPECT_EQ(fallback(holder->defaults), groupValues(holder->defaults, 0));
    delete holder;
}

// Each case changes a fresh record in one respect and expects a particular message, so the wording
// and the order in which the loader checks its fields both matter here.
TEST_F(InfoRecord, MalformedRecordsAreErrorsAndEmptyTheHolder)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct SCase
    {
        const char* what;
        std::function<void(SRecordBytes&)> change;
        const char* error; // the start of the first line
    };
    // An element size of 0xFFFFFFFF is reported as -1, so it is read as signed and fails the
    // format check, while 0x7FFFFFFF passes that check and fails as a count. Switch counts are
    // reported unsigned. Setting defaults[0] and defaults[4] to 2 changes the low bytes of the
    // version and the element size inside the nested defaults block.
    const SCase cases[] = {
        {"version 2", [](SRecordBytes& r) { r.version = 2; }, "Unsupported data set version 2."},
        {"element size 0", [](SRecordBytes& r) { r.elementSize = 0; },
         "Invalid parameter format (esize=0, dtype=0)."},
        {"negative element size", [](SRecordBytes& r) { r.elementSize = 0xFFFFFFFF; },
         "Invalid parameter format (esize=-1, dtype=0)."},
        {"data type 3", [](SRecordBytes& r) { r.dataType = 3; }, "Invalid parameter format (esize=1, dtype=3)."},
        {"string of two values",
         [](SRecordBytes& r) {
             // Both fields are changed because it is the pair that is refused: text data goes with
             // an element size of 1.
             r.dataType = 1;
             r.elementSize = 2;
         },
         "Invalid parameter format (esize=2, dtype=1)."},
        {"element count beyond the data", [](SRecordBytes& r) { r.elementSize = 0x7FFFFFFF; },
         "Count 2147483647 does not fit"},
        {"state count beyond the data", [](SRecordBytes& r) { r.stateCount = 0x40000000; },
         "Count 1073741824 does not fit"},
        {"switch count beyond the data", [](SRecordBytes& r) { r.switchCount = 0xFFFFFFFF; },
         "Count 4294967295 does not fit"},
        {"minimum NaN", [nan](SRecordBytes& r) { r.elements[0].min = nan; },
         "Invalid number nan in a parameter record."},
        {"maximum infinite", [inf](SRecordBytes& r) { r.elements[0].max = -inf; },
         "Invalid number -inf in a parameter record."},
        {"switch value infinite", [inf](SRecordBytes& r) { r.switches = {{inf, "x"}}; },
         "Invalid number inf in a parameter record."},
        {"unknown converter", [](SRecordBytes& r) { r.elements[0].converter = "shared::audio.paramcvt.none"; },
         "Audio parameter converter 'shared::audio.paramcvt.none' not found."},
        {"converter path naming no converter", [](SRecordBytes& r) { r.elements[0].converter = "shared::audio"; },
         "Audio parameter converter 'shared::audio' not found."},
        {"defaults of version 2", [](SRecordBytes& r) { r.defaults[0] = 2; }, "Unsupported data set version 2."},
        {"defaults of another format", [](SRecordBytes& r) { r.defaults[4] = 2; },
         "Unsupported storage format (esize=2, dtype=0; should be: esize=1, dtype=0)."},
    };
    for (const SCase& c : cases)
    {
        SRecordBytes record;
        c.change(record);
        for (bool opaque : {false, true})
        {
            // The holder starts out with a record in it, so finding null afterwards proves that a
            // failed load clears the holder rather than leaving the old record there.
            CAudioParamInfo* holder = new CAudioParamInfo;
            const std::string error = create(holder, record.bytes(), opaque);
            // Only as many characters as the expected text has are compared, since messages such
            // as "Count 2147483647 does not fit" go on after that. An error that is too short
            // still fails.
            EXPECT_EQ(error.substr(0, std::string(c.error).size()), c.error) << c.what << ": " << error;
            EXPECT_EQ(holder, nullptr) << c.what;
            // Does nothing when the holder is null as expected, and frees the record when the
            // check above has failed.
            delete holder;
        }
    }
}

TEST_F(InfoRecord, EveryCutRecordIsAnError)
{
    SRecordBytes record;
    // States and switches are filled in so that some of the cuts fall inside those lists too.
    record.states = {{"Off", "Off"}, {"On", "On"}};
    record.switches = {{0.0, "Zero"}};
    const Bytes whole = record.bytes();
    CAudioParamInfo* holder = nullptr;
    // The uncut record must load, or the errors below would prove nothing about cutting. The
    // holder is left full, so the first cut also has to empty it.
    ASSERT_EQ(create(holder, whole, false), "");
    // Runs from no bytes at all up to one byte short of the whole. The error text depends on where
    // the cut falls, so it is only required not to be empty.
    for (size_t n = 0; n < whole.size(); ++n)
    {
        for (bool opaque : {false, true})
        {
            EXPECT_NE(create(holder, Bytes(whole.begin(), whole.begin() + long(n)), opaque), "") << n;
            EXPECT_EQ(holder, nullptr) << n;
        }
    }
}

TEST_F(InfoRecord, ConverterNamesMustEachNameAConverter)
{
    CAudioParamInfo info;
    EXPECT_EQ(fill(info, {"gain", ""}, "0 0", "1 1"), "Audio parameter converter '' not found.");
    // Names are resolved in order: "gain" was already added when the empty name stopped the parse.
    EXPECT_EQ(info.converters.count(), 1);

    // Fewer names than elements.
    info.elementSize = 2;
    // The same record is reused with one name for two elements, which must give the count error
    // rather than a partly converted record.
    info.converterNames.clear();
    info.converterNames.add(converterPath("gain"));
    EXPECT_EQ(message(info.parseConverterNames()), "Not enough converters defined 1 (should be 2).");
}

TEST_F(InfoRecord, LimitsAreReadByEachElementsConverter)
{
    struct SCase
    {
        std::vector<std::string> kinds;
        const char* min;
        const char* max;
        int32_t dataType;
        const char* error;
        std::vector<double> mins, maxs;
    };
    // The minimum count is checked before the maximum count, and a text of blanks counts as 0
    // pieces. Only equal limits are refused: 0 and -0 compare equal, while 0.5 with -1.5 is kept
    // in that order.
    const SCase cases[] = {
        {{"gain", "gain"}, "0", "1 2", 0, "Not enough minimum values defined 1 (should be 2).", {}, {}},
        {{"gain"}, "-24", "  ", 0, "Not enough maximum values defined 0 (should be 1).", {}, {}},
        {{"ratio"}, "1:1", "1:1", 0, "Zero default min-max values difference detected in element 0.", {}, {}},
        {{"gain", "real"}, "-24 0 1", "24 -0", 0, "Zero default min-max values difference detected in element 1.",
         {}, {}},
        // Blanks repeat, surplus pieces are ignored, limits come in either order.
        {{"real", "real"}, " -24  0.5 surplus", "24 -1.5", 0, "", {-24, 0.5}, {24, -1.5}},
        // String and raw limits whatever the texts say.
        {{"text"}, "5", "", 1, "", {0}, {8388608}},
        {{"text"}, "", "x", 2, "", {0}, {8388608}},
    };
    for (const SCase& c : cases)
    {
        CAudioParamInfo info;
        EXPECT_EQ(fill(info, c.kinds, c.min, c.max, nullptr, c.dataType), c.error) << c.min << " / " << c.max;
        // Rows that expect an error say nothing about the limit arrays, whose contents after a
        // failure are not checked.
        if (*c.error) continue;
        EXPECT_EQ(valueList(info.minValues), c.mins) << c.min;
        EXPECT_EQ(valueList(info.maxValues), c.maxs) << c.max;
    }
}

TEST_F(InfoRecord, LiteralStateNames)
{
    struct SCase
    {
        const char* text;
        std::vector<std::string> states, shorts;
    };
    // A semicolon separates states and a bar separates the long name from the short one; empty
    // pieces between separators are skipped, so "A;;B" gives two states. Short names keep at most
    // seven characters, whether derived or written out: "Lo-shelf-filter" and "Lo-shelving" both
    // become "Lo-shel".
    const SCase cases[] = {
        {"", {}, {}},
        {"Off;On", {"Off", "On"}, {"Off", "On"}},
        {"A;;B", {"A", "B"}, {"A", "B"}},
        {"Lo-shelf-filter", {"Lo-shelf-filter"}, {"Lo-shel"}},
        {"Maximum;Minimum", {"Maximum", "Minimum"}, {"Maximum", "Minimum"}},
        {"Off;Peaking;Lo-shelf|Lo-shlf", {"Off", "Peaking", "Lo-shelf"}, {"Off", "Peaking", "Lo-shlf"}},
        // Parts are trimmed; a piece of only "|" stays as written with no short name; surplus parts are unused.
        {" Lo shelf \t| Lo-shelving |x;|; ", {"Lo shelf", "|", ""}, {"Lo-shel", "", ""}},
        {"||Hi||Hs||", {"Hi"}, {"Hs"}},
    };
    // One record serves all rows, so each parse must replace the names of the row before rather
    // than add to them.
    CAudioParamInfo info;
    for (const SCase& c : cases)
    {
        // Literal texts need no object to look data up from, so null is passed; the application
        // data tests pass the shared root instead.
        EXPECT_EQ(message(info.parseStateNames(nullptr, CString(c.text))), "") << c.text;
        EXPECT_EQ(textList(info.stateNames), c.states) << c.text;
        EXPECT_EQ(textList(info.shortStateNames), c.shorts) << c.text;
    }
    // Short names count characters, not bytes.
    EXPECT_EQ(message(info.parseStateNames(nullptr, CString::fromUtf8("Größenordnung"))), "");
    ASSERT_EQ(info.shortStateNames.count(), 1);
    // The result has seven characters but nine bytes in UTF-8, as ö and ß take two each. A cut
    // after seven bytes would leave only "Größe".
    EXPECT_EQ(ulm_test::utf8(*info.shortStateNames[0]), "Größeno");
}

// State names from application data, in scopes over a temporary data root.
struct ParamInfoStateData : InfoRecord, appdatatest::AppDataRoot
{
    static constexpr uint32_t kStateList = ulm::makeDataId("alst");

    ParamInfoStateData()
    {
        // The scopes must exist before the loop fetches them through the static accessors and
        // prepares each one.
        ulm::CAppData::createScopes(CString("Ulmerin"), CString("Audio Plug-Ins"), CString("Brindlecrest 3"));
        for (ulm::CAppData* scope : {ulm::CAppData::getGlobal(), ulm::CAppData::getGroup(), ulm::CAppData::getLocal()})
            prepare(*scope);
    }
    // This body runs before the base destructors, so the scopes are gone before the data root they
    // work on is torn down.
    ~ParamInfoStateData() override { ulm::CAppData::destroyScopes(); }

    static void put(ulm::CAppData* scope, const char* item, const Bytes& contents)
    {
        const ulm::CByteBuffer block(contents.data(), uint32_t(contents.size()));
        EXPECT_EQ(message(scope->writeItem(CString(item), block, nullptr, kStateList)), "");
    }

    // Returns the stream form of one bank, with the presets in the order given. An item needs a
    // 32-bit bank count in front, which the callers add.
    static Bytes bankOf(std::initializer_list<const char*> presetNames)
    {
        CAudioPresetBank bank;
        bank.setName("States");
        for (const char* name : presetNames)
            bank.addPreset()->setName(CString::fromUtf8(name));
        ulm::CWriteSeqBuffer out;
        EXPECT_EQ(message(bank.write(out)), "");
        return contents(out);
    }

    std::string parse(const char* text)
    {
        return message(info.parseStateNames(ulm::CObject::getSharedRoot(), CString(text)));
    }

    CAudioParamInfo info;
};

TEST_F(ParamInfoStateData, NamesFromTheFirstBankOfAnItem)
{
    // The maker's scope after "@/", the product's after "@"; only the first bank is read.
    put(ulm::CAppData::getGlobal(), "names", concat({le32(2), bankOf({"1:Low ;", "2: Lo-shelf-filter ; Lsf ;x",
                                                                     "NoColon", "3:;;", "a:b:c"}),
                                                    bankOf({"Second"})}));
    ASSERT_EQ(parse("@/names"), "");
    // The text up to the first colon is dropped, so "a:b:c" gives "b:c", and a name without a
    // colon is used whole. In preset 2 a semicolon separates the long name from the short one,
    // blanks are trimmed and the third part is unused.
    EXPECT_EQ(textList(info.stateNames),
              (std::vector<std::string>{"Low ;", "Lo-shelf-filter", "NoColon", "", "b:c"}));
    EXPECT_EQ(textList(info.shortStateNames),
              (std::vector<std::string>{"Low ;", "Lsf", "NoColon", "", "b:c"}));

    put(ulm::CAppData::getLocal(), "names", concat({le32(1), bankOf({"Only"})}));
    // The item has the same name as the one in the global scope, so getting "Only" shows that the
    // two prefixes read different scopes.
    ASSERT_EQ(parse("@names"), "");
    EXPECT_EQ(textList(info.stateNames), std::vector<std::string>{"Only"});

    // A bank count of 0: no names and no error.
    put(ulm::CAppData::getGlobal(), "names", le32(0));
    // The write above replaced the earlier global item. The record still held "Only", so empty
    // lists show that the old names are cleared even when there is nothing to read.
    ASSERT_EQ(parse("@/names"), "");
    EXPECT_TRUE(info.stateNames.isEmpty());
    EXPECT_TRUE(info.shortStateNames.isEmpty());
}

TEST_F(ParamInfoStateData, MissingOrDamagedItemsAreErrors)
{
    // Nothing has been stored yet in this test. The message quotes the text as it was passed,
    // prefix included.
    EXPECT_EQ(parse("@/names"), "No state names data available in '@/names'.");
    // Names that are no plain file names read nothing.
    EXPECT_EQ(parse("@../names"), "No state names data available in '@../names'.");
    EXPECT_EQ(parse("@"), "No state names data available in '@'.");
    // A bank that claims more presets than follow.
    put(ulm::CAppData::getGlobal(), "cut", concat({le32(1), stringBytes("States"), le32(1000)}));
    EXPECT_NE(parse("@/cut"), "");
    // Two bytes are fewer than the 32-bit bank count needs, so reading fails before any bank is
    // reached.
    put(ulm::CAppData::getGlobal(), "short", Bytes{1, 0});
    EXPECT_NE(parse("@/short"), "");
}

} // namespace
