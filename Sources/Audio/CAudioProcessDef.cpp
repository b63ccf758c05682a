/*
 * Turns nodes of the shared description into definitions that processes later read. init() reads
 * the node's attributes, and initChilds() sorts the children into lists by type: the base class
 * takes the parameter-related ones, then the container collects processes, links and states.
 * registerParams() declares the global parameters from those lists under a process path, so it
 * needs initChilds() to have run. Container processes come from one maker function that all
 * definitions share through an atomic pointer. Relative names are resolved by text steps on dotted
 * paths.
 */
#include "Audio/CAudioProcessDef.h"

#include <atomic>

#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamRemapDef.h"
#include "Audio/ParamFilters/CAudioParamFilterDef.h"
#include "Audio/CAudioProcessLink.h"
#include "Core/CError.h"

namespace ulm {

namespace {

constexpr const char* kBaseInitUnit = "Audio/CAudioProcessDefBaseInit";
constexpr const char* kBaseUnit = "Audio/CAudioProcessDefBase";
constexpr const char* kDefUnit = "Audio/CAudioProcessDef";

std::atomic<CAudioProcessDef::ContainerMaker> g_containerMaker{nullptr};

CString dotted(const CString& a)
{
    return CString(".") + a;
}

} // namespace

// --- collection of parameter-related children ---

CAudioProcessDefBaseInit::~CAudioProcessDefBaseInit()
{
    clearLists();
}

void CAudioProcessDefBaseInit::clearLists() noexcept
{
    m_params.clear();
    m_filters.clear();
    m_storages.clear();
    m_remaps.clear();
    m_allocs.clear();
}

const CAudioParamAllocDef* CAudioProcessDefBaseInit::findAlloc(int32_t index) const
{
    CAudioParamAllocDef* const* found = m_allocs.findValue(index);
    return found ? *found : nullptr;
}

CError* CAudioProcessDefBaseInit::initChilds()
{
    if (CError* error = CObject::initChilds()) return ULM_ERROR_PASS(error, kBaseInitUnit, getFullName());
    clearLists();
    for (CObject* child : getChildren())
    {
        if (!child)
            continue;
        // A child goes to the first type it matches, and only a child of none of these types can
        // be opened as a group. A parameter chlink is stored with the suffix .chlink, while a
        // filter directly under the node gets an empty prefix.
        if (auto* alloc = dynamic_cast<CAudioParamAllocDef*>(child))
            m_allocs[alloc->getIndex()] = alloc;
        else if (auto* remap = dynamic_cast<CAudioParamRemapDef*>(child))
            m_remaps.add(remap);
        else if (auto* storage = dynamic_cast<CAudioParamSharedStorage*>(child))
            m_storages.addNew(storage, dotted(storage->getParamName()));
        else if (auto* filter = dynamic_cast<CAudioParamFilterDef*>(child))
            m_filters.addNew(filter, CString());
        else if (auto* param = dynamic_cast<CAudioParamDef*>(child))
            m_params.addNew(param, dotted(param->getName()));
        else if (child->getTag() == "core:object")
            for (CObject* grandchild : child->getChildren())
                if (grandchild)
                    addGroupChild(child, grandchild);
    }
    return nullptr;
}

void CAudioProcessDefBaseInit::addGroupChild(CObject* group, CObject* child)
{
    // Allocations and remaps inside a group are not collected, nor is a group within a group. In
    // the group comp-params the parameter chlink gets .comp-params.chlink, and a filter just
    // .comp-params.
    const CString prefix = dotted(group->getName());
    if (auto* storage = dynamic_cast<CAudioParamSharedStorage*>(child))
        m_storages.addNew(storage, prefix + dotted(storage->getParamName()));
    else if (auto* param = dynamic_cast<CAudioParamDef*>(child))
        m_params.addNew(param, prefix + dotted(param->getName()));
    else if (auto* filter = dynamic_cast<CAudioParamFilterDef*>(child))
        m_filters.addNew(filter, prefix);
}

// --- node attributes ---

CError* CAudioProcessDefBase::init()
{
    const CString& fullName = getFullName();
    if (CError* error = CObject::init()) return ULM_ERROR_PASS(error, kBaseUnit, fullName);

    m_bandFreqParam = getAttrString("multiband-freq-param");
    m_bandCountParam = getAttrString("multiband-count-param");
    m_stackParam = getAttrString("stack-param");
    m_stacked = getAttrBool("is-stacked");
    m_smoothUpdate = getAttrBool("is-smooth-update");
    m_stackIndexShift = getAttrInt("stack-index-shift");
    m_multiband = getAttrBool("is-multiband");
    m_terminalWhole = getAttrBool("is-terminal-whole");
    m_channelStack = getAttrBool("is-channel-stack");
    m_prototype = getAttrBool("is-prototype");
    m_outOfOrder = getAttrBool("is-outoforder");
    m_bypassState = getAttrInt("bypass-state-id");
    m_compInput = getAttrBool("is-comp-input");
    const CString& combo = getAttrString("input-combo-mode");
    // Any text other than avg or max gives the sum, without an error.
    m_inputCombo = combo == "avg" ? kInputComboAvg : combo == "max" ? kInputComboMax : kInputComboSum;

    if (m_stackIndexShift < 0)
    {
        return ULM_ERROR(nullptr, kBaseUnit, fullName,
                         "@ulmstr_CAudioProcessDefBase_init_InvalidStackIndexShift Invalid stack index shift value "
                         "'%1' specified.",
                         CString::fromInt(m_stackIndexShift));
    }
    return nullptr;
}

// Looks at direct children only, so a parameter inside a group is not found; with equal names the
// first child wins.
const CAudioParamDef* CAudioProcessDefBase::findParamDef(const CString& name) const
{
    for (CObject* child : getChildren())
        if (auto* param = dynamic_cast<const CAudioParamDef*>(child))
            if (param->getName() == name)
                return param;
    return nullptr;
}

bool CAudioProcessDefBase::hasGlobalParam(const CString& name) const
{
    const CAudioParamDef* param = findParamDef(name);
    return param && param->getInfo().global;
}

void CAudioProcessDefBase::registerParams(const CString& basePath, CAudioParamCollector& collector) const
{
    for (const SNamed<CAudioParamDef>* entry : getParams())
    {
        const CAudioParamInfo& info = entry->def->getInfo();
        if (!info.global) // persistent and storable imply global
            continue;
        // basePath must come without a trailing dot, because the suffix starts with one: modMain
        // and .comp-params.chlink give modMain.comp-params.chlink.
        const CString name = basePath + entry->suffix;
        if (collector.isRemapped(name))
            continue;
        // The same declaration again changes nothing, so re-registration binds nothing new; another copy of a
        // process, made on the audio thread, finds it installed without taking the parameter's lock.
        CAudioParam* param = collector.findParam(name);
        if (!param->holdsInfo(info)) param->setInfo(info);
    }
    // A parameter already bound to its item keeps its one binding.
    for (const SNamed<CAudioParamSharedStorage>* entry : getSharedStorages())
        collector.addSharedParam(basePath + entry->suffix, entry->def->getScope(), entry->def->getDataName());
}

// --- "audio:process-def" ---

CObject* CAudioProcessDef::create()
{
    return new CAudioProcessDef;
}

void CAudioProcessDef::setContainerMaker(ContainerMaker maker) noexcept
{
    // Pairs with the acquire load in newProcess(): a thread that sees the maker also sees what was
    // written before it was installed.
    g_containerMaker.store(maker, std::memory_order_release);
}

// The group index, index, copy and band arguments are ignored; the maker gets only the definition
// and the context.
CAudioProcessBase* CAudioProcessDef::newProcess(SAudioProcessContext* context, uint32_t, uint32_t, bool, bool)
{
    const ContainerMaker maker = g_containerMaker.load(std::memory_order_acquire);
    return maker ? maker(*this, context) : nullptr;
}

CError* CAudioProcessDef::initChilds()
{
    if (CError* error = CAudioProcessDefBaseInit::initChilds()) return ULM_ERROR_PASS(error, kDefUnit, getFullName());
    m_autoLinks = getAttrBool("is-auto-links");
    // The base call above empties only its own lists; without these calls a repeated run would
    // list the children twice.
    m_processes.clear();
    m_links.clear();
    m_linkStates.clear();
    m_bypassStates.clear();
    for (CObject* child : getChildren())
    {
        // Nested containers match here too, since they derive from the same base. Links are
        // grouped by their state identifier.
        if (auto* process = dynamic_cast<CAudioProcessDefBase*>(child))
            m_processes.add(process);
        else if (auto* link = dynamic_cast<CAudioProcessLinkDef*>(child))
            m_links[link->getStateId()].add(link);
        else if (auto* linkState = dynamic_cast<CAudioProcessLinkStateDef*>(child))
            m_linkStates.add(linkState);
        else if (auto* bypassState = dynamic_cast<CAudioProcessBypassStateDef*>(child))
            m_bypassStates.add(bypassState);
    }
    return nullptr;
}

// --- names ---

CString resolveProcessPath(const CString& name, const CString& base)
{
    // An absolute name ignores base: /modMain.x gives modMain.x.
    if (name.length() > 0 && name.at(0) == '/')
        return name.mid(1);
    CString path = base;
    int32_t i = 0;
    // With base a.b.c, ^x gives a.b.x and ^^.x gives a.x. Once no dot is left the path becomes
    // empty and further ^ change nothing, so ^x on base a gives .x with its dot.
    while (i < name.length() && name.at(i) == '^')
    {
        const int32_t dot = path.findLast(CString("."));
        path = dot < 0 ? CString() : path.mid(0, dot);
        ++i;
    }
    // An empty name gives base itself, and a name of only ^ gives the ancestor: ^ on a.b gives a.
    if (i >= name.length())
        return path;
    // A name that brings its own dot is appended as it is, so no second dot appears.
    if (name.at(i) == '.')
        return path + name.mid(i);
    return path + dotted(name.mid(i));
}

} // namespace ulm
