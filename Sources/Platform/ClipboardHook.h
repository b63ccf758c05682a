// The system clipboard behind the process pasteboard: while an editor is attached its window system mirrors the
// pasteboard to the system's clipboard (the X CLIPBOARD selection). Hooks are added as editors attach; the
// earliest one still there serves. Without a hook the pasteboard is the clipboard. Any thread.
#pragma once

namespace ulm::platform {

class ClipboardHook
{
public:
    virtual ~ClipboardHook() = default;
    // The pasteboard now holds text of this process: take the system clipboard.
    virtual void takeClipboard() = 0;
    // Before a read: when another client holds the system clipboard, bring its text into the pasteboard.
    virtual void fetchClipboard() = 0;
    // True while this process holds the system clipboard through this hook.
    virtual bool holdsClipboard() const = 0;
};

// The hook is not owned; remove it before it goes. A hook that goes while it held the clipboard hands it to the
// next one.
void addClipboardHook(ClipboardHook* hook);
void removeClipboardHook(ClipboardHook* hook);

// What the clipboard's users call around the pasteboard.
void clipboardWritten();
void clipboardAboutToBeRead();

} // namespace ulm::platform
