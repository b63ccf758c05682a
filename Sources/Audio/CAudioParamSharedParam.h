// A shared parameter: element 0 of group 0 of one parameter kept equal to an application-data item, so that
// every instance in the process binding the same item follows the others, and the value outlives them.
//
// Item contents by data type: float "dstr" (the value as its converter writes it), string "dstr" (the text),
// raw "adat" (the block as it is).
//
// A change of the parameter is written to the item once no parameter lock or batch scope of the collector is
// open any more (a deferred call): the value is read under the parameter lock, the lock released, then the item
// written, so no parameter lock is ever held while the item's listeners take theirs. A batch writes once, with
// its final value. A write by someone else is read back into the parameter under its lock, with this object
// as the change's source; neither direction comes back to where it started.
#pragma once

#include <atomic>

#include "Audio/CAudioExtParamHostBridge.h"
#include "Audio/CAudioParamCollector.h"
#include "Core/CString.h"
#include "Core/CUpdateNotifier.h"

namespace ulm {

class CAudioParamCollector::CSharedParam : public CUpdateListener
{
public:
    // Follows the item.
    class CDataListener : public CAppDataListener<CSharedParam>
    {
    public:
        // The item was written: read it, unless this shared parameter wrote it.
        void onUpdate(const SUpdateInfo* info) override;
    };

    CSharedParam(CAudioParamCollector* collector, CAudioParam* param, CAppData* scope, const CString& itemName);
    // Leaves the item and the parameter before anything goes.
    ~CSharedParam() override;
    CSharedParam(const CSharedParam&) = delete;
    CSharedParam& operator=(const CSharedParam&) = delete;

    // Under the parameter lock: the default text, the parameter's listener, the item read once, the item's
    // listener.
    void bind();
    // The parameter changed: its item is written after the last scope closes.
    void onUpdate(const SUpdateInfo* info) override;

    CAudioParam* getParam() const noexcept { return m_param; }
    CAppData* getScope() const noexcept { return m_scope; }
    const CString& getItemName() const noexcept { return m_itemName; }

private:
    // Runs the deferred write.
    class CWriter : public CAudioExtParamHostBridge
    {
    public:
        explicit CWriter(CSharedParam& owner) noexcept : m_owner(owner) {}
        void performParamEdit(uint32_t index, double value) override;

    private:
        CSharedParam& m_owner;
    };

    // The item into the parameter (a missing one reads the default text).
    void readItem();
    // Element 0 of group 0 into the item.
    void writeItem();

    CDataListener m_dataListener;
    CAudioParamCollector* m_collector;
    CAudioParam* m_param;
    CAppData* m_scope;
    CString m_itemName;
    CString m_defaultText; // parameter lock
    CWriter m_writer{*this};
    // A write is posted and has not read the value yet.
    std::atomic<bool> m_writePending{false};
};

} // namespace ulm
