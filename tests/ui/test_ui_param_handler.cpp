// The parameter-bound mixin in declared mode (activity and the dispatch of a change to its declaration) and
// the value list's setValues.
#include <gtest/gtest.h>

#include <vector>

#include "UI/CUIParamUpdateHandler.h"
#include "UI/CValueList.h"
#include "ui_test_support.h"

using ulm::CError;
using ulm::CString;
using ulm::CUIParam;
using ulm::SUIParamChange;
using uitest::errorText;
using uitest::Node;

namespace {

struct Handler : ulm::CUIParamUpdateHandler
{
    CError* onRegisteredUIParamChanged(const SUIParamChange& change) override
    {
        changes.push_back(change);
        return nullptr;
    }
    CError* onUIParamActivityChanged(bool active) override
    {
        flips.push_back(active);
        return nullptr;
    }
    std::vector<SUIParamChange> changes;
    std::vector<bool> flips;
};

CUIParam* fakeParam(uintptr_t n)
{
    return reinterpret_cast<CUIParam*>(n * 16);
}

} // namespace

TEST(UIParamUpdateHandler, DeclaredChangesReachTheirDeclaration)
{
    Handler h;
    EXPECT_FALSE(h.hasDeclaredUIParams());
    EXPECT_EQ(h.declareUIParam(CString(".a"), true), 0);
    EXPECT_EQ(h.declareUIParam(CString(".b"), false), 1);
    EXPECT_EQ(h.declareUIParam(CString(".c"), true), 2);
    EXPECT_TRUE(h.hasDeclaredUIParams());

    // Inactive until every required declaration has its UI parameter: no change is reported.
    for (int index : {1, 0})
    {
        CError* e = h.bindUIParam(index, fakeParam(index + 1));
        ASSERT_EQ(e, nullptr) << errorText(e);
    }
    CError* e = h.onUIParamChange(fakeParam(1), 0, 0);
    ASSERT_EQ(e, nullptr) << errorText(e);
    EXPECT_TRUE(h.changes.empty());
    EXPECT_FALSE(h.isUIParamActive());

    e = h.bindUIParam(2, fakeParam(3));
    ASSERT_EQ(e, nullptr) << errorText(e);
    EXPECT_TRUE(h.isUIParamActive());
    EXPECT_EQ(h.flips, std::vector<bool>{true});

    // Not required still reports; an unknown UI parameter reports nothing.
    for (uintptr_t n : {2u, 3u, 9u})
    {
        e = h.onUIParamChange(fakeParam(n), 4, 2);
        ASSERT_EQ(e, nullptr) << errorText(e);
    }
    ASSERT_EQ(h.changes.size(), 2u);
    EXPECT_EQ(h.changes[0].declarationIndex, 1);
    EXPECT_EQ(h.changes[1].declarationIndex, 2);
    EXPECT_EQ(h.changes[1].uiParam, fakeParam(3));
    EXPECT_EQ(h.changes[1].firstElement, 4u);
    EXPECT_EQ(h.changes[1].elementCount, 2u);
    EXPECT_EQ(h.flips.size(), 1u);
}

class ValueList : public uitest::UITree
{
};

TEST_F(ValueList, SetValuesReplacesBothListsAndTells)
{
    CError* e = load({Node{"ui:value-list-manual", "list"},
                      Node{"test:ui-listener", "listener", {{"sender", "ui.list"}, {"event", "values-changed"}}}});
    ASSERT_EQ(e, nullptr) << errorText(e);
    auto* list = find<ulm::CValueList>("ui.list");
    auto* listener = find<uitest::CTestListener>("ui.listener");
    ASSERT_TRUE(list && listener);
    ulm::CPtrArray<CString> items;
    items.add(CString("one"));
    items.add(CString("two"));
    e = list->setValues(items);
    ASSERT_EQ(e, nullptr) << errorText(e);
    e = list->setValues(items);
    ASSERT_EQ(e, nullptr) << errorText(e);
    EXPECT_EQ(listener->heard, 2);
    ASSERT_EQ(list->getCount(), 2);
    EXPECT_EQ(uitest::str(*list->getItems()[1]), "two");
    EXPECT_EQ(uitest::str(*list->getValues()[0]), "one");
}
