// The quick preset selector against the binding fixture's audio side: its list of two stores, the popup's
// arguments and the activation they cause, stepping from the caption, the caption's forced title, store reloads,
// and loading and saving preset files through a scripted file dialog.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Core/CAppData.h"
#include "Core/CFile.h"
#include "Core/CWriteSeqBuffer.h"
#include "Platform/FileDialogBackend.h"
#include "UI/CFileDialog.h"
#include "UI/CPresetStore.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/Controls/CQuickPresetSelector.h"
#include "button_test_support.h"
#include "preset_store_test_support.h"

using namespace buttontest;
using ulm::CAppData;
using ulm::CAudioPresetBank;
using ulm::CPresetBankList;
using ulm::CPresetStore;
using ulm::CQuickPresetSelector;

namespace {

using Texts = std::vector<std::string>;

// Runs a selector against the binding rig. Commands it sends are compared as text through
// takeCommands, and work posted to the loop happens only when a test pumps it. File dialogs are
// answered from a script instead of by a user.
class QuickPresetSelector : public ButtonFixture
{
protected:
    QuickPresetSelector()
    {
        // The scopes must exist before a test writes a store or loads a selector, since the stores
        // live in the product scope.
        CAppData::createScopes(CString("Ulmerin"), CString("Audio Plug-Ins"), CString("Quick Test"));
        ulm::CFileDialogRegistry::instance().reset();
        ulm::CFileDialog::setBackend(dialog);
    }
    ~QuickPresetSelector() override
    {
        // The order matters: the editor goes first while the dialog backend and scopes are still
        // there, then a pump runs whatever its end left queued, and only then are the backend and
        // scopes taken away.
        if (editor) editor->destroy();
        editor = nullptr;
        rig.pump();
        ulm::CFileDialog::setBackend(nullptr);
        CAppData::destroyScopes();
    }

    // Stores of the product scope, written by another instance.
    static void writeStore(const char* item, const std::vector<std::pair<const char*, Texts>>& banks)
    {
        // The address of this static identifies the writer. It differs from any selector's, so a
        // loaded selector sees the write as a change made elsewhere.
        static const int otherInstance = 0;
        presettest::writeStore(item, banks, false, &otherInstance);
    }

    // The title UI parameter on a test parameter's bridge, in a fixed group ("" for the first).
    static Node title(const char* param, const char* group = "")
    {
        return Node{"ui:ui-param", "ui-param-title",
                    {{"bridge", std::string("ui.") + param + "-bridge"}, {"group-selector", group}}};
    }
    // The selector "sel" with the test stores, the view commands that show file failures as its attribute
    // "shown-error", and kids (its title parameter); more replaces attributes of the same name.
    CQuickPresetSelector* loadSelector(std::vector<Node> kids, Node::Attrs more = {})
    {
        Node::Attrs attrs = {{"interface-client", "ui.interface-client"},
                             {"param-registry", "plugin.param-registry"},
                             {"store-name", "qs-presets"},
                             {"store-name-user", "qs-presets-user"},
                             {"preset-file-ext", "ccf"},
                             {"preset-file-descr", "Ulmerin compressed color file"},
                             {"preset-file-defpath", "/defpath-colors"}};
        // Later ones replace: the loader skips an empty value, which would leave the first standing.
        for (const auto& m : more)
            std::erase_if(attrs, [&](const auto& a) { return a.first == m.first; });
        attrs.insert(attrs.end(), more.begin(), more.end());
        // Each failure event gets a command that writes the event's own name into "shown-error",
        // so the attribute tells which event ran last.
        for (const char* event : {"error-preset-load", "error-preset-type", "error-preset-save"})
            kids.push_back(command(event, event, {{"set-attr", "shown-error"}, {"set-attr-value", event}}));
        CQuickPresetSelector* sel = loadButton<CQuickPresetSelector>(
            button("sel", std::move(attrs), std::move(kids), "ui:quick-preset-selector"), {globalSettings(true)});
        // Loading may send commands of its own. They are dropped here so that a test's first
        // takeCommands holds only what the test caused.
        takeCommands();
        return sel;
    }

    static Texts build(CQuickPresetSelector* sel, int32_t listId = 0)
    {
        // The rows are copied out as UTF-8 in list order, so tests can compare the whole list at
        // once, separator included.
        ulm::CPtrArray<CString> out;
        sel->buildList(listId, out);
        Texts texts;
        for (const CString* s : out)
            texts.push_back(ulm_test::text8(*s));
        return texts;
    }
    // The popup's arguments of a line: "<selected-list> <selected-index>", "" when none.
    static std::string params(CQuickPresetSelector* sel, int32_t item, int32_t listId = 0)
    {
        ulm::CMap<CString, CString> out;
        CError* e = sel->getItemParams(listId, item, out);
        EXPECT_EQ(e, nullptr);
        CError::release(e);
        // A line without arguments leaves the map empty. Otherwise both keys are expected, and the
        // lookups below dereference them without a check.
        if (out.isEmpty()) return "";
        return ulm_test::text8(*out.findValue(CString("selected-list"))) + " " +
               ulm_test::text8(*out.findValue(CString("selected-index")));
    }
    // A click on a line as the popup reports it; the error text, "" on success.
    std::string choose(CQuickPresetSelector* sel, int32_t item)
    {
        // An error from getItemParams is released and not reported here: the event is still sent
        // with what the map holds, and the text returned is the event's own error.
        ulm::CMap<CString, CString> out;
        CError* failed = sel->getItemParams(0, item, out);
        CError::release(failed);
        CAttributeMap map;
        map.getOrAdd("list-id").setInt(0);
        map.getOrAdd("index").setInt(item);
        // The popup's arguments travel as literal strings beside list-id and index, so the event
        // receives both the clicked row and the store and index worked out for it.
        for (const auto& node : out)
            map[node.key].setLiteralString(node.value);
        CError* e = sel->runEvent(CString("popup-result"), map);
        const std::string text = e ? uitest::errorText(e) : "";
        CError::release(e);
        return text;
    }
    std::string step(CQuickPresetSelector* sel, int32_t by)
    {
        // The caller owns the returned error and must release it, after its text has been copied.
        CError* e = sel->selectNextItem(by, true);
        const std::string text = e ? uitest::errorText(e) : "";
        CError::release(e);
        return text;
    }
    std::string activation(CQuickPresetSelector* sel, const std::string& group, const std::string& name) const
    {
        // The name is the stored one with its prefix, "TEST:Hard", not the shortened text shown in
        // the list.
        const std::string id = std::to_string(int32_t(sel->getListenerId()));
        return "activate-preset " + id + " " + group + " '" + name + "'";
    }
    void setAudio(const char* param, double value, int32_t group = 0)
    {
        // The value is set on the audio side and reaches the selector's caption only through the
        // loop, hence the pump before returning.
        rig.param(std::string("bind.") + param)->setValue(group, nullptr, nullptr, value);
        rig.pump();
    }
    static std::string caption(CQuickPresetSelector* sel) { return ulm_test::text8(sel->getAttrString("title")); }
    // Lets the dialog show, answer and close, and the audio side's replies arrive.
    void settle()
    {
        // Several turns are needed because one step posts the next, for instance a dialog's answer
        // leads to a request whose reply comes later still.
        for (int i = 0; i < 4; ++i)
            rig.pump();
    }

    // A file of one container holding what write puts in a stream.
    template <class T>
    static void writeFile(const std::string& path, const T& content, uint32_t containerId)
    {
        // The content is first written plain into a buffer, then compressed into a container
        // marked with containerId. A failed ASSERT leaves only this helper, so the calling test
        // goes on and fails later on the incomplete file.
        ulm::CWriteSeqBuffer buffer;
        ASSERT_EQ(content.write(buffer), nullptr);
        ulm::CByteBuffer bytes;
        buffer.getContents(bytes);
        ulm::CFileWriter writer;
        ASSERT_EQ(writer.open(CString(path.c_str()), false), nullptr);
        ASSERT_EQ(writer.writeCompressedData(bytes, containerId), nullptr);
        ASSERT_EQ(writer.close(), nullptr);
    }

    // Created by its initialiser, so it is ready when the constructor body installs it as the
    // backend. The fixture keeps its own reference to queue answers and read the requests made.
    std::shared_ptr<ulm::platform::ScriptedFileDialog> dialog =
        std::make_shared<ulm::platform::ScriptedFileDialog>(rig.loop);
};

TEST_F(QuickPresetSelector, OneStoreShowsItsNamesWithoutPrefixAndNoSeparator)
{
    // Only the first bank feeds the list: "x" of the bank "Other" must not appear.
    writeStore("qs-presets", {{"Factory", {"TEST:Soft", "TEST:Hard"}}, {"Other", {"TEST:x"}}});
    CQuickPresetSelector* sel = loadSelector({title("mode")});
    ASSERT_NE(sel, nullptr);
    EXPECT_EQ(build(sel), (Texts{"Soft", "Hard"}));
    // The list is flat. Parent -1 leads to list 0, rows open no sub-list, and any rows asked of
    // list 1 come back empty.
    EXPECT_TRUE(build(sel, 1).empty());
    EXPECT_EQ(sel->getSubListId(-1, 0), 0);
    EXPECT_EQ(sel->getSubListId(0, 1), -1);
    EXPECT_EQ(sel->getSelectedItem(0), -1);
    EXPECT_EQ(params(sel, 1), "preset-list 1");
    EXPECT_EQ(params(sel, 0, 1), "");
    EXPECT_EQ(params(sel, -1), "");

    EXPECT_EQ(choose(sel, 1), "");
    EXPECT_EQ(takeCommands(), (Texts{activation(sel, "0", "TEST:Hard")}));
    // Past the end: nothing.
    EXPECT_EQ(choose(sel, 2), "");
    EXPECT_EQ(takeCommands(), Texts{});
}

TEST_F(QuickPresetSelector, TwoStoresWithSeparatorAndTheGroupOfTheTitleParameter)
{
    writeStore("qs-presets", {{"Factory", {"TEST:A", "TEST:B"}}});
    writeStore("qs-presets-user", {{"Mine", {"TEST:C", "D", "TEST:E:F"}}});
    // The third field is the group expected in the command: the title's fixed group, 0 when its
    // selector is empty, and -1 for mix, which has one value set for all groups.
    const struct
    {
        const char* param;
        const char* group;
        const char* sent;
    } cases[] = {{"mode", "2", "2"}, {"mode", "", "0"}, {"mix", "3", "-1"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.param) + " group " + c.group);
        CQuickPresetSelector* sel = loadSelector({title(c.param, c.group)});
        ASSERT_NE(sel, nullptr);
        // Only the leading prefix is cut, so "TEST:E:F" keeps its second colon, and "D", which has
        // none, is shown as it is.
        EXPECT_EQ(build(sel), (Texts{"A", "B", "[IMG=is.button#HR:Action]", "C", "D", "E:F"}));
        // Rows after the separator count within the user store: 3 - 2 names - 1 separator = 0, and
        // row 5 gives 2. The separator itself, row 2, gives -1.
        EXPECT_EQ(params(sel, 3), "preset-list-user 0");
        EXPECT_EQ(params(sel, 2), "preset-list-user -1");
        EXPECT_EQ(params(sel, 5), "preset-list-user 2");

        // Clicking the separator is no error and sends nothing, as its index -1 names no preset.
        EXPECT_EQ(choose(sel, 2), "");
        EXPECT_EQ(takeCommands(), Texts{});
        EXPECT_EQ(choose(sel, 3), "");
        EXPECT_EQ(choose(sel, 1), "");
        EXPECT_EQ(takeCommands(), (Texts{activation(sel, c.sent, "TEST:C"), activation(sel, c.sent, "TEST:B")}));
    }
}

TEST_F(QuickPresetSelector, SteppingStartsFromTheCaptionAndWraps)
{
    // The mode's state names: "Soft;Medium;Hard;Brick;Limit".
    writeStore("qs-presets", {{"Factory", {"TEST:Soft", "TEST:Medium"}}});
    // Together the two stores list the five state names in order, so the mode's value is also the
    // position of the caption's preset, with the separator left out of the count.
    writeStore("qs-presets-user", {{"Mine", {"TEST:Hard", "TEST:Brick", "TEST:Limit"}}});
    CQuickPresetSelector* sel = loadSelector({title("mode")});
    ASSERT_NE(sel, nullptr);
    EXPECT_EQ(caption(sel), "Soft");

    // From the last user preset +1 wraps to the first of the first store.
    setAudio("mode", 4);
    EXPECT_EQ(caption(sel), "Limit");
    EXPECT_EQ(step(sel, 1), "");
    EXPECT_EQ(takeCommands(), (Texts{activation(sel, "0", "TEST:Soft")}));
    setAudio("mode", 1);
    // Both steps start from "Medium": +1 gives "Hard" and -1 gives "Soft". Had the first step
    // moved the starting point, the second would have come back to "Medium". The caption decides,
    // not the last activation.
    EXPECT_EQ(step(sel, 1), "");
    EXPECT_EQ(step(sel, -1), "");
    EXPECT_EQ(takeCommands(), (Texts{activation(sel, "0", "TEST:Hard"), activation(sel, "0", "TEST:Soft")}));

    // The extra mouse buttons step the same way.
    EXPECT_EQ(run(sel, "mouse-xbutton-release", {{"xbutton", "2"}}), "");
    EXPECT_EQ(takeCommands(), (Texts{activation(sel, "0", "TEST:Soft")}));
}

// "selected-item" names the row of the preset in use, past the separator for the user's presets, and -1 when
// no row names it: the popup shows that row chosen.
TEST_F(QuickPresetSelector, TheSelectedItemFollowsTheCaption)
{
    // The mode's state names: "Soft;Medium;Hard;Brick;Limit".
    writeStore("qs-presets", {{"Factory", {"TEST:Soft", "TEST:Medium"}}});
    writeStore("qs-presets-user", {{"Mine", {"TEST:Brick"}}});
    CQuickPresetSelector* sel = loadSelector({title("mode")});
    ASSERT_NE(sel, nullptr);
    // Rows are Soft 0, Medium 1, separator 2, Brick 3. Mode 2 is "Hard", which neither store
    // holds, so it gives -1; it comes last because the check after the loop builds on it.
    for (const auto& [mode, row] : {std::pair{0, 0}, std::pair{1, 1}, std::pair{3, 3}, std::pair{2, -1}})
    {
        setAudio("mode", mode);
        EXPECT_EQ(sel->getAttrInt("selected-item"), row) << caption(sel);
    }
    // A store written later names the caption's preset.
    writeStore("qs-presets", {{"Factory", {"TEST:Soft", "TEST:Hard"}}});
    // The mode is still 2, "Hard". Once the reload has run, the new store has that name in row 1,
    // and the attribute follows without any change of the parameter.
    settle();
    EXPECT_EQ(sel->getAttrInt("selected-item"), 1);
}

TEST_F(QuickPresetSelector, SteppingBackFromACaptionMatchingNothingGoesToTheLastEntry)
{
    writeStore("qs-presets", {{"Factory", {"TEST:A", "TEST:B"}}});
    writeStore("qs-presets-user", {{"Mine", {"TEST:C"}}});
    CQuickPresetSelector* sel = loadSelector({title("mode")});
    ASSERT_NE(sel, nullptr);
    // The caption is "Soft", which is in neither store. Stepping back then lands on "C", the last
    // entry of the user store, rather than failing or staying put.
    EXPECT_EQ(step(sel, -1), "");
    EXPECT_EQ(takeCommands(), (Texts{activation(sel, "0", "TEST:C")}));
}

TEST_F(QuickPresetSelector, ForcedTitleReplacesCaptionsMatchingTheFilter)
{
    CQuickPresetSelector* sel =
        loadSelector({title("power")}, {{"forced-title", "Bypassed"}, {"forced-title-filter", "Off*"}});
    // Power starts at "Off", which matches "Off*". "On" does not match, so it is shown unchanged
    // further down.
    ASSERT_NE(sel, nullptr);
    EXPECT_EQ(caption(sel), "Bypassed");
    setAudio("power", 1);
    EXPECT_EQ(caption(sel), "On");
    // Changing the filter works on the current caption at once: "On" matches "O*" and is replaced
    // with no change of the parameter and no pump.
    EXPECT_EQ(set(sel, "forced-title-filter", "O*"), "");
    EXPECT_EQ(caption(sel), "Bypassed");
    // An empty forced title turns the replacement off, even though the filter still matches both
    // "On" and "Off".
    EXPECT_EQ(set(sel, "forced-title", ""), "");
    EXPECT_EQ(caption(sel), "On");
    setAudio("power", 0);
    EXPECT_EQ(caption(sel), "Off");
}

TEST_F(QuickPresetSelector, WithoutTitleParameterChoosingAndSteppingFail)
{
    writeStore("qs-presets", {{"Factory", {"TEST:A", "TEST:B"}}});
    // With no title parameter and no filter the forced title is the caption. Row 0 is a real
    // preset here, so the errors below come from the missing parameter and not from an empty list.
    CQuickPresetSelector* sel = loadSelector({}, {{"forced-title", "Presets"}});
    ASSERT_NE(sel, nullptr);
    EXPECT_EQ(caption(sel), "Presets");
    EXPECT_NE(choose(sel, 0).find("No 'title' parameter."), std::string::npos);
    EXPECT_NE(step(sel, 1).find("No 'title' parameter."), std::string::npos);
    EXPECT_EQ(takeCommands(), Texts{});
}

TEST_F(QuickPresetSelector, StoresReloadWhenWrittenAndKeepTheirNamesWhenEmptied)
{
    writeStore("qs-presets", {{"Factory", {"TEST:A"}}});
    CQuickPresetSelector* sel = loadSelector({title("mode")});
    ASSERT_NE(sel, nullptr);
    EXPECT_EQ(build(sel), (Texts{"A"}));

    writeStore("qs-presets-user", {{"Mine", {"TEST:U"}}});
    // The write is only noticed on the loop: until the pump the list is still the old one.
    EXPECT_EQ(build(sel), (Texts{"A"}));
    rig.pump();
    EXPECT_EQ(build(sel), (Texts{"A", "[IMG=is.button#HR:Action]", "U"}));

    // A store that now holds no bank keeps the names shown; choosing from it does nothing.
    writeStore("qs-presets", {});
    rig.pump();
    EXPECT_EQ(build(sel), (Texts{"A", "[IMG=is.button#HR:Action]", "U"}));
    // The row is still shown but no preset stands behind it any more, so the click ends without
    // error and without a command.
    EXPECT_EQ(choose(sel, 0), "");
    EXPECT_EQ(takeCommands(), Texts{});
}

TEST_F(QuickPresetSelector, SavesWriteFilesWhenTheAnswersArriveAndLoadsActivateThem)
{
    CQuickPresetSelector* sel = loadSelector({title("mode")});
    ASSERT_NE(sel, nullptr);
    const std::string id = std::to_string(int32_t(sel->getListenerId()));

    // The save dialog proposes the caption, with the selector's filter and folder item.
    dialog->answer({folder / "one.ccf"});
    EXPECT_EQ(run(sel, "save-preset"), "");
    settle();
    ASSERT_EQ(dialog->requests.size(), 1u);
    EXPECT_EQ(dialog->requests[0].mode, ulm::platform::FileDialogRequest::Mode::Save);
    EXPECT_EQ(dialog->requests[0].fileName, "Soft");
    EXPECT_EQ(dialog->requests[0].filters,
              (std::vector<std::pair<std::string, std::string>>{{"ccf", "Ulmerin compressed color file"}}));
    // The attribute "/defpath-colors" names this item of the global scope, without the slash.
    // Saving must have stored the folder there; the test checks only that something was stored.
    ulm::CByteBuffer remembered;
    CAppData::getGlobal()->readItem(CString("defpath-colors"), remembered, ulm::makeDataId("adat"), false);
    EXPECT_GT(remembered.size(), 0u);

    // The second save is asked before the first answer is written.
    EXPECT_EQ(run(sel, "perform-save-preset", {{"path", (folder.path() + "/").c_str()}, {"filename", "two.ccf"}}),
              "");
    EXPECT_EQ(takeCommands(),
              (Texts{"request-preset " + id + " 1 0 -1 -1", "request-preset " + id + " 2 0 -1 -1"}));
    // Requests 1 and 2 are both open at this point. Each reply has to be matched to its own file
    // by its id, and 3 is the next id to be given out.
    EXPECT_EQ(sel->getNextRequestId(), 3u);
    settle();
    EXPECT_EQ(sel->getPendingSaveCount(), 0u);
    for (const char* name : {"one.ccf", "two.ccf"})
    {
        // Reading the files back shows that each holds a complete preset: a name that begins with
        // the registry's prefix, and at least one entry.
        ulm::CAudioPreset saved;
        CError* e = saved.loadFile(CString((folder / name).c_str()));
        EXPECT_EQ(e, nullptr) << name << ": " << uitest::errorText(e);
        CError::release(e);
        EXPECT_EQ(ulm_test::text8(saved.getName()).rfind("TEST:", 0), 0u) << name;
        EXPECT_GT(saved.getEntryCount(), 0) << name;
    }

    // An empty file name (a cancelled dialog) asks nothing.
    EXPECT_EQ(run(sel, "perform-save-preset", {{"path", "/tmp/"}, {"filename", ""}}), "");
    EXPECT_EQ(run(sel, "perform-load-preset", {{"path", "/tmp/"}, {"filename", ""}}), "");
    EXPECT_EQ(takeCommands(), Texts{});

    // Loading activates the file's preset for every group.
    dialog->answer({folder / "two.ccf"});
    EXPECT_EQ(run(sel, "load-preset"), "");
    settle();
    ASSERT_EQ(dialog->requests.size(), 2u);
    EXPECT_EQ(dialog->requests[1].mode, ulm::platform::FileDialogRequest::Mode::Open);
    const Texts sent = takeCommands();
    ASSERT_EQ(sent.size(), 1u);
    // The title parameter's group would give 0 here, so -1 shows that loading from a file does not
    // use it. Only the start is compared, as the rest of the name comes from the saved preset.
    EXPECT_EQ(sent[0].rfind("activate-preset " + id + " -1 'TEST:", 0), 0u) << sent[0];
    EXPECT_EQ(caption(sel), "Soft");
    EXPECT_EQ(ulm_test::text8(sel->getAttrString("shown-error")), "");
}

TEST_F(QuickPresetSelector, FileFailuresAreShownAndLeaveFilesWhole)
{
    CQuickPresetSelector* sel = loadSelector({title("mode")});
    ASSERT_NE(sel, nullptr);
    const std::string dir = folder.path() + "/";
    // Reads the last event shown and resets it to "-", so a later failure that shows nothing
    // cannot pass on the name left by an earlier one.
    auto shown = [&] {
        const std::string text = ulm_test::text8(sel->getAttrString("shown-error"));
        EXPECT_EQ(set(sel, "shown-error", "-"), "");
        return text;
    };
    // A file that cannot be opened reads as an empty string, so the comparison before and after
    // also works for "missing.ccf".
    auto fileText = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };

    // Unreadable: not a container, and a bank where a preset belongs.
    {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // anything loads it. The bank below is a well-formed container, but of the wrong kind.
        std::ofstream(folder / "junk.ccf") << "not a preset";
        writeFile(folder / "bank.ccf", ulm::CAudioPresetBank(), ulm::kBankContainerId);
    }
    for (const char* name : {"junk.ccf", "bank.ccf", "missing.ccf"})
    {
        const std::string before = fileText(folder / name);
        EXPECT_NE(run(sel, "perform-load-preset", {{"path", dir.c_str()}, {"filename", name}}), "") << name;
        EXPECT_EQ(shown(), "error-preset-load") << name;
        EXPECT_EQ(fileText(folder / name), before) << name;
    }
    EXPECT_EQ(takeCommands(), Texts{});

    // A preset of another registry: the audio side refuses it.
    {
        ulm::CAudioPreset foreign;
        foreign.setName(CString("OTHER:Colours"));
        foreign.findOrAddEntry(CString("gain"));
        writeFile(folder / "foreign.ccf", foreign, ulm::kPresetContainerId);
    }
    // The file itself is well formed, so the event succeeds and the activation is sent, which is
    // the one command counted below. The refusal comes back separately and shows a different event
    // from an unreadable file.
    EXPECT_EQ(run(sel, "perform-load-preset", {{"path", dir.c_str()}, {"filename", "foreign.ccf"}}), "");
    EXPECT_EQ(shown(), "error-preset-type");
    EXPECT_EQ(loggedCount("Error loading preset // ui.root.sel"), 1);
    EXPECT_EQ(takeCommands().size(), 1u);

    // A folder that cannot take the file: the answer is not written and its request stays pending.
    const std::string missing = dir + "no-such-folder/";
    // The event only sends the request and so succeeds. The failure appears when the reply arrives
    // and the file cannot be opened; the folder is not created for it.
    EXPECT_EQ(run(sel, "perform-save-preset", {{"path", missing.c_str()}, {"filename", "x.ccf"}}), "");
    settle();
    EXPECT_EQ(shown(), "error-preset-save");
    EXPECT_EQ(sel->getPendingSaveCount(), 1u);
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(QuickPresetSelector, WithoutARegistryNothingIsActivatedOrAsked)
{
    writeStore("qs-presets", {{"Factory", {"TEST:A"}}});
    CQuickPresetSelector* sel = loadSelector({title("mode")}, {{"param-registry", ""}});
    ASSERT_NE(sel, nullptr);
    EXPECT_EQ(build(sel), (Texts{"A"}));
    // Without a registry the list still shows its names, but choosing, stepping and saving all
    // return without error, send no command and leave no save pending.
    EXPECT_EQ(choose(sel, 0), "");
    EXPECT_EQ(step(sel, 1), "");
    EXPECT_EQ(run(sel, "perform-save-preset", {{"path", "/tmp/"}, {"filename", "x.ccf"}}), "");
    EXPECT_EQ(takeCommands(), Texts{});
    EXPECT_EQ(sel->getPendingSaveCount(), 0u);
}

} // namespace

namespace {

TEST_F(QuickPresetSelector, APopupTextViewTakesItsLinesFromTheSelector)
{
    writeStore("qs-presets", {{"Factory", {"TEST:A", "TEST:B"}}});
    // The selector and a text view are loaded side by side, so loadSelector does not fit here. The
    // view finds its rows through the path "ui.root.sel" given as its text source.
    std::vector<Node> views = {
        button("sel",
               {{"interface-client", "ui.interface-client"}, {"param-registry", "plugin.param-registry"},
                {"store-name", "qs-presets"}, {"store-name-user", "qs-presets-user"}},
               {title("mode")}, "ui:quick-preset-selector"),
        Node{"ui:textview", "list",
             {{"text-source", "ui.root.sel"}, {"dynamic-list-parent-id", "-1"}, {"placement", "top"},
              {"height", "60"}}}};
    loadWith({globalSettings(true)}, std::move(views));
    auto* list = find<ulm::CTextView>("ui.root.list");
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->getTextWrapper(), nullptr);
    // Nothing is painted in this test, so the wrapper is asked directly to take its lines from the
    // source before they are counted.
    list->getTextWrapper()->update();
    EXPECT_EQ(list->getTextWrapper()->getParagraphCount(), 2);

    // A store written later reaches the open list.
    writeStore("qs-presets-user", {{"Mine", {"TEST:C"}}});
    rig.pump();
    list->getTextWrapper()->update();
    // The rows are A, B, the separator and C, so the new preset is paragraph 3, already without
    // its prefix.
    ASSERT_EQ(list->getTextWrapper()->getParagraphCount(), 4);
    EXPECT_EQ(ulm_test::text8(list->getTextWrapper()->getParagraph(3).sourceText), "C");
}

} // namespace
