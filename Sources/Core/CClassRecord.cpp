/*
 * Maps tags to creators and class records, and lets further areas contribute rows to the built-in
 * tables. registerAllCreators takes the tables by index, merges each with the areas' tables of
 * that index and gives every row a new record filled by its setup function. The areas live in an
 * array outside the registry, so clear and reset leave them in place; an area added after
 * registration takes effect at the next registerAllCreators. Creator entries hold plain pointers
 * to records, which the registry owns when newClassInfo made them.
 */
#include "Core/CClassRecord.h"
#include "Core/CProcessGlobal.h"

#include <cstring>

#include "Core/CAttrDoubler.h"
#include "Core/CObject.h"
#include "Core/CSharedAttribute.h"
#include "Core/CTimerQueued.h"
#include "Core/CUIEventBridge.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "Core/CObject";
constexpr const char* kApplicationUnit = "Core/CApplication";

// The eight creator tables, rows in ascending byte order of their tags. Several tags make the same class; each
// row still gets a record of its own.
const CCreatorRow kTable1[] = {
    {"core:object", &CObject::create, &CObject::setupClass},
    {"", nullptr, nullptr},
};

const CCreatorRow kTable2[] = {
    {"core:shared-attribute", &CSharedAttribute::create, &CSharedAttribute::setupClass},
    {"", nullptr, nullptr},
};

const CCreatorRow kTable3[] = {
    {"core:timer", &CTimerQueued::create, &CTimerQueued::setupClass},
    {"ui:param-data", &CObject::create, &CObject::setupClass},
    {"", nullptr, nullptr},
};

const CCreatorRow kTable4[] = {
    {"ui:textview-p", &CObject::create, &CObject::setupClass},
    {"", nullptr, nullptr},
};

// Creator and setup are independent: the object comes from CStdEventBridge, its record from
// CObject's setup.
const CCreatorRow kTable5[] = {
    {"ui:ui-event-bridge", &CStdEventBridge::create, &CObject::setupClass},
    {"", nullptr, nullptr},
};

// A table without rows still needs the end row, since walks stop at a null creator.
const CCreatorRow kTable6[] = {
    {"", nullptr, nullptr},
};

const CCreatorRow kTable7[] = {
    {"ui:state-data", &CObject::create, &CObject::setupClass},
    {"", nullptr, nullptr},
};

const CCreatorRow kTable8[] = {
    {"core:attr-doubler", &CAttrDoubler::create, &CAttrDoubler::setupClass},
    {"", nullptr, nullptr},
};

CError* duplicateCreatorError(CError* chain, const CString& tag, int32_t line)
{
    return CError::create(chain, CString(kUnit), line, emptyString(),
                          CString("@ulmstr_CObject_registerCreator Creator for '%1' has already been registered."),
                          tag);
}

// Ascending byte order of tags (unsigned bytes).
bool tagBefore(const char* a, const char* b)
{
    return std::strcmp(a, b) < 0;
}

// The areas added at start-up; written on the loading thread before any other thread exists.
const CCreatorArea* g_areas[CClassRegistry::kMaxAreas] = {};
// Slots 0 to g_areaCount - 1 are filled without gaps; collectTableRows dereferences them
// unchecked.
int32_t g_areaCount = 0;

} // namespace

// The order decides between equal tags in different tables: the one in the lower table registers
// first and the later one is reported.
const CCreatorRow* const kCreatorTables[8] = {kTable1, kTable2, kTable3, kTable4,
                                              kTable5, kTable6, kTable7, kTable8};

// withArgs selects which handler member is used, and the arguments are dropped for a plain
// handler. A missing handler counts as success and returns null.
CError* CEventEntry::call(CObject& object, CAttributeMap& arguments) const
{
    if (withArgs)
        return argsHandler ? argsHandler(object, arguments) : nullptr;
    return handler ? handler(object) : nullptr;
}

namespace {

// constinit guarantees constant initialisation, so other start-up code can reach this holder
// before dynamic initialisers have run.
constinit CProcessGlobal<CClassRegistry> g_classRegistry;

} // namespace

CClassRegistry& CClassRegistry::instance()
{
    return g_classRegistry.get();
}

void CClassRegistry::releaseInstance() noexcept
{
    g_classRegistry.release();
}

CClassRegistry::CClassRegistry()
{
    reset();
}

CClassRegistry::~CClassRegistry()
{
    clear();
}

void CClassRegistry::clear() noexcept
{
    // The entries go first because they point at the records deleted next.
    m_creators.clear();
    for (int32_t i = m_records.count() - 1; i >= 0; --i)
        delete m_records[i];
    m_records.clear();
    delete m_defaultRecord;
    // reset and the destructor both call clear, so the pointer must be null to avoid a second
    // delete.
    m_defaultRecord = nullptr;
}

void CClassRegistry::reset()
{
    // Record pointers obtained earlier, including the default record, are invalid from here on.
    clear();
    m_defaultRecord = new CClassRecord;
    if (!m_defaultRecord)
        throw std::bad_alloc();
    CObject::setupClass(*m_defaultRecord);
}

CClassRecord* CClassRegistry::newClassInfo()
{
    CClassRecord* record = new CClassRecord;
    if (!record)
        throw std::bad_alloc();
    // The registry owns the record from here; callers fill it in but must not delete it.
    m_records.add(record);
    return record;
}

// The entry keeps the record pointer, so the record must outlive the registration. A duplicate tag
// is an error and the first registration stays.
CError* CClassRegistry::registerCreator(const CString& tag, CCreator creator, const CClassRecord* record)
{
    // createForTag calls the creator and reads the record without checking either.
    if (!creator || !record)
        return CError::create(nullptr, CString(kUnit), __LINE__, emptyString(),
                              CString("@ulmstr_CObject_registerCreator_Null Creator for '%1' needs a creator and a "
                                      "class record."),
                              tag);
    bool inserted = false;
    // One search both tests and inserts; the value is written only for a new node.
    auto* node = m_creators.findOrInsert(tag, &inserted);
    if (!inserted)
        return duplicateCreatorError(nullptr, tag, __LINE__);
    node->value = CCreatorEntry{creator, record};
    return nullptr;
}

CError* CClassRegistry::registerRow(const CCreatorRow& row, CError* chain)
{
    // Made before the tag is checked, so the record of a refused row stays with the registry until
    // clear.
    CClassRecord* record = newClassInfo();
    if (row.setup)
        row.setup(*record);
    const CString tag(row.tag);
    if (m_creators.contains(tag))
    {
        // Reported, and the rest of the table still registers.
        chain = duplicateCreatorError(chain, tag, __LINE__);
        // Wraps the duplicate error in a second one under the application unit; the result is the
        // new head of the chain.
        return CError::create(chain, CString(kApplicationUnit), __LINE__, emptyString(), emptyString());
    }
    m_creators[tag] = CCreatorEntry{row.creator, record};
    return chain;
}

CError* CClassRegistry::registerCreators(const CCreatorRow* table)
{
    CError* chain = nullptr;
    // The null creator ends the walk, not the empty tag. A null table registers nothing and
    // returns null.
    for (const CCreatorRow* row = table; row && row->creator; ++row)
        chain = registerRow(*row, chain);
    return chain;
}

void CClassRegistry::registerAllCreators()
{
    CArray<const CCreatorRow*, 8> rows;
    for (int32_t t = 0; t < CCreatorArea::kTableCount; ++t)
    {
        collectTableRows(t, rows);
        CError* error = nullptr;
        for (const CCreatorRow* row : rows)
            error = registerRow(*row, error);
        // Errors are gathered per table, logged and released, so a refused row does not stop the
        // tables after it.
        if (error)
        {
            CError::log(error);
            CError::release(error);
        }
    }
}

CError* CClassRegistry::addArea(const CCreatorArea& area)
{
    const CString name(area.name ? area.name : "");
    // Areas are compared by address; adding one again succeeds without a second entry.
    for (int32_t i = 0; i < g_areaCount; ++i)
        if (g_areas[i] == &area)
            return nullptr;
    // The merge in collectTableRows depends on sorted input. Equal neighbours are refused too, and
    // row[1] exists because a row with a creator is followed by at least the end row.
    for (const CCreatorRow* table : area.tables)
        for (const CCreatorRow* row = table; row && row->creator && row[1].creator; ++row)
            if (!tagBefore(row->tag, row[1].tag))
                return CError::create(nullptr, CString(kUnit), __LINE__, emptyString(),
                                      CString("@ulmstr_CClassRegistry_addArea_Order Creator rows of '%1' are not in "
                                              "ascending order at '%2'."),
                                      name, CString(row[1].tag));
    if (g_areaCount >= kMaxAreas)
        return CError::create(nullptr, CString(kUnit), __LINE__, emptyString(),
                              CString("@ulmstr_CClassRegistry_addArea_Full No room for the creator rows of '%1'."),
                              name);
    // Only the pointer is kept, so the area must stay alive until removeArea.
    g_areas[g_areaCount++] = &area;
    return nullptr;
}

// Stops later merges from using the area; creators already registered from it stay. An unknown
// area changes nothing.
void CClassRegistry::removeArea(const CCreatorArea& area) noexcept
{
    for (int32_t i = 0; i < g_areaCount; ++i)
        if (g_areas[i] == &area)
        {
            // Shifting down, rather than moving the last area into the gap, keeps the order that
            // settles equal tags in the merge.
            for (int32_t k = i + 1; k < g_areaCount; ++k)
                g_areas[k - 1] = g_areas[k];
            g_areas[--g_areaCount] = nullptr;
            return;
        }
}

void CClassRegistry::collectTableRows(int32_t index, CArray<const CCreatorRow*, 8>& rows)
{
    rows.clear();
    if (index < 0 || index >= CCreatorArea::kTableCount)
        return;
    // A merge of sorted lists: cursor 0 walks the table, cursor 1 + i the rows of area i.
    const CCreatorRow* cursors[kMaxAreas + 1];
    const int32_t n = g_areaCount + 1;
    cursors[0] = kCreatorTables[index];
    for (int32_t i = 0; i < g_areaCount; ++i)
        cursors[i + 1] = g_areas[i]->tables[index];
    for (;;)
    {
        int32_t best = -1;
        // tagBefore is strict, so on equal tags the lowest cursor wins: the built-in row comes
        // before an area's, and an earlier area's before a later one's. registerRow then reports
        // the later row as the duplicate.
        for (int32_t c = 0; c < n; ++c)
            if (cursors[c] && cursors[c]->creator && (best < 0 || tagBefore(cursors[c]->tag, cursors[best]->tag)))
                best = c;
        if (best < 0)
            return;
        // Only the chosen cursor advances. A table holding "core:object" and an area holding
        // "core:abc" and "ui:x" give "core:abc", "core:object", "ui:x".
        rows.add(cursors[best]++);
    }
}

} // namespace ulm
