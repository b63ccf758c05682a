// The module's factory: the class id text, the factory and class records from "project", one factory at a
// time with its references, and a new one after the host released the last.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "Audio/VST/CAudioWrapperVST3Factory.h"
#include "audio/test_converter_support.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"

namespace {

using Steinberg::FUnknown;
using Steinberg::IPluginFactory;
using Steinberg::kResultOk;
using Steinberg::PClassInfo;
using Steinberg::PClassInfo2;
using Steinberg::PFactoryInfo;
using Steinberg::TUID;
using ulm::CError;
using ulm::CObject;
using ulm::CString;
using ulm::vst3::readClassId;

// A TUID parameter decays to a pointer, so sizeof would give the pointer's size and the length has
// to be the literal 16. The bytes are viewed as unsigned, so 0xEF compares as 0xEF and not as a
// negative char.
std::vector<uint8_t> bytesOf(const TUID cid)
{
    return std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(cid), reinterpret_cast<const uint8_t*>(cid) + 16);
}

TEST(Vst3ClassId, Texts)
{
    // The bytes stand in text order, with no swapping inside the groups: "01234567" gives 01 23 45
    // 67.
    const std::vector<uint8_t> expected = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                           0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    struct Case
    {
        const char* text;
        bool readable;
    };
    // The digits must fill their places in 8-4-4-4-12 groups. The character at each of the four
    // separator places may be anything, and text after the 36th character is ignored. A hyphen one
    // place early, as in "0123456-789ab", lands where a digit is due and is refused, as are a
    // missing digit and a letter beyond F.
    const std::vector<Case> cases = {
        {"01234567-89ab-CDEF-0123-456789abcdef", true},
        {"01234567x89abxCDEFx0123x456789abcdef", true},
        {"01234567 89ab{CDEF}0123-456789abcdef", true},
        {"01234567-89ab-CDEF-0123-456789abcdef and more", true},
        {"01234567-89ab-CDEF-0123-456789abcde", false},
        {"01234567-89ab-CDEF-0123-456789abcdeg", false},
        {"g1234567-89ab-CDEF-0123-456789abcdef", false},
        {"0123456-789ab-CDEF-0123-456789abcdef", false},
        {"", false},
    };
    for (const Case& c : cases)
    {
        TUID cid;
        // 0x77 occurs nowhere in the expected bytes, so a byte that readClassId left unwritten
        // would show in the comparison.
        std::memset(cid, 0x77, sizeof cid);
        ASSERT_EQ(readClassId(CString(c.text), cid), c.readable) << c.text;
        if (c.readable)
        {
            EXPECT_EQ(bytesOf(cid), expected) << c.text;
        }
    }
}

// Shared by the whole program, so a test that counts sets it to 0 first.
int g_creations = 0;
// Counts the call and makes no object, so createInstance has nothing to hand out and nothing needs
// releasing afterwards.
FUnknown* countingCreate(void*)
{
    ++g_creations;
    return nullptr;
}

// Builds a small tree holding only "project" and installs it as the shared root, which is where
// getProductFactory finds its attributes. createProductFactory is given the project directly.
class Vst3Factory : public cvttest::ConverterTree
{
protected:
    void SetUp() override
    {
        // Kept so that TearDown can put back whatever root was installed before the test.
        m_previousShared = CObject::getSharedRoot();
        m_root = new CObject;
        m_root->initRoot(nullptr);
        ulm::CAttributeMap map;
        for (const auto& [key, value] : std::vector<std::pair<const char*, const char*>>{
                 {"app-name", "Brindlecrest 3"},
                 {"app-vendor", "Ulmerin"},
                 {"app-vendor-url", "https://brindlecrest.example/"},
                 {"app-vendor-email", "team@brindlecrest.example"},
                 {"app-version", "3.0.0"},
                 {"plugin-uuid", "842459EC-B903-4A7F-8A68-6C5F8ECD232C"},
                 {"plugin-category-vst3", "Fx|Dynamics"}})
            map.getOrAdd(key) = value;
        CError* e = m_root->createChild(m_project, CString("core:object"), CString("project"), false, nullptr, &map);
        ASSERT_EQ(e, nullptr) << cvttest::errorText(e);
        CObject::setSharedRoot(m_root);
    }
    void TearDown() override
    {
        // The root is swapped back before the tree is destroyed, so the shared pointer never
        // refers to a destroyed object.
        CObject::setSharedRoot(m_previousShared);
        m_root->destroy();
    }

    void setUuid(const char* text)
    {
        // A null result means the attribute was set. A failed ASSERT here leaves only this helper,
        // and the calling test goes on.
        ASSERT_EQ(m_project->setAttrLiteral(CString("plugin-uuid"), CString(text), true), nullptr);
    }

    CObject* m_previousShared = nullptr;
    CObject* m_root = nullptr;
    CObject* m_project = nullptr;
};

TEST_F(Vst3Factory, FactoryAndClassRecords)
{
    ulm::vst3::CPluginFactory* factory = ulm::vst3::createProductFactory(*m_project, countingCreate);
    ASSERT_NE(factory, nullptr);
    PFactoryInfo info;
    ASSERT_EQ(factory->getFactoryInfo(&info), kResultOk);
    EXPECT_STREQ(info.vendor, "Ulmerin");
    EXPECT_STREQ(info.url, "https://brindlecrest.example/");
    EXPECT_STREQ(info.email, "team@brindlecrest.example");
    EXPECT_EQ(info.flags, PFactoryInfo::kUnicode);

    ASSERT_EQ(factory->countClasses(), 1);
    PClassInfo2 c;
    ASSERT_EQ(factory->getClassInfo2(0, &c), kResultOk);
    TUID cid;
    ASSERT_TRUE(readClassId(CString("842459EC-B903-4A7F-8A68-6C5F8ECD232C"), cid));
    EXPECT_EQ(bytesOf(c.cid), bytesOf(cid));
    EXPECT_EQ(c.cardinality, PClassInfo::kManyInstances);
    EXPECT_STREQ(c.category, "Audio Module Class");
    EXPECT_STREQ(c.name, "Brindlecrest 3");
    EXPECT_EQ(c.classFlags, 0u);
    EXPECT_STREQ(c.subCategories, "Fx|Dynamics");
    // The vendor name is in the factory record only; the class record leaves its own field empty
    // even though "app-vendor" is set.
    EXPECT_STREQ(c.vendor, "");
    EXPECT_STREQ(c.version, "3.0.0");
    EXPECT_STREQ(c.sdkVersion, "VST 3.6.5");

    // Instances come from the create function given.
    void* obj = nullptr;
    g_creations = 0;
    // The result is not checked because countingCreate returns null; the counter alone shows that
    // the given function was reached, and reached once.
    factory->createInstance(reinterpret_cast<const char*>(cid), Steinberg::Vst::IAudioProcessor::iid, &obj);
    EXPECT_EQ(g_creations, 1);
    // The factory came with one reference and createInstance left none behind, so this release is
    // the last.
    EXPECT_EQ(factory->release(), 0u);
}

TEST_F(Vst3Factory, OneFactoryWhileReferenced)
{
    IPluginFactory* first = ulm::vst3::getProductFactory(countingCreate);
    ASSERT_NE(first, nullptr);
    IPluginFactory* second = ulm::vst3::getProductFactory(countingCreate);
    EXPECT_EQ(second, first);
    // Two references: the second call added one.
    EXPECT_EQ(first->release(), 1u);
    // Both pointers name the same object, so the count goes from 2 to 1 to 0 and neither pointer
    // may be used after this.
    EXPECT_EQ(second->release(), 0u);
    // All released: the next call makes a new factory with one reference.
    IPluginFactory* again = ulm::vst3::getProductFactory(countingCreate);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->countClasses(), 1);
    EXPECT_EQ(again->release(), 0u);
}

// A refusal is not remembered: once the attribute is readable, the same call in the same process
// succeeds.
TEST_F(Vst3Factory, UnreadableClassIdGivesNoFactoryUntilItIsReadable)
{
    for (const char* bad : {"842459EC-B903-4A7F-8A68-6C5F8ECD232", "842459EC-B903-4A7F-8A68-6C5F8ECD232G", ""})
    {
        setUuid(bad);
        EXPECT_EQ(ulm::vst3::getProductFactory(countingCreate), nullptr) << bad;
        EXPECT_EQ(ulm::vst3::createProductFactory(*m_project, countingCreate), nullptr) << bad;
    }
    setUuid("842459EC-B903-4A7F-8A68-6C5F8ECD232C");
    IPluginFactory* factory = ulm::vst3::getProductFactory(countingCreate);
    ASSERT_NE(factory, nullptr);
    // A factory that is still referenced would be handed out again, so it has to go before the
    // call without a project can show anything.
    factory->release();

    // Without "project" in the shared tree: none either.
    CObject::setSharedRoot(nullptr);
    EXPECT_EQ(ulm::vst3::getProductFactory(countingCreate), nullptr);
}

} // namespace
