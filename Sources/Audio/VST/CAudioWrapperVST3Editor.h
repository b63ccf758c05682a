// The plug-in's editor view: the VST3 view a Linux host embeds in one of its windows. Attached, it builds its
// own interface tree from "UserInterface.xml", whose main window becomes an X11 child of the host's window; it
// runs on the host's run loop and hands the host's size, scale and wheel requests to the core and the renderer.
// Every call comes on the host's UI thread.
#pragma once

#include <memory>
#include <string>

#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"
#include "public.sdk/source/vst/vsteditcontroller.h"

namespace ulm {
class CObject;
class CHostRunLoop;
class CWindowRenderer;
namespace platform {
struct WindowEvent;
class X11WindowSystem;
namespace x11 {
struct LibraryNames;
}
} // namespace platform
} // namespace ulm

namespace ulm::vst3 {

class CAudioWrapperVST3;

class CAudioWrapperVST3Editor : public Steinberg::Vst::EditorView, public Steinberg::IPlugViewContentScaleSupport
{
public:
    // The one platform type: the host's window is an X window id.
    static constexpr const char* kPlatformType = "X11EmbedWindowID";

    CAudioWrapperVST3Editor(CAudioWrapperVST3* component, const Steinberg::ViewRect& rect);
    ~CAudioWrapperVST3Editor() override;

    Steinberg::tresult PLUGIN_API isPlatformTypeSupported(Steinberg::FIDString type) override;
    Steinberg::tresult PLUGIN_API attached(void* parent, Steinberg::FIDString type) override;
    Steinberg::tresult PLUGIN_API removed() override;
    Steinberg::tresult PLUGIN_API onWheel(float distance) override;
    // A key the host kept the X focus for: kResultTrue only when a framework window took it as a "key-press",
    // else kResultFalse and the host keeps it. Releases have no event here and always stay the host's.
    Steinberg::tresult PLUGIN_API onKeyDown(Steinberg::char16 key, Steinberg::int16 keyCode,
                                            Steinberg::int16 modifiers) override;
    Steinberg::tresult PLUGIN_API onKeyUp(Steinberg::char16 key, Steinberg::int16 keyCode,
                                          Steinberg::int16 modifiers) override;
    Steinberg::tresult PLUGIN_API onSize(Steinberg::ViewRect* newSize) override;
    Steinberg::tresult PLUGIN_API canResize() override;
    Steinberg::tresult PLUGIN_API checkSizeConstraint(Steinberg::ViewRect* rect) override;
    // The host's content scale: finite, from 1 to 4, else kResultFalse and nothing changes. It becomes the
    // windows' backing scale; the view's size is the core's editor size times it.
    Steinberg::tresult PLUGIN_API setContentScaleFactor(ScaleFactor factor) override;

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return EditorView::addRef(); }
    Steinberg::uint32 PLUGIN_API release() override { return EditorView::release(); }

    CObject* getInterfaceRoot() const noexcept { return m_interfaceRoot; }
    CWindowRenderer* getWindowRenderer() const noexcept { return m_renderer; }
    double getBackingScale() const noexcept { return m_backingScale; }

    // A host's key as the window system's key record: false for a key that types nothing (a modifier, a key
    // without a character, half of a surrogate pair).
    static bool keyRecord(Steinberg::char16 key, Steinberg::int16 keyCode, Steinberg::int16 modifiers,
                          platform::WindowEvent& out) noexcept;

    // The X libraries the next attached loads (tests point them at a missing file).
    static void setLibraryNames(const platform::x11::LibraryNames& names);

private:
    // Undoes what an attached built, in the order that keeps the host safe.
    void detach();
    // The view's rectangle from the core's editor size and the backing scale.
    Steinberg::ViewRect scaledRect() const;

    CAudioWrapperVST3* m_component;
    CObject* m_pluginRoot;
    CObject* m_interfaceRoot = nullptr;
    CWindowRenderer* m_renderer = nullptr;
    double m_visualScale;
    double m_backingScale = 1.0;
    bool m_baseAttached = false;
    std::shared_ptr<CHostRunLoop> m_loop;
    std::unique_ptr<platform::X11WindowSystem> m_windows;
};

} // namespace ulm::vst3
