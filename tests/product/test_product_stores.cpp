// The preset stores the product embeds (routing set-ups, compressor modes, colour schemes): each loads through
// the store reader as its list reads it, and every preset in it is taken whole by the registry the list sends
// it to, every key naming one of that registry's parameters. A store a registry would refuse fails the check.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioPreset.h"
#include "Core/CByteBuffer.h"
#include "Core/CFile.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "UI/CPresetStore.h"
#include "product_test_support.h"

using namespace producttest;

namespace
{

using ProductStores = ProductTree;

std::string text8(const CString& s)
{
    return ulm_test::text8(s);
}

// What the registry would not take of the banks' presets, one line each; empty when it takes them all.
std::vector<std::string> refusals(ulm::CAudioParamRegistry& registry, const ulm::CPresetBankList& banks)
{
    std::vector<std::string> out;
    for (const ulm::CAudioPresetBank* bank : banks)
        for (const ulm::CAudioPreset* preset : bank->presets())
        {
            const std::string name = text8(preset->getName());
            ulm::CWriteSeqBuffer bytes;
            CError* error = preset->write(bytes);
            ulm::CByteBuffer written;
            bytes.getContents(written);
            ulm::CMemoryReader in(written);
            if (!error) error = registry.activatePreset(in, false, -1);
            if (error)
            {
                out.push_back(name + ": " + errorText(error));
                CError::release(error);
                continue;
            }
            // A key that names nothing is passed over by the registry: in a factory store it is a mistake.
            for (const auto& entry : preset->entries())
                if (!registry.findMappedParam(entry.key))
                    out.push_back(name + ": key '" + text8(entry.key) + "' names no parameter");
        }
    return out;
}

TEST_F(ProductStores, EveryEmbeddedPresetIsTakenByItsRegistry)
{
    const struct
    {
        const char* item;
        bool global;
        const char* registry;
        const char* firstPreset;
    } stores[] = {
        {"routing-presets-sys", true, "param-registry-io", "QKIO:Stereo"},
        {"comp-presets", false, "param-registry-comp", "Brc31:Default"},
        {"uicolor-presets", true, "param-registry-uicolor", "QKUS:Gray"},
    };
    Instance instance;
    ASSERT_EQ(instance.error, nullptr) << errorText(instance.error);
    for (const auto& s : stores)
    {
        SCOPED_TRACE(s.item);
        auto* registry = dynamic_cast<ulm::CAudioParamRegistry*>(instance.plugin->findChild(CString(s.registry)));
        ASSERT_NE(registry, nullptr);
        ulm::CPresetBankList banks;
        bool loaded = false;
        CError* error = ulm::CPresetStore::load(ulm::CPresetStore::scope(s.global), CString(s.item), banks, true,
                                                &loaded);
        ASSERT_EQ(error, nullptr) << errorText(error);
        ASSERT_TRUE(loaded);
        ASSERT_EQ(banks.count(), 1);
        ASSERT_GE(banks[0]->getPresetCount(), 4);
        EXPECT_EQ(text8(banks[0]->getPreset(0)->getName()), s.firstPreset);
        EXPECT_EQ(refusals(*registry, banks), std::vector<std::string>());
    }
}

// The store bankgen builds from source, read back as the lists read theirs.
void buildStore(const std::string& folder, const std::string& source, ulm::CPresetBankList& banks)
{
    const std::string text = folder + "/broken.txt", store = folder + "/broken";
    std::ofstream(text) << source;
    ASSERT_EQ(std::system(("'" + std::string(ULM_BANKGEN) + "' --store '" + text + "' '" + store + "'").c_str()), 0);
    ulm::CFileReader file;
    ASSERT_EQ(file.open(CString(store.c_str()), false), nullptr);
    ulm::CByteBuffer content;
    CError* error = file.readCompressedData(content, ulm::kPresetStoreContainerId);
    ASSERT_EQ(error, nullptr) << errorText(error);
    ulm::CMemoryReader in(content);
    error = ulm::CPresetStore::read(in, banks);
    ASSERT_EQ(error, nullptr) << errorText(error);
}

// Compressor modes with a value of the wrong type, then with a misspelt key.
TEST_F(ProductStores, RefusedPresetFailsTheCheck)
{
    const std::string head = "id Brc31\n"
                             "bank \"Broken\"\n"
                             "definitions audio.modMain.modBrindlecrest.comp-params.\n"
                             "own-name mode-name\n";
    Instance instance;
    ASSERT_EQ(instance.error, nullptr) << errorText(instance.error);
    auto* registry =
        dynamic_cast<ulm::CAudioParamRegistry*>(instance.plugin->findChild(CString("param-registry-comp")));
    ASSERT_NE(registry, nullptr);
    ulm_test::TempFolder folder;
    ulm::CPresetBankList banks;

    buildStore(folder.path(), head + "column attack string\ncolumn knee float\npreset \"Typed\" \"fast\" 24\n", banks);
    std::vector<std::string> found = refusals(*registry, banks);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].rfind("Brc31:Typed: ", 0), 0u) << found[0];
    EXPECT_NE(found[0].find("Unsupported storage format"), std::string::npos) << found[0];

    buildStore(folder.path(), head + "column knee float\ncolumn kneee float\npreset \"Misspelt\" 24 24\n", banks);
    EXPECT_EQ(refusals(*registry, banks),
              std::vector<std::string>{"Brc31:Misspelt: key 'kneee' names no parameter"});
}

} // namespace
