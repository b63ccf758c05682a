// The MIDI controller map: the "ccmap" item of the product scope read into 128 controller entries when the map
// is initialised; entries resolve to the collector's parameters without creating any; damaged items keep what
// was read before the damage and are logged.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "Audio/CAudioCCTable.h"
#include "Core/CAppData.h"
#include "Core/CZipStream.h"
#include "core/test_appdata_support.h"
#include "ext_param_test_support.h"

using namespace extparamtest;
using ulm::CAudioCCTable;
using ulm::CAppData;

namespace {

constexpr const char* kBypass = "plugin.modMain.bypass-enable";
constexpr const char* kOversampling = "plugin.modMain.oversampling";

using Entries = std::vector<std::pair<uint32_t, std::string>>;

Bytes itemBytes(const Entries& entries, int64_t count = -1)
{
    Bytes out = le32(count < 0 ? uint32_t(entries.size()) : uint32_t(count));
    for (const auto& [controller, path] : entries)
        out = concat({out, le32(controller), stringBytes(path)});
    return out;
}

struct CCTable : InstanceTree, appdatatest::AppDataRoot
{
    void SetUp() override
    {
        InstanceTree::SetUp();
        CAppData::createScopes(CString("Ulmerin"), CString("Audio Plug-Ins"), CString("Brindlecrest 3"));
        for (CAppData* scope : {CAppData::getGlobal(), CAppData::getGroup(), CAppData::getLocal()})
            prepare(*scope);
    }
    void TearDown() override
    {
        InstanceTree::TearDown();
        CAppData::destroyScopes();
    }

    static void writeItem(const Bytes& bytes)
    {
        const ulm::CByteBuffer contents(bytes.data(), uint32_t(bytes.size()));
        EXPECT_EQ(message(CAppData::getLocal()->writeItem(CString("ccmap"), contents, nullptr,
                                                          ulm::makeDataId("adat"))),
                  "");
    }

    CAudioCCTable* makeTable(const Attributes& attributes = {})
    {
        CAudioCCTable* table = nullptr;
        EXPECT_EQ(makeChild(plugin, "audio:cctable", "cctable", attributes, table), "");
        return table;
    }

    // The controllers with an entry, each with its full name.
    static Entries assigned(CAudioCCTable& table)
    {
        Entries out;
        for (uint32_t c = 0; c < CAudioCCTable::kControllerCount; ++c)
        {
            const std::string name = text8(table.getParamName(c));
            if (!name.empty()) out.emplace_back(c, name);
        }
        return out;
    }

    bool logged(const std::string& part)
    {
        const auto lines = log.lines();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(part) != std::string::npos; });
    }
};

TEST_F(CCTable, EmptyOrMissingItemGivesAnEmptyTable)
{
    CAudioCCTable* table = makeTable();
    EXPECT_EQ(assigned(*table), Entries{});

    writeItem(itemBytes({}));
    EXPECT_EQ(message(table->load()), "");
    EXPECT_EQ(assigned(*table), Entries{});
    writeItem({});
    EXPECT_EQ(message(table->load()), "");
    EXPECT_EQ(assigned(*table), Entries{});
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(CCTable, EntriesResolveThroughTheCollectorAndTheLastOneWins)
{
    CAudioParam* bypass = param(kBypass);
    CAudioParam* oversampling = param(kOversampling);
    writeItem(itemBytes({{7, kBypass}, {7, kOversampling}, {0, kBypass}, {127, ".^modMain.threshold"},
                         {64, "plugin.modMain.unknown"}}));
    const uint32_t paramsBefore = collector->paramCount();
    CAudioCCTable* table = makeTable();

    EXPECT_EQ(assigned(*table), (Entries{{0, kBypass},
                                         {7, kOversampling},
                                         {64, "plugin.modMain.unknown"},
                                         {127, "plugin.modMain.threshold"}}));
    EXPECT_EQ(table->getParam(7), oversampling);
    EXPECT_EQ(table->getParam(0), bypass);
    // Names without a parameter read as none, and reading makes none.
    EXPECT_EQ(table->getParam(64), nullptr);
    EXPECT_EQ(table->getParam(127), nullptr);
    EXPECT_EQ(table->getParam(1), nullptr);
    EXPECT_EQ(table->getParam(500), nullptr);
    EXPECT_EQ(collector->paramCount(), paramsBefore);
    EXPECT_EQ(table->getParam(127), nullptr);
    CAudioParam* threshold = param("plugin.modMain.threshold");
    EXPECT_EQ(table->getParam(127), threshold);

    // Later writes of the item are not followed.
    writeItem(itemBytes({{9, kBypass}}));
    EXPECT_EQ(assigned(*table).size(), 4u);
}

TEST_F(CCTable, ControllersOutsideTheMapAreSkippedAndLogged)
{
    param(kBypass);
    writeItem(itemBytes({{128, kOversampling}, {0xFFFFFFFFu, kOversampling}, {3, kBypass}}));
    CAudioCCTable* table = makeTable();
    EXPECT_EQ(assigned(*table), (Entries{{3, kBypass}}));
    EXPECT_TRUE(logged("Controller 128 of 'plugin.modMain.oversampling' lies outside the controller map"));
    EXPECT_TRUE(logged("Controller 4294967295 of"));
}

TEST_F(CCTable, DamagedItemsKeepTheEntriesBeforeTheDamage)
{
    struct SCase
    {
        Bytes bytes;
        Entries kept;
    };
    const SCase cases[] = {
        // The second entry's path cut short.
        {concat({itemBytes({{3, kBypass}}, 2), le32(5), le32(28), Bytes(10, 'p')}), {{3, kBypass}}},
        // The second entry's controller cut short.
        {concat({itemBytes({{3, kBypass}}, 2), Bytes{5, 0}}), {{3, kBypass}}},
        // A count far beyond the entries.
        {itemBytes({{3, kBypass}}, 0xFFFFFFFFu), {{3, kBypass}}},
        // A path length beyond the string limit.
        {concat({itemBytes({{3, kBypass}}, 2), le32(5), le32(61441)}), {{3, kBypass}}},
        // The count itself cut short.
        {Bytes{1, 0}, {}},
    };
    for (const SCase& c : cases)
    {
        log.clear();
        writeItem(c.bytes);
        CAudioCCTable* table = makeTable();
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(assigned(*table), c.kept);
        EXPECT_FALSE(log.lines().empty());
        // The error reaches the log with the map's location.
        EXPECT_TRUE(logged("Audio/CAudioCCTable"));
        // And load itself reports it.
        EXPECT_NE(message(table->load()), "");
        EXPECT_EQ(assigned(*table), c.kept);
        table->destroy();
    }
}

TEST_F(CCTable, TheCollectorIsNamedByAnAttribute)
{
    param(kBypass);
    writeItem(itemBytes({{1, kBypass}}));
    EXPECT_EQ(makeTable({{"param-collector", "plugin.param-collector"}})->getParam(1), param(kBypass));
    // A path that names no collector resolves nothing.
    CAudioCCTable* elsewhere = nullptr;
    ASSERT_EQ(makeChild(root, "audio:cctable", "cctable", {}, elsewhere), "");
    EXPECT_EQ(text8(elsewhere->getParamName(1)), kBypass);
    EXPECT_EQ(elsewhere->getParam(1), nullptr);
}

} // namespace
