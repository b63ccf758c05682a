#include "Platform/SystemPaths.h"

#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace ulm::platform {

namespace {

std::string withoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

std::string currentFolder()
{
    std::vector<char> buf(1024);
    while (!getcwd(buf.data(), buf.size()))
    {
        if (errno != ERANGE || buf.size() >= (1u << 20))
            return {};
        buf.resize(buf.size() * 2);
    }
    return buf.data();
}

std::string modulePathOf(const void* address)
{
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname || !*info.dli_fname)
        return {};
    std::string path = info.dli_fname;
    if (path[0] != '/')
    {
        // Loaded by a relative name: relative to the folder the process was in, which is the best guess left.
        const std::string cwd = currentFolder();
        if (cwd.empty())
            return {};
        path = cwd + (cwd.back() == '/' ? "" : "/") + path;
    }
    return path;
}

namespace {

// The password database's entry for uid, its strings in buf; null when there is none.
const passwd* passwordEntry(uid_t uid, passwd& pw, std::vector<char>& buf)
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    buf.resize(size > 0 ? size_t(size) : 4096);
    passwd* found = nullptr;
    int rc;
    while ((rc = getpwuid_r(uid, &pw, buf.data(), buf.size(), &found)) == ERANGE && buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    return rc == 0 ? found : nullptr;
}

} // namespace

std::string homeFolder()
{
    // The desktop's convention: the environment names the home; the password database only stands in when it
    // does not (a daemon's empty environment, a relative value).
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return withoutTrailingSlashes(home);
    passwd pw{};
    std::vector<char> buf;
    const passwd* found = passwordEntry(getuid(), pw, buf);
    if (!found || !found->pw_dir || found->pw_dir[0] != '/')
        return {};
    return withoutTrailingSlashes(found->pw_dir);
}

std::string userNameOf(unsigned uid)
{
    passwd pw{};
    std::vector<char> buf;
    const passwd* found = passwordEntry(uid_t(uid), pw, buf);
    return found && found->pw_name ? std::string(found->pw_name) : std::string();
}

std::string userConfigRoot()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/')
        return withoutTrailingSlashes(xdg);
    const std::string home = homeFolder();
    if (home.empty())
        return {};
    return (home == "/" ? "" : home) + "/.config";
}

std::string sharedConfigRoot()
{
    if (const char* dirs = std::getenv("XDG_CONFIG_DIRS"))
    {
        const std::string list = dirs;
        size_t start = 0;
        while (start <= list.size())
        {
            size_t end = list.find(':', start);
            if (end == std::string::npos)
                end = list.size();
            if (end > start && list[start] == '/')
                return withoutTrailingSlashes(list.substr(start, end - start));
            start = end + 1;
        }
    }
    return "/etc/xdg";
}

} // namespace ulm::platform
