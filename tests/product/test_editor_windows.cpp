// The product's editor description checked whole: every window template of it opens and closes once beside the
// main window without a logged line, and every template name, palette colour and image-set range it names
// exists. The windows and names come from the embedded description itself, so windows added later are checked
// too.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Core/CResourceReader.h"
#include "Core/CXMLData.h"
#include "UI/CDynamicPalette.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CCaption.h"
#include "UI/Resources/CImageSetObject.h"
#include "editor_test_support.h"

using namespace producttest;

namespace
{

// One node of the compiled description as stored: templates keep their class and their body as one child.
struct Node
{
    std::string tag, name, templateClass;
    bool isTemplate = false;
    std::map<std::string, std::string> attributes;
    std::vector<Node> children;
    const Node* parent = nullptr;

    const std::string* attribute(const std::string& key) const
    {
        auto it = attributes.find(key);
        return it == attributes.end() ? nullptr : &it->second;
    }
};

// Reads the embedded description with the layout's own checks; the test fails on a short read.
class Description
{
public:
    Description()
    {
        ulm::CResourceReader reader;
        CError* e = reader.open(CString("UserInterface.xml"));
        EXPECT_EQ(e, nullptr) << errorText(e);
        CError::release(e);
        const uint8_t* data = reader.getDataPtr();
        if (!data || reader.bytesLeft() < 8) return;
        end = data + reader.bytesLeft();
        const uint32_t n = le32(data), d = le32(data + 4);
        const uint8_t* block = data + 8;
        for (uint32_t i = 0; i < n; ++i)
            strings.emplace_back(reinterpret_cast<const char*>(block + le32(block + 4 * i)));
        pos = block + d;
        ok = readNode(root, nullptr) && pos == end;
        link(root);
    }

    bool ok = false;
    Node root;

    // Every node below root (root included), depth first.
    static void visit(const Node& node, const std::function<void(const Node&)>& f)
    {
        f(node);
        for (const Node& child : node.children)
            visit(child, f);
    }

private:
    static uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
    bool take16(uint16_t& v)
    {
        if (end - pos < 2) return false;
        v = uint16_t(pos[0] | pos[1] << 8);
        pos += 2;
        return true;
    }
    bool takeString(std::string& s)
    {
        uint16_t i;
        if (!take16(i) || i >= strings.size()) return false;
        s = strings[i];
        return true;
    }
    bool readNode(Node& node, const Node* parent)
    {
        node.parent = parent;
        if (!takeString(node.tag) || !takeString(node.name) || pos >= end) return false;
        const uint8_t kind = *pos++;
        if (kind != 0)
        {
            node.isTemplate = true;
            if (!takeString(node.templateClass) || end - pos < 4) return false;
            const uint32_t length = le32(pos);
            pos += 4;
            const uint8_t* bodyEnd = pos + length;
            node.children.emplace_back();
            return readNode(node.children.back(), &node) && pos == bodyEnd;
        }
        uint16_t count;
        if (!take16(count)) return false;
        for (uint16_t i = 0; i < count; ++i)
        {
            std::string key, value;
            if (!takeString(key) || !takeString(value)) return false;
            node.attributes[key] = value;
        }
        if (!take16(count)) return false;
        node.children.resize(count);
        for (Node& child : node.children)
            if (!readNode(child, &node)) return false;
        return true;
    }
    // Parents are set once the children vectors no longer move.
    static void link(Node& node)
    {
        for (Node& child : node.children)
        {
            child.parent = &node;
            link(child);
        }
    }

    std::vector<std::string> strings;
    const uint8_t* pos = nullptr;
    const uint8_t* end = nullptr;
};

bool isTrue(const std::string* value)
{
    return value && (*value == "1" || *value == "true");
}

// The names of every run-time template of the description.
std::set<std::string> templateNames(const Description& d)
{
    std::set<std::string> names;
    Description::visit(d.root, [&](const Node& n) {
        if (n.isTemplate) names.insert(n.name);
    });
    return names;
}

// Templates whose root is a window of its own, each with whether it takes its place from its opener.
std::vector<std::pair<std::string, bool>> windowTemplates(const Description& d)
{
    std::vector<std::pair<std::string, bool>> windows;
    Description::visit(d.root, [&](const Node& n) {
        if (n.isTemplate && !n.children.empty() && isTrue(n.children[0].attribute("is-root-view")))
            windows.emplace_back(n.name, !n.children[0].attribute("window-alignment"));
    });
    return windows;
}

// The object path of a node of the editor's tree ("ui.palette"), or empty for one inside a template.
std::string pathOf(const Node& n)
{
    std::string path;
    for (const Node* p = &n; p && p->parent; p = p->parent)
    {
        if (p->isTemplate || (p->parent && p->parent->isTemplate)) return "";
        path = path.empty() ? p->name : p->name + "." + path;
    }
    return path;
}

// A value as the description gives it: a live link "{*/path attribute}" into the editor's tree is followed
// once; other links give nothing to check.
std::string resolved(const Description& d, const std::string& value)
{
    if (value.empty() || value[0] != '{') return value.find('{') == std::string::npos ? value : "";
    if (value.rfind("{*/", 0) != 0 || value.back() != '}') return "";
    const std::string inner = value.substr(3, value.size() - 4);
    const size_t space = inner.find(' ');
    if (space == std::string::npos) return "";
    const std::string path = inner.substr(0, space), key = inner.substr(space + 1);
    std::string found;
    Description::visit(d.root, [&](const Node& n) {
        if (found.empty() && pathOf(n) == path)
            if (const std::string* v = n.attribute(key)) found = *v;
    });
    return found.find('{') == std::string::npos ? found : "";
}

// Where a finding sits: the template (or the top-level object) holding the node, then the node's name.
std::string placeOf(const Node& n)
{
    std::string place = n.name;
    for (const Node* p = n.parent; p; p = p->parent)
        if (p->isTemplate) return p->name + ": " + place;
        else if (p->parent && !p->parent->parent) return p->name + ": " + place;
        else place = p->name + "." + place;
    return place;
}

// Opens the window of the template from the opener as a button there would, or closes it when it is open. A
// window placed by its opener (a keyboard beside its field) is given the place its opener gives.
void toggle(EditorTree& tree, CObject* opener, const char* tag, const char* alignment = nullptr)
{
    ulm::CAttributeMap args;
    args.getOrAdd("popup-tag").setLiteralString(CString(tag));
    if (alignment) args.getOrAdd("window-alignment").setLiteralString(CString(alignment));
    CError* e = opener->runEvent(CString("popup-toggle"), args);
    EXPECT_EQ(e, nullptr) << errorText(e);
    CError::release(e);
    tree.settle();
}

class DescriptionCheck : public EditorTree
{
protected:
    void SetUp() override { openPainted(); }
};

TEST_F(DescriptionCheck, EveryTagNamesATemplateOfTheDescription)
{
    Description d;
    ASSERT_TRUE(d.ok);
    const std::set<std::string> templates = templateNames(d);
    std::string wrong;
    Description::visit(d.root, [&](const Node& n) {
        for (const auto& [key, value] : n.attributes)
        {
            if (key.size() < 4 || key.compare(key.size() - 4, 4, "-tag") != 0) continue;
            const std::string name = resolved(d, value);
            if (!name.empty() && !templates.count(name)) wrong += placeOf(n) + " " + key + "=" + name + "\n";
        }
    });
    EXPECT_EQ(wrong, "");
}

TEST_F(DescriptionCheck, EveryColourNameIsAPaletteColour)
{
    Description d;
    ASSERT_TRUE(d.ok);
    auto* palette = find<ulm::CDynamicPalette>("ui.palette");
    ASSERT_NE(palette, nullptr);
    std::string wrong;
    int checked = 0;
    Description::visit(d.root, [&](const Node& n) {
        for (const auto& [key, value] : n.attributes)
        {
            const bool colourKey =
                key.rfind("is-", 0) != 0 && (key == "color" || key.rfind("text-color", 0) == 0 ||
                                             (key.size() > 6 && key.compare(key.size() - 6, 6, "-color") == 0));
            if (!colourKey) continue;
            std::string name = resolved(d, value);
            if (!name.empty() && name[0] == '/') name.erase(0, 1);
            // Numbers are colours of their own (gradient stops), not palette names.
            if (name.empty() || name.find_first_not_of("0123456789abcdefABCDEFx#") == std::string::npos) continue;
            ++checked;
            if (!palette->getColorMap().findValue(CString(name.c_str())))
                wrong += placeOf(n) + " " + key + "=" + name + "\n";
        }
    });
    EXPECT_GT(checked, 100);
    EXPECT_EQ(wrong, "");
}

TEST_F(DescriptionCheck, EveryImageSetRangeIsOneOfTheProductsSets)
{
    Description d;
    ASSERT_TRUE(d.ok);
    std::string wrong;
    int checked = 0;
    Description::visit(d.root, [&](const Node& n) {
        const std::string* range = n.attribute("image-set-range");
        if (!range) return;
        const std::string name = resolved(d, *range);
        if (name.empty()) return;
        // A view state's range belongs to the set of the view it changes.
        const Node* owner = &n;
        while (owner && !owner->attribute("image-set"))
            owner = owner->parent;
        const std::string set = owner ? resolved(d, *owner->attribute("image-set")) : "";
        if (set.empty()) return;
        ++checked;
        auto* object = dynamic_cast<ulm::CImageSetObject*>(CObject::getSharedRoot()->findObject(CString(set.c_str())));
        if (!object || !object->getImageSet())
            wrong += placeOf(n) + " image-set=" + set + " (no such set)\n";
        else if (!object->getImageSet()->getRanges().findValue(CString(name.c_str())))
            wrong += placeOf(n) + " " + set + " has no range " + name + "\n";
    });
    EXPECT_GT(checked, 50);
    EXPECT_EQ(wrong, "");
}

// A field a user can type in takes the keyboard: an editable one takes the key focus itself, a read-only one
// that a click opens for editing names the edit box it opens. Whoever opens the pop-up list names where its pick
// goes, or the pick is lost.
TEST_F(DescriptionCheck, EveryTypingFieldAndEveryPopUpListReachesItsTarget)
{
    Description d;
    ASSERT_TRUE(d.ok);
    std::string wrong;
    int fields = 0, lists = 0;
    Description::visit(d.root, [&](const Node& n) {
        auto flag = [&](const char* key) { return isTrue(n.attribute(key)); };
        if (n.tag == "ui:readout" || n.tag == "ui:textview")
        {
            ++fields;
            const bool opensBox = flag("is-editbox-on-singleclick") || flag("is-editbox-on-doubleclick") ||
                                  flag("is-editbox-on-click");
            if (!flag("is-read-only") && !flag("is-focusable"))
                wrong += placeOf(n) + ": editable but takes no key focus\n";
            else if (flag("is-read-only") && opensBox && !n.attribute("editbox-popup-tag"))
                wrong += placeOf(n) + ": opens no edit box\n";
        }
        if (n.tag != "ui:view-command" || !n.parent) return;
        const std::string* event = n.attribute("run-event");
        const std::string* target = n.attribute("run-event-target");
        if (!event || event->rfind("popup-toggle", 0) != 0 || !target || *target != ".") return;
        for (const Node& params : n.children)
            if (const std::string* tag = params.attribute("popup-tag"); tag && *tag == "ui:window-app-popup-list")
            {
                ++lists;
                if (!n.parent->attribute("popup-receiver")) wrong += placeOf(*n.parent) + ": its list's pick goes nowhere\n";
            }
    });
    EXPECT_GT(fields, 20);
    EXPECT_GT(lists, 5);
    EXPECT_EQ(wrong, "");
}

// Opening a window from the main window as a button there would, painting it, and closing it again.
TEST_F(DescriptionCheck, EveryWindowTemplateOpensAndClosesWithoutALoggedLine)
{
    Description d;
    ASSERT_TRUE(d.ok);
    const auto windows = windowTemplates(d);
    EXPECT_GE(windows.size(), 4u);
    CObject* opener = find("ui.main-window");
    ASSERT_NE(opener, nullptr);
    for (const auto& [tag, placedByOpener] : windows)
    {
        SCOPED_TRACE(tag);
        LogLines log;
        toggle(*this, opener, tag.c_str(), placedByOpener ? "bottom-local-center" : nullptr);
        ulm::CView* window = openedWindow(opener, tag.c_str());
        ASSERT_NE(window, nullptr) << errorLines(log.lines);
        ulm::platform::HeadlessWindow* content = contentOf(window);
        ASSERT_NE(content, nullptr);
        EXPECT_GT(content->pixelWidth(), 0);
        EXPECT_GT(content->pixelHeight(), 0);
        content->invalidate(ulm::platform::PixelRect{0, 0, content->pixelWidth(), content->pixelHeight()});
        loop->pump();
        // Kept for a look.
        EXPECT_EQ(content->writeScreenshot(shotPath((tag.substr(3) + "-check.png").c_str())), 0);

        toggle(*this, opener, tag.c_str());
        for (int32_t i = 0; i < opener->getChildCount(); ++i)
            EXPECT_NE(opener->getChild(i)->getAttrString("window-tag"), CString(tag.c_str()));
        EXPECT_EQ(errorLines(log.lines), "");
    }
}

// No own window has a title bar to close it by, so Escape closes each: a pop-up whichever window of the editor
// hears the key, any other window when the key reaches it. The main window keeps no key: its Escape, heard only
// through the host, leaves the other windows open.
TEST_F(DescriptionCheck, EscapeClosesEveryOwnWindow)
{
    Description d;
    ASSERT_TRUE(d.ok);
    CObject* opener = find("ui.main-window");
    ASSERT_NE(opener, nullptr);
    for (const auto& [tag, placedByOpener] : windowTemplates(d))
    {
        SCOPED_TRACE(tag);
        LogLines log;
        toggle(*this, opener, tag.c_str(), placedByOpener ? "bottom-local-center" : nullptr);
        ulm::CView* window = openedWindow(opener, tag.c_str());
        ASSERT_NE(window, nullptr) << errorLines(log.lines);
        const bool popup = window->getAttrBool("is-popup-window");
        key(ulm::platform::kKeyEscape);
        settle();
        EXPECT_EQ(openedWindow(opener, tag.c_str()) == nullptr, popup);
        if (!popup)
        {
            keyTo(contentOf(window), ulm::platform::kKeyEscape);
            settle();
            EXPECT_EQ(openedWindow(opener, tag.c_str()), nullptr);
        }
        EXPECT_EQ(errorLines(log.lines), "");
    }
}

} // namespace

namespace
{

using WindowRendering = EditorTree;

// The settings window and the colour editor painted at the host's scales 1 and 2, kept for a look:
// the same layout in twice the pixels, and nothing logged.
TEST_F(WindowRendering, SettingsAndColourEditorPaintAtBothScales)
{
    std::map<std::string, std::pair<int32_t, int32_t>> sizeAtOne;
    for (const double scale : {1.0, 2.0})
    {
        closeEditor();
        openPainted(scale);
        CObject* opener = find("ui.main-window");
        ASSERT_NE(opener, nullptr);
        for (const char* tag : {"ui:settings-window", "ui:color-editor-window"})
        {
            SCOPED_TRACE(std::string(tag) + " at " + std::to_string(scale));
            LogLines log;
            toggle(*this, opener, tag);
            ulm::platform::HeadlessWindow* content = contentOf(openedWindow(opener, tag));
            ASSERT_NE(content, nullptr);
            content->invalidate(ulm::platform::PixelRect{0, 0, content->pixelWidth(), content->pixelHeight()});
            loop->pump();
            const std::string name = std::string(tag + 3) + (scale == 1.0 ? "@1x.png" : "@2x.png");
            EXPECT_EQ(content->writeScreenshot(shotPath(name.c_str())), 0);
            // The colour list holds more colours than it shows: its scroller is out.
            if (std::string(tag) == "ui:color-editor-window")
            {
                auto* scroller = dynamic_cast<ulm::CView*>(
                    openedWindow(opener, tag)->findObject(CString(".color-picker.color-selector.list.scroller-v")));
                ASSERT_NE(scroller, nullptr);
                EXPECT_EQ(scroller->lastTotalRect()[2], 22.0 * scale);
            }
            if (scale == 1.0)
                sizeAtOne[tag] = {content->pixelWidth(), content->pixelHeight()};
            else
            {
                EXPECT_EQ(content->pixelWidth(), 2 * sizeAtOne[tag].first);
                EXPECT_EQ(content->pixelHeight(), 2 * sizeAtOne[tag].second);
            }
            EXPECT_EQ(errorLines(log.lines), "");
            toggle(*this, opener, tag);
        }
    }
}

} // namespace

namespace
{

// Button captions fit their buttons, and the main window's preset column holds its rows, at the zooms a user
// picks: the routing window's channel-group buttons ("STEREO") and the colour row's scheme, "LOAD" and "SAVE".
TEST_F(WindowRendering, ButtonCaptionsFitAndThePresetColumnHoldsItsRows)
{
    for (const double scale : {1.0, 1.25, 2.0})
    {
        SCOPED_TRACE(scale);
        closeEditor();
        openPainted(scale);
        click("ui.main-window.top-bar.routing");
        CObject* routing = openedWindow(find("ui.main-window.top-bar.routing"), "ui:routing-window");
        ASSERT_NE(routing, nullptr);
        if (ulm::platform::HeadlessWindow* content = contentOf(dynamic_cast<ulm::CView*>(routing)))
        {
            content->invalidate(ulm::platform::PixelRect{0, 0, content->pixelWidth(), content->pixelHeight()});
            loop->pump();
        }
        std::string tight;
        int32_t captions = 0;
        std::function<void(CObject*)> walk = [&](CObject* o) {
            auto* caption = dynamic_cast<ulm::CCaption*>(o);
            // Hidden buttons (the host's program arrows while the user keeps them off) have no room at all.
            if (caption && dynamic_cast<ulm::CButton*>(o->getParent()) && !caption->getAttrString("title").isEmpty() &&
                caption->lastTotalRect()[2] > 0.0)
            {
                double width = 0.0;
                caption->measure(&width, nullptr, false);
                // Two units of room on either side of the text.
                if (width > caption->lastTotalRect()[2] - 4.0 * scale)
                    tight += ulm_test::text8(o->getFullName()) + " \"" +
                             ulm_test::text8(caption->getAttrString("title")) + "\"\n";
                ++captions;
            }
            for (int32_t i = 0; i < o->getChildCount(); ++i)
                walk(o->getChild(i));
        };
        walk(find("ui.main-window"));
        walk(routing);
        EXPECT_GT(captions, 30);
        EXPECT_EQ(tight, "");

        auto* column = find<ulm::CView>("ui.main-window.body.controls.row2.presets");
        ASSERT_NE(column, nullptr);
        const double* c = column->lastTotalRect();
        std::string outside;
        std::function<void(CObject*)> inside = [&](CObject* o) {
            for (int32_t i = 0; i < o->getChildCount(); ++i)
                if (auto* v = dynamic_cast<ulm::CView*>(o->getChild(i)))
                {
                    const double* r = v->lastTotalRect();
                    if (r[0] < c[0] - 0.5 || r[1] < c[1] - 0.5 || r[0] + r[2] > c[0] + c[2] + 0.5 ||
                        r[1] + r[3] > c[1] + c[3] + 0.5)
                        outside += ulm_test::text8(v->getFullName()) + "\n";
                    inside(v);
                }
        };
        inside(column);
        EXPECT_EQ(outside, "");
    }
}

} // namespace
