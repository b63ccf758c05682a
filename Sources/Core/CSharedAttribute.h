// "core:shared-attribute": mirrors one text item of an application-data scope into one attribute of its own,
// so that settings outliving the editor (frame rate, interface scale, ...) are shared by every open editor of
// the process.
//
//   "storage-type"  "local" (product), "group" (the maker's plug-ins) or "global" (the maker), exactly
//   "attribute"     the name of this object's attribute that mirrors the item
//   "data-name"     the item's name; empty: this object's full name
//   "def-value"     the text used while the item holds nothing
//
// setValue writes the item; the mirrored attribute follows later, on the bridge owner's thread, through the
// event "update" (also when the write was made on that thread), as does every other shared attribute of the
// process that mirrors the same item. The stored text reaches the attribute literally: it is never expanded
// or evaluated.
#pragma once

#include "Core/CAppData.h"
#include "Core/CObject.h"
#include "Core/CUpdateNotifier.h"

namespace ulm
{

class CSharedAttribute;

// Hands an announced write of the item to its owner's postUpdate, on the writing thread.
class CSharedAttributeListener : public CAppDataListener<CSharedAttribute>
{
public:
    using CAppDataListener<CSharedAttribute>::CAppDataListener;
    void onUpdate(const SUpdateInfo* info) override;
};

class CSharedAttribute : public CObject
{
public:
    CSharedAttribute() = default;
    ~CSharedAttribute() override;

    static CObject* create();
    // Binds the event "update" to onUpdate.
    static void setupClass(CClassRecord& record);

    // Chooses the scope, reads the names, follows the item and sets the attribute once from it.
    [[nodiscard]] CError* init() override;
    // Stops following the item: announcements from now on do not reach this object.
    void deinit() override;

    // Reads the item (or the default) and stores it into the mirrored attribute now.
    [[nodiscard]] virtual CError* onUpdate();
    // Writes text as the item's new value; the mirrored attribute is not touched here. A failed write is
    // returned (and logged by the scope); before init there is no scope to write to.
    [[nodiscard]] CError* setValue(const CString& text);
    // Runs "update" on this object later through its bridge; without a bridge owner above, nothing happens.
    void postUpdate();

    CAppData* getScope() const noexcept { return m_scope; }
    const CString& getAttributeName() const noexcept { return m_attributeName; }
    const CString& getDataName() const noexcept { return m_dataName; }
    const CString& getDefaultValue() const noexcept { return m_defaultValue; }

private:
    CSharedAttributeListener m_listener{this};
    CAppData* m_scope = nullptr;
    CString m_attributeName;
    CString m_dataName;
    CString m_defaultValue;
};

} // namespace ulm
