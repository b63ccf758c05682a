// The parameter registry: binding by name prefix, remap pairs, applying and capturing presets (all or nothing,
// fallbacks for what a full preset lacks, defaults), and the name listener.
#include <gtest/gtest.h>

#include "registry_test_support.h"

using namespace regtest;

namespace {

using Registry = RegistryTree;

// Counts what the routing observer is told.
struct SRouting : ulm::CAudioRoutingInfoProvider
{
    void updateRouting(CAudioParamSnapshot* record, ulm::CAudioParamChangeList* list) override
    {
        ++calls;
        lastRecord = record;
        lastList = list;
    }
    int calls = 0;
    CAudioParamSnapshot* lastRecord = nullptr;
    ulm::CAudioParamChangeList* lastList = nullptr;
};

TEST_F(Registry, BindsByNamePrefix)
{
    Plugin p({{"param-registry", masterAttributes()}, {"ui-registry", uiAttributes()}});
    CAudioParamRegistry* master = p.registry();
    EXPECT_EQ(text8(master->getPrefix()), "plugin.modMain.");
    EXPECT_EQ(master->findMappedParam(CString("x")), p.param("x"));
    EXPECT_EQ(master->findMappedParam(CString("ui.c")), p.param("ui.c"));
    const int32_t before = master->mappedParamCount();
    p.collector->findParam(CString("plugin.modMain"));
    p.collector->findParam(CString("plugin.modMainx.y"));
    EXPECT_EQ(master->mappedParamCount(), before);
    p.collector->findParam(CString("plugin.modMain.new"));
    EXPECT_EQ(master->mappedParamCount(), before + 1);

    // The other registry holds its sub-tree; a user's edit there marks its preset name "User".
    CAudioParamRegistry* ui = p.registry("ui-registry");
    EXPECT_EQ(ui->mappedParamCount(), 2);
    p.param("ui.c")->markPresetNamesUser(nullptr, 0, nullptr);
    EXPECT_EQ(p.text("ui.mode-name"), "User");
}

TEST_F(Registry, RemapPairs)
{
    Plugin p({{"param-registry", masterAttributes({{"def-name-remap", "plugin=audio  other=shared"}})}});
    ASSERT_EQ(p.registry()->getRemapPairCount(), 2);
    EXPECT_EQ(text8(p.registry()->getRemapPair(1).prefix), "other");
    EXPECT_EQ(text8(p.registry()->getRemapPair(1).replacement), "shared");

    for (const char* bad : {"plugin=audio nothing", "a=b=c"})
    {
        ulm::CAttributeMap map;
        for (const auto& [key, value] : uiAttributes())
            map.getOrAdd(key) = value;
        map.getOrAdd("def-name-remap") = bad;
        CAudioParamRegistry* made = nullptr;
        CError* e = p.plugin->createChild(made, CString("audio:param-registry"), CString("bad"), false, nullptr, &map);
        EXPECT_EQ(errorLine(e), std::string("Invalid remapping string '") + bad + "' defined.");
        if (made) made->destroy();
    }
}

TEST_F(Registry, FullPresetResetsWhatItLacks)
{
    Plugin p({{"param-registry", masterAttributes()}});
    SRouting routing;
    p.registry()->setRoutingObserver(&routing);
    p.set("x", 5);
    p.set("y", 7);
    p.setText("label", "edited");
    p.collector->deliverPendingChanges();

    CAudioParamSnapshot record(CString("load"));
    auto* list = ulm::poolNew<ulm::CAudioParamChangeList>();
    const CAudioPreset only = preset("TEST:Only", {{"x", floatBlock("audio.modMain.x", {{2}})}});
    ASSERT_EQ(p.registry()->applyPreset(only.entries(), false, false, {&record, list, 0}, -1, -1, false), nullptr);
    EXPECT_EQ(p.value("x"), 2.0);
    EXPECT_EQ(p.value("y"), -6.0) << "the fallback, group 0 of the declaration";
    EXPECT_EQ(p.param("y")->values().elementCount(1), 0);
    EXPECT_EQ(p.text("label"), "a");
    EXPECT_EQ(routing.calls, 1);
    EXPECT_EQ(routing.lastRecord, &record);
    EXPECT_EQ(routing.lastList, list);

    // Loads and resets are in the one record and the one list, and nothing went to the audio side yet.
    EXPECT_NE(record.findEntry(CString("plugin.modMain.x")), nullptr);
    EXPECT_NE(record.findEntry(CString("plugin.modMain.y")), nullptr);
    EXPECT_NE(record.findEntry(CString("plugin.modMain.label")), nullptr);
    EXPECT_EQ(p.collector->pendingCount(), 0);
    int listed = 0;
    for (auto* node = list->head(); node; node = node->next)
        listed += node->param == p.param("y") ? 1 : 0;
    EXPECT_GE(listed, 1);
    EXPECT_EQ(p.audioValue("y"), 7.0);
    p.collector->appendChanges(list);
    ulm::poolDelete(list);
    p.collector->deliverPendingChanges();
    EXPECT_EQ(p.audioValue("y"), -6.0);
    EXPECT_EQ(p.audioValue("x"), 2.0);
}

TEST_F(Registry, ToDefaultsChangesNoCurrentValue)
{
    Plugin p({{"param-registry", masterAttributes()}});
    SRouting routing;
    p.registry()->setRoutingObserver(&routing);
    CCountingListener listener;
    listener.attach(p.collector, ulm::CUpdateKey(static_cast<const void*>(p.param("x"))));
    const CAudioPreset defaults = preset("TEST:Defaults", {{"x", floatBlock("audio.modMain.x", {{4}})}});
    ASSERT_EQ(p.registry()->applyPreset(defaults.entries(), true, false, {}, -1, -1, false), nullptr);
    EXPECT_EQ(p.value("x"), 0.0);
    EXPECT_EQ(p.value("y"), -6.0);
    EXPECT_EQ(listener.count, 0);
    EXPECT_EQ(routing.calls, 0);
    EXPECT_EQ(p.param("x")->defaults().getElementValue(0, 0, -1), 4.0);
    listener.detach();
}

TEST_F(Registry, DamagedEntryChangesNothing)
{
    Plugin p({{"param-registry", masterAttributes()}});
    p.set("x", 5);
    p.collector->deliverPendingChanges();
    CByteBuffer truncated = floatBlock("audio.modMain.y", {{1}});
    truncated.resize(truncated.size() - 3);
    const CAudioPreset cases[] = {
        preset("TEST:Cut", {{"x", floatBlock("audio.modMain.x", {{2}})}, {"y", truncated}}),
        preset("TEST:Text", {{"x", floatBlock("audio.modMain.x", {{2}})}, {"y", textBlock("audio.modMain.y", {{"no"}})}}),
        preset("TEST:Inf", {{"x", floatBlock("audio.modMain.x", {{2}})}, {"y", floatBlock("audio.modMain.y", {{1e308 * 10}})}}),
    };
    for (const CAudioPreset& bad : cases)
    {
        CAudioParamSnapshot record(CString("load"));
        CError* e = p.registry()->applyPreset(bad.entries(), false, false, {&record, nullptr, 0}, -1, -1, false);
        EXPECT_NE(e, nullptr) << text8(bad.getName());
        CError::release(e);
        EXPECT_EQ(p.value("x"), 5.0);
        EXPECT_EQ(p.value("y"), -6.0);
        EXPECT_TRUE(record.entries().isEmpty());
        EXPECT_EQ(p.collector->pendingCount(), 0);

        // Through activatePreset the error comes back and the name stays.
        e = activate(p.registry(), bad);
        EXPECT_NE(e, nullptr);
        CError::release(e);
        EXPECT_EQ(p.text("preset-name"), "Init");
        EXPECT_EQ(p.undo->entryCount(), 0);
    }
}

TEST_F(Registry, CaptureAndPersistentParameters)
{
    Plugin p({{"param-registry", masterAttributes()}, {"ui-registry", uiAttributes()}});
    p.set("x", 3);
    p.set("z", 9);
    p.set("g", 8);
    p.set("y", 4, 1);
    CAudioPreset captured;
    p.registry()->capturePreset(captured, -1);
    EXPECT_NE(captured.findEntry(CString("x")), nullptr);
    EXPECT_NE(captured.findEntry(CString("z")), nullptr) << "persistent parameters are always captured";
    EXPECT_EQ(captured.findEntry(CString("g")), nullptr) << "global only in a global-storable registry";
    EXPECT_EQ(captured.findEntry(CString("group-names")), nullptr);
    // Starting up, program 0 without entries reset the preset name, which renamed the program.
    EXPECT_EQ(text8(captured.getName()), "TEST:Init");

    // Group 1: only parameters holding that group.
    CAudioPreset group1;
    p.registry()->capturePreset(group1, 1);
    EXPECT_NE(group1.findEntry(CString("y")), nullptr);
    EXPECT_EQ(group1.findEntry(CString("x")), nullptr);

    // A registry that is not master names its presets by id and its preset-name parameter.
    CAudioPreset ui;
    p.registry("ui-registry")->capturePreset(ui, -1);
    EXPECT_EQ(text8(ui.getName()), "QKUS:Dark");
    EXPECT_EQ(ui.getEntryCount(), 2);

    p.set("x", 0);
    p.set("z", 0);
    ASSERT_EQ(p.registry()->applyPreset(captured.entries(), false, false, {}, -1, -1, false), nullptr);
    EXPECT_EQ(p.value("x"), 3.0);
    EXPECT_EQ(p.value("z"), 0.0) << "persistent parameters load only when asked";
    ASSERT_EQ(p.registry()->applyPreset(captured.entries(), false, true, {}, -1, -1, false), nullptr);
    EXPECT_EQ(p.value("z"), 9.0);
}

TEST_F(Registry, EntryCreatesItsParameter)
{
    Plugin p({{"param-registry", masterAttributes()}});
    CAudioParamRegistry* r = p.registry();
    EXPECT_EQ(r->findMappedParam(CString("w")), nullptr);
    // "w" is declared and found through the remap pair; "late" has no declaration: it is skipped and made
    // nowhere (keys come from outside).
    const uint32_t made = p.collector->paramCount();
    const CAudioPreset entries = preset("TEST:L", {{"late", floatBlock("audio.modMain.late", {{1}})},
                                                   {"w", floatBlock("audio.modMain.w", {{7}})}});
    ASSERT_EQ(r->applyPreset(entries.entries(), false, false, {}, -1, -1, false), nullptr);
    ASSERT_NE(r->findMappedParam(CString("w")), nullptr);
    EXPECT_EQ(r->findMappedParam(CString("w"))->values().getElementValue(0, 0, -1), 7.0);
    EXPECT_EQ(r->findMappedParam(CString("late")), nullptr);
    EXPECT_EQ(p.collector->findExistingParam(CString("plugin.modMain.late")), nullptr);
    EXPECT_EQ(p.collector->paramCount(), made + 1);

    // A block of another data type is refused before anything loads.
    CError* e = r->applyPreset(preset("TEST:R", {{"raw", textBlock("audio.modMain.raw", {{"no"}})},
                                                 {"w", floatBlock("audio.modMain.w", {{1}})}})
                                   .entries(),
                               false, false, {}, -1, -1, false);
    EXPECT_NE(e, nullptr);
    CError::release(e);
    EXPECT_EQ(p.value("w"), 7.0);
}

// Presets from outside full of keys that name nothing: refused whole when no key is known, loaded for the keys
// that are known otherwise, and in neither case does an unknown key make a parameter.
TEST_F(Registry, UnknownKeysMakeNothing)
{
    Plugin p({{"param-registry", masterAttributes()}});
    CAudioParamRegistry* r = p.registry();
    p.set("x", 5);
    const uint32_t made = p.collector->paramCount();
    CAudioPreset junk = preset("TEST:Junk", {});
    for (int i = 0; i < 10000; ++i)
        junk.findOrAddEntry(cs("junk" + std::to_string(i))) = floatBlock("audio.modMain.x", {{1}});
    EXPECT_EQ(errorLine(activate(r, junk)), "Preset 'TEST:Junk' names no parameter of this plug-in.");
    EXPECT_EQ(p.collector->paramCount(), made);
    EXPECT_EQ(p.value("x"), 5.0);
    EXPECT_EQ(p.text("preset-name"), "Init");
    EXPECT_EQ(errorLine(activate(r, preset("TEST:Empty", {}))), "Preset 'TEST:Empty' names no parameter of this plug-in.");

    // Names the path lookup would take to a declaration under another name make nothing either.
    for (const char* alias : {"x.", ".x", "x..y", "^.modMain.x", "shared::audio.modMain.x"})
        junk.findOrAddEntry(cs(alias)) = floatBlock("audio.modMain.x", {{1}});
    EXPECT_NE(activate(r, junk), nullptr);
    EXPECT_EQ(p.collector->paramCount(), made);
    junk.findOrAddEntry(cs("x")) = floatBlock("audio.modMain.x", {{2}});
    ASSERT_EQ(activate(r, junk), nullptr);
    EXPECT_EQ(p.value("x"), 2.0);
    EXPECT_EQ(p.collector->paramCount(), made);
}

TEST_F(Registry, LeavingTheCollector)
{
    Plugin p({{"param-registry", masterAttributes()}, {"ui-registry", uiAttributes()}});
    p.registry("ui-registry")->destroy();
    EXPECT_EQ(p.collector->registries().count(), 1);
    // The parameters no longer name the registry that went.
    p.param("ui.c")->markPresetNamesUser(nullptr, 0, nullptr);
    p.setText("ui.mode-name", "Light");
    EXPECT_EQ(p.text("ui.mode-name"), "Light");
}

TEST_F(Registry, NameListenerRenamesTheCurrentProgram)
{
    Plugin p({{"param-registry", masterAttributes()}});
    CCountingListener updates;
    updates.attach(p.registry(), 0);
    p.setText("preset-name", "Mine");
    EXPECT_EQ(p.programName(0), "TEST:Mine");
    EXPECT_EQ(updates.count, 1);
    // The rename carries the source of the name's change on: not the registry's own.
    EXPECT_NE(updates.lastSender, p.registry());
    // Another group renames nothing.
    p.setText("preset-name", "Other", 1);
    EXPECT_EQ(p.programName(0), "TEST:Mine");
    // The registry's own change does not come back.
    p.registry()->setProgramName(CString("TEST:Own"), false, false, true, p.registry(), nullptr, 0);
    EXPECT_EQ(p.programName(0), "TEST:Mine");
    EXPECT_EQ(p.text("preset-name"), "Own");
    updates.detach();
}

} // namespace
