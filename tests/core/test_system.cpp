// Bundle location, preferences folders, UUID text, notices and the fatal-issue handler of CSystem.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <regex>
#include <string>

#include "Core/CError.h"
#include "Core/CSystem.h"
#include "Platform/SystemPaths.h"
#include "test_error_support.h"

using ulm::CError;
using ulm::CString;
using ulm::CSystem;
using ulm_test::utf8;

namespace {

// Sets or unsets an environment variable for one scope.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        // The old text is copied into a string, because the pointer from getenv may no longer be
        // valid once the variable is changed.
        if (const char* old = getenv(name))
            m_old = old;
        // Null removes the variable, while "" sets it to an empty value; the tests below tell
        // these two cases apart.
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object. The callers pass literals.
    const char* m_name;
    // Empty when the variable was unset before, so that the destructor removes it again instead of
    // leaving it set to "".
    std::optional<std::string> m_old;
};

} // namespace

TEST(SystemBundle, FindBundlePath)
{
    struct Case
    {
        const char* module;
        const char* bundle;
    };
    // The result is the matching folder itself, without a trailing slash. In the first row the
    // search passes x86_64-linux and Contents before it reaches the folder ending in .vst3.
    const Case cases[] = {
        {"/home/u/.vst3/Brindlecrest 3.vst3/Contents/x86_64-linux/Brindlecrest 3.so",
         "/home/u/.vst3/Brindlecrest 3.vst3"},
        {"/a/Outer.vst3/b/Inner.vst3/Contents/x.so", "/a/Outer.vst3/b/Inner.vst3"}, // the nearest
        {"/home/u/.vst3/Loose.so", ""},             // the plug-in folder itself is no bundle
        {"/usr/lib/libsomething.so", ""},
        {"/x.vst3", ""},                              // only folders count
        {"relative.vst3/Contents/m.so", "relative.vst3"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(utf8(CSystem::findBundlePath(CString::fromUtf8(c.module))), c.bundle) << c.module;
}

TEST(SystemBundle, FoundFromAModuleInABundle)
{
    const std::string module = ULM_TEST_BUNDLE_MODULE;
    const std::string tail = "/Contents/x86_64-linux/Test Bundle.so";
    // Must come before the subtraction below, which is unsigned and would wrap for a path shorter
    // than the tail.
    ASSERT_GT(module.size(), tail.size());
    ASSERT_EQ(module.substr(module.size() - tail.size()), tail);
    const std::string bundle = module.substr(0, module.size() - tail.size());
    // The + 1 keeps the slash: a bundle at /b/T.vst3 lies in the folder "/b/".
    const std::string folder = bundle.substr(0, bundle.rfind('/') + 1);

    // RTLD_NOW resolves the module's symbols at once, so a missing function fails here with a
    // message from dlerror. RTLD_LOCAL keeps its symbols from being used by libraries loaded
    // later.
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    using Fn = void (*)(char*, char*, size_t);
    // dlsym returns an untyped pointer, so nothing checks that Fn matches the function's real
    // signature. The two must be changed together.
    auto report = reinterpret_cast<Fn>(dlsym(handle, "ulmTestBundlePaths"));
    ASSERT_NE(report, nullptr);
    char path[4096] = {}, holder[4096] = {};
    // One size is passed for both arrays, so they have to stay equally long.
    report(path, holder, sizeof path);
    EXPECT_EQ(std::string(path), bundle);
    EXPECT_EQ(std::string(holder), folder);
    // The module stays loaded: it has no teardown that would give its pool memory back.

    // The test program lies in no bundle: its own paths stay empty.
    CSystem::initBundlePaths();
    EXPECT_TRUE(CSystem::bundlePath().isEmpty());
    EXPECT_TRUE(CSystem::bundleFolder().isEmpty());
}

TEST(SystemPreferences, InjectedRootsAndTheEnvironment)
{
    ulm_test::TempFolder user, shared;
    // One root is given without a trailing slash and one with it; both must come back with exactly
    // one.
    CSystem::setPreferencesRoots(CString::fromUtf8(user.path().c_str()), CString::fromUtf8((shared.path() + "/").c_str()));
    EXPECT_EQ(utf8(CSystem::getUserPreferencesFolder()), user.path() + "/");
    EXPECT_EQ(utf8(CSystem::getSharedPreferencesFolder()), shared.path() + "/");
    // Empty roots turn the injected folders off. Without this the checks below, and tests that run
    // later in the same process, would still see the temporary folders.
    CSystem::setPreferencesRoots(CString(), CString());

    // The real roots are only computed here, never written to.
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", "/somewhere/config/");
        // The relative entry is skipped and the first absolute one is taken, with a slash added:
        // "/etc/first/".
        ScopedEnv dirs("XDG_CONFIG_DIRS", "relative:/etc/first:/etc/second");
        EXPECT_EQ(utf8(CSystem::getUserPreferencesFolder()), "/somewhere/config/");
        EXPECT_EQ(utf8(CSystem::getPreferencesFolder(false)), "/etc/first/");
    }
    // HOME is not overridden in this test, so the expected path is built from whatever the machine
    // reports.
    const std::string home = ulm::platform::homeFolder();
    ASSERT_FALSE(home.empty());
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", "relative/config"); // not absolute: ignored
        ScopedEnv dirs("XDG_CONFIG_DIRS", nullptr);
        // A home of "/" is replaced by nothing, as "//.config/" would come out otherwise.
        EXPECT_EQ(utf8(CSystem::getPreferencesFolder(true)), (home == "/" ? "" : home) + "/.config/");
        EXPECT_EQ(utf8(CSystem::getSharedPreferencesFolder()), "/etc/xdg/");
    }
}

namespace {

// The home folder of the current user from the password database, in the form homeFolder() is
// expected to give: no trailing slashes except for "/" itself, and empty when there is no entry.
std::string passwordHome()
{
    const passwd* pw = getpwuid(getuid());
    std::string home = pw && pw->pw_dir ? pw->pw_dir : "";
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    return home;
}

} // namespace

// The user's home and configuration folders: the environment first, as desktops do, the password database only
// when HOME is unset or not absolute.
TEST(SystemPreferences, HomeAndConfigFollowTheEnvironmentBeforeThePasswordDatabase)
{
    const std::string db = passwordHome();
    ASSERT_FALSE(db.empty());
    const std::string dbConfig = (db == "/" ? "" : db) + "/.config";
    struct Case
    {
        const char* xdg;  // null: unset
        const char* home; // null: unset
        std::string homeFolder;
        std::string configRoot;
    };
    // An absolute XDG_CONFIG_HOME wins; an empty or relative one is ignored and .config under the
    // home folder is used. Trailing slashes are removed here, unlike in the CSystem folders above,
    // which end in one.
    const Case cases[] = {
        {"/x/cfg/", "/h/someone", "/h/someone", "/x/cfg"},
        {nullptr, "/h/someone/", "/h/someone", "/h/someone/.config"},
        {"relative/cfg", "/h/someone", "/h/someone", "/h/someone/.config"},
        {"", "/h/someone", "/h/someone", "/h/someone/.config"},
        {nullptr, "/", "/", "/.config"},
        {nullptr, nullptr, db, dbConfig},
        {nullptr, "relative/home", db, dbConfig},
        {nullptr, "", db, dbConfig},
    };
    for (const Case& c : cases)
    {
        // Both variables are restored at the end of each turn, so no row sees the settings of the
        // one before.
        ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        // Null must not be added to a string, and the marker keeps an unset variable apart from an
        // empty one in the failure message.
        const std::string what = std::string("XDG_CONFIG_HOME=") + (c.xdg ? c.xdg : "<unset>") +
                                 " HOME=" + (c.home ? c.home : "<unset>");
        EXPECT_EQ(ulm::platform::homeFolder(), c.homeFolder) << what;
        EXPECT_EQ(ulm::platform::userConfigRoot(), c.configRoot) << what;
    }
}

TEST(SystemUuid, ParseUuid)
{
    struct Case
    {
        const char* text;
        bool ok;
        // The expected bytes 0 and 15, which are checked after a failure too.
        uint8_t first, last;
    };
    const Case cases[] = {
        {"0123abcd-4567-89EF-0123-456789abcdef", true, 0x01, 0xEF},
        {"0123abcdX4567Y89EFZ0123!456789abcdef", true, 0x01, 0xEF}, // the dash positions are not looked at
        {"0123abcd-4567-89EF-0123-456789abcdef trailing", true, 0x01, 0xEF},
        {"0123abcd-4567-89EF-0123-456789abcde", false, 0, 0}, // 35 characters
        {"", false, 0, 0},
        {"0123abcd-4567-89EF-0123-456789abcdeg", false, 0x01, 0xE0}, // the bytes read so far stay
        {"g123abcd-4567-89EF-0123-456789abcdef", false, 0x00, 0x00},
    };
    for (const Case& c : cases)
    {
        uint8_t bytes[16];
        // The filler shows what the call writes: text that is too short must still leave zeros,
        // not 0xAA. With "...cdeg" the last byte becomes 0xE0, because its first digit was stored
        // before the bad one was met.
        memset(bytes, 0xAA, sizeof bytes);
        EXPECT_EQ(CSystem::parseUuid(CString(c.text), bytes), c.ok) << c.text;
        EXPECT_EQ(bytes[0], c.first) << c.text;
        EXPECT_EQ(bytes[15], c.last) << c.text;
    }
    uint8_t bytes[16];
    ASSERT_TRUE(CSystem::parseUuid(CString("00112233-4455-6677-8899-aAbBcCdDeEfF"), bytes));
    const uint8_t expected[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                  0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    EXPECT_EQ(memcmp(bytes, expected, 16), 0);
    // A bad digit keeps the digits read before it.
    ASSERT_FALSE(CSystem::parseUuid(CString("0011223x-4455-6677-8899-aabbccddeeff"), bytes));
    EXPECT_EQ(bytes[2], 0x22);
    // The pair "3x" leaves only its high digit. The array still held 0x33 and 0x44 here from the
    // parse before, so 0x30 and the 0x00 after it also show that old contents are cleared.
    EXPECT_EQ(bytes[3], 0x30);
    EXPECT_EQ(bytes[4], 0x00);
}

TEST(SystemMessages, NoticesAndAlertsGoToTheLogAndStandardError)
{
    // Has to exist before the calls below, whose log lines it collects.
    ulm_test::RecordingSink sink;
    ::testing::internal::CaptureStderr();
    CSystem::showNotice(CString("Title"), CString::fromUtf8("Caf\xC3\xA9 closed"), 1);
    // The alert returns false here, and both button texts appear only in the printed line.
    EXPECT_FALSE(CSystem::showAlert(CString("Sure?"), CString("Delete it"), CString("OK"), CString("Cancel")));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Caution: Title: Caf\xC3\xA9 closed\nAlert: Sure?: Delete it [OK / Cancel]\n");
    // The same text in two forms: standard error gets the é as UTF-8, two bytes, while the
    // recorded lines hold it as the single byte 0xE9.
    EXPECT_EQ(sink.lines(), (std::vector<std::string>{"Caution: Title: Caf\xE9 closed",
                                                      "Alert: Sure?: Delete it [OK / Cancel]"}));
}

TEST(SystemMessages, FatalIssueIsLoggedAndReleased)
{
    ulm_test::RecordingSink sink;
    // The message must come out as "Broken pipe.": the leading @ key is removed and %1 is replaced
    // by the argument.
    CError* err = ULM_ERROR(nullptr, "Core/CThread", ulm::emptyString(), "@ulmstr_A_b_C Broken %1.", "pipe");
    ::testing::internal::CaptureStderr();
    CSystem::showFatalIssue(err);
    const std::string out = ::testing::internal::GetCapturedStderr();
    // The call takes over the chain and sets the caller's pointer to null, which the second call
    // below relies on.
    EXPECT_EQ(err, nullptr);
    const auto lines = sink.lines();
    // Fatal on a mismatch, because the lines are indexed next.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Application Message: An issue has happened when executing the vendor's application.");
    EXPECT_EQ(lines[1], "Broken pipe.");
    // The whole output has to match, so extra lines fail the test. The number after the source
    // name is left open, so that edits to this file do not break the check.
    EXPECT_TRUE(std::regex_match(out, std::regex(R"(Application Message: .*\nBroken pipe\.\nCore/CThread\( \d+ \)\n)")))
        << out;

    ::testing::internal::CaptureStderr();
    CSystem::showFatalIssue(err); // without a chain
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("<no details>\n"), std::string::npos);
    EXPECT_EQ(sink.lines().back(), "<no details>");
}

TEST(SystemMessages, PrintErrorAndErrorText)
{
    // A chain whose first line is empty prints nothing.
    CError* err = ULM_ERROR_PASS(nullptr, "Core/CObject", ulm::emptyString());
    ::testing::internal::CaptureStdout();
    CSystem::printError(err);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    // The chain is taken over even when nothing is printed.
    EXPECT_EQ(err, nullptr);

    err = ULM_ERROR(nullptr, "Core/CObject", ulm::emptyString(), "Shown.");
    ::testing::internal::CaptureStdout();
    CSystem::printError(err);
    // Only the leading line break and the message line, 8 characters, are compared; the text after
    // them is left open.
    EXPECT_EQ(::testing::internal::GetCapturedStdout().substr(0, 8), "\nShown.\n");
    EXPECT_EQ(err, nullptr);

    err = ULM_ERROR(nullptr, "Core/CObject", ulm::emptyString(), "Text.");
    EXPECT_EQ(utf8(CSystem::getErrorText(err)).substr(0, 6), "Text.\n");
    EXPECT_EQ(err, nullptr);
    // err is null by now. This gives an empty text, where showFatalIssue reports "<no details>".
    EXPECT_TRUE(CSystem::getErrorText(err).isEmpty());
}
