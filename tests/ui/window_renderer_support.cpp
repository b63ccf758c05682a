/*
 * Builds window trees as Node descriptions, loads them into a new root object and lets a test look
 * up, open and run what came out. The builders nest: a renderer goes into a window view or window
 * template, and tree() puts these beside the timer templates and shared data. loadWindows compiles
 * that description and keeps the root in tree_, through which the path lookups go until unload
 * clears it. The application-data scopes are made in the constructor, so they stand before a tree
 * is loaded.
 */
#include "window_renderer_support.h"

#include "Core/CNotifyServer.h"
#include "Core/CXMLData.h"

using namespace ulm;

namespace uitest {

// The loop belongs to the base fixture and m_data is a member, so both exist before this body uses
// them.
WindowRendererFixture::WindowRendererFixture()
{
    windowSystem = std::make_shared<platform::HeadlessWindowSystem>(loop);
    CAppData::createScopes(CString("Maker"), CString("Audio Plug-Ins"), CString("Product"));
    const CString bundle((m_data.path() + "/plugins/").c_str());
    for (CAppData* scope : {CAppData::getGlobal(), CAppData::getGroup(), CAppData::getLocal()})
        scope->setBundleFolder(bundle);
}

// The tree goes while the scopes still exist, the pump then lets the loop run what is still due,
// and only then do the scopes go. m_data is a member and outlives all three steps.
WindowRendererFixture::~WindowRendererFixture()
{
    unload();
    loop->pump();
    CAppData::destroyScopes();
}

Node WindowRendererFixture::renderer(Node::Attrs attrs, bool withAutoClick)
{
    attrs.emplace_back("timer-tag", "ui:update-timer");
    std::vector<Node> timers{
        Node{"ui:interval-timer", "cursor-timer", {{"interval", "0.3"}}},
        Node{"ui:interval-timer", "update-actual-pos-timer", {{"interval", "0.3"}}},
        Node{"ui:update-timer", "render-timer", {{"fps", "40"}, {"order-asc", "1000"}}},
    };
    // Goes to the front of the list, with order-asc 0 against the render timer's 1000.
    if (withAutoClick)
        timers.insert(timers.begin(), Node{"ui:update-timer", "auto-click-timer", {{"fps", "40"}, {"order-asc", "0"}}});
    return Node{"ui:window-renderer", "window-renderer", std::move(attrs), std::move(timers)};
}

Node WindowRendererFixture::windowView(const char* name, Node::Attrs attrs, std::vector<Node> views, Node r)
{
    for (const auto& [key, value] : Node::Attrs{{"is-root-view", "1"},
                                                {"width", "300"},
                                                {"height", "200"},
                                                {"auto-click-timeout", "-1"},
                                                {"window-alignment", "bottom"}})
    {
        // Only keys are compared, so an attribute given with an empty value still keeps its
        // default out. With just a width of 500 the view stays 500 wide and gains height 200 and
        // the other three defaults.
        bool given = false;
        for (const auto& attr : attrs)
            given = given || attr.first == key;
        if (!given)
            attrs.emplace_back(key, value);
    }
    views.push_back(std::move(r));
    return Node{"ui:view", name, std::move(attrs), std::move(views)};
}

Node WindowRendererFixture::mainWindow(Node::Attrs attrs, std::vector<Node> views)
{
    // Added before windowView looks for missing keys, so "center" keeps the default "bottom" out.
    attrs.emplace_back("window-position-id", "plugin");
    attrs.emplace_back("window-alignment", "center");
    return windowView("main-window", std::move(attrs), std::move(views), renderer({{"is-main-window", "1"}}));
}

Node WindowRendererFixture::tree(std::vector<Node> windows, std::vector<Node> templates)
{
    std::vector<Node> kids{
        Node{"template", "ui:update-timer", {{"fps", ""}, {"interval", ""}, {"order-asc", "0"}}, {}, 1, "ui:update-timer"},
        Node{"template", "ui:update-timer-group", {{"interval", ""}, {"timer-tag", "core:timer"}}, {}, 1,
             "ui:update-timer-group"},
        Node{"template", "core:timer", {}, {}, 1, "core:timer"},
        Node{"template", "ui:interval-timer", {{"interval", "1.0"}}, {}, 1, "ui:interval-timer"},
        Node{"ui:window-shared-data", "window-shared-data"},
        palette(),
    };
    for (Node& w : windows)
        kids.push_back(std::move(w));
    for (Node& t : templates)
        kids.push_back(std::move(t));
    // The unnamed outer node stands for the root, so paths start at "ui", as in
    // "ui.main-window.window-renderer".
    return Node{"", "", {}, {Node{"ui:ui-event-bridge", "ui", {}, std::move(kids)}}};
}

Node WindowRendererFixture::windowTemplate(const char* name, Node::Attrs attrs, const char* rendererTag)
{
    Node r = renderer();
    if (rendererTag)
        r.tag = rendererTag;
    // Has to read attrs before they are moved into the view below.
    for (const auto& [key, value] : attrs)
        if (key == "is-popup-window" && value == "1")
            r.kids.push_back(Node{"ui:update-timer", "deactivate-timer", {{"fps", "40"}}});
    // windowView serves only for its defaults and child order: its attributes and children move
    // into the template node, which carries its own name and class, so the name here stays empty.
    Node view = windowView("", std::move(attrs), {}, std::move(r));
    return Node{"core:object", name, std::move(view.attrs), std::move(view.kids), 1, "ui:view"};
}

// A tree from an earlier call is destroyed first. The host's attributes are set before
// loadXMLData, so that objects can read them while they are being loaded.
CObject* WindowRendererFixture::loadWindows(const Node& top, Host host)
{
    unload();
    m_blobs.blobs["windows.xml"] = xmltest::compile(top);
    auto* root = new CObject;
    root->initRoot(new CNotifyServer);
    CAttributeMap& attrs = root->getAttributes();
    // The attribute holds an untyped pointer, so the cast to the base comes first: a reader
    // casting back to WindowSystem needs that address. The fixture stays the owner.
    if (host.withWindowSystem)
        attrs.getOrAdd("WindowSystem").setPointer(static_cast<platform::WindowSystem*>(windowSystem.get()));
    // A number made into a pointer, not the address of an object, so it must not be dereferenced.
    if (host.embedded)
        attrs.getOrAdd("ParentWindow").setPointer(reinterpret_cast<void*>(uintptr_t(0x4200001)));
    attrs.getOrAdd("VisualScale").setDouble(host.visualScale);
    CError* e = loadXMLData(*root, CString("windows.xml"), true);
    lastError = errorText(e);
    CError::release(e);
    // Kept even when loading failed, so that unload destroys whatever was built.
    tree_ = root;
    return lastError.empty() ? root : nullptr;
}

// Clearing the pointer makes a second call harmless, as when the destructor follows a test's own
// unload.
void WindowRendererFixture::unload()
{
    if (tree_)
        tree_->destroy();
    tree_ = nullptr;
}

// Null without a tree, and also when the object at path is not a window renderer.
CWindowRenderer* WindowRendererFixture::win(const char* path) const
{
    return tree_ ? dynamic_cast<CWindowRenderer*>(tree_->findObject(CString(path))) : nullptr;
}

platform::HeadlessWindow* WindowRendererFixture::platformOf(const CWindowRenderer* r) const
{
    return r ? dynamic_cast<platform::HeadlessWindow*>(r->contentView) : nullptr;
}

CWindowSharedData* WindowRendererFixture::shared() const
{
    return tree_ ? dynamic_cast<CWindowSharedData*>(tree_->findObject(CString("ui.window-shared-data"))) : nullptr;
}

std::string WindowRendererFixture::open(const char* openerPath, const char* templateName, const char* childName,
                                        Node::Attrs attrs)
{
    CObject* opener = tree_ ? tree_->findObject(CString(openerPath)) : nullptr;
    if (!opener)
        return "no opener";
    CAttributeMap list;
    list.getOrAdd("opener").setString(CString(openerPath));
    // Comes after "opener" is set, so an "opener" among attrs replaces the path given above.
    for (const auto& [key, value] : attrs)
        list.getOrAdd(key.c_str()).setString(CString(value.c_str()));
    CObject* child = nullptr;
    CError* e = opener->createChild(child, CString(templateName), CString(childName), true, &list, nullptr);
    CString first;
    CError::takeText(e, first, false);
    std::string text = ulm_test::text8(first);
    // Trailing newlines go so that a test can compare the text exactly; an empty text means
    // success.
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// Arguments travel as strings, numbers included. The target is used unchecked and must not be
// null.
std::string WindowRendererFixture::run(CObject* target, const char* event, Node::Attrs arguments)
{
    CAttributeMap m;
    for (const auto& [key, value] : arguments)
        m.getOrAdd(key.c_str()).setString(CString(value.c_str()));
    CError* e = target->runEvent(CString(event), m);
    CString first;
    CError::takeText(e, first, false);
    std::string text = ulm_test::text8(first);
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// The negative size marks a missing window, so a comparison with a real frame fails instead of
// crashing.
platform::PointRect WindowRendererFixture::frameOf(const platform::HeadlessWindow* w)
{
    return w ? w->frame() : platform::PointRect{-1, -1, -1, -1};
}

// Reaches the global or the local scope, not the group one; readItem needs the same flag to look
// in the same place.
void WindowRendererFixture::writeItem(const char* name, const char* text, bool global)
{
    CAppData* scope = global ? CAppData::getGlobal() : CAppData::getLocal();
    CError* e = scope->writeSharedString(CString(name), CString(text), nullptr);
    EXPECT_EQ(e, nullptr) << errorText(e);
    CError::release(e);
}

std::string WindowRendererFixture::readItem(const char* name, bool global)
{
    CAppData* scope = global ? CAppData::getGlobal() : CAppData::getLocal();
    return ulm_test::text8(scope->readSharedString(CString(name), CString()));
}

} // namespace uitest
