/*
 * Parameters whose full name starts with a prefix are queued by bindParam and moved by
 * flushBindings into a map keyed by the rest of the name, so code that walks or searches the map
 * flushes first. Presets are byte blocks under those short keys: capturePreset fills them,
 * applyPreset loads them and returns unlisted parameters to their fallback. Applying and resetting
 * gather their changes in one list that the collector gets at the end. Selector changes enter
 * through onSelectorChanged and end in applyPreset or resetToFallback; a changed name parameter
 * ends in setProgramName, at once or through a deferred call.
 */
#include "Audio/CAudioParamRegistry.h"

#include <cmath>
#include <mutex>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamBatchScope.h"
#include "Audio/CAudioParamChangeList.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamSnapshot.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioPreset.h"
#include "Core/CAppData.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CStream.h"
#include "Core/CZipStream.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "Audio/CAudioParamRegistry";
constexpr uint32_t kStoreContainerId = makeDataId("alst");

// A selector value as a preset index: rounded half away from zero, saturated.
int32_t presetIndex(double value) noexcept
{
    const double rounded = std::round(value);
    // Written as a negation so that NaN, for which each comparison is false, also gives -1;
    // converting it to int32_t would be undefined. 2.5 becomes 3 and -0.5 becomes -1, which the
    // selector code treats as no preset.
    if (!(rounded > -2147483648.0)) return -1;
    if (rounded > 2147483647.0) return 2147483647;
    return int32_t(rounded);
}

// Reads a saved block as a parameter of this declaration would: its name, then a value set of its format.
CError* checkBlock(const CByteBuffer& block, const CAudioParamInfo& info)
{
    // The values go into a scratch storage, so a damaged block is found before the live parameter
    // is touched. The name is read only to get past it and is not compared with anything.
    CMemoryReader in(block.data(), block.size());
    CString name;
    if (CError* error = in.readString(name)) return error;
    CAudioParamStorage values;
    values.reset(info.format());
    return values.load(in);
}

} // namespace

CObject* CAudioParamRegistry::create()
{
    return new CAudioParamRegistry;
}

CAudioParamRegistry::CAudioParamRegistry()
{
    // Set here once, because performParamEdit reaches the registry through this pointer alone.
    m_renameCall.owner = this;
}

CAudioParamRegistry::~CAudioParamRegistry()
{
    retire();
    // Detached before the banks are freed: a name update would otherwise reach a session program
    // that is gone.
    m_nameListener.detach();
    poolDelete(m_storeBank);
    freeHistories();
    poolDelete(m_shadowHistory);
    poolDelete(m_shadowPreset);
    poolDelete(m_sessionBank);
    poolDelete(m_factoryBank);
}

void CAudioParamRegistry::freeHistories() noexcept
{
    // Slots may be null: initBanks fills them with null, and a program change puts a history
    // there.
    for (CHistory*& history : m_programHistories)
    {
        poolDelete(history);
        history = nullptr;
    }
    m_programHistories.clear();
}

void CAudioParamRegistry::setPrefix(const CString& hierarchy)
{
    // The dot keeps "synth" from claiming "synth2.gain". Set the prefix before parameters are
    // bound: flushBindings cuts the current prefix length off the pending names, and keys already
    // in the map are not renamed.
    m_prefix = hierarchy;
    m_prefix += ".";
}

void CAudioParamRegistry::logError(CError* error) const
{
    // Takes the error over: it is released here and must not be used afterwards. Null is accepted,
    // so a call's result can be passed in directly.
    if (!error) return;
    CError::log(error);
    CError::release(error);
}

// --- init ---

CError* CAudioParamRegistry::parseRemap(const CString& text)
{
    // A new text replaces the earlier pairs. "a=b c=d" gives two pairs; a piece such as "a"
    // without a value ends init with an error, and the pairs read before it stay in the list.
    m_remapPairs.clear();
    CPtrArray<CString> pieces;
    text.split(' ', pieces, true, true);
    for (const CString* piece : pieces)
    {
        CPtrArray<CString> parts;
        piece->split('=', parts, true, true);
        if (parts.count() != 2)
        {
            return ULM_ERROR(nullptr, kUnit, getFullName(),
                             "@ulmstr_CAudioParamRegistry_init_InvalidRemap Invalid remapping string '%1' defined.",
                             text);
        }
        m_remapPairs.add(SAudioParamRemapPair{*parts[0], *parts[1]});
    }
    return nullptr;
}

CError* CAudioParamRegistry::init()
{
    if (CError* error = CObject::init()) return ULM_ERROR_PASS(error, kUnit, getFullName());
    setPrefix(getAttrString("hierarchy"));
    if (CError* error = parseRemap(getAttrString("def-name-remap"))) return error;
    m_master = getAttrBool("is-master") ? 1 : 0;
    m_enumerated = getAttrBool("is-enumerated") ? 1 : 0;
    m_elementEnumerated = getAttrBool("is-element-enum") ? 1 : 0;
    m_globalStorable = getAttrBool("is-global-param-storable") ? 1 : 0;
    m_id = getAttrString("id");
    m_defaultPresetLoaded = 0;
    if (CError* error = findObjectByAttr(m_collector, CString("param-collector"), true))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_presetNaming = getAttrString("preset-naming");

    // The parameters are found before the registry mutex is taken: the collector's mutex comes before it.
    const CString& presetName = getAttrString("preset-name-param");
    CAudioParam* presetNameParam = presetName.isEmpty() ? nullptr : m_collector->findParam(presetName);
    const CString& groupNames = getAttrString("group-names-param");
    CAudioParam* groupNamesParam = groupNames.isEmpty() ? nullptr : m_collector->findParam(groupNames);

    std::lock_guard guard(m_mutex);
    m_currentProgram = 0;
    // Null when there is no such object or it is of another type. The registry then works without
    // undo, which is why m_undo is tested before each use.
    m_undo = dynamic_cast<CAudioParamUndo*>(findObject(getAttrString("param-undo")));
    m_presetNameParam = presetNameParam;
    m_groupNamesParam = groupNamesParam;
    // Master wins over enumerated: a registry with both attributes builds its banks and reads no
    // store, so its selector changes are ignored.
    if (m_master)
        initBanks();
    else if (m_enumerated)
        return readStore();
    return nullptr;
}

CError* CAudioParamRegistry::readStore()
{
    // Without a store name, a scope or any data the registry simply has no store bank, and
    // onSelectorChanged returns at once.
    const CString& storeName = getAttrString("store-name");
    if (storeName.isEmpty()) return nullptr;
    CString item;
    CAppData* scope = CAppData::forItemPath(storeName, item);
    if (!scope) return nullptr;
    CByteBuffer data;
    scope->readItem(item, data, kStoreContainerId, false);
    if (data.size() == 0) return nullptr;

    // A damaged item leaves the registry without a store, as a missing one does: the instance still loads.
    CMemoryReader in(data.data(), data.size());
    uint32_t count = 0;
    CError* error = in.readU32(count);
    // Only zero matters here: with a count of 3 still just the first bank is read.
    if (!error && count < 1) return nullptr;
    CAudioPresetBank* bank = nullptr;
    if (!error)
    {
        // Read into a new bank that replaces the old one only after success, so a half-read bank
        // is never kept. If the count itself failed, the pointer is still null when it is deleted
        // below.
        bank = poolNew<CAudioPresetBank>();
        error = bank->read(in);
    }
    if (error)
    {
        poolDelete(bank);
        logError(ULM_ERROR_PASS(error, kUnit, getFullName()));
        return nullptr;
    }
    poolDelete(m_storeBank);
    m_storeBank = bank;
    return nullptr;
}

int32_t CAudioParamRegistry::getStoreCount() const noexcept
{
    return m_storeBank ? m_storeBank->getPresetCount() : 0;
}

CError* CAudioParamRegistry::initChilds()
{
    if (CError* error = CObject::initChilds()) return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (m_presetNameParam)
    {
        // The owner is set before attaching, since onUpdate drops updates that arrive without one.
        // The key is the parameter's address, so the listener follows this one parameter.
        m_nameListener.setOwner(this);
        m_nameListener.attach(m_collector, CUpdateKey(static_cast<const void*>(m_presetNameParam)));
    }
    if (m_collector) m_collector->addRegistry(this);
    return nullptr;
}

void CAudioParamRegistry::deinit()
{
    // The same condition as in bindParam: only then did the parameters get this registry added, so
    // only then is it taken off again.
    if (m_presetNameParam && !m_enumerated && !m_master)
    {
        std::lock_guard guard(m_mapMutex);
        // Pending parameters have had the registry added too, and the walk below sees only the
        // map.
        flushBindings();
        for (const auto& node : m_paramMap)
        {
            if (node.value != m_presetNameParam) node.value->removeRegistry(this);
        }
    }
    m_nameListener.detach();
    if (m_collector) m_collector->removeRegistry(this);
    CObject::deinit();
}

// --- binding ---

bool CAudioParamRegistry::bindParam(const CString& name, CAudioParam* param)
{
    // The name must be longer than the prefix, or the short name would be empty. With the prefix
    // "synth.", "synth.gain" is taken as "gain" and "synth." is refused.
    if (!param || name.length() <= m_prefix.length() || !name.startsWith(m_prefix)) return false;
    {
        std::lock_guard guard(m_bindingMutex);
        // Only the address of the name is kept, so the caller's string must live until the next
        // flush. The map stays untouched, so a parameter bound during a walk over it does not
        // disturb the walk.
        m_pendingBindings.add(SBinding{param, &name});
    }
    // deinit undoes this under the same condition; change both together.
    if (m_presetNameParam && !m_enumerated && !m_master && param != m_presetNameParam) param->addRegistry(this);
    return true;
}

void CAudioParamRegistry::flushBindings()
{
    // The queue is moved out and the binding mutex released before the map mutex is taken, so the
    // two are never waited for in the opposite order here.
    CArray<SBinding, 4> taken;
    {
        std::lock_guard guard(m_bindingMutex);
        if (m_pendingBindings.isEmpty()) return;
        taken = std::move(m_pendingBindings);
        m_pendingBindings.clear();
    }
    const int32_t skip = m_prefix.length();
    std::lock_guard guard(m_mapMutex);
    // Walks backwards so that, of two pending parameters with the same name, the one queued first
    // is stored last and wins. An entry from an earlier flush is replaced.
    for (int32_t i = taken.count() - 1; i >= 0; --i)
        m_paramMap[taken[i].name->mid(skip)] = taken[i].param;
}

CAudioParam* CAudioParamRegistry::findMappedParam(const CString& shortName)
{
    // The mutex is recursive: flushBindings takes it again, and holding it across both steps keeps
    // the lookup in line with the flush.
    std::lock_guard guard(m_mapMutex);
    flushBindings();
    CAudioParam* const* found = m_paramMap.findValue(shortName);
    return found ? *found : nullptr;
}

int32_t CAudioParamRegistry::mappedParamCount()
{
    std::lock_guard guard(m_mapMutex);
    flushBindings();
    return int32_t(m_paramMap.count());
}

namespace {

// A key that is a plain dotted name: segments that are not empty, no parent step or tree selector. Any other
// would be resolved by the path lookup to a declaration under another name (a trailing dot, say).
bool isPlainKey(const CString& key)
{
    const int32_t n = key.length();
    if (n == 0) return false;
    for (int32_t i = 0; i < n; ++i)
    {
        const uint32_t c = key.at(i);
        if (c == '^' || c == ':' || c < 0x20) return false;
        // The test for i == 0 comes first, so at(i - 1) never reads before the start. "osc.gain"
        // passes; ".gain", "gain." and "a..b" fail.
        if (c == '.' && (i == 0 || i == n - 1 || key.at(i - 1) == '.')) return false;
    }
    return true;
}

} // namespace

bool CAudioParamRegistry::isKnownEntry(const CString& shortName)
{
    // Takes no lock and does not flush: the caller holds the map mutex and has flushed already.
    // Only the declaration lookup needs a plain key, so that test comes last.
    if (m_paramMap.findValue(shortName)) return true;
    if (!m_collector) return false;
    const CString fullName = m_prefix + shortName;
    if (m_collector->findExistingParam(fullName)) return true;
    return isPlainKey(shortName) && CAudioParam::findDefByRemap(fullName, m_remapPairs.data(), m_remapPairs.count());
}

CAudioParam* CAudioParamRegistry::findEntryParam(const CString& shortName)
{
    if (CAudioParam* const* found = m_paramMap.findValue(shortName)) return *found;
    // Keys come from outside: one that names no parameter of the product must not make one.
    if (!isKnownEntry(shortName)) return nullptr;
    // The collector is not null here: after a miss in the map, isKnownEntry says yes only with
    // one. The result is dropped because the new parameter comes back through bindParam; the flush
    // then puts it into the map. This can add map entries, so do not call it while walking the
    // map.
    m_collector->findParam(m_prefix + shortName);
    flushBindings();
    CAudioParam* const* found = m_paramMap.findValue(shortName);
    return found ? *found : nullptr;
}

bool CAudioParamRegistry::matchesAnyKey(const CAudioPreset& preset)
{
    std::lock_guard guard(m_mapMutex);
    flushBindings();
    // One known key is enough; a preset without entries matches nothing.
    for (const auto& entry : preset.entries())
        if (isKnownEntry(entry.key)) return true;
    return false;
}

bool CAudioParamRegistry::qualifies(const CAudioParamInfo* info, bool includePersistent) const noexcept
{
    // Persistent parameters qualify only on the caller's request, and global ones only if the
    // registry stores them. Null info never qualifies.
    return info && (info->storable || (info->persistent && includePersistent) || (m_globalStorable && info->global));
}

bool CAudioParamRegistry::capturable(const CAudioParamInfo* info) const noexcept
{
    // The same as qualifies with persistent parameters included: they are always saved, and the
    // load decides whether to take them.
    return info && (info->storable || info->persistent || (m_globalStorable && info->global));
}

// --- apply and capture ---

CError* CAudioParamRegistry::applyPreset(const CEntries& entries, bool toDefaults, bool includePersistent,
                                         const SAudioParamChangeContext& context, int32_t group, int32_t element,
                                         bool setLength)
{
    // Declared before the guard, so it ends after the map mutex has been released.
    CAudioParamBatchScope batch(m_collector);
    std::lock_guard guard(m_mapMutex);
    flushBindings();
    const SAudioParamRemapPair* pairs = m_remapPairs.data();
    const int32_t pairCount = m_remapPairs.count();

    // Every entry that would load is read first: a preset loads whole or not at all.
    struct STarget
    {
        CAudioParam* param;
        const CString* shortName;
        const CByteBuffer* block;
    };
    // The targets point into entries, which must not change during the call.
    CArray<STarget, 16> targets;
    for (const auto& entry : entries)
    {
        // May make parameters, which is why it runs in this first pass: they are then in the map
        // before it is copied below. An unknown key is skipped and is no error.
        CAudioParam* param = findEntryParam(entry.key);
        if (!param) continue;
        // Added before the test, since the load pass tests again: the parameter lock is let go
        // between the passes.
        targets.add(STarget{param, &entry.key, &entry.value});
        CRegistryLock lock(param);
        if (!param->findInfoByRemap(pairs, pairCount, &lock) || !qualifies(param->getInfo(), includePersistent))
            continue;
        if (CError* error = checkBlock(entry.value, *param->getInfo()))
        {
            // Returning here leaves the values as they were, because nothing has been loaded yet.
            error = ULM_ERROR_PASS(error, kUnit, param->getFullName());
            return ULM_ERROR_PASS(error, kUnit, getFullName());
        }
    }

    SAudioParamChangeContext working = context;
    CAudioParamChangeList* own = nullptr;
    // A caller with its own list passes it on itself; otherwise a list is made here and handed
    // over at the end. Direct changes need none.
    if (!working.changeList && !working.direct)
    {
        own = poolNew<CAudioParamChangeList>();
        working.changeList = own;
    }
    CError* failure = nullptr;
    CMap<CString, CAudioParam*> untouched;
    // A preset stands for the whole state: with gain, pan and mix mapped and only gain in the
    // preset, pan and mix go back to their fallback. When loading defaults, unlisted parameters
    // are left alone. The copy also keeps the walk independent of new bindings.
    if (!toDefaults) untouched = m_paramMap;
    for (const STarget& target : targets)
    {
        // Erased before the test below, so a listed parameter that does not qualify is neither
        // loaded nor reset.
        if (!toDefaults) untouched.erase(*target.shortName);
        CRegistryLock lock(target.param);
        if (!target.param->findInfoByRemap(pairs, pairCount, &lock, working) ||
            !qualifies(target.param->getInfo(), includePersistent))
            continue;
        if (CError* error =
                target.param->loadValues(*target.block, &lock, toDefaults, working, group, element, setLength))
        {
            // Values loaded so far stay; the remaining targets and the unlisted parameters are
            // left as they are.
            failure = ULM_ERROR_PASS(error, kUnit, getFullName());
            break;
        }
    }
    if (!failure && !toDefaults)
    {
        for (const auto& node : untouched)
        {
            CRegistryLock lock(node.value);
            if (node.value->findInfoByRemap(pairs, pairCount, &lock, working) &&
                qualifies(node.value->getInfo(), includePersistent))
                node.value->resetToFallback(group, element, setLength, &lock, working);
        }
        if (m_routingObserver) m_routingObserver->updateRouting(working.changeSet, working.changeList);
    }
    // What was loaded reaches the audio side even after a late error, so both sides keep the same values.
    if (own)
    {
        m_collector->appendChanges(own);
        poolDelete(own);
    }
    // Picks up parameters that were bound while the values were loading.
    flushBindings();
    return failure;
}

void CAudioParamRegistry::capturePreset(CAudioPreset& preset, int32_t group)
{
    // The preset may be the current program itself, as in setProgram; the name set below is then
    // its own, so it has to survive this clear.
    preset.clear();
    if (m_master)
    {
        std::lock_guard guard(m_mutex);
        if (CAudioPreset* program = currentProgram()) preset.setName(program->getName());
    }
    else
    {
        // With the id "osc" and the text "Lead" the name is "osc:Lead", the form
        // isPresetCompatible accepts. A capture of all groups takes the name from group 0.
        CString name = m_id + ":";
        if (m_presetNameParam) name += m_presetNameParam->getStringValue(group < 0 ? 0 : group, 0);
        preset.setName(cutToStreamString(name));
    }

    std::lock_guard guard(m_mapMutex);
    flushBindings();
    for (const auto& node : m_paramMap)
    {
        CAudioParam* param = node.value;
        CRegistryLock lock(param);
        if (!capturable(param->getInfo())) continue;
        // For a single group, parameters without that group or with no elements in it get no
        // entry: group 2 needs at least three groups. The order matters, as each test makes the
        // next one valid.
        if (group != -1)
        {
            const CAudioParamStorage& values = param->values();
            if (!values.isFormatSet() || group >= values.groupCount() || values.elementCount(group) < 1) continue;
        }
        param->saveValues(preset.findOrAddEntry(node.key), &lock, group);
    }
}

// --- the registry's update and the name listener ---

void CAudioParamRegistry::sendUpdate(const void* source)
{
    SAudioParamUpdate update;
    update.sender = source;
    update.key = 0;
    notifyListeners(&update);
}

void CAudioParamRegistryNameListener::onUpdate(const SUpdateInfo* info)
{
    CAudioParamRegistry* registry = m_owner;
    const auto* update = static_cast<const SAudioParamUpdate*>(info);
    if (!registry || !update || !update->change || !update->param || !registry->m_master) return;
    // Changes made by the registry itself are dropped, or setting the name parameter would start
    // another rename. Only group 0 carries the program's name.
    if (update->source() == registry || update->change->group != 0) return;
    // The rename carries the change's source on, so that whoever changed the name hears nothing back.
    registry->renameFromParameter(registry->m_id + ":" + update->param->getStringValue(0, 0), update->source());
}

void CAudioParamRegistry::renameFromParameter(const CString& name, const void* source)
{
    // Called under the preset-name parameter's lock, which comes after the registry mutex: only tried here.
    if (m_mutex.try_lock())
    {
        setProgramName(name, false, true, false, source, nullptr, 0);
        m_mutex.unlock();
        return;
    }
    bool post = false;
    {
        std::lock_guard guard(m_renameMutex);
        m_pendingRename = name;
        m_pendingRenameSource = source;
        // Only the first deferred rename posts a call; later ones just replace the name. "A"
        // followed by "B" before the call runs gives one rename, to "B".
        post = !m_renamePending;
        m_renamePending = true;
    }
    // A missing collector counts as a refusal. The flag must then be cleared, or no later rename
    // would ever post again.
    if (!post || (m_collector && m_collector->postNotification(&m_renameCall, 0, 0.0))) return;
    // Refused (a full queue): the next deferred rename posts anew; the name is let go outside the lock.
    CString dropped;
    {
        std::lock_guard guard(m_renameMutex);
        m_renamePending = false;
        dropped = std::move(m_pendingRename);
        m_pendingRenameSource = nullptr;
    }
}

void CAudioParamRegistry::CRenameCall::performParamEdit(uint32_t, double)
{
    CString name;
    const void* source = nullptr;
    {
        std::lock_guard guard(owner->m_renameMutex);
        if (!owner->m_renamePending) return;
        name = owner->m_pendingRename;
        source = owner->m_pendingRenameSource;
        // Cleared before waiting for the registry mutex, so a rename that arrives meanwhile posts
        // a call of its own.
        owner->m_renamePending = false;
    }
    std::lock_guard guard(owner->m_mutex);
    owner->setProgramName(name, false, true, false, source, nullptr, 0);
}

// --- enumerated registries ---

void CAudioParamRegistry::onSelectorChanged(const SAudioParamChange& change, const SAudioParamChangeContext& context)
{
    if (!m_storeBank) return;
    // No record is passed on, so the values loaded from the store are not added to the selector's
    // undo record. The caller's list and direct mode are kept.
    const SAudioParamChangeContext working{nullptr, context.changeList, context.direct};
    const int32_t count = m_storeBank->getPresetCount();
    auto load = [&](int32_t index, int32_t element, bool setLength) {
        if (index < 0 || index >= count)
            resetToFallback(working, change.group, element, setLength);
        else
            logError(applyPreset(m_storeBank->getPreset(index)->entries(), false, false, working, change.group,
                                 element, setLength));
    };

    if (!m_elementEnumerated)
    {
        // The first element alone selects here, so a change that starts further on cannot alter
        // the choice.
        if (change.firstElement > 0) return;
        // A change without elements gives -1 and so the fallback; a value of 2.0 loads preset 2
        // into all elements of the group.
        load(change.elementCount > 0 && change.values ? presetIndex(change.values[0]) : -1, -1, false);
        return;
    }
    // The list was emptied: there is no element left to select by, so the whole group goes back to
    // its fallback.
    if (change.setLength && change.firstElement == 0 && change.elementCount == 0)
    {
        resetToFallback(working, change.group, -1, false);
        return;
    }
    for (int32_t i = 0; i < change.elementCount && change.values; ++i)
    {
        // The length is set only with the last element. With three elements from 0, it is fixed
        // when element 2 loads, after the earlier ones are in place.
        const bool last = i == change.elementCount - 1;
        // The first number of each element selects: with an element size of 2, i = 3 reads
        // values[6]. The 64-bit product cannot overflow.
        load(presetIndex(change.values[int64_t(i) * change.elementSize]), change.firstElement + i,
             last && change.setLength);
    }
}

void CAudioParamRegistry::resetToFallback(const SAudioParamChangeContext& context, int32_t group, int32_t element,
                                          bool setLength)
{
    CAudioParamBatchScope batch(m_collector);
    std::lock_guard guard(m_mapMutex);
    flushBindings();
    SAudioParamChangeContext working = context;
    CAudioParamChangeList* own = nullptr;
    if (!working.changeList && !working.direct)
    {
        own = poolNew<CAudioParamChangeList>();
        working.changeList = own;
    }
    const SAudioParamRemapPair* pairs = m_remapPairs.data();
    for (const auto& node : m_paramMap)
    {
        CRegistryLock lock(node.value);
        if (!node.value->findInfoByRemap(pairs, m_remapPairs.count(), &lock, working)) continue;
        const CAudioParamInfo* info = node.value->getInfo();
        // Parameters that are merely persistent keep their values, whichever preset is selected.
        if (info->storable || (m_globalStorable && info->global))
            node.value->resetToFallback(group, element, setLength, &lock, working);
    }
    if (own)
    {
        m_collector->appendChanges(own);
        poolDelete(own);
    }
    flushBindings();
}

} // namespace ulm
