/*
 * Sets up scenes of windows whose test classes write the events they hear into one journal, which
 * a test then compares. The classes are registered for the suite's life, and loadScene turns Node
 * descriptions into objects. addWindows then hands the renderers to the shared data, after which
 * events from it, from its closer and opener or from the test reach the views, renderers and
 * listeners. Attributes on these objects choose whether a handler fails, answers, reenters or
 * destroys. The journal and the key focus outlive a test, so the fixture resets both around each
 * one.
 */
#include "window_test_support.h"

#include "Core/CClassRecord.h"
#include "UI/CKeyFocus.h"
#include "UI/CWindowCloser.h"

namespace uitest {

using namespace ulm;

// One list for the whole process, made on first use. It is returned by reference, so callers can
// clear it as well as read it.
std::vector<std::string>& journal()
{
    static std::vector<std::string> lines;
    return lines;
}

namespace {

// The text names what failed: "tick" takes the place of %1.
CError* testError(const std::string& what)
{
    return ULM_ERROR(nullptr, "Test/Window", emptyString(), "@ulmstr_Test_Window_Failed %1 failed.",
                     CString(what.c_str()));
}

} // namespace

// The line is written before any failure is returned, so a failing event still shows in the
// journal.
CError* EventView::note(const std::string& event)
{
    journal().push_back(ulm_test::text8(getName()) + " " + event);
    // Compares the whole text, details included: to fail a focus event, "fail-on" must be "focus
    // is-tab=1" and not just "focus".
    if (getAttrString("fail-on") == event.c_str())
        return testError(event);
    if (event == "mouse-enter" && !getAttrString("reenter").isEmpty())
    {
        auto* target = dynamic_cast<CView*>(findObject(getAttrString("reenter")));
        // Emptied before updateTopView, which may bring another "mouse-enter" to this view; with
        // the path still set, that would reenter again without end. The target is looked up first
        // because the path is gone afterwards.
        CError* e = setAttr(CString("reenter"), CString(), true);
        CError::release(e);
        return getWindowSharedData()->updateTopView(target);
    }
    return nullptr;
}

CError* EventView::onFocus(CAttributeMap& arguments)
{
    // A missing argument shows as -1, which keeps it apart from a given 0.
    CAttribute* tab = arguments.find("is-tab");
    return note("focus is-tab=" + std::to_string(tab ? tab->getInt(-1) : -1));
}

// An error from "fail-on" comes first and leaves "close-answer" unread. With any value but the
// three below the handler succeeds without answering, and the test can call answer() later with
// the same arguments.
CError* EventView::onPreCloseWindow(CAttributeMap& arguments)
{
    if (CError* e = note("pre-close-window"))
        return e;
    const CString& how = getAttrString("close-answer");
    if (how == "confirm")
        return answer(arguments, "confirm-close-window");
    if (how == "deny")
        return answer(arguments, "deny-close-window");
    if (how == "fail")
        return testError("pre-close-window");
    return nullptr;
}

// The request supplies both the closer's path and the queue id, which goes back unchanged so that
// the closer can tell which queue is meant. The event runs at once and its error is returned; a
// request whose closer cannot be found gives an error of its own.
CError* EventView::answer(const CAttributeMap& request, const char* event)
{
    CAttribute* closerName = request.find("window-closer");
    CObject* closer = closerName ? findObject(closerName->getString()) : nullptr;
    if (!closer)
        return testError("answer");
    CAttributeMap arguments;
    arguments.getOrAdd("queue-id").setInt(request.find("queue-id") ? request.find("queue-id")->getInt(0) : 0);
    arguments.getOrAdd("window").setString(getFullName());
    return closer->runEvent(CString(event), arguments);
}

CError* EventView::onPopupCreated(CAttributeMap& arguments)
{
    // A missing argument becomes "?" in the journal line instead of ending the handler.
    auto text = [&](const char* name) {
        CAttribute* a = arguments.find(name);
        return a ? ulm_test::text8(a->getString()) : std::string("?");
    };
    if (CError* e = note("popup-created local=" + text("is-local-popup") + " window=" + text("window") +
                         " tag=" + text("window-tag")))
        return e;
    // Has to be a copy, since the attribute is emptied before the tag is used.
    const CString tag = getAttrString("requeue");
    if (tag.isEmpty())
        return nullptr;
    // Emptied before the new window is asked for, so the "popup-created" that follows from it does
    // not ask for yet another.
    CError* e = setAttr(CString("requeue"), CString(), true);
    CError::release(e);
    return getWindowSharedData()->openWindow(getFullName(), tag, CString("again"), CAttributeMap(),
                                             getFullName() + ".again", false);
}

void TestWindow::setupClass(CClassRecord& record)
{
    // The base class sets up the record first; the bindings below then add this class's own
    // handlers to it.
    CWindowRenderer::setupClass(record);
    ULM_BIND_EVENT(record, "Test/TestWindow", TestWindow, "perform-close-window", onPerformCloseWindow);
    ULM_BIND_EVENT_ARGS(record, "Test/TestWindow", TestWindow, "popup-changed", onPopupChanged);
}

// Only journals; nothing is closed here. The parent's name is written because windowNode calls
// every renderer "window-renderer", so the renderer's own name would not tell windows apart.
CError* TestWindow::onPerformCloseWindow()
{
    journal().push_back(ulm_test::text8(getParent()->getName()) + " perform-close-window");
    return nullptr;
}

CError* TestWindow::onPopupChanged(CAttributeMap& arguments)
{
    CAttribute* popup = arguments.find("popup");
    CAttribute* opener = arguments.find("opener");
    journal().push_back(ulm_test::text8(getParent()->getName()) + " popup-changed opener=" +
                        (opener ? ulm_test::text8(opener->getString()) : "?") +
                        " popup=" + (popup ? ulm_test::text8(popup->getString()) : "?"));
    return nullptr;
}

void TickListener::setupClass(CClassRecord& record)
{
    CObject::setupClass(record);
    ULM_BIND_EVENT(record, "Test/TickListener", TickListener, "heard", onHeard);
}

CError* TickListener::init()
{
    if (CError* e = CObject::init())
        return e;
    // The sender's "tick" arrives here as this object's "heard", the event bound in setupClass.
    listenObject(getAttrString("sender"), CString("tick"), CString("heard"));
    return nullptr;
}

CError* TickListener::onHeard()
{
    journal().push_back(ulm_test::text8(getName()) + " tick");
    // Returns before "destroy" is read, so a listener with both attributes fails on each tick and
    // destroys nothing.
    if (getAttrBool("fail"))
        return testError("tick");
    const CString path = getAttrString("destroy");
    if (!path.isEmpty())
    {
        // Done before the destruction because the victim may be this listener or one of its
        // parents; after destroy() no member is touched any more.
        CError* e = setAttr(CString("destroy"), CString(), true);
        CError::release(e);
        if (CObject* victim = findObject(path))
            victim->destroy();
    }
    return nullptr;
}

namespace {

// The event view gets by with CView's own setup because its handlers are overrides of virtual
// methods. The row with the empty name ends the list.
const CCreatorRow kWindowRows[] = {
    {"test:event-view", &EventView::create, &CView::setupClass},
    {"test:listener", &TickListener::create, &TickListener::setupClass},
    {"test:window", &TestWindow::create, &TestWindow::setupClass},
    {"", nullptr, nullptr},
};

const CCreatorArea kWindowArea = {"ui-window-test",
                                  {kWindowRows, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};

} // namespace

void WindowFixture::SetUpTestSuite()
{
    ViewFixture::SetUpTestSuite();
    CError* e = CClassRegistry::addArea(kWindowArea);
    ASSERT_EQ(e, nullptr) << errorText(e);
    // The registry is emptied and filled again after the area was added, so that the test classes
    // are among the creators.
    CClassRegistry::instance().reset();
    CClassRegistry::instance().registerAllCreators();
}

void WindowFixture::TearDownTestSuite()
{
    // Undoes the set-up in reverse order: the area goes before the base fixture's own tear-down.
    CClassRegistry::removeArea(kWindowArea);
    ViewFixture::TearDownTestSuite();
}

WindowFixture::WindowFixture() : windowSystem(std::make_unique<platform::HeadlessWindowSystem>(loop))
{
    // Cleared here as well as in the destructor, so that lines written after that destructor's
    // body do not reach the next test.
    journal().clear();
    CKeyFocus::instance().reset();
}

WindowFixture::~WindowFixture()
{
    CKeyFocus::instance().reset();
    journal().clear();
}

Node WindowFixture::windowNode(const char* name, std::vector<Node> views, Node::Attrs attrs)
{
    attrs.emplace_back("is-root-view", "1");
    // A path relative to the view, leading to the renderer inserted as its first child below.
    attrs.emplace_back("window", ".window-renderer");
    // Only "width" is looked for, and it decides for both sizes: a caller that gives a width has
    // to give the height too.
    bool sized = false;
    for (const auto& a : attrs)
        sized = sized || a.first == "width";
    if (!sized)
    {
        attrs.emplace_back("width", "300");
        attrs.emplace_back("height", "200");
    }
    // First, so that timers of the views find it when they start.
    views.insert(views.begin(), Node{"test:window", "window-renderer", {{"is-blocked", "{*/^ is-blocked}"}}});
    return Node{"test:event-view", name, std::move(attrs), std::move(views)};
}

Node WindowFixture::sharedData()
{
    // The opener names "ui:interval-timer" as its timer's tag, so this node needs the template of
    // that name which scene() adds.
    return Node{"ui:window-shared-data",
                "window-shared-data",
                {},
                {Node{"ui:window-closer", "window-closer"},
                 Node{"ui:window-opener",
                      "window-opener",
                      {{"interval-timer-tag", "ui:interval-timer"}, {"update-interval", "0.2"}, {"wait-timeout", "5"}}}}};
}

Node WindowFixture::scene(std::vector<Node> kids)
{
    std::vector<Node> all = {
        Node{"template", "ui:update-timer", {{"fps", ""}, {"interval", ""}, {"order-asc", "0"}}, {}, 1, "ui:update-timer"},
        Node{"template", "ui:update-timer-group", {{"interval", ""}, {"timer-tag", "core:timer"}}, {}, 1,
             "ui:update-timer-group"},
        Node{"template", "core:timer", {}, {}, 1, "core:timer"},
        Node{"template", "ui:interval-timer", {{"interval", "1.0"}}, {}, 1, "ui:interval-timer"},
        sharedData(),
        palette(),
    };
    // The scene's own objects come last, after the templates, shared data and palette.
    for (Node& k : kids)
        all.push_back(std::move(k));
    return Node{"", "", {}, {Node{"ui:ui-event-bridge", "ui", {}, std::move(all)}}};
}

Node WindowFixture::box(const char* name, Node::Attrs attrs, std::vector<Node> kids)
{
    for (const auto& [key, value] : Node::Attrs{{"placement", "top"}, {"width", "50"}, {"height", "20"}})
    {
        // Each key is checked by itself, unlike the size in windowNode: a box given only width 80
        // still gets height 20 and placement "top".
        bool given = false;
        for (const auto& a : attrs)
            given = given || a.first == key;
        if (!given)
            attrs.emplace_back(key, value);
    }
    return Node{"test:event-view", name, std::move(attrs), std::move(kids)};
}

CObject* WindowFixture::loadScene(std::vector<Node> kids)
{
    CObject* root = load(scene(std::move(kids)));
    if (root)
    {
        // Set only once the scene is loaded, so objects do not find it during their init. The root
        // gets a bare pointer and the fixture keeps ownership.
        CError* e = root->setAttrPtr(CString("WindowSystem"), windowSystem.get(), true);
        CError::release(e);
    }
    return root;
}

// Takes the view's path from the root: "ui.main" leads to "ui.main.window-renderer".
TestWindow* WindowFixture::window(const char* name) const
{
    return view<TestWindow>((std::string(name) + ".window-renderer").c_str());
}

// Needed after loadScene, since TestWindow's init skips the renderer's own. A missing window ends
// the loop and leaves later names unregistered, while a failed registration is reported and the
// loop goes on.
void WindowFixture::addWindows(std::initializer_list<const char*> names)
{
    for (const char* name : names)
    {
        TestWindow* w = window(name);
        ASSERT_NE(w, nullptr) << name;
        CError* e = shared()->addWindow(w);
        EXPECT_EQ(e, nullptr) << errorText(e);
        CError::release(e);
    }
}

// The window is used unchecked, so it must exist in the loaded scene.
void WindowFixture::render(const char* name)
{
    CError* e = window(name)->sendEvent(CString("render"));
    EXPECT_EQ(e, nullptr) << errorText(e);
    CError::release(e);
}

// Takes over the error: the text is read before the release, and the caller must not use e
// afterwards.
std::string WindowFixture::errorOf(CError* e)
{
    std::string text = errorText(e);
    CError::release(e);
    return text;
}

} // namespace uitest
