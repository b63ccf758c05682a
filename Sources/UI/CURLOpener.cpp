/*
 * Hands the "url" attribute to a platform launcher when "open-url" arrives, and turns a failure
 * into a log line and a message for the user. The launcher is either the shared one stored by
 * setLauncher or one made for the single call. Failures end here: the handler returns null to its
 * caller in every case.
 */
#include "UI/CURLOpener.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include "Core/CByteBuffer.h"
#include "Core/CProcessGlobal.h"
#include "Core/CUIEventBridge.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CURLOpener";

struct LauncherSlot
{
    std::mutex mutex;
    std::shared_ptr<platform::UrlLauncher> launcher;
};

// Only built when a test sets a launcher.
constinit CProcessGlobal<LauncherSlot> g_launcher;

} // namespace

CObject* CURLOpener::create() { return new CURLOpener; }

void CURLOpener::setupClass(CClassRecord& record)
{
    CObject::setupClass(record);
    ULM_BIND_EVENT_ARGS(record, kUnit, CURLOpener, "open-url", onOpenUrl);
}

void CURLOpener::setLauncher(std::shared_ptr<platform::UrlLauncher> launcher)
{
    LauncherSlot& slot = g_launcher.get();
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.launcher = std::move(launcher);
}

// Only blanks are replaced, so "a b" becomes "a%20b"; a "%20" already present stays as it is.
CString CURLOpener::prepareUrl(const CString& url)
{
    CString prepared = url;
    prepared.replaceAll(" ", "%20");
    return prepared;
}

CError* CURLOpener::onOpenUrl(CAttributeMap&)
{
    const CString url = prepareUrl(getAttrString("url"));
    CByteBuffer utf8;
    url.toUtf8(utf8);
    // The length search is bounded by the buffer's size, so it needs no terminating zero; if there
    // is one, the text ends before it.
    const std::string text(reinterpret_cast<const char*>(utf8.data()), strnlen(reinterpret_cast<const char*>(utf8.data()), utf8.size()));

    std::shared_ptr<platform::UrlLauncher> launcher;
    if (LauncherSlot* slot = g_launcher.find())
    {
        // The lock covers only the copy of the pointer. The copy keeps the launcher alive through
        // open, even if setLauncher replaces it meanwhile.
        std::lock_guard<std::mutex> lock(slot->mutex);
        launcher = slot->launcher;
    }
    if (!launcher)
        launcher.reset(new platform::SpawnUrlLauncher(CUIEventBridge::loopOf(*this)));
    const int result = launcher->open(text);
    if (result == 0)
        return nullptr;
    // The result is an errno value: EINVAL and ENOENT get texts of their own, any other goes
    // through strerror.
    const CString why = result == EINVAL ? CString("it is empty or begins with '-'.")
                        : result == ENOENT
                            ? CString("no program that opens web pages (xdg-open) was found. Install xdg-utils, or "
                                      "open the address in a browser yourself.")
                            : CString("the desktop's opener could not be started (") +
                                  CString(std::strerror(result)) + ").";
    logWithContext(CString("URL '") + url + "' not opened: " + why, getFullName());
    // The user clicked for the page: the nearest view above (views bind "show-message") says why nothing came.
    const CString showMessage("show-message");
    // The walk starts at the parent and stops at the first object whose class binds the event. If
    // none does, the log line above is the only notice.
    for (CObject* o = getParent(); o; o = o->getParent())
        if (const CEventHandlerMap* events = o->getClassEventHandlers(); events && events->find(showMessage))
        {
            CAttributeMap arguments;
            arguments.getOrAdd("title").setLiteralString(CString("Page not opened"));
            arguments.getOrAdd("message").setLiteralString(CString("The page ") + url + " could not be opened: " + why);
            // An error from showing the message is logged and dropped, so it cannot turn a page
            // that did not open into a failed event.
            ULM_ERROR_LOG_DROP(o->runEvent(showMessage, arguments), kUnit, getFullName());
            break;
        }
    return nullptr;
}

} // namespace ulm
