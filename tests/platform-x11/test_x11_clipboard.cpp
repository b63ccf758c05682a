// The process pasteboard mirrored to the CLIPBOARD selection: another client pastes what this process copied,
// and this process reads what another client holds, with the answers that cannot be read and the owner that
// never answers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "Platform/ClipboardHook.h"
#include "Platform/Pasteboard.h"
#include "platform-x11/x11_fixture.h"

using namespace ulm::platform;

namespace ulm::test::x11 {
namespace {

const std::string kGreeting = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93"; // "Grüße ✓"

void putText(const std::string& utf8)
{
    Pasteboard& board = Pasteboard::clipboard();
    board.clear();
    board.putItemFlavor(1, "public.utf8-plain-text", utf8.data(), utf8.size());
}

std::string pasteboardText()
{
    for (const PasteboardItem& item : Pasteboard::clipboard().items())
        for (const PasteboardFlavor& f : item.flavors)
            if (f.type == "public.utf8-plain-text")
                return std::string(f.data.begin(), f.data.end());
    return "(none)";
}

struct Converted
{
    bool answered = false;
    xcb_atom_t type = 0;
    std::string bytes;
};

struct ClipboardSuite : X11Fixture
{
    void SetUp() override
    {
        X11Fixture::SetUp();
        addClipboardHook(system->clipboard());
        hostWindow = host.makeWindow(0, 0, 10, 10);
        clipboard = host.atom("CLIPBOARD");
        utf8 = host.atom("UTF8_STRING");
    }
    void TearDown() override
    {
        if (system)
            removeClipboardHook(system->clipboard());
        host.destroyWindow(hostWindow);
    }

    // The host asks for the selection as target and waits for the answer while this process runs its loop.
    Converted hostConverts(xcb_atom_t target)
    {
        const Host::Pasted p =
            host.paste(hostWindow, clipboard, target, [this](const std::function<bool()>& done) { return waitFor(done); });
        return Converted{p.answered, p.type, p.bytes};
    }

    // The host takes the selection and answers requests on a thread of its own with type and bytes; with
    // answer false it never answers; delayMs holds each answer back.
    void hostOwns(xcb_atom_t type, std::string bytes, bool answer = true, int delayMs = 0)
    {
        xcb_connection_t* c = host.connection();
        xcb_set_selection_owner(c, hostWindow, clipboard, XCB_CURRENT_TIME);
        xcb_flush(c);
        host.sync();
        m_stop = false;
        m_ready = false;
        m_server = std::thread([this, c, type, bytes, answer, delayMs] {
            m_ready = true;
            while (!m_stop.load())
            {
                xcb_generic_event_t* e = xcb_poll_for_event(c);
                if (!e)
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                if ((e->response_type & 0x7F) == XCB_SELECTION_REQUEST && answer)
                {
                    const auto* r = reinterpret_cast<const xcb_selection_request_event_t*>(e);
                    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, r->requestor, r->property, type, 8,
                                        uint32_t(bytes.size()), bytes.data());
                    xcb_selection_notify_event_t n{};
                    n.response_type = XCB_SELECTION_NOTIFY;
                    n.requestor = r->requestor;
                    n.selection = r->selection;
                    n.target = r->target;
                    n.property = r->property;
                    n.time = r->time;
                    xcb_send_event(c, 0, r->requestor, 0, reinterpret_cast<const char*>(&n));
                    xcb_flush(c);
                }
                std::free(e);
            }
        });
        // The host serves before this process asks.
        while (!m_ready.load())
            std::this_thread::yield();
    }
    void stopHost()
    {
        m_stop = true;
        if (m_server.joinable())
            m_server.join();
    }

    xcb_window_t hostWindow = 0;
    xcb_atom_t clipboard = 0, utf8 = 0;

private:
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_ready{false};
    std::thread m_server;
};

TEST_F(ClipboardSuite, AnotherClientPastesWhatThisProcessCopied)
{
    putText(kGreeting);
    clipboardWritten();
    EXPECT_TRUE(system->clipboard()->holdsClipboard());
    // The server has taken the ownership before the host asks on its own connection.
    system->sync();

    Converted text = hostConverts(utf8);
    ASSERT_TRUE(text.answered);
    EXPECT_EQ(text.type, utf8);
    EXPECT_EQ(text.bytes, kGreeting);
    EXPECT_EQ(hostConverts(host.atom("TEXT")).bytes, kGreeting);
    // Latin-1 for STRING: what it cannot hold becomes "?".
    Converted latin = hostConverts(XCB_ATOM_STRING);
    EXPECT_EQ(latin.type, xcb_atom_t(XCB_ATOM_STRING));
    EXPECT_EQ(latin.bytes, "Gr\xFC\xDF" "e ?");
    Converted targets = hostConverts(host.atom("TARGETS"));
    EXPECT_EQ(targets.type, xcb_atom_t(XCB_ATOM_ATOM));
    EXPECT_EQ(targets.bytes.size(), 4u * 4u);
    Converted image = hostConverts(host.atom("image/png"));
    EXPECT_TRUE(image.answered);
    EXPECT_TRUE(image.bytes.empty());

    // Reading while this process holds the selection reads the pasteboard as it is.
    clipboardAboutToBeRead();
    EXPECT_EQ(pasteboardText(), kGreeting);
}

TEST_F(ClipboardSuite, ThisProcessReadsWhatAnotherClientHolds)
{
    putText("ours");
    clipboardWritten();
    system->sync();
    hostOwns(utf8, kGreeting);
    EXPECT_TRUE(waitFor([&] { return !system->clipboard()->holdsClipboard(); }));
    clipboardAboutToBeRead();
    EXPECT_EQ(pasteboardText(), kGreeting);
    stopHost();

    // An old client's Latin-1 answer.
    hostOwns(XCB_ATOM_STRING, "caf\xE9");
    clipboardAboutToBeRead();
    EXPECT_EQ(pasteboardText(), "caf\xC3\xA9");
    stopHost();

    // An answer in pieces is not read: empty text and a log line.
    hostOwns(host.atom("INCR"), std::string(4, '\0'));
    logLines.clear();
    clipboardAboutToBeRead();
    EXPECT_EQ(pasteboardText(), "");
    EXPECT_EQ(logLines.size(), 1u);
    stopHost();

    // An owner that never answers (a host whose thread the editor holds): the read gives up within its bound
    // and pastes nothing, never the older text this process held; one log line says so.
    putText("stale");
    hostOwns(utf8, "never", false);
    logLines.clear();
    const auto start = std::chrono::steady_clock::now();
    clipboardAboutToBeRead();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(pasteboardText(), "");
    EXPECT_EQ(logLines.size(), 1u);
    stopHost();

    // An answer that comes after the read gave up is not taken for the next read's.
    putText("stale");
    hostOwns(utf8, "late", true, 400);
    clipboardAboutToBeRead();
    EXPECT_EQ(pasteboardText(), "");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stopHost();
    hostOwns(utf8, "on time");
    clipboardAboutToBeRead();
    EXPECT_EQ(pasteboardText(), "on time");
    stopHost();

    // Copying again takes the selection back.
    putText("again");
    clipboardWritten();
    system->sync();
    EXPECT_EQ(hostConverts(utf8).bytes, "again");
}

TEST_F(ClipboardSuite, TheNextHookTakesTheSelectionWhenTheHolderGoes)
{
    X11Options options;
    options.display = testDisplay();
    std::unique_ptr<X11WindowSystem> second = X11WindowSystem::open(loop, options);
    ASSERT_TRUE(second);
    addClipboardHook(second->clipboard());
    putText(kGreeting);
    clipboardWritten();
    EXPECT_TRUE(system->clipboard()->holdsClipboard());
    EXPECT_FALSE(second->clipboard()->holdsClipboard());
    removeClipboardHook(system->clipboard());
    EXPECT_TRUE(second->clipboard()->holdsClipboard());
    second->sync();
    // The loop watches both connections: the second answers.
    EXPECT_EQ(hostConverts(utf8).bytes, kGreeting);
    removeClipboardHook(second->clipboard());
    addClipboardHook(system->clipboard());
}

} // namespace
} // namespace ulm::test::x11
