// The editor view without a display: what the host asks of it before and around attaching, and the attach that
// cannot open its window leaving nothing behind.
#include "editor_host.h"
#include "vst3_component_support.h"

#include <array>
#include <cmath>
#include <limits>

#include "Audio/VST/CAudioWrapperVST3Editor.h"
#include "Core/CConsole.h"
#include "Platform/MainLoop.h"
#include "Platform/WindowSystem.h"
#include "Platform/X11/X11Library.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"

using namespace vst3test;
using Steinberg::IPlugViewContentScaleSupport;
using ulm::vst3::CAudioWrapperVST3Editor;

namespace {

struct EditorSuite : ComponentSuite
{
    // A view of an initialised component, at the core's editor size.
    CAudioWrapperVST3Editor* view(CAudioWrapperVST3* c)
    {
        IPlugView* v = c->createView("editor");
        EXPECT_NE(v, nullptr);
        m_views.push_back(v);
        return dynamic_cast<CAudioWrapperVST3Editor*>(v);
    }
    void TearDown() override
    {
        for (IPlugView* v : m_views)
            v->release();
        m_views.clear();
        ComponentSuite::TearDown();
    }
    std::vector<IPlugView*> m_views;
};

// Rectangles compare as (left, top, right, bottom).
std::array<int32, 4> edges(const ViewRect& r)
{
    return {r.left, r.top, r.right, r.bottom};
}

std::array<int32, 4> sizeOf(IPlugView* v)
{
    ViewRect r;
    EXPECT_EQ(v->getSize(&r), kResultOk);
    return edges(r);
}

ViewRect rectOf(IPlugView* v)
{
    ViewRect r;
    EXPECT_EQ(v->getSize(&r), kResultOk);
    return r;
}

TEST_F(EditorSuite, OnlyTheNameEditorGivesAViewForAnX11Window)
{
    setProject("use-window-resizing", "false");
    CAudioWrapperVST3* c = initialised();
    for (const char* name : {"Editor", "editor ", "", "EDITOR"})
        EXPECT_EQ(c->createView(name), nullptr) << name;
    EXPECT_EQ(c->createView(nullptr), nullptr);

    CAudioWrapperVST3Editor* v = view(c);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->isPlatformTypeSupported("X11EmbedWindowID"), kResultTrue);
    for (const char* type : {"NSView", "HWND", "x11embedwindowid", ""})
        EXPECT_EQ(v->isPlatformTypeSupported(type), kResultFalse) << type;
    EXPECT_EQ(v->isPlatformTypeSupported(nullptr), kResultFalse);

    const ViewRect r = rectOf(v);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.getWidth(), c->getEditorWidth());
    EXPECT_EQ(r.getHeight(), c->getEditorHeight());
    EXPECT_EQ(v->canResize(), kResultFalse);

    IPlugViewContentScaleSupport* scale = nullptr;
    ASSERT_EQ(v->queryInterface(IPlugViewContentScaleSupport::iid, reinterpret_cast<void**>(&scale)), kResultOk);
    ASSERT_NE(scale, nullptr);
    scale->release();

    // No tree yet: the wheel does nothing and leaves the step to the host, a removal has nothing to remove.
    EXPECT_EQ(v->onWheel(-1.0f), kResultFalse);
    EXPECT_EQ(v->onWheel(2.0f), kResultFalse);
    // Keys have no window to reach: the host keeps them.
    EXPECT_EQ(v->onKeyDown(u'a', 0, 0), kResultFalse);
    EXPECT_EQ(v->onKeyDown(0, 4, 0), kResultFalse);
    EXPECT_EQ(v->onKeyUp(u'a', 0, 0), kResultFalse);
    EXPECT_EQ(v->removed(), kResultFalse);
}

TEST(EditorKeys, HostKeysBecomeTheWindowSystemsKeyRecords)
{
    using ulm::platform::WindowEvent;
    // Host modifier bits: shift 1, alt 2, command 4, control 8.
    struct Case
    {
        const char* what;
        char16 key;
        int16 code;
        int16 modifiers;
        bool types;
        uint32_t special;
        char32_t character;
        uint32_t mods;
    };
    const Case cases[] = {
        {"a character", u'a', 0, 0, true, 0, U'a', 0},
        {"a character beyond Latin", u'\u00e9', 0, 0, true, 0, U'\u00e9', 0},
        {"Return with its control character", u'\r', 4, 0, true, 0xE006, 0, 0},
        {"keypad Enter", 0, 19, 0, true, 0xE006, 0, 0},
        {"Escape", 0, 6, 0, true, ulm::platform::kKeyEscape, 0, 0},
        {"Backspace", 0, 1, 0, true, 0xE004, 0, 0},
        {"Delete", 0, 22, 0, true, 0xE003, 0, 0},
        {"Tab with shift", 0, 2, 1, true, 0xE005, 0, ulm::platform::kModShift},
        {"Home", 0, 10, 0, true, 0xE007, 0, 0},
        {"End", 0, 9, 0, true, 0xE008, 0, 0},
        {"Page Up", 0, 15, 0, true, 0xE009, 0, 0},
        {"Page Down", 0, 16, 0, true, 0xE00A, 0, 0},
        {"Left", 0, 11, 0, true, 0xE00B, 0, 0},
        {"Right", 0, 13, 0, true, 0xE00C, 0, 0},
        {"Up", 0, 12, 0, true, 0xE00D, 0, 0},
        {"Down", 0, 14, 0, true, ulm::platform::kKeyDown, 0, 0},
        {"Space without a character", 0, 7, 0, true, 0, U' ', 0},
        {"keypad 7", 0, 31, 0, true, 0, U'7', 0},
        {"keypad minus", 0, 37, 0, true, 0, U'-', 0},
        {"c with Control (the command bit)", u'c', 0, 4, true, 0, U'c', ulm::platform::kModCommand},
        {"c with the control bit", u'c', 0, 8, true, 0, U'c', ulm::platform::kModCommand},
        {"A with shift and alt", u'A', 0, 3, true, 0, U'A', ulm::platform::kModShift | ulm::platform::kModAlt},
        {"nothing at all", 0, 0, 0, false, 0, 0, 0},
        {"a function key", 0, 40, 0, false, 0, 0, 0},
        {"a control character", u'\x03', 0, 4, false, 0, 0, 0},
        {"DEL as a character", u'\x7f', 0, 0, false, 0, 0, 0},
        {"half a surrogate pair", char16(0xD83D), 0, 0, false, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        WindowEvent e;
        e.codePoint = U'z';
        EXPECT_EQ(CAudioWrapperVST3Editor::keyRecord(c.key, c.code, c.modifiers, e), c.types) << c.what;
        if (!c.types)
            continue;
        EXPECT_EQ(e.type, WindowEvent::Type::Key) << c.what;
        EXPECT_EQ(e.special, c.special) << c.what;
        EXPECT_EQ(e.codePoint, c.character) << c.what;
        EXPECT_EQ(e.modifiers, c.mods) << c.what;
    }
}

TEST_F(EditorSuite, SizeConstraintsFollowTheCoreMinimumAndTheContentScale)
{
    setProject("min-window-width", "720");
    setProject("min-window-height", "420");
    setProject("use-window-resizing", "true");
    CAudioWrapperVST3* c = initialised();
    CAudioWrapperVST3Editor* v = view(c);
    EXPECT_EQ(v->canResize(), kResultTrue);

    ViewRect r(10, 10, 500, 900);
    EXPECT_EQ(v->checkSizeConstraint(&r), kResultTrue);
    EXPECT_EQ(edges(r), edges(ViewRect(10, 10, 730, 900)));
    ViewRect large(0, 0, 800, 500);
    EXPECT_EQ(v->checkSizeConstraint(&large), kResultTrue);
    EXPECT_EQ(edges(large), edges(ViewRect(0, 0, 800, 500)));

    // The host's scale multiplies the view's size and the minimum.
    const int32 w = c->getEditorWidth(), h = c->getEditorHeight();
    EXPECT_EQ(v->setContentScaleFactor(2.0f), kResultTrue);
    EXPECT_EQ(v->getBackingScale(), 2.0);
    EXPECT_EQ(sizeOf(v), edges(ViewRect(0, 0, 2 * w, 2 * h)));
    ViewRect small(0, 0, 100, 100);
    EXPECT_EQ(v->checkSizeConstraint(&small), kResultTrue);
    EXPECT_EQ(edges(small), edges(ViewRect(0, 0, 1440, 840)));

    // The host's size goes back to the core unscaled.
    ViewRect hostSize(0, 0, 2 * 800, 2 * 500);
    EXPECT_EQ(v->onSize(&hostSize), kResultOk);
    EXPECT_EQ(c->getEditorWidth(), int32(std::lround(800 * c->getStoredUiScale())));
    EXPECT_EQ(sizeOf(v), edges(hostSize));

    for (float bad : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), 0.5f, 8.0f,
                      std::numeric_limits<float>::infinity()})
    {
        EXPECT_EQ(v->setContentScaleFactor(bad), kResultFalse) << bad;
        EXPECT_EQ(v->getBackingScale(), 2.0);
    }
    EXPECT_EQ(sizeOf(v), edges(hostSize));
}

TEST_F(EditorSuite, WithoutMinimumTheConstraintIsRefused)
{
    setProject("min-window-width", "0");
    CAudioWrapperVST3* c = initialised();
    CAudioWrapperVST3Editor* v = view(c);
    ViewRect r(10, 10, 500, 900);
    EXPECT_EQ(v->checkSizeConstraint(&r), kResultFalse);
    EXPECT_EQ(edges(r), edges(ViewRect(10, 10, 500, 900)));
}

// An attach that fails leaves nothing registered with the host and no loop of its own current: the module's
// thread serves the core, and audio keeps running.
TEST_F(EditorSuite, AnAttachThatCannotOpenItsWindowLeavesTheHostUntouched)
{
    CAudioWrapperVST3* c = initialised();
    CAudioWrapperVST3Editor* v = view(c);
    vst3fake::FakeRunLoop host;
    void* parent = reinterpret_cast<void*>(uintptr_t(0x400001));

    // No run loop from the host.
    HostFrame bare(nullptr);
    EXPECT_EQ(v->setFrame(&bare), kResultTrue);
    EXPECT_EQ(v->attached(parent, "X11EmbedWindowID"), kResultFalse);
    EXPECT_EQ(v->getInterfaceRoot(), nullptr);

    // A run loop, but libxcb cannot be loaded.
    HostFrame frame(&host);
    EXPECT_EQ(v->setFrame(&frame), kResultTrue);
    ulm::platform::x11::LibraryNames missing;
    missing.xcb = "libxcb-missing-for-tests.so.404";
    CAudioWrapperVST3Editor::setLibraryNames(missing);
    EXPECT_EQ(v->attached(parent, "X11EmbedWindowID"), kResultFalse);
    CAudioWrapperVST3Editor::setLibraryNames({});
    EXPECT_EQ(v->attached(parent, "NSView"), kResultFalse);
    EXPECT_EQ(v->getInterfaceRoot(), nullptr);
    EXPECT_TRUE(host.events.empty());
    EXPECT_TRUE(host.timers.empty());
    EXPECT_EQ(ulm::platform::currentMainLoop(), ulm::CAudioWrapper::getMessageLoop());

    ASSERT_EQ(c->setActive(true), kResultOk);
    std::thread([&] {
        ulm::CAudioEnv::CAudioThreadScope scope;
        SilentBlock silent;
        silent.run(c);
    }).join();
    c->setActive(false);
    EXPECT_EQ(v->removed(), kResultFalse);
}

// A host that hands each asker a run loop of its own, taken away by the asker's last release: the editor holds
// it for as long as it uses it (here an attach that cannot open its window unregisters from it afterwards) and
// gives it back when it stops.
TEST_F(EditorSuite, TheEditorHoldsTheHostsRunLoopWhileItUsesIt)
{
    CAudioWrapperVST3* c = initialised();
    CAudioWrapperVST3Editor* v = view(c);
    vst3fake::FakeRunLoop host;
    HostFrame frame(&host, true);
    EXPECT_EQ(v->setFrame(&frame), kResultTrue);
    ulm::platform::x11::LibraryNames missing;
    missing.xcb = "libxcb-missing-for-tests.so.404";
    CAudioWrapperVST3Editor::setLibraryNames(missing);
    EXPECT_EQ(v->attached(reinterpret_cast<void*>(uintptr_t(0x400001)), "X11EmbedWindowID"), kResultFalse);
    CAudioWrapperVST3Editor::setLibraryNames({});
    EXPECT_TRUE(host.events.empty());
    ASSERT_EQ(frame.handed.size(), 1u);
    EXPECT_EQ(frame.handed[0]->lateCalls.load(), 0);
    EXPECT_EQ(frame.handed[0]->refs.load(), 0u);
}

} // namespace
