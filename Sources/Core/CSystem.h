// Operating-system services as static operations: where the plug-in bundle lies, text for system calls, file
// and folder operations, the preferences folders, folder listing with wildcard masks, UUID text, notices and
// the fatal-issue handler that every entry point hands the error it cannot return to anybody.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "Core/CArray.h"
#include "Core/CByteBuffer.h"
#include "Core/CMap.h"
#include "Core/CString.h"

namespace ulm {

class CError;

class CSystem
{
public:
    CSystem() = delete;

    // Fills the placeholders %1..%9 of format from arguments (a placeholder past count, or naming a null
    // argument, gives nothing); "%%" gives "%"; "%" and any other character vanish; a final "%" vanishes.
    static CString formatString(const CString& format, const CString* const* arguments, int32_t count);
    static CString formatString(const CString& format, std::initializer_list<const CString*> arguments)
    {
        return formatString(format, arguments.begin(), int32_t(arguments.size()));
    }

    // ---- The bundle

    // Finds the loaded module's ".vst3" bundle folder. Where the module lies in no bundle, the bundle path stays
    // as it was. The bundle folder is set once, from the first bundle path found.
    static void initBundlePaths();
    // Frees the bundle paths and the injected preferences roots (the bundle path row's teardown).
    static void releasePaths() noexcept;
    // The bundle folder ("…/Name.vst3", no trailing "/"), and the folder holding it (ending in "/").
    static const CString& bundlePath();
    static const CString& bundleFolder();
    // The nearest enclosing "Name.vst3" folder of a module file's path, or empty.
    static CString findBundlePath(const CString& modulePath);

    // ---- Text for the system: UTF-8 with a terminating zero byte counted in the size

    // A UTF-16 surrogate pair held as two characters is written as the one character it stands for; a lone
    // surrogate and values above U+10FFFF are left out.
    static CByteBuffer toSystemText(const CString& text);
    static CString fromSystemText(const char* utf8);
    // toSystemText with every "\" written as "/".
    static CByteBuffer toSystemPath(const CString& path);

    // ---- Paths and files. Failures give false (or empty) with errno as the system set it.

    // Absolute with "\" as "/", "/./" folded and "/../" taking the folder before it; empty when path is empty or
    // the current folder is unknown.
    static CString getFullPath(const CString& path);
    // The working folder ending in "/", or empty.
    static CString getCurrentFolder();
    // True when either time is unknown, else whether a was modified in an earlier second than b.
    static bool isFileOlder(const CString& a, const CString& b);
    // Modification time in seconds since the epoch.
    static bool getFileTime(const CString& path, uint64_t& seconds);
    // An empty path counts as present (the current folder).
    static bool fileExists(const CString& path);
    // A folder, or a link to one, whether or not it may be listed.
    static bool folderExists(const CString& path);

    // Preferences folders, ending in "/": the user's configuration folder and the system-wide one. Empty when
    // unknown.
    static CString getUserPreferencesFolder();
    static CString getSharedPreferencesFolder();
    static CString getPreferencesFolder(bool userDomain);
    // Replaces the roots the two folders come from (tests); an empty root goes back to the system's.
    static void setPreferencesRoots(const CString& user, const CString& shared);

    // Creates every missing folder along path, with permissions mode (less the umask); folders that exist keep
    // theirs. Can be repeated. False for an empty path or a failed mkdir.
    static bool createFolderPath(const CString& path, unsigned mode = 0755);
    static bool removeFile(const CString& path);
    // Only an empty folder.
    static bool removeFolder(const CString& path);
    static bool renameFile(const CString& oldPath, const CString& newPath);

    struct CFileInfo
    {
        CString name;
        bool isFolder = false;
    };
    using CFileMap = CMap<CString, CFileInfo>;

    // Adds the files of folder that pass the masks to result, keyed by their paths; entries whose names begin
    // with "." and symbolic links are passed over. With recursive, subfolders are entered (and added as folder
    // entries with includeFolders); masks never apply to folders. Masks are lower case and matched against the
    // lower-cased name.
    static CError* collectFiles(const CString& folder, bool recursive, bool includeFolders, CFileMap& result,
                                const CPtrArray<CString>& includeMasks, const CPtrArray<CString>& excludeMasks);
    // False when an exclude mask matches; true without include masks or when one matches.
    static bool matchFileMasks(const CString& name, const CPtrArray<CString>& includeMasks,
                               const CPtrArray<CString>& excludeMasks);
    // The lower-cased text after the last "." of the file name (folders do not count), or empty.
    static CString getFileExtension(const CString& name);
    // Drops blanks before the first separator, writes separators as single "/", makes the path start with "/"
    // (or a drive "X:/"), and with trailingSlash ends it with "/".
    static void normalizePath(CString& path, bool trailingSlash);

    // ---- Messages for the user. Nothing is shown on screen: they go to the log and the standard error.

    // level 0 note, 1 caution, 2 plain.
    static void showNotice(const CString& title, const CString& message, uint32_t level);
    // Nobody can answer, so the default button is never chosen: false.
    static bool showAlert(const CString& title, const CString& message, const CString& defaultButton,
                          const CString& alternateButton);
    // Logs the chain (or "<no details>") with the fatal-issue heading, repeats it on the standard error and
    // releases it. Never ends the process.
    static void showFatalIssue(CError*& chain);
    // Prints the chain to the standard output when its first line is not empty; releases it.
    static void printError(CError*& chain);
    // The chain's text (empty without one); releases it.
    static CString getErrorText(CError*& chain);

    // Reads the 8-4-4-4-12 hexadecimal form into 16 bytes, left to right; the four dash positions are not
    // looked at and characters after the 36th are ignored. The bytes are cleared first; on a bad digit the
    // bytes read so far stay.
    static bool parseUuid(const CString& text, uint8_t bytes[16]);
};

} // namespace ulm
