// What a registry does with programs, presets and banks on top of capturing and applying: the master's factory
// and session banks, the host's program list with an undo history per program, presets and banks from the
// editor and the host, the user's default preset, the first program, master reset and the A/B comparison.
#include <algorithm>
#include <mutex>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamBatchScope.h"
#include "Audio/CAudioParamChangeList.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioParamSnapshot.h"
#include "Audio/CAudioPreset.h"
#include "Core/CAppData.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "Audio/CAudioParamRegistry";

// "osc:Lead" gives "Lead": programs are stored with the id in front, while the name parameter
// shows only the text.
CString textAfterColon(const CString& name)
{
    CString first, rest;
    name.splitAt(first, rest);
    return rest;
}

} // namespace

// --- banks at init (registry mutex held) ---

void CAudioParamRegistry::initBanks()
{
    // Freed first, so running init again does not leak the earlier banks.
    poolDelete(m_factoryBank);
    poolDelete(m_sessionBank);
    m_factoryBank = poolNew<CAudioPresetBank>();
    m_sessionBank = poolNew<CAudioPresetBank>();
    const CString& file = getAttrString("file");
    if (!file.isEmpty())
    {
        if (CError* error = m_factoryBank->loadFile(file))
        {
            // The error is not reported and init goes on. The factory bank may be partly filled by
            // then, so it is overwritten with the still empty session bank.
            CError::release(error);
            m_factoryBank->setName(m_sessionBank->getName());
            m_factoryBank->assign(*m_sessionBank);
        }
        else
        {
            // The session starts as a copy of the factory presets; edits then change the session
            // only.
            m_sessionBank->setName(m_factoryBank->getName());
            m_sessionBank->assign(*m_factoryBank);
        }
    }
    m_factoryBank->setName("Factory ROM");
    m_sessionBank->setName("Session Bank");
    // At least one session program must exist: the default preset below and activateInitialProgram
    // use program 0 without testing the count.
    if (m_sessionBank->getPresetCount() == 0) m_sessionBank->addPreset()->setName(m_id + ":Default");

    // One history slot per session program, under the same index. Null means nothing has been put
    // aside for that program yet; surplus slots are freed with their histories.
    const int32_t count = m_sessionBank->getPresetCount();
    while (m_programHistories.count() > count)
    {
        poolDelete(m_programHistories.last());
        m_programHistories.removeLast();
    }
    while (m_programHistories.count() < count)
        m_programHistories.add(nullptr);

    // The user's default preset replaces program 0.
    if (CAppData* local = CAppData::getLocal())
    {
        CByteBuffer data;
        local->readItem(CString("default-preset"), data, kPresetContainerId, false);
        if (data.size() > 0)
        {
            CMemoryReader in(data.data(), data.size());
            CAudioPreset preset;
            // Read into a local preset, so an unreadable item leaves program 0 as it was.
            if (CError* error = preset.read(in))
                CError::release(error);
            else
            {
                m_sessionBank->getPreset(0)->assign(preset);
                // Tells activateInitialProgram to keep the instance name that came with the user's
                // preset.
                m_defaultPresetLoaded = 1;
            }
        }
    }
}

CAudioPreset* CAudioParamRegistry::currentProgram() const
{
    // Takes no lock: callers hold the registry mutex and must keep it for as long as they use the
    // pointer.
    if (!m_sessionBank || m_currentProgram < 0 || m_currentProgram >= m_sessionBank->getPresetCount()) return nullptr;
    return m_sessionBank->getPreset(m_currentProgram);
}

// --- the host's program list ---

int32_t CAudioParamRegistry::getProgramCount()
{
    // Counts the factory bank, which is fixed after init and needs no lock. An empty factory bank
    // still gives 1, matching the default program that initBanks adds to the session.
    if (!m_master || !m_factoryBank) return 0;
    const int32_t n = m_factoryBank->getPresetCount();
    return n > 0 ? n : 1;
}

int32_t CAudioParamRegistry::getCurrentProgram()
{
    std::lock_guard guard(m_mutex);
    return m_currentProgram;
}

CString CAudioParamRegistry::getProgramName(int32_t index)
{
    if (!m_master) return CString();
    std::lock_guard guard(m_mutex);
    if (!m_sessionBank || index < 0 || index >= m_sessionBank->getPresetCount()) return CString();
    return m_sessionBank->getPreset(index)->getName();
}

CString CAudioParamRegistry::getCurrentProgramName()
{
    // Held across both steps so that the index and the name belong together; getProgramName takes
    // the recursive mutex again.
    std::lock_guard guard(m_mutex);
    return getProgramName(m_currentProgram);
}

int32_t CAudioParamRegistry::getSessionCount()
{
    std::lock_guard guard(m_mutex);
    return m_sessionBank ? m_sessionBank->getPresetCount() : 0;
}

CAudioPreset CAudioParamRegistry::getSessionProgram(int32_t index)
{
    std::lock_guard guard(m_mutex);
    if (!m_sessionBank || index < 0 || index >= m_sessionBank->getPresetCount()) return CAudioPreset();
    // Returned as a copy, so the caller can use it after the mutex is released.
    return *m_sessionBank->getPreset(index);
}

void CAudioParamRegistry::getPresetNames(bool factory, CPtrArray<CString>& names, int32_t& current)
{
    names.clear();
    // Stays -1 for the factory list, where no preset counts as the current one, and for a registry
    // that is not the master.
    current = -1;
    if (!m_master) return;
    if (factory)
    {
        for (const CAudioPreset* preset : m_factoryBank->presets())
            names.add(preset->getName());
        return;
    }
    std::lock_guard guard(m_mutex);
    current = m_currentProgram;
    for (const CAudioPreset* preset : m_sessionBank->presets())
        names.add(preset->getName());
}

void CAudioParamRegistry::setProgram(int32_t index, const void* source)
{
    if (!m_master) return;
    std::lock_guard guard(m_mutex);
    // Selecting the current program again does nothing, so unsaved edits are not overwritten by
    // its stored values.
    if (index < 0 || index >= m_sessionBank->getPresetCount() || index == m_currentProgram) return;
    // Keeps the edits of the program being left. It must come before m_currentProgram changes, or
    // the old values would land in the new program.
    capturePreset(*currentProgram(), -1);
    // The live history goes into the slot of the program being left, and the new program's history
    // becomes the live one.
    if (m_undo) m_undo->swapHistory(m_programHistories[m_currentProgram], m_programHistories[index]);
    m_currentProgram = index;
    // Applied from a copy, so that the entries stay fixed while parameters and their listeners
    // react.
    const CAudioPreset program(*currentProgram());
    // Persistent parameters are left out and so carry their value across program changes. A
    // failure is only logged; the new program stays selected.
    logError(applyPreset(program.entries(), false, false, {}, -1, -1, false));
    // The caller's source goes along. The name listener then finds the program already named this
    // way and announces nothing.
    if (m_presetNameParam)
        m_presetNameParam->setStringValue(0, 0, textAfterColon(program.getName()), source, nullptr, {});
    sendUpdate(source);
}

// --- program names ---

void CAudioParamRegistry::renameProgram(int32_t index, const CString& text, const void* source)
{
    if (!m_master) return;
    std::lock_guard guard(m_mutex);
    // Within what a stream string carries, so that the state holding it reads back.
    const CString name = cutToStreamString(m_id + ":" + text);
    // The current program's name also shows in the name parameter, so this path sets the parameter
    // and makes an undo entry. Any other program just gets its new name, without undo.
    if (index == m_currentProgram)
        setProgramName(name, true, true, true, source, nullptr, 0);
    else if (index >= 0 && index < m_sessionBank->getPresetCount())
    {
        m_sessionBank->getPreset(index)->setName(name);
        sendUpdate(source);
    }
}

void CAudioParamRegistry::setProgramName(const CString& name, bool makeUndo, bool setProgram, bool setParameter,
                                         const void* source, CAudioParamSnapshot* record, int32_t group)
{
    // Often held by the caller already; the mutex is recursive.
    std::lock_guard guard(m_mutex);
    if (m_master && setProgram)
    {
        // Naming a program as it is named already is no change to announce (selecting a program names it).
        CAudioPreset* program = currentProgram();
        // Named by the parameter, the registry's id in front: within what a stream string carries.
        const CString stored = cutToStreamString(name);
        if (!program || !(program->getName() == stored))
        {
            if (program) program->setName(stored);
            sendUpdate(source);
        }
    }
    if (!setParameter || !m_presetNameParam) return;
    const CString text = textAfterColon(name);
    // A caller's record comes before makeUndo: the name change joins it, and one undo step then
    // covers the preset and its name.
    if (!record && makeUndo && m_undo)
    {
        auto* own = poolNew<CAudioParamSnapshot>(CString("Program name change"));
        // This registry is given as the source, so the name listener ignores the change instead of
        // renaming the program again.
        m_presetNameParam->setStringValue(group, 0, text, this, nullptr, {own, nullptr, 0});
        // The record is added after the change has filled it, and is not freed here: the undo
        // object has it from now on.
        m_undo->addEntry(own);
        return;
    }
    m_presetNameParam->setStringValue(group, 0, text, this, nullptr, {record, nullptr, 0});
}

// --- activating presets ---

bool CAudioParamRegistry::isPresetCompatible(const CAudioPreset& preset) const
{
    CString first, rest;
    preset.getName().splitAt(first, rest);
    // With the id "osc", "osc:Lead" fits and "fx:Lead" does not, whatever the entries contain.
    return first == m_id;
}

CError* CAudioParamRegistry::loadPresetChecked(const CAudioPreset& preset, CAudioParamSnapshot* record,
                                               bool includePersistent, int32_t group)
{
    if (CError* error = applyPreset(preset.entries(), false, includePersistent, {record, nullptr, 0}, group, -1,
                                    false))
        return error;
    // The name is copied: the preset may be the program it renames.
    const CString name = preset.getName();
    // A preset for all groups puts its name into group 0, one for a single group into that group.
    setProgramName(name, false, true, true, this, record, group == -1 ? 0 : group);
    return nullptr;
}

void CAudioParamRegistry::loadPreset(const CAudioPreset& preset, CAudioParamSnapshot* record, bool includePersistent,
                                     int32_t group)
{
    // Unlike loadPresetChecked, this logs a failure and still takes over the name, so use it where
    // the caller has no way to report an error.
    if (CError* error = applyPreset(preset.entries(), false, includePersistent, {record, nullptr, 0}, group, -1,
                                    false))
        logError(error);
    const CString name = preset.getName();
    setProgramName(name, false, true, true, this, record, group == -1 ? 0 : group);
}

void CAudioParamRegistry::activateFactoryPreset(int32_t index)
{
    if (!m_master) return;
    std::lock_guard guard(m_mutex);
    if (index < 0 || index >= m_factoryBank->getPresetCount()) return;
    // Without an undo object the record is null, and the preset loads without being recorded.
    CAudioParamSnapshot* record = m_undo ? poolNew<CAudioParamSnapshot>(CString("ROM preset activate")) : nullptr;
    // The values go into the parameters and the name to the current session program; the program's
    // stored entries follow only when it is next captured.
    loadPreset(*m_factoryBank->getPreset(index), record, false, -1);
    if (m_undo) m_undo->addEntry(record);
}

CError* CAudioParamRegistry::activatePreset(CInputStream& in, bool includePersistent, int32_t group, int32_t program)
{
    CAudioPreset preset;
    // The stream is read completely before the registry mutex is taken or any state changes.
    if (CError* error = preset.read(in)) return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (!isPresetCompatible(preset))
    {
        return ULM_ERROR(nullptr, kUnit, getFullName(),
                         "@ulmstr_CAudioParamRegistry_activatePreset_IncompatiblePreset Incompatible preset.");
    }
    // A preset with no known key would pass the block checks with nothing to load, and then send
    // every qualifying parameter back to its fallback.
    if (!matchesAnyKey(preset))
    {
        return ULM_ERROR(nullptr, kUnit, getFullName(),
                         "@ulmstr_CAudioParamRegistry_activatePreset_NoKnownKey Preset '%1' names no parameter of "
                         "this plug-in.",
                         preset.getName());
    }
    CString label = m_presetNaming + " activate";
    // The label names the group in the undo list. Without a group-names parameter it counts from
    // 1, so group 2 is shown as 3.
    if (group != -1)
    {
        const CString groupName = m_groupNamesParam ? m_groupNamesParam->getStringValue(0, group)
                                                    : CString::fromInt(int64_t(group) + 1);
        label = m_presetNaming + " activate (" + groupName + ")";
    }
    CAudioParamSnapshot* record = m_undo ? poolNew<CAudioParamSnapshot>(label) : nullptr;
    std::lock_guard guard(m_mutex);
    // The program the preset goes into becomes the current one first, the one left keeping its values, as a
    // program change does; a refused preset moves back.
    const int32_t previous = m_currentProgram;
    // Only a preset for all groups moves to another program; a single group is loaded into the
    // current one.
    const bool move = m_master && group == -1 && program >= 0 && program < m_sessionBank->getPresetCount() &&
                      program != m_currentProgram;
    if (move)
    {
        // Must run while m_currentProgram still points at the program being left, since the live
        // parameters hold that program's values.
        capturePreset(*currentProgram(), -1);
        if (m_undo) m_undo->swapHistory(m_programHistories[previous], m_programHistories[program]);
        m_currentProgram = program;
    }
    // Host state and preset files load whole or not at all: a refused preset changes nothing, not even the name.
    if (CError* error = loadPresetChecked(preset, record, includePersistent, group))
    {
        if (move)
        {
            // The same exchange with the slots reversed, so each program gets its own history
            // back. The capture above is kept: it only stored the values the program had.
            if (m_undo) m_undo->swapHistory(m_programHistories[program], m_programHistories[previous]);
            m_currentProgram = previous;
        }
        // The record never reached the undo object, so it is freed here.
        poolDelete(record);
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    }
    if (m_undo) m_undo->addEntry(record);
    return nullptr;
}

CError* CAudioParamRegistry::activateBank(CInputStream& in, bool includePersistent)
{
    // Read whole into a local bank, so a damaged stream leaves the session as it is.
    CAudioPresetBank bank;
    if (CError* error = bank.read(in)) return ULM_ERROR_PASS(error, kUnit, getFullName());
    std::lock_guard guard(m_mutex);
    if (!m_sessionBank)
    {
        return ULM_ERROR(nullptr, kUnit, getFullName(),
                         "@ulmstr_CAudioParamRegistry_acquireBank_NonMasterRegistry Acquiring bank in a non-master "
                         "registry is an error.");
    }
    // Only positions both banks have are replaced: a bank of 3 in a session of 5 changes programs
    // 0 to 2, and from a bank of 8 the first 5 are taken.
    const int32_t n = std::min(bank.getPresetCount(), m_sessionBank->getPresetCount());
    bool anyKnown = false;
    // All names and keys are checked before the first program is assigned, so a refused bank
    // changes none of them.
    for (int32_t i = 0; i < n; ++i)
    {
        if (!isPresetCompatible(*bank.getPreset(i)))
        {
            return ULM_ERROR(nullptr, kUnit, getFullName(),
                             "@ulmstr_CAudioParamRegistry_activateBank_IncompatibleBank Incompatible bank.");
        }
        // One preset with a known key is enough for the whole bank; after that the key lookup is
        // skipped.
        anyKnown = anyKnown || matchesAnyKey(*bank.getPreset(i));
    }
    // An empty bank passes this test, replaces nothing and ends in a plain update.
    if (n > 0 && !anyKnown)
    {
        return ULM_ERROR(nullptr, kUnit, getFullName(),
                         "@ulmstr_CAudioParamRegistry_activateBank_NoKnownKey Bank '%1' names no parameter of this "
                         "plug-in.",
                         bank.getName());
    }
    for (int32_t i = 0; i < n; ++i)
    {
        m_sessionBank->getPreset(i)->assign(*bank.getPreset(i));
        // These histories describe edits to programs that no longer exist, so undoing them would
        // bring back foreign values.
        poolDelete(m_programHistories[i]);
        m_programHistories[i] = nullptr;
    }
    // The parameters are loaded only if the current program was among those replaced. With a bank
    // of 3 and program 4 current, its values and its undo history stay.
    if (bank.getPresetCount() > m_currentProgram)
    {
        if (m_undo) m_undo->clearHistory();
        // Copied, since loading also names the program it came from. No record is passed, so
        // activating a bank is not an undo step.
        const CAudioPreset program(*currentProgram());
        loadPreset(program, nullptr, includePersistent, -1);
    }
    else
        sendUpdate(this);
    return nullptr;
}

// --- handing out presets and banks ---

CError* CAudioParamRegistry::acquirePreset(bool factory, int32_t index, int32_t group, COutputStream& out)
{
    auto indexError = [&](int32_t i) {
        return ULM_ERROR(nullptr, kUnit, getFullName(),
                         "@ulmstr_CAudioParamRegistry_acquirePreset_PresetIndexError Invalid preset index %1 "
                         "specified.",
                         CString::fromInt(i));
    };
    // Needs no registry mutex, because the factory bank does not change after init.
    if (m_master && factory)
    {
        if (index < 0 || index >= m_factoryBank->getPresetCount()) return indexError(index);
        if (CError* error = m_factoryBank->getPreset(index)->write(out))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
        return nullptr;
    }
    std::lock_guard guard(m_mutex);
    if (m_master)
    {
        if (index == -1) index = m_currentProgram;
        if (index < 0 || index >= m_sessionBank->getPresetCount()) return indexError(index);
        // Edits to the current program exist only in the parameters until it is captured. Other
        // programs were captured when they were left, so they are written as stored.
        if (index == m_currentProgram) capturePreset(*currentProgram(), -1);
        if (CError* error = m_sessionBank->getPreset(index)->write(out))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
        return nullptr;
    }
    CAudioPreset preset;
    // A registry that is not the master has no programs: the index is ignored and the live values
    // of the requested group are written.
    capturePreset(preset, group);
    if (CError* error = preset.write(out)) return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CAudioParamRegistry::acquireBank(bool factory, COutputStream& out)
{
    if (!m_master)
    {
        return ULM_ERROR(nullptr, kUnit, getFullName(),
                         "@ulmstr_CAudioParamRegistry_acquireBank_NonMasterRegistry Acquiring bank in a non-master "
                         "registry is an error.");
    }
    if (factory)
    {
        if (CError* error = m_factoryBank->write(out)) return ULM_ERROR_PASS(error, kUnit, getFullName());
        return nullptr;
    }
    std::lock_guard guard(m_mutex);
    // Used instead of capturePreset because it also brings persistent values into the other
    // programs before the bank is written.
    captureBankProgram(*currentProgram());
    if (CError* error = m_sessionBank->write(out)) return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

void CAudioParamRegistry::captureBankProgram(CAudioPreset& preset)
{
    std::lock_guard registryGuard(m_mutex);
    // Only the entries are rebuilt: unlike capturePreset, this sets no name.
    preset.clear();
    std::lock_guard guard(m_mapMutex);
    flushBindings();
    for (const auto& node : m_paramMap)
    {
        CAudioParam* param = node.value;
        CRegistryLock lock(param);
        const CAudioParamInfo* info = param->getInfo();
        if (!capturable(info)) continue;
        CByteBuffer& block = preset.findOrAddEntry(node.key);
        param->saveValues(block, &lock, -1);
        // Without a session bank there are no other programs to pass the value to.
        if (!info->persistent || !m_sessionBank) continue;
        // A persistent parameter has the same value in every program of a saved bank.
        for (CAudioPreset* program : m_sessionBank->presets())
        {
            // The preset being filled has the block already. With three programs and program 0
            // current, a persistent value goes from it into 1 and 2.
            if (program != &preset) program->findOrAddEntry(node.key) = block;
        }
    }
}

// --- defaults and start-up ---

void CAudioParamRegistry::setDefaultPreset(CInputStream& in)
{
    if (!m_master) return;
    CAudioPreset preset;
    if (CError* error = preset.read(in))
    {
        // An unreadable preset is dropped without notice, and the defaults stay as they were.
        CError::release(error);
        return;
    }
    std::lock_guard guard(m_mutex);
    // Here the entries become the parameters' defaults; current values are not the target, and
    // parameters without an entry keep their default.
    logError(applyPreset(preset.entries(), true, false, {}, -1, -1, false));
}

void CAudioParamRegistry::activateInitialProgram()
{
    if (!m_master) return;
    std::lock_guard guard(m_mutex);
    // Taken as a copy, because it is applied twice and must be the same both times.
    const CAudioPreset program(*m_sessionBank->getPreset(0));
    // First as current values, persistent ones included, with unlisted parameters going to their
    // fallback. The next call makes the same entries the defaults, this time without persistent
    // parameters.
    logError(applyPreset(program.entries(), false, true, {}, -1, -1, false));
    logError(applyPreset(program.entries(), true, false, {}, -1, -1, false));
    // Comes after both loads, which could otherwise set the instance name again.
    if (!m_defaultPresetLoaded && m_collector)
        m_collector->findParam(CString("plugin.modMain.instance-name"))->resetToDefaults(0, 0, nullptr, {}, false);
}

void CAudioParamRegistry::masterReset()
{
    if (!m_master) return;
    CAudioParamSnapshot* record = m_undo ? poolNew<CAudioParamSnapshot>(CString("Master reset")) : nullptr;
    {
        // Notices wait for the end: the reset runs under the parameter-map mutex.
        CAudioParamBatchScope batch(m_collector);
        std::lock_guard guard(m_mapMutex);
        // Parameters bound since the last walk are reset too.
        flushBindings();
        // One list gathers the resets, the name and the routing changes, so the audio side gets
        // them together.
        auto* list = poolNew<CAudioParamChangeList>();
        const SAudioParamChangeContext context{record, list, 0};
        for (const auto& node : m_paramMap)
        {
            CRegistryLock lock(node.value);
            const CAudioParamInfo* info = node.value->getInfo();
            // Only storable parameters are reset; those that are merely persistent or global keep
            // their values.
            if (info && info->storable) node.value->resetToDefaults(-1, -1, &lock, context, false);
        }
        // Reset on its own, since it need not be storable or lie under this prefix. No parameter
        // lock is held at this point, hence the null.
        if (m_presetNameParam) m_presetNameParam->resetToDefaults(-1, -1, nullptr, context, false);
        if (m_routingObserver) m_routingObserver->updateRouting(record, list);
        m_collector->appendChanges(list);
        poolDelete(list);
    }
    // Added after the scope has closed: the undo lock comes before the map mutex in the lock order
    // and must not be taken under it.
    if (m_undo) m_undo->addEntry(record);
}

// --- A/B comparison ---

void CAudioParamRegistry::updateShadowLocked()
{
    // The caller holds the registry mutex. The preset is made on first use and refilled after
    // that.
    if (!m_shadowPreset) m_shadowPreset = poolNew<CAudioPreset>();
    capturePreset(*m_shadowPreset, -1);
    // A copy, so the live history goes on unchanged while the shadow keeps its state at this
    // moment.
    if (m_undo) m_undo->copyHistory(m_shadowHistory);
}

void CAudioParamRegistry::updateShadowPreset()
{
    std::lock_guard guard(m_mutex);
    updateShadowLocked();
}

void CAudioParamRegistry::exchangeShadowPreset()
{
    std::lock_guard guard(m_mutex);
    // With nothing stored yet, both sides start out equal, so the first exchange brings back the
    // values already in use.
    if (!m_shadowPreset) updateShadowLocked();
    auto* current = poolNew<CAudioPreset>();
    // Captured before the shadow is loaded, which overwrites the live values.
    capturePreset(*current, -1);
    // No record is passed: the exchange is not an undo step, as each side has its own history.
    loadPreset(*m_shadowPreset, nullptr, false, -1);
    if (m_undo)
    {
        // Receives the history in use while the shadow's becomes the live one; it is then kept as
        // the new shadow history.
        CHistory* live = nullptr;
        m_undo->swapHistory(live, m_shadowHistory);
        m_shadowHistory = live;
    }
    // Freed only now, because loadPreset reads its entries and name.
    poolDelete(m_shadowPreset);
    m_shadowPreset = current;
}

} // namespace ulm
