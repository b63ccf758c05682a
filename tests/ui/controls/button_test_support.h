// The button suites' fixture: the binding fixture (parameters, bridges, the command log) with the global settings'
// class, an item list whose items and flags come from attributes, a button that records what reaches its hooks,
// and the description pieces the product gives buttons (view commands, a switch's UI parameter).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UI/CDynList.h"
#include "UI/CUIServiceCreators.h"
#include "UI/Controls/CButton.h"
#include "binding_test_support.h"

namespace buttontest {

using bindtest::Node;
using bindtest::paragraph;
using ulm::CAttributeMap;
using ulm::CError;
using ulm::CObject;
using ulm::CString;

inline std::vector<std::string> splitBars(const std::string& text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= text.size() && !text.empty())
    {
        size_t end = text.find('|', at);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// "test:item-list": the items of "items" ('|' between them); "flags" lists the indices of flagged items the same way.
class CTestItemList : public ulm::CDynListObject
{
public:
    static CObject* create() { return new CTestItemList; }
    void buildList(int32_t listId, ulm::CPtrArray<CString>& out) override
    {
        out.clear();
        const std::vector<std::string> items = splitBars(ulm_test::text8(getAttrString("items")));
        const std::vector<std::string> flags = splitBars(ulm_test::text8(getAttrString("flags")));
        CItemMap& map = itemMap(listId);
        map.clear();
        for (size_t i = 0; i < items.size(); ++i)
        {
            out.add(CString(items[i].c_str()));
            bool flagged = false;
            for (const std::string& f : flags)
                flagged = flagged || f == std::to_string(i);
            map[int32_t(i)] = SItem{int32_t(i), uint8_t(flagged ? 1 : 0)};
        }
    }
};

// "test:button-rec": a button recording its "popup-result" arguments ("index combine text"), its push hook
// ("push 1", "push 0") and each "popup-toggle"; with "fake-popup" a toggle finds its popup open, as a window
// answering with "popup-created" would leave it.
class CRecordingButton : public ulm::CButton
{
public:
    static CObject* create() { return new CRecordingButton; }
    CError* onPopupResult(CAttributeMap& arguments) override
    {
        std::string line;
        for (const char* name : {"index", "combine-changes", "text"})
        {
            ulm::CAttribute* a = arguments.find(name);
            line += (line.empty() ? "" : " ") + (a ? ulm_test::text8(a->getString()) : std::string("-"));
        }
        results.push_back(line);
        return nullptr;
    }
    CError* onPushStateChanged(bool pushed) override
    {
        record.push_back(pushed ? "push 1" : "push 0");
        return CButton::onPushStateChanged(pushed);
    }
    CError* onPopupToggle(CAttributeMap& arguments) override
    {
        record.push_back("popup-toggle");
        if (getAttrBool("fake-popup")) isPopupOpen = true;
        return CButton::onPopupToggle(arguments);
    }
    std::vector<std::string> results;
    std::vector<std::string> record;
};

inline const ulm::CCreatorRow kButtonTestRows[] = {
    {"test:button-rec", &CRecordingButton::create, &ulm::CButton::setupClass},
    {"test:item-list", &CTestItemList::create, &CObject::setupClass},
    {"", nullptr, nullptr},
};
inline const ulm::CCreatorArea kButtonTestArea = {
    "ui-button-test", {kButtonTestRows, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};

class ButtonFixture : public bindtest::BindingFixture
{
public:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(ulm::CClassRegistry::addArea(kButtonTestArea), nullptr);
        CError* e = ulm::addUIServiceCreators();
        ASSERT_EQ(e, nullptr) << regtest::errorLine(e);
        BindingFixture::SetUpTestSuite();
    }
    static void TearDownTestSuite()
    {
        BindingFixture::TearDownTestSuite();
        ulm::CClassRegistry::removeArea(ulm::getUIServiceCreatorArea());
        ulm::CClassRegistry::removeArea(kButtonTestArea);
    }

    // A button as the "ui:button" template gives it (flat, no image set), overridden by attrs.
    static Node button(const char* name, Node::Attrs attrs, std::vector<Node> kids = {},
                       const char* tag = "test:button-rec")
    {
        const Node::Attrs defaults = {{"has-view-states", "true"}, {"has-borders", "false"}, {"placement", "top"},
                                      {"width", "40"}, {"height", "20"}, {"is-x-button-allowed", "true"},
                                      {"ui-style-shadow-hidden", "false"}, {"image-set-index", "0"},
                                      {"is-active", "false"}, {"is-temp-pushed", "false"}, {"selected-item", "0"},
                                      {"title", ""}, {"is-item-list-empty", "false"}};
        for (const auto& d : defaults)
        {
            bool given = false;
            for (const auto& a : attrs)
                given = given || a.first == d.first;
            if (!given) attrs.push_back(d);
        }
        return Node{tag, name, std::move(attrs), std::move(kids)};
    }

    // A view command of the description: on event, runs what attrs say on the button itself.
    static Node command(const char* name, const char* event, Node::Attrs attrs)
    {
        Node::Attrs all = {{"on-event", event}, {"run-event-target", "."}, {"state-target", "."},
                           {"toggle-attr-target", "."}, {"is-run-event-bridged", "false"}};
        all.insert(all.end(), attrs.begin(), attrs.end());
        return Node{"ui:view-command", name, std::move(all)};
    }

    // The switch's UI parameter on a test parameter's bridge.
    static Node activity(const char* param)
    {
        return Node{"ui:ui-param",
                    "ui-param-activity",
                    {{"bridge", std::string("ui.") + param + "-bridge"}, {"group-selector", ""}}};
    }

    static Node globalSettings(bool wheelOnLists)
    {
        return Node{"ui:global-settings", "global-settings", {{"is-mouse-wheel-on-lists", wheelOnLists ? "1" : "0"}}};
    }

    template <class T = CRecordingButton>
    T* loadButton(Node b, std::vector<Node> uiKids = {})
    {
        const std::string name = b.name;
        loadWith(std::move(uiKids), {std::move(b)});
        return find<T>("ui.root." + name);
    }

    // Runs an event with arguments given as texts; the error's text, "" on success.
    static std::string run(CObject* o, const char* event, std::vector<std::pair<const char*, const char*>> args = {})
    {
        CAttributeMap map;
        for (const auto& [name, text] : args)
            map.getOrAdd(name).setString(CString(text));
        CError* e = o->runEvent(CString(event), map);
        const std::string text = e ? ulm_test::text8(CError::getText(e)) : "";
        CError::release(e);
        return text;
    }
    static std::string set(CObject* o, const char* name, const char* text)
    {
        CError* e = o->setAttr(CString(name), CString(text), true);
        const std::string out = e ? ulm_test::text8(CError::getText(e)) : "";
        CError::release(e);
        return out;
    }
    static bool state(ulm::CView* v, const char* name) { return v->isStateActive(CString(name)); }
};

} // namespace buttontest
