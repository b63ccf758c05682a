// The value list's setValues.
#include <gtest/gtest.h>

#include <vector>

#include "UI/CValueList.h"
#include "ui_test_support.h"

using ulm::CError;
using ulm::CString;
using uitest::errorText;
using uitest::Node;

// An empty fixture that gives the test its suite name on the shared UI tree. The test loads a list
// and a listener that counts the list's "values-changed" events.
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
    // Setting the same array again proves two things: the count stays 2 where appending would give
    // 4, and unchanged contents are still reported, so two events are heard.
    e = list->setValues(items);
    ASSERT_EQ(e, nullptr) << errorText(e);
    EXPECT_EQ(listener->heard, 2);
    ASSERT_EQ(list->getCount(), 2);
    EXPECT_EQ(uitest::str(*list->getItems()[1]), "two");
    EXPECT_EQ(uitest::str(*list->getValues()[0]), "one");
}
