// The parameters under one name prefix ("hierarchy"), captured into and applied from presets with undo records
// and one batched change list. The master registry adds the factory bank, the session bank of programs (the
// host's program list) with one undo history per program, and the user's default preset; any registry has the
// A/B copy; an enumerated registry holds a stored bank whose presets a selector parameter picks by value.
//
// Presets a registry makes are named with its "id", ":" and a text; it accepts a preset or bank only when the
// text before the first ":" of each name equals its id.
//
// Locks, in this order: the registry mutex (program state: banks, current program, shadow), the collector's
// batch scope, the undo lock, the parameter-map mutex, then one parameter lock at a time. The binding mutex only
// guards the pending bindings. Nothing waits for an earlier lock while holding a later one: the name listener,
// which runs under the preset-name parameter's lock, only tries the registry mutex and otherwise defers the
// rename until the last notification scope closes.
#pragma once

#include <cstdint>
#include <mutex>

#include "Audio/CAudioExtParamHostBridge.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamUndo.h"
#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Core/CUpdateNotifier.h"
#include "Platform/RecursiveMutex.h"

namespace ulm {

class CAudioParam;
class CAudioParamChangeList;
class CAudioParamCollector;
class CAudioParamInfo;
class CAudioParamRegistry;
class CAudioParamSnapshot;
class CAudioPreset;
class CAudioPresetBank;
class CByteBuffer;
class CInputStream;
class COutputStream;

// Told by the master registry after a full preset was applied and after master reset, before the change list
// goes to the audio side; may add routing changes to the same record and list.
class CAudioRoutingInfoProvider
{
public:
    virtual ~CAudioRoutingInfoProvider() = default;
    virtual void updateRouting(CAudioParamSnapshot* record, CAudioParamChangeList* list) = 0;
};

// Follows the preset-name parameter: renames the master's current program after it changed.
class CAudioParamRegistryNameListener : public COwnedUpdateListener<CAudioParamRegistry>
{
public:
    void onUpdate(const SUpdateInfo* info) override;
};

class CAudioParamRegistry : public CObject, public CUpdateNotifier
{
public:
    using CHistory = CAudioParamUndo::CHistory;
    using CEntries = CMap<CString, CByteBuffer>;

    static CObject* create();
    CAudioParamRegistry();
    ~CAudioParamRegistry() override;

    // --- life (CAudioParamRegistry.cpp) ---
    // Reads the attributes; the master builds its banks and reads the default preset, an enumerated registry
    // reads its store.
    [[nodiscard]] CError* init() override;
    // Attaches the name listener and joins the collector.
    [[nodiscard]] CError* initChilds() override;
    void deinit() override;

    // The "hierarchy" text followed by ".".
    const CString& getPrefix() const noexcept { return m_prefix; }
    void setPrefix(const CString& hierarchy);
    const CString& getId() const noexcept { return m_id; }
    bool isMaster() const noexcept { return m_master != 0; }
    bool isEnumerated() const noexcept { return m_enumerated != 0; }
    bool isElementEnumerated() const noexcept { return m_elementEnumerated != 0; }
    bool isGlobalParamStorable() const noexcept { return m_globalStorable != 0; }
    bool isDefaultPresetLoaded() const noexcept { return m_defaultPresetLoaded != 0; }
    // The parameter showing the current preset's name ("preset-name-param"), or null.
    CAudioParam* getPresetNameParam() const noexcept { return m_presetNameParam; }
    CAudioParam* getGroupNamesParam() const noexcept { return m_groupNamesParam; }
    CAudioParamCollector* getCollector() const noexcept { return m_collector; }
    CAudioParamUndo* getUndo() const noexcept { return m_undo; }
    int32_t getRemapPairCount() const noexcept { return m_remapPairs.count(); }
    const SAudioParamRemapPair& getRemapPair(int32_t i) const noexcept { return m_remapPairs[i]; }
    // The plug-in core's observer (master registry).
    void setRoutingObserver(CAudioRoutingInfoProvider* observer) noexcept { m_routingObserver = observer; }

    // --- parameters ---
    // Offered a parameter by the collector: true when its name lies under the prefix.
    virtual bool bindParam(const CString& name, CAudioParam* param);
    // Moves the pending bindings into the parameter map.
    void flushBindings();
    // The mapped parameter of a short name, or null (brings the map up to date).
    CAudioParam* findMappedParam(const CString& shortName);
    int32_t mappedParamCount();
    // Fills the preset from the current values: all groups (-1) or one.
    void capturePreset(CAudioPreset& preset, int32_t group);
    // Loads entries into the parameters (or their defaults): all or nothing, every entry is checked first.
    [[nodiscard]] CError* applyPreset(const CEntries& entries, bool toDefaults, bool includePersistent,
                                      const SAudioParamChangeContext& context, int32_t group, int32_t element,
                                      bool setLength);

    // --- programs, presets and banks (CAudioParamRegistryPrograms.cpp) ---
    int32_t getProgramCount();
    int32_t getCurrentProgram();
    CString getProgramName(int32_t index);
    CString getCurrentProgramName();
    void getPresetNames(bool factory, CPtrArray<CString>& names, int32_t& current);
    void setProgram(int32_t index, const void* source);
    void renameProgram(int32_t index, const CString& text, const void* source);
    void setProgramName(const CString& name, bool makeUndo, bool setProgram, bool setParameter, const void* source,
                        CAudioParamSnapshot* record, int32_t group);
    void loadPreset(const CAudioPreset& preset, CAudioParamSnapshot* record, bool includePersistent, int32_t group);
    bool isPresetCompatible(const CAudioPreset& preset) const;
    // Whether some entry of the preset names a parameter of this registry.
    bool matchesAnyKey(const CAudioPreset& preset);
    void activateFactoryPreset(int32_t index);
    // Reads a preset from in and loads it whole or not at all. With a session program given (master only), that
    // program becomes the current one and takes the preset; -1 or an index outside the session: the current one.
    [[nodiscard]] CError* activatePreset(CInputStream& in, bool includePersistent, int32_t group,
                                         int32_t program = -1);
    [[nodiscard]] CError* activateBank(CInputStream& in, bool includePersistent);
    [[nodiscard]] CError* acquirePreset(bool factory, int32_t index, int32_t group, COutputStream& out);
    [[nodiscard]] CError* acquireBank(bool factory, COutputStream& out);
    void captureBankProgram(CAudioPreset& preset);
    void setDefaultPreset(CInputStream& in);
    // Once, when the collector is activated: program 0 becomes the current values and the defaults.
    virtual void activateInitialProgram();
    void masterReset();
    // A/B comparison.
    void updateShadowPreset();
    void exchangeShadowPreset();
    // Inspection (under the registry mutex where it matters; the factory bank never changes after init).
    const CAudioPresetBank* getFactoryBank() const noexcept { return m_factoryBank; }
    int32_t getSessionCount();
    CAudioPreset getSessionProgram(int32_t index);

    // --- enumerated registries ---
    // The value of a parameter whose program registry this is changed: it selects a store preset.
    virtual void onSelectorChanged(const SAudioParamChange& change, const SAudioParamChangeContext& context);
    // Every qualifying parameter back to its fallback values.
    void resetToFallback(const SAudioParamChangeContext& context, int32_t group, int32_t element, bool setLength);
    int32_t getStoreCount() const noexcept;

private:
    friend class CAudioParamRegistryNameListener;

    struct SBinding
    {
        CAudioParam* param;
        const CString* name;
    };
    // Runs a rename that the name listener could not do at once, after the last notification scope closed.
    class CRenameCall : public CAudioExtParamHostBridge
    {
    public:
        CAudioParamRegistry* owner = nullptr;
        void performParamEdit(uint32_t index, double value) override;
    };

    // init steps.
    CError* parseRemap(const CString& text);
    void initBanks();
    CError* readStore();
    // Whether a parameter with this info is loaded by applyPreset / captured.
    bool qualifies(const CAudioParamInfo* info, bool includePersistent) const noexcept;
    bool capturable(const CAudioParamInfo* info) const noexcept;
    // The parameter of a preset entry: one in the map, or one the collector holds or the shared tree declares
    // (made then). A key that names nothing of the product creates nothing. Under the parameter-map mutex.
    CAudioParam* findEntryParam(const CString& shortName);
    // Whether findEntryParam would find a parameter, without making one.
    bool isKnownEntry(const CString& shortName);
    // Announces the registry's update under key 0.
    void sendUpdate(const void* source);
    void renameFromParameter(const CString& name, const void* source);
    CAudioPreset* currentProgram() const;
    void updateShadowLocked();
    // loadPreset, reporting applyPreset's error instead of logging it (the name is then left alone).
    CError* loadPresetChecked(const CAudioPreset& preset, CAudioParamSnapshot* record, bool includePersistent,
                              int32_t group);
    void logError(CError* error) const;
    void freeHistories() noexcept;

protected:
    // Derived registries (stand-ins in the collector's suites) set what the collector and parameters read.
    CString m_prefix;
    CArray<SAudioParamRemapPair, 8> m_remapPairs;
    uint8_t m_enumerated = 0;
    uint8_t m_elementEnumerated = 0;
    uint8_t m_master = 0;
    uint8_t m_globalStorable = 0;
    uint8_t m_defaultPresetLoaded = 0;
    CString m_id;
    CAudioParamCollector* m_collector = nullptr;
    CString m_presetNaming;
    CAudioParamUndo* m_undo = nullptr;
    CAudioPresetBank* m_factoryBank = nullptr;
    platform::RecursiveMutex m_mutex;
    CAudioPresetBank* m_sessionBank = nullptr;
    CAudioPreset* m_shadowPreset = nullptr;
    CHistory* m_shadowHistory = nullptr;
    int32_t m_currentProgram = 0;
    CAudioParam* m_presetNameParam = nullptr;
    CAudioParam* m_groupNamesParam = nullptr;
    CAudioParamRegistryNameListener m_nameListener;
    platform::RecursiveMutex m_mapMutex;
    CMap<CString, CAudioParam*> m_paramMap;
    CArray<CHistory*, 8> m_programHistories;
    platform::RecursiveMutex m_bindingMutex;
    CArray<SBinding, 4> m_pendingBindings;
    CAudioPresetBank* m_storeBank = nullptr;
    CAudioRoutingInfoProvider* m_routingObserver = nullptr;
    // A rename the name listener deferred (leaf lock).
    std::mutex m_renameMutex;
    CString m_pendingRename;
    const void* m_pendingRenameSource = nullptr; // compared only, never followed
    bool m_renamePending = false;
    CRenameCall m_renameCall;
};

} // namespace ulm
