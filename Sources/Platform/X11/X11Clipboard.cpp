/*
 * Serves reads and writes of the process pasteboard through the X selection protocol. On the way
 * out, the selection is claimed first and text is converted only when another client requests it;
 * on the way in, a conversion is requested, waited for and stored in the pasteboard. The ownership
 * flag ties the two together: while it is set, reads skip the server and requests are answered,
 * and a clear event resets it. The wait runs its own small event loop, which answers selection
 * requests itself and queues unrelated events for later dispatch.
 */
#include "Platform/X11/X11Clipboard.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/Pasteboard.h"
#include "Platform/X11/X11Internal.h"

namespace ulm::platform {

namespace {

constexpr const char* kUtf8Type = "public.utf8-plain-text";
constexpr const char* kPlainType = "public.plain-text";

// Each Latin-1 byte is its own code point, so bytes from 0x80 up become two UTF-8 bytes: 0xE9
// gives 0xC3 0xA9.
std::string latin1ToUtf8(const uint8_t* bytes, size_t size)
{
    std::string out;
    for (size_t i = 0; i < size; ++i)
    {
        const uint8_t b = bytes[i];
        if (b < 0x80)
            out += char(b);
        else
        {
            out += char(0xC0 | (b >> 6));
            out += char(0x80 | (b & 0x3F));
        }
    }
    return out;
}

// Characters past U+00FF become "?"; a broken sequence gives one "?" for its first byte.
std::string utf8ToLatin1(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size();)
    {
        const uint8_t b = uint8_t(text[i]);
        if (b < 0x80)
        {
            out += char(b);
            ++i;
            continue;
        }
        // A length of 1 here marks a byte that cannot start a sequence, such as a stray
        // continuation byte; ASCII was dealt with above.
        size_t length = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
        if (length == 1 || i + length > text.size())
        {
            out += '?';
            ++i;
            continue;
        }
        // The shift keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four. For 0xC3 0xA9 that is 3, then 3 << 6 | 0x29 = 0xE9, which fits Latin-1.
        uint32_t code = b & (0x7F >> length);
        for (size_t k = 1; k < length; ++k)
            code = (code << 6) | (uint8_t(text[i + k]) & 0x3F);
        out += code <= 0xFF ? char(code) : '?';
        i += length;
    }
    return out;
}

// The pasteboard's text as UTF-8: the first text flavour of the first item that has one.
std::string pasteboardText()
{
    for (const PasteboardItem& item : Pasteboard::clipboard().items())
        for (const PasteboardFlavor& flavor : item.flavors)
        {
            // Whichever of the two types comes first within an item wins; UTF-8 is not preferred
            // over an earlier plain flavour.
            if (flavor.type == kUtf8Type) return std::string(flavor.data.begin(), flavor.data.end());
            if (flavor.type == kPlainType) return latin1ToUtf8(flavor.data.data(), flavor.data.size());
        }
    return {};
}

void setPasteboardText(const std::string& utf8)
{
    // Clearing comes first so that an empty text also replaces what was there, which the failed
    // reads below rely on.
    Pasteboard& board = Pasteboard::clipboard();
    board.clear();
    board.putItemFlavor(1, kUtf8Type, utf8.data(), utf8.size());
}

} // namespace

X11Clipboard::X11Clipboard(X11Shared& shared) : m_shared(shared)
{
    const x11::Api& api = shared.api;
    xcb_connection_t* c = shared.c;
    // Names and atoms are parallel lists: entry i of one belongs to entry i of the other, so both
    // must grow together and in the same order.
    std::vector<std::string> names{"CLIPBOARD", "TARGETS", "UTF8_STRING", "TEXT", "INCR"};
    std::vector<xcb_atom_t*> atoms{&m_clipboard, &m_targets, &m_utf8, &m_text, &m_incr};
    for (int i = 0; i < kPropertyCount; ++i)
    {
        names.push_back("ULM_CLIPBOARD_" + std::to_string(i));
        atoms.push_back(&m_properties[i]);
    }
    // All requests go out before the first reply is awaited, so the whole set costs about one
    // round trip rather than one per atom. An atom without a reply stays none, and without the
    // clipboard atom both taking and fetching do nothing.
    std::vector<xcb_intern_atom_cookie_t> cookies;
    for (const std::string& name : names)
        cookies.push_back(api.xcb_intern_atom(c, 0, uint16_t(name.size()), name.data()));
    for (size_t i = 0; i < cookies.size(); ++i)
    {
        Reply<xcb_intern_atom_reply_t> reply(api.xcb_intern_atom_reply(c, cookies[i], nullptr));
        *atoms[i] = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    // The window serves as selection owner and as requestor, the two roles that need a window id.
    // An input-only window must have depth 0 and no border.
    m_window = api.xcb_generate_id(c);
    api.xcb_create_window(c, 0, m_window, shared.screen.root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, 0, 0,
                          nullptr);
}

X11Clipboard::~X11Clipboard()
{
    if (m_shared.usable()) m_shared.api.xcb_destroy_window(m_shared.c, m_window);
}

void X11Clipboard::takeClipboard()
{
    if (!m_shared.usable() || !m_clipboard) return;
    m_shared.api.xcb_set_selection_owner(m_shared.c, m_window, m_clipboard, XCB_CURRENT_TIME);
    m_shared.api.xcb_flush(m_shared.c);
    // Set without asking the server for confirmation; a later clear event for this selection takes
    // it back.
    m_owner = true;
}

void X11Clipboard::fetchClipboard()
{
    // While this process owns the selection, the pasteboard already holds the current text and no
    // round trip is needed.
    if (m_owner || !m_shared.usable() || !m_clipboard) return;
    const x11::Api& api = m_shared.api;
    Reply<xcb_get_selection_owner_reply_t> owner(
        api.xcb_get_selection_owner_reply(m_shared.c, api.xcb_get_selection_owner(m_shared.c, m_clipboard), nullptr));
    // Nobody holds it: the pasteboard keeps what this process put there last.
    if (!owner || owner->owner == XCB_WINDOW_NONE) return;
    // The server names this window although the flag was down: the flag is brought back in line,
    // and no conversion is requested from ourselves.
    if (owner->owner == m_window)
    {
        m_owner = true;
        return;
    }
    // The index runs 0 to 7 and then starts again at 0, so a property name comes back only after
    // eight reads.
    xcb_atom_t property = m_properties[m_nextProperty];
    m_nextProperty = (m_nextProperty + 1) % kPropertyCount;
    // Removes anything a late answer left under this name before the new conversion writes to it.
    api.xcb_delete_property(m_shared.c, m_window, property);
    api.xcb_convert_selection(m_shared.c, m_window, m_clipboard, m_utf8, property, XCB_CURRENT_TIME);
    api.xcb_flush(m_shared.c);
    if (!waitForConversion(property))
    {
        // What this process held is older than the owner's text: a paste of it would put stale text in.
        m_shared.log("X11: the clipboard's owner did not answer in time; nothing is pasted");
        setPasteboardText({});
        return;
    }
    // An answer without a property is a refusal, for instance when the owner has no text; the old
    // text is dropped here too.
    if (property == XCB_ATOM_NONE)
        setPasteboardText({});
    else
        readConverted(property);
}

bool X11Clipboard::waitForConversion(xcb_atom_t& property)
{
    const x11::Api& api = m_shared.api;
    // A fixed deadline on the steady clock bounds the whole wait: unrelated events shorten the
    // time left instead of restarting it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFetchTimeoutMs);
    bool deferred = false;
    bool answered = false;
    while (!answered)
    {
        // The queue is drained before polling, because xcb may already have read events off the
        // socket, and poll would not wake for those.
        while (xcb_generic_event_t* event = api.xcb_poll_for_event(m_shared.c))
        {
            // The top bit marks events sent by another client, as selection answers are, so it
            // must be masked off before comparing.
            const uint8_t type = event->response_type & 0x7F;
            const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event);
            // The answer names this read's property (or none, a refusal); a late answer to a read that gave up
            // names another one and is dropped.
            if (type == XCB_SELECTION_NOTIFY && notify->requestor == m_window && notify->selection == m_clipboard &&
                (notify->property == property || notify->property == XCB_ATOM_NONE))
            {
                property = notify->property;
                answered = true;
                std::free(event);
                break;
            }
            // Answered during the wait, so other clients are not held up until the read ends.
            if (type == XCB_SELECTION_REQUEST || type == XCB_SELECTION_CLEAR)
            {
                handle(event);
                std::free(event);
                continue;
            }
            // Ownership of the event passes to the deferred list, so it is not freed here.
            m_shared.deferred.push_back(event);
            deferred = true;
        }
        if (answered) break;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || api.xcb_connection_has_error(m_shared.c)) break;
        // The poll result is not needed: after data, a timeout or an interruption, the loop drains
        // the queue and checks the deadline again.
        pollfd fd{m_shared.fd, POLLIN, 0};
        ::poll(&fd, 1, int(left.count()));
    }
    // What arrived meanwhile is dispatched on the loop's next turn.
    if (deferred) m_shared.postDrain();
    return answered;
}

void X11Clipboard::readConverted(xcb_atom_t property)
{
    const x11::Api& api = m_shared.api;
    // The 1 asks the server to delete the property once it has been read to its end. The length
    // counts 4-byte units, so 1 << 22 allows 16 MiB.
    Reply<xcb_get_property_reply_t> reply(api.xcb_get_property_reply(
        m_shared.c, api.xcb_get_property(m_shared.c, 1, m_window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1u << 22),
        nullptr));
    if (!reply)
    {
        setPasteboardText({});
        return;
    }
    if (reply->type == m_incr)
    {
        m_shared.log("X11: the clipboard's text comes in pieces (INCR) and is not read");
        setPasteboardText({});
        return;
    }
    // The value follows the fixed 32-byte reply header, which is why 32 is taken off the reply's
    // size below. A value whose format is not 8 bits counts as empty.
    const auto* bytes = reinterpret_cast<const uint8_t*>(reply.p + 1);
    // Never more than the reply holds, whatever its count says.
    const size_t size = reply->format == 8 ? std::min(size_t(reply->value_len), reply.size() - 32) : 0;
    // STRING is Latin-1 by convention and is converted; other types are taken as UTF-8 bytes
    // unchanged.
    if (reply->type == XCB_ATOM_STRING)
        setPasteboardText(latin1ToUtf8(bytes, size));
    else
        setPasteboardText(std::string(reinterpret_cast<const char*>(bytes), size));
}

bool X11Clipboard::handle(const xcb_generic_event_t* event)
{
    const uint8_t type = event->response_type & 0x7F;
    if (type == XCB_SELECTION_CLEAR)
    {
        const auto* clear = reinterpret_cast<const xcb_selection_clear_event_t*>(event);
        // An event for another window is left to the caller; one for this window counts as handled
        // even when it concerns another selection.
        if (clear->owner != m_window) return false;
        if (clear->selection == m_clipboard) m_owner = false;
        return true;
    }
    if (type == XCB_SELECTION_REQUEST)
    {
        const auto* request = reinterpret_cast<const xcb_selection_request_event_t*>(event);
        if (request->owner != m_window) return false;
        answer(*request);
        return true;
    }
    if (type == XCB_SELECTION_NOTIFY)
    {
        // Outside the wait, an answer to this window comes from a read that has given up, so it is
        // claimed and otherwise ignored.
        return reinterpret_cast<const xcb_selection_notify_event_t*>(event)->requestor == m_window;
    }
    return false;
}

void X11Clipboard::answer(const xcb_selection_request_event_t& request)
{
    const x11::Api& api = m_shared.api;
    xcb_connection_t* c = m_shared.c;
    // Old clients leave the property empty and mean the target.
    xcb_atom_t property = request.property != XCB_ATOM_NONE ? request.property : request.target;
    // Property none means refusal in the notify below. Each branch goes on to that notify, so the
    // requestor hears back even when it gets nothing.
    if (request.selection != m_clipboard || !m_owner)
        property = XCB_ATOM_NONE;
    else if (request.target == m_targets)
    {
        const xcb_atom_t targets[] = {m_targets, m_utf8, XCB_ATOM_STRING, m_text};
        api.xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32, 4, targets);
    }
    else if (request.target == m_utf8 || request.target == m_text || request.target == XCB_ATOM_STRING)
    {
        const bool latin1 = request.target == XCB_ATOM_STRING;
        // TEXT lets the owner choose the encoding, and it is answered as UTF8_STRING. The size
        // check adds 64 bytes for the request's own fields: with a limit of 1000 bytes, text up to
        // 936 is sent.
        const std::string text = latin1 ? utf8ToLatin1(pasteboardText()) : pasteboardText();
        // One request holds it, or the requestor gets nothing (no replies in pieces).
        if (text.size() + 64 > m_shared.maxRequestBytes)
            property = XCB_ATOM_NONE;
        else
            api.xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property,
                                    latin1 ? xcb_atom_t(XCB_ATOM_STRING) : m_utf8, 8, uint32_t(text.size()),
                                    text.data());
    }
    else
        property = XCB_ATOM_NONE;

    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    // The property was written before this event goes out, so the requestor finds the data in
    // place when it is told.
    notify.property = property;
    api.xcb_send_event(c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
    api.xcb_flush(c);
}

} // namespace ulm::platform
