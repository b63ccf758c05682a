// Rows of upper layers joining the class tables: merged in ascending byte order, checked when added.
#include "object_test_support.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace objtest;
using ulm::CClassRegistry;
using ulm::CCreatorArea;
using ulm::CCreatorRow;

namespace {

// A creator known only to this file, so comparing function pointers tells a row of the test area
// from a row of the shipped tables.
CObject* createAreaObject()
{
    return new CObject;
}

// The tags are chosen for three places in the merged table: before all its rows, equal to one of
// them, and after all of them.
const CCreatorRow kFirstRows[] = {
    {"a:first", &createAreaObject, &CObject::setupClass},
    {"core:object", &createAreaObject, &CObject::setupClass}, // the table's own row wins
    {"zz:last", &createAreaObject, &CObject::setupClass},
    {"", nullptr, nullptr},
};
const CCreatorRow kEighthRows[] = {
    {"core:attr-doubler-x", &createAreaObject, &CObject::setupClass},
    {"", nullptr, nullptr},
};
// The position in the list is the index of the table the rows join: the first list goes to table
// 0, the last to table 7. A null entry adds nothing to its table.
const CCreatorArea kArea = {"test", {kFirstRows, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, kEighthRows}};

const CCreatorRow kUnsortedRows[] = {
    {"b:second", &createAreaObject, &CObject::setupClass},
    {"b:first", &createAreaObject, &CObject::setupClass},
    {"", nullptr, nullptr},
};
// The rows belong to table 2. The entries left out after them are null by the rules of aggregate
// initialisation.
const CCreatorArea kUnsorted = {"unsorted", {nullptr, nullptr, kUnsortedRows}};

std::vector<std::string> tableTags(int32_t index)
{
    ulm::CArray<const CCreatorRow*, 8> rows;
    CClassRegistry::collectTableRows(index, rows);
    std::vector<std::string> tags;
    for (const CCreatorRow* row : rows)
        tags.emplace_back(row->tag);
    return tags;
}

// Adds the test area for one test and takes it out again, with the registry rebuilt without it.
class ClassRegistryAreas : public ObjectFixture
{
protected:
    // Areas outlive a single test, so they are taken out here even when an ASSERT has ended the
    // test early. This body runs before the base destructor, so the areas are gone by the time
    // ObjectFixture cleans up.
    ~ClassRegistryAreas() override
    {
        CClassRegistry::removeArea(kArea);
        CClassRegistry::removeArea(kUnsorted);
    }
};

} // namespace

TEST_F(ClassRegistryAreas, RowsJoinTheirTablesInByteOrder)
{
    const std::vector<std::string> before = tableTags(0);
    CError* e = CClassRegistry::addArea(kArea);
    ASSERT_EQ(e, nullptr) << errorText(e);
    EXPECT_EQ(CClassRegistry::addArea(kArea), nullptr); // a second time changes nothing

    std::vector<std::string> expected = before;
    expected.insert(expected.begin(), "a:first");
    const auto core = std::find(expected.begin(), expected.end(), "core:object");
    // Both rows with the repeated tag stay in the merged list, the table's own first; only
    // registration picks one. The iterator is used before any further insertion makes it invalid,
    // and the tag must be present for core + 1 to be valid.
    expected.insert(core + 1, "core:object");
    expected.push_back("zz:last");
    EXPECT_EQ(tableTags(0), expected);
    const std::vector<std::string> eighth = tableTags(7);
    for (size_t i = 1; i < eighth.size(); ++i)
        EXPECT_LT(std::strcmp(eighth[i - 1].c_str(), eighth[i].c_str()), 0) << eighth[i];
    EXPECT_NE(std::find(eighth.begin(), eighth.end(), "core:attr-doubler-x"), eighth.end());

    CClassRegistry& registry = CClassRegistry::instance();
    // The registry is emptied and filled again, so the entries looked up below come from the
    // merged tables.
    registry.reset();
    registry.registerAllCreators();
    ASSERT_NE(registry.find(CString("a:first")), nullptr);
    EXPECT_EQ(registry.find(CString("a:first"))->creator, &createAreaObject);
    EXPECT_EQ(registry.find(CString("zz:last"))->creator, &createAreaObject);
    EXPECT_EQ(registry.find(CString("core:attr-doubler-x"))->creator, &createAreaObject);
    // The repeated tag keeps the table's own creator.
    EXPECT_EQ(registry.find(CString("core:object"))->creator, &CObject::create);
    EXPECT_NE(registry.find(CString("core:timer")), nullptr);

    CClassRegistry::removeArea(kArea);
    EXPECT_EQ(tableTags(0), before);
}

TEST_F(ClassRegistryAreas, RowsOutOfOrderAreRefused)
{
    CError* e = CClassRegistry::addArea(kUnsorted);
    ASSERT_NE(e, nullptr);
    // The message names the row that breaks the order, here the second one, since "b:first" sorts
    // before "b:second".
    EXPECT_EQ(str(e->line(0)), "Creator rows of 'unsorted' are not in ascending order at 'b:first'.");
    CError::release(e);
    const std::vector<std::string> third = tableTags(2);
    EXPECT_EQ(std::find(third.begin(), third.end(), "b:first"), third.end());
}

TEST_F(ClassRegistryAreas, RoomForAFixedNumberOfAreas)
{
    // One area more than there is room for, so the loop must meet the error even if no other area
    // was there before. Static storage starts zeroed, so these areas bring no rows.
    static CCreatorArea areas[CClassRegistry::kMaxAreas + 1];
    int32_t added = 0;
    CError* e = nullptr;
    for (CCreatorArea& area : areas)
    {
        area.name = "many";
        e = CClassRegistry::addArea(area);
        if (e)
            break;
        ++added;
    }
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(str(e->line(0)), "No room for the creator rows of 'many'.");
    CError::release(e);
    // Not an exact count, because areas added elsewhere may already take up some of the room.
    EXPECT_LE(added, CClassRegistry::kMaxAreas);
    // Every area is removed, also those that were never added; a slot left taken would reduce the
    // room for later tests.
    for (CCreatorArea& area : areas)
        CClassRegistry::removeArea(area);
}
