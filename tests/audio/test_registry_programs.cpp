// The master registry's programs, presets and banks: the factory bank, program switches with their own undo
// histories, compatibility, undo labels, banks larger and smaller than the session, the A/B comparison, the
// host state, the default preset and master reset; the routing test of presets.
#include <gtest/gtest.h>

#include "registry_test_support.h"

using namespace regtest;

namespace {

using RegistryPrograms = RegistryTree;

// Flattens the history to text, oldest record first, so a test can compare it whole or look at
// back() for the newest. The list opens with the row "Undo history start", which entryCount()
// leaves out: one added record gives two labels here and a count of 1. The position that
// getHistory reports is not used.
std::vector<std::string> undoLabels(CAudioParamUndo& undo)
{
    ulm::CPtrArray<CString> list;
    uint32_t position = 0;
    undo.getHistory(list, position);
    std::vector<std::string> out;
    for (const CString* label : list)
        out.push_back(text8(*label));
    return out;
}

CAudioPresetBank bank(const std::vector<CAudioPreset>& presets)
{
    CAudioPresetBank b;
    b.setName(CString("Bank"));
    for (const CAudioPreset& p : presets)
        b.addPresetCopy(p);
    return b;
}

// Sends the bank through its serialized form, so activation runs the same parsing a host's data
// would. The bytes stay in a local because the reader works from their pointer and size until the
// call returns. A null result means success.
CError* activateBank(CAudioParamRegistry* registry, const CAudioPresetBank& b)
{
    const CByteBuffer bytes = bankBytes(b);
    ulm::CMemoryReader in(bytes.data(), bytes.size());
    return registry->activateBank(in, false);
}

// Counts routing notices and ignores their contents. The counter is a plain int, so the notices
// must arrive on the thread that reads it.
struct SRoutingCount : ulm::CAudioRoutingInfoProvider
{
    void updateRouting(CAudioParamSnapshot*, ulm::CAudioParamChangeList*) override { ++calls; }
    int calls = 0;
};

// A preset that holds only x. Whatever else a test finds changed after activating it comes from
// the registry's handling of missing entries or from the name. The part of the name before the
// colon decides whether the registry accepts the preset.
CAudioPreset xPreset(const char* name, double x)
{
    return preset(name, {{"x", floatBlock("audio.modMain.x", {{x}})}});
}

TEST_F(RegistryPrograms, FactoryBank)
{
    {
        Plugin p({{"param-registry", masterAttributes()}});
        EXPECT_EQ(p.registry()->getProgramCount(), 1);
        EXPECT_EQ(p.programName(0), "TEST:Init");
        ulm::CPtrArray<CString> names;
        // Starts at a value that neither query below may return, so a call that left it untouched
        // would fail the test.
        int32_t current = 7;
        p.registry()->getPresetNames(true, names, current);
        // Without a bank file the factory list is empty and has no current entry (-1), while the
        // session list still offers its single program at index 0.
        EXPECT_EQ(names.count(), 0);
        EXPECT_EQ(current, -1);
        p.registry()->getPresetNames(false, names, current);
        EXPECT_EQ(names.count(), 1);
        EXPECT_EQ(current, 0);
    }
    {
        // Declared before the plug-in, so that it is destroyed after it.
        ProductResources product;
        Plugin p({{"param-registry", masterAttributes({{"file", "FactoryROM.cbf"}})}});
        EXPECT_EQ(p.registry()->getProgramCount(), 6);
        EXPECT_EQ(p.registry()->getSessionCount(), 6);
        ulm::CPtrArray<CString> names;
        int32_t current = 0;
        p.registry()->getPresetNames(true, names, current);
        // An assertion that ends the test, because names[0] is indexed next.
        ASSERT_EQ(names.count(), 6);
        EXPECT_EQ(text8(*names[0]), text8(p.registry()->getFactoryBank()->getPreset(0)->getName()));
    }
    {
        // A missing file leaves one program, as no file does.
        Plugin p({{"param-registry", masterAttributes({{"file", "NoSuchBank.cbf"}})}});
        EXPECT_EQ(p.registry()->getProgramCount(), 1);
    }
}

TEST_F(RegistryPrograms, SwitchingPrograms)
{
    ProductResources product;
    Plugin p({{"param-registry", masterAttributes({{"file", "FactoryROM.cbf"}})}});
    CAudioParamRegistry* r = p.registry();
    CCountingListener updates;
    updates.attach(r, 0);

    r->setProgram(0, nullptr);
    EXPECT_EQ(updates.count, 0) << "the current program: nothing";

    // Each program keeps its values and its history.
    auto* edit = ulm::poolNew<CAudioParamSnapshot>(CString("edit in 0"));
    // The fourth argument collects the change in the record. The record enters the history only
    // with addEntry, so it is filled first.
    p.set("x", 5, 0, edit);
    p.undo->addEntry(edit);
    // The listener also serves as the sender. The switch hands that pointer on to the listeners,
    // and being the sender does not spare this one the notice.
    r->setProgram(1, &updates);
    EXPECT_EQ(r->getCurrentProgram(), 1);
    EXPECT_GE(updates.count, 1);
    EXPECT_EQ(updates.lastSender, &updates);
    EXPECT_EQ(p.undo->entryCount(), 0);
    EXPECT_EQ(p.value("x"), 0.0) << "program 1 does not hold x: its fallback";
    EXPECT_EQ(p.text("preset-name"), "Fast");

    edit = ulm::poolNew<CAudioParamSnapshot>(CString("edit in 1"));
    p.set("x", 7, 0, edit);
    p.undo->addEntry(edit);
    // A history position counts the records in effect: 0 lies before the first and 1 after it.
    // Going back to 1 reapplies the 7 that is expected when program 1 is selected again further
    // down.
    p.undo->setHistoryPos(0, true);
    EXPECT_EQ(p.value("x"), 0.0) << "undo acts on program 1's history";
    p.undo->setHistoryPos(1, true);

    // Both directions are checked: leaving a program must store its values together with its
    // history, and returning must bring back that pair and not the other program's.
    r->setProgram(0, nullptr);
    EXPECT_EQ(p.value("x"), 5.0);
    EXPECT_EQ(undoLabels(*p.undo), (std::vector<std::string>{"Undo history start", "edit in 0"}));
    r->setProgram(1, nullptr);
    EXPECT_EQ(p.value("x"), 7.0);
    EXPECT_EQ(undoLabels(*p.undo), (std::vector<std::string>{"Undo history start", "edit in 1"}));

    // Out of range: nothing.
    r->setProgram(6, nullptr);
    r->setProgram(-1, nullptr);
    // Six programs have the indices 0 to 5, so 6 is the first one past the end. Program 1 stays
    // current after both calls.
    EXPECT_EQ(r->getCurrentProgram(), 1);
    updates.detach();
}

TEST_F(RegistryPrograms, RenamingPrograms)
{
    Plugin p({{"param-registry", masterAttributes()}});
    CAudioParamRegistry* r = p.registry();
    // The caller gives the bare name. The registry puts its id in front for the program, while the
    // preset-name parameter keeps the bare form. The rename also adds one undo record.
    r->renameProgram(0, CString("Renamed"), nullptr);
    EXPECT_EQ(p.programName(0), "TEST:Renamed");
    EXPECT_EQ(p.text("preset-name"), "Renamed");
    EXPECT_EQ(undoLabels(*p.undo), (std::vector<std::string>{"Undo history start", "Program name change"}));
    p.undo->setHistoryPos(0, true);
    EXPECT_EQ(p.text("preset-name"), "Init");
    EXPECT_EQ(p.programName(0), "TEST:Init") << "undoing the parameter renames the program back";
    // There is only program 0, so index 3 renames nothing, and asking for its name gives an empty
    // string.
    r->renameProgram(3, CString("Nowhere"), nullptr);
    EXPECT_EQ(p.programName(3), "");
}

TEST_F(RegistryPrograms, ActivatingPresets)
{
    Plugin p({{"param-registry", masterAttributes()}});
    CAudioParamRegistry* r = p.registry();
    // The id before the colon differs from the registry's, so the preset is refused before x is
    // touched.
    CError* e = activate(r, xPreset("OTHER:Foreign", 3));
    EXPECT_EQ(errorLine(e), "Incompatible preset.");
    EXPECT_EQ(p.value("x"), 0.0);

    ASSERT_EQ(activate(r, xPreset("TEST:Mine", 3)), nullptr);
    EXPECT_EQ(p.value("x"), 3.0);
    EXPECT_EQ(p.programName(0), "TEST:Mine");
    EXPECT_EQ(p.text("preset-name"), "Mine");
    // Activates the preset for group index 2 alone. The undo label counts groups from one, hence
    // "(3)".
    ASSERT_EQ(activate(r, xPreset("TEST:Group", 4), false, 2), nullptr);
    EXPECT_EQ(p.value("x", 2), 4.0);
    EXPECT_EQ(undoLabels(*p.undo), (std::vector<std::string>{"Undo history start", "Master preset activate",
                                                             "Master preset activate (3)"}));
    // Position 1 keeps the first activation and undoes the second. Group 2 had no values before,
    // so undo empties it again and does not leave a default there.
    p.undo->setHistoryPos(1, true);
    EXPECT_EQ(p.param("x")->values().elementCount(2), 0);
    p.undo->setHistoryPos(0, true);
    EXPECT_EQ(p.value("x"), 0.0);

    // With group names the label names the group.
    Plugin named({{"param-registry",
                   masterAttributes({{"group-names-param", "plugin.modMain.group-names"}})}});
    // Group index 1 would be labelled "(2)" by number. The names parameter supplies "Side" in its
    // place.
    ASSERT_EQ(activate(named.registry(), xPreset("TEST:Group", 4), false, 1), nullptr);
    EXPECT_EQ(undoLabels(*named.undo).back(), "Master preset activate (Side)");
}

TEST_F(RegistryPrograms, ActivatingBanks)
{
    ProductResources product;
    Plugin p({{"param-registry", masterAttributes({{"file", "FactoryROM.cbf"}})}});
    CAudioParamRegistry* r = p.registry();
    // Program 2 is chosen because a bank of two presets does not reach it and a bank of eight
    // does.
    r->setProgram(2, nullptr);

    EXPECT_EQ(errorLine(activateBank(r, bank({xPreset("TEST:a", 1), xPreset("OTHER:b", 2)}))), "Incompatible bank.");
    // One foreign preset refuses the whole bank: even the compatible one ahead of it must not have
    // been applied.
    EXPECT_NE(p.programName(0), "TEST:a");

    // Smaller than the session: the first programs; the current one (2) is not among them.
    auto* edit = ulm::poolNew<CAudioParamSnapshot>(CString("kept"));
    p.set("x", 9, 0, edit);
    p.undo->addEntry(edit);
    ASSERT_EQ(activateBank(r, bank({xPreset("TEST:a", 1), xPreset("TEST:b", 2)})), nullptr);
    EXPECT_EQ(p.programName(0), "TEST:a");
    EXPECT_EQ(p.programName(1), "TEST:b");
    EXPECT_NE(p.programName(2), "TEST:c");
    EXPECT_EQ(p.value("x"), 9.0);
    EXPECT_EQ(p.undo->entryCount(), 1);

    // Larger: every program, and the current one reloads with a fresh history.
    std::vector<CAudioPreset> many;
    // Preset i is named p<i> and sets x to i, so the value of x tells which preset a program was
    // loaded from.
    for (int i = 0; i < 8; ++i)
        many.push_back(xPreset(("TEST:p" + std::to_string(i)).c_str(), i));
    ASSERT_EQ(activateBank(r, bank(many)), nullptr);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(p.programName(i), "TEST:p" + std::to_string(i));
    // The session does not grow: p0 to p5 fill its six programs, and p6 and p7 are left out.
    EXPECT_EQ(r->getSessionCount(), 6);
    // Program 2 is still current, so x is now the 2 of p2 and no longer the edited 9, and the
    // "kept" record is gone with the old history.
    EXPECT_EQ(p.value("x"), 2.0);
    EXPECT_EQ(p.undo->entryCount(), 0);
    r->setProgram(0, nullptr);
    EXPECT_EQ(p.value("x"), 0.0);
}

TEST_F(RegistryPrograms, ShadowPreset)
{
    Plugin p({{"param-registry", masterAttributes()}});
    CAudioParamRegistry* r = p.registry();
    p.set("x", 1);
    r->exchangeShadowPreset();
    EXPECT_EQ(p.value("x"), 1.0) << "the first exchange keeps the values";

    auto* edit = ulm::poolNew<CAudioParamSnapshot>(CString("B edit"));
    p.set("x", 2, 0, edit);
    p.undo->addEntry(edit);
    // The edit to 2 was made on side B. This exchange shows side A, still at 1 and without
    // records; the next one returns to B with its value and its history.
    r->exchangeShadowPreset();
    EXPECT_EQ(p.value("x"), 1.0);
    EXPECT_EQ(p.undo->entryCount(), 0) << "side A's history";
    r->exchangeShadowPreset();
    EXPECT_EQ(p.value("x"), 2.0);
    EXPECT_EQ(undoLabels(*p.undo).back(), "B edit");

    // Copies the side being heard, where x is 2, over the other side. The following edit to 3
    // touches only the current side, so the exchange finds 2 and not side A's earlier 1.
    r->updateShadowPreset();
    p.set("x", 3);
    r->exchangeShadowPreset();
    EXPECT_EQ(p.value("x"), 2.0);
}

TEST_F(RegistryPrograms, HostState)
{
    Plugin p({{"param-registry", masterAttributes()}});
    CAudioParamRegistry* r = p.registry();
    p.set("x", 4);
    p.set("z", 6);
    p.setText("label", "kept");
    CByteBuffer raw;
    raw.resize(3);
    p.param("raw")->setRawValue(0, 0, raw);
    ulm::CWriteSeqBuffer out;
    // Index -1 takes the current program. An explicit index is checked against the chosen list, as
    // the two failing calls at the end show.
    ASSERT_EQ(r->acquirePreset(false, -1, -1, out), nullptr);
    CByteBuffer state;
    out.getContents(state);

    Plugin restored({{"param-registry", masterAttributes()}});
    ulm::CMemoryReader in(state.data(), state.size());
    ASSERT_EQ(restored.registry()->activatePreset(in, true, -1), nullptr);
    EXPECT_EQ(restored.value("x"), 4.0);
    EXPECT_EQ(restored.value("z"), 6.0);
    EXPECT_EQ(restored.text("label"), "kept");
    // Restoring changes the main side's values; the audio side is checked only after the pending
    // changes have been delivered.
    restored.collector->deliverPendingChanges();
    EXPECT_EQ(restored.audioValue("z"), 6.0);

    EXPECT_EQ(errorLine(r->acquirePreset(false, 3, -1, out)), "Invalid preset index 3 specified.");
    // The first argument selects the factory bank. No file was given, so that bank is empty and
    // even index 0 is invalid.
    EXPECT_EQ(errorLine(r->acquirePreset(true, 0, -1, out)), "Invalid preset index 0 specified.");
}

TEST_F(RegistryPrograms, BankWithPersistentValues)
{
    ProductResources product;
    Plugin p({{"param-registry", masterAttributes({{"file", "FactoryROM.cbf"}})}});
    // z is set once, while a single program is current. It is a persistent value shared by the
    // programs, so the saved bank must carry the same bytes for it in all six presets.
    p.set("z", 7);
    ulm::CWriteSeqBuffer out;
    ASSERT_EQ(p.registry()->acquireBank(false, out), nullptr);
    CByteBuffer bytes;
    out.getContents(bytes);
    ulm::CMemoryReader in(bytes.data(), bytes.size());
    CAudioPresetBank saved;
    ASSERT_EQ(saved.read(in), nullptr);
    ASSERT_EQ(saved.getPresetCount(), 6);
    for (const CAudioPreset* program : saved.presets())
    {
        const CByteBuffer* z = program->findEntry(CString("z"));
        ASSERT_NE(z, nullptr);
        EXPECT_EQ(*z, *saved.getPreset(0)->findEntry(CString("z")));
    }
    // Only a master registry has programs to save, so a UI registry answers with an error.
    Plugin other({{"ui-registry", uiAttributes()}});
    EXPECT_EQ(errorLine(other.registry("ui-registry")->acquireBank(false, out)),
              "Acquiring bank in a non-master registry is an error.");
}

TEST_F(RegistryPrograms, DefaultPresetAndMasterReset)
{
    Plugin p({{"param-registry", masterAttributes()}});
    CAudioParamRegistry* r = p.registry();
    SRoutingCount routing;
    r->setRoutingObserver(&routing);
    const CByteBuffer bytes = presetBytes(preset("TEST:Default", {{"x", floatBlock("audio.modMain.x", {{6}})},
                                                                  {"z", floatBlock("audio.modMain.z", {{5}})}}));
    ulm::CMemoryReader in(bytes.data(), bytes.size());
    r->setDefaultPreset(in);
    EXPECT_EQ(p.value("x"), 0.0) << "what is heard does not change";
    p.set("y", 1);
    p.set("z", 8);
    // Three cases meet here: x takes the default preset's 6, y is missing from that preset and
    // falls back to its own default of -6, and z keeps the edited 8 although the preset holds 5.
    r->masterReset();
    EXPECT_EQ(p.value("x"), 6.0);
    EXPECT_EQ(p.value("y"), -6.0);
    EXPECT_EQ(p.value("z"), 8.0) << "persistent values stay";
    // The observer was attached before the default preset was set, so the count covers that call
    // too: setting and resetting together give one routing notice.
    EXPECT_EQ(routing.calls, 1);
    EXPECT_EQ(undoLabels(*p.undo).back(), "Master reset");
    p.collector->deliverPendingChanges();
    EXPECT_EQ(p.audioValue("x"), 6.0);
}

TEST_F(RegistryPrograms, DefaultPresetFromApplicationData)
{
    AppDataScopes scopes;
    const CByteBuffer bytes = presetBytes(preset("TEST:Mine", {{"x", floatBlock("audio.modMain.x", {{2}})}}));
    ASSERT_EQ(ulm::CAppData::getLocal()->writeItem(CString("default-preset"), bytes, nullptr,
                                                   ulm::kPresetContainerId),
              nullptr);
    // The item must be stored before this line, because the plug-in picks up its default preset
    // while it is being built.
    Plugin p({{"param-registry", masterAttributes()}});
    EXPECT_TRUE(p.registry()->isDefaultPresetLoaded());
    EXPECT_EQ(p.value("x"), 2.0);
    // The loaded value becomes the parameter's default as well as its current value.
    EXPECT_EQ(p.param("x")->defaults().getElementValue(0, 0, -1), 2.0);
    EXPECT_EQ(p.text("instance-name"), "Inst");
}

TEST_F(RegistryPrograms, RoutingCompatibility)
{
    struct SCase
    {
        const char* entry;
        std::vector<double> values;
        bool midSide, sideChain, expected;
    };
    // A result of true means the preset's routing fits a plug-in with the given abilities. An
    // ms-pairs value of 0.4 counts as off and 1 as on, which then needs mid/side. A sidechain list
    // fits without side-chain support when each value equals its own index, as in 0, 1, 2; the
    // swapped 0, 2, 1 needs it. A sidechain-mute of 0.5 already counts as on.
    const SCase cases[] = {
        {"ms-pairs", {0, 1, 0}, false, true, false}, {"ms-pairs", {0, 0.4, 0}, false, false, true},
        {"ms-pairs", {0, 1, 0}, true, false, true},  {"sidechain", {0, 1, 2}, false, false, true},
        {"sidechain", {0, 2, 1}, false, false, false}, {"sidechain", {0, 2, 1}, false, true, true},
        {"sidechain-mute", {0, 0.5}, false, false, false},
    };
    for (const SCase& c : cases)
    {
        const CAudioPreset p = preset("TEST:r", {{c.entry, floatBlock("audio.modMain.io", {c.values})}});
        EXPECT_EQ(p.hasActiveRouting(c.midSide, c.sideChain), c.expected) << c.entry;
    }
    // Text blocks, empty blocks and an index past the last value all read as inactive.
    EXPECT_FALSE(CAudioPreset::isEntryActive(textBlock("a", {{"x"}}), 0));
    EXPECT_FALSE(CAudioPreset::isEntryActive(CByteBuffer(), 0));
    EXPECT_FALSE(CAudioPreset::isEntryActive(floatBlock("a", {{1}}), 3));
}

} // namespace

// A program named at length, by the host or through the preset-name parameter, the registry's id put in front:
// its name stays within what a stream string carries, so that the state holding it is taken again. (A name of
// 61,440 bytes became "TEST:" and those 61,440, written in the state and refused when it was read.)
TEST_F(RegistryPrograms, AProgramNamedAtLengthIsSavedInAStateThatReads)
{
    const std::string longest(ulm::kMaxStreamStringBytes, 'n');
    // The id and its colon take five bytes of the limit, so the name loses its last five: with
    // 61,440 allowed, "TEST:" is followed by 61,435 letters. The cut comes off the end and the id
    // stays whole.
    const std::string cut = "TEST:" + longest.substr(0, ulm::kMaxStreamStringBytes - 5);
    for (const bool byParameter : {false, true})
    {
        SCOPED_TRACE(byParameter ? "named by the parameter" : "renamed");
        Plugin p({{"param-registry", masterAttributes()}});
        CAudioParamRegistry* r = p.registry();
        if (byParameter)
            p.setText("preset-name", longest.c_str());
        else
            r->renameProgram(0, CString(longest.c_str()), nullptr);
        EXPECT_EQ(p.programName(0), cut);
        ulm::CWriteSeqBuffer out;
        ASSERT_EQ(r->acquirePreset(false, -1, -1, out), nullptr);
        CByteBuffer state;
        out.getContents(state);
        Plugin restored({{"param-registry", masterAttributes()}});
        ulm::CMemoryReader in(state.data(), state.size());
        // An empty error line means the state was accepted. The name is then compared again, to
        // show that reading did not shorten it further.
        EXPECT_EQ(errorLine(restored.registry()->activatePreset(in, true, -1)), "");
        EXPECT_EQ(restored.programName(0), cut);
    }
}
