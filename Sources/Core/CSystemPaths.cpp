// File and folder operations of CSystem.
#include "Core/CSystem.h"

#include "Core/CError.h"
#include "Platform/SystemPaths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace ulm {

namespace {

const char* const kUnit = "Core/CSystem";

bool isSeparator(uint32_t c)
{
    return c == '/' || c == '\\';
}

// The pointer is valid only as long as the buffer. Callers pass a temporary inside the system
// call's own expression, which keeps it alive until the call returns; storing the pointer first
// would leave it dangling.
const char* bytesOf(const CByteBuffer& text)
{
    return reinterpret_cast<const char*>(text.data());
}

// Follows symbolic links, so the result describes the target; folderExists relies on this to
// accept a link to a folder.
bool statPath(const CString& path, struct stat& st)
{
    return ::stat(bytesOf(CSystem::toSystemPath(path)), &st) == 0;
}

} // namespace

CString CSystem::getCurrentFolder()
{
    CString folder = fromSystemText(platform::currentFolder().c_str());
    if (!folder.isEmpty() && folder.at(folder.length() - 1) != '/')
        folder.appendChar('/');
    return folder;
}

// Works on the text alone, apart from asking for the current folder: links are not resolved and
// the path need not exist. With "/w/" current, "a/./b/../c" becomes "/w/a/./b/../c", then
// "/w/a/b/../c", then "/w/a/c".
CString CSystem::getFullPath(const CString& path)
{
    if (path.isEmpty())
        return CString();
    CString full;
    if (!isSeparator(path.at(0)))
    {
        full = getCurrentFolder();
        if (full.isEmpty())
            return full; // a relative path cannot be made absolute
    }
    full.append(path);
    full.replaceAll("\\", "/");
    // A trailing "/." or "/.." is folded like one inside the path; the slash added for it goes again.
    const int32_t n = full.length();
    const bool trailingDots = (n >= 2 && full.at(n - 1) == '.' && full.at(n - 2) == '/') ||
                              (n >= 3 && full.at(n - 1) == '.' && full.at(n - 2) == '.' && full.at(n - 3) == '/');
    if (trailingDots)
        full.append("/");
    // Folded before "/../", which would otherwise take the "." for a folder: "/a/./../b" has to
    // give "/b", not "/a/b". Each search starts anew because matches can overlap, as in "/././".
    const CString dot("/./");
    for (int32_t p = full.find(dot); p >= 0; p = full.find(dot))
        full.replace(p, 3, "/");
    const CString dotDot("/../");
    for (int32_t p = full.find(dotDot); p >= 0; p = full.find(dotDot))
    {
        int32_t q = p - 1;
        while (q >= 0 && full.at(q) != '/')
            --q;
        // No slash lies before this one, so there is no folder to remove: "/../x" becomes "/x".
        if (q < 0)
            full.replace(p, 4, "/");
        else
            full.replace(q + 1, p + 3 - q, ""); // the folder before "/.." goes with it
    }
    // "/a/b/.." was extended to "/a/b/../" and folded to "/a/", which now ends as "/a". A lone "/"
    // is kept, as it is the root itself.
    if (trailingDots && full.length() > 1)
        full.replace(full.length() - 1, 1, "");
    return full;
}

bool CSystem::isFileOlder(const CString& a, const CString& b)
{
    struct stat sa, sb;
    if (!statPath(a, sa) || !statPath(b, sb))
        return true;
    return sa.st_mtim.tv_sec < sb.st_mtim.tv_sec;
}

bool CSystem::getFileTime(const CString& path, uint64_t& seconds)
{
    struct stat st;
    // On failure the caller's seconds stay untouched.
    if (!statPath(path, st))
        return false;
    seconds = uint64_t(st.st_mtim.tv_sec);
    return true;
}

bool CSystem::fileExists(const CString& path)
{
    // Folders pass as well, while a link whose target is gone counts as absent.
    return path.isEmpty() || ::access(bytesOf(toSystemPath(path)), F_OK) == 0;
}

bool CSystem::folderExists(const CString& path)
{
    if (path.isEmpty())
        return true;
    // Asked of the file system, not by listing: a folder may be entered without being listed (another user's
    // home, mode 0711).
    struct stat st;
    return statPath(path, st) && S_ISDIR(st.st_mode);
}

// Builds the path up name by name in acc and creates what is missing on the way. Folders made
// before a failure are not removed again.
bool CSystem::createFolderPath(const CString& path, unsigned mode)
{
    if (path.isEmpty())
        return false;
    const int32_t n = path.length();
    CString acc;
    int32_t i = 0;
    while (i < n)
    {
        int32_t j = i;
        while (j < n && !isSeparator(path.at(j)))
            ++j;
        // A separator at the start of a name is a leading or repeated one; it is copied, and no
        // folder is created for it.
        if (j == i)
        {
            acc.appendChar('/');
            ++i;
            continue;
        }
        acc.append(path.mid(i, j - i));
        // A drive such as "C:" gets its slash before the test, so that "C:/" is looked up, and no
        // second slash afterwards.
        const bool drive = acc.at(acc.length() - 1) == ':';
        if (drive)
            acc.appendChar('/');
        if (!folderExists(acc) && ::mkdir(bytesOf(toSystemPath(acc)), mode_t(mode)) != 0)
        {
            // Someone else may have made it in the meantime.
            if (errno != EEXIST || !folderExists(acc))
                return false;
        }
        if (!drive)
            acc.appendChar('/');
        // Skips the separator that ended the name, as acc already has its slash.
        i = j + 1;
    }
    return true;
}

bool CSystem::removeFile(const CString& path)
{
    // Removes a symbolic link itself, not the file it points to.
    return ::unlink(bytesOf(toSystemPath(path))) == 0;
}

bool CSystem::removeFolder(const CString& path)
{
    return ::rmdir(bytesOf(toSystemPath(path))) == 0;
}

bool CSystem::renameFile(const CString& oldPath, const CString& newPath)
{
    // An existing file at newPath is replaced, and a move to another file system fails.
    return std::rename(bytesOf(toSystemPath(oldPath)), bytesOf(toSystemPath(newPath))) == 0;
}

bool CSystem::matchFileMasks(const CString& name, const CPtrArray<CString>& includeMasks,
                             const CPtrArray<CString>& excludeMasks)
{
    // Exclude masks are tried first and win over include masks. Null entries are skipped, but they
    // still make the include list non-empty: a list of nulls alone lets no name pass.
    const CString lower = name.toLower();
    for (const CString* mask : excludeMasks)
        if (mask && CString::matchWildcard(lower, *mask))
            return false;
    if (includeMasks.isEmpty())
        return true;
    for (const CString* mask : includeMasks)
        if (mask && CString::matchWildcard(lower, *mask))
            return true;
    return false;
}

CError* CSystem::collectFiles(const CString& folder, bool recursive, bool includeFolders, CFileMap& result,
                              const CPtrArray<CString>& includeMasks, const CPtrArray<CString>& excludeMasks)
{
    // An empty folder means the current one, and the keys in the result then begin with "./".
    CString base = folder.isEmpty() ? CString("./") : folder;
    if (!isSeparator(base.at(base.length() - 1)))
        base.appendChar('/');

    DIR* dir = ::opendir(bytesOf(toSystemPath(base)));
    if (!dir)
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CSystem_collectFiles_FolderError Folder '%1' cannot be opened", base);

    CError* error = nullptr;
    while (const dirent* entry = ::readdir(dir))
    {
        const CString name = fromSystemText(entry->d_name);
        // This also drops "." and "..", without which the recursion would enter the same folder
        // again and again.
        if (name.isEmpty() || name.at(0) == '.')
            continue;
        unsigned type = entry->d_type;
        if (type == DT_UNKNOWN)
        {
            // Some file systems do not report the type in the listing.
            struct stat st;
            // Asks about the link, not its target, so that links are passed over here just as they
            // are when the listing reports the type.
            if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
        }
        if (type == DT_REG)
        {
            // The masks see only the bare name, while the key is the whole path.
            if (matchFileMasks(name, includeMasks, excludeMasks))
                result[base + name].name = name;
        }
        else if (type == DT_DIR && recursive)
        {
            const CString path = base + name;
            if (includeFolders)
            {
                // Added before the subfolder is read, so the entry stays in the result even if
                // that folder cannot be opened.
                CFileInfo& info = result[path];
                info.name = name;
                info.isFolder = true;
            }
            error = collectFiles(path + "/", true, includeFolders, result, includeMasks, excludeMasks);
            if (error)
            {
                // Leaves the loop instead of returning, so that the folder handle is still closed.
                // The first failing subfolder ends the whole listing, and files found up to then
                // remain in the result.
                error = ULM_ERROR_PASS(error, kUnit, emptyString());
                break;
            }
        }
    }
    ::closedir(dir);
    return error;
}

CString CSystem::getFileExtension(const CString& name)
{
    // Searched from the end, so "a.tar.gz" gives "gz", a name ending in a point gives an empty
    // text, and "/a.b/c" stops at the slash with none.
    for (int32_t i = name.length() - 1; i >= 0; --i)
    {
        const uint32_t c = name.at(i);
        if (c == '.')
            return name.mid(i + 1).toLower();
        if (isSeparator(c))
            break; // a point in a folder name is no extension
    }
    return CString();
}

void CSystem::normalizePath(CString& path, bool trailingSlash)
{
    // Built apart from path, whose characters are still being read through the span; path is
    // replaced only at the end.
    CString out;
    bool separatorSeen = false;
    bool lastWasSeparator = false;
    int32_t colon = -1;
    const CString::Span s = path.span();
    for (int32_t i = 0; i < s.length; ++i)
    {
        const uint32_t c = s.at(i);
        // Drops every blank up to the first separator, not just leading ones: " my dir/x y" starts
        // as "mydir/x y".
        if (c == ' ' && !separatorSeen)
            continue;
        if (isSeparator(c))
        {
            separatorSeen = true;
            if (!lastWasSeparator)
                out.appendChar('/');
            lastWasSeparator = true;
            continue;
        }
        // The position counts in out, not in the input, because dropped blanks and merged
        // separators shift it.
        if (c == ':')
            colon = out.length();
        out.appendCodePoint(c);
        lastWasSeparator = false;
    }
    // Empty or all-blank input becomes "/", so the character tests below have something to look
    // at.
    if (out.isEmpty())
        out.appendChar('/');
    if (colon >= 0)
    {
        // "C:" ends as "C:/" and "C:x" as "C:/x"; a path with a colon gets no leading slash.
        if (colon == out.length() - 1)
            out.appendChar('/');
        else if (out.at(colon + 1) != '/')
            out.replace(colon + 1, 0, "/");
    }
    else if (out.at(0) != '/')
        out.replace(0, 0, "/");
    if (trailingSlash && out.at(out.length() - 1) != '/')
        out.appendChar('/');
    path = out;
}

} // namespace ulm
