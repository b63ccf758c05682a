// Enumerated registries: the store read from application data, and the selector's value picking a store preset
// or the fallback values, per group or per element.
#include <gtest/gtest.h>

#include "Core/CZipStream.h"
#include "registry_test_support.h"

using namespace regtest;

namespace {

using EnumRegistry = RegistryTree;

// Checks registries whose parameters follow a selector. A test writes a serialised bank of presets
// into application data, builds a plug-in whose registry names that item, then changes "sel" and
// reads the parameters "enum.a" and "enum.b". The store has to be written before the plug-in is
// built, as its preset count is checked right afterwards. A selector value outside the store gives
// the fallback values, 0 for a and 2 for b.
constexpr uint32_t kStoreId = ulm::makeDataId("alst");

// Store preset i holds a = 5 i + 1 and b = i + 5.
CByteBuffer storeItem(int presets, uint32_t bankCount = 1)
{
    CAudioPresetBank bank;
    for (int i = 0; i < presets; ++i)
    {
        *bank.addPreset() = preset(("ENUM:s" + std::to_string(i)).c_str(),
                                   {{"a", floatBlock("audio.modMain.enum.a", {{5.0 * i + 1}})},
                                    {"b", floatBlock("audio.modMain.enum.b", {{i + 5.0}})}});
    }
    ulm::CWriteSeqBuffer out;
    EXPECT_EQ(out.writeU32(bankCount), nullptr);
    // The count is written as given, but at most one bank follows it; a count of 0 makes an item
    // without presets.
    if (bankCount > 0)
    {
        EXPECT_EQ(bank.write(out), nullptr);
    }
    CByteBuffer bytes;
    out.getContents(bytes);
    return bytes;
}

void putStore(ulm::CAppData* scope, const char* item, const CByteBuffer& bytes)
{
    ASSERT_EQ(scope->writeItem(CString(item), bytes, nullptr, kStoreId), nullptr);
}

TEST_F(EnumRegistry, SelectorPicksStorePresets)
{
    AppDataScopes scopes;
    putStore(ulm::CAppData::getLocal(), "store", storeItem(4));
    Plugin p({{"enum-registry", enumAttributes("store")}, {"param-registry", masterAttributes()}});
    CAudioParamRegistry* r = p.registry("enum-registry");
    ASSERT_EQ(r->getStoreCount(), 4);
    EXPECT_EQ(r->mappedParamCount(), 2);
    EXPECT_EQ(p.registry()->findMappedParam(CString("enum.a")), nullptr) << "an enumerated registry keeps its own";

    // The selector is rounded to the nearest index: 2.5 picks preset 3, with a = 5 * 3 + 1 = 16
    // and b = 3 + 5 = 8. -0.4 still picks preset 0, while -0.6 and 4 lie outside 0 to 3.
    const struct
    {
        double selector;
        double a, b;
    } cases[] = {{2.5, 16, 8}, {-0.4, 1, 5}, {3.4, 16, 8}, {-0.6, 0, 2}, {1, 6, 6}, {4, 0, 2}};
    for (const auto& c : cases)
    {
        p.set("sel", c.selector);
        EXPECT_EQ(p.value("enum.a"), c.a) << c.selector;
        EXPECT_EQ(p.value("enum.b"), c.b) << c.selector;
        // The audio side is compared after the queued changes are delivered to it.
        p.collector->deliverPendingChanges();
        EXPECT_EQ(p.audioValue("enum.a"), c.a) << c.selector;
    }

    // Element 1 of the selector is ignored; a group picks for that group.
    const std::vector<double> two{2};
    // Were element 1 used, preset 2 would set a to 11; it stays at the 0 left by the last case.
    p.param("sel")->setValues(change(0, 1, two));
    EXPECT_EQ(p.value("enum.a"), 0.0);
    p.set("sel", 2, 1);
    EXPECT_EQ(p.value("enum.a", 1), 11.0);
    EXPECT_EQ(p.value("enum.a"), 0.0);

    // The loaded values are not recorded, the selector's change is.
    auto* set = ulm::poolNew<CAudioParamSnapshot>(CString("pick"));
    p.set("sel", 3, 0, set);
    EXPECT_EQ(set->findEntry(CString("plugin.modMain.enum.a")), nullptr);
    ulm::poolDelete(set);
}

TEST_F(EnumRegistry, ElementsPickSeparately)
{
    AppDataScopes scopes;
    putStore(ulm::CAppData::getGlobal(), "maker-store", storeItem(4));
    Plugin p({{"enum-registry", enumAttributes("/maker-store", true)}});
    ASSERT_EQ(p.registry("enum-registry")->getStoreCount(), 4);
    const std::vector<double> values{0, 7};
    // Sets elements 2 and 3 of the selector: 0 picks preset 0 for element 2, and 7 is beyond the
    // four presets, so element 3 gets the fallback.
    p.param("sel")->setValues(change(0, 2, values, kFloat1, true));
    EXPECT_EQ(p.value("enum.a", 0, 2), 1.0);
    EXPECT_EQ(p.value("enum.b", 0, 2), 5.0);
    EXPECT_EQ(p.value("enum.a", 0, 3), 0.0);
    EXPECT_EQ(p.value("enum.b", 0, 3), 2.0);
    EXPECT_EQ(p.param("enum.a")->values().elementCount(0), 4) << "the set-length flag reaches element 3";

    // An empty change that sets the length resets the group.
    p.param("sel")->setValues(change(0, 0, {}, kFloat1, true));
    EXPECT_EQ(p.param("enum.a")->values().elementCount(0), 1);
    EXPECT_EQ(p.value("enum.a"), 0.0);
}

TEST_F(EnumRegistry, StoreItems)
{
    AppDataScopes scopes;
    putStore(ulm::CAppData::getLocal(), "empty", storeItem(3, 0));
    CByteBuffer damaged = storeItem(3);
    // Cuts the end off an otherwise valid item, so that reading the bank fails.
    damaged.resize(damaged.size() - 5);
    putStore(ulm::CAppData::getLocal(), "damaged", damaged);
    putStore(ulm::CAppData::getLocal(), "store", storeItem(3));
    // A leading slash looks in the global data, so "/store" finds nothing although "store" exists
    // in the local data.
    for (const char* name : {"", "missing", "empty", "damaged", "/store"})
    {
        Plugin p({{"enum-registry", enumAttributes(name)}});
        ASSERT_NE(p.registry("enum-registry"), nullptr) << name;
        EXPECT_EQ(p.registry("enum-registry")->getStoreCount(), 0) << name;
        // With a working store, selector 1 would replace this 4 by 6.
        p.set("enum.a", 4);
        p.set("sel", 1);
        EXPECT_EQ(p.value("enum.a"), 4.0) << "without a store the selector does nothing";
    }
}

} // namespace
