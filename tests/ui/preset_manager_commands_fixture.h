// The preset manager's commands against the binding fixture's audio side and a scripted file dialog: the
// manager with its failure popups, what they showed, a stand-in question window, the store as written here and by
// another writer, and the files the commands read and write.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Core/CFile.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "Platform/FileDialogBackend.h"
#include "UI/CFileDialog.h"
#include "preset_manager_test_support.h"

namespace presetcommandstest {

using namespace presetmanagertest;
using ulm::CAudioPreset;
using ulm::CAttributeMap;

// The failure popups of the manager, shown here as the attribute "shown-error": event, title, message.
inline const char* const kPopups[][3] = {
    {"error-bank-load", "Bank file load", "Unsupported file or file read error."},
    {"error-bank-save", "Bank file save", "File write error."},
    {"error-preset-load", "Preset file load", "Unsupported file or file read error."},
    {"error-preset-save", "Preset file save", "File write error."},
    {"error-preset-type", "Preset file load", "Unsupported preset type."},
    {"error-store-save", "User banks", "The user banks could not be saved."},
    {"error-store-unreadable", "User banks", "The user banks could not be read."},
    {"error-question-gone", "User banks", "The bank or preset asked about was removed."},
    {"error-delete-refused", "User banks", "The bank was changed elsewhere; nothing was deleted."},
};

// "test:question-window": stands in for a question's window among the manager's children; "close-window" counts
// and takes it out of the windows (its tag goes).
class CQuestionWindow : public ulm::CObject
{
public:
    static CObject* create() { return new CQuestionWindow; }
    static void setupClass(ulm::CClassRecord& record)
    {
        CObject::setupClass(record);
        ULM_BIND_EVENT(record, "Test/CQuestionWindow", CQuestionWindow, "close-window", onCloseWindow);
    }
    CError* onCloseWindow()
    {
        ++closes;
        return setAttr(CString("window-tag"), CString(""), true);
    }
    int closes = 0;
};

// "test:message-sink": stands in for a popup window; keeps the "title-message" a failure's command forwarded,
// after "(expandable) " when it is not marked as outside text.
class CMessageSink : public ulm::CObject
{
public:
    static CObject* create() { return new CMessageSink; }
    static void setupClass(ulm::CClassRecord& record)
    {
        CObject::setupClass(record);
        ULM_BIND_EVENT_ARGS(record, "Test/CMessageSink", CMessageSink, "popup-toggle", onPopupToggle);
    }
    CError* onPopupToggle(CAttributeMap& arguments)
    {
        ulm::CAttribute* message = arguments.find("title-message");
        // Outside text (paths, system words) must reach the window unexpanded.
        told = message ? (message->isLiteral() ? "" : "(expandable) ") + ulm_test::text8(message->getString()) : "";
        return nullptr;
    }
    std::string told;
};

class PresetManagerCommands : public PresetManager
{
protected:
    static void SetUpTestSuite()
    {
        PresetManager::SetUpTestSuite();
        static const ulm::CCreatorRow kRows[] = {
            {"test:question-window", &CQuestionWindow::create, &CQuestionWindow::setupClass},
            {"test:message-sink", &CMessageSink::create, &CMessageSink::setupClass},
            {"", nullptr, nullptr},
        };
        CError* e = ulm::CClassRegistry::instance().registerCreators(kRows);
        ASSERT_EQ(e, nullptr) << regtest::errorLine(e);
    }
    PresetManagerCommands()
    {
        ulm::CFileDialogRegistry::instance().reset();
        ulm::CFileDialog::setBackend(dialog);
    }
    ~PresetManagerCommands() override
    {
        if (editor) editor->destroy();
        editor = nullptr;
        rig.pump();
        ulm::CFileDialog::setBackend(nullptr);
    }

    // The manager with its failure popups as view commands (and the extra children).
    CPresetManager* openWithPopups(Attrs more = {}, bool withBanks = true, std::vector<Node> commands = {})
    {
        more.insert(more.begin(), {{"defbankname", "Bank"}, {"defpresetname", "Preset"}});
        for (const auto& popup : kPopups)
            commands.push_back(Node{"ui:view-command", "view-command-error",
                                    {{"on-event", popup[0]},
                                     {"set-attr", "shown-error"},
                                     {"set-attr-value", std::string(popup[1]) + " / " + popup[2]},
                                     {"run-event", "popup-toggle"},
                                     {"run-event-target", ".told"},
                                     {"run-event-forward-params", "title-message"}}});
        commands.push_back(Node{"test:message-sink", "told"});
        loadWith({}, {manager(more, withBanks, std::move(commands))});
        CPresetManager* pm = find<CPresetManager>("ui.root.pm");
        takeCommands();
        return pm;
    }
    // What the popup of event shows.
    static std::string popup(const char* event)
    {
        for (const auto& row : kPopups)
            if (std::string(row[0]) == event) return std::string(row[1]) + " / " + row[2];
        return "<no popup " + std::string(event) + ">";
    }
    // The popup shown since the last call, "" for none.
    static std::string shown(CPresetManager* pm)
    {
        const std::string text = ulm_test::text8(pm->getAttrString("shown-error"));
        EXPECT_EQ(pm->setAttr(CString("shown-error"), CString(""), true), nullptr);
        return text;
    }
    // The message a popup shown since the last call was given in place of its own, "" for none.
    static std::string told(CPresetManager* pm)
    {
        auto* sink = dynamic_cast<CMessageSink*>(pm->findObject(CString(".told")));
        if (!sink) return "<no sink>";
        return std::exchange(sink->told, std::string());
    }
    // Runs event with arguments; the error text, "" on success.
    static std::string run(CPresetManager* pm, const char* event, std::vector<std::pair<const char*, std::string>> args = {})
    {
        CAttributeMap map;
        for (const auto& [name, value] : args)
            map.getOrAdd(name).setLiteralString(CString(value.c_str()));
        CError* e = pm->runEvent(CString(event), map);
        const std::string text = e ? uitest::errorText(e) : "";
        CError::release(e);
        return text;
    }
    // Lets the dialog show and answer, the audio side's replies and the store notifications arrive.
    void settle()
    {
        for (int i = 0; i < 4; ++i)
            rig.pump();
    }
    std::string listener(CPresetManager* pm) const { return std::to_string(int32_t(pm->getListenerId())); }
    static Texts bankPresets(CPresetManager* pm, int32_t bank)
    {
        Texts names;
        for (const CAudioPreset* p : pm->getUserBanks()[bank]->presets())
            names.push_back(ulm_test::text8(p->getName()));
        return names;
    }
    template <class T>
    static void writeFile(const std::string& path, const T& content, uint32_t containerId)
    {
        ulm::CWriteSeqBuffer buffer;
        ASSERT_EQ(content.write(buffer), nullptr);
        CByteBuffer bytes;
        buffer.getContents(bytes);
        ulm::CFileWriter writer;
        ASSERT_EQ(writer.open(CString(path.c_str()), false), nullptr);
        ASSERT_EQ(writer.writeCompressedData(bytes, containerId), nullptr);
        ASSERT_EQ(writer.close(), nullptr);
    }
    static CAudioPresetBank bankOf(const char* name, const Texts& presets)
    {
        CAudioPresetBank bank;
        bank.setName(CString(name));
        for (const std::string& p : presets)
        {
            CAudioPreset* preset = bank.addPreset();
            preset->setName(CString(p.c_str()));
            preset->findOrAddEntry(CString("gain")) = CByteBuffer("\x01\x02", 2);
        }
        return bank;
    }
    static std::string fileText(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string dir() const { return folder.path() + "/"; }
    // "mine.cpf" (the preset "Mine") and "loaded.cbf" (the bank "Loaded": "one") in the folder.
    void writeSampleFiles() const
    {
        CAudioPreset mine;
        mine.setName(CString("TEST:Mine"));
        writeFile(dir() + "mine.cpf", mine, ulm::kPresetContainerId);
        writeFile(dir() + "loaded.cbf", bankOf("Loaded", {"TEST:one"}), ulm::kBankContainerId);
    }
    // A bank row, then a preset row unless -1, as clicks select them.
    static void select(CPresetManager* pm, int32_t bank, int32_t preset)
    {
        click(pm->getBankList(), bank);
        if (preset >= 0) click(pm->getPresetList(), preset);
    }
    // The stored name of the default preset, "" for none.
    static std::string defaultPresetName()
    {
        CByteBuffer bytes;
        CAppData::getLocal()->readItem(CString(CPresetManager::kDefaultPresetItem), bytes, ulm::kPresetContainerId,
                                       true);
        ulm::CMemoryReader in(bytes);
        CAudioPreset preset;
        CError* e = bytes.isEmpty() ? nullptr : preset.read(in);
        CError::release(e);
        return ulm_test::text8(preset.getName());
    }
    // An existing file that cannot be rewritten, whoever runs the test: its name is so long that no temporary
    // file fits beside it.
    std::string unwritable(const char* extension) const
    {
        const std::string name = std::string(250 - 1 - std::strlen(extension), 'n') + "." + extension;
        std::ofstream(dir() + name) << "old contents";
        EXPECT_EQ(fileText(dir() + name), "old contents");
        return name;
    }

    using Banks = std::vector<std::pair<const char*, Texts>>;
    // Banks of presets with these names; a name ending in '+' holds data.
    static CPresetBankList banksOf(const Banks& named)
    {
        CPresetBankList list;
        for (const auto& [name, presets] : named)
        {
            CAudioPresetBank* bank = list.addNew();
            bank->setName(CString(name));
            for (std::string p : presets)
            {
                CAudioPreset* preset = bank->addPreset();
                if (p.back() == '+')
                {
                    p.pop_back();
                    preset->findOrAddEntry(CString("gain")) = CByteBuffer("\x01", 1);
                }
                preset->setName(CString(p.c_str()));
            }
        }
        return list;
    }
    // Banks as "name[preset,...]" with display names, '*' after a preset that holds data.
    static std::string dump(const CPresetBankList& list)
    {
        std::string out;
        for (const CAudioPresetBank* bank : list)
        {
            out += (out.empty() ? "" : " ") + ulm_test::text8(bank->getName()) + "[";
            for (int32_t p = 0; p < bank->getPresetCount(); ++p)
                out += (p ? "," : "") + ulm_test::text8(ulm::presetDisplayName(bank->getPreset(p)->getName())) +
                       (bank->getPreset(p)->getEntryCount() > 0 ? "*" : "");
            out += "]";
        }
        return out;
    }
    // The store as this process's scope reads it from disk.
    static std::string storedBanks()
    {
        CPresetBankList list;
        CError* e = CPresetStore::load(CAppData::getLocal(), CString("shared-banks"), list, true);
        EXPECT_EQ(e, nullptr) << uitest::errorText(e);
        CError::release(e);
        return dump(list);
    }
    // Another writer of this process saves the store; the manager reads it again.
    static void writeHereAndReload(CPresetManager* pm, const Banks& named)
    {
        CError* e = CPresetStore::save(CAppData::getLocal(), CString("shared-banks"), banksOf(named), nullptr);
        EXPECT_EQ(e, nullptr) << uitest::errorText(e);
        CError::release(e);
        EXPECT_EQ(run(pm, "shared-banks-update"), "");
    }

    std::shared_ptr<ulm::platform::ScriptedFileDialog> dialog =
        std::make_shared<ulm::platform::ScriptedFileDialog>(rig.loop);
};

} // namespace presetcommandstest
