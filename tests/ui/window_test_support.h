// The window layer's test scene: windows as root views with renderers on the view fixture, the window shared data
// with its closer and opener, the run-time templates of the timers, and test classes that write what reaches
// them into one journal, in order.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Platform/HeadlessWindowSystem.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "view_test_support.h"

namespace uitest {

// What the test classes heard: "<object name> <event>[ <detail>]".
std::vector<std::string>& journal();

// "test:event-view": a view that journals hover, focus, close and popup events. Attributes: "fail-on" (an event
// name that fails), "reenter" (a view path handed to updateTopView from its first "mouse-enter"), "close-answer"
// ("confirm", "deny" or "fail"; anything else answers later), "requeue" (a template its first "popup-created"
// asks to open as its child "again").
class EventView : public ulm::CView
{
public:
    static ulm::CObject* create() { return new EventView; }

    ulm::CError* onMouseEnter() override { return note("mouse-enter"); }
    ulm::CError* onMouseExit() override { return note("mouse-exit"); }
    ulm::CError* onMouseTopExit() override { return note("mouse-top-exit"); }
    ulm::CError* onMouseEnterTop() override { return note("mouse-enter-top"); }
    ulm::CError* onMouseExitTop() override { return note("mouse-exit-top"); }
    ulm::CError* onBlur() override { return note("blur"); }
    ulm::CError* onFocus(ulm::CAttributeMap& arguments) override;
    ulm::CError* onPreCloseWindow(ulm::CAttributeMap& arguments) override;
    ulm::CError* onPopupCreated(ulm::CAttributeMap& arguments) override;
    ulm::CError* onPopupClosed() override { return note("popup-closed"); }

    // Answers a queue of the closer named by "window-closer".
    ulm::CError* answer(const ulm::CAttributeMap& request, const char* event);

private:
    ulm::CError* note(const std::string& event);
};

// "test:window": a renderer that journals "perform-close-window" and "popup-changed".
class TestWindow : public ulm::CWindowRenderer
{
public:
    static ulm::CObject* create() { return new TestWindow; }
    static void setupClass(ulm::CClassRecord& record);
    // A stand-in: the suites register it themselves, and it has no platform window or frame timers.
    ulm::CError* init() override { return ulm::CObject::init(); }
    ulm::CError* postInit() override { return ulm::CObject::postInit(); }
    ulm::CError* initChilds() override { return ulm::CObject::initChilds(); }
    void detachFromParent() override { ulm::CObject::detachFromParent(); }
    ulm::CError* onContentReady() override { return nullptr; }
    ulm::CError* onPerformCloseWindow() override;
    ulm::CError* onPopupChanged(ulm::CAttributeMap& arguments) override;
};

// "test:listener": journals "tick" of the object named by "sender"; "fail" makes it fail, "destroy" names an
// object it destroys on its first tick.
class TickListener : public ulm::CObject
{
public:
    static ulm::CObject* create() { return new TickListener; }
    static void setupClass(ulm::CClassRecord& record);
    ulm::CError* init() override;
    ulm::CError* onHeard();
};

class WindowFixture : public ViewFixture
{
public:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

    WindowFixture();
    ~WindowFixture() override;

    // A window view "name" (its renderer "window-renderer" first, "is-blocked" linked to the view's) with views.
    static Node windowNode(const char* name, std::vector<Node> views, Node::Attrs attrs = {});
    // The scene: "ui" with the templates, the shared data (closer, opener) and extra objects.
    static Node scene(std::vector<Node> kids);
    static Node sharedData();
    // A view of fixed size placed at the top of its parent.
    static Node box(const char* name, Node::Attrs attrs = {}, std::vector<Node> kids = {});

    // Loads the scene; the root gets the headless window system as "WindowSystem".
    ulm::CObject* loadScene(std::vector<Node> kids);
    ulm::CWindowSharedData* shared() const { return view<ulm::CWindowSharedData>("ui.window-shared-data"); }
    TestWindow* window(const char* name) const;
    // Registers the windows in the given order.
    void addWindows(std::initializer_list<const char*> names);
    // Sends "render" from the window's renderer.
    void render(const char* name);
    std::string errorOf(ulm::CError* e);

    std::unique_ptr<ulm::platform::HeadlessWindowSystem> windowSystem;
};

} // namespace uitest
