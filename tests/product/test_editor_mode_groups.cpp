// The compressor mode of each channel group: a mode picked in the MODE list while a group is shown sets that
// group's compressor and caption only, an edit names only its own group's mode "User", and an instance made
// from the saved state shows the same in a new editor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Audio/CAudioParamRegistry.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "UI/CPresetStore.h"
#include "UI/CTextView.h"
#include "UI/Controls/CQuickPresetSelector.h"
#include "editor_test_support.h"

using namespace producttest;

namespace
{

const char* const kModeSelector = "ui.main-window.body.controls.row2.presets.comp";
const char* const kModeKeys[] = {"attack", "knee", "lookahead"};

// What one group holds: its mode's name and the compressor values that tell the modes apart.
struct ModeGroupState
{
    std::string mode;
    std::vector<double> values;
    bool operator==(const ModeGroupState&) const = default;
};

void PrintTo(const ModeGroupState& s, std::ostream* os)
{
    *os << '"' << s.mode << '"';
    for (double v : s.values)
        *os << ' ' << v;
}

struct EditorModeGroups : EditorTree
{
    // Three modes of distinct timing in the mode store; three channel groups, the right input alone in the
    // second and the rest of the channels in the third.
    void SetUp() override
    {
        ulm::CPresetStore::scope(false)->readItem(CString("comp-presets"), storeBefore,
                                                  ulm::kPresetStoreContainerId, true);
        ulm::CPresetBankList list;
        ulm::CAudioPresetBank* bank = list.addNew();
        bank->setName(CString("Modes"));
        {
            Instance maker;
            ASSERT_EQ(maker.error, nullptr) << errorText(maker.error);
            auto* comp = dynamic_cast<ulm::CAudioParamRegistry*>(
                maker.plugin->findChild(CString("param-registry-comp")));
            ASSERT_NE(comp, nullptr);
            for (const Mode& m : kModes)
            {
                for (size_t i = 0; i < std::size(kModeKeys); ++i)
                    maker.param(std::string("modBrindlecrest.comp-params.") + kModeKeys[i])
                        ->setValue(0, nullptr, nullptr, m.values[i]);
                maker.collector->deliverPendingChanges();
                ulm::CAudioPreset preset;
                comp->capturePreset(preset, 0);
                preset.setName(CString("Brc31:") + CString(m.name));
                bank->addPresetCopy(preset);
            }
        }
        CError* e =
            ulm::CPresetStore::save(ulm::CPresetStore::scope(false), CString("comp-presets"), list, nullptr);
        ASSERT_EQ(e, nullptr) << errorText(e);

        openPainted();
        instance->connect(2, 48000.0);
        instance->run({std::vector<double>(64, 0.0), std::vector<double>(64, 0.0)});
        setElements("grouping-bridge", {0, 1, 2, 2, 2, 2, 2, 2});
        settle();
        ASSERT_EQ(listed("ui.main-window.top-bar.group-selector.audio-group-list"),
                  (Lines{"STEREO;1", "G-2;2", "G-3;3"}));
    }
    void TearDown() override
    {
        closeEditor();
        CError* e = ulm::CPresetStore::scope(false)->writeItem(CString("comp-presets"), storeBefore, nullptr,
                                                               ulm::kPresetStoreContainerId);
        EXPECT_EQ(e, nullptr) << errorText(e);
        CError::release(e);
    }

    // The group's mode name and values in the instance.
    ModeGroupState held(int32_t group)
    {
        instance->collector->deliverPendingChanges();
        ModeGroupState s{
            ulm_test::text8(
                instance->param("modBrindlecrest.comp-params.mode-name")->getStringValue(group, 0)),
            {}};
        // A group without values of its own reads the defaults.
        for (const char* key : kModeKeys)
            s.values.push_back(instance->param(std::string("modBrindlecrest.comp-params.") + key)
                                   ->values()
                                   .getElementValue(group, 0, -999.0));
        return s;
    }
    // The same as the editor shows it with the group picked: the MODE caption and the values behind the
    // knobs.
    ModeGroupState shown(int32_t group)
    {
        pickGroup(group);
        ModeGroupState s{ulm_test::text8(find(kModeSelector)->getAttrString("title")), {}};
        for (const char* key : kModeKeys)
        {
            double v[4] = {};
            bridge((std::string(key) + "-bridge").c_str())->copyElementValues(group, 0, v);
            s.values.push_back(v[0]);
        }
        return s;
    }
    // Every group, as the instance holds it and as the editor shows it, against what is expected of it.
    void expectGroups(const std::vector<ModeGroupState>& expected)
    {
        for (int32_t g = 0; g < int32_t(expected.size()); ++g)
        {
            SCOPED_TRACE("group " + std::to_string(g + 1));
            EXPECT_EQ(held(g), expected[size_t(g)]);
            EXPECT_EQ(shown(g), expected[size_t(g)]);
        }
    }
    // A pick of the mode list's item while the group is shown.
    void pickMode(int32_t group, int32_t item)
    {
        pickGroup(group);
        auto* selector = find<ulm::CQuickPresetSelector>(kModeSelector);
        ASSERT_NE(selector, nullptr);
        pressButton(selector);
        CObject* popup = windowOf(selector, "ui:window-app-popup-list");
        auto* list =
            popup ? dynamic_cast<ulm::CTextView*>(popup->findObject(CString(".frame.list"))) : nullptr;
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(listText(list).at(size_t(item)), kModes[item].name);
        pickParagraph(list, item);
        settle();
    }
    // A drag of the ATTACK knob of the group shown.
    void dragAttack(int32_t group)
    {
        pickGroup(group);
        dragUp(knobOf(*this, "row1.attack"));
    }
    static ModeGroupState modeState(int32_t i)
    {
        return {kModes[i].name,
                std::vector<double>(std::begin(kModes[i].values), std::end(kModes[i].values))};
    }

    struct Mode
    {
        const char* name;
        double values[3]; // attack, knee, lookahead
    };
    static constexpr Mode kModes[] = {
        {"Hard", {0.005, 0.0, 0.0}}, {"Soft", {0.05, 30.0, 0.008}}, {"Slow", {0.09, 12.0, 0.002}}};
    ulm::CByteBuffer storeBefore;
};

// Each group picks its own mode in turn: the group shown takes the mode's values and name, the groups before
// it keep theirs, the groups after it keep the defaults. An ATTACK drag in the first group names its mode
// "User" and moves nothing of the others; a new instance loaded from the saved state shows every group the
// same.
TEST_F(EditorModeGroups, AModeAndItsUserCaptionBelongToTheGroupShown)
{
    LogLines log;
    const ModeGroupState fresh = held(0);
    ASSERT_EQ(fresh.mode, "Default");
    std::vector<ModeGroupState> expected(3, fresh);
    expectGroups(expected);

    // An edit in the first group before any mode was picked.
    dragAttack(0);
    expected[0] = held(0);
    EXPECT_EQ(expected[0].mode, "User");
    EXPECT_NE(expected[0].values, fresh.values);
    expectGroups(expected);

    for (int32_t k = 0; k < 3; ++k)
    {
        SCOPED_TRACE("mode picked in group " + std::to_string(k + 1));
        pickMode(k, k);
        expected[size_t(k)] = modeState(k);
        expectGroups(expected);
    }

    dragAttack(0);
    expected[0] = held(0);
    EXPECT_EQ(expected[0].mode, "User");
    expectGroups(expected);

    // The state as a host saves it, loaded into a new instance with a new editor.
    ulm::CAudioPreset state;
    instance->registry->capturePreset(state, -1);
    ulm::CWriteSeqBuffer bytes;
    ASSERT_EQ(state.write(bytes), nullptr);
    ulm::CByteBuffer written;
    bytes.getContents(written);
    EXPECT_EQ(errorLines(log.lines), "");
    closeEditor();
    instance.reset();
    openPainted();
    instance->connect(2, 48000.0);
    instance->run({std::vector<double>(64, 0.0), std::vector<double>(64, 0.0)});
    ulm::CMemoryReader in(written);
    CError* e = instance->registry->activatePreset(in, true, -1);
    ASSERT_EQ(e, nullptr) << errorText(e);
    settle();
    SCOPED_TRACE("reopened");
    expectGroups(expected);
    EXPECT_EQ(errorLines(log.lines), "");
}

// A copy of another group into the one shown brings that group's mode along with its values.
TEST_F(EditorModeGroups, AGroupCopyTakesTheSourcesMode)
{
    LogLines log;
    pickMode(1, 1);
    pickGroup(0);
    const ModeGroupState third = held(2);
    ulm::CAttributeMap args;
    args.getOrAdd("text").setString(CString("G-2;2"));
    CError* e = find("ui.param-group-controller")->runEvent(CString("copy-group-from"), args);
    ASSERT_EQ(e, nullptr) << errorText(e);
    settle();
    expectGroups({modeState(1), modeState(1), third});
    EXPECT_EQ(undoLabels().back(), "Group G-2 to STEREO copy");
    EXPECT_EQ(errorLines(log.lines), "");
}

} // namespace
