// The process pasteboard mirrored to the X CLIPBOARD selection through one window system's connection and a
// small unmapped window of its own: a write of this process takes the selection and requests are answered from
// the pasteboard (TARGETS, UTF8_STRING, STRING, TEXT); a read while another client holds it converts the
// selection to UTF8_STRING and waits for it at most kFetchTimeoutMs, keeping other events for dispatch. Replies
// in pieces (INCR) are not read, nor is an answer that does not come in time: the text is then empty, and a
// log line says so. Runs on the window system's loop thread.
#pragma once

#include <xcb/xcb.h>

#include "Platform/ClipboardHook.h"

namespace ulm::platform {

struct X11Shared;

class X11Clipboard final : public ClipboardHook
{
public:
    static constexpr int kFetchTimeoutMs = 250;

    explicit X11Clipboard(X11Shared& shared);
    ~X11Clipboard() override;

    void takeClipboard() override;
    void fetchClipboard() override;
    bool holdsClipboard() const override { return m_owner; }

    // A selection event of the connection: handled, true; anything else false.
    bool handle(const xcb_generic_event_t* event);

private:
    void answer(const xcb_selection_request_event_t& request);
    // Waits for the answer to a conversion into property (which becomes none for a refusal); false when none
    // came in time.
    bool waitForConversion(xcb_atom_t& property);
    void readConverted(xcb_atom_t property);

    X11Shared& m_shared;
    xcb_window_t m_window = 0;
    xcb_atom_t m_clipboard = 0, m_targets = 0, m_utf8 = 0, m_text = 0, m_incr = 0;
    // Reads take turns on these properties, so that a late answer to a read that gave up is told apart.
    static constexpr int kPropertyCount = 8;
    xcb_atom_t m_properties[kPropertyCount] = {};
    int m_nextProperty = 0;
    bool m_owner = false;
};

} // namespace ulm::platform
