// Paragraph lists: paragraphs from a value list, a dynamic list or the view's own children, kept in step with
// their source; mouse selection, pop-up results, re-clicks that close the pop-up, sub-lists and auto-click,
// double clicks, the edit delay, removal through the glyph and the wheel.
#include <gtest/gtest.h>

#include "text_view_input_fixture.h"

using namespace ulm;
using namespace inputtext;
using Strings = std::vector<std::string>;

namespace {

class TextList : public TextInputFixture
{
public:
    static Node values(const char* name, std::vector<std::string> items)
    {
        std::vector<Node> kids;
        int i = 0;
        for (const std::string& item : items)
            kids.push_back(Node{"ui:textview-p", "p" + std::to_string(i++), {{"content", item}}});
        return Node{"ui:value-list-manual", name, {}, std::move(kids)};
    }
    CValueList* valueList(const char* name = "values") const
    {
        return view<CValueList>((std::string("ui.") + name).c_str());
    }
    void setItems(std::vector<std::string> items, const char* name = "values")
    {
        CPtrArray<CString> list;
        for (const std::string& item : items)
            list.add(CString::fromUtf8(item.c_str()));
        CError* e = valueList(name)->setValues(list);
        EXPECT_EQ(e, nullptr) << uitest::errorText(e);
        CError::release(e);
        layout();
    }
    TestDynList* dynList() const { return view<TestDynList>("ui.dyn"); }
};

TEST_F(TextList, ValueListSources)
{
    loadScene({list("all", {{"text-source", "ui.values"}, {"text-source-single-value", "-1"},
                            {"no-items-title", "<none>"}, {"separator-char", ";"}}),
               list("single", {{"text-source", "ui.values"}, {"text-source-single-value", "5"}}),
               list("first", {{"text-source", "ui.values"}}),
               list("titled", {{"text-source", "ui.values"}, {"title", "fixed"}}),
               textView("ear", {}, "test:textview-ear")},
              {values("values", {"a;1;2", "b"})});
    EarTextView* all = ear("all");
    EXPECT_EQ(texts(all), (Strings{"a;1", "b"}));
    EXPECT_EQ(texts(ear("single")), Strings{""});
    EXPECT_EQ(ear("single")->getAttrInt("is-disabled"), 0);
    // Without the attribute only the first item shows.
    EXPECT_EQ(texts(ear("first")), Strings{"a;1;2"});
    EXPECT_EQ(texts(ear("titled")), Strings{"fixed"});

    // Emptied: disabled, with the no-items paragraph; refilled: enabled again.
    ear("ear")->listenTo(all->getFullName(), "text-source-updated");
    setItems({});
    EXPECT_EQ(texts(all), Strings{"<none>"});
    EXPECT_EQ(all->getAttrInt("is-disabled"), 1);
    EXPECT_TRUE(all->showsNoItems());
    setItems({"x", "y;z"});
    EXPECT_EQ(texts(all), (Strings{"x", "y"}));
    EXPECT_EQ(all->getAttrInt("is-disabled"), 0);
    EXPECT_EQ(texts(ear("titled")), Strings{"fixed"});

    // The same items again keep every paragraph and still announce the refresh.
    const TextParagraph* kept = &all->getTextWrapper()->getParagraph(1);
    setItems({"x", "y;z"});
    EXPECT_EQ(&all->getTextWrapper()->getParagraph(1), kept);
    EXPECT_EQ(ear("ear")->events(), (Strings{"text-source-updated", "text-source-updated", "text-source-updated"}));
}

TEST_F(TextList, AnEmptyNoItemsTitleGivesOneEmptyParagraph)
{
    loadScene({list("l", {{"text-source", "ui.values"}, {"text-source-single-value", "-1"}})}, {values("values", {})});
    EXPECT_EQ(texts(ear("l")), Strings{""});
    EXPECT_EQ(ear("l")->getAttrInt("is-disabled"), 1);
}

TEST_F(TextList, ChildParagraphsWithoutASource)
{
    loadScene({Node{"ui:textview", "l",
                    {{"font-name", "shared::font.test"}, {"width", "200"}, {"height", "compact"}, {"placement", "top"},
                     {"value-list-manual-tag", "ui:value-list-manual"}, {"text-source", "ui.nothing"}},
                    {Node{"ui:textview-p", "a", {{"content", "one"}}}, Node{"ui:textview-br", "br"},
                     Node{"content", "c", {{"value", "two"}}}}}});
    auto* l = view<CTextView>("ui.root.l");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(texts(l), (Strings{"one", "[BR]two"}));
    // A missing source is no error; only a forced one is reported.
    EXPECT_EQ(loggedCount("Target object not found: ui.nothing"), 0);
    loadScene({list("forced", {{"text-source", "ui.nothing"}, {"is-text-source-forced", "true"}})});
    EXPECT_GT(loggedCount("Target object not found: ui.nothing"), 0);
}

TEST_F(TextList, DynamicListSources)
{
    loadScene({list("l", {{"text-source", "ui.dyn"}, {"dynamic-list-parent-id", "-1"}})},
              {Node{"test:dynlist", "dyn",
                    {{"items", "a|!b|[IMG=is.button#HR:Action]|[N/A]c|>d"}, {"selected", "3"}}}});
    EarTextView* l = ear("l");
    CTextWrapper* engine = l->getTextWrapper();
    engine->update();
    EXPECT_EQ(l->getListId(), 0);
    ASSERT_EQ(engine->getParagraphCount(), 5);
    EXPECT_FALSE(engine->getParagraph(0).isDisabled);
    EXPECT_TRUE(engine->getParagraph(1).isDisabled);
    EXPECT_EQ(ulm_test::text8(engine->getParagraph(1).sourceText), "[N/A]b");
    // The rule item is never marked, an item marked already not twice.
    EXPECT_EQ(ulm_test::text8(engine->getParagraph(2).sourceText), "[IMG=is.button#HR:Action]");
    EXPECT_EQ(ulm_test::text8(engine->getParagraph(3).sourceText), "[N/A]c");
    // The selected item becomes the active paragraph, not the selected one.
    EXPECT_EQ(engine->getActiveParagraph(), 3);
    EXPECT_EQ(engine->getSelectedParagraph(), -1);
    EXPECT_EQ(ulm_test::text8(*l->getSourceItems()[0]), "a");

    // An update of the list refills; a selected item of -1 leaves the active paragraph.
    EXPECT_EQ(set(dynList(), "selected", "-1"), "");
    EXPECT_EQ(set(dynList(), "items", "a|b"), "");
    CError* e = dynList()->notifyListUpdated();
    EXPECT_EQ(e, nullptr) << uitest::errorText(e);
    CError::release(e);
    EXPECT_EQ(texts(l), (Strings{"a", "b"}));
    EXPECT_EQ(engine->getActiveParagraph(), 3);
}

TEST_F(TextList, SelectionSendsResultsOnlyWhenItChanges)
{
    loadScene({list("l", {{"text-source", "ui.values"}, {"text-source-single-value", "-1"}, {"separator-char", ";"},
                          {"result-target", "ui.root.opener"}, {"result-target-index-attr", "chosen"},
                          {"result-target-redirect-attr", "original-opener"}}),
               list("same", {{"text-source", "ui.values"}, {"text-source-single-value", "-1"},
                             {"do-send-same-result", "true"}, {"result-target", "ui.root.opener"},
                             {"result-target-redirect-attr", "original-opener"}}),
               textView("opener", {{"original-opener", "ui.root.first"}}, "test:textview-ear"),
               textView("first", {}, "test:textview-ear")},
              {values("values", {"one;7", "two;8"})});
    // Names from files: stored as they are.
    setItems({"{*/ui.root title};7", "two;8"});
    EarTextView* l = ear("l");
    EarTextView* first = ear("first");
    first->listenTo(l->getFullName(), "selected-paragraph-changed");

    EXPECT_EQ(run(l, "mouse-press", at(l, 0)), "");
    EXPECT_EQ(run(l, "mouse-release", at(l, 0)), "");
    EXPECT_EQ(first->events(), (Strings{"selected-paragraph-changed", "popup-result"}));
    EXPECT_EQ(ear("opener")->getAttrInt("chosen"), 0);
    const Heard* result = first->last("popup-result");
    ASSERT_NE(result, nullptr);
    // The full item, literally: the brace text made no link.
    EXPECT_EQ(result->args.at("text"), "{*/ui.root title};7");
    EXPECT_EQ(result->args.at("index"), "0");
    EXPECT_EQ(result->args.at("list-id"), "-1");
    EXPECT_EQ(result->args.at("source-popup"), "ui.root");
    EXPECT_EQ(text(l), "{*/ui.root title}");

    // The same item again: nothing, unless the list sends same results.
    first->heard.clear();
    EXPECT_EQ(run(l, "mouse-press", at(l, 0)), "");
    EXPECT_EQ(run(l, "mouse-release", at(l, 0)), "");
    EXPECT_EQ(first->events(), Strings{});
    EarTextView* same = ear("same");
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(run(same, "mouse-press", at(same, 1)), "");
        EXPECT_EQ(run(same, "mouse-release", at(same, 1)), "");
    }
    EXPECT_EQ(first->events(), (Strings{"popup-result", "popup-result"}));

    // A release below the last paragraph only clears the pressed state.
    first->heard.clear();
    EXPECT_EQ(run(l, "mouse-press", {{"x", "20"}, {"y", "190"}}), "");
    EXPECT_TRUE(l->isPressed());
    EXPECT_EQ(run(l, "mouse-release", {{"x", "20"}, {"y", "190"}}), "");
    EXPECT_FALSE(l->isPressed());
    EXPECT_EQ(l->getTextWrapper()->getSelectedParagraph(), 0);
    EXPECT_EQ(first->events(), Strings{});
}

TEST_F(TextList, ReclickClosesThePopupUnlessTheItemOpensASubList)
{
    loadScene({list("l", {{"text-source", "ui.dyn"}, {"dynamic-list-parent-id", "-1"},
                          {"is-selected-paragraph-click-cancels", "true"}})},
              {Node{"test:dynlist", "dyn", {{"items", "a|>b"}, {"selected", "-1"}}}});
    EarTextView* l = ear("l");
    auto click = [&](int32_t p) {
        EXPECT_EQ(run(l, "mouse-press", at(l, p)), "");
        EXPECT_EQ(run(l, "mouse-move", at(l, p)), "");
        EXPECT_EQ(run(l, "mouse-release", at(l, p)), "");
    };
    click(0);
    // Selecting closes any open sub-list.
    EXPECT_EQ(l->events(), Strings{"popup-toggle"});
    l->heard.clear();
    click(0);
    EXPECT_EQ(l->events(), Strings{"close-window"});

    // The item with a sub-list opens it, at the right, level with the item; a re-click keeps the pop-up.
    l->heard.clear();
    click(1);
    ASSERT_EQ(l->events(), (Strings{"popup-toggle", "popup-toggle"}));
    const auto& args = l->heard[1].args;
    EXPECT_EQ(args.at("popup-tag"), "ui:window-app-popup-list");
    EXPECT_EQ(args.at("popup-dynamic-list-parent-id"), "0");
    EXPECT_EQ(args.at("popup-dynamic-list-parent-item"), "1");
    EXPECT_EQ(args.at("popup-result-target-redirect-attr"), "original-opener");
    EXPECT_EQ(args.at("shift-x"), "-5");
    EXPECT_EQ(args.at("window-alignment"), "right");
    EXPECT_EQ(std::stod(args.at("shift-y")), l->getTextWrapper()->getRowsTop(1));
    l->heard.clear();
    click(1);
    EXPECT_EQ(l->events(), Strings{});
}

// A sub-list opens with the margins of the list template (its rows level with the item and clear of the frame's
// top and bottom, as in the list it opens from) and with its current item, the program in use, chosen.
TEST_F(TextList, ASubListOpensWithItsCurrentItemChosen)
{
    loadScene({list("l", {{"text-source", "ui.dyn"}, {"dynamic-list-parent-id", "-1"}})},
              {Node{"test:dynlist", "dyn", {{"items", "a|>b"}, {"selected", "3"}}}});
    EarTextView* l = ear("l");
    EXPECT_EQ(run(l, "mouse-press", at(l, 1)), "");
    EXPECT_EQ(run(l, "mouse-release", at(l, 1)), "");
    ASSERT_EQ(l->events(), (Strings{"popup-toggle", "popup-toggle"}));
    const auto& args = l->heard[1].args;
    EXPECT_EQ(args.count("popup-inner-border"), 0u);
    EXPECT_EQ(args.at("selected-item"), "3");
}

// A pop-up closes itself by a release command; a row that opens a sub-list is no pick, so the command waits.
TEST_F(TextList, ReleaseCommandsWaitWhileARowOpensASubList)
{
    Node l = list("l", {{"text-source", "ui.dyn"}, {"dynamic-list-parent-id", "-1"}});
    l.kids.push_back(Node{"ui:view-command", "close",
                          {{"on-event", "mouse-release"}, {"run-event", "close-window"}, {"run-event-target", "."}}});
    loadScene({l}, {Node{"test:dynlist", "dyn", {{"items", "a|>b"}, {"selected", "-1"}}}});
    EarTextView* view = ear("l");
    auto click = [&](int32_t p) {
        view->heard.clear();
        EXPECT_EQ(run(view, "mouse-press", at(view, p)), "");
        EXPECT_EQ(run(view, "mouse-release", at(view, p)), "");
        return view->events();
    };
    EXPECT_EQ(click(1), (Strings{"popup-toggle", "popup-toggle"}));
    EXPECT_EQ(click(0), (Strings{"popup-toggle", "close-window"}));
}

TEST_F(TextList, RestingOnAnItemWithASubListOpensIt)
{
    loadScene({list("l", {{"text-source", "ui.dyn"}, {"dynamic-list-parent-id", "-1"}})},
              {Node{"test:dynlist", "dyn", {{"items", "a|>b"}, {"selected", "-1"}}}});
    EarTextView* l = ear("l");
    EXPECT_EQ(run(l, "auto-click", at(l, 1)), "");
    EXPECT_EQ(l->events(), (Strings{"popup-toggle", "popup-toggle"}));
    EXPECT_EQ(l->getTextWrapper()->getSelectedParagraph(), 1);
    // Resting on it again changes nothing.
    l->heard.clear();
    EXPECT_EQ(run(l, "auto-click", at(l, 1)), "");
    EXPECT_EQ(l->events(), Strings{});
}

TEST_F(TextList, RightClicksSelectOnlyWhenAskedAndLeavingClearsTheHover)
{
    loadScene({list("plain", {{"text-source", "ui.values"}, {"text-source-single-value", "-1"}}),
               list("right", {{"text-source", "ui.values"}, {"text-source-single-value", "-1"},
                              {"is-right-click-selects", "true"}})},
              {values("values", {"a", "b"})});
    for (const char* name : {"plain", "right"})
    {
        EarTextView* v = ear(name);
        EXPECT_EQ(run(v, "mouse-move", at(v, 1)), "");
        EXPECT_EQ(v->getTextWrapper()->getHoveredParagraph(), 1);
        EXPECT_EQ(run(v, "mouse-release-r", at(v, 1)), "");
        EXPECT_EQ(v->getTextWrapper()->getSelectedParagraph(), std::string(name) == "right" ? 1 : -1) << name;
        EXPECT_EQ(run(v, "mouse-exit"), "");
        EXPECT_EQ(v->getTextWrapper()->getHoveredParagraph(), -1);
    }
}

TEST_F(TextList, DoubleClicks)
{
    loadScene({list("l", {{"text-source", "ui.values"}, {"text-source-single-value", "-1"}}),
               textView("ear", {}, "test:textview-ear")},
              {values("values", {"a", "[N/A]b"})});
    EarTextView* l = ear("l");
    ear("ear")->listenTo(l->getFullName(), "paragraph-dbl-clicked");
    // On a disabled paragraph the commands see a single click.
    CAttributeMap press;
    for (const auto& [k, v] : at(l, 1, {{"is-double-click", "1"}}))
        press[CString(k.c_str())].setString(CString(v.c_str()));
    CError* e = l->runEvent(CString("mouse-press"), press);
    EXPECT_EQ(e, nullptr);
    CError::release(e);
    EXPECT_EQ(press.getOrAdd("is-double-click").getInt(), 0);
    EXPECT_EQ(ear("ear")->events(), Strings{});

    // On the selected paragraph of a list it is reported.
    EXPECT_EQ(run(l, "mouse-press", at(l, 0)), "");
    EXPECT_EQ(run(l, "mouse-release", at(l, 0)), "");
    EXPECT_EQ(run(l, "mouse-press", at(l, 0, {{"is-double-click", "1"}})), "");
    EXPECT_EQ(ear("ear")->events(), Strings{"paragraph-dbl-clicked"});
}

TEST_F(TextList, AClickOnTheSelectedParagraphOpensTheEditBoxAfterTheDelay)
{
    loadScene({list("l", {{"text-source", "ui.values"}, {"text-source-single-value", "-1"},
                          {"is-editbox-on-click", "true"}, {"editbox-popup-tag", "test:editbox-popup"},
                          {"interval-timer-tag", "test:interval-timer"}, {"paragraph-click-edit-delay", "0.5"},
                          {"editbox-can-rename-event", "ear"}, {"editbox-can-rename-target", "ui.root.judge"}}),
               textView("judge", {}, "test:textview-ear")},
              {values("values", {"a", "b"})});
    EarTextView* l = ear("l");
    auto click = [&](int32_t p, bool dbl = false) {
        EXPECT_EQ(run(l, "mouse-move", at(l, p)), "");
        EXPECT_EQ(run(l, "mouse-press", at(l, p, {{"is-double-click", dbl ? "1" : "0"}})), "");
        EXPECT_EQ(run(l, "mouse-release", at(l, p)), "");
    };
    click(1);
    EXPECT_FALSE(l->hasEditDelayTimer());
    click(1);
    EXPECT_TRUE(l->hasEditDelayTimer());
    // The click turns into a double click: no delay.
    click(1, true);
    EXPECT_FALSE(l->hasEditDelayTimer());
    click(1);
    ASSERT_TRUE(l->hasEditDelayTimer());
    ASSERT_NE(view<CObject>("ui.root.l.editbox-timer"), nullptr);
    EXPECT_EQ(view<CObject>("ui.root.l.editbox-timer")->getAttrDouble("interval"), 0.5);

    // When it fires, only the can-rename event runs; the box opens once the target grants.
    EXPECT_EQ(run(l, "editbox-timer"), "");
    EXPECT_FALSE(l->hasEditDelayTimer());
    EXPECT_EQ(ear("judge")->events(), Strings{"?"});
    layout();
    EXPECT_EQ(view<CObject>("ui.root.l.temp-editbox"), nullptr);
    ASSERT_EQ(l->checkEditBoxRename(-1, false), nullptr);
    layout();
    auto* field = view<CTextView>("ui.root.l.temp-editbox.readout");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(text(field), "b");
    EXPECT_EQ(focus(), field);

    // The wheel over the list commits the edit.
    type("c");
    EXPECT_EQ(run(field, "mouse-wheel", {{"delta", "1"}}), "");
    EXPECT_EQ(focus(), nullptr);
    EXPECT_EQ(text(l, 1), "c");
}

} // namespace

namespace {

class TextListRemoval : public TextList
{
public:
    // Hovers paragraph p, then presses and releases on its removal glyph, level with the row's middle.
    void removeAt(EarTextView* l, int32_t p)
    {
        const Node::Attrs row = at(l, p);
        EXPECT_EQ(run(l, "mouse-move", row), "");
        const CIntRect& place = l->getRemoveGlyphPlace();
        ASSERT_GT(place.w, 0);
        const Node::Attrs glyph{{"x", std::to_string(place.x - l->lastTotalRect()[0] + place.w / 2)}, row[1]};
        EXPECT_EQ(run(l, "mouse-move", glyph), "");
        EXPECT_TRUE(l->isOverRemoveGlyph());
        EXPECT_EQ(run(l, "mouse-press", glyph), "");
        EXPECT_EQ(run(l, "mouse-release", glyph), "");
        layout();
    }
    static Node removable(const char* name, Node::Attrs more = {})
    {
        more.emplace_back("text-source", "ui.values");
        more.emplace_back("text-source-single-value", "-1");
        more.emplace_back("is-paragraph-removable", "true");
        more.emplace_back("remove-paragraph-image-set", "shared::is.button");
        more.emplace_back("remove-paragraph-glyph", "IconLMB");
        return list(name, std::move(more));
    }
    std::vector<std::string> items() const
    {
        std::vector<std::string> out;
        for (const CString* value : valueList()->getValues())
            out.push_back(ulm_test::text8(*value));
        return out;
    }
};

TEST_F(TextListRemoval, TheSelectionFollowsTheRemovedEntry)
{
    loadScene({removable("l")}, {values("values", {"a", "b", "c", "d"})});
    EarTextView* l = ear("l");
    l->getTextWrapper()->selectParagraph(2);
    // An entry above the selected one: the selection moves up with it.
    removeAt(l, 0);
    EXPECT_EQ(items(), (Strings{"b", "c", "d"}));
    EXPECT_EQ(texts(l), (Strings{"b", "c", "d"}));
    EXPECT_EQ(l->getTextWrapper()->getSelectedParagraph(), 1);
    // One below it leaves it; the selected one itself leaves none.
    removeAt(l, 2);
    EXPECT_EQ(l->getTextWrapper()->getSelectedParagraph(), 1);
    removeAt(l, 1);
    EXPECT_EQ(items(), Strings{"b"});
    EXPECT_EQ(l->getTextWrapper()->getSelectedParagraph(), -1);
    EXPECT_FALSE(l->isPressed());
}

TEST_F(TextListRemoval, TheScrollPositionKeepsItsPixelsWithinRange)
{
    std::vector<std::string> many;
    for (int i = 0; i < 12; ++i)
        many.push_back("item " + std::to_string(i));
    loadScene({removable("l", {{"is-scrollable", "1"}, {"height", "60"}})}, {values("values", many)});
    EarTextView* l = ear("l");
    layout();
    const double ratio = l->getAttrDouble("ratio-y");
    ASSERT_LT(ratio, 1.0);
    double w = 0.0, h0 = 0.0;
    l->getTextWrapper()->getTextSize(w, h0);

    // Near the top: the same pixels over the smaller text.
    EXPECT_EQ(set(l, "offset-y", "0.1"), "");
    layout();
    removeAt(l, 0);
    double h1 = 0.0;
    l->getTextWrapper()->getTextSize(w, h1);
    EXPECT_NEAR(l->getAttrDouble("offset-y"), 0.1 * h0 / h1, 1e-9);

    // At the bottom it cannot pass the end.
    EXPECT_EQ(set(l, "offset-y", std::to_string(1.0 - l->getAttrDouble("ratio-y")).c_str()), "");
    layout();
    removeAt(l, 0);
    EXPECT_LE(l->getAttrDouble("offset-y"), 1.0 - l->getAttrDouble("ratio-y") + 1e-9);
    EXPECT_GE(l->getAttrDouble("offset-y"), 0.0);
}

} // namespace
