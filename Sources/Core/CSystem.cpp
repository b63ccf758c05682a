/*
 * Fills numbered placeholders in text, converts between CString and the zero-terminated UTF-8 that
 * system calls take, and keeps two pieces of process-wide state: the bundle paths and the
 * preferences roots. The bundle accessors give empty strings until initBundlePaths has found a
 * bundle, and releasePaths drops both pieces of state. The preferences roots are read and written
 * under a mutex, while the bundle paths have no lock. Messages for the user go to the log first
 * and then, through toSystemText and a single write, to the standard error. The functions that
 * take an error chain by reference read it before they release it.
 */
#include "Core/CSystem.h"

#include "Core/CConsole.h"
#include "Core/CError.h"
#include "Core/CProcessGlobal.h"
#include "Platform/SafeWrite.h"
#include "Platform/SystemPaths.h"

#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace ulm {

// Works in one pass, and inserted arguments are not scanned again: a "%2" inside argument 1 stays
// as text. Only one digit is read, so "%10" gives argument 1 followed by "0".
CString CSystem::formatString(const CString& format, const CString* const* arguments, int32_t count)
{
    CString result;
    const CString::Span f = format.span();
    for (int32_t i = 0; i < f.length; ++i)
    {
        const uint32_t c = f.at(i);
        // A zero character ends the format even when the span is longer.
        if (c == 0)
            break;
        if (c != '%')
        {
            result.appendCodePoint(c);
            continue;
        }
        const uint32_t next = i + 1 < f.length ? f.at(i + 1) : 0;
        if (next == 0)
            break; // a final "%" vanishes
        // Steps onto the marker character; the loop's own increment then passes it.
        ++i;
        if (next == '%')
            result.appendChar('%');
        else if (next >= '1' && next <= '9')
        {
            const int32_t k = int32_t(next - '1');
            if (k < count && arguments && arguments[k])
                result.append(*arguments[k]);
        }
        // any other character vanishes with its "%"
    }
    return result;
}

// ---- The bundle

namespace {

struct BundlePaths
{
    CString path;
    CString folder;
};

constinit CProcessGlobal<BundlePaths> g_bundlePaths;

// An address inside this module: the bundle is found from the file the loader took it from.
const char g_moduleMarker = 0;

// Gives -1 without a slash, so that adding 1 yields the start of the last name in either case.
int32_t lastSlash(const CString& path)
{
    for (int32_t i = path.length() - 1; i >= 0; --i)
        if (path.at(i) == '/')
            return i;
    return -1;
}

} // namespace

// The reference points into the process-wide storage, so it must not be kept past releasePaths.
const CString& CSystem::bundlePath()
{
    const BundlePaths* paths = g_bundlePaths.find();
    return paths ? paths->path : emptyString();
}

const CString& CSystem::bundleFolder()
{
    const BundlePaths* paths = g_bundlePaths.find();
    return paths ? paths->folder : emptyString();
}

// Cuts one name off the end per pass, before testing, so the module's own file name is never taken
// for a bundle. "/a/X.vst3/Contents/X.so" becomes "/a/X.vst3/Contents", then "/a/X.vst3", which is
// returned.
CString CSystem::findBundlePath(const CString& modulePath)
{
    const CString kSuffix(".vst3");
    CString path = modulePath;
    for (;;)
    {
        const int32_t slash = lastSlash(path);
        // No slash is left, or only the one of the root: there is no further parent to test, and
        // the loop ends here.
        if (slash <= 0)
            return CString();
        path.setLength(slash, true); // the parent folder
        const int32_t nameStart = lastSlash(path) + 1;
        const int32_t nameLength = path.length() - nameStart;
        // "Name.vst3"; a folder named only ".vst3" (the user's plug-in folder) is no bundle.
        if (nameLength > kSuffix.length() && path.mid(path.length() - kSuffix.length()) == kSuffix)
            return path;
    }
}

void CSystem::initBundlePaths()
{
    const std::string module = platform::modulePathOf(&g_moduleMarker);
    const CString found = findBundlePath(fromSystemText(module.c_str()));
    BundlePaths& paths = g_bundlePaths.get();
    CString& path = paths.path;
    if (!found.isEmpty())
        path = found;
    // Filled only while empty, so a later call that finds another bundle changes the path but not
    // the folder. For "/a/X.vst3" the last slash is at 2 and the first three characters, "/a/",
    // are kept; an empty path has no slash and leaves the folder empty.
    CString& folder = paths.folder;
    if (folder.isEmpty())
    {
        const int32_t slash = lastSlash(path);
        if (slash >= 0)
            folder = path.mid(0, slash + 1);
    }
}

// ---- Text for the system

namespace {

bool isHighSurrogate(uint32_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}

bool isLowSurrogate(uint32_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Text that came as UTF-16 may hold a pair for a character beyond U+FFFF: it becomes that one character, so the
// UTF-8 encoder (which drops surrogates) keeps it.
CString joinSurrogatePairs(const CString& text)
{
    // Narrow text holds values up to 0xFF only, so it cannot contain a surrogate.
    if (!text.isWide())
        return text;
    const CString::Span s = text.span();
    int32_t i = 0;
    while (i < s.length && !isHighSurrogate(s.at(i)))
        ++i;
    // A pair has to begin with a high surrogate, so without one there is nothing to join, even if
    // a lone low one is present.
    if (i == s.length)
        return text;
    CString joined = text.mid(0, i);
    for (; i < s.length; ++i)
    {
        const uint32_t c = s.at(i);
        if (isHighSurrogate(c) && i + 1 < s.length && isLowSurrogate(s.at(i + 1)))
        {
            // Each half carries ten bits above the 0x10000 base. For 0xD83D and 0xDE00 that is
            // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            joined.appendCodePoint(0x10000 + ((c - 0xD800) << 10) + (s.at(i + 1) - 0xDC00));
            // The low half has been used; without this step it would be appended a second time.
            ++i;
        }
        else
            joined.appendCodePoint(c);
    }
    return joined;
}

} // namespace

CByteBuffer CSystem::toSystemText(const CString& text)
{
    CByteBuffer out;
    joinSurrogatePairs(text).toUtf8(out);
    return out;
}

CByteBuffer CSystem::toSystemPath(const CString& path)
{
    CByteBuffer out;
    CString::replaceChar(joinSurrogatePairs(path), '\\', '/').toUtf8(out);
    return out;
}

CString CSystem::fromSystemText(const char* utf8)
{
    CString text;
    if (utf8)
        text.setUtf8(utf8);
    return text;
}

// ---- Preferences

namespace {

struct PreferencesRoots
{
    std::mutex mutex;
    CString user;
    CString shared;
};

constinit CProcessGlobal<PreferencesRoots> g_preferencesRoots;

PreferencesRoots& preferencesRoots()
{
    return g_preferencesRoots.get();
}

} // namespace

void CSystem::setPreferencesRoots(const CString& user, const CString& shared)
{
    PreferencesRoots& roots = preferencesRoots();
    std::lock_guard<std::mutex> lock(roots.mutex);
    roots.user = user;
    roots.shared = shared;
}

CString CSystem::getPreferencesFolder(bool userDomain)
{
    // Copied under the lock, so the system lookup and the string work below run without holding
    // it.
    CString root;
    {
        PreferencesRoots& roots = preferencesRoots();
        std::lock_guard<std::mutex> lock(roots.mutex);
        root = userDomain ? roots.user : roots.shared;
    }
    if (root.isEmpty())
        root = fromSystemText((userDomain ? platform::userConfigRoot() : platform::sharedConfigRoot()).c_str());
    // An unknown root stays empty instead of turning into "/"; the test also guards the access to
    // the last character.
    if (root.isEmpty())
        return root;
    if (root.at(root.length() - 1) != '/')
        root.appendChar('/');
    return root;
}

void CSystem::releasePaths() noexcept
{
    g_bundlePaths.release();
    g_preferencesRoots.release();
}

CString CSystem::getUserPreferencesFolder()
{
    return getPreferencesFolder(true);
}

CString CSystem::getSharedPreferencesFolder()
{
    return getPreferencesFolder(false);
}

// ---- Messages for the user

namespace {

const char* const kFatalTitle = "Application Message";
const char* const kFatalText = "An issue has happened when executing the vendor's application.";

// One write, so that lines of other threads do not cut into it.
void writeStandardError(const CString& text)
{
    const CByteBuffer utf8 = CSystem::toSystemText(text);
    // The write below goes straight to the descriptor, so text still buffered in stderr has to
    // leave first to keep its place.
    std::fflush(stderr);
    // The size counts the terminating zero byte, which is not to be printed.
    platform::writeAllNoSigpipe(STDERR_FILENO, utf8.data(), utf8.size() - 1);
}

} // namespace

void CSystem::showNotice(const CString& title, const CString& message, uint32_t level)
{
    static const char* const kLevels[] = {"Note", "Caution", "Notice"};
    // Levels past the table fall back to its last entry. Level 1 with title "Disk" and message
    // "Full" gives "Caution: Disk: Full".
    CString line(level < 3 ? kLevels[level] : kLevels[2]);
    line.append(": ");
    line.append(title);
    line.append(": ");
    line.append(message);
    // Logged before the newline is added; only the standard error gets the line break.
    CConsole::printLog(line);
    line.appendChar('\n');
    writeStandardError(line);
}

bool CSystem::showAlert(const CString& title, const CString& message, const CString& defaultButton,
                        const CString& alternateButton)
{
    CString line("Alert: ");
    line.append(title);
    line.append(": ");
    line.append(message);
    line.append(" [");
    line.append(defaultButton);
    if (!alternateButton.isEmpty())
    {
        line.append(" / ");
        line.append(alternateButton);
    }
    line.append("]");
    CConsole::printLog(line);
    line.appendChar('\n');
    writeStandardError(line);
    return false;
}

void CSystem::showFatalIssue(CError*& chain)
{
    CString heading(kFatalTitle);
    heading.append(": ");
    heading.append(kFatalText);
    CConsole::printLog(heading);
    CString details;
    if (chain)
    {
        // Logging and fetching the text both need the chain, so the release comes last; details is
        // what remains for the standard error.
        CError::log(chain);
        details = CError::getText(chain);
        CError::release(chain);
    }
    else
    {
        // Carries its own newline, as nothing is appended after the details.
        details = CString("<no details>\n");
        CConsole::printLog(CString("<no details>"));
    }
    heading.appendChar('\n');
    heading.append(details);
    writeStandardError(heading);
}

void CSystem::printError(CError*& chain)
{
    if (!chain)
        return;
    // A chain with an empty first line prints nothing, but is still released below.
    if (chain->lineCount() > 0 && !chain->line(0).isEmpty())
        CError::print(chain);
    CError::release(chain);
}

CString CSystem::getErrorText(CError*& chain)
{
    CString text = CError::getText(chain);
    CError::release(chain);
    return text;
}

// ---- UUID text

bool CSystem::parseUuid(const CString& text, uint8_t bytes[16])
{
    // The digits are combined into the bytes with OR, so the bytes must start at zero.
    for (int i = 0; i < 16; ++i)
        bytes[i] = 0;
    if (text.length() < 36)
        return false;
    int digit = 0;
    for (int32_t pos = 0; pos < 36; ++pos)
    {
        if (pos == 8 || pos == 13 || pos == 18 || pos == 23)
            continue;
        const uint32_t c = text.at(pos);
        uint8_t value;
        if (c >= '0' && c <= '9')
            value = uint8_t(c - '0');
        else if (c >= 'A' && c <= 'F')
            value = uint8_t(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            value = uint8_t(c - 'a' + 10);
        else
            return false;
        // The first digit of a pair fills the high half and the second the low half: "3" then "f"
        // gives 0x30, then 0x3F. The 36 positions less four dashes leave 32 digits, so the index
        // ends at 15.
        bytes[digit / 2] |= (digit % 2 == 0) ? uint8_t(value << 4) : value;
        ++digit;
    }
    return true;
}

} // namespace ulm
