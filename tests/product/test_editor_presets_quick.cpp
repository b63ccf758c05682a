// The quick preset controls under the knobs: the compressor mode and colour selectors over their two stores, the
// colour scheme's file buttons, the routing presets with the ones this instance cannot take marked, and the user
// preset windows each opens on a right click. Every store is written here, so none depends on the built-in ones.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Audio/CAudioParamRegistry.h"
#include "Core/CAppData.h"
#include "Platform/FileDialogBackend.h"
#include "UI/CFileDialog.h"
#include "UI/CPresetManager.h"
#include "UI/CPresetStore.h"
#include "UI/CTextView.h"
#include "UI/CValueList.h"
#include "UI/CWindowRenderer.h"
#include "UI/Controls/CQuickPresetSelector.h"
#include "editor_test_support.h"

using namespace producttest;

namespace
{

const char* const kColumn = "ui.main-window.body.controls.row2.presets";

struct EditorQuickPresets : EditorTree
{
    void SetUp() override
    {
        dialog = std::make_shared<ulm::platform::ScriptedFileDialog>(loop);
        ulm::CFileDialog::setBackend(dialog);
    }
    void TearDown() override
    {
        closeEditor();
        ulm::CFileDialog::setBackend(nullptr);
        // What the stores held before (a built-in store's bytes) goes back.
        for (const auto& [item, was] : written)
        {
            CError* e = ulm::CPresetStore::scope(item.first)
                            ->writeItem(CString(item.second.c_str()), was, nullptr, ulm::kPresetStoreContainerId);
            EXPECT_EQ(e, nullptr) << errorText(e);
            CError::release(e);
        }
    }
    // Writes a store of one scope, in place of what it held until the case ends.
    void save(bool global, const char* item, const std::vector<std::pair<const char*, std::vector<ulm::CAudioPreset*>>>& banks)
    {
        const std::pair<bool, std::string> key(global, item);
        if (!written.count(key))
            ulm::CPresetStore::scope(global)->readItem(CString(item), written[key], ulm::kPresetStoreContainerId, true);
        ulm::CPresetBankList list;
        for (const auto& [name, presets] : banks)
        {
            ulm::CAudioPresetBank* bank = list.addNew();
            bank->setName(CString(name));
            for (const ulm::CAudioPreset* p : presets)
                bank->addPresetCopy(*p);
        }
        CError* e = ulm::CPresetStore::save(ulm::CPresetStore::scope(global), CString(item), list, nullptr);
        ASSERT_EQ(e, nullptr) << errorText(e);
        settle();
    }
    // The state of a registry of the instance as a preset of the given name.
    std::unique_ptr<ulm::CAudioPreset> capture(const char* registry, const char* name)
    {
        auto preset = std::make_unique<ulm::CAudioPreset>();
        instance->collector->deliverPendingChanges();
        auto* r = dynamic_cast<ulm::CAudioParamRegistry*>(instance->plugin->findChild(CString(registry)));
        EXPECT_NE(r, nullptr) << registry;
        if (r) r->capturePreset(*preset, -1);
        preset->setName(CString(name));
        return preset;
    }
    ulm::CTextView* popupList(CObject* opener)
    {
        CObject* w = windowOf(opener, "ui:window-app-popup-list");
        return w ? dynamic_cast<ulm::CTextView*>(w->findObject(CString(".frame.list"))) : nullptr;
    }
    static std::string attr(const CObject* o, const char* name)
    {
        return o ? ulm_test::text8(o->getAttrString(name)) : "(none)";
    }

    std::shared_ptr<ulm::platform::ScriptedFileDialog> dialog;
    std::map<std::pair<bool, std::string>, ulm::CByteBuffer> written;
};

TEST_F(EditorQuickPresets, TheModeSelectorListsItsStoresAndAPickChangesTheCompressor)
{
    openPainted();
    LogLines log;
    // Two modes of the compressor: as it starts, and with the second factory preset's timing.
    const auto gentle = capture("param-registry-comp", "Brc31:Gentle");
    instance->registry->activateFactoryPreset(1);
    const auto quick = capture("param-registry-comp", "Brc31:Quick");
    const double quickAttack = value("modBrindlecrest.comp-params.attack");
    instance->registry->activateFactoryPreset(0);
    const double gentleAttack = value("modBrindlecrest.comp-params.attack");
    ASSERT_NE(quickAttack, gentleAttack);
    const auto mine = capture("param-registry-comp", "Brc31:Mine");
    save(false, "comp-presets", {{"Modes", {gentle.get(), quick.get()}}});
    save(false, "comp-presets-user", {{"User", {mine.get()}}});

    auto* comp = find<ulm::CQuickPresetSelector>(std::string(kColumn) + ".comp");
    ASSERT_NE(comp, nullptr);
    pressButton(comp);
    ulm::CTextView* list = popupList(comp);
    ASSERT_NE(list, nullptr) << errorLines(log.lines);
    EXPECT_EQ(listText(list), (Lines{"Gentle", "Quick", "[IMG=is.button#HR:Action]", "Mine"}));
    pickParagraph(list, 1);
    settle();
    EXPECT_DOUBLE_EQ(value("modBrindlecrest.comp-params.attack"), quickAttack);
    EXPECT_EQ(attr(comp, "title"), "Quick");
    EXPECT_EQ(popupList(comp), nullptr);

    // Its right click opens the user's own modes for the edited channel group.
    pressButton(comp, true);
    auto* pm = dynamic_cast<ulm::CPresetManager*>(windowOf(comp, "ui:presets"));
    ASSERT_NE(pm, nullptr) << errorLines(log.lines);
    EXPECT_EQ(attr(pm, "title"), "Compressor Mode Presets");
    EXPECT_EQ(attr(pm, "store-name"), "comp-presets-user");
    EXPECT_EQ(attr(pm, "group-selector"), "ui.groupsel");
    ASSERT_EQ(pm->getUserBanks().count(), 1);
    EXPECT_EQ(ulm_test::text8(pm->getUserBanks()[0]->getName()), "User");
    shoot(pm, "editor-mode-presets.png");
    EXPECT_EQ(errorLines(log.lines), "");
}

// The built-in compressor modes, when the build holds them: the selector lists the first bank's presets and a
// pick makes the mode's name the caption.
TEST_F(EditorQuickPresets, TheModeSelectorOffersTheBuiltInModes)
{
    ulm::CPresetBankList builtIn;
    CError* e = ulm::CPresetStore::load(ulm::CAppData::getLocal(), CString("comp-presets"), builtIn, true);
    ASSERT_EQ(e, nullptr) << errorText(e);
    if (builtIn.count() == 0 || builtIn[0]->getPresetCount() < 2) GTEST_SKIP() << "no built-in compressor modes";
    openPainted();
    LogLines log;
    auto* comp = find<ulm::CQuickPresetSelector>(std::string(kColumn) + ".comp");
    ASSERT_NE(comp, nullptr);
    pressButton(comp);
    ulm::CTextView* list = popupList(comp);
    ASSERT_NE(list, nullptr);
    const Lines shown = listText(list);
    ASSERT_GE(shown.size(), size_t(builtIn[0]->getPresetCount()));
    for (int32_t i = 0; i < builtIn[0]->getPresetCount(); ++i)
        EXPECT_EQ(shown[size_t(i)], ulm_test::text8(ulm::presetDisplayName(builtIn[0]->getPreset(i)->getName())));
    pickParagraph(list, 1);
    settle();
    EXPECT_EQ(attr(comp, "title"), shown[1]);
    EXPECT_EQ(errorLines(log.lines), "");
}

TEST_F(EditorQuickPresets, TheColourSchemeSavesToAFileOfItsType)
{
    openPainted();
    LogLines log;
    auto* colors = find<ulm::CQuickPresetSelector>(std::string(kColumn) + ".color-row.colors");
    ASSERT_NE(colors, nullptr);
    EXPECT_EQ(attr(colors, "is-global-data"), "true");
    ulm_test::TempFolder folder;
    const std::string file = folder.path() + "/scheme.ccf";
    dialog->answer({file});
    pressButton(find(std::string(kColumn) + ".color-row.save"));
    settle();
    ASSERT_EQ(dialog->requests.size(), 1u);
    EXPECT_EQ(dialog->requests[0].mode, ulm::platform::FileDialogRequest::Mode::Save);
    EXPECT_EQ(dialog->requests[0].filters,
              (std::vector<std::pair<std::string, std::string>>{{"ccf", "Ulmerin compressed color file"}}));
    ulm::CAudioPreset saved;
    CError* e = saved.loadFile(CString(file.c_str()));
    ASSERT_EQ(e, nullptr) << errorText(e);
    EXPECT_EQ(ulm_test::text8(saved.getName()).rfind("QKUS:", 0), 0u) << ulm_test::text8(saved.getName());

    // The load button asks for a file of the same type; a cancel changes nothing.
    pressButton(find(std::string(kColumn) + ".color-row.load"));
    ASSERT_EQ(dialog->requests.size(), 2u);
    EXPECT_EQ(dialog->requests[1].mode, ulm::platform::FileDialogRequest::Mode::Open);
    EXPECT_EQ(dialog->requests[1].filters, dialog->requests[0].filters);

    pressButton(colors, true);
    auto* pm = dynamic_cast<ulm::CPresetManager*>(windowOf(colors, "ui:presets"));
    ASSERT_NE(pm, nullptr);
    EXPECT_EQ(attr(pm, "title"), "UI Color Presets");
    EXPECT_EQ(attr(pm, "store-name"), "uicolor-presets-user");
    EXPECT_TRUE(pm->getAttrBool("is-global-data"));
    EXPECT_EQ(errorLines(log.lines), "");
}

// A press on a selector opens its list and a second press closes it, as the editor's other popup buttons do; a
// third opens it again.
TEST_F(EditorQuickPresets, ASecondPressClosesTheList)
{
    openPainted();
    LogLines log;
    for (const char* name : {"comp", "color-row.colors"})
    {
        SCOPED_TRACE(name);
        auto* selector = find<ulm::CQuickPresetSelector>(std::string(kColumn) + "." + name);
        ASSERT_NE(selector, nullptr);
        for (const bool open : {true, false, true, false})
        {
            pressButton(selector);
            ulm::CTextView* list = popupList(selector);
            EXPECT_EQ(list != nullptr, open);
            if (list)
            {
                EXPECT_EQ(windowOf(selector, "ui:window-app-popup-list")->getAttrString("popup-text-source"),
                          selector->getFullName());
            }
        }
    }
    EXPECT_EQ(errorLines(log.lines), "");
}

TEST_F(EditorQuickPresets, RoutingPresetsListBothStoresAndMarkWhatThisInstanceCannotTake)
{
    openPainted();
    LogLines log;
    const auto stereo = capture("param-registry-io", "QKIO:Stereo");
    // A set-up of a plug-in of the maker with a side-chain input, its key routing moved off the channels' own
    // places (eight zeros, as this instance's mid/side pairs are when off); this instance has no key input.
    const auto keyed = capture("param-registry-io", "QKIO:Keyed");
    const ulm::CByteBuffer* zeros = keyed->findEntry(CString("ms-pairs"));
    ASSERT_NE(zeros, nullptr);
    keyed->findOrAddEntry(CString("sidechain")) = *zeros;
    ASSERT_FALSE(keyed->hasActiveRouting(true, false));
    ASSERT_TRUE(stereo->hasActiveRouting(true, false));
    save(true, "routing-presets-sys", {{"Routing", {stereo.get()}}});
    save(true, "routing-presets", {{"Mine", {keyed.get()}}});

    CObject* routing = find(std::string(kColumn) + ".routing");
    pressButton(routing);
    ulm::CTextView* list = popupList(routing);
    ASSERT_NE(list, nullptr) << errorLines(log.lines);
    EXPECT_EQ(listText(list), (Lines{"Stereo", "[IMG=is.button#HR:Action]", "(n/a) Keyed"}));
    shoot(windowOf(routing, "ui:window-app-popup-list"), "editor-routing-presets.png");
    CError* e = windowOf(routing, "ui:window-app-popup-list")->runEvent(CString("close-window"));
    ASSERT_EQ(e, nullptr) << errorText(e);
    settle();
    ASSERT_EQ(windowOf(routing, "ui:window-app-popup-list"), nullptr);

    // Its right click opens the routing preset manager on the user's store.
    pressButton(routing, true);
    auto* pm = dynamic_cast<ulm::CPresetManager*>(windowOf(routing, "ui:win-preset-manager-routing"));
    ASSERT_NE(pm, nullptr) << errorLines(log.lines);
    EXPECT_EQ(attr(pm, "title"), "Routing Presets");
    EXPECT_TRUE(pm->getAttrBool("is-check-routing-compatibility"));
    ASSERT_EQ(pm->getUserBanks().count(), 1);
    shoot(pm, "editor-routing-manager.png");
    EXPECT_EQ(errorLines(log.lines), "");
}

} // namespace
