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
#include "UI/CDynamicColor.h"
#include "UI/CPresetStore.h"
#include "editor_test_support.h"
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

// The colour names of a preset's palette entry: after the block's definition name and data set header, one raw
// item holding u32 version 1, then per colour its name, three doubles and three tones, up to an empty name.
std::vector<std::string> paletteColours(const ulm::CByteBuffer& block)
{
    ulm::CMemoryReader in(block);
    CString definition;
    uint32_t header[7] = {};  // version, element size, data type, groups, items, key, item type
    ulm::CByteBuffer value;
    EXPECT_EQ(in.readString(definition), nullptr);
    for (uint32_t& field : header)
        EXPECT_EQ(in.readU32(field), nullptr);
    EXPECT_EQ(in.readBlock(value), nullptr);
    ulm::CMemoryReader v(value);
    uint32_t version = 0;
    EXPECT_EQ(v.readU32(version), nullptr);
    EXPECT_EQ(version, 1u);
    std::vector<std::string> names;
    for (CString name; v.readString(name) == nullptr && !name.isEmpty() && v.skip(3 * 8 + 3 * 4) == nullptr;)
        names.push_back(text8(name));
    return names;
}

using ColourSchemes = EditorTree;

// Every colour a scheme names is a colour of the product's palette whose tone the scheme can set, and a scheme
// chosen reaches the editor's palette through the instance.
TEST_F(ColourSchemes, NamePaletteColoursAndReachTheEditor)
{
    openEditor();
    ASSERT_EQ(loadError, "");
    ulm::CPresetBankList banks;
    CError* error = ulm::CPresetStore::load(ulm::CPresetStore::scope(true), CString("uicolor-presets"), banks, true);
    ASSERT_EQ(error, nullptr) << errorText(error);
    ASSERT_EQ(banks.count(), 1);
    const ulm::CAudioPreset* ember = nullptr;
    for (const ulm::CAudioPreset* preset : banks[0]->presets())
    {
        SCOPED_TRACE(text8(preset->getName()));
        const ulm::CByteBuffer* block = preset->findEntry(CString("palette"));
        ASSERT_NE(block, nullptr);
        const std::vector<std::string> names = paletteColours(*block);
        EXPECT_FALSE(names.empty());
        for (const std::string& name : names)
        {
            const auto* colour = find<ulm::CDynamicColor>("ui.palette." + name);
            ASSERT_NE(colour, nullptr) << name;
            // The palette takes only what a colour lets the user edit: a tone it cannot change is a dead line.
            EXPECT_TRUE(colour->isToneEditable()) << name;
        }
        if (preset->getName() == CString("QKUS:Ember")) ember = preset;
    }
    ASSERT_NE(ember, nullptr);

    error = activateColourScheme(*instance->plugin, *ember);
    ASSERT_EQ(error, nullptr) << errorText(error);
    settle();
    auto* knob = find<ulm::CDynamicColor>("ui.palette.Knob");
    ASSERT_NE(knob, nullptr);
    EXPECT_EQ(text8(knob->getAttrString("tone")), "6e5a4a");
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
