// The alternative readout's copy and paste through the X CLIPBOARD selection: a readout in a main window realised
// on the suite's Xvfb, the window system's clipboard hook attached as an editor attaches it, and a second client
// on its own connection that pastes what the readout copied and then holds text the readout pastes.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Core/CNotifyServer.h"
#include "Core/CXMLData.h"
#include "Platform/ClipboardHook.h"
#include "Platform/X11/X11WindowSystem.h"
#include "UI/CUIParam.h"
#include "UI/CUIServiceCreators.h"
#include "UI/Controls/CReadOutAlt.h"
#include "platform-x11/x11_test_support.h"
#include "window_renderer_support.h"

using namespace ulm;
using uitest::Node;
namespace x11 = ulm::test::x11;

namespace {

const std::string kCopied = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93"; // "Grüße ✓"
const std::string kHeld = "caf\xC3\xA9 \xE2\x82\xAC" "5";            // "café €5"

class ReadOutClipboardOnX : public uitest::WindowRendererFixture
{
public:
    static void SetUpTestSuite()
    {
        CError* e = addUIServiceCreators();
        ASSERT_EQ(e, nullptr) << uitest::errorText(e);
        WindowRendererFixture::SetUpTestSuite();
    }
    static void TearDownTestSuite()
    {
        WindowRendererFixture::TearDownTestSuite();
        CClassRegistry::removeArea(getUIServiceCreatorArea());
    }

    void SetUp() override
    {
        ASSERT_TRUE(host.ok()) << "no X server: the suite runs under its Xvfb fixture (ULM_XVFB_STATE) or DISPLAY";
        platform::X11Options options;
        options.display = x11::testDisplay();
        options.log = [this](const std::string& line) { logLines.push_back(line); };
        system = platform::X11WindowSystem::open(loop, std::move(options));
        ASSERT_TRUE(system) << (logLines.empty() ? "" : logLines.back());
        platform::addClipboardHook(system->clipboard());
        clientWindow = host.makeWindow(0, 0, 10, 10);
        clipboard = host.atom("CLIPBOARD");
        utf8 = host.atom("UTF8_STRING");
    }
    void TearDown() override
    {
        stopServing();
        unload();
        if (system)
            platform::removeClipboardHook(system->clipboard());
        for (xcb_window_t w : {hostWindow, clientWindow})
            if (w)
                host.destroyWindow(w);
    }

    // The readout "ro" shows the local text item "note" through a shared attribute; the main window is embedded
    // in a host window and painted once on the X display.
    void loadOnX()
    {
        const Node readout{"ui:readout-alt", "ro",
                           {{"shared-attribute", "ui.note"}, {"shared-attribute-name", "text"},
                            {"ui-param-tag", "ui:ui-param"}, {"value-list-manual-tag", "ui:value-list-manual"},
                            {"placement", "top"}, {"width", "100"}, {"height", "20"}}};
        const Node top = tree({Node{"template", "ui:ui-param", {}, {}, 1, "ui:ui-param"},
                               Node{"ui:global-settings", "global-settings"},
                               Node{"core:shared-attribute", "note",
                                    {{"storage-type", "local"}, {"attribute", "text"}, {"data-name", "note"},
                                     {"def-value", kCopied}}},
                               mainWindow({{"width", "200"}, {"height", "60"}}, {readout})});
        // Compiled without a window system first; loaded again below into a root that names the X one.
        ASSERT_NE(loadWindows(top, uitest::Host{false, 0.0, false}), nullptr) << lastError;
        unload();
        hostWindow = host.makeWindow(0, 0, 200, 60);
        auto* root = new CObject;
        root->initRoot(new CNotifyServer);
        CAttributeMap& attrs = root->getAttributes();
        attrs.getOrAdd("WindowSystem").setPointer(static_cast<platform::WindowSystem*>(system.get()));
        attrs.getOrAdd("ParentWindow").setPointer(reinterpret_cast<void*>(uintptr_t(hostWindow)));
        attrs.getOrAdd("VisualScale").setDouble(0.0);
        CError* e = loadXMLData(*root, CString("windows.xml"), true);
        tree_ = root;
        lastError = uitest::errorText(e);
        CError::release(e);
        ASSERT_EQ(lastError, "");
        CWindowRenderer* r = win();
        ASSERT_TRUE(r && r->contentView) << "the main window has no X window";
        ASSERT_TRUE(waitFor([r] { return r->paintCount > 0; })) << "the main window was never painted";
        ro = dynamic_cast<CReadOutAlt*>(tree_->findObject(CString("ui.main-window.ro")));
        ASSERT_TRUE(ro && ro->getUIParam());
        ASSERT_TRUE(waitFor([this] { return shown() == kCopied; })) << shown();
    }

    bool waitFor(const std::function<bool()>& done, int timeoutMs = 5000)
    {
        return x11::waitUntil(*loop, *system, done, timeoutMs);
    }
    std::string run(const char* event)
    {
        CError* e = ro->runEvent(CString(event));
        std::string text = uitest::errorText(e);
        CError::release(e);
        return text;
    }
    std::string shown() const { return ulm_test::utf8(ro->getEditText()); }
    std::string value() const
    {
        CString text;
        ro->getUIParam()->getValueText(0, text, -1, -1, 0);
        return ulm_test::utf8(text);
    }

    // The second client converts CLIPBOARD to UTF8_STRING while this process runs its loop; the type and bytes
    // of the answer, or "(no answer)".
    std::string clientPastes()
    {
        const x11::Host::Pasted p =
            host.paste(clientWindow, clipboard, utf8, [this](const std::function<bool()>& done) { return waitFor(done); });
        if (!p.answered) return "(no answer)";
        if (!p.type) return "(refused)";
        return (p.type == utf8 ? "" : "(not UTF8_STRING) ") + p.bytes;
    }

    // The second client takes CLIPBOARD and answers every request with text as UTF8_STRING, on a thread of its
    // own: this process's read blocks its loop while it waits.
    void clientHolds(const std::string& text)
    {
        xcb_connection_t* c = host.connection();
        xcb_set_selection_owner(c, clientWindow, clipboard, XCB_CURRENT_TIME);
        xcb_flush(c);
        host.sync();
        m_stop = false;
        m_server = std::thread([this, c, text] {
            while (!m_stop.load())
            {
                xcb_generic_event_t* e = xcb_poll_for_event(c);
                if (!e)
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                if ((e->response_type & 0x7F) == XCB_SELECTION_REQUEST)
                {
                    const auto* r = reinterpret_cast<const xcb_selection_request_event_t*>(e);
                    xcb_selection_notify_event_t n{};
                    n.response_type = XCB_SELECTION_NOTIFY;
                    n.requestor = r->requestor;
                    n.selection = r->selection;
                    n.target = r->target;
                    n.time = r->time;
                    n.property = XCB_ATOM_NONE;
                    if (r->target == utf8)
                    {
                        xcb_change_property(c, XCB_PROP_MODE_REPLACE, r->requestor, r->property, utf8, 8,
                                            uint32_t(text.size()), text.data());
                        n.property = r->property;
                    }
                    xcb_send_event(c, 0, r->requestor, 0, reinterpret_cast<const char*>(&n));
                    xcb_flush(c);
                }
                std::free(e);
            }
        });
    }
    void stopServing()
    {
        m_stop = true;
        if (m_server.joinable())
            m_server.join();
    }

    x11::Host host;
    std::unique_ptr<platform::X11WindowSystem> system;
    std::vector<std::string> logLines;
    xcb_window_t hostWindow = 0, clientWindow = 0;
    xcb_atom_t clipboard = 0, utf8 = 0;
    CReadOutAlt* ro = nullptr;

private:
    std::atomic<bool> m_stop{false};
    std::thread m_server;
};

TEST_F(ReadOutClipboardOnX, AnotherClientPastesTheCopiedTextAndPasteTakesAndAppliesWhatItHolds)
{
    ASSERT_NO_FATAL_FAILURE(loadOnX());
    ASSERT_EQ(run("copy"), "");
    EXPECT_TRUE(system->clipboard()->holdsClipboard());
    // The server has the new owner before the client asks on its own connection.
    system->sync();
    EXPECT_EQ(clientPastes(), kCopied);

    clientHolds(kHeld);
    EXPECT_TRUE(waitFor([this] { return !system->clipboard()->holdsClipboard(); }));
    ASSERT_EQ(run("paste"), "");
    // Applied: the text item is written and comes back, posted, as the parameter's value and the shown text.
    EXPECT_TRUE(waitFor([this] { return value() == kHeld; })) << value();
    EXPECT_EQ(shown(), kHeld);
    EXPECT_EQ(ulm_test::utf8(ro->getAttrString("title")), kHeld);
    EXPECT_TRUE(logLines.empty()) << logLines.front();
}

} // namespace
