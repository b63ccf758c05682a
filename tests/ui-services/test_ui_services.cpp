// The editor's services on the object model's test scene: global settings, the URL opener and file dialogs.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "Core/CSharedAttribute.h"
#include "Core/CWriteSeqBuffer.h"
#include "Core/CZipStream.h"
#include "Platform/Clock.h"
#include "Platform/FileDialogBackend.h"
#include "Platform/MainLoop.h"
#include "Platform/UrlLauncher.h"
#include "UI/CFileDialog.h"
#include "UI/CGlobalSettings.h"
#include "UI/CURLOpener.h"
#include "UI/CUIServiceCreators.h"
#include "event_test_support.h"
#include "test_appdata_support.h"
#include "test_thread_support.h"

using namespace appdatatest;
using ulm::CAppData;
using ulm::CError;
using ulm::CObject;
using ulm::CAttributeMap;
using ulm::CFileDialog;
using ulm::CFileDialogOptions;
using ulm::CFileDialogRegistry;
using ulm::CGlobalSettings;
using ulm::CURLOpener;
using ulm_test::utf8;

namespace {

// Joins the class rows before the object fixture builds its registry from the areas.
struct ServiceRows
{
    // Null from addUIServiceCreators means success. The returned error belongs to the caller, and
    // release is called on either outcome, so it takes null too.
    ServiceRows()
    {
        CError* e = ulm::addUIServiceCreators();
        EXPECT_EQ(e, nullptr);
        CError::release(e);
    }
};

// Base classes are constructed from left to right, so ServiceRows must stay first: its rows have
// to exist when EventFixture is constructed. The constructor body below runs after all three bases
// are ready.
struct Services : ServiceRows, evtest::EventFixture, AppDataRoot
{
    Services()
    {
        // The scopes are created before they are fetched and prepared, and the scene is made last,
        // when both the scopes and the current main loop are in place.
        CAppData::createScopes(CString("Ulmerin"), CString("Audio Plug-Ins"), CString("Brindlecrest 3"));
        for (CAppData* scope : {CAppData::getGlobal(), CAppData::getGroup(), CAppData::getLocal()})
            prepare(*scope);
        // The main loop in force before the test is kept here so that the destructor can put it
        // back for whatever runs next in the process.
        previous = ulm::platform::setCurrentMainLoop(loop);
        makeScene();
    }
    ~Services() override
    {
        // The objects go first, while the scopes and the test's main loop still exist. The list is
        // then emptied so that no dangling pointers are left for the base destructors, which run
        // after this body.
        for (CObject* r : roots)
            r->destroy();
        roots.clear();
        CAppData::destroyScopes();
        ulm::platform::setCurrentMainLoop(previous);
    }

    // Sets an attribute from text, as a stored or written value would arrive. A refusal fails the
    // test with the error's own text but does not stop it.
    void set(CObject* object, const char* name, const char* value)
    {
        CError* e = object->setAttr(CString(name), CString(value), true);
        EXPECT_EQ(e, nullptr) << objtest::errorText(e);
        CError::release(e);
    }

    // Initialised here, not in the constructor body, so the loop already exists when the body
    // makes it current and when members of derived fixtures are given it.
    std::shared_ptr<ulm::platform::ManualMainLoop> loop = std::make_shared<ulm::platform::ManualMainLoop>();
    std::shared_ptr<ulm::platform::MainLoop> previous;
};

// ---- global settings

TEST_F(Services, GlobalSettingsMapStoredValuesToFactors)
{
    auto* settings = dynamic_cast<CGlobalSettings*>(addInit(ui, "ui:global-settings", "global-settings"));
    ASSERT_NE(settings, nullptr);
    // Each row names its target through a pointer to member. The expected values fit a geometric
    // curve between two ends: shift-key goes from 0.666667 at 0 to 0.1 at 1, so 0.5 gives
    // sqrt(0.666667 * 0.1) = 0.258199. Drag runs from 0.05 to 0.001, and text that is no number or
    // is infinite gives 0.05. Wheel input is not clamped at 1: with ends 0.2 and 0.005, an input
    // of 2 gives 0.005 * 0.005 / 0.2 = 0.000125.
    const struct
    {
        const char* attribute;
        const char* value;
        double CGlobalSettings::*field;
        double expected;
    } cases[] = {
        {"shift-key-precision", "0.5", &CGlobalSettings::shiftKeyPrecision, 0.258199},
        {"shift-key-precision", "1", &CGlobalSettings::shiftKeyPrecision, 0.1},
        {"shift-key-precision", "0", &CGlobalSettings::shiftKeyPrecision, 0.666667},
        {"drag-precision", "abc", &CGlobalSettings::dragPrecision, 0.05},
        {"drag-precision", "0.8", &CGlobalSettings::dragPrecision, 0.002187},
        {"drag-precision", "1", &CGlobalSettings::dragPrecision, 0.001},
        {"drag-precision", "inf", &CGlobalSettings::dragPrecision, 0.05},
        {"mouse-wheel-precision", "2", &CGlobalSettings::mouseWheelPrecision, 0.000125},
        {"mouse-wheel-precision", "0.5", &CGlobalSettings::mouseWheelPrecision, 0.031623},
    };
    // One settings object serves all rows, so order matters: "inf" follows "1", which shows that a
    // bad value moves the factor from 0.001 back to 0.05 and does not merely leave the old one
    // standing.
    for (const auto& c : cases)
    {
        set(settings, c.attribute, c.value);
        // The table is rounded to six decimals, so the tolerance is half a unit in the last place.
        EXPECT_NEAR(settings->*c.field, c.expected, 5e-7) << c.attribute << " " << c.value;
    }
    set(settings, "tablet-mode", "true");
    set(settings, "show-virtual-keyboard", "false");
    EXPECT_TRUE(settings->tabletMode);
    EXPECT_FALSE(settings->showVirtualKeyboard);
}

TEST_F(Services, ChangedSharedFrameRateReachesTheSettingsThroughItsLink)
{
    CObject* globalData = addInit(ui, "core:object", "global-data");
    auto* fps = static_cast<ulm::CSharedAttribute*>(add(globalData, "core:shared-attribute", "frames-per-second"));
    set(fps, "storage-type", "global");
    set(fps, "attribute", "frames-per-second");
    set(fps, "def-value", "40");
    // The storage type, attribute name and default are set before init, and the value 40 read
    // further down comes from that default.
    CError* e = fps->init();
    ASSERT_EQ(e, nullptr) << objtest::errorText(e);
    auto* settings = dynamic_cast<CGlobalSettings*>(addInit(ui, "ui:global-settings", "global-settings"));
    ASSERT_NE(settings, nullptr);
    set(settings, "frames-per-second", "{*/ui.global-data.frames-per-second frames-per-second}");
    // Setting the link already brings the current value across; no queue delivery is needed for
    // the first read.
    EXPECT_EQ(settings->framesPerSecond, 40);

    ASSERT_EQ(fps->setValue(CString("60")), nullptr);
    // A later change travels through the object queue, so the new rate is checked after delivery.
    // The empty return means that delivery had nothing to report.
    EXPECT_TRUE(ui->queue().deliver().empty());
    EXPECT_EQ(settings->framesPerSecond, 60);
}

// ---- URL opener

TEST_F(Services, UrlOpenerHandsTheAddressOnAsOneArgument)
{
    auto launcher = std::make_shared<ulm::platform::RecordingUrlLauncher>();
    // The launcher is static and outlives the test's objects, which is why the test sets it back
    // to null at its end.
    CURLOpener::setLauncher(launcher);
    CObject* opener = addInit(ui, "ui:url-opener", "product-page");
    CAttributeMap none;
    // Two addresses pass and two are refused: the empty one, and "-x", which xdg-open would take
    // for an option. The one with the semicolon must pass as plain text.
    for (const char* url : {"page a b?x=1&y=2", "a;rm -rf x", "", "-x"})
    {
        set(opener, "url", url);
        // A fresh capture for each address keeps one refusal's message from counting for the next.
        // A refusal is logged, while runEvent still returns null.
        ulm::test::LogCapture log;
        EXPECT_EQ(opener->runEvent(CString("open-url"), none), nullptr);
        const bool refused = url[0] == '\0' || url[0] == '-';
        EXPECT_EQ(log.contains("not opened"), refused) << url;
    }
    // Each inner list is one launch, the program and then a single argument. Spaces become %20,
    // while ";", "?", "&" and "=" stay as they were, and the refused addresses leave no entry.
    EXPECT_EQ(launcher->launches, (std::vector<std::vector<std::string>>{{"xdg-open", "page%20a%20b?x=1&y=2"},
                                                                         {"xdg-open", "a;rm%20-rf%20x"}}));
    CURLOpener::setLauncher(nullptr);
}

// ---- file dialogs

struct FileDialogs : Services
{
    FileDialogs()
    {
        // The registry is shared by the whole process; entries left by another test would upset
        // the counts checked below.
        CFileDialogRegistry::instance().reset();
        CFileDialog::setBackend(dialog);
        listener = probe(ui, "l");
        listener->listenObject("sender", "on-result", "hook");
        // The hook copies the event's attributes into a plain map for comparison. The emplace
        // comes first, so even an event without attributes gives result a value, and an empty
        // result can mean just one thing: no event came.
        listener->hook = [this](evtest::CProbe&, CAttributeMap& args) {
            result.emplace();
            for (const auto& node : args)
                (*result)[utf8(node.key)] = utf8(const_cast<ulm::CAttribute&>(node.value).getString());
            return nullptr;
        };
    }
    // Runs before the destructor of Services, so the backend is taken away while the scene's
    // objects and the loop still exist.
    ~FileDialogs() override { CFileDialog::setBackend(nullptr); }

    // Opens the request, lets the chooser answer and the result arrive; the entry is gone afterwards.
    void run(CFileDialogOptions options, std::vector<std::string> answer)
    {
        // Clearing the last result keeps an earlier event from passing for this one. The options
        // are a copy, so the event name set here does not reach the caller's object.
        result.reset();
        options.resultEvent = CString("on-result");
        // The answer has to be queued before the chooser is shown. An empty list stands for a
        // cancel.
        dialog->answer(std::move(answer));
        CError* e = CFileDialog::open(*sender, options);
        ASSERT_EQ(e, nullptr) << objtest::errorText(e);
        // The entry is made by open itself, before the loop has shown anything.
        EXPECT_EQ(CFileDialogRegistry::instance().entryCount(), 1u);
        loop->pump(); // the chooser
        loop->pump(); // its answer, the result sent
        // The result waits in the object queue after the chooser has answered; the hook runs
        // during this delivery.
        EXPECT_TRUE(ui->queue().deliver().empty());
        loop->pump(); // the close
        EXPECT_EQ(CFileDialogRegistry::instance().entryCount(), 0u);
    }

    // Built from the loop of the base class, which is complete by now, and ready before the
    // constructor body passes it to setBackend.
    std::shared_ptr<ulm::platform::ScriptedFileDialog> dialog =
        std::make_shared<ulm::platform::ScriptedFileDialog>(loop);
    evtest::CProbe* listener = nullptr;
    std::optional<std::map<std::string, std::string>> result;
};

using Attrs = std::map<std::string, std::string>;

// Walks one fixture through several requests; run clears the result between them, so each block
// sees its own event.
TEST_F(FileDialogs, ResultsForEachModeAndSelection)
{
    CFileDialogOptions open;
    // The key is the extension without its dot. It is added to a name that has none, so "x"
    // arrives as "x.cbf", while "x.CPF" below keeps its own although the filter does not list it.
    open.filters[CString("cbf")] = CString("Compressed bank files");
    open.resultAttributes.getOrAdd("kind").setString(CString("bank"));
    run(open, {"/home/u/x"});
    // Comparing the whole map also pins down that nothing else is sent. "kind" is the requester's
    // own attribute, handed back with the result.
    EXPECT_EQ(*result, (Attrs{{"event-name", "on-result"}, {"filename", "x.cbf"}, {"kind", "bank"},
                              {"listener", "ui.l"}, {"listener-id", std::to_string(listener->getObjectId())},
                              {"listener-proc", "hook"}, {"path", "/home/u/"}, {"sender", "sender"}}));
    run(open, {"/home/u/x.CPF"});
    EXPECT_EQ(result->at("filename"), "x.CPF");

    CFileDialogOptions single;
    run(single, {"/home/u/Presets/p.cpf"});
    EXPECT_EQ(result->at("path"), "/home/u/Presets/");
    EXPECT_EQ(result->at("filename"), "p.cpf");
    // With multiple set, even one file is reported as a count and names numbered from "0", and
    // "filename" is absent. A listener must read the form that matches its request.
    single.multiple = true;
    run(single, {"/home/u/Presets/p.cpf"});
    EXPECT_EQ(result->at("count"), "1");
    EXPECT_EQ(result->at("0"), "p.cpf");
    EXPECT_EQ(result->count("filename"), 0u);

    // The files share one "path", which ends in a slash. "c" stays bare because this request has
    // no filter to supply an extension.
    run(single, {"/home/u/Presets/a.cpf", "/home/u/Presets/b.cpf", "/home/u/Presets/c"});
    EXPECT_EQ(result->at("path"), "/home/u/Presets/");
    EXPECT_EQ(result->at("count"), "3");
    EXPECT_EQ(result->at("0"), "a.cpf");
    EXPECT_EQ(result->at("2"), "c");

    // In folder mode the chosen folder is itself the path, without an added slash, and "filename"
    // is present but empty.
    CFileDialogOptions folder;
    folder.mode = CFileDialogOptions::kFolder;
    run(folder, {"/home/u/Colours"});
    EXPECT_EQ(result->at("path"), "/home/u/Colours");
    EXPECT_EQ(result->at("filename"), "");
}

// In "a/b:c?" the slash and the question mark each become a space and the colon stays, giving "a
// b:c " with a trailing space.
TEST_F(FileDialogs, SaveNameLosesPathCharactersAndCancelSendsNothing)
{
    CFileDialogOptions save;
    save.mode = CFileDialogOptions::kSave;
    save.fileName = CString("a/b:c?");
    run(save, {});
    ASSERT_EQ(dialog->requests.size(), 1u);
    EXPECT_EQ(dialog->requests[0].fileName, "a b:c ");
    EXPECT_EQ(dialog->requests[0].mode, ulm::platform::FileDialogRequest::Mode::Save);
    EXPECT_FALSE(result);
}

// A chooser that could not be shown at all is no silent cancel: the requester hears why, in words for the user,
// and no result follows.
TEST_F(FileDialogs, AChooserThatCannotBeShownTellsTheRequesterWhy)
{
    // Three outcomes stay apart: no value if the event never came, "(none)" if it came without a
    // message, otherwise the message.
    std::optional<std::string> failure;
    evtest::CProbe* told = probe(ui, "told");
    told->listenObject("sender", CFileDialog::kFailedEvent, "hook");
    told->hook = [&](evtest::CProbe&, CAttributeMap& args) {
        ulm::CAttribute* message = args.find("message");
        failure = message ? utf8(message->getString()) : "(none)";
        return nullptr;
    };
    dialog->failNext("No chooser here.");
    CFileDialogOptions open;
    // An answer is supplied all the same, so a missing result is due to the failure and not to a
    // lack of something to send.
    run(open, {"/home/u/never.cpf"});
    EXPECT_FALSE(result);
    EXPECT_EQ(failure, "No chooser here.");
    // The next request asks the user again and hears nothing of the last one's failure.
    failure.reset();
    run(open, {"/home/u/a.cpf"});
    EXPECT_FALSE(failure);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->at("filename"), "a.cpf");
}

// The chooser asked about the name it returned; the default extension makes it another file. When that one
// exists the chooser is shown again with it, so that the user is asked before it is replaced.
TEST_F(FileDialogs, SaveAsksAgainWhenTheDefaultExtensionNamesAnExistingFile)
{
    // The check for an existing file looks at the disk, so this test needs a real folder and file,
    // unlike the made-up paths above.
    const std::string folder = temp.path() + "/files";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/x.cbf") << "old";
    CFileDialogOptions save;
    save.mode = CFileDialogOptions::kSave;
    save.fileName = CString("x");
    save.filters[CString("cbf")] = CString("Compressed bank files");
    // Set here because the loop below calls open directly: run pumps for one chooser, and this
    // request shows two.
    save.resultEvent = CString("on-result");

    for (const bool replace : {true, false})
    {
        dialog->requests.clear();
        result.reset();
        // The first answer has no extension. It becomes x.cbf, which exists, so the second queued
        // answer goes to the repeated chooser.
        dialog->answer({folder + "/x"});
        if (replace)
            dialog->answer({folder + "/x.cbf"}); // the user confirmed in the chooser
        else
            dialog->cancelNext();
        ASSERT_EQ(CFileDialog::open(*sender, save), nullptr);
        // One request takes three pumps in run, so six leave room for both choosers, the result
        // and the close.
        for (int i = 0; i < 6; ++i)
            loop->pump();
        EXPECT_TRUE(ui->queue().deliver().empty());
        ASSERT_EQ(dialog->requests.size(), 2u);
        EXPECT_EQ(dialog->requests[1].folder, folder + "/");
        EXPECT_EQ(dialog->requests[1].fileName, "x.cbf");
        EXPECT_EQ(dialog->requests[1].mode, ulm::platform::FileDialogRequest::Mode::Save);
        // Cancelling the second chooser drops the whole request; the first answer is not used in
        // its place.
        EXPECT_EQ(result.has_value(), replace);
        if (replace)
        {
            EXPECT_EQ(result->at("filename"), "x.cbf");
            EXPECT_EQ(result->at("path"), folder + "/");
        }
        EXPECT_EQ(CFileDialogRegistry::instance().entryCount(), 0u);
    }

    // A name whose file with the extension does not exist yet is taken at once.
    dialog->requests.clear();
    // Here new.cbf is not on disk, so the usual single round of run is enough.
    run(save, {folder + "/new"});
    EXPECT_EQ(dialog->requests.size(), 1u);
    EXPECT_EQ(result->at("filename"), "new.cbf");
}

// The editor goes while its chooser is shown: the chooser is stopped and reaped, its entry goes (as does that of
// a chooser not shown yet), nothing is sent.
TEST_F(FileDialogs, ChooserOfAClosedLoopIsStoppedAndItsEntryDropped)
{
    const std::string pidFile = temp.path() + "/chooser.pid";
    const std::string chooser = temp.path() + "/chooser";
    // The shell writes its own process number and then exec replaces it with sleep under that same
    // number, so the file names the process that must be stopped.
    std::ofstream(chooser) << "#!/bin/sh\necho $$ > '" << pidFile << "'\nexec sleep 30\n";
    std::filesystem::permissions(chooser, std::filesystem::perms::owner_all);
    CFileDialog::setBackend(std::make_shared<ulm::platform::SpawnFileDialog>(loop, chooser));

    CFileDialogOptions save;
    save.mode = CFileDialogOptions::kSave;
    save.resultEvent = CString("on-result");
    result.reset();
    ASSERT_EQ(CFileDialog::open(*sender, save), nullptr);
    pid_t pid = 0;
    const uint64_t end = ulm::platform::monotonicRawNanos() + 10'000'000'000ull;
    // The file is opened anew on each try until it holds a number. If it never does, pid stays 0
    // and the assertion after the loop ends the test.
    while (!(std::ifstream(pidFile) >> pid) && ulm::platform::monotonicRawNanos() < end)
    {
        loop->pump();
        loop->waitPending(2'000'000);
    }
    ASSERT_GT(pid, 0);
    // A second one queued behind it, not shown yet.
    ASSERT_EQ(CFileDialog::open(*sender, save), nullptr);
    EXPECT_EQ(CFileDialogRegistry::instance().entryCount(), 2u);

    CFileDialog::setBackend(nullptr); // the backend held the loop, as the editor does until it closes
    loop->close();
    // Closing drops both entries at once, with no further pump.
    EXPECT_EQ(CFileDialogRegistry::instance().entryCount(), 0u);
    // A process that has ended keeps its /proc entry until its parent collects it, so the entry's
    // absence shows both steps done. The two waits of ten seconds together stay below the sleep of
    // thirty, so the chooser cannot pass by simply running out.
    const std::string proc = "/proc/" + std::to_string(pid);
    const uint64_t gone = ulm::platform::monotonicRawNanos() + 10'000'000'000ull;
    while (std::filesystem::exists(proc) && ulm::platform::monotonicRawNanos() < gone)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(std::filesystem::exists(proc)); // neither running nor a zombie
    EXPECT_TRUE(ui->queue().deliver().empty());
    EXPECT_FALSE(result);
}

// The leading "/" picks the global scope and is not part of the stored name: the item is read back
// as "defpath-colors". The second request is cancelled, yet it must start in the folder remembered
// from the first.
TEST_F(FileDialogs, FolderItemIsRememberedInItsScope)
{
    CFileDialogOptions options;
    options.folderItem = CString("/defpath-colors");
    run(options, {"/home/u/Colours/c.ccf"});
    ulm::CByteBuffer stored;
    CAppData::getGlobal()->readItem(CString("defpath-colors"), stored, ulm::makeDataId("adat"), false);
    EXPECT_GT(stored.size(), 0u);
    run(options, {});
    EXPECT_EQ(dialog->requests.back().folder, "/home/u/Colours/");

    // Without "/" the product's scope.
    options.folderItem = CString("defpath-bank");
    run(options, {"/b/x.cbf"});
    // A new buffer, so that bytes from the first read cannot satisfy the size check.
    stored = ulm::CByteBuffer();
    CAppData::getLocal()->readItem(CString("defpath-bank"), stored, ulm::makeDataId("adat"), false);
    EXPECT_GT(stored.size(), 0u);
}

// The two halves fail at different points: a bad stored folder makes open return an error before
// an entry exists, while a bad mode passes open and is logged and dropped when the loop runs.
TEST_F(FileDialogs, UnreadableFolderItemFailsOpenAndInvalidModeIsDropped)
{
    // A stream string one byte longer than any a writer writes.
    ulm::CWriteSeqBuffer buffer;
    // The item is a 32-bit length followed by that many bytes, so the length is honest and just
    // its size, 61441, is over the limit.
    ASSERT_EQ(buffer.writeU32(61441), nullptr);
    ASSERT_EQ(buffer.write(std::string(61441, 'a').data(), 61441), nullptr);
    ulm::CByteBuffer contents;
    buffer.getContents(contents);
    ASSERT_EQ(CAppData::getLocal()->writeItem(CString("defpath-big"), contents, nullptr, ulm::makeDataId("adat")),
              nullptr);
    CFileDialogOptions options;
    options.folderItem = CString("defpath-big");
    CError* e = CFileDialog::open(*sender, options);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(objtest::errorText(e).find("UI/CFileDialog"), std::string::npos);
    CError::release(e);
    EXPECT_EQ(CFileDialogRegistry::instance().entryCount(), 0u);
    // Pumping shows that the failed open left nothing behind that could still bring up a chooser.
    loop->pump();
    EXPECT_TRUE(dialog->requests.empty());

    CFileDialogOptions invalid;
    invalid.mode = 7;
    // The capture starts before open, so it covers the message whichever step logs it.
    ulm::test::LogCapture log;
    ASSERT_EQ(CFileDialog::open(*sender, invalid), nullptr);
    loop->pump();
    EXPECT_TRUE(log.contains("Invalid file dialog mode."));
    EXPECT_EQ(CFileDialogRegistry::instance().entryCount(), 0u);
    EXPECT_TRUE(dialog->requests.empty());
}

// Needs no fixture, as splitPath is static and works on the text alone. The slash at the split
// belongs to neither part: "/a/b/c.cpf" gives "/a/b" and "c.cpf". Without a slash the folder and
// the name both come back empty, and "/a/" gives an empty name.
TEST(FileDialogPaths, SplitAtTheLastSlash)
{
    const struct
    {
        const char* path;
        const char* folder;
        const char* name;
    } cases[] = {{"/a/b/c.cpf", "/a/b", "c.cpf"}, {"c.cpf", "", ""}, {"/c", "", "c"}, {"/a/", "/a", ""}};
    for (const auto& c : cases)
    {
        CString folder, name;
        CFileDialog::splitPath(CString(c.path), folder, name);
        EXPECT_EQ(utf8(folder), c.folder) << c.path;
        EXPECT_EQ(utf8(name), c.name) << c.path;
    }
}

} // namespace
