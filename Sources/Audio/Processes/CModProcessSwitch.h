// "audio:modProcessSwitch": a container that runs one of several alternative sub-processes, picked by its
// linked value "index" from the definition's "process-list" ("index:path" or "index:path=name" items separated
// by ";", paths resolved from the definition), or with "is-allpass-bank" a chain of copies of one of them, one
// per element after the switch's own up to "count".
//
// A change of (index, count) tears the children down and builds the new ones at once on the audio thread: no
// crossfade, the new children start from their initial state. Port 0 and every further input port reach the
// first child through port forwards; the last child serves the consumers; without a child the input passes.
#pragma once

#include "Audio/Processes/CAudioModuleFamily.h"
#include "Core/CMap.h"

namespace ulm {

class CAudioParamStorage;

class CModProcessSwitchDef : public CAudioProcessDefBase
{
public:
    struct SItem
    {
        int32_t index = 0;
        CString name;
        CAudioProcessDefBase* definition = nullptr;
    };

    static CObject* create();

    // The base collection, then "def-child-name", "def-index", "is-allpass-bank" and "process-list".
    [[nodiscard]] CError* initChilds() override;
    CAudioProcessBase* newProcess(SAudioProcessContext* context, uint32_t groupIndex, uint32_t index, bool copy,
                                  bool band) override;

    // Parses a process list into the item map (emptied first). The first malformed item ends the parse with
    // its error; the items before it stay.
    [[nodiscard]] CError* parseProcessList(const CString& list);

    // The item of that index, else the default index's, else null.
    const SItem* selectItem(int32_t index) const;
    const CMap<int32_t, SItem>& items() const noexcept { return m_items; }
    int32_t defaultIndex() const noexcept { return m_defaultIndex; }
    bool isAllpassBank() const noexcept { return m_allpassBank; }
    const CString& defaultChildName() const noexcept { return m_defaultChildName; }

private:
    int32_t m_defaultIndex = 0;
    CMap<int32_t, SItem> m_items;
    bool m_allpassBank = false;
    CString m_defaultChildName;
};

class CModProcessSwitch : public CAudioProcessBase
{
public:
    CModProcessSwitch();
    ~CModProcessSwitch() override;

    void reset() override;
    void update() override;
    void process() override;
    // Every child's links go, then the switch's own.
    void disconnect() override;
    void bindParams() override;

    // Told each time the switch has built its children, before they run: the chain that holds the switch may
    // set them up for the stream they stand in.
    class IChildSetUp
    {
    public:
        virtual void childrenBuilt(CModProcessSwitch& choice) = 0;

    protected:
        ~IChildSetUp() = default;
    };
    // Not owned; null: nobody is told.
    void setChildSetUp(IChildSetUp* setUp) noexcept { m_childSetUp = setUp; }

    // --- inspection ---
    int32_t childCount() const noexcept { return m_childProcesses.count(); }
    CAudioProcessBase* childAt(int32_t i) const noexcept { return m_childProcesses[i]; }
    int32_t currentIndex() const noexcept { return m_currentIndex; }
    int32_t currentCount() const noexcept { return m_currentCount; }
    const CArray<uint32_t, 8>& forwardedPorts() const noexcept { return m_forwardedPorts; }

private:
    void syncForwards();
    void selectChildren();
    void tearDown();
    void build(const CModProcessSwitchDef::SItem& item, int32_t count);

    const CAudioParamStorage* m_indexValues = nullptr;
    uint32_t m_indexMask = 0;
    const CAudioParamStorage* m_countValues = nullptr;
    uint32_t m_countMask = 0;
    int32_t m_currentIndex = -99999;
    int32_t m_currentCount = -1;
    CString m_childName; // every child's full name
    CArray<CAudioProcessBase*, 8> m_childProcesses; // owned, in chain order
    CArray<uint32_t, 8> m_forwardedPorts;           // ids >= 1 forwarded to the first child
    IChildSetUp* m_childSetUp = nullptr;
};

} // namespace ulm
