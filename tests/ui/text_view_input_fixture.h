// The text view input suites' fixture: the text view fixture with a renderer that really gives the focus up,
// a listening text view that records what it hears and what it runs on itself, a test dynamic list, and the
// templates an edit box, an interval timer and an on-screen keyboard are made from. Keys and focus requests run
// by name on the window renderer, as the platform glue delivers them.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "UI/CDynList.h"
#include "UI/CUIServiceCreators.h"
#include "UI/CValueList.h"
#include "UI/CWindowSharedData.h"
#include "text_view_fixture.h"

namespace inputtext {

using uitest::Node;

// What one listening view heard or ran on itself, with the arguments.
struct Heard
{
    std::string event;
    std::map<std::string, std::string> args;
};

inline std::map<std::string, std::string> argsOf(const ulm::CAttributeMap& map)
{
    std::map<std::string, std::string> out;
    for (const auto& node : map)
        if (node.key != "sender" && node.key != "event-name")
        {
            ulm::CAttribute value = node.value;
            out[ulm_test::text8(node.key)] = ulm_test::text8(value.getString());
        }
    return out;
}

// "test:textview-ear": a text view that records the listened events "ear-*" (bound to what it listens to with
// listenTo), the "close-window" and "popup-toggle" it runs on itself, and "popup-result" when it is a target.
class EarTextView : public ulm::CTextView
{
public:
    static ulm::CObject* create() { return new EarTextView; }
    static void setupClass(ulm::CClassRecord& record)
    {
        CTextView::setupClass(record);
        ULM_BIND_EVENT_ARGS(record, "Test/EarTextView", EarTextView, "ear", onEar);
    }
    // Records event of sender (a full name).
    void listenTo(const ulm::CString& sender, const char* event)
    {
        listenObject(sender, ulm::CString(event), ulm::CString("ear"));
    }
    ulm::CError* onEar(ulm::CAttributeMap& a)
    {
        CAttribute* name = a.find("event-name");
        heard.push_back({name ? ulm_test::text8(name->getString()) : std::string("?"), argsOf(a)});
        return nullptr;
    }
    ulm::CError* onCloseWindow() override
    {
        heard.push_back({"close-window", {}});
        return nullptr;
    }
    ulm::CError* onPopupToggle(ulm::CAttributeMap& a) override
    {
        heard.push_back({"popup-toggle", argsOf(a)});
        return nullptr;
    }
    ulm::CError* onPopupResult(ulm::CAttributeMap& a) override
    {
        heard.push_back({"popup-result", argsOf(a)});
        return nullptr;
    }
    std::vector<std::string> events() const
    {
        std::vector<std::string> out;
        for (const Heard& h : heard)
            out.push_back(h.event);
        return out;
    }
    const Heard* last(const char* event) const
    {
        for (auto it = heard.rbegin(); it != heard.rend(); ++it)
            if (it->event == event)
                return &*it;
        return nullptr;
    }

    using CAttribute = ulm::CAttribute;
    std::vector<Heard> heard;
};

// "test:dynlist": items from "items" split at "|"; an item beginning with "!" is flagged (the "!" dropped), one
// beginning with ">" opens a sub-list (id 7 + index); "selected" is the selected item of every list.
class TestDynList : public ulm::CDynListObject
{
public:
    static ulm::CObject* create() { return new TestDynList; }
    static void setupClass(ulm::CClassRecord& record) { CObject::setupClass(record); }

    std::vector<std::string> items() const
    {
        std::vector<std::string> out;
        std::string all = ulm_test::text8(getAttrString("items"));
        size_t start = 0;
        while (!all.empty() && start <= all.size())
        {
            const size_t bar = all.find('|', start);
            out.push_back(all.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
            if (bar == std::string::npos)
                break;
            start = bar + 1;
        }
        return out;
    }
    int32_t getSelectedItem(int32_t) override { return getAttrInt("selected"); }
    int32_t getSubListId(int32_t parent, int32_t item) override
    {
        if (parent == -1)
            return 0;
        const auto all = items();
        return item >= 0 && item < int32_t(all.size()) && all[item].rfind(">", 0) == 0 ? 7 + item : -1;
    }
    void buildList(int32_t listId, ulm::CPtrArray<ulm::CString>& out) override
    {
        ++builds;
        const auto all = items();
        for (int32_t i = 0; i < int32_t(all.size()); ++i)
        {
            std::string text = all[i];
            const bool flagged = !text.empty() && text[0] == '!';
            if (flagged || (!text.empty() && text[0] == '>'))
                text = text.substr(1);
            itemMap(listId)[i] = SItem{i, uint8_t(flagged ? 1 : 0)};
            out.add(ulm::CString::fromUtf8(text.c_str()));
        }
    }
    int builds = 0;
};

// "test:window-renderer-focus": the recording renderer, giving the focus up on "focus-lost" as a real one does.
class FocusRenderer : public uitest::RecordingRenderer
{
public:
    static ulm::CObject* create() { return new FocusRenderer; }
    ulm::CError* onFocusLost() override
    {
        ++focusLostCalls;
        return CWindowRenderer::onFocusLost();
    }
};

inline const ulm::CCreatorRow kInputTextRows[] = {
    {"test:dynlist", &TestDynList::create, &TestDynList::setupClass},
    {"test:textview-ear", &EarTextView::create, &EarTextView::setupClass},
    {"test:window-renderer-focus", &FocusRenderer::create, &ulm::CWindowRenderer::setupClass},
    {"", nullptr, nullptr},
};
inline const ulm::CCreatorArea kInputTextArea = {
    "ui-textview-input-test", {kInputTextRows, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};

class TextInputFixture : public texttest::TextViewFixture
{
public:
    static void SetUpTestSuite()
    {
        for (ulm::CError* e : {ulm::CClassRegistry::addArea(kInputTextArea), ulm::addUIServiceCreators()})
            ASSERT_EQ(e, nullptr) << uitest::errorText(e);
        TextViewFixture::SetUpTestSuite();
    }
    static void TearDownTestSuite()
    {
        TextViewFixture::TearDownTestSuite();
        ulm::CClassRegistry::removeArea(ulm::getUIServiceCreatorArea());
        ulm::CClassRegistry::removeArea(kInputTextArea);
    }

    // An editable one-line field.
    static Node field(const char* name, Node::Attrs attrs = {})
    {
        attrs.emplace_back("is-read-only", "false");
        attrs.emplace_back("is-focusable", "1");
        return textView(name, std::move(attrs), "test:textview-ear");
    }
    // A read-out that opens an edit box on a single click.
    static Node readout(const char* name, Node::Attrs attrs = {})
    {
        attrs.emplace_back("is-editbox-on-singleclick", "true");
        attrs.emplace_back("editbox-popup-tag", "test:editbox-popup");
        attrs.emplace_back("editbox-placement", "overlay");
        return textView(name, std::move(attrs), "test:textview-ear");
    }
    // A paragraph list.
    static Node list(const char* name, Node::Attrs attrs = {})
    {
        attrs.emplace_back("is-paragraph-selectable", "true");
        attrs.emplace_back("is-paragraph-hoverable", "true");
        attrs.emplace_back("editbox-placement", "overlay");
        return textView(name, std::move(attrs), "test:textview-ear");
    }

    // The window with the global settings, a cursor timer, objects beside the views and the templates.
    void loadScene(std::vector<Node> views, std::vector<Node> objects = {}, Node::Attrs settings = {})
    {
        Node tree = renderedWindow(std::move(views), {}, textColours());
        std::vector<Node>& ui = tree.kids[0].kids;
        // Sources exist before the views that read them.
        objects.insert(objects.begin(), Node{"ui:global-settings", "global-settings", std::move(settings)});
        ui.insert(ui.end() - 1, objects.begin(), objects.end());
        // The edit box frame: its field takes what the owner hands over, and the owner's text literally.
        ui.push_back(Node{"template", "test:editbox-popup", {{"placement", "overlay"}},
                          {Node{"ui:textview", "readout",
                                {{"font-name", "shared::font.test"}, {"is-read-only", "false"}, {"is-focusable", "1"},
                                 {"is-accept-enter", "true"}, {"text-alignment", "left"}, {"width", "100"},
                                 {"height", "compact"}, {"placement", "top"},
                                 {"title", "{/^ title}"}, {"paragraph-index", "{/^ paragraph-index}"},
                                 {"temp-editbox-owner", "{/^ temp-editbox-owner}"}, {"tab-group", "{/^ tab-group}"},
                                 {"value-list-manual-tag", "ui:value-list-manual"}}}},
                          1, "ui:view"});
        ui.push_back(Node{"template", "test:interval-timer", {{"interval", "1.0"}}, {}, 1, "ui:interval-timer"});
        for (Node& kid : ui)
            if (kid.name == "root")
                for (Node& v : kid.kids)
                    if (v.name == "window-renderer" && (v.tag = "test:window-renderer-focus", true))
                        v.kids.push_back(Node{"ui:interval-timer", "cursor-timer", {{"interval", "0.3"}}});
        ASSERT_NE(load(tree), nullptr) << lastError;
        layout();
    }

    EarTextView* ear(const char* name) const { return view<EarTextView>((std::string("ui.root.") + name).c_str()); }
    ulm::CWindowSharedData* shared() const { return view<ulm::CWindowSharedData>("ui.window-shared-data"); }
    ulm::CView* focus() const { return shared()->getFocusView(); }

    // An event run by name on an object; the first message line or "".
    std::string run(ulm::CObject* to, const char* event, Node::Attrs args = {})
    {
        ulm::CAttributeMap map;
        for (const auto& [k, v] : args)
            map[ulm::CString(k.c_str())].setString(ulm::CString::fromUtf8(v.c_str()));
        ulm::CError* e = to->runEvent(ulm::CString(event), map);
        std::string text = uitest::errorText(e);
        ulm::CError::release(e);
        return text;
    }
    // A key through the renderer to the focus view.
    std::string key(int code, bool ctrl = false, bool shift = false)
    {
        return run(renderer(), "key-press",
                   {{"keycode", std::to_string(code)}, {"is-ctrl", ctrl ? "1" : "0"}, {"is-shift", shift ? "1" : "0"}});
    }
    void type(const std::string& text)
    {
        for (char c : text)
            EXPECT_EQ(key(c), "");
    }
    // A focus request through the renderer, as a click or Tab makes it.
    std::string focusOn(ulm::CView* v, bool tab = false)
    {
        return run(renderer(), "change-key-focus",
                   {{"key-focus-view", v ? ulm_test::text8(v->getFullName()) : ""}, {"is-tab", tab ? "1" : "0"}});
    }
    static std::string text(const ulm::CTextView* v, int32_t paragraph = 0)
    {
        return ulm_test::text8(v->getTextWrapper()->getParagraph(paragraph).text);
    }
    static std::vector<std::string> texts(const ulm::CTextView* v)
    {
        std::vector<std::string> out;
        for (int32_t i = 0; i < v->getTextWrapper()->getParagraphCount(); ++i)
            out.push_back(text(v, i));
        return out;
    }
    // The middle of a paragraph in view coordinates.
    static Node::Attrs at(ulm::CTextView* v, int32_t paragraph, Node::Attrs more = {})
    {
        ulm::CTextWrapper* engine = v->getTextWrapper();
        engine->update();
        const ulm::TextParagraph& p = engine->getParagraph(paragraph);
        const ulm::TextRow* row = p.rows.count() > 0 ? p.rows[0] : nullptr;
        more.emplace_back("x", "2");
        more.emplace_back("y", std::to_string(row ? row->y + row->height / 2 : p.top + p.height / 2));
        return more;
    }

    static constexpr int kEnter = 0xE006;
    static constexpr int kTab = 0xE005;
    static constexpr int kEscape = 0xE001;
};

} // namespace inputtext
