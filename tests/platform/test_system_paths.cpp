// The user's home and configuration folders: the environment first, as desktops do, the password database only
// when HOME is unset or not absolute.
#include "Platform/SystemPaths.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Sets or unsets a variable for its life, then puts the old value back.
class ScopedEnv
{
public:
    // The name pointer is kept as it is, not copied, so it must outlive the object; the test
    // passes string literals.
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        // The old value is copied into a string before any change, because setenv and unsetenv may
        // invalidate what getenv returned.
        if (const char* old = std::getenv(name))
            m_old = old;
        // Null and "" differ here: null removes the variable, "" leaves it set but empty, and the
        // cases below use both.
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
    const char* m_name;
    std::optional<std::string> m_old;
};

// Trailing slashes are cut so that the result compares equal to a cleaned path: "/home/a//"
// becomes "/home/a", while a lone "/" stays. No entry or no folder gives "".
std::string passwordHome()
{
    const passwd* pw = getpwuid(getuid());
    std::string home = pw && pw->pw_dir ? pw->pw_dir : "";
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    return home;
}

TEST(SystemPaths, HomeAndConfigFollowTheEnvironmentBeforeThePasswordDatabase)
{
    const std::string db = passwordHome();
    ASSERT_FALSE(db.empty());
    // A root home adds nothing before the slash, giving "/.config" and not "//.config".
    const std::string dbConfig = (db == "/" ? "" : db) + "/.config";
    struct Case
    {
        const char* xdg;  // null: unset
        const char* home; // null: unset
        std::string homeFolder;
        std::string configRoot;
    };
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
        // Both guards end with each turn of the loop, so every case starts from the environment
        // the test was given.
        ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        const std::string what = std::string("XDG_CONFIG_HOME=") + (c.xdg ? c.xdg : "<unset>") +
                                 " HOME=" + (c.home ? c.home : "<unset>");
        EXPECT_EQ(ulm::platform::homeFolder(), c.homeFolder) << what;
        EXPECT_EQ(ulm::platform::userConfigRoot(), c.configRoot) << what;
    }
}

} // namespace
