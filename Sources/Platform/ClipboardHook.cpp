/*
 * Keeps one process-wide list of hooks in the order they were added. Writes and reads of the
 * pasteboard go to the front hook alone, under the list's mutex. With an empty list they do
 * nothing.
 */
#include "Platform/ClipboardHook.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace ulm::platform {

namespace {

struct SHooks
{
    // Held while a hook runs, so that a hook cannot go in the middle of its own call.
    std::recursive_mutex mutex;
    std::vector<ClipboardHook*> hooks;
};

SHooks& hooks()
{
    static SHooks s;
    return s;
}

} // namespace

void addClipboardHook(ClipboardHook* hook)
{
    if (!hook) return;
    SHooks& h = hooks();
    std::lock_guard guard(h.mutex);
    // A repeated add keeps the hook's first place, so one removal is enough.
    if (std::find(h.hooks.begin(), h.hooks.end(), hook) == h.hooks.end()) h.hooks.push_back(hook);
}

void removeClipboardHook(ClipboardHook* hook)
{
    SHooks& h = hooks();
    std::lock_guard guard(h.mutex);
    auto it = std::find(h.hooks.begin(), h.hooks.end(), hook);
    if (it == h.hooks.end()) return;
    // Worked out before the erase, which invalidates the iterator and moves the next hook to the
    // front.
    const bool held = it == h.hooks.begin() && hook->holdsClipboard();
    h.hooks.erase(it);
    if (held && !h.hooks.empty()) h.hooks.front()->takeClipboard();
}

void clipboardWritten()
{
    SHooks& h = hooks();
    std::lock_guard guard(h.mutex);
    if (!h.hooks.empty()) h.hooks.front()->takeClipboard();
}

void clipboardAboutToBeRead()
{
    SHooks& h = hooks();
    std::lock_guard guard(h.mutex);
    if (!h.hooks.empty()) h.hooks.front()->fetchClipboard();
}

} // namespace ulm::platform
