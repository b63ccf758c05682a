/*
 * Stands in for a real display: windows record the calls made on them, keep their pixels in memory
 * and hand events straight to their clients. The system and its windows meet in one
 * HeadlessShared, which holds the loop, the scale, the focus and the list of windows. Injected
 * input first updates the display's button state and then reaches the client. An invalidation goes
 * through the paint scheduler and comes back as a Paint event, while presentRows() copies rows
 * into the framebuffer. Closing a window only marks it; it stays in the shared list until it is
 * destroyed.
 */
#include "Platform/HeadlessWindowSystem.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Platform/PngWriter.h"

namespace ulm::platform {

// An empty rectangle adds nothing, wherever it lies, and two empty ones give PixelRect{}. {0, 0,
// 10, 10} and {20, 5, 10, 10} give {0, 0, 30, 15}.
PixelRect unitePixelRects(const PixelRect& a, const PixelRect& b)
{
    if (a.w <= 0 || a.h <= 0)
        return b.w > 0 && b.h > 0 ? b : PixelRect{};
    if (b.w <= 0 || b.h <= 0)
        return a;
    const int64_t left = std::min(a.x, b.x), top = std::min(a.y, b.y);
    // The far edges are summed in 64 bits because x + w can pass INT32_MAX; the resulting size is
    // cut to that limit.
    const int64_t right = std::max(int64_t(a.x) + a.w, int64_t(b.x) + b.w);
    const int64_t bottom = std::max(int64_t(a.y) + a.h, int64_t(b.y) + b.h);
    return PixelRect{int32_t(left), int32_t(top), int32_t(std::min<int64_t>(right - left, INT32_MAX)),
                     int32_t(std::min<int64_t>(bottom - top, INT32_MAX))};
}

int32_t pointsToPixels(double points, double scale)
{
    // The 1e-9 takes off floating-point noise before rounding up: 100 points at 1.1 come to
    // 110.00000000000001 and must give 110, not 111, while 100.5 at 1.0 still gives 101.
    const double v = std::ceil(std::max(0.0, points) * scale - 1e-9);
    if (!(v > 0)) // NaN too
        return 0;
    return v >= 32768 ? 32768 : int32_t(v);
}

// The host's value is stored even while another scale is forced, so that lifting the force lands
// on the latest one.
void WindowSystem::setHostBackingScale(double scale)
{
    if (!std::isfinite(scale) || scale <= 0)
        return;
    m_hostScale = scale;
    if (m_forcedScale <= 0)
        setBackingScale(scale);
}

// A scale that is not finite and positive lifts the force. With the host at 1.5, forcing 2 and
// then 0 goes to 2 and back to 1.5.
void WindowSystem::forceBackingScale(double scale)
{
    if (std::isfinite(scale) && scale > 0)
    {
        // Taken on the first force only: forcing 2 and then 3 must not store 2 as the host's
        // scale.
        if (m_forcedScale <= 0)
            m_hostScale = backingScale(); // unforced, the current scale is the host's
        m_forcedScale = scale;
        setBackingScale(scale);
        return;
    }
    if (m_forcedScale <= 0)
        return;
    m_forcedScale = 0;
    setBackingScale(m_hostScale > 0 ? m_hostScale : 1.0);
}

// What the system and its windows share, so that either may go first.
struct HeadlessShared
{
    std::shared_ptr<MainLoop> loop;
    HeadlessDisplay* display = nullptr; // the system's, while it lasts
    double scale = 1.0;
    // Raw pointers in order of creation; a window's constructor adds it and its destructor takes
    // it out.
    std::vector<HeadlessWindow*> windows;
    HeadlessWindow* focus = nullptr;
};

// ---- HeadlessDisplay

HeadlessDisplay::HeadlessDisplay() : m_screens{ScreenInfo{{0, 0, 1440, 900}, {0, 25, 1440, 875}}} {}

void HeadlessDisplay::warpPointer(const PointPos& to)
{
    warps.push_back(to);
    m_pointer = to;
}

void HeadlessDisplay::noteInput(const WindowEvent& event)
{
    // Other buttons map to 0, so their presses and releases leave the mask as it is.
    const uint32_t bit = event.button == kButtonCodeLeft    ? kButtonLeft
                         : event.button == kButtonCodeRight ? kButtonRight
                         : event.button == 2                ? kButtonMiddle
                                                            : 0u;
    if (event.type == WindowEvent::Type::Press)
        m_buttons |= bit;
    else if (event.type == WindowEvent::Type::Release)
        m_buttons &= ~bit;
    else if (event.type == WindowEvent::Type::Motion)
        m_buttons = event.buttonsHeld;
}

// ---- HeadlessWindow

HeadlessWindow::HeadlessWindow(std::shared_ptr<HeadlessShared> shared, const WindowSpec& spec, WindowClient& client)
    : m_shared(std::move(shared)), m_spec(spec), m_client(&client), m_frame(spec.frame),
      m_paints([this](const PixelRect& area) { paintNow(area); })
{
    frames.push_back(m_frame);
    resizeFramebuffer();
    m_shared->windows.push_back(this);
}

HeadlessWindow::~HeadlessWindow()
{
    std::erase(m_shared->windows, this);
    if (m_shared->focus == this)
        m_shared->focus = nullptr;
}

// Old pixels are not carried over. A frame of 1440 x 900 at scale 1.5 gives 2160 x 1350 pixels of
// 4 bytes.
void HeadlessWindow::resizeFramebuffer()
{
    m_width = pointsToPixels(m_frame.w, m_shared->scale);
    m_height = pointsToPixels(m_frame.h, m_shared->scale);
    m_pixels.assign(size_t(m_width) * size_t(m_height) * 4, 0);
}

void HeadlessWindow::deliver(const WindowEvent& event)
{
    if (m_client)
        m_client->windowEvent(*this, event);
}

void HeadlessWindow::setFrame(const PointRect& frame)
{
    if (m_closed)
        return;
    // A move alone keeps the framebuffer and its contents.
    const bool resized = frame.w != m_frame.w || frame.h != m_frame.h;
    m_frame = frame;
    frames.push_back(frame);
    if (resized)
        resizeFramebuffer();
}

void HeadlessWindow::show()
{
    if (m_closed)
        return;
    actions.push_back("show");
    m_visible = true;
}

void HeadlessWindow::hide()
{
    if (m_closed)
        return;
    actions.push_back("hide");
    m_visible = false;
}

void HeadlessWindow::raise()
{
    if (!m_closed)
        actions.push_back("raise");
}

void HeadlessWindow::minimise()
{
    if (m_closed)
        return;
    actions.push_back("minimise");
    m_visible = false;
}

void HeadlessWindow::close()
{
    if (m_closed)
        return;
    actions.push_back("close");
    m_closed = true;
    m_visible = false;
    if (m_shared->focus == this)
        m_shared->focus = nullptr;
}

void HeadlessWindow::destroyByOthers()
{
    if (m_closed)
        return;
    // Closing comes first, so the client finds the window closed when it hears of it. The event
    // goes through deliver(), as inject() drops events for a closed window.
    close();
    WindowEvent event;
    event.type = WindowEvent::Type::Destroyed;
    deliver(event);
}

void HeadlessWindow::invalidate(const PixelRect& area)
{
    if (m_closed || area.w <= 0 || area.h <= 0)
        return;
    invalidations.push_back(area);
    m_paints.invalidate(area, m_shared->loop.get());
}

void HeadlessWindow::setHidden(bool hidden, bool unmapped)
{
    // Unmapped counts only together with hidden, so a shown window has one state and the
    // comparison below can drop repeats.
    unmapped = hidden && unmapped;
    if (m_closed || (hidden == m_paints.isHeld() && unmapped == m_unmapped))
        return;
    m_unmapped = unmapped;
    // Going from covered to unmapped leaves the hold alone but is still reported to the client.
    if (hidden != m_paints.isHeld())
        m_paints.setHeld(hidden, m_shared->loop.get());
    deliver(WindowEvent::visibility(hidden, unmapped));
}

void HeadlessWindow::paintNow(const PixelRect& dirty)
{
    // A paint asked for before close() may come due after it.
    if (m_closed)
        return;
    ++paints;
    WindowEvent event;
    event.type = WindowEvent::Type::Paint;
    event.area = dirty;
    event.backingScale = backingScale();
    deliver(event);
}

double HeadlessWindow::backingScale() const { return m_shared->scale; }

void HeadlessWindow::setCursorHidden(bool hidden)
{
    cursorHidden = hidden;
    actions.push_back(hidden ? "cursor hidden" : "cursor shown");
}

void HeadlessWindow::takeKeyFocus()
{
    if (m_closed)
        return;
    actions.push_back("focus");
    m_shared->focus = this;
}

bool HeadlessWindow::hasKeyFocus() const { return m_shared->focus == this; }

void HeadlessWindow::releaseKeyFocus()
{
    if (m_shared->focus != this)
        return;
    actions.push_back("unfocus");
    m_shared->focus = nullptr;
}

void HeadlessWindow::beginPresent() { m_presenting = true; }

// Copies the overlap of clip, area and framebuffer; rows points at the top left pixel of area.
// With area {-10, 0, 50, 20}, clip {0, 0, 50, 20} and a framebuffer 30 wide, columns 0 to 29 are
// written, read from byte 40 of each row.
void HeadlessWindow::presentRows(const uint8_t* rows, int32_t stride, const PixelRect& area, const PixelRect& clip)
{
    if (!rows || clip.w <= 0 || clip.h <= 0)
        return;
    // Only the part inside the framebuffer lands; the rest of a surface hangs over the window's edge.
    // Rows outside the surface are never read, whatever clip says.
    const int32_t left = std::max({clip.x, area.x, 0}), top = std::max({clip.y, area.y, 0});
    const int32_t right = int32_t(std::min({int64_t(clip.x) + clip.w, int64_t(area.x) + area.w, int64_t(m_width)}));
    const int32_t bottom =
        int32_t(std::min({int64_t(clip.y) + clip.h, int64_t(area.y) + area.h, int64_t(m_height)}));
    for (int32_t y = top; y < bottom; ++y)
    {
        const uint8_t* from = rows + intptr_t(y - area.y) * stride + intptr_t(left - area.x) * 4;
        uint8_t* to = m_pixels.data() + (intptr_t(y) * m_width + left) * 4;
        // Without a common column the difference is zero or negative, and a negative one would
        // become a huge size_t.
        if (right > left)
            std::memcpy(to, from, size_t(right - left) * 4);
    }
}

void HeadlessWindow::endPresent()
{
    // An end without a begin leaves no "present" in the record.
    if (m_presenting)
        actions.push_back("present");
    m_presenting = false;
}

// Outside the framebuffer the answer is 0, the same as for a black pixel. Bytes 12 34 56 in hex
// give 0x123456.
uint32_t HeadlessWindow::pixel(int32_t x, int32_t y) const
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return 0;
    const uint8_t* p = m_pixels.data() + (intptr_t(y) * m_width + x) * 4;
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

int HeadlessWindow::writeScreenshot(const std::string& path) const
{
    return writePng(path.c_str(), m_pixels.data(), m_width, m_height, stride());
}

void HeadlessWindow::inject(const WindowEvent& event)
{
    if (m_closed)
        return;
    // The display is updated before delivery, so a client that asks for the pointer state during a
    // press already sees the button held. The pointer's position is not taken from the event.
    if (m_shared->display)
        m_shared->display->noteInput(event);
    deliver(event);
}

// ---- HeadlessWindowSystem

HeadlessWindowSystem::HeadlessWindowSystem(std::shared_ptr<MainLoop> loop) : m_shared(new HeadlessShared)
{
    m_shared->loop = std::move(loop);
    m_shared->display = &m_display;
}

HeadlessWindowSystem::~HeadlessWindowSystem()
{
    // Windows may outlive the system through their share of m_shared; a null display tells
    // inject() to skip it.
    m_shared->display = nullptr;
}

std::unique_ptr<NativeWindow> HeadlessWindowSystem::createWindow(const WindowSpec& spec, WindowClient& client)
{
    if (spec.kind == WindowKind::Embedded && spec.parentHandle == 0)
        return nullptr;
    // The constructor is private and open to this class as a friend, so std::make_unique could not
    // call it.
    return std::unique_ptr<NativeWindow>(new HeadlessWindow(m_shared, spec, client));
}

double HeadlessWindowSystem::backingScale() const { return m_shared->scale; }

void HeadlessWindowSystem::setBackingScale(double scale)
{
    // An unchanged scale must stop here, or every framebuffer would be cleared for nothing.
    if (!std::isfinite(scale) || scale <= 0 || scale == m_shared->scale)
        return;
    m_shared->scale = scale;
    // A client may close or destroy windows while it hears of the change: walk a copy, check each again.
    const std::vector<HeadlessWindow*> windows = m_shared->windows;
    // All framebuffers are resized before the first client is told, so a client that looks at
    // another window finds its new size too.
    for (HeadlessWindow* window : windows)
        if (std::find(m_shared->windows.begin(), m_shared->windows.end(), window) != m_shared->windows.end())
            window->resizeFramebuffer();
    for (HeadlessWindow* window : windows)
    {
        // Closed windows were resized above but hear nothing. Windows created during this walk are
        // not in the copy and need no event, as they start at the new scale.
        if (std::find(m_shared->windows.begin(), m_shared->windows.end(), window) == m_shared->windows.end() ||
            window->isClosed())
            continue;
        WindowEvent event;
        event.type = WindowEvent::Type::BackingChange;
        event.backingScale = scale;
        window->deliver(event);
    }
}

std::vector<HeadlessWindow*> HeadlessWindowSystem::windows() const { return m_shared->windows; }

} // namespace ulm::platform
