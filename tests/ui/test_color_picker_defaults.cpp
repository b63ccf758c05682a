// The palette's defaults generated at build time: the generator run on a compiled description writes the same
// bytes every time, and a user who has nothing but those items opens the palette with every colour read from
// the cache, none computed, and the scheme name "Gray". The product embeds the three items.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Core/CAppData.h"
#include "Core/CResourceDirectory.h"
#include "Core/CStartup.h"
#include "Core/CSystem.h"
#include "Core/CZipStream.h"
#include "Other/CColor.h"
#include "ProductInfo.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicPalette.h"
#include "binding_test_support.h"

using ulm::CByteBuffer;
using ulm::CError;
using ulm::CString;
using uitest::errorText;
using xmltest::Node;

namespace {

namespace fs = std::filesystem;

const char* const kItems[] = {"ui-palette-cache", "uicolor-name", "uicolor-palette"};

Node defaultsColourNode(const char* name, const char* features, const char* tone, const char* brightness)
{
    return Node{"ui:dynamic-color", name,
                {{"palette", "ui.palette"}, {"tone", tone}, {"brightness", brightness}, {"contrast", "0.3"},
                 {"opacity", "1"}, {"gradient-size", "8"}, {"is-hoverable", "true"}, {"editable-features", features}}};
}

Node palette()
{
    return Node{"ui:dynamic-palette", "palette", {{"color-list", ".color-list"}},
                {Node{"ui:value-list-manual", "color-list"},
                 Node{"ui:ui-param", "ui-param-palette", {{"bridge", "ui.blob-bridge"}}},
                 defaultsColourNode("Action", "t", "c0c0c0", "0"), defaultsColourNode("Knob", "btc", "3060a0", "4"),
                 defaultsColourNode("Lamp", "be", "404040", "25"), defaultsColourNode("Back", "", "202020", "0")}};
}

Node defaultsDescription()
{
    return Node{"", "", {}, {Node{"ui:ui-event-bridge", "ui", {}, {palette()}}}};
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class PaletteDefaults : public bindtest::BindingFixture
{
public:
    PaletteDefaults()
    {
        ulm::CSystem::setPreferencesRoots(CString((m_temp.path() + "/prefs/").c_str()),
                                          CString((m_temp.path() + "/shared").c_str()));
        ulm::CAppData::createScope(ulm::CAppData::kScopeLocal, CString("Maker"), CString("Audio Plug-Ins"),
                                   CString("Product"));
        ulm::CAppData::getLocal()->setBundleFolder(CString((m_temp.path() + "/plugins/").c_str()));
    }
    ~PaletteDefaults() override
    {
        if (editor)
            editor->destroy();
        editor = nullptr;
        ulm::CAppData::destroyScope(ulm::CAppData::kScopeLocal);
        ulm::CSystem::setPreferencesRoots(CString(), CString());
    }

    // The generator's exit status on the compiled description, writing into folder.
    int generate(const std::string& folder)
    {
        const std::string in = m_temp.path() + "/ui.bin";
        {
            std::ofstream out(in, std::ios::binary);
            out << xmltest::compile(defaultsDescription());
        }
        return std::system(("'" + std::string(ULM_PALETTEGEN) + "' '" + in + "' '" + folder + "' Gray").c_str());
    }
    std::string temp() const { return m_temp.path(); }

private:
    ulm_test::TempFolder m_temp;
};

TEST_F(PaletteDefaults, GeneratedItemsOpenWithoutComputing)
{
    const std::string first = temp() + "/first", second = temp() + "/second";
    ASSERT_EQ(generate(first), 0);
    ASSERT_EQ(generate(second), 0);
    for (const char* item : kItems)
    {
        const std::string bytes = readFile(first + "/" + item);
        EXPECT_FALSE(bytes.empty()) << item;
        EXPECT_EQ(bytes, readFile(second + "/" + item)) << item;
    }

    // A user who has only these items: they read as the embedded defaults would, through the same reader.
    ulm::CAppData* scope = ulm::CAppData::getLocal();
    // The scope's folders are known from its first read on.
    EXPECT_EQ(ulm_test::text8(scope->readSharedString(CString("nothing"), CString("none"))), "none");
    const std::string folder = ulm_test::text8(scope->getPrimaryFolder());
    ASSERT_FALSE(folder.empty());
    fs::create_directories(folder);
    for (const char* item : kItems)
        fs::copy_file(first + "/" + item, folder + item);
    EXPECT_EQ(ulm_test::text8(scope->readSharedString(CString("uicolor-name"), CString())), "Gray");
    CByteBuffer value;
    scope->readItem(CString("uicolor-palette"), value, ulm::makeDataId("adat"), false);
    ASSERT_GT(value.size(), 8u);

    CError* e = loadTree(defaultsDescription());
    ASSERT_EQ(e, nullptr) << errorText(e);
    // The stored value arrives as the parameter's value, as the plug-in's shared storage hands it on.
    setAudioRaw("blob", value);
    auto* pal = find<ulm::CDynamicPalette>("ui.palette");
    ASSERT_NE(pal, nullptr);
    EXPECT_FALSE(pal->isCacheDirty());
    for (const char* name : {"Action", "Knob", "Lamp", "Back"})
    {
        const ulm::CColor* c = pal->findColor(CString(name), 0.0);
        ASSERT_NE(c->ramp(), nullptr) << name;
        EXPECT_EQ(c->changeCount(), 0u) << name;
    }
    EXPECT_EQ(ulm_test::text8(find<ulm::CDynamicColor>("ui.palette.Knob")->getAttrString("tone")), "3060a0");
    // The value holds the colours with editable values, in name order.
    CByteBuffer encoded;
    ASSERT_EQ(pal->encodeValue(encoded), nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(encoded.data()), encoded.size()),
              std::string(reinterpret_cast<const char*>(value.data()), value.size()));
}

TEST_F(PaletteDefaults, FailuresWriteNothing)
{
    const std::string out = temp() + "/out";
    fs::create_directories(out);
    const std::string none = temp() + "/none.bin";
    {
        std::ofstream garbage(none, std::ios::binary);
        garbage << "not a description";
    }
    EXPECT_NE(std::system(("'" + std::string(ULM_PALETTEGEN) + "' '" + none + "' '" + out + "' Gray 2>/dev/null").c_str()), 0);
    EXPECT_TRUE(fs::is_empty(out));
}

TEST(ProductPaletteDefaults, AreEmbedded)
{
    ulm::CEmbeddedResourceMap map;
    map.addDirectory(ulm::getProductInfo().resources);
    for (const char* item : kItems)
    {
        ulm::SResourceData data;
        EXPECT_TRUE(map.find(CString("AppDataLocal_") + item, data)) << item;
        EXPECT_GT(data.size, 0u) << item;
    }
}

} // namespace
