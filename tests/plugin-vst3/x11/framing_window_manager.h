// A stand-in window manager for the editor's X suites.
#pragma once

#include <poll.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform-x11/x11_test_support.h"

namespace vst3test {

// A window manager's part on a connection and thread of its own: each window that asks to be mapped is framed
// as a manager with title bars frames it (the frame where the window asked to be, the window 20 pixels down in it)
// and mapped on top. Windows that bypass the manager (override-redirect) are never seen here.
class FramingWindowManager
{
public:
    static constexpr int kTitle = 20;

    FramingWindowManager()
    {
        int screen = 0;
        m_c = xcb_connect(ulm::test::x11::testDisplay().c_str(), &screen);
        if (xcb_connection_has_error(m_c)) return;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_c));
        for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
        m_root = it.data->root;
        const char name[] = "WM_STATE";
        if (auto* r = xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, sizeof name - 1, name), nullptr))
        {
            m_wmState = r->atom;
            std::free(r);
        }
        const uint32_t mask[] = {XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT};
        xcb_generic_error_t* error =
            xcb_request_check(m_c, xcb_change_window_attributes_checked(m_c, m_root, XCB_CW_EVENT_MASK, mask));
        m_ok = !error;
        std::free(error);
        if (m_ok) m_thread = std::thread([this] { run(); });
    }
    // Its frames go with its connection; the windows in them return to the root (they are in its save-set).
    ~FramingWindowManager()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        xcb_disconnect(m_c);
    }
    bool ok() const { return m_ok; }
    // The windows that asked to be mapped, in order.
    std::vector<xcb_window_t> managed()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_managed;
    }

private:
    void run()
    {
        pollfd fd{xcb_get_file_descriptor(m_c), POLLIN, 0};
        while (!m_stop)
        {
            ::poll(&fd, 1, 10);
            while (xcb_generic_event_t* e = xcb_poll_for_event(m_c))
            {
                if ((e->response_type & 0x7F) == XCB_MAP_REQUEST)
                    frame(reinterpret_cast<xcb_map_request_event_t*>(e)->window);
                else if ((e->response_type & 0x7F) == XCB_CONFIGURE_REQUEST)
                {
                    // Sizes as asked; the place stays the frame's.
                    const auto* r = reinterpret_cast<xcb_configure_request_event_t*>(e);
                    const uint32_t size[] = {r->width, r->height};
                    if (r->value_mask & (XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT))
                        xcb_configure_window(m_c, r->window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
                }
                std::free(e);
            }
            xcb_flush(m_c);
        }
    }
    void frame(xcb_window_t w)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_managed.push_back(w);
        }
        auto* g = xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, w), nullptr);
        if (!g) return;
        const xcb_window_t frame = xcb_generate_id(m_c);
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, frame, m_root, g->x, g->y, g->width, uint16_t(g->height + kTitle),
                          0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        std::free(g);
        xcb_change_save_set(m_c, XCB_SET_MODE_INSERT, w);
        xcb_reparent_window(m_c, w, frame, 0, kTitle);
        const uint32_t normal[] = {1, 0};
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, w, m_wmState, m_wmState, 32, 2, normal);
        xcb_map_window(m_c, w);
        xcb_map_window(m_c, frame);
    }

    xcb_connection_t* m_c = nullptr;
    xcb_window_t m_root = 0;
    xcb_atom_t m_wmState = 0;
    bool m_ok = false;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<xcb_window_t> m_managed;
    std::thread m_thread;
};

} // namespace vst3test
