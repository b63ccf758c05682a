// Dynamic lists: the interface through which pop-up lists, text views and control arrays read a list of item
// texts that may change at run time and whose items carry an integer value and a flag.
//
// - CDynList: the interface with its cache of item records per list id (0 is the root list; nested lists, such
//   as presets in banks, have other ids). Builds fill the cache; a change of content drops it.
// - CDynListObject: a dynamic list that is an object of the tree; notifyListUpdated drops the cache and sends
//   "dynamic-list-updated".
// - CDynListValueList ("ui:dynlist-value-list"): a value list ("value-list", required) seen as a dynamic list.
//   An item text ending in the list's "separator-char" and an integer shows the part before the separator and
//   has that integer as its value; any other item has its index as its value. Every list id shows the same items.
//
// Editor thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CCheckedObject.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CValueList.h"

namespace ulm {

class CDynList : public CCheckedObject
{
public:
    struct SItem
    {
        int32_t value = -1;
        uint8_t flag = 0;
    };
    using CItemMap = CMap<int32_t, SItem>;

    ~CDynList() override = default;

    // The selected item of a list, -1 for none.
    virtual int32_t getSelectedItem(int32_t listId);
    // Extra named values of an item; the default has none.
    [[nodiscard]] virtual CError* getItemParams(int32_t listId, int32_t item, CMap<CString, CString>& out);
    // The list id of an item's sub-list: the root (0) below -1, else -1 (none).
    virtual int32_t getSubListId(int32_t parentListId, int32_t item);
    // Fills out with the item texts of a list and records their values in its item map.
    virtual void buildList(int32_t listId, CPtrArray<CString>& out) = 0;
    // Makes the item map of a list exist (a build into a scratch list).
    virtual void ensureItemMap(int32_t listId);

    // The text of item index, empty when the index is negative or beyond the list. Sets the build flag first.
    CString getItemText(int32_t listId, int32_t index, uint8_t buildFlag = 0);
    // The value of an item; -1 when the list or the item is missing.
    int32_t getItemValue(int32_t listId, int32_t index);
    // The lowest index whose value is value; -1 when none.
    int32_t findItemIndex(int32_t listId, int32_t value);
    // The flag of an item (flagged items are passed over when stepping), building the map when missing.
    bool getItemFlag(int32_t listId, int32_t item);

    // The item map of a list, created empty when missing.
    CItemMap& itemMap(int32_t listId) { return m_itemMaps[listId]; }
    void dropItemMap(int32_t listId) { m_itemMaps.erase(listId); }
    void dropItemMaps() noexcept { m_itemMaps.clear(); }

    // Set by a caller just before it asks for a build (1: counts and values refreshed, 0: a lookup).
    uint8_t buildFlag = 0;

protected:
    // The item map of a list after ensureItemMap when it was missing; null when the build made none.
    const CItemMap* builtItemMap(int32_t listId);

private:
    CMap<int32_t, CItemMap> m_itemMaps;
};

class CDynListObject : public CObject, public CDynList
{
public:
    using CObject::operator new;
    using CObject::operator delete;

    // Drops the item maps and sends "dynamic-list-updated".
    [[nodiscard]] CError* notifyListUpdated();
};

class CDynListValueList : public CDynListObject
{
public:
    static CObject* create();
    static void setupClass(CClassRecord& record);

    ~CDynListValueList() override;

    // Binds "value-list" (required), its "values-changed" delivered as this list's own.
    [[nodiscard]] CError* init() override;
    // "values-changed": notifyListUpdated.
    [[nodiscard]] virtual CError* onValuesChanged();
    void buildList(int32_t listId, CPtrArray<CString>& out) override;

    // Binds target to the list that the owner's attribute attrName names: a value list gets a child
    // "dynlist-value-list" made from the template named by the owner's "dynlist-value-list-tag", any other
    // object is targeted directly. changeEvent (when not empty) runs on the owner when the target changes and on
    // every "dynamic-list-updated". With required, a path that names neither kind fails.
    [[nodiscard]] static CError* resolveList(CObject* owner, CTarget<CDynListObject*>& target,
                                             const CString& attrName, const CString& changeEvent, bool required);

    CValueList* getValueList() { return m_valueList.resolve(); }

private:
    CTarget<CValueList*> m_valueList;
};

} // namespace ulm
