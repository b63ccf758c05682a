// The class registry: creator tables, duplicate tags, class records, overrides and handler adapters.
#include "object_test_support.h"

#include <cstring>
#include <string>

using namespace objtest;
using ulm::CClassRegistry;
using ulm::CCreatorRow;

namespace {

using ClassRegistry = ObjectFixture;

// Counts the runs of createOther, so a test can tell that a tag leads to this creator: it sets the
// count to zero, makes one object through the tag and expects 1. The count is shared by the tests
// of this file, hence the reset before each use.
int g_otherCreations = 0;
CObject* createOther()
{
    ++g_otherCreations;
    return new CObject;
}

// Matching runs at compile time. The dashes go, the first letter of each word becomes upper case
// and the prefix stands in front: "attr" with "alignment-h" gives "attrAlignmentH".
static_assert(ulm::detail::methodMatchesName("attr", "fps", "attrFps"));
static_assert(ulm::detail::methodMatchesName("attr", "alignment-h", "attrAlignmentH"));
static_assert(ulm::detail::methodMatchesName("on", "update-window-scale", "onUpdateWindowScale"));
static_assert(ulm::detail::methodMatchesName("on", "mouse-xbutton", "onMouseXbutton"));
// The method's name must be complete: "onUpdateWindow" is only the beginning of what the event
// name gives.
static_assert(!ulm::detail::methodMatchesName("on", "update-window-scale", "onUpdateWindow"));
static_assert(!ulm::detail::methodMatchesName("attr", "fps", "onFps"));
// An empty word, between two dashes or after the last one, never matches, although dropping the
// dashes would give just the method's name.
static_assert(!ulm::detail::methodMatchesName("attr", "a--b", "attrAB"));
static_assert(!ulm::detail::methodMatchesName("attr", "a-", "attrA"));
// An upper-case letter in the attribute name is refused, so "Fps" cannot stand in for "fps".
static_assert(!ulm::detail::methodMatchesName("attr", "Fps", "attrFps"));

} // namespace

TEST_F(ClassRegistry, ShippedTablesAreSortedAndRegistered)
{
    for (const CCreatorRow* table : ulm::kCreatorTables)
    {
        const char* previous = nullptr;
        // A row with a null creator ends a table, so the loop tests the creator and not the tag.
        for (const CCreatorRow* row = table; row->creator; ++row)
        {
            if (previous)
            {
                // The comparison is strict, so a tag that stands twice in one table fails here as
                // well as one out of order.
                EXPECT_LT(std::strcmp(previous, row->tag), 0) << row->tag;
            }
            previous = row->tag;
        }
    }
    const CClassRegistry& registry = CClassRegistry::instance();
    // One slot for each of the four tags below. The index is not checked against the size, so a
    // longer list of tags needs a larger array.
    const ulm::CClassRecord* records[4] = {};
    int i = 0;
    for (const char* tag : {"core:object", "ui:param-data", "ui:textview-p", "ui:state-data"})
    {
        const ulm::CCreatorEntry* entry = registry.find(CString(tag));
        ASSERT_NE(entry, nullptr) << tag;
        // The same class, a record of its own, the default binding in it.
        CObject* made = entry->creator();
        // typeid on the dereferenced pointer gives the dynamic type, so a creator that made a
        // subclass would fail.
        EXPECT_EQ(typeid(*made), typeid(CObject));
        delete made;
        for (int k = 0; k < i; ++k)
            EXPECT_NE(records[k], entry->record);
        records[i++] = entry->record;
        const ulm::CEventEntry* e = entry->record->eventHandlers.find(CString("release-child-bridged"));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->withArgs, 1);
        EXPECT_EQ(entry->record->attrHandlers.count(), 0u);
    }
    EXPECT_NE(registry.defaultRecord().eventHandlers.find(CString("release-child-bridged")), nullptr);
}

TEST_F(ClassRegistry, DuplicateTagIsReportedAndTheRestOfTheTableRegisters)
{
    CClassRegistry& registry = CClassRegistry::instance();
    // Copied by value, because a pointer into the registry would show the changed entry if the
    // registration below overwrote it.
    const ulm::CCreatorEntry before = *registry.find(CString("core:object"));
    const int32_t recordsBefore = registry.recordCount();
    // The duplicate stands between two new tags, so the row after it shows that the loop goes on
    // past the error.
    const CCreatorRow table[] = {
        {"a:first", &createOther, &CObject::setupClass},
        {"core:object", &createOther, &CObject::setupClass},
        {"z:after", &createOther, &CObject::setupClass},
        {"", nullptr, nullptr},
    };
    CError* e = registry.registerCreators(table);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(str(e->line(0)), "Creator for 'core:object' has already been registered.");
    // rfind with position 0 can match only at the start, which makes it a test for a prefix. The
    // message comes first in the chain, then the locations it passed through.
    EXPECT_EQ(str(e->line(1)).rfind("Core/CObject( ", 0), 0u) << str(e->line(1));
    EXPECT_EQ(str(e->line(2)).rfind("Core/CApplication( ", 0), 0u) << str(e->line(2));
    CError::release(e);

    const ulm::CCreatorEntry* now = registry.find(CString("core:object"));
    EXPECT_EQ(now->creator, before.creator);
    EXPECT_EQ(now->record, before.record);
    EXPECT_NE(registry.find(CString("a:first")), nullptr);
    EXPECT_NE(registry.find(CString("z:after")), nullptr);
    // The count rises by 3 and not by 2: the refused row has made a class record too, though the
    // entry of its tag still points to the old one.
    EXPECT_EQ(registry.recordCount(), recordsBefore + 3);

    // The single-tag form says the same.
    e = CObject::registerCreator(CString("z:after"), &createOther, &registry.defaultRecord());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(str(e->line(0)), "Creator for 'z:after' has already been registered.");
    CError::release(e);

    g_otherCreations = 0;
    add(makeRoot(false), "z:after", "x");
    EXPECT_EQ(g_otherCreations, 1);
}

TEST_F(ClassRegistry, NullCreatorOrRecordIsRefusedAndRegistersNothing)
{
    CClassRegistry& registry = CClassRegistry::instance();
    const uint32_t creators = registry.creatorCount();
    // Either argument missing is enough for a refusal, and both missing give the same single
    // message.
    const struct
    {
        const char* tag;
        ulm::CCreator creator;
        const ulm::CClassRecord* record;
    } cases[] = {
        {"n:no-creator", nullptr, &registry.defaultRecord()},
        {"n:no-record", &createOther, nullptr},
        {"n:neither", nullptr, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.tag);
        CError* e = registry.registerCreator(CString(c.tag), c.creator, c.record);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(str(e->line(0)), std::string("Creator for '") + c.tag + "' needs a creator and a class record.");
        EXPECT_EQ(str(e->line(1)).rfind("Core/CObject( ", 0), 0u) << str(e->line(1));
        CError::release(e);
        EXPECT_EQ(registry.find(CString(c.tag)), nullptr);
    }
    // The number of creators must be unchanged after all three refusals, which also rules out an
    // entry stored under some other tag.
    EXPECT_EQ(registry.creatorCount(), creators);

    // The tag stays free for a proper registration; objects made from it use the real creator.
    CError* e = registry.registerCreator(CString("n:no-record"), &createOther, &registry.defaultRecord());
    ASSERT_EQ(e, nullptr) << errorText(e);
    g_otherCreations = 0;
    add(makeRoot(false), "n:no-record", "x");
    EXPECT_EQ(g_otherCreations, 1);
}

TEST_F(ClassRegistry, DerivedOverrideLeavesTheBaseRecordUntouched)
{
    CObject* root = makeRoot(false);
    CObject* base = add(root, "test:recorder", "base");
    CObject* derived = add(root, "test:derived", "derived");
    // Each class has a handler map of its own, so an override put into the derived map cannot
    // reach objects of the base class.
    EXPECT_NE(base->getClassAttrHandlers(), derived->getClassAttrHandlers());
    // Both objects get beta, then alpha. The journal shows the derived handler only for beta on
    // the derived object; its alpha still runs the inherited handler.
    for (CObject* obj : {base, derived})
    {
        ASSERT_EQ(obj->setAttr(CString("beta"), CString("x"), true), nullptr);
        ASSERT_EQ(obj->setAttr(CString("alpha"), CString("y"), true), nullptr);
    }
    EXPECT_EQ(journal(), (std::vector<std::string>{"base:beta=x", "base:alpha=y", "derived:beta-derived=x",
                                                   "derived:alpha=y"}));
}

TEST_F(ClassRegistry, EventEntriesAndAdapters)
{
    CObject* root = makeRoot(false);
    CObject* r = add(root, "test:recorder", "r");
    const ulm::CEventHandlerMap* events = r->getClassEventHandlers();

    const ulm::CEventEntry* ping = events->find(CString("ping"));
    const ulm::CEventEntry* echo = events->find(CString("echo"));
    ASSERT_NE(ping, nullptr);
    ASSERT_NE(echo, nullptr);
    EXPECT_EQ(ping->withArgs, 0);
    EXPECT_EQ(echo->withArgs, 1);

    // Both events get the same arguments, but ping is bound to a method without any, so the
    // journal shows "r:ping" and no text.
    CAttributeMap args;
    args.getOrAdd("text") = "hello";
    EXPECT_EQ(ping->call(*r, args), nullptr);
    EXPECT_EQ(echo->call(*r, args), nullptr);
    CAttributeMap none;
    // Without a "text" argument the handler still runs and takes the text as empty, hence the
    // blank at the end of "r:echo ".
    EXPECT_EQ(echo->call(*r, none), nullptr);
    EXPECT_EQ(journal(), (std::vector<std::string>{"r:ping", "r:echo hello", "r:echo "}));

    // An adapter adds its binding's location, with no message, to an error the method returned.
    CAttribute value;
    value = "1";
    CError* e = r->getClassAttrHandlers()->find(CString("fail"))(*r, value);
    ASSERT_NE(e, nullptr);
    // Two lines come from the method's own error and the third from the adapter. In that line "//"
    // would introduce a message, so its absence shows a bare location.
    ASSERT_EQ(e->lineCount(), 3);
    EXPECT_EQ(str(e->line(2)).rfind("Test/CRecorder( ", 0), 0u);
    EXPECT_EQ(str(e->line(2)).find("//"), std::string::npos);
    CError::release(e);
}
