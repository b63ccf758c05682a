// The view test fixture: the interface's class rows and recording test classes registered per suite, an empty
// shared tree per test, preferences under a temporary folder, a manual main loop on its own clock as the current loop, and a
// log capture. Windows are descriptions compiled in code: a "ui" root of class "ui:ui-event-bridge" holding
// "window-shared-data", the palette "palette" and a root view "root" with "is-root-view"; a rendered window's
// root names a recording renderer "ui.root.window-renderer" in "window".
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Core/CAttribute.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "Core/CUlmMemAllocator.h"
#include "Other/CColor.h"
#include "Platform/MainLoop.h"
#include "UI/CView.h"
#include "UI/CWindowRenderer.h"
#include "core/object_test_support.h"
#include "core/test_support.h"
#include "core/xml_test_support.h"
#include "support/log_capture.h"
#include "support/pool_heap.h"

namespace uitest {

using xmltest::Node;

using objtest::errorText;

using ulm::test::SystemHeapOnly;

// The lifetime cases of a listener that destroys what it hears: a view destroyed by a sibling, and the whole
// window (its root view) destroyed by the object above it.
struct DestroyingListener
{
    const char* sender;
    const char* listener;
};
inline constexpr DestroyingListener kDestroyingListeners[] = {{"ui.root.a", "ui.root.listener"}, {"ui.root", "ui"}};

// A colour from linear-light components.
inline ulm::CColor linearColour(int r, int g, int b)
{
    ulm::CColor c;
    c.setLinear(r, g, b);
    return c;
}

// "test:view-rec": counts what reaches its overrides; "mouse-press" fails when "fail-press" is set, reports of
// the layout run when "fail-update" is.
class RecordingView : public ulm::CView
{
public:
    static ulm::CObject* create() { return new RecordingView; }

    ulm::CError* attrOpacity(ulm::CAttribute& value) override;
    ulm::CError* onMousePress(ulm::CAttributeMap& arguments) override;
    ulm::CError* onMouseExit() override;
    ulm::CError* onVisibilityChanged() override;
    // Fails when "fail-update" is set.
    ulm::CError* handleViewAreaUpdate(const double* total, const double* clip) override;

    // The arguments of the last "mouse-press".
    ulm::CAttributeMap lastPress;
    int opacityCalls = 0;
    int reports = 0;
    int pressCalls = 0;
    int exitCalls = 0;
    int visibilityCalls = 0;
};

// "test:view-rebind": binds "mouse-press" to a handler of its own.
class RebindView : public RecordingView
{
public:
    static ulm::CObject* create() { return new RebindView; }
    static void setupClass(ulm::CClassRecord& record);
    ulm::CError* onOtherPress(ulm::CAttributeMap& arguments);

    int otherPressCalls = 0;
};

// "test:view-clock": a recording view whose frame time is the window shared data's.
class ClockView : public RecordingView
{
public:
    static ulm::CObject* create() { return new ClockView; }
    double getCurrentTime() override;
};

// "test:window-renderer-rec": counts the events views run on it; "content-ready" fails with "fail-ready".
class RecordingRenderer : public ulm::CWindowRenderer
{
public:
    static ulm::CObject* create() { return new RecordingRenderer; }
    ulm::CError* onContentReady() override;
    ulm::CError* onUpdateWindowBounds(ulm::CAttributeMap& arguments) override;
    // The recording windows have no frame timers.
    ulm::CError* initChilds() override { return ulm::CObject::initChilds(); }
    ulm::CError* onFocusLost() override;

    int focusLostCalls = 0;
    int readyCalls = 0;
    int boundsCalls = 0;
};

class ViewFixture : public ::testing::Test
{
public:
    // Per suite: the class tables with the interface rows and the test rows; taken out again at its end.
    static void SetUpTestSuite();
    static void TearDownTestSuite();

    ViewFixture();
    ~ViewFixture() override;

    // A window tree with the given views below the root view; the window shared data is left out or made of
    // another class on request.
    static Node window(std::vector<Node> views);
    static Node windowWith(Node sharedData, std::vector<Node> views);
    // A window whose root (300 x 200 unless rootAttrs say otherwise) names a recording renderer in "window"
    // unless rootAttrs name another, with the palette's colours.
    static Node renderedWindow(std::vector<Node> views, Node::Attrs rootAttrs = {}, std::vector<Node> colours = {});
    // The palette "ui.palette" holding colours (plain dynamic colours of the given names).
    static Node palette(std::vector<Node> colours = {});
    static Node colour(const char* name);

    // Loads a compiled tree; null with the error text in lastError when it fails.
    ulm::CObject* load(const Node& tree);
    // The view at a path below the loaded root ("ui.root.a").
    template <class T = ulm::CView>
    T* view(const char* path) const
    {
        return dynamic_cast<T*>(m_root ? m_root->findObject(ulm::CString(path)) : nullptr);
    }
    ulm::CView* rootView() const { return view("ui.root"); }
    // Sets an attribute as the description would, handler run at once; the error's message line or "".
    std::string set(ulm::CObject* object, const char* name, const char* text);

    RecordingRenderer* renderer() const { return view<RecordingRenderer>("ui.root.window-renderer"); }
    // Advances the frame time by seconds and lets the renderer send "render".
    void frame(double seconds);

    // The log lines that start with prefix.
    std::vector<std::string> logged(const char* prefix) const;
    // How many log lines contain text.
    int loggedCount(const std::string& text) const;

    std::string lastError;
    ulmtest::LogCapture log;
    std::shared_ptr<ulm::platform::ManualMainLoop> loop;

private:
    xmltest::TestResources m_resources;
    ulm_test::TempFolder m_folder;
    std::shared_ptr<ulm::platform::MainLoop> m_previousLoop;
    ulm::CObject* m_root = nullptr;
};

} // namespace uitest
