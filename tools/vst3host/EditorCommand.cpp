#include "EditorCommand.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Platform/PngWriter.h"
#include "Platform/X11/X11Library.h"
#include "Platform/X11/X11Pixels.h"
#include "PollRunLoop.h"
#include "Vst3Host.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"

namespace ulm::vst3host {

using namespace Steinberg;

namespace {

enum Exit
{
    kOk = 0,
    kUsage = 2,
    kLoad = 3,
    kEditor = 4
};

constexpr double kFramePeriod = 1.0 / 40.0;

int fail(int code, const std::string& message)
{
    std::fprintf(stderr, "vst3host: %s\n", message.c_str());
    return code;
}

struct EditorOptions
{
    std::string bundle;
    long frames = 40;
    std::string screenshot;
    int32 width = 0;
    int32 height = 0;
    double scale = 0;
};

bool parse(const std::vector<std::string>& args, EditorOptions& o, std::string& error)
{
    if (args.empty())
    {
        error = "editor needs a bundle";
        return false;
    }
    o.bundle = args[0];
    for (size_t i = 1; i < args.size(); ++i)
    {
        const std::string& a = args[i];
        if (i + 1 >= args.size())
        {
            error = "missing value after " + a;
            return false;
        }
        const std::string& v = args[++i];
        char* end = nullptr;
        if (a == "--frames")
        {
            o.frames = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end || o.frames < 1 || o.frames > 100000)
            {
                error = "bad frame count " + v;
                return false;
            }
        }
        else if (a == "--screenshot")
            o.screenshot = v;
        else if (a == "--size")
        {
            long w = std::strtol(v.c_str(), &end, 10);
            long h = *end == 'x' ? std::strtol(end + 1, &end, 10) : 0;
            if (*end || w < 1 || h < 1 || w > 16384 || h > 16384)
            {
                error = "bad size " + v + " (WxH)";
                return false;
            }
            o.width = int32(w);
            o.height = int32(h);
        }
        else if (a == "--scale")
        {
            o.scale = std::strtod(v.c_str(), &end);
            if (v.empty() || *end || !std::isfinite(o.scale) || o.scale <= 0)
            {
                error = "bad scale " + v;
                return false;
            }
        }
        else
        {
            error = "unknown option " + a;
            return false;
        }
    }
    return true;
}

// The host's top-level window on a connection of the host's own, reached through the run-time loader.
class HostWindow
{
public:
    explicit HostWindow(const platform::x11::Api& x) : m_x(x) {}
    ~HostWindow()
    {
        if (!m_c) return;
        if (m_window) m_x.xcb_destroy_window(m_c, m_window);
        m_x.xcb_flush(m_c);
        m_x.xcb_disconnect(m_c);
    }

    bool open(int32 w, int32 h, std::string& error)
    {
        int screenNumber = 0;
        m_c = m_x.xcb_connect(nullptr, &screenNumber);
        if (!m_c || m_x.xcb_connection_has_error(m_c))
        {
            error = "cannot connect to the X server (DISPLAY)";
            return false;
        }
        const xcb_setup_t* setup = m_x.xcb_get_setup(m_c);
        const platform::x11::SetupInfo info = platform::x11::parseSetup(
            reinterpret_cast<const uint8_t*>(setup), 8 + 4 * size_t(setup->length));
        if (screenNumber < 0 || size_t(screenNumber) >= info.screens.size())
        {
            error = "the X server has no such screen";
            return false;
        }
        const platform::x11::ScreenSetup& screen = info.screens[size_t(screenNumber)];
        m_window = m_x.xcb_generate_id(m_c);
        const uint32_t values[2] = {0, 1};
        m_x.xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_window, screen.root, 0, 0, uint16_t(w), uint16_t(h), 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, screen.rootVisual,
                              XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        m_x.xcb_map_window(m_c, m_window);
        m_x.xcb_flush(m_c);
        return true;
    }

    void resize(int32 w, int32 h)
    {
        const uint32_t values[2] = {uint32_t(w), uint32_t(h)};
        m_x.xcb_configure_window(m_c, m_window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
        m_x.xcb_flush(m_c);
    }

    // Reads what the server sent this connection; the host has nothing to do with it.
    void drain()
    {
        while (xcb_generic_event_t* e = m_x.xcb_poll_for_event(m_c))
            std::free(e);
    }
    int descriptor() const { return m_x.xcb_get_file_descriptor(m_c); }

    // The window's pixels with what is inside it, as rows of R, G, B and an unused byte.
    bool capture(int32 w, int32 h, std::vector<uint8_t>& rgbx)
    {
        xcb_get_image_reply_t* reply = m_x.xcb_get_image_reply(
            m_c, m_x.xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_window, 0, 0, uint16_t(w), uint16_t(h), ~0u),
            nullptr);
        if (!reply) return false;
        const bool whole = reply->depth >= 24 && m_x.xcb_get_image_data_length(reply) >= int(w) * int(h) * 4;
        if (whole)
        {
            const uint8_t* in = m_x.xcb_get_image_data(reply);
            rgbx.resize(size_t(w) * size_t(h) * 4);
            for (size_t i = 0; i < size_t(w) * size_t(h); ++i)
            {
                rgbx[4 * i] = in[4 * i + 2];
                rgbx[4 * i + 1] = in[4 * i + 1];
                rgbx[4 * i + 2] = in[4 * i];
                rgbx[4 * i + 3] = 255;
            }
        }
        std::free(reply);
        return whole;
    }

    xcb_window_t id() const { return m_window; }

private:
    const platform::x11::Api& m_x;
    xcb_connection_t* m_c = nullptr;
    xcb_window_t m_window = 0;
};

// The host's own connection, read when the loop sees it readable, as a host's event loop would.
class HostEvents final : public Linux::IEventHandler
{
public:
    explicit HostEvents(HostWindow& window) : m_window(window) {}
    void PLUGIN_API onFDIsSet(Linux::FileDescriptor) override { m_window.drain(); }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        QUERY_INTERFACE(iid, obj, FUnknown::iid, Linux::IEventHandler)
        QUERY_INTERFACE(iid, obj, Linux::IEventHandler::iid, Linux::IEventHandler)
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    HostWindow& m_window;
};

// What the view sees of the host: its run loop and size requests, which resize the host's window.
class Frame final : public IPlugFrame
{
public:
    Frame(PollRunLoop& loop, HostWindow& window) : m_loop(loop), m_window(window) {}

    tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* rect) override
    {
        if (!view || !rect) return kInvalidArgument;
        m_window.resize(rect->getWidth(), rect->getHeight());
        return view->onSize(rect);
    }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(iid, Linux::IRunLoop::iid))
        {
            *obj = static_cast<Linux::IRunLoop*>(&m_loop);
            return kResultOk;
        }
        QUERY_INTERFACE(iid, obj, FUnknown::iid, IPlugFrame)
        QUERY_INTERFACE(iid, obj, IPlugFrame::iid, IPlugFrame)
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    PollRunLoop& m_loop;
    HostWindow& m_window;
};

} // namespace

int runEditor(const std::vector<std::string>& args, EditorCapture* capture)
{
    EditorOptions o;
    std::string error;
    if (!parse(args, o, error)) return fail(kUsage, error);

    const platform::x11::Api& x = platform::x11::loadApi();
    if (!x.core) return fail(kEditor, "X is not available: " + x.coreError);

    std::unique_ptr<Module> module = Module::load(o.bundle, error);
    if (!module) return fail(kLoad, error);
    const int32 cls = module->firstEffectClass();
    if (cls < 0) return fail(kLoad, o.bundle + " has no audio effect class");
    std::unique_ptr<Instance> instance = Instance::create(*module, cls, error, true);
    if (!instance) return fail(kLoad, error);

    IPlugView* view = instance->controller()->createView("editor");
    if (!view) return fail(kEditor, "the plug-in has no editor");
    struct Released
    {
        IPlugView* view;
        ~Released() { view->release(); }
    } releaseView{view};
    if (view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID) != kResultTrue)
        return fail(kEditor, "the editor cannot be embedded in an X window");
    if (o.scale > 0)
    {
        FUnknownPtr<IPlugViewContentScaleSupport> scaling(view);
        if (!scaling || scaling->setContentScaleFactor(float(o.scale)) != kResultTrue)
            return fail(kEditor, "the editor refused the content scale");
    }
    ViewRect size;
    if (view->getSize(&size) != kResultOk || size.getWidth() < 1 || size.getHeight() < 1)
        return fail(kEditor, "the editor has no size");

    PollRunLoop loop;
    HostWindow window(x);
    if (!window.open(size.getWidth(), size.getHeight(), error)) return fail(kEditor, error);
    Frame frame(loop, window);
    view->setFrame(&frame);
    if (view->attached(reinterpret_cast<void*>(uintptr_t(window.id())), kPlatformTypeX11EmbedWindowID) != kResultOk)
    {
        view->setFrame(nullptr);
        return fail(kEditor, "the editor did not attach");
    }
    if (o.width > 0)
    {
        ViewRect wanted(0, 0, o.width, o.height);
        if (view->canResize() == kResultTrue)
        {
            view->checkSizeConstraint(&wanted);
            view->onSize(&wanted);
        }
        window.resize(wanted.getWidth(), wanted.getHeight());
    }

    HostEvents hostEvents(window);
    loop.registerEventHandler(&hostEvents, window.descriptor());
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kFramePeriod));
    auto next = Clock::now();
    for (long f = 0; f < o.frames; ++f)
    {
        next += period;
        do
        {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
            loop.turn(std::max(left, std::chrono::milliseconds(0)));
        } while (Clock::now() < next);
    }
    loop.unregisterEventHandler(&hostEvents);
    window.drain();

    view->getSize(&size);
    int code = kOk;
    if (!o.screenshot.empty() || capture)
    {
        std::vector<uint8_t> pixels;
        const int32 w = size.getWidth(), h = size.getHeight();
        if (!window.capture(w, h, pixels))
            code = fail(kEditor, "the window could not be captured");
        else if (!o.screenshot.empty())
            if (int e = platform::writePng(o.screenshot.c_str(), pixels.data(), w, h, w * 4); e != 0)
                code = fail(kEditor, "cannot write " + o.screenshot + ": " + std::strerror(e));
        if (capture && code == kOk)
        {
            capture->width = w;
            capture->height = h;
            capture->rgbx = std::move(pixels);
        }
    }
    view->removed();
    view->setFrame(nullptr);
    if (!loop.events.empty() || !loop.timers.empty())
        code = fail(kEditor, "the editor left handlers on the host's run loop");
    return code;
}

} // namespace ulm::vst3host
