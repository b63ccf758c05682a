// The window renderer suites' fixture: window trees loaded into a root that carries what the editor gives it
// ("WindowSystem", "ParentWindow", "VisualScale"), a headless window system on the fixture's manual loop, and
// the three application-data scopes in a temporary folder.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Core/CAppData.h"
#include "Platform/HeadlessWindowSystem.h"
#include "UI/CSectorMap.h"
#include "UI/CViewArea.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "view_test_support.h"

namespace uitest {

// What the editor gives the root: an embedded main window, "VisualScale", the window system.
struct Host
{
    bool embedded = false;
    double visualScale = 0.0;
    bool withWindowSystem = true;
};

class WindowRendererFixture : public ViewFixture
{
public:
    WindowRendererFixture();
    ~WindowRendererFixture() override;

    // A renderer as the description gives it, with its timer children (an auto-click timer when asked).
    static Node renderer(Node::Attrs attrs = {}, bool withAutoClick = false);
    // A window view "name" of width x height units holding views and a renderer.
    static Node windowView(const char* name, Node::Attrs attrs, std::vector<Node> views, Node renderer);
    // The main window "ui.main-window" (its renderer "is-main-window", id "plugin", "center").
    static Node mainWindow(Node::Attrs attrs = {}, std::vector<Node> views = {});
    // "ui" with the shared data, the palette, the given windows and run-time templates.
    static Node tree(std::vector<Node> windows, std::vector<Node> templates = {});
    // A run-time template named name of a window view (class "ui:view"); a pop-up's renderer gets its deactivate
    // timer. rendererTag replaces "ui:window-renderer".
    static Node windowTemplate(const char* name, Node::Attrs attrs, const char* rendererTag = nullptr);

    // Loads a tree into a root carrying the host's attributes; null with lastError when it fails.
    ulm::CObject* loadWindows(const Node& top, Host host = {});
    void unload();

    ulm::CWindowRenderer* win(const char* path = "ui.main-window.window-renderer") const;
    ulm::platform::HeadlessWindow* platformOf(const ulm::CWindowRenderer* r) const;
    ulm::CWindowSharedData* shared() const;
    // Creates a window from a template below the view at openerPath; the first error line or "".
    std::string open(const char* openerPath, const char* templateName, const char* childName,
                     Node::Attrs attrs = {});
    // Runs an event on an object; the first error line or "".
    static std::string run(ulm::CObject* target, const char* event, Node::Attrs arguments = {});
    static ulm::platform::PointRect frameOf(const ulm::platform::HeadlessWindow* w);

    // Writes a "dstr" text item of the product (or maker) scope.
    void writeItem(const char* name, const char* text, bool global = false);
    std::string readItem(const char* name, bool global = false);

    std::shared_ptr<ulm::platform::HeadlessWindowSystem> windowSystem;
    ulm::CObject* tree_ = nullptr;

private:
    ulm_test::TempFolder m_data;
    xmltest::TestResources m_blobs;
};

} // namespace uitest
