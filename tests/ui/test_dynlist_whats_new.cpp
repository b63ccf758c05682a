// The what's-new list over small shared trees: headings, items and separators per release, missing attributes,
// releases without items, other children of the shared root, and list ids.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UI/CDynListWhatsNew.h"
#include "view_test_support.h"

using ulm::CObject;
using ulm::CString;
using uitest::Node;

namespace {

using Texts = std::vector<std::string>;

// The separator is a line of its own, while the marker is put in front of an item's text and ends
// with the space between the two.
const std::string kSeparator = "[IMG=is.button#HR:Action]";
const std::string kMarker = "[IMG=is.button#DynListCircle:ListItemMarker] ";

// Puts small release trees below the shared root and reads them back through one list view, which
// the first build loads and later builds reuse. A release is a child of the root holding
// paragraphs, which in turn hold the items.
class DynListWhatsNew : public uitest::ViewFixture
{
protected:
    static CObject* add(CObject* parent, const char* name, const std::vector<std::pair<const char*, const char*>>& attrs = {})
    {
        ulm::CAttributeMap map;
        for (const auto& [key, value] : attrs)
            map.getOrAdd(key) = value;
        CObject* made = nullptr;
        ulm::CError* e = parent->createChild(made, CString("core:object"), CString(name), false, nullptr, &map);
        EXPECT_EQ(e, nullptr) << uitest::errorText(e);
        ulm::CError::release(e);
        return made;
    }
    // A release with paragraphs, each a list of item texts.
    static void release(const char* name, const char* version, const char* date,
                        const std::vector<std::vector<const char*>>& paragraphs)
    {
        std::vector<std::pair<const char*, const char*>> attrs = {{"version", version}};
        // Without a date the attribute is left out, not set to an empty text.
        if (date) attrs.push_back({"date", date});
        CObject* r = add(CObject::getSharedRoot(), name, attrs);
        for (const auto& items : paragraphs)
        {
            CObject* p = add(r, "p");
            for (const char* item : items)
                add(p, "item", {{"value", item}});
        }
    }
    Texts build(int32_t listId)
    {
        // Loading waits for the first build, so a test can set up its tree beforehand. The tree
        // can also grow between builds, as the last test does.
        if (!list)
        {
            load(window({Node{"ui:dynlist-whats-new", "dynlist-whats-new"}}));
            list = view<ulm::CDynListWhatsNew>("ui.root.dynlist-whats-new");
        }
        EXPECT_NE(list, nullptr) << lastError;
        if (!list) return {};
        ulm::CPtrArray<CString> out;
        // Every build starts with a leftover entry, so each expected result also proves that
        // buildList clears the array first.
        out.add(CString("stale"));
        list->buildList(listId, out);
        Texts texts;
        for (const CString* s : out)
            texts.push_back(ulm_test::text8(*s));
        return texts;
    }
    ulm::CDynListWhatsNew* list = nullptr;
};

// The two paragraphs of 3.1 run together without a line between them, and the separator stands
// between releases only, not after the last.
TEST_F(DynListWhatsNew, ReleasesInOrderWithSeparatorsBetween)
{
    release("whatsnew-3-1", "3.1", "2026-05-01", {{"Faster meters", "New presets"}, {"Fixed a crash"}});
    release("whatsnew-3-0", "3.0", "2025-11-20", {{"First release"}});
    // Has a version like a release, but its name does not start with "whatsnew", so it must not be
    // listed.
    add(CObject::getSharedRoot(), "project", {{"version", "9"}});
    const Texts expected = {"[B]Version 3.1, 2026-05-01[/B]", kMarker + "Faster meters", kMarker + "New presets",
                            kMarker + "Fixed a crash", kSeparator, "[B]Version 3.0, 2025-11-20[/B]",
                            kMarker + "First release"};
    EXPECT_EQ(build(0), expected);
    // The list id makes no difference: 5 and -1 give the same lines as 0.
    EXPECT_EQ(build(5), expected);
    EXPECT_EQ(build(-1), expected);
}

TEST_F(DynListWhatsNew, MissingDateParagraphsWithoutItemsAndOtherChildrenFirst)
{
    add(CObject::getSharedRoot(), "fonts");
    release("whatsnew1", "3.0", nullptr, {{}, {}});
    add(CObject::getSharedRoot(), "whats-old", {{"version", "1"}});
    release("whatsnew2", "2.9", "d", {});
    // A missing date leaves the comma and space in the heading, and a release without items still
    // gets its heading and separator. "fonts" and "whats-old" leave no trace.
    EXPECT_EQ(build(0), (Texts{"[B]Version 3.0, [/B]", kSeparator, "[B]Version 2.9, d[/B]"}));
}

TEST_F(DynListWhatsNew, NoReleasesNoLines)
{
    EXPECT_TRUE(build(0).empty());
    add(CObject::getSharedRoot(), "project");
    EXPECT_TRUE(build(0).empty());
}

} // namespace
