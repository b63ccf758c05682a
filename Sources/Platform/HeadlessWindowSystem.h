// A window system without a display: windows keep what is done to them and render into memory. Tests drive the
// editor through it (inject input, pump the loop, look at the pixels), and screenshots are taken from it.
//
// Threads: the thread of its main loop (the editor thread, or the test's); windows, their clients and the recorded
// actions are touched only there. No lock.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Platform/MainLoop.h"
#include "Platform/PaintScheduler.h"
#include "Platform/WindowSystem.h"

namespace ulm::platform {

class HeadlessDisplay final : public Display
{
public:
    // One screen of 1440 x 900 points with a 25-point bar on top.
    HeadlessDisplay();

    std::vector<ScreenInfo> screens() const override { return m_screens; }
    PointPos pointer() const override { return m_pointer; }
    PointerState pointerState() const override { return PointerState{m_pointer, m_buttons, m_modifiers}; }
    // Moves the pointer and keeps the move in warps.
    void warpPointer(const PointPos& to) override;

    void setScreens(std::vector<ScreenInfo> screens) { m_screens = std::move(screens); }
    // Input handed to a window, as a server's state follows it: a press holds its button, a release lets it go, a
    // move carries the buttons held.
    void noteInput(const WindowEvent& event);
    void setPointer(const PointPos& at) { m_pointer = at; }
    void setPointerState(const PointerState& state)
    {
        m_pointer = state.position;
        m_buttons = state.buttonsHeld;
        m_modifiers = state.modifiers;
    }

    std::vector<PointPos> warps;

private:
    std::vector<ScreenInfo> m_screens;
    PointPos m_pointer;
    uint32_t m_buttons = 0;
    uint32_t m_modifiers = 0;
};

class HeadlessWindowSystem;

class HeadlessWindow final : public NativeWindow
{
public:
    ~HeadlessWindow() override;

    WindowKind kind() const override { return m_spec.kind; }
    PointRect frame() const override { return m_frame; }
    void setFrame(const PointRect& frame) override;
    void show() override;
    void hide() override;
    void raise() override;
    void minimise() override;
    void close() override;
    bool isVisible() const override { return m_visible; }
    bool isClosed() const override { return m_closed; }
    void invalidate(const PixelRect& area) override;
    double backingScale() const override;
    void setCursorHidden(bool hidden) override;
    void takeKeyFocus() override;
    bool hasKeyFocus() const override;
    void releaseKeyFocus() override;

    void beginPresent() override;
    void presentRows(const uint8_t* rows, int32_t stride, const PixelRect& area, const PixelRect& clip) override;
    void endPresent() override;

    // Hands the record to the client at once, as the window system's event loop would.
    void inject(const WindowEvent& event);
    // Someone else destroyed the window: it closes and the client hears of it.
    void destroyByOthers();
    // The window system hid the window (unmapped it or its parent, or only covered it) or shows it again, as a
    // real one reports it: the client hears "hidden" (unmapped or not) or "shown", paints wait while hidden and
    // come as one when shown.
    void setHidden(bool hidden, bool unmapped = false);
    bool isHidden() const { return m_paints.isHeld(); }

    const WindowSpec& spec() const { return m_spec; }
    // Pixels R, G, B, X; the frame's size times the backing scale, rounded up; cleared to 0 when it changes.
    const std::vector<uint8_t>& framebuffer() const { return m_pixels; }
    int32_t pixelWidth() const { return m_width; }
    int32_t pixelHeight() const { return m_height; }
    int32_t stride() const { return m_width * 4; }
    // One pixel as 0xRRGGBB.
    uint32_t pixel(int32_t x, int32_t y) const;
    // The framebuffer as a PNG file; 0 or an errno value.
    int writeScreenshot(const std::string& path) const;

    // What was done, in order: "show", "hide", "raise", "minimise", "close", "focus", "cursor hidden",
    // "cursor shown", "unfocus", "present".
    std::vector<std::string> actions;
    std::vector<PointRect> frames;         // every frame set, the first one included
    std::vector<PixelRect> invalidations;  // as asked for
    int paints = 0;
    bool cursorHidden = false;

private:
    friend class HeadlessWindowSystem;
    HeadlessWindow(std::shared_ptr<struct HeadlessShared> shared, const WindowSpec& spec, WindowClient& client);
    void resizeFramebuffer();
    void deliver(const WindowEvent& event);
    void paintNow(const PixelRect& dirty);

    std::shared_ptr<struct HeadlessShared> m_shared;
    WindowSpec m_spec;
    WindowClient* m_client;
    PointRect m_frame;
    bool m_visible = false;
    bool m_closed = false;
    bool m_presenting = false;
    bool m_unmapped = false;
    std::vector<uint8_t> m_pixels;
    int32_t m_width = 0;
    int32_t m_height = 0;
    PaintScheduler m_paints; // held while hidden
};

class HeadlessWindowSystem final : public WindowSystem
{
public:
    // Paints run through loop.
    explicit HeadlessWindowSystem(std::shared_ptr<MainLoop> loop);
    ~HeadlessWindowSystem() override;

    std::unique_ptr<NativeWindow> createWindow(const WindowSpec& spec, WindowClient& client) override;
    Display& display() override { return m_display; }
    HeadlessDisplay& headlessDisplay() { return m_display; }
    double backingScale() const override;
    void setBackingScale(double scale) override;

    // The windows not destroyed yet, oldest first.
    std::vector<HeadlessWindow*> windows() const;

private:
    std::shared_ptr<struct HeadlessShared> m_shared;
    HeadlessDisplay m_display;
};

} // namespace ulm::platform
