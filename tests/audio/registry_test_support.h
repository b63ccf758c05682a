// Helpers of the undo and registry suites: parameter declarations below the converter suites' shared tree, and
// a plug-in tree built in code per test (environment, collector, an undo object, registries), with values
// read and set by short names and presets and banks written to and read from memory.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioParamSnapshot.h"
#include "Audio/CAudioParamUndo.h"
#include "Audio/CAudioPreset.h"
#include "Core/CApplication.h"
#include "Core/CAppData.h"
#include "Core/CMemoryReader.h"
#include "Core/CSystem.h"
#include "Core/CWriteSeqBuffer.h"
#include "core/test_support.h"
#include "param_test_support.h"
#include "test_converter_support.h"

// Gives the suites one shared set of parameter declarations and a fresh plug-in tree for each
// test, joined by a name remap. RegistryTree's set-up must run before a Plugin is constructed,
// because it registers the "test:undo" tag and makes the declarations that Plugin looks up. A
// Plugin then makes its collector, undo object and registries in that order, links the parameters
// to their declarations and delivers what is pending. The stream helpers turn value sets, presets
// and banks into bytes, and activate() feeds a preset to a registry through those bytes.
extern const ulm::CResourceDirEntry ulm_productResources[];

namespace regtest {

using namespace paramtest;
using Attributes = std::vector<std::pair<const char*, const char*>>;
using ulm::CAudioParam;
using ulm::CAudioParamCollector;
using ulm::CAudioParamRegistry;
using ulm::CAudioParamSnapshot;
using ulm::CAudioParamUndo;
using ulm::CAudioPreset;
using ulm::CAudioPresetBank;
using ulm::CByteBuffer;
using ulm::CError;
using ulm::CObject;
using ulm::CString;

// Only the character pointer is passed on, so a text with an embedded null character ends there.
inline CString cs(const std::string& s)
{
    return CString(s.c_str());
}

// Gives "" for success, so a test can compare the result with "" or with the expected text.
inline std::string errorLine(CError* e)
{
    return message(e);
}

// An undo object counting its history notices.
class CTestUndo : public CAudioParamUndo
{
public:
    // The creator registered under "test:undo"; through it Plugin makes this class by tag, like
    // the other objects of its tree.
    static CObject* create() { return new CTestUndo; }
    // Replaces the base handler without calling it, so a notice has no effect here beyond the
    // count.
    void onHistoryChanged() override { ++changes; }
    int changes = 0;
};

// Counts the updates a notifier sends under one key.
class CCountingListener : public ulm::CUpdateListener
{
public:
    void onUpdate(const ulm::SUpdateInfo* info) override
    {
        // An update without info still counts, and it sets lastSender back to null; lastSender
        // therefore describes the latest update alone.
        ++count;
        lastSender = info ? info->sender : nullptr;
    }
    int count = 0;
    // Kept for comparing addresses; it is not owned and not dereferenced here.
    const void* lastSender = nullptr;
};

// The declarations: plugin.modMain.* find "audio.modMain.*" through the remap pair "plugin=audio".
const Attributes kReal = {{"element-size", "1"}, {"converter", "shared::audio.paramcvt.real"},
                          {"min-values", "-24"}, {"max-values", "24"}};
const Attributes kText = {{"element-size", "1"}, {"data-type", "string"},
                          {"converter", "shared::audio.paramcvt.text"}, {"min-values", "0"}, {"max-values", "1"}};
// Unlike kReal and kText, this base brings its own "def-values", so the declaration built on it
// adds only its storage flag.
const Attributes kRaw = {{"element-size", "1"}, {"data-type", "raw"}, {"converter", "shared::audio.paramcvt.text"},
                         {"min-values", "0"}, {"max-values", "1"}, {"def-values", ""}};

// Appends without looking for duplicates. The attribute maps are filled in list order with
// getOrAdd(key) = value, so a later pair wins: plus(kReal, {{"max-values", "12"}}) holds 24 and
// then 12, and the map ends with 12. The base is taken by value, so the shared constants stay
// unchanged.
inline Attributes plus(Attributes base, const Attributes& more)
{
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

// The suites' shared tree: the converters, then the declarations below "audio.modMain".
class RegistryTree : public cvttest::ConverterTree
{
public:
    static void SetUpTestSuite()
    {
        // Has to come first: the search for "audio" below needs the shared root and the objects
        // the converter suites put there.
        cvttest::ConverterTree::SetUpTestSuite();
        CError* e = CObject::registerCreator(CString("test:undo"), &CTestUndo::create,
                                             &ulm::CClassRegistry::instance().defaultRecord());
        ASSERT_EQ(e, nullptr) << cvttest::errorText(e);
        // Adds the directory to the product's map only; lookups reach it while a ProductResources
        // object has that map installed.
        product().addDirectory(ulm_productResources);
        CObject* audio = CObject::getSharedRoot()->findObject(CString("audio"));
        ASSERT_NE(audio, nullptr);
        CObject* modMain = child(audio, "modMain");
        // The storage flags differ on purpose of coverage: x and y are storable, z is persistent,
        // and g is global with neither flag.
        declare(modMain, "x", plus(kReal, {{"def-values", "0"}, {"is-storable", "true"}}));
        declare(modMain, "y", plus(kReal, {{"def-values", "-6;-3"}, {"is-storable", "true"}}));
        declare(modMain, "z", plus(kReal, {{"def-values", "3"}, {"is-persistent", "true"}}));
        declare(modMain, "g", plus(kReal, {{"def-values", "1"}, {"is-global", "true"}}));
        // Not made by the plug-in tree: a preset entry creates it.
        declare(modMain, "w", plus(kReal, {{"def-values", "0"}, {"is-storable", "true"}}));
        // masterAttributes() names this parameter as its "preset-name-param", so the name here and
        // the path there must change together.
        declare(modMain, "preset-name", plus(kText, {{"def-values", "Init"}, {"is-storable", "true"}}));
        declare(modMain, "instance-name", plus(kText, {{"def-values", "Inst"}, {"is-persistent", "true"}}));
        declare(modMain, "label", plus(kText, {{"def-values", "a,b"}, {"is-storable", "true"}}));
        declare(modMain, "raw", plus(kRaw, {{"is-storable", "true"}}));
        declare(modMain, "group-names", plus(kText, {{"def-values", "Main,Side,Third"}}));
        // The selector refers to its registry by path. A test that needs the link must give Plugin
        // a registry with the object name "enum-registry".
        declare(modMain, "sel", {{"element-size", "1"}, {"converter", "shared::audio.paramcvt.real"},
                                 {"min-values", "-10"}, {"max-values", "10"}, {"def-values", "0"},
                                 {"param-registry", "plugin.enum-registry"}});
        // The nesting must mirror the plug-in's names: "plugin.modMain.enum.a" is remapped to
        // "audio.modMain.enum.a", which is found only below an object called "enum".
        CObject* enumTree = child(modMain, "enum");
        declare(enumTree, "a", plus(kReal, {{"def-values", "0"}, {"is-storable", "true"}}));
        declare(enumTree, "b", plus(kReal, {{"def-values", "2"}, {"is-storable", "true"}}));
        CObject* ui = child(modMain, "ui");
        declare(ui, "mode-name", plus(kText, {{"def-values", "Dark"}, {"is-storable", "true"}}));
        declare(ui, "c", plus(kReal, {{"def-values", "0"}, {"is-storable", "true"}}));
    }

    static void TearDownTestSuite() { cvttest::ConverterTree::TearDownTestSuite(); }

private:
    static CObject* child(CObject* parent, const char* name)
    {
        CObject* made = nullptr;
        CError* e = parent->createChild(made, CString("core:object"), CString(name), false, nullptr, nullptr);
        // A fatal ASSERT needs a void function, so a failure is recorded here and the pointer is
        // returned as it stands.
        EXPECT_EQ(e, nullptr) << cvttest::errorText(e);
        return made;
    }
    static void declare(CObject* parent, const char* name, const Attributes& attributes)
    {
        ulm::CAttributeMap map;
        for (const auto& [key, value] : attributes)
            map.getOrAdd(key) = value;
        CObject* made = nullptr;
        CError* e = parent->createChild(made, CString("audio:param"), CString(name), false, nullptr, &map);
        // The name goes into the message because all declarations share this line, which alone
        // would not tell which one failed.
        EXPECT_EQ(e, nullptr) << name << ": " << cvttest::errorText(e);
    }
    // The product's resources beside the suites' own: "FactoryROM.cbf".
    static ulm::CEmbeddedResourceMap& product()
    {
        // Made on first use and kept until the process ends, so the pointer that ProductResources
        // installs outlives every such scope.
        static ulm::CEmbeddedResourceMap map;
        return map;
    }
    friend struct ProductResources;
};

// Installs the product's resources for its life.
struct ProductResources
{
    // install() hands back the map that was active before, and the destructor puts it back. Nested
    // scopes must therefore end in reverse order of their making.
    ProductResources() : previous(ulm::CResourceMap::install(&RegistryTree::product())) {}
    ~ProductResources() { ulm::CResourceMap::install(previous); }
    const ulm::CResourceMap* previous;
};

// The attributes of a registry as the description declares them.
inline Attributes masterAttributes(const Attributes& more = {})
{
    // The caller's pairs come last and so override these: masterAttributes({{"id", "ABCD"}})
    // replaces "TEST". Paths starting with "^" are looked up from the parent, so they name
    // siblings of the registry, and Plugin must create those under exactly these names.
    return plus({{"hierarchy", "plugin.modMain"}, {"id", "TEST"}, {"is-master", "true"},
                 {"param-collector", "^param-collector"}, {"param-undo", "^interface-base"},
                 {"def-name-remap", "plugin=audio"}, {"preset-name-param", "plugin.modMain.preset-name"},
                 {"preset-naming", "Master preset"}},
                more);
}

// Covers only the "ui" subtree, and takes its preset name from a parameter inside that subtree.
inline Attributes uiAttributes()
{
    return {{"hierarchy", "plugin.modMain.ui"}, {"id", "QKUS"}, {"param-collector", "^param-collector"},
            {"param-undo", "^interface-base"}, {"def-name-remap", "plugin=audio"},
            {"preset-name-param", "plugin.modMain.ui.mode-name"}, {"preset-naming", "UI color preset"}};
}

// Attributes hold bare character pointers, not copies, so storeName must stay alive until the
// registry has been created from the list.
inline Attributes enumAttributes(const char* storeName, bool elementEnum = false)
{
    return {{"hierarchy", "plugin.modMain.enum"}, {"id", "ENUM"}, {"is-enumerated", "true"},
            {"is-element-enum", elementEnum ? "true" : "false"}, {"param-collector", "^param-collector"},
            {"param-undo", "^interface-base"}, {"def-name-remap", "plugin=audio"}, {"store-name", storeName}};
}

// One plug-in instance: "plugin" with "env", "param-collector", "interface-base" (the undo object) and the
// registries given, each by object name and attributes.
class Plugin
{
public:
    explicit Plugin(const std::vector<std::pair<const char*, Attributes>>& registries,
                    const char* undoCountMax = "32", bool activate = true)
    {
        // Each instance gets a root of its own, apart from the shared root that holds the
        // declarations.
        CError* e = ulm::CApplication::initRootObject(root, CString());
        EXPECT_EQ(e, nullptr) << cvttest::errorText(e);
        plugin = make<CObject>(root, "core:object", "plugin", {});
        // Made before the collector, whose "env" attribute refers to it as "^env".
        make<CObject>(plugin, "audio:audio-env", "env", {});
        collector = make<CAudioParamCollector>(plugin, "audio:param-collector", "param-collector", {{"env", "^env"}});
        // The object name matters: the registries' "param-undo" attribute looks for
        // "^interface-base". The count limit is a text because it travels as an attribute.
        undo = make<CTestUndo>(plugin, "test:undo", "interface-base", {{"undo-count-max", undoCountMax}});
        // make() returns null when creation fails, hence the check. The collector is set before
        // any registry exists that could use the undo object.
        if (undo) undo->setCollector(collector);
        for (const auto& [name, attributes] : registries)
            make<CAudioParamRegistry>(plugin, "audio:param-registry", name, attributes);
        // Every declared parameter exists with its declaration (a selector finding its registry) before the
        // collector is activated.
        for (const char* name : {"x", "y", "z", "g", "preset-name", "instance-name", "label", "raw",
                                 "group-names", "sel", "enum.a", "enum.b", "ui.mode-name", "ui.c"})
            param(name);
        // With activate false the shared parameters stay inactive, but pending changes from the
        // set-up are delivered either way.
        if (activate) collector->activateSharedParams();
        collector->deliverPendingChanges();
    }
    ~Plugin()
    {
        // Only the root is destroyed; plugin, collector and undo point into its tree and must not
        // be used or destroyed after this.
        if (root) root->destroy();
    }

    // The registry of that object name.
    CAudioParamRegistry* registry(const char* name = "param-registry") const
    {
        // Gives null when the child is of another class. programName() uses the result unchecked,
        // so it needs a registry under the default name.
        return dynamic_cast<CAudioParamRegistry*>(plugin->findChild(CString(name)));
    }
    // "plugin.modMain.<name>", with its declaration.
    CAudioParam* param(const std::string& name) const
    {
        // For "ui.c" the full name is "plugin.modMain.ui.c", and the pair below leads to
        // "audio.modMain.ui.c". Every accessor passes through here, so even a read looks up the
        // declaration; the constructor uses the same effect to prepare its list of parameters.
        CAudioParam* p = collector->findParam(cs("plugin.modMain." + name));
        const ulm::SAudioParamRemapPair pair{CString("plugin"), CString("audio")};
        p->findInfoByRemap(&pair, 1);
        return p;
    }
    double value(const std::string& name, int32_t group = 0, int32_t element = 0) const
    {
        // -999 comes back when the element does not exist. It lies outside all the declared
        // ranges, so it cannot be mistaken for a value.
        return param(name)->values().getElementValue(group, element, -999.0);
    }
    double audioValue(const std::string& name, int32_t group = 0, int32_t element = 0) const
    {
        // Reads the parameter's audio-side set, which is separate from the one value() reads, so a
        // test can compare the two.
        return param(name)->audioValues().getElementValue(group, element, -999.0);
    }
    std::string text(const std::string& name, int32_t group = 0, int32_t element = 0) const
    {
        return text8(param(name)->getStringValue(group, element));
    }
    // A user's edit of element 0 of a group, recorded into set when given.
    void set(const std::string& name, double v, int32_t group = 0, CAudioParamSnapshot* set = nullptr) const
    {
        // The change record keeps a pointer to these values, so they need a named variable that
        // lives through the call. One value with element size 1 gives an element count of 1, and
        // setLength stays false, so the edit does not ask for a new list length.
        const std::vector<double> values{v};
        param(name)->setValues(change(group, 0, values), nullptr, {set, nullptr, 0});
    }
    void setText(const std::string& name, const std::string& t, int32_t group = 0,
                 CAudioParamSnapshot* set = nullptr) const
    {
        param(name)->setStringValue(group, 0, cs(t), nullptr, nullptr, {set, nullptr, 0});
    }
    std::string programName(int32_t i) const { return text8(registry()->getProgramName(i)); }

    CObject* root = nullptr;
    CObject* plugin = nullptr;
    CAudioParamCollector* collector = nullptr;
    CTestUndo* undo = nullptr;

private:
    template <class T>
    static T* make(CObject* parent, const char* tag, const char* name, const Attributes& attributes)
    {
        ulm::CAttributeMap map;
        for (const auto& [key, value] : attributes)
            map.getOrAdd(key) = value;
        T* made = nullptr;
        CError* e = parent->createChild(made, CString(tag), CString(name), false, nullptr, &map);
        EXPECT_EQ(e, nullptr) << name << ": " << cvttest::errorText(e);
        // Released only after the message above has read it; on success this call receives null.
        CError::release(e);
        return made;
    }
};

// What write(out) writes into memory, which must succeed.
template <class Writer>
CByteBuffer written(Writer&& write)
{
    ulm::CWriteSeqBuffer out;
    // The callable returns null for success; an error it returns is owned and released here.
    CError* e = write(out);
    EXPECT_EQ(e, nullptr) << cvttest::errorText(e);
    CError::release(e);
    CByteBuffer bytes;
    // Copies the contents out, since the stream ends with this function.
    out.getContents(bytes);
    return bytes;
}

// Stream forms of presets and banks.
inline CByteBuffer presetBytes(const CAudioPreset& preset)
{
    return written([&](ulm::COutputStream& out) { return preset.write(out); });
}

inline CByteBuffer bankBytes(const CAudioPresetBank& bank)
{
    return written([&](ulm::COutputStream& out) { return bank.write(out); });
}

// A parameter's saved block: the declaration's name, then the value set.
inline CByteBuffer savedBlock(const char* declName, const CAudioParamStorage& values)
{
    return written([&](ulm::COutputStream& out) {
        // The values are written only if the name was; otherwise the first error is returned. The
        // order is part of the block's form, as the name must precede the values.
        CError* e = out.writeString(CString(declName));
        return e ? e : values.save(out, -1);
    });
}

inline CByteBuffer floatBlock(const char* declName, const std::vector<std::vector<double>>& groups)
{
    // Suits float declarations of element size 1: {{3}, {5}} becomes two groups of one element
    // each. No fallback values are set.
    return savedBlock(declName, floatSet(groups));
}

inline CByteBuffer textBlock(const char* declName, const std::vector<std::vector<std::string>>& groups)
{
    return savedBlock(declName, stringSet(groups));
}

inline CAudioPreset preset(const char* name, const std::vector<std::pair<const char*, CByteBuffer>>& entries)
{
    CAudioPreset p;
    p.setName(CString(name));
    // A key given twice ends with the later block, because the second pass finds the existing
    // entry and overwrites it.
    for (const auto& [key, block] : entries)
        p.findOrAddEntry(CString(key)) = block;
    return p;
}

inline CError* activate(CAudioParamRegistry* registry, const CAudioPreset& p, bool persistent = false,
                        int32_t group = -1)
{
    // The reader works on this buffer's memory, so the buffer must stay alive until
    // activatePreset() returns. The error goes to the caller, who has to release it.
    const CByteBuffer bytes = presetBytes(p);
    ulm::CMemoryReader in(bytes.data(), bytes.size());
    return registry->activatePreset(in, persistent, group);
}

// Application-data scopes under a temporary preferences folder, for its life.
struct AppDataScopes
{
    AppDataScopes()
    {
        // The roots are set before the scopes are created, so that the scopes come up under the
        // temporary folder.
        ulm::CSystem::setPreferencesRoots(cs(temp.path() + "/prefs/"), cs(temp.path() + "/shared/"));
        ulm::CAppData::createScopes(CString("Ulmerin"), CString("Audio Plug-Ins"), CString("Registry Test"));
    }
    ~AppDataScopes()
    {
        // Undone in reverse order: the scopes go first, then the roots are reset.
        ulm::CAppData::destroyScopes();
        ulm::CSystem::setPreferencesRoots(CString(), CString());
    }
    // As a member it exists before the constructor's body asks for its path, and it is destroyed
    // only after the destructor's body has closed the scopes.
    ulm_test::TempFolder temp;
};

} // namespace regtest
