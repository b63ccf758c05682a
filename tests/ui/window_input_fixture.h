// The input routing suites' fixture: a realised main window of journaling views (nested, intercepting,
// click-through, disabled, focusable, a text view), pop-up and helper templates opened from its buttons, and
// helpers that run "mouse-button", "mouse-move" and the other platform events by name at a view's centre.
//
// Main window (300 x 200, the window view itself click-through): "panel" (300 x 80) holding "inner", "dis"
// (disabled) and "cbtn" (click-through); "grab" (intercepting); "grab2" (intercepting, children and the view
// under the mouse still hear moves) holding "g2child"; "btn" (under a decorative "label") and "btn2" (focusable
// openers, "btn2" without the drop-down rule);
// "txt" (a text view); "ct" (click-through). The pop-up "popup" holds "item"; the helper "helper" holds "key"; the
// own window "own" (titled "Own settings") holds "field".
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CClassRecord.h"
#include "Other/CColor.h"
#include "UI/CPaintContext.h"
#include "UI/CRaster.h"
#include "UI/CTextView.h"
#include "UI/CUIServiceCreators.h"
#include "UI/CWindowRenderer.h"
#include "view_rows_fixture.h"
#include "window_renderer_support.h"

namespace inputtest {

using uitest::Node;

// Every event the journaling classes hear, as "<name> <event>"; "mouse-enter" and "mouse-exit" only when
// journalHover is set.
inline std::vector<std::string> inputJournal;
inline bool journalHover = false;

inline std::string shortName(const ulm::CObject* object)
{
    const std::string full = ulm_test::text8(object->getFullName());
    const size_t dot = full.rfind('.');
    return dot == std::string::npos ? full : full.substr(dot + 1);
}

// Views keep the arguments of what they heard last; one may destroy an object as it hears an event.
template <class Base>
class Journaling : public Base
{
public:
    ulm::CError* note(const char* event, ulm::CAttributeMap* arguments = nullptr, std::string extra = {})
    {
        inputJournal.push_back(shortName(this) + " " + event + extra);
        if (arguments)
            last = *arguments;
        // "destroys" names an object that the event named by "destroy-on" destroys.
        if (this->getAttrString("destroy-on") == ulm::CString(event))
            if (ulm::CObject* victim = this->findObject(this->getAttrString("destroys")))
                victim->destroy();
        return nullptr;
    }
    ulm::CError* onMousePress(ulm::CAttributeMap& a) override { return note("mouse-press", &a); }
    ulm::CError* onMousePressR(ulm::CAttributeMap& a) override { return note("mouse-press-r", &a); }
    ulm::CError* onMouseRelease(ulm::CAttributeMap& a) override { return note("mouse-release", &a); }
    ulm::CError* onMouseReleaseR(ulm::CAttributeMap& a) override { return note("mouse-release-r", &a); }
    ulm::CError* onMouseCancel() override { return note("mouse-cancel"); }
    ulm::CError* onMouseCancelR() override { return note("mouse-cancel-r"); }
    ulm::CError* onMouseMove(ulm::CAttributeMap& a) override { return note("mouse-move", &a); }
    ulm::CError* onMouseEnter() override { return journalHover ? note("mouse-enter") : nullptr; }
    ulm::CError* onMouseExit() override { return journalHover ? note("mouse-exit") : nullptr; }
    ulm::CError* onMouseWheel(ulm::CAttributeMap& a) override
    {
        return note("mouse-wheel", &a, " " + std::to_string(a.getOrAdd("delta").getInt()));
    }
    ulm::CError* onMouseXbuttonPress(ulm::CAttributeMap& a) override { return note("mouse-xbutton-press", &a); }
    ulm::CError* onMouseXbuttonRelease(ulm::CAttributeMap& a) override { return note("mouse-xbutton-release", &a); }
    ulm::CError* onKeyPress(ulm::CAttributeMap& a) override
    {
        return note("key-press", &a, " " + std::to_string(a.getOrAdd("keycode").getInt()));
    }
    ulm::CError* onKeyRelease(ulm::CAttributeMap& a) override
    {
        return note("key-release", &a, " " + std::to_string(a.getOrAdd("keycode").getInt()));
    }
    ulm::CError* onDropFiles(ulm::CAttributeMap& a) override { return note("drop-files", &a); }
    ulm::CError* onTakeScreenshot() { return note("take-screenshot"); }

    ulm::CAttributeMap last;
};

// "test:view-log"; "rgb" (0xRRGGBB) fills it, for pictures of the windows (without it nothing is painted).
class LogView : public Journaling<ulm::CView>
{
public:
    static ulm::CObject* create() { return new LogView; }
    static void setupClass(ulm::CClassRecord& record)
    {
        CView::setupClass(record);
        ULM_BIND_EVENT(record, "Test/LogView", LogView, "take-screenshot", onTakeScreenshot);
    }
    ulm::CError* init() override
    {
        if (ulm::CError* e = CView::init())
            return e;
        m_filled = !getAttrString("rgb").isEmpty();
        const uint32_t rgb = uint32_t(getAttrString("rgb").toInt(0));
        m_colour.setLinear(int(rgb >> 16 & 0xFF), int(rgb >> 8 & 0xFF), int(rgb & 0xFF));
        return nullptr;
    }
    void paint(ulm::CPaintContext& context) override
    {
        if (m_filled)
            ulm::CRaster::fillRect(*context.target, context.clip, m_colour, 255, 1.0);
    }

private:
    bool m_filled = false;
    ulm::CColor m_colour;
};

// "test:textview-log".
class LogTextView : public Journaling<ulm::CTextView>
{
public:
    static ulm::CObject* create() { return new LogTextView; }
    ulm::CError* onAutoClick(ulm::CAttributeMap& a) override { return note("auto-click", &a); }
};

// "test:window-renderer-log": journals "close-window" and "focus-lost" under its window's name; closes for real
// only with "is-closing".
class LogRenderer : public ulm::CWindowRenderer
{
public:
    static ulm::CObject* create() { return new LogRenderer; }
    ulm::CError* onCloseWindow() override
    {
        inputJournal.push_back(shortName(getParent()) + " close-window");
        return getAttrBool("is-closing") ? CWindowRenderer::onCloseWindow() : nullptr;
    }
    ulm::CError* onFocusLost() override
    {
        inputJournal.push_back(shortName(getParent()) + " focus-lost");
        return CWindowRenderer::onFocusLost();
    }
};

inline const ulm::CCreatorRow kInputRows[] = {
    {"test:textview-log", &LogTextView::create, &ulm::CTextView::setupClass},
    {"test:view-log", &LogView::create, &LogView::setupClass},
    {"test:window-renderer-log", &LogRenderer::create, &ulm::CWindowRenderer::setupClass},
    {"", nullptr, nullptr},
};
inline const ulm::CCreatorArea kInputArea = {
    "ui-window-input-test", {kInputRows, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};

class InputFixture : public uitest::ViewFixtureWithRows<kInputArea, uitest::WindowRendererFixture>
{
public:
    using Base = uitest::ViewFixtureWithRows<kInputArea, uitest::WindowRendererFixture>;

    // The global settings' class row as well.
    static void SetUpTestSuite()
    {
        ulm::CError* e = ulm::addUIServiceCreators();
        ASSERT_EQ(e, nullptr) << uitest::errorText(e);
        Base::SetUpTestSuite();
    }
    static void TearDownTestSuite()
    {
        Base::TearDownTestSuite();
        ulm::CClassRegistry::removeArea(ulm::getUIServiceCreatorArea());
    }

    static Node box(const char* name, const char* width, const char* height, Node::Attrs more = {},
                    std::vector<Node> kids = {})
    {
        Node::Attrs attrs{{"width", width}, {"height", height}, {"placement", "top"}};
        for (auto& a : more)
            attrs.push_back(a);
        return Node{"test:view-log", name, std::move(attrs), std::move(kids)};
    }

    // A template of an own window holding views, with a journaling renderer.
    static Node ownWindow(const char* name, Node::Attrs attrs, std::vector<Node> views)
    {
        Node r = renderer();
        r.tag = "test:window-renderer-log";
        for (const auto& [key, value] : attrs)
            if (key == "is-popup-window" && value == "1")
                r.kids.push_back(Node{"ui:update-timer", "deactivate-timer", {{"fps", "40"}}});
        Node view = windowView("", std::move(attrs), std::move(views), std::move(r));
        return Node{"core:object", name, std::move(view.attrs), std::move(view.kids), 1, "ui:view"};
    }

    void loadScene(uitest::Host host = {}, Node::Attrs mainAttrs = {}, Node::Attrs settings = {})
    {
        inputJournal.clear();
        journalHover = false;
        std::vector<Node> views{
            box("panel", "300", "80", {{"rgb", "0x305040"}},
                {box("inner", "100", "30"), box("dis", "100", "30", {{"is-disabled", "1"}, {"is-focusable", "1"}}),
                 box("cbtn", "100", "20", {{"is-click-through", "1"}})}),
            box("grab", "100", "20", {{"is-intercepting", "1"}}),
            box("grab2", "100", "20",
                {{"is-intercepting", "1"}, {"is-intercepting-allow-childs", "1"}, {"is-intercepting-hover-other", "1"}},
                {Node{"test:view-log", "g2child", {{"width", "40"}, {"height", "20"}, {"placement", "left"}}}}),
            box("btn", "100", "20", {{"is-focusable", "1"}},
                {Node{"test:view-log", "label", {{"placement", "overlay"}, {"is-decorative", "1"}}}}),
            box("btn2", "100", "20", {{"is-focusable", "1"}, {"is-drop-down-behavior-disabled", "1"}}),
            Node{"test:textview-log", "txt", {{"width", "100"}, {"height", "20"}, {"placement", "top"}, {"is-focusable", "1"}}},
            box("ct", "100", "20", {{"is-click-through", "1"}}),
        };
        mainAttrs.emplace_back("is-click-through", "1");
        mainAttrs.emplace_back("window-position-id", "plugin");
        mainAttrs.emplace_back("window-alignment", "center");
        Node main = windowView("main-window", std::move(mainAttrs), std::move(views),
                               renderer({{"is-main-window", "1"}}, true));
        main.kids.back().tag = "test:window-renderer-log";
        Node global{"ui:global-settings", "global-settings", std::move(settings)};
        std::vector<Node> templates{
            ownWindow("popup", {{"is-popup-window", "1"}, {"width", "100"}, {"height", "60"}},
                      {box("item", "100", "30", {{"rgb", "0xd09020"}})}),
            ownWindow("helper", {{"is-helper-window", "1"}, {"width", "100"}, {"height", "60"}},
                      {box("key", "100", "30", {{"is-focusable", "1"}})}),
            ownWindow("own", {{"title", "Own settings"}, {"width", "120"}, {"height", "80"}},
                      {box("field", "120", "80", {{"rgb", "0x3060b0"}})}),
        };
        Node top = tree({std::move(global), std::move(main)}, std::move(templates));
        for (Node& kid : top.kids[0].kids)
            if (kid.name == "window-shared-data")
                kid.kids.push_back(Node{"ui:window-closer", "window-closer"});
        ASSERT_NE(loadWindows(top, host), nullptr) << lastError;
        ASSERT_NE(platformOf(win()), nullptr);
    }

    // Opens the pop-up (or the helper) from a view of the main window, at (100, 100) on the screen.
    void openWindow(const char* opener, const char* templateName = "popup", const char* name = "p")
    {
        const std::string path = std::string("ui.main-window.") + opener;
        ASSERT_EQ(open(path.c_str(), templateName, name,
                       {{"window-alignment", "bottom"}, {"window-x", "100"}, {"window-y", "100"}}),
                  "");
        ASSERT_NE(platformOf(win((path + "." + name + ".window-renderer").c_str())), nullptr);
    }

    // The view at a short name: the main window's views, "item" in the pop-up, "key" in the helper.
    ulm::CView* at(const std::string& name) const
    {
        static const std::string paths[] = {"ui.main-window.", "ui.main-window.panel.", "ui.main-window.grab2.",
                                            "ui.main-window.btn.", "ui.main-window.btn.p.",
                                            "ui.main-window.btn2.p.", "ui.main-window.btn.h."};
        for (const std::string& prefix : paths)
            if (auto* v = dynamic_cast<ulm::CView*>(tree_->findObject(ulm::CString((prefix + name).c_str()))))
                return v;
        return nullptr;
    }

    // A view's centre in screen points; "panel" is taken 10 pixels in from its left edge, beside its children.
    ulm::platform::PointPos centre(const std::string& name) const
    {
        ulm::CView* v = at(name);
        EXPECT_NE(v, nullptr) << name;
        if (!v)
            return {};
        ulm::CWindowRenderer* r = v->getWindowRenderer();
        const ulm::platform::PointPos origin = r->getActualPosition();
        const double b = r->getBackingScale();
        const double* rect = v->lastTotalRect();
        const double px = name == "panel" ? rect[0] + 10 : rect[0] + rect[2] / 2;
        return {origin.x + px / b, origin.y + (rect[1] + rect[3] / 2) / b};
    }

    // A platform event at a point, run on a renderer (the main window's by default); the error line or "".
    std::string send(const char* event, ulm::platform::PointPos p, Node::Attrs more = {},
                     ulm::CWindowRenderer* to = nullptr)
    {
        more.emplace_back("x", std::to_string(p.x));
        more.emplace_back("y", std::to_string(p.y));
        return run(to ? to : win(), event, more);
    }
    std::string press(const std::string& name, int button = 76, Node::Attrs more = {})
    {
        more.emplace_back("button", std::to_string(button));
        more.emplace_back("is-button-down", "1");
        return send("mouse-button", centre(name), more);
    }
    std::string release(const std::string& name, int button = 76, Node::Attrs more = {})
    {
        more.emplace_back("button", std::to_string(button));
        more.emplace_back("is-button-down", "0");
        return send("mouse-button", centre(name), more);
    }

    ulm::CView* focus() const { return shared()->getFocusView(); }
};

} // namespace inputtest
