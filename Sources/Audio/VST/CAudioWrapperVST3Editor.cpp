#include "Audio/VST/CAudioWrapperVST3Editor.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "Audio/VST/CAudioWrapperVST3.h"
#include "Audio/VST/CHostRunLoop.h"
#include "Core/CApplication.h"
#include "Core/CConsole.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "Core/CSystem.h"
#include "Core/CXMLData.h"
#include "Core/Rounding.h"
#include "Platform/ClipboardHook.h"
#include "Platform/MainLoop.h"
#include "Platform/X11/X11WindowSystem.h"
#include "Platform/WindowSystem.h"
#include "UI/CWindowContent.h"
#include "UI/CWindowRenderer.h"

namespace ulm::vst3 {

using namespace Steinberg;

namespace {

constexpr const char* kUnitName = "Audio/CAudioWrapperVST3Editor";
constexpr double kMinContentScale = 1.0;
constexpr double kMaxContentScale = 4.0;

struct SLibraryChoice
{
    std::mutex mutex;
    platform::x11::LibraryNames names;
};

SLibraryChoice& libraryChoice()
{
    static SLibraryChoice s;
    return s;
}

void logLine(const char* text)
{
    CConsole::printLog(CString(kUnitName) + CString(": ") + CString(text));
}

void fatal(CError* error)
{
    CSystem::showFatalIssue(error);
}

CError* editorError(int32_t line, const char* message, const CString& argument = emptyString())
{
    return CError::create(nullptr, CString(kUnitName), line, emptyString(), CString(message), argument);
}

int32 scaled(int32_t value, double scale)
{
    return roundToInt<int32>(double(value) * scale);
}

} // namespace

CAudioWrapperVST3Editor::CAudioWrapperVST3Editor(CAudioWrapperVST3* component, const ViewRect& rect)
    : EditorView(component, const_cast<ViewRect*>(&rect)), m_component(component),
      m_pluginRoot(component ? component->getRootObject() : nullptr),
      m_visualScale(component ? component->getStoredUiScale() : 1.0)
{
}

CAudioWrapperVST3Editor::~CAudioWrapperVST3Editor()
{
    detach();
}

void CAudioWrapperVST3Editor::setLibraryNames(const platform::x11::LibraryNames& names)
{
    SLibraryChoice& choice = libraryChoice();
    std::lock_guard guard(choice.mutex);
    choice.names = names;
}

tresult PLUGIN_API CAudioWrapperVST3Editor::isPlatformTypeSupported(FIDString type)
{
    return type && std::strcmp(type, kPlatformType) == 0 ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API CAudioWrapperVST3Editor::attached(void* parent, FIDString type)
{
    if (m_interfaceRoot || m_loop) return kResultFalse;
    if (isPlatformTypeSupported(type) != kResultTrue || !parent) return kResultFalse;

    // Only the host's own loop may touch its windows: no loop, no editor. The loop made on it holds a reference
    // of its own for as long as it uses it; the one the query handed over goes with this scope.
    Linux::IRunLoop* queried = nullptr;
    if (!plugFrame || plugFrame->queryInterface(Linux::IRunLoop::iid, reinterpret_cast<void**>(&queried)) !=
                          kResultOk || !queried)
    {
        logLine("the host gives no run loop; the editor stays closed");
        return kResultFalse;
    }
    const IPtr<Linux::IRunLoop> hostLoop = owned(queried);
    int error = 0;
    m_loop = CHostRunLoop::create(hostLoop, &error);
    if (!m_loop)
    {
        fatal(editorError(__LINE__, "@ulmstr_CAudioWrapperVST3Editor_NoLoop The host's run loop refused the editor (%1).",
                          CString::fromInt(error)));
        return kResultFalse;
    }

    platform::X11Options options;
    {
        SLibraryChoice& choice = libraryChoice();
        std::lock_guard guard(choice.mutex);
        options.libraries = choice.names;
    }
    options.log = [](const std::string& line) { logLine(line.c_str()); };
    m_windows = platform::X11WindowSystem::open(m_loop, options);
    if (!m_windows)
    {
        fatal(editorError(__LINE__, "@ulmstr_CAudioWrapperVST3Editor_NoDisplay The editor cannot open its window: X is not "
                          "available."));
        detach();
        return kResultFalse;
    }
    m_windows->setHostBackingScale(m_backingScale);

    if (tresult result = EditorView::attached(parent, type); result != kResultOk)
    {
        detach();
        return result;
    }
    m_baseAttached = true;
    CAudioWrapper::attachHostLoop(m_loop);
    // What the host could not be told without a run loop of its own (a new latency) goes now.
    if (m_component) m_component->scheduleOwedNotices();
    // The first attached editor's connection mirrors the clipboard; the next one takes over when it goes.
    platform::addClipboardHook(m_windows->clipboard());

    if (CError* e = CApplication::initRootObject(m_interfaceRoot, emptyString()))
    {
        fatal(e);
        detach();
        return kResultFalse;
    }
    auto logged = [](CError* e) {
        if (!e) return;
        CError::log(e);
        CError::release(e);
    };
    logged(m_interfaceRoot->setAttrInt(CString("IsVST3"), 1, true));
    logged(m_interfaceRoot->setAttrPtr(CString("BaseConnectorRootPtr"), m_pluginRoot, true));
    logged(m_interfaceRoot->setAttrPtr(CString("ParentWindow"), parent, true));
    logged(m_interfaceRoot->setAttrDouble(CString("VisualScale"), m_visualScale, true));
    logged(m_interfaceRoot->setAttr(CString("plugin-tech"), CString("VST3 PlugIn Technology by Steinberg"), true));
    logged(m_interfaceRoot->setAttrPtr(CString("WindowSystem"), static_cast<platform::WindowSystem*>(m_windows.get()),
                                       true));

    CError* loadError;
    {
        // The tree's bridge and timers run on this view's loop, whichever loop serves the core's work.
        platform::ScopedCurrentMainLoop scope(m_loop);
        loadError = loadXMLData(*m_interfaceRoot, CString("UserInterface.xml"), true);
    }
    if (loadError)
    {
        fatal(loadError);
        detach();
        return kResultFalse;
    }
    m_renderer = dynamic_cast<CWindowRenderer*>(m_interfaceRoot->findObject(CString("ui.main-window.window-renderer")));
    if (!m_renderer)
    {
        logLine("the description has no main window renderer");
        detach();
        return kResultFalse;
    }
    return kResultOk;
}

void CAudioWrapperVST3Editor::detach()
{
    if (m_loop) CAudioWrapper::detachHostLoop(m_loop);
    m_renderer = nullptr;
    if (m_interfaceRoot)
    {
        platform::ScopedCurrentMainLoop scope(m_loop);
        m_interfaceRoot->destroy();
        m_interfaceRoot = nullptr;
    }
    if (m_windows)
    {
        platform::removeClipboardHook(m_windows->clipboard());
        m_windows.reset();
    }
    if (m_loop)
    {
        // Posts that still reached this loop move on; every handler of ours leaves the host's loop.
        CAudioWrapper::handOverPosts(m_loop->closeAndTakePending());
        m_loop.reset();
    }
    if (m_baseAttached)
    {
        m_baseAttached = false;
        EditorView::removed();
    }
}

tresult PLUGIN_API CAudioWrapperVST3Editor::removed()
{
    const bool wasAttached = m_baseAttached;
    detach();
    return wasAttached ? kResultOk : kResultFalse;
}

tresult PLUGIN_API CAudioWrapperVST3Editor::onWheel(float distance)
{
    // Unused (no tree, or no step): the host may give the wheel to its own window.
    return m_renderer && m_renderer->sendMouseWheel(double(distance)) ? kResultTrue : kResultFalse;
}

namespace {

// The host's virtual keys (the VST3 key codes) this framework has a key for.
enum : int16
{
    kVkBack = 1,
    kVkTab = 2,
    kVkReturn = 4,
    kVkEscape = 6,
    kVkSpace = 7,
    kVkEnd = 9,
    kVkHome = 10,
    kVkLeft = 11,
    kVkUp = 12,
    kVkRight = 13,
    kVkDown = 14,
    kVkPageUp = 15,
    kVkPageDown = 16,
    kVkEnter = 19,
    kVkDelete = 22,
    kVkNumpad0 = 24,
    kVkNumpad9 = 33,
    kVkMultiply = 34,
    kVkAdd = 35,
    kVkSubtract = 37,
    kVkDecimal = 38,
    kVkDivide = 39
};

// The host's modifier bits: on Linux the Control key arrives as the command bit.
enum : int16
{
    kHostShift = 1 << 0,
    kHostAlt = 1 << 1,
    kHostCommand = 1 << 2,
    kHostControl = 1 << 3
};

// The special key code of a virtual key, a character for the keys that type one, or 0.
void fromVirtualKey(int16 code, platform::WindowEvent& out) noexcept
{
    switch (code)
    {
    case kVkEscape: out.special = platform::kKeyEscape; return;
    case kVkDelete: out.special = 0xE003; return;
    case kVkBack: out.special = 0xE004; return;
    case kVkTab: out.special = 0xE005; return;
    case kVkReturn:
    case kVkEnter: out.special = 0xE006; return;
    case kVkHome: out.special = 0xE007; return;
    case kVkEnd: out.special = 0xE008; return;
    case kVkPageUp: out.special = 0xE009; return;
    case kVkPageDown: out.special = 0xE00A; return;
    case kVkLeft: out.special = 0xE00B; return;
    case kVkRight: out.special = 0xE00C; return;
    case kVkUp: out.special = 0xE00D; return;
    case kVkDown: out.special = platform::kKeyDown; return;
    case kVkSpace: out.codePoint = U' '; return;
    case kVkMultiply: out.codePoint = U'*'; return;
    case kVkAdd: out.codePoint = U'+'; return;
    case kVkSubtract: out.codePoint = U'-'; return;
    case kVkDecimal: out.codePoint = U'.'; return;
    case kVkDivide: out.codePoint = U'/'; return;
    default:
        if (code >= kVkNumpad0 && code <= kVkNumpad9)
            out.codePoint = char32_t(U'0' + (code - kVkNumpad0));
        return;
    }
}

} // namespace

bool CAudioWrapperVST3Editor::keyRecord(char16 key, int16 keyCode, int16 modifiers,
                                        platform::WindowEvent& out) noexcept
{
    out = platform::WindowEvent();
    out.type = platform::WindowEvent::Type::Key;
    // A virtual key names the key whatever character the host sends with it (Return may come with '\r').
    fromVirtualKey(keyCode, out);
    if (!out.special && !out.codePoint)
    {
        const char32_t c = char32_t(uint16_t(key));
        // A lone half of a surrogate pair is no character; control codes come as virtual keys or not at all.
        if (c < 0x20 || c == 0x7F || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        out.codePoint = c;
    }
    if (modifiers & kHostShift) out.modifiers |= platform::kModShift;
    if (modifiers & kHostAlt) out.modifiers |= platform::kModAlt;
    if (modifiers & (kHostCommand | kHostControl)) out.modifiers |= platform::kModCommand;
    return true;
}

tresult PLUGIN_API CAudioWrapperVST3Editor::onKeyDown(char16 key, int16 keyCode, int16 modifiers)
{
    platform::WindowEvent event;
    if (!m_renderer || !keyRecord(key, keyCode, modifiers, event))
        return kResultFalse;
    CWindowContent* content = m_renderer->getContent();
    return content && content->keyDown(event) ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API CAudioWrapperVST3Editor::onKeyUp(char16, int16, int16)
{
    return kResultFalse;
}

ViewRect CAudioWrapperVST3Editor::scaledRect() const
{
    if (!m_component) return rect;
    return ViewRect(0, 0, scaled(m_component->getEditorWidth(), m_backingScale),
                    scaled(m_component->getEditorHeight(), m_backingScale));
}

tresult PLUGIN_API CAudioWrapperVST3Editor::onSize(ViewRect* newSize)
{
    if (!newSize) return kInvalidArgument;
    if (m_component)
        m_component->setEditorSize(roundToInt<int32_t>(newSize->getWidth() / m_backingScale),
                                   roundToInt<int32_t>(newSize->getHeight() / m_backingScale));
    return EditorView::onSize(newSize);
}

tresult PLUGIN_API CAudioWrapperVST3Editor::canResize()
{
    return m_component && m_component->usesWindowResizing() ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API CAudioWrapperVST3Editor::checkSizeConstraint(ViewRect* r)
{
    int32_t minWidth = 0, minHeight = 0;
    if (!r || !m_component || !m_component->getMinEditorSize(&minWidth, &minHeight)) return kResultFalse;
    const int32 w = scaled(minWidth, m_backingScale), h = scaled(minHeight, m_backingScale);
    if (r->getWidth() < w) r->right = r->left + w;
    if (r->getHeight() < h) r->bottom = r->top + h;
    return kResultTrue;
}

tresult PLUGIN_API CAudioWrapperVST3Editor::setContentScaleFactor(ScaleFactor factor)
{
    if (!std::isfinite(factor) || factor < kMinContentScale || factor > kMaxContentScale) return kResultFalse;
    if (factor == m_backingScale) return kResultTrue;
    m_backingScale = factor;
    if (m_windows) m_windows->setHostBackingScale(factor);
    ViewRect wanted = scaledRect();
    // Attached, the host answers with onSize; a host that refuses still sees the new size in getSize.
    if (!m_baseAttached || !plugFrame || plugFrame->resizeView(this, &wanted) != kResultOk) rect = wanted;
    return kResultTrue;
}

tresult PLUGIN_API CAudioWrapperVST3Editor::queryInterface(const TUID iid, void** obj)
{
    QUERY_INTERFACE(iid, obj, IPlugViewContentScaleSupport::iid, IPlugViewContentScaleSupport)
    return EditorView::queryInterface(iid, obj);
}

} // namespace ulm::vst3
