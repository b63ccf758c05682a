// The manual value list: its items from paragraph children, the empty value, the capacity, the separator cut,
// rebuilds that change nothing, and the product's zoom titles; then the dynamic list over a value list: values
// after the separator, lookups, its update event and resolveList.
//
// "ui:textview-br" has no class here yet: it is made as a plain object of that tag, which is all the list reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UI/CDynList.h"
#include "UI/CValueList.h"
#include "ui_test_support.h"

using ulm::CError;
using ulm::CString;
using uitest::errorText;
using uitest::Node;

namespace {

using Texts = std::vector<std::string>;

// A paragraph as the product writes an item: a "content" child holding the text.
Node item(const std::string& text)
{
    return Node{"ui:textview-p", "p", {}, {Node{"content", "c", {{"value", text}}}}};
}

std::vector<Node> items(const Texts& texts)
{
    std::vector<Node> out;
    for (const std::string& t : texts)
        out.push_back(item(t));
    return out;
}

// The list holds pointers, so the texts are copied into plain strings that a test can compare by
// value and that outlive the next rebuild.
Texts texts(const ulm::CPtrArray<CString>& list)
{
    Texts out;
    for (const CString* s : list)
        out.push_back(uitest::str(*s));
    return out;
}

Node listener(const char* name, const char* sender, const char* event)
{
    return Node{"test:ui-listener", name, {{"sender", sender}, {"event", event}}};
}

class ValueListTree : public uitest::UITree
{
public:
    ulm::CValueList* list(const char* path = "ui.list") const { return find<ulm::CValueList>(path); }
    // A path without a listener gives -1, so a mistyped path cannot pass for a listener that heard
    // nothing.
    int heard(const char* path) const
    {
        auto* l = find<uitest::CTestListener>(path);
        return l ? l->heard : -1;
    }
};

// Items keep the whole text, while values are cut at the last separator: "a;b;c" becomes "a;b",
// and ";x" becomes empty rather than being dropped. A text without the separator stays as it is.
TEST_F(ValueListTree, ItemsFromChildrenWithPrefixCapacityAndSeparator)
{
    struct Case
    {
        const char* what;
        Node::Attrs attrs;
        Texts children;
        Texts items;
        Texts values;
        uint32_t prefix;
    };
    // The prefix count covers the empty value and the manual items, and the capacity does not
    // touch them. With the empty value and a capacity of 2, three entries remain: "---", "a" and
    // "b". With manual items too, the prefix is 1 + 2 = 3 and a capacity of 1 removes neither "a"
    // nor "b".
    const Case cases[] = {
        {"empty value", {{"add-empty-value", "true"}}, {"a", "b", "c"}, {"---", "a", "b", "c"},
         {"---", "a", "b", "c"}, 1},
        {"empty value and capacity 2", {{"add-empty-value", "true"}, {"max-capacity", "2"}}, {"a", "b", "c"},
         {"---", "a", "b"}, {"---", "a", "b"}, 1},
        {"capacity above the count", {{"max-capacity", "5"}}, {"a", "b"}, {"a", "b"}, {"a", "b"}, 0},
        {"separator", {{"separator-char", ";"}}, {"80%;0.8", "a;b;c", "abc", ";x"},
         {"80%;0.8", "a;b;c", "abc", ";x"}, {"80%", "a;b", "abc", ""}, 0},
        {"manual items listed once", {{"is-add-manual-items", "true"}}, {"a", "b"}, {"a", "b"}, {"a", "b"}, 2},
        {"manual items after the empty value, capacity on the rest",
         {{"is-add-manual-items", "true"}, {"add-empty-value", "true"}, {"max-capacity", "1"}}, {"a", "b"},
         {"---", "a", "b"}, {"---", "a", "b"}, 3},
        {"no children", {}, {}, {}, {}, 0},
    };
    for (const Case& k : cases)
    {
        CError* e = load({Node{"ui:value-list-manual", "list", k.attrs, items(k.children)}});
        ASSERT_EQ(e, nullptr) << k.what << errorText(e);
        ASSERT_NE(list(), nullptr) << k.what;
        EXPECT_EQ(texts(list()->getItems()), k.items) << k.what;
        EXPECT_EQ(texts(list()->getValues()), k.values) << k.what;
        EXPECT_EQ(list()->getPrefixCount(), k.prefix) << k.what;
    }
}

// The counts below build on each other through the whole test: each step states the total heard so
// far, so a step added in between shifts all those after it.
TEST_F(ValueListTree, ReadyOnceAndValuesChangedOnlyOnChange)
{
    CError* e = load({listener("ready", "ui.list", "value-list-ready"),
                      listener("changed", "ui.list", "values-changed"),
                      Node{"ui:value-list-manual", "list", {}, items({"a", "b", "c"})}});
    ASSERT_EQ(e, nullptr) << errorText(e);
    ASSERT_NE(list(), nullptr);
    EXPECT_EQ(heard("ui.ready"), 1);
    // The first build counts as a change, from nothing to three items, which is why the total
    // starts at 1.
    EXPECT_EQ(heard("ui.changed"), 1);

    // Rebuilds that find the same texts stay silent.
    ASSERT_EQ(list()->runEvent(CString("update-values")), nullptr);
    // A capacity of 0 means no limit, the same as leaving the attribute out, so the rebuild gives
    // the same three texts.
    ASSERT_EQ(list()->setAttr(CString("max-capacity"), CString("0"), true), nullptr);
    EXPECT_EQ(heard("ui.changed"), 1);

    ASSERT_EQ(list()->setAttr(CString("max-capacity"), CString("2"), true), nullptr);
    EXPECT_EQ(heard("ui.changed"), 2);
    EXPECT_EQ(texts(list()->getItems()), (Texts{"a", "b"}));
    // The same limit again rebuilds nothing; a limit above the count restores every item.
    ASSERT_EQ(list()->setAttr(CString("max-capacity"), CString("2"), true), nullptr);
    EXPECT_EQ(heard("ui.changed"), 2);
    // The children keep all three paragraphs while the list shows two, so raising the limit can
    // bring "c" back. Readiness is not announced again by any of these rebuilds.
    ASSERT_EQ(list()->setAttr(CString("max-capacity"), CString("9"), true), nullptr);
    EXPECT_EQ(heard("ui.changed"), 3);
    EXPECT_EQ(heard("ui.ready"), 1);

    // setValues replaces both lists without a cut; the next rebuild goes back to the children.
    ulm::CPtrArray<CString> given;
    given.add(CString("x;1"));
    // Given texts replace the built ones but not the children they were built from. They last
    // until the next rebuild, which finds "a", "b" and "c" again, sees a difference from "x;1" and
    // so announces the fifth change.
    ASSERT_EQ(list()->setValues(given), nullptr);
    EXPECT_EQ(heard("ui.changed"), 4);
    ASSERT_EQ(list()->runEvent(CString("update-values")), nullptr);
    EXPECT_EQ(heard("ui.changed"), 5);
    EXPECT_EQ(texts(list()->getItems()), (Texts{"a", "b", "c"}));
}

TEST_F(ValueListTree, ChildTextsOfParagraphsBreaksAndNestedParagraphs)
{
    // A break between two contents does not split the item: it is written into the text as "[BR]",
    // giving the single item "one[BR]two".
    const Node brJoined{"ui:textview-p", "p", {},
                        {Node{"content", "c", {{"value", "one"}}}, Node{"ui:textview-br", "br"},
                         Node{"content", "c", {{"value", "two"}}}}};
    // Gathered text before the paragraph, its own "content", then the items of its children.
    const Node nested{"ui:textview-p", "p", {{"content", "P"}},
                      {item("inner1"), Node{"core:object", "ignored", {{"value", "no"}}}, item("inner2")}};
    // Loose content is gathered until a paragraph follows, so "lead-" and the paragraph's own "P"
    // form "lead-P". The nested paragraphs then give an item each, the plain object between them
    // gives nothing, and "tail", with no paragraph after it, becomes an item at the end.
    CError* e = load({Node{"ui:value-list-manual", "list", {},
                           {brJoined, Node{"content", "c", {{"value", "lead-"}}}, nested,
                            Node{"content", "c", {{"value", "tail"}}}}}});
    ASSERT_EQ(e, nullptr) << errorText(e);
    ASSERT_NE(list(), nullptr);
    EXPECT_EQ(texts(list()->getItems()), (Texts{"one[BR]two", "lead-P", "inner1", "inner2", "tail"}));

    // Outside texts are kept literally: braces are not expanded here.
    ulm::CPtrArray<CString> out;
    ulm::CObject* p = list()->getChild(0);
    // The first child of the first paragraph is the content that held "one". Setting it literally
    // puts the braces into the attribute unexpanded, so the check that follows is about what the
    // collecting does with them.
    ASSERT_EQ(p->getChild(0)->setAttrLiteral(CString("value"), CString("{full-name}"), true), nullptr);
    // The collecting works without a list of its own: it takes any parent, here a paragraph, and
    // adds the texts to the array given.
    ulm::CValueList::collectChildTexts(p, out);
    EXPECT_EQ(texts(out), (Texts{"{full-name}[BR]two"}));
}

// These titles contain a ";" but the separator attribute is empty, so nothing is cut and the
// values equal the items: "80%;0.8" stays whole in both.
TEST_F(ValueListTree, ProductZoomTitles)
{
    const Texts titles = {"80%;0.8", "90%;0.9", "100%;1.0", "110%;1.1", "125%;1.25", "150%;1.5", "175%;1.75"};
    CError* e = load({Node{"ui:value-list-manual", "ui-scale-titles",
                           {{"add-empty-value", "false"},
                            {"is-add-manual-items", "false"},
                            {"max-capacity", "0"},
                            {"separator-char", ""}},
                           items(titles)}});
    ASSERT_EQ(e, nullptr) << errorText(e);
    ulm::CValueList* titlesList = list("ui.ui-scale-titles");
    ASSERT_NE(titlesList, nullptr);
    EXPECT_EQ(texts(titlesList->getItems()), titles);
    EXPECT_EQ(texts(titlesList->getValues()), titles);
}

// ---- Dynamic list over a value list ----

class DynListTree : public ValueListTree
{
public:
    ulm::CDynListValueList* dyn(const char* path = "ui.dyn") const { return find<ulm::CDynListValueList>(path); }
    // The value list is described before the dynamic list that refers to it by path, and further
    // nodes follow both. The attributes go to the value list; the dynamic list has just its
    // reference.
    CError* loadList(Node::Attrs listAttrs, const Texts& children, std::vector<Node> more = {})
    {
        std::vector<Node> kids = {Node{"ui:value-list-manual", "list", listAttrs, items(children)},
                                  Node{"ui:dynlist-value-list", "dyn", {{"value-list", "ui.list"}}}};
        kids.insert(kids.end(), more.begin(), more.end());
        return load(kids);
    }
};

// An item's value is the number after the last separator, in decimal or hexadecimal: "a;b;0x10"
// shows "a;b" and has the value 16. Where there is no separator or no number after it, the item's
// index serves instead, so "y;z" in second place shows "y" and has the value 1.
TEST_F(DynListTree, TextsValuesAndLookups)
{
    struct Case
    {
        const char* what;
        const char* separator;
        Texts items;
        Texts shown;
        std::vector<int> values;
    };
    const Case cases[] = {
        {"values after the separator", ";", {"x;2", "y;5"}, {"x", "y"}, {2, 5}},
        {"no separator set", "", {"x;2", "y"}, {"x;2", "y"}, {0, 1}},
        {"no separator in the text, or no number after it", ";", {"x", "y;z", "a;b;0x10", "c;-3"},
         {"x", "y", "a;b", "c"}, {0, 1, 16, -3}},
        {"duplicate values", ";", {"a;7", "b;7"}, {"a", "b"}, {7, 7}},
    };
    for (const Case& k : cases)
    {
        CError* e = loadList({{"separator-char", k.separator}}, k.items);
        ASSERT_EQ(e, nullptr) << k.what << errorText(e);
        ulm::CDynListValueList* d = dyn();
        ASSERT_NE(d, nullptr) << k.what;
        // Two different list ids must give the same answers, because the list is flat and does not
        // tell them apart.
        for (int32_t listId : {0, 3})
            for (size_t i = 0; i < k.shown.size(); ++i)
            {
                EXPECT_EQ(uitest::str(d->getItemText(listId, int32_t(i))), k.shown[i]) << k.what << " " << i;
                EXPECT_EQ(d->getItemValue(listId, int32_t(i)), k.values[i]) << k.what << " " << i;
            }
        // This is the first index beyond the items. Reading there gives -1 or an empty text
        // instead of an error, and so does an index of -1 for the text.
        const int32_t past = int32_t(k.shown.size());
        EXPECT_EQ(d->getItemValue(0, past), -1) << k.what;
        EXPECT_EQ(uitest::str(d->getItemText(0, past)), "") << k.what;
        EXPECT_EQ(uitest::str(d->getItemText(0, -1)), "") << k.what;
        // A lookup by value returns the first match. For the two items with the value 7 that is
        // index 0; in the other cases the last value occurs once, so its index is the last one.
        EXPECT_EQ(d->findItemIndex(0, k.values.back()), k.values.front() == k.values.back() ? 0 : past - 1)
            << k.what;
        EXPECT_EQ(d->findItemIndex(0, 12345), -1) << k.what;
        EXPECT_FALSE(d->getItemFlag(0, 0)) << k.what;
    }
    // These calls use the tree of the last case. Parent -1 leads to the top list with id 0, and -1
    // as the answer for an item means that it has no list below it.
    EXPECT_EQ(dyn()->getSubListId(-1, 0), 0);
    EXPECT_EQ(dyn()->getSubListId(0, 0), -1);
    EXPECT_EQ(dyn()->getSelectedItem(0), -1);
}

TEST_F(DynListTree, MissingValueListGivesNoItems)
{
    // The reference leads nowhere, and the load must succeed all the same. The list then acts as
    // an empty one.
    CError* e = load({Node{"ui:dynlist-value-list", "dyn", {{"value-list", "ui.nothing"}}}});
    ASSERT_EQ(e, nullptr) << errorText(e);
    ASSERT_NE(dyn(), nullptr);
    EXPECT_EQ(dyn()->getItemValue(0, 0), -1);
    // Looking for 0 is the telling case: the index that stands in for a missing number must not
    // turn into a match when there is no item at all.
    EXPECT_EQ(dyn()->findItemIndex(0, 0), -1);
    EXPECT_EQ(uitest::str(dyn()->getItemText(0, 0)), "");
}

TEST_F(DynListTree, OneUpdatePerValuesChangedAndFreshLookupsAfterIt)
{
    CError* e = loadList({{"separator-char", ";"}}, {"x;2", "y;5"},
                         {listener("updated", "ui.dyn", "dynamic-list-updated")});
    ASSERT_EQ(e, nullptr) << errorText(e);
    // This lookup comes before the change on purpose. If the list remembered that 5 is at index 1,
    // the lookup after setValues would still say 1 instead of 0.
    EXPECT_EQ(dyn()->findItemIndex(0, 5), 1);
    // The first filling during the load is not reported as an update; the counts begin with the
    // first change after it.
    EXPECT_EQ(heard("ui.updated"), 0);

    ulm::CPtrArray<CString> given;
    given.add(CString("z;5"));
    ASSERT_EQ(list()->setValues(given), nullptr);
    EXPECT_EQ(heard("ui.updated"), 1);
    EXPECT_EQ(dyn()->findItemIndex(0, 5), 0);
    EXPECT_EQ(uitest::str(dyn()->getItemText(0, 0)), "z");
    // A rebuild without change sends nothing further.
    ASSERT_EQ(list()->runEvent(CString("update-values")), nullptr);
    EXPECT_EQ(heard("ui.updated"), 2); // the children differ from what setValues gave
    ASSERT_EQ(list()->runEvent(CString("update-values")), nullptr);
    EXPECT_EQ(heard("ui.updated"), 2);
}

TEST_F(DynListTree, ResolveListForValueListsDynamicListsAndNeither)
{
    // The owner carries the paths to resolve as attributes of its own, since resolveList is given
    // an attribute's name and not a path. A further attribute names the tag of the child it may
    // create. Its ordinary sender leads to nothing, so it hears what the resolving connects.
    CError* e = loadList({{"separator-char", ";"}}, {"x;2", "y;5"},
                         {Node{"test:ui-listener", "owner",
                               {{"sender", "ui.none"},
                                {"event", "none"},
                                {"dynlist-value-list-tag", "ui:dynlist-value-list"},
                                {"to-list", "ui.list"},
                                {"to-dyn", "ui.dyn"},
                                {"to-plain", "ui"},
                                {"to-nothing", "ui.nothing"}}}});
    ASSERT_EQ(e, nullptr) << errorText(e);
    auto* owner = find<uitest::CTestListener>("ui.owner");
    ASSERT_NE(owner, nullptr);

    // A value list: a child presents it; the owner hears every update of it as its change event.
    {
        ulm::CTarget<ulm::CDynListObject*> target;
        // The target is a dynamic list in any case: a plain value list is wrapped in a child made
        // under the owner, so callers need not tell the two kinds apart. The name "heard" is the
        // event the owner receives on each update.
        e = ulm::CDynListValueList::resolveList(owner, target, CString("to-list"), CString("heard"), true);
        ASSERT_EQ(e, nullptr) << errorText(e);
        auto* child = find<ulm::CDynListValueList>("ui.owner.dynlist-value-list");
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(target.resolve(), child);
        EXPECT_EQ(uitest::str(child->getItemText(0, 1)), "y");
        // The count is taken here and compared as a difference, so that events from the resolving
        // itself do not matter.
        const int before = owner->heard;
        ulm::CPtrArray<CString> given;
        given.add(CString("z;1"));
        ASSERT_EQ(list()->setValues(given), nullptr);
        EXPECT_EQ(owner->heard, before + 1);
        // Resolving again reuses the child.
        e = ulm::CDynListValueList::resolveList(owner, target, CString("to-list"), CString(), true);
        ASSERT_EQ(e, nullptr) << errorText(e);
        // One child after two calls shows that the existing one was found again. A second one
        // would present the same list twice.
        EXPECT_EQ(owner->getChildCount(), 1);
    }
    // A dynamic list is targeted directly.
    {
        ulm::CTarget<ulm::CDynListObject*> target;
        e = ulm::CDynListValueList::resolveList(owner, target, CString("to-dyn"), CString(), true);
        ASSERT_EQ(e, nullptr) << errorText(e);
        EXPECT_EQ(target.resolve(), dyn());
    }
    // Neither kind: an error only when required.
    for (const char* attr : {"to-plain", "to-nothing", "absent"})
    {
        // A fresh target for each attribute makes sure that null comes from this call and not from
        // a success before it.
        ulm::CTarget<ulm::CDynListObject*> target;
        e = ulm::CDynListValueList::resolveList(owner, target, CString(attr), CString(), false);
        EXPECT_EQ(e, nullptr) << attr << errorText(e);
        EXPECT_EQ(target.resolve(), nullptr) << attr;
        e = ulm::CDynListValueList::resolveList(owner, target, CString(attr), CString(), true);
        ASSERT_NE(e, nullptr) << attr;
        // The message quotes the attribute's own text, so the expected path is read back from the
        // owner. That also covers "absent", which the owner does not have.
        const std::string path = uitest::str(owner->getAttrString(attr));
        EXPECT_EQ(uitest::str(e->line(0)), std::string("Name attribute '") + attr +
                                               "' refers to invalid dynamic/value list '" + path + "' (in 'ui.owner').")
            << attr;
        // The caller owns the error returned, so it is released here after its text has been
        // compared.
        CError::release(e);
    }
}

} // namespace
