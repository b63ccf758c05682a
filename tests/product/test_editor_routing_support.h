// The product's editor on a stereo instance with the routing window open: its rows, picks in their pop-up lists
// as a click there makes them, and the group bar's selection.
#pragma once

#include <string>
#include <vector>

#include "UI/CControlArray.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/CValueList.h"
#include "UI/CView.h"
#include "UI/CWindowRenderer.h"
#include "editor_test_support.h"

namespace producttest
{

struct RoutingWindowTree : EditorTree
{
    // A stereo host input, as a host connects it: one block sets the routing up.
    void SetUp() override
    {
        openPainted(backingScale);
        instance->connect(2, 48000.0);
        instance->run({std::vector<double>(64, 0.0), std::vector<double>(64, 0.0)});
        settle();
    }

    // Writes the whole window's picture for a look (shotPath); 0 on success.
    int paintTo(ulm::CView* w, const char* file)
    {
        ulm::platform::HeadlessWindow* content = contentOf(w);
        if (!content) return -1;
        content->invalidate(ulm::platform::PixelRect{0, 0, content->pixelWidth(), content->pixelHeight()});
        loop->pump();
        return content->writeScreenshot(shotPath(file));
    }

    double backingScale = 1.0;

    ulm::CView* routingWindow() const
    {
        return openedWindow(find("ui.main-window.top-bar.routing"), "ui:routing-window");
    }
    ulm::CView* openRouting()
    {
        click("ui.main-window.top-bar.routing");
        return routingWindow();
    }
    ulm::CControlArray* routingArray(const char* row) const
    {
        ulm::CView* w = routingWindow();
        return w ? dynamic_cast<ulm::CControlArray*>(w->findObject(CString(".") + row + ".array")) : nullptr;
    }
    // "title=value" of every object of a row, or "(no array)".
    Lines row(const char* name)
    {
        Lines out;
        auto* array = routingArray(name);
        if (!array) return {"(no array)"};
        for (int32_t i = 0; i < array->getObjectCount(); ++i)
            out.push_back(ulm_test::text8(array->getObject(i)->getAttrString("object-title")) + "=" +
                          ulm_test::text8(array->getObject(i)->getAttrString("object-value-title")));
        return out;
    }
    // Opens the pop-up list of one object's button in a row and picks an item there; the list's items.
    std::vector<std::string> pick(const char* row, int32_t object, int32_t item)
    {
        ulm::CControlArray* array = routingArray(row);
        CObject* button = array && object < array->getObjectCount() ? array->getObject(object)->findChild(CString("button")) : nullptr;
        if (!button) return {"(no button)"};
        press(button);
        settle();
        ulm::CView* popup = openedWindow(button, "ui:window-app-popup-list");
        auto* list = popup ? dynamic_cast<ulm::CTextView*>(popup->findObject(CString(".frame.list"))) : nullptr;
        if (!list) return {"(no list)"};
        std::vector<std::string> items = listText(list);
        pickParagraph(list, item);
        return items;
    }
    // The group bar's pick of a group, as its pop-up list hands it over.
    void selectGroup(int32_t index)
    {
        CObject* selector = find("ui.main-window.top-bar.group-selector.value-selector");
        ASSERT_NE(selector, nullptr);
        ulm::CAttributeMap args;
        args.getOrAdd("index").setInt(index);
        args.getOrAdd("source").setString(selector->getFullName() + ".object0.button");
        CError* e = selector->runEvent(CString("popup-result"), args);
        EXPECT_EQ(e, nullptr) << errorText(e);
        CError::release(e);
        settle();
    }
    // The name window a button of the routing window opens.
    ulm::CView* openNames(ulm::CView* routing, const char* button, const char* tag)
    {
        CObject* opener = routing->findObject(CString(".names.") + button);
        if (!opener) return nullptr;
        if (!openedWindow(opener, tag))
        {
            press(opener);
            settle();
        }
        return openedWindow(opener, tag);
    }
    static ulm::CView* nameField(ulm::CView* names, int32_t index)
    {
        return dynamic_cast<ulm::CView*>(
            names->findObject(CString(".names.object") + CString::fromInt(index) + ".field.readout"));
    }
    static std::vector<std::string> fieldTitles(ulm::CView* names)
    {
        std::vector<std::string> out;
        for (int32_t i = 0; ulm::CView* f = nameField(names, i); ++i)
            out.push_back(ulm_test::text8(f->getAttrString("title")));
        return out;
    }
    // A click on a name field opens its edit box; the text replaces the whole name and Return commits it.
    void typeName(ulm::CView* names, int32_t index, const std::string& text)
    {
        ulm::CView* field = nameField(names, index);
        ASSERT_NE(field, nullptr);
        clickIn(names, field);
        ASSERT_NE(field->findChild(CString("temp-editbox")), nullptr);
        ulm::platform::HeadlessWindow* w = contentOf(names);
        keyTo(w, 0, U'a', ulm::platform::kModCommand);
        if (text.empty()) keyTo(w, 0xE004); // backspace
        for (char c : text) keyTo(w, 0, char32_t(c));
        keyTo(w, 0xE006); // return
        settle();
    }
    // A left click in the middle of a view of a window other than the main one.
    void clickIn(ulm::CView* window, ulm::CView* view)
    {
        ulm::platform::HeadlessWindow* w = contentOf(window);
        ASSERT_NE(w, nullptr);
        const double* r = view->lastTotalRect();
        const double b = w->backingScale();
        const ulm::platform::PointPos at{(r[0] + r[2] / 2) / b, (r[1] + r[3] / 2) / b};
        using Type = ulm::platform::WindowEvent::Type;
        sendTo(w, Type::Motion, at);
        sendTo(w, Type::Press, at, ulm::platform::kButtonLeft);
        sendTo(w, Type::Release, at);
        settle(0.1);
    }
};

} // namespace producttest
