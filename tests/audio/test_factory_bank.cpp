// The factory bank as the product embeds it: "FactoryROM.cbf" loads as a bank whose every block is a definition
// name and a value set that loads, holding the designed values bit for bit, and writes back the same bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioPreset.h"
#include "Core/CApplication.h"
#include "Core/CMemoryReader.h"
#include "Core/CObject.h"
#include "Core/CResourceDirectory.h"
#include "Core/CWriteSeqBuffer.h"
#include "core/test_stream_util.h"

// Checks the embedded bank against three references: a table of designed values, its own
// decompressed bytes and the project's plug-in code. The fixture puts a resource map over the
// product's directory in place for each test and restores the earlier map afterwards. The value
// test expands one table row per preset into named entries, then decodes each stored block with
// the format the table expects. The byte test compares what a loaded bank writes with the unpacked
// file. Each test loads its own bank, so the tests can run in any order.
extern const ulm::CResourceDirEntry ulm_productResources[];

using streamtest::message;
using ulm::CAudioPreset;
using ulm::CAudioPresetBank;
using ulm::CByteBuffer;
using ulm::CString;

namespace
{

using Floats = std::vector<double>;
using Strings = std::vector<std::string>;
using Values = std::variant<Floats, Strings>;

// The field order is the column order of kRows, which is filled by position: swapping two doubles
// here would still compile and silently change the expected values. ownName is expected in three
// places: after the id in the preset's name, in "preset-name" and in "mode-name".
struct SRow
{
    const char* ownName;
    double attack, attackMult, inertia, knee, lookahead, releaseMult, ratio, threshold;
};

// The presets in bank order, the values as the C++ literals of the design table.
const SRow kRows[] = {
    {"Default", 0.02, 0, 0.5, 24, 0.004, 1, 0.7692307692307692, -24},
    {"Fast", 0.005, 1, 0.25, 24, 0, 1, 0.767800976049055, -24},
    {"Pumping", 0.02, 0, 1, 24, 0.004, 0, 0.767800976049055, -24},
    {"Fast Pump", 0.005, 1, 1, 24, 0.004, 0, 0.5549313072739946, -24},
    {"Squashing", 0.005, 1, 0, 0, 0, 1, 0.16666666666666666, -9},
    {"Slow", 0.04, 0, 0.75, 24, 0.004, 0, 0.6262183635583954, -24},
};

// Only the last column of SRow's data varies by preset; the other entries are the same for all
// six. The variant alternative also matters, since it selects the storage format that the value
// test loads with.
std::map<std::string, Values> expectedEntries(const SRow& row)
{
    // Floats(8, 0.0) needs its parentheses: it makes eight zeros, while braces would make the two
    // elements 8 and 0. Strings{""} is one empty string, not an empty list, so the stored entry
    // must hold one element.
    return {
        {"bypass-enable", Floats{0}},
        {"groupsel", Floats{0}},
        {"instance-name", Strings{""}},
        {"io-params.group-names", Strings{"STEREO", "G-2", "G-3", "G-4", "G-5", "G-6", "G-7", "G-8"}},
        {"io-params.grouping", Floats{0, 0, 1, 1, 2, 2, 3, 3}},
        {"io-params.in-channel-names", Strings{"L", "R"}},
        {"io-params.in-routing", Floats{1, 2, 0, 0, 0, 0, 0, 0}},
        {"io-params.out-routing", Floats{1, 2, 0, 0, 0, 0, 0, 0}},
        {"io-params.ms-pairs", Floats(8, 0.0)},
        {"io-params.show-all-channels", Floats{0}},
        {"oversampling", Floats{1}},
        {"preset-name", Strings{row.ownName}},
        {"modBrindlecrest.auto-gain", Floats{1}},
        {"modBrindlecrest.outgain1", Floats{1}},
        {"modBrindlecrest.outgain2", Floats{1}},
        {"modBrindlecrest.graphmode", Floats{0}},
        {"modBrindlecrest.comp-params.chlink", Floats{1}},
        {"modBrindlecrest.comp-params.drymix", Floats{0}},
        {"modBrindlecrest.comp-params.hislope", Floats{0}},
        {"modBrindlecrest.comp-params.hsenable", Floats{0}},
        {"modBrindlecrest.comp-params.mode-name", Strings{row.ownName}},
        {"modBrindlecrest.comp-params.attack", Floats{row.attack}},
        {"modBrindlecrest.comp-params.attack-mult", Floats{row.attackMult}},
        {"modBrindlecrest.comp-params.inertia", Floats{row.inertia}},
        {"modBrindlecrest.comp-params.knee", Floats{row.knee}},
        {"modBrindlecrest.comp-params.lookahead", Floats{row.lookahead}},
        {"modBrindlecrest.comp-params.release-mult", Floats{row.releaseMult}},
        {"modBrindlecrest.ratio", Floats{row.ratio}},
        {"modBrindlecrest.threshold", Floats{row.threshold}},
    };
}

// Comparing bit patterns is stricter than == on doubles: 0.0 and -0.0 differ, and a last-digit
// rounding difference shows.
uint64_t bits(double d)
{
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

// The product's resources installed for one test; the shared tree it may build is torn down after it.
class FactoryBank : public ::testing::Test
{
protected:
    // The map is installed while still empty and its directory added in the body. install hands
    // back the map that was active, which the destructor needs.
    FactoryBank() : m_previous(ulm::CResourceMap::install(&m_map)) { m_map.addDirectory(ulm_productResources); }
    ~FactoryBank() override
    {
        // The shared tree goes first, while this fixture's map is still installed; m_map itself is
        // destroyed only after this body, so the installed pointer never dangles.
        ulm::CApplication::destroySharedObject();
        ulm::CResourceMap::install(m_previous);
    }

    // The decompressed content of the embedded bank file, and the size its container declares.
    CByteBuffer content(uint32_t& declared)
    {
        ulm::SResourceData data;
        EXPECT_TRUE(m_map.find("FactoryROM.cbf", data));
        CByteBuffer out;
        // Too short for the tag and size: the result is empty and declared keeps the caller's
        // value, so the caller's size checks fail.
        if (data.size < 8)
            return out;
        EXPECT_EQ(std::memcmp(data.data, "abnk", 4), 0);
        // The size is little-endian in bytes 4 to 7: 21192 is 0x52C8, stored as C8 52 00 00. Each
        // byte is widened before its shift so that a high top byte cannot reach the sign bit of an
        // int.
        declared = uint32_t(data.data[4]) | uint32_t(data.data[5]) << 8 | uint32_t(data.data[6]) << 16 |
                   uint32_t(data.data[7]) << 24;
        // The reader starts at byte 0, not after the eight header bytes, because
        // readCompressedData is given the container id and takes the header itself.
        ulm::CMemoryReaderStatic reader(data.data, data.size);
        ulm::CError* error = reader.readCompressedData(out, ulm::kBankContainerId);
        EXPECT_EQ(error, nullptr) << message(error);
        return out;
    }

    // Must stay declared before m_previous, whose initialiser already passes this map's address to
    // install.
    ulm::CEmbeddedResourceMap m_map;
    const ulm::CResourceMap* m_previous;
};

} // namespace

TEST_F(FactoryBank, LoadsWithTheDesignedPresetsAndValues)
{
    CAudioPresetBank bank;
    ulm::CError* error = bank.loadFile("FactoryROM.cbf");
    ASSERT_EQ(error, nullptr) << message(error);
    EXPECT_EQ(bank.getName(), "Bank");
    ASSERT_EQ(bank.getPresetCount(), 6);

    // Bank position and table row share the index p, so a reordered bank fails even if every
    // preset is intact.
    for (int32_t p = 0; p < 6; ++p)
    {
        const CAudioPreset& preset = *bank.getPreset(p);
        const SRow& row = kRows[p];
        SCOPED_TRACE(row.ownName);
        EXPECT_EQ(preset.getName(), CString("Brc3:") + row.ownName);
        // The loop below looks up preset entries in the table and not the reverse, so the count is
        // what exposes a preset with too few entries.
        ASSERT_EQ(preset.getEntryCount(), 29);
        const auto expected = expectedEntries(row);
        ASSERT_EQ(expected.size(), 29u);

        for (const auto& entry : preset.entries())
        {
            const std::string key = ulm_test::text8(entry.key);
            SCOPED_TRACE(key);
            const auto want = expected.find(key);
            ASSERT_NE(want, expected.end());
            const bool isString = std::holds_alternative<Strings>(want->second);

            // One reader serves the whole block: the name is read first, and the value set is
            // loaded from where the name ended.
            ulm::CMemoryReader reader(entry.value);
            CString definition;
            ASSERT_EQ(reader.readString(definition), nullptr);
            EXPECT_EQ(definition, CString("audio.modMain.") + key.c_str());
            // Load checks version 1 and the format; the block holds nothing after the value set.
            ulm::CAudioParamStorage values;
            // The expected format comes from the table, not from the stored block, so an entry
            // saved as the other kind is not accepted as it stands.
            values.reset({1, isString ? ulm::kParamDataString : ulm::kParamDataFloat, 0, 0});
            error = values.load(reader);
            ASSERT_EQ(error, nullptr) << message(error);
            EXPECT_EQ(reader.bytesLeft(), 0);
            ASSERT_EQ(values.groupCount(), 1);
            const int32_t n = values.elementCount(0);
            const double* v = values.groupValues(0);

            if (isString)
            {
                // String sets store their elements as doubles that index the item list, so each
                // value is cast to an index and looked up.
                Strings got;
                for (int32_t i = 0; i < n; ++i)
                    got.push_back(ulm_test::text8(values.items().getString(int32_t(v[i]))));
                EXPECT_EQ(got, std::get<Strings>(want->second));
            }
            else
            {
                std::vector<uint64_t> got, designed;
                for (int32_t i = 0; i < n; ++i)
                    got.push_back(bits(v[i]));
                for (double d : std::get<Floats>(want->second))
                    designed.push_back(bits(d));
                EXPECT_EQ(got, designed);
            }
        }
    }
}

TEST_F(FactoryBank, WritesBackTheSameBytes)
{
    // Starts at 0 so that a file too short to declare a size cannot match the expected one.
    uint32_t declared = 0;
    const CByteBuffer stored = content(declared);
    EXPECT_EQ(declared, 21192u);
    EXPECT_EQ(stored.size(), 21192u);

    CAudioPresetBank bank;
    ulm::CError* error = bank.loadFile("FactoryROM.cbf");
    ASSERT_EQ(error, nullptr) << message(error);
    // write produces the plain bank content without the compressed container, hence the comparison
    // with the unpacked bytes rather than the file itself.
    ulm::CWriteSeqBuffer buffer;
    ASSERT_EQ(bank.write(buffer), nullptr);
    CByteBuffer written;
    buffer.getContents(written);
    EXPECT_TRUE(written == stored);
}

// The registry id in the preset names is the project's plug-in code.
TEST_F(FactoryBank, IdIsThePluginCode)
{
    ulm::CError* error = ulm::CApplication::initSharedObject(CString("SharedData.xml"));
    ASSERT_EQ(error, nullptr) << message(error);
    const ulm::CObject* project = ulm::CObject::getSharedRoot()->findChild("project");
    ASSERT_NE(project, nullptr);
    const CString code = project->getAttrString("plugin-code");
    // Fixing the length at 4 keeps an empty attribute from matching empty ids in the loop below.
    EXPECT_EQ(code.length(), 4);

    CAudioPresetBank bank;
    error = bank.loadFile("FactoryROM.cbf");
    ASSERT_EQ(error, nullptr) << message(error);
    for (const CAudioPreset* preset : bank.presets())
    {
        CString id, ownName;
        // For "Brc3:Fast" the id must come out as "Brc3", the part before the colon.
        preset->getName().splitAt(id, ownName);
        EXPECT_EQ(id, code) << preset->getName();
    }
}
