/*
 * Answers lookups of a list's texts, values and flags through one operation, buildList, which a
 * concrete list supplies. Texts are built afresh for each request, while values and flags stay in
 * an item map per list id until the maps are dropped. notifyListUpdated drops them and then tells
 * the listeners. CDynListValueList fills the maps from a value list, and resolveList puts such an
 * adapter between an owner and a plain value list, so the owner deals with one interface.
 */
#include "UI/CDynList.h"

#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "UI/CValueList.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CDynList";
constexpr const char* kDefaultTemplate = "ui:dynlist-value-list";
const CString kListUpdated("dynamic-list-updated");
const CString kValuesChanged("values-changed");

} // namespace

// ---- CDynList ----

int32_t CDynList::getSelectedItem(int32_t)
{
    return -1;
}

CError* CDynList::getItemParams(int32_t, int32_t, CMap<CString, CString>& out)
{
    // Cleared so that entries left in the caller's map are not taken for parameters of this item.
    out.clear();
    return nullptr;
}

int32_t CDynList::getSubListId(int32_t parentListId, int32_t)
{
    return parentListId == -1 ? 0 : -1;
}

void CDynList::ensureItemMap(int32_t listId)
{
    CPtrArray<CString> scratch;
    buildList(listId, scratch);
}

const CDynList::CItemMap* CDynList::builtItemMap(int32_t listId)
{
    // The build runs for its side effect on the map; its texts are discarded. A build that returns
    // before touching itemMap leaves no map, so the result is null and the next lookup builds
    // again.
    if (!m_itemMaps.contains(listId))
        ensureItemMap(listId);
    return m_itemMaps.findValue(listId);
}

CString CDynList::getItemText(int32_t listId, int32_t index, uint8_t flag)
{
    // The flag must be set before the build that reads it, and it keeps this value afterwards for
    // later builds.
    buildFlag = flag;
    CPtrArray<CString> texts;
    buildList(listId, texts);
    if (index < 0 || index >= texts.count())
        return CString();
    return *texts[index];
}

int32_t CDynList::getItemValue(int32_t listId, int32_t index)
{
    const CItemMap* items = builtItemMap(listId);
    const SItem* item = items ? items->findValue(index) : nullptr;
    return item ? item->value : -1;
}

int32_t CDynList::findItemIndex(int32_t listId, int32_t value)
{
    const CItemMap* items = builtItemMap(listId);
    if (!items)
        return -1;
    for (const auto& node : *items)
        if (node.value.value == value)
            return node.key;
    return -1;
}

// ---- CDynListObject ----

bool CDynList::getItemFlag(int32_t listId, int32_t item)
{
    const CItemMap* items = builtItemMap(listId);
    const SItem* record = items ? items->findValue(item) : nullptr;
    return record && record->flag != 0;
}

CError* CDynListObject::notifyListUpdated()
{
    // The maps go first, so a handler that looks up an item during the event gets a rebuilt map
    // and not the old content.
    dropItemMaps();
    if (CError* error = sendEvent(kListUpdated))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

// ---- CDynListValueList ----

CObject* CDynListValueList::create()
{
    return new CDynListValueList;
}

void CDynListValueList::setupClass(CClassRecord& record)
{
    CObject::setupClass(record);
    ULM_BIND_EVENT(record, kUnit, CDynListValueList, "values-changed", onValuesChanged);
}

CDynListValueList::~CDynListValueList()
{
    m_valueList.reset();
}

CError* CDynListValueList::init()
{
    if (CError* error = CObject::init())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_valueList.init(this, CString(), CString(), nullptr, CString("value-list"));
    m_valueList.isRequired = true;
    // A change in the value list arrives as this object's own event, which setupClass binds to
    // onValuesChanged; from there it goes out as a list update.
    m_valueList.addEventHandler(kValuesChanged, kValuesChanged);
    return nullptr;
}

CError* CDynListValueList::onValuesChanged()
{
    if (CError* error = notifyListUpdated())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

// Items are keyed from 0 whatever out holds, so out must come in empty for texts and items to line
// up. The map is not cleared here: entries beyond a shortened list disappear through
// notifyListUpdated.
void CDynListValueList::buildList(int32_t listId, CPtrArray<CString>& out)
{
    CValueList* list = m_valueList.resolve();
    if (!list || list->getCount() == 0)
        return;
    const CString& separator = list->getSeparator();
    CItemMap& items = itemMap(listId);
    const CPtrArray<CString>& texts = list->getItems();
    for (int32_t i = 0; i < texts.count(); ++i)
    {
        CString text = *texts[i];
        int32_t value = i;
        // The last separator counts: with "|" as separator, "Saw|Soft|5" becomes the text
        // "Saw|Soft" with value 5. "Saw|x" is cut to "Saw" as well, but keeps its index as its
        // value.
        const int32_t at = separator.isEmpty() ? -1 : text.findLast(separator);
        if (at >= 0)
        {
            bool ok = false;
            const int32_t parsed = text.mid(at + separator.length()).toInt(0, &ok);
            if (ok)
                value = parsed;
            text = text.mid(0, at);
        }
        items[i].value = value;
        out.add(std::move(text));
    }
}

CError* CDynListValueList::resolveList(CObject* owner, CTarget<CDynListObject*>& target, const CString& attrName,
                                       const CString& changeEvent, bool required)
{
    const CString path = owner->getAttrString(attrName);
    CObject* named = path.isEmpty() ? nullptr : owner->findObject(path);
    // An empty path or one that finds nothing leaves named null, which fails the cast and takes
    // the else branch; required decides at the end whether that is an error.
    if (CValueList* valueList = dynamic_cast<CValueList*>(named))
    {
        // A second resolve reuses the child of the first.
        const CString childName("dynlist-value-list");
        auto* child = dynamic_cast<CDynListValueList*>(owner->findChild(childName));
        if (child)
        {
            // Just the child's attribute is pointed at the new value list; the child object and
            // its name, by which the target is bound below, stay the same.
            if (CError* error = child->setAttrLiteral(CString("value-list"), valueList->getFullName(), true))
                return ULM_ERROR_PASS(error, kUnit, owner->getFullName());
        }
        else
        {
            CString tag = owner->getAttrString("dynlist-value-list-tag");
            if (tag.isEmpty())
                tag = kDefaultTemplate;
            CAttributeMap initList;
            initList[CString("value-list")].setLiteralString(valueList->getFullName());
            if (CError* error = owner->createChild(child, tag, childName, false, &initList, nullptr))
                return ULM_ERROR_PASS(error, kUnit, owner->getFullName());
            if (!child)
                return ULM_ERROR(nullptr, kUnit, owner->getFullName(),
                                 "@ulmstr_CControlArray_init_NoTag Name attribute '%1' refers to invalid "
                                 "dynamic/value list '%2' (in '%3').",
                                 attrName, path, owner->getFullName());
        }
        // Bound by the child's name and not through attrName, because that attribute names the
        // value list, which is not a CDynListObject.
        target.init(owner, child->getFullName(), changeEvent, nullptr, CString());
    }
    else
        target.init(owner, CString(), changeEvent, nullptr, attrName);
    target.isRequired = required;
    if (required && !target.resolve())
        return ULM_ERROR(nullptr, kUnit, owner->getFullName(),
                         "@ulmstr_CControlArray_init_NoTag Name attribute '%1' refers to invalid dynamic/value list "
                         "'%2' (in '%3').",
                         attrName, path, owner->getFullName());
    if (!changeEvent.isEmpty())
        target.addEventHandler(kListUpdated, changeEvent);
    return nullptr;
}

} // namespace ulm
