/*
 * Turns a text list into a map of selectable items and runs a chain of child processes built from
 * the chosen one. update() first matches the port forwards to the present connections, then
 * compares the linked values with the last pair and, on a change, runs tearDown() and build().
 * process() does the switch's own block before the children's. The list of forwarded ports is
 * shared by build(), syncForwards() and tearDown(), and it is empty whenever there are no
 * children.
 */
#include "Audio/Processes/CModProcessSwitch.h"

#include "Audio/CAudioModule.h"
#include "Core/CError.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "Audio/CModProcessSwitch";

} // namespace

// --- definition ---

CObject* CModProcessSwitchDef::create()
{
    return new CModProcessSwitchDef;
}

CAudioProcessBase* CModProcessSwitchDef::newProcess(SAudioProcessContext*, uint32_t, uint32_t, bool, bool)
{
    return new CModProcessSwitch;
}

CError* CModProcessSwitchDef::initChilds()
{
    if (CError* error = CAudioProcessDefBaseInit::initChilds())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    // The default name has to be read before the list is parsed, because items without a name of
    // their own take it there.
    m_defaultChildName = getAttrString("def-child-name");
    m_defaultIndex = getAttrInt("def-index");
    m_allpassBank = getAttrBool("is-allpass-bank");
    return parseProcessList(getAttrString("process-list"));
}

CError* CModProcessSwitchDef::parseProcessList(const CString& list)
{
    m_items.clear();
    CPtrArray<CString> pieces;
    list.split(';', pieces, true, true);
    for (int32_t n = 0; n < pieces.count(); ++n)
    {
        const CString& piece = *pieces[n];
        const int32_t colon = piece.find(CString(":"));
        if (colon < 0)
        {
            return ULM_ERROR(nullptr, kUnit, getFullName(),
                             "@ulmstr_CModProcessSwitchDef_init_NoIndex No index delimiter ':' found in item #%1.",
                             CString::fromInt(n));
        }
        const CString indexText = piece.mid(0, colon);
        const int32_t index = indexText.toInt(-1);
        // Zero is the lowest index accepted; the -1 passed to toInt falls under the same refusal.
        if (index < 0)
        {
            return ULM_ERROR(nullptr, kUnit, getFullName(),
                             "@ulmstr_CModProcessSwitchDef_init_IndexError Invalid index value '%1' in item #%2.",
                             indexText, CString::fromInt(n));
        }
        bool inserted = false;
        // The entry goes in before its path is resolved, so a duplicate is noticed first and
        // leaves the earlier item untouched.
        auto* node = m_items.findOrInsert(index, &inserted);
        if (!inserted)
        {
            return ULM_ERROR(
                nullptr, kUnit, getFullName(),
                "@ulmstr_CModProcessSwitchDef_init_IndexDupeError Duplicate index value '%1' used in item #%2.",
                indexText, CString::fromInt(n));
        }
        SItem& item = node->value;
        item.index = index;
        // "3:eq/low=Bass" gives index 3, name "Bass" and path "eq/low". The name is cut out first,
        // since the position of "=" counts in the unshortened path.
        CString path = piece.mid(colon + 1);
        if (const int32_t equals = path.find(CString("=")); equals >= 0)
        {
            item.name = path.mid(equals + 1);
            path = path.mid(0, equals);
        }
        if (item.name.isEmpty())
            item.name = m_defaultChildName;
        if (CError* error = findObjectChecked(item.definition, path))
        {
            // An item without a definition would leave a hole in the chain: it goes with its error.
            m_items.erase(node);
            return ULM_ERROR_PASS(error, kUnit, getFullName());
        }
    }
    return nullptr;
}

const CModProcessSwitchDef::SItem* CModProcessSwitchDef::selectItem(int32_t index) const
{
    // Parsed indices are never negative, so a negative request ends at the default. That entry may
    // be missing too, and callers must expect null.
    if (const SItem* item = m_items.findValue(index))
        return item;
    return m_items.findValue(m_defaultIndex);
}

// --- process ---

CModProcessSwitch::CModProcessSwitch()
{
    setLeaf(false);
}

CModProcessSwitch::~CModProcessSwitch()
{
    while (!m_childProcesses.isEmpty())
    {
        delete m_childProcesses.last();
        m_childProcesses.removeLast();
    }
}

void CModProcessSwitch::bindParams()
{
    bindParamAllocByIndex(0, m_indexValues, &m_indexMask);
    bindParamAllocByIndex(1, m_countValues, &m_countMask);
}

void CModProcessSwitch::reset()
{
    CAudioProcessBase::reset();
    // The selection and the links stay as they are; a reset rebuilds nothing.
    for (CAudioProcessBase* child : m_childProcesses)
        child->reset();
}

void CModProcessSwitch::process()
{
    processBlock();
    releaseBlockBuffers();
    // Array order is chain order: each child feeds the next, so they run front to back.
    for (CAudioProcessBase* child : m_childProcesses)
        child->runBlock();
}

void CModProcessSwitch::disconnect()
{
    for (CAudioProcessBase* child : m_childProcesses)
        child->disconnect();
    CAudioProcessBase::disconnect();
}

void CModProcessSwitch::update()
{
    // Needed even when the selection stays the same, as build() reads the ports only once. Without
    // children there is nothing to match.
    if (connectionsChanged() && !m_childProcesses.isEmpty())
        syncForwards();
    if (m_indexMask != 0 || m_countMask != 0)
        selectChildren();
}

void CModProcessSwitch::syncForwards()
{
    CAudioProcessBase* first = m_childProcesses[0];
    // Runs backwards because removeAt moves the later entries down.
    for (int32_t i = m_forwardedPorts.count() - 1; i >= 0; --i)
    {
        const uint32_t id = m_forwardedPorts[i];
        const CPort* port = findPort(id);
        if (port && !port->connections.isEmpty())
            continue;
        removePortLink(id, first, id);
        m_forwardedPorts.removeAt(i);
    }
    for (int32_t p = 0; p < portCount(); ++p)
    {
        const CPort* port = portAt(p);
        // Port 0 is left out: build() links it whether connected or not, and tearDown() removes it
        // separately. The contains test prevents a second link for the same port.
        if (port->id == 0 || port->connections.isEmpty() || m_forwardedPorts.contains(port->id))
            continue;
        m_forwardedPorts.add(port->id);
        addPortLink(port->id, first, port->id);
    }
}

void CModProcessSwitch::selectChildren()
{
    const int32_t i = CAudioModule::readMode(CAudioModule::readValue(m_indexValues, getGroupIndex(), getIndex(), 0.0));
    const int32_t c = CAudioModule::readMode(CAudioModule::readValue(m_countValues, getGroupIndex(), getIndex(), 0.0));
    // Without this return every update with a bound value would rebuild the children and lose
    // their state. The initial -99999 and -1 make a first reading of 0 and 0 count as a change.
    if (i == m_currentIndex && c == m_currentCount)
        return;
    // Stored before building, so a selection that yields no child is not tried again until a value
    // changes.
    m_currentIndex = i;
    m_currentCount = c;
    tearDown();
    const auto* def = dynamic_cast<const CModProcessSwitchDef*>(getDefinition());
    const CModProcessSwitchDef::SItem* item = def ? def->selectItem(i) : nullptr;
    if (!item || !item->definition)
        return;
    // With count 6 on element 2 this is 6 - 2 - 1 = 3 children, for elements 3, 4 and 5. 64-bit
    // signed arithmetic lets a count at or below the own index come out as zero or negative, which
    // builds nothing.
    const int64_t count = def->isAllpassBank() ? int64_t(c) - int64_t(getIndex()) - 1 : 1;
    if (count >= 1)
        build(*item, int32_t(count));
}

void CModProcessSwitch::tearDown()
{
    if (m_childProcesses.isEmpty())
        return;
    // Undoes every link from build() and syncForwards() while both ends still exist; deletion
    // comes last.
    CAudioProcessBase* first = m_childProcesses[0];
    removePortLink(0, first, 0);
    for (uint32_t id : m_forwardedPorts)
        removePortLink(id, first, id);
    m_forwardedPorts.clear();
    for (int32_t k = 0; k + 1 < m_childProcesses.count(); ++k)
        m_childProcesses[k]->removeOutputLink(m_childProcesses[k + 1], 0, 0);
    removeChild(m_childProcesses.last());
    for (CAudioProcessBase* child : m_childProcesses)
        child->disconnect();
    while (!m_childProcesses.isEmpty())
    {
        delete m_childProcesses.last();
        m_childProcesses.removeLast();
    }
}

void CModProcessSwitch::build(const CModProcessSwitchDef::SItem& item, int32_t count)
{
    const auto* def = static_cast<const CModProcessSwitchDef*>(getDefinition());
    // In a bank the switch's own element is skipped, so child k stands for element getIndex() + k
    // + 1; a single child shares the switch's element.
    const uint32_t shift = def->isAllpassBank() ? 1 : 0;
    m_childName = item.name.isEmpty() ? getFullName() : getFullName() + CString(".") + item.name;
    for (int32_t k = 0; k < count; ++k)
    {
        CAudioProcessBase* child = nullptr;
        CError* error = CAudioProcessDefBase::createProcess(*item.definition, child, &m_childName, getContext(),
                                                            getGroupIndex(), getIndex() + uint32_t(k) + shift,
                                                            getBufferLists(), false, false);
        if (error)
        {
            // Left out, so that the chain holds only children that exist.
            CError::log(error);
            CError::release(error);
            delete child;
            continue;
        }
        if (child)
            m_childProcesses.add(child);
    }
    // If every creation failed, no link is made, which is why tearDown() can return at once on an
    // empty chain.
    if (m_childProcesses.isEmpty())
        return;

    CAudioProcessBase* first = m_childProcesses[0];
    addPortLink(0, first, 0);
    // The forwarded list is empty here, as selectChildren() tears down before it builds, so no
    // test for duplicates is needed.
    for (int32_t p = 0; p < portCount(); ++p)
    {
        const uint32_t id = portAt(p)->id;
        if (id == 0 || portAt(p)->connections.isEmpty())
            continue;
        m_forwardedPorts.add(id);
        addPortLink(id, first, id);
    }
    // Linked only after all creations, so a child that failed is bridged by its neighbours. Three
    // children give the links 0 to 1 and 1 to 2, a single child none.
    for (int32_t k = 0; k + 1 < m_childProcesses.count(); ++k)
        m_childProcesses[k]->addOutputLink(m_childProcesses[k + 1], 0, 0);
    addChild(m_childProcesses.last());
    // Comes after the linking, so the listener sees the finished chain; it is not called when no
    // child was built.
    if (m_childSetUp)
        m_childSetUp->childrenBuilt(*this);
}

} // namespace ulm
