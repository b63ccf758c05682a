/*
 * Splits a signal into frequency bands and runs one instance of the inner process per band. When
 * connections, frequencies or the band count change, update() marks the ports in use, rewires the
 * existing bands, adds or removes bands and rebuilds m_sequence, which process() then runs. The
 * bands own their processes and m_sequence only borrows them, so it must be rebuilt after a
 * structural change. With a high-pass definition the bands form a cascade; without one each band
 * filters the input by itself.
 */
#include "Audio/CAudioProcessMB.h"

#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioProcessDef.h"
#include "Core/CError.h"
#include "Core/Rounding.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "Audio/CAudioProcessMB";

// Entries that are cut off are only forgotten, so a list that owns its processes must have its
// tail freed beforehand, as syncPorts does.
template <class T, uint32_t N>
void fitCount(CArray<T, N>& array, int32_t n, const T& fill)
{
    // Grows and shrinks by single steps, so that an unchanged size never touches the storage.
    while (array.count() < n)
        array.add(fill);
    while (array.count() > n)
        array.removeLast();
}

template <uint32_t N>
CAudioProcessBase* entryAt(const CArray<CAudioProcessBase*, N>& array, uint32_t i) noexcept
{
    return i < uint32_t(array.count()) ? array[int32_t(i)] : nullptr;
}

} // namespace

CAudioProcessMB::SBand::~SBand()
{
    for (auto* list : {&pre, &lp, &hp})
        for (CAudioProcessBase* p : *list)
            delete p;
    delete process;
}

// --- life cycle ---

CAudioProcessMB::CAudioProcessMB()
{
    setLeaf(false);
}

CAudioProcessMB::~CAudioProcessMB()
{
    // The sequence borrows pointers that the bands own, so it is emptied before they are freed.
    m_sequence.clear();
    for (SBand* band : m_bands)
        delete band;
    m_bands.clear();
}

CAudioProcessDefBase* CAudioProcessMB::optionalDef(const char* attribute) const
{
    const CString& path = getDefinition()->getAttrString(attribute);
    // An empty path, a path that leads nowhere and one that leads to another type all give null,
    // and the stage is then left out.
    return path.isEmpty() ? nullptr : dynamic_cast<CAudioProcessDefBase*>(getDefinition()->findObject(path));
}

CError* CAudioProcessMB::init()
{
    const CString& name = getFullName();
    const CAudioProcessDefBase* def = getDefinition();
    if (!def || def->getBandFreqParam().isEmpty())
    {
        return ULM_ERROR(nullptr, kUnit, name,
                         "@ulmstr_CAudioProcessMB_init_NoMBFreqParamDefined No 'multiband-freq-param' attribute "
                         "defined.");
    }
    if (def->getBandCountParam().isEmpty())
    {
        return ULM_ERROR(nullptr, kUnit, name,
                         "@ulmstr_CAudioProcessMB_init_NoMBCountParamDefined No 'multiband-count-param' attribute "
                         "defined.");
    }
    // The count is read at element 0 whatever the process's index, so its binding listens to every element.
    listenParam(resolveProcessPath(def->getBandFreqParam(), name), m_freqValues, &m_freqMask, false, true);
    listenParam(resolveProcessPath(def->getBandCountParam(), name), m_countValues, &m_countMask, false, true);
    m_sequence.clear();

    m_preDef = optionalDef("multiband-pre");
    // The lookup only reads the tree; the definition is handed out const.
    auto& definition = const_cast<CAudioProcessDefBase&>(*def);
    m_lpDef = nullptr;
    if (CError* error = definition.findObjectByAttr(m_lpDef, CString("multiband-lp"), true))
    {
        m_lpDef = nullptr;
        return ULM_ERROR_PASS(error, kUnit, name);
    }
    // Whether this is null selects between the two layouts in wire() and decides which bands
    // setBandCount has to rebuild.
    m_hpDef = optionalDef("multiband-hp");

    m_lpName = name + CString(".lp");
    m_hpName = name + CString(".hp");
    m_preName = name + CString(".pre");
    m_bandName = name + CString(".mod");

    m_passThrough.clear();
    CPtrArray<CString> pieces;
    def->getAttrString("multiband-pt-ports").split(',', pieces, true, true);
    for (const CString* piece : pieces)
    {
        bool ok = false;
        const int32_t port = piece->toInt(0, &ok);
        if (ok && port >= 0)
            m_passThrough.add(port);
    }
    return nullptr;
}

void CAudioProcessMB::reset()
{
    CAudioProcessBase::reset();
    for (CAudioProcessBase* p : m_sequence)
        p->reset();
}

void CAudioProcessMB::disconnect()
{
    for (CAudioProcessBase* p : m_sequence)
        p->disconnect();
    CAudioProcessBase::disconnect();
}

void CAudioProcessMB::process()
{
    processBlock();
    releaseBlockBuffers();
    // The order of m_sequence counts here: a stage stands before the processes it feeds.
    for (CAudioProcessBase* p : m_sequence)
        p->runBlock();
}

// --- band count ---

CAudioProcessMB::SFrequencies CAudioProcessMB::frequencies() const noexcept
{
    const CAudioParamStorage* v = m_freqValues;
    if (!v || !v->isFormatSet())
        return {};
    const int32_t g = v->isSingleGroup() ? 0 : int32_t(getGroupIndex() & 0x7fffffff);
    const int32_t stride = v->elementSize() > 0 ? v->elementSize() : 1;
    // The group's own values win, and only a group without any uses the fallback. Fallback values
    // are counted singly, so six of them with a stride of 2 make three frequencies.
    if (const int32_t n = v->elementCount(g); n > 0)
        return {v->groupValues(g), n, stride};
    return {v->fallbackValues(), v->fallbackCount() / stride, stride};
}

int32_t CAudioProcessMB::wantedBandCount() const noexcept
{
    int32_t count = 1;
    if (const CAudioParamStorage* v = m_countValues; v && v->isFormatSet())
    {
        const int32_t g = v->isSingleGroup() ? 0 : int32_t(getGroupIndex() & 0x7fffffff);
        count = roundToInt<int32_t>(v->getElementValue(g, 0, 1.0));
    }
    const SFrequencies f = frequencies();
    const double nyquist = getSampleRate() * 0.5;
    int32_t bands = 1;
    // Each usable crossover frequency adds one band. With a count of 4, a rate of 48000 and
    // frequencies of 200, 2000 and 30000, the third is not below 24000 and the result is 3. The
    // result is never below 1.
    for (int32_t k = 0; k < f.count && bands < count; ++k)
    {
        const double frequency = f.base[int64_t(k) * f.stride];
        const double previous = k > 0 ? f.base[int64_t(k - 1) * f.stride] : 0.0;
        // The negated comparison also stops at NaN. Equal neighbours are accepted, while a falling
        // frequency ends the list.
        if (!(frequency < nyquist) || frequency < previous)
            break;
        ++bands;
    }
    return bands;
}

void CAudioProcessMB::update()
{
    if (!connectionsChanged() && m_freqMask == 0 && m_countMask == 0)
        return;
    const int32_t bands = wantedBandCount();
    m_used.clear();
    for (int32_t i = 0; i < portCount(); ++i)
    {
        // Port 0 always; another port while a link into it exists (its own relays may outlive the link).
        const CPort* port = portAt(i);
        if (port->id != 0 && port->connections.isEmpty())
            continue;
        // m_used is indexed by port id, not by position, and only grows here: ids 0 and 3 in use
        // give 1, 0, 0, 1.
        fitCount(m_used, int32_t(port->id) + 1 > m_used.count() ? int32_t(port->id) + 1 : m_used.count(),
                 uint8_t(0));
        m_used[int32_t(port->id)] = 1;
    }
    // Unwiring goes from the last band down while the high-pass stages that feed it still exist; wiring goes
    // up, so that a band finds the previous band's high-pass stage already made.
    for (int32_t b = m_bands.count() - 1; b >= 0; --b)
        syncPorts(*m_bands[b], m_used, true, false);
    for (SBand* band : m_bands)
        syncPorts(*band, m_used, false, true);
    // Bands added here are wired from m_used, so it must be complete by now. Until
    // rebuildSequence() has run, m_sequence may still point to freed processes.
    setBandCount(bands);
    rebuildSequence();
}

// --- bands ---

void CAudioProcessMB::setBandCount(int32_t count)
{
    const int32_t n = m_bands.count();
    if (count == n)
        return;
    if (count > n)
    {
        // A band wired as the last one is built differently: it is made again.
        if (n == 1 || (m_hpDef && n >= 1))
        {
            // A lone band is unfiltered and the last band of a cascade has no filters of its own,
            // so neither can turn into an inner band. Growing from 1 to 3 removes band 0 and then
            // makes bands 0, 1 and 2.
            removeBand(m_bands.last());
            m_bands.removeLast();
        }
        while (m_bands.count() < count)
            if (!addBand(m_bands.count() == count - 1))
                break;
        return;
    }
    // In a cascade, going from 4 to 2 keeps only band 0 and builds band 1 again as the last.
    // Without one, bands 0 and 1 both stay; a single remaining band is rebuilt in either layout,
    // as it takes unfiltered input.
    const int32_t keep = count < 2 || m_hpDef ? count - 1 : count;
    for (int32_t b = n - 1; b >= keep; --b)
    {
        SBand& band = *m_bands[b];
        syncPorts(band, m_none, true, false);
        removeChild(band.process);
        if (band.process)
            band.process->disconnect();
    }
    while (m_bands.count() > keep)
    {
        delete m_bands.last();
        m_bands.removeLast();
    }
    if (count == 1 || m_hpDef)
        addBand(true);
}

bool CAudioProcessMB::addBand(bool last)
{
    SBand* band = new SBand;
    if (!band)
        return false;
    band->number = uint32_t(m_bands.count());
    band->last = last;
    auto& def = const_cast<CAudioProcessDefBase&>(*getDefinition());
    // When creation fails the process is null, but the band is still added, and in a cascade its
    // high-pass stages go on feeding the next band.
    band->process = makeProcess(&def, m_bandName, band->number);
    m_bands.add(band);
    syncPorts(*band, m_used, true, true);
    addChild(band->process);
    return true;
}

void CAudioProcessMB::removeBand(SBand* band)
{
    syncPorts(*band, m_none, true, false);
    removeChild(band->process);
    if (band->process)
        band->process->disconnect();
    delete band;
}

void CAudioProcessMB::rebuildSequence()
{
    m_sequence.clear();
    for (const SBand* band : m_bands)
    {
        // The low-pass stage feeds the pre stage, which feeds the band process; the high-pass
        // stage feeds the next band, which follows later. Empty slots, such as those of
        // pass-through ports, are skipped.
        for (auto* list : {&band->lp, &band->pre, &band->hp})
            for (CAudioProcessBase* p : *list)
                if (p)
                    m_sequence.add(p);
        if (band->process)
            m_sequence.add(band->process);
    }
}

// --- ports of a band ---

void CAudioProcessMB::syncPorts(SBand& band, const CArray<uint8_t, 16>& used, bool unwirePorts, bool wirePorts)
{
    // The larger count covers ports that are gone from used but still wired here, and it gives
    // each stage list a slot before wire() writes to it.
    const int32_t n = used.count() > band.ports.count() ? used.count() : band.ports.count();
    fitCount(band.ports, n, uint8_t(0));
    for (auto* list : {&band.pre, &band.lp, &band.hp})
        fitCount(*list, n, static_cast<CAudioProcessBase*>(nullptr));
    for (int32_t i = 0; unwirePorts && i < n; ++i)
        if (band.ports[i] && !(i < used.count() && used[i]))
        {
            band.ports[i] = 0;
            unwire(band, uint32_t(i));
        }
    for (int32_t i = 0; wirePorts && i < n; ++i)
        if (!band.ports[i] && i < used.count() && used[i])
        {
            band.ports[i] = 1;
            wire(band, uint32_t(i));
        }
    // Trailing unwired ports are cut, so 1, 0, 1, 0 shrinks to three entries. Stages left in the
    // cut part are freed first, since fitCount would lose them.
    int32_t length = n;
    while (length > 0 && !band.ports[length - 1])
        --length;
    fitCount(band.ports, length, uint8_t(0));
    for (auto* list : {&band.pre, &band.lp, &band.hp})
    {
        for (int32_t i = length; i < list->count(); ++i)
            dropProcess((*list)[i]);
        fitCount(*list, length, static_cast<CAudioProcessBase*>(nullptr));
    }
}

bool CAudioProcessMB::isPassThrough(uint32_t port) const noexcept
{
    for (int32_t p : m_passThrough)
        if (uint32_t(p) == port)
            return true;
    return false;
}

CAudioProcessBase* CAudioProcessMB::makeProcess(CAudioProcessDefBase* def, const CString& name, uint32_t index)
{
    if (!def)
        return nullptr;
    CAudioProcessBase* process = nullptr;
    CError* error = CAudioProcessDefBase::createProcess(*def, process, &name, getContext(), getGroupIndex(), index,
                                                       getBufferLists(), true, true);
    // A failure is logged and not passed on, so callers must cope with null.
    if (error)
    {
        // The entry stays empty and its links are not made.
        CError::log(error);
        CError::release(error);
        delete process;
        process = nullptr;
    }
    return process;
}

void CAudioProcessMB::dropProcess(CAudioProcessBase*& process)
{
    if (!process)
        return;
    process->disconnect();
    delete process;
    process = nullptr;
}

// On a filtered port, a cascade of three bands is linked as follows: the input feeds lp 0 and hp
// 0, lp 0 feeds band 0, hp 0 feeds lp 1 and hp 1, lp 1 feeds band 1, and hp 1 feeds band 2
// directly.
void CAudioProcessMB::wire(SBand& band, uint32_t p)
{
    CAudioProcessBase* m = band.process;
    const uint32_t b = band.number;
    CAudioProcessBase* above = b > 0 ? entryAt(m_bands[int32_t(b) - 1]->hp, p) : nullptr;
    // A lone band, or the last band 0 of a cascade, takes the input unfiltered.
    if (isPassThrough(p) || (b == 0 && band.last))
    {
        if (m)
            addPortLink(p, m, p);
        return;
    }
    if (!m_hpDef)
    {
        CAudioProcessBase* l = band.lp[int32_t(p)] = makeProcess(m_lpDef, m_lpName, b);
        if (l)
        {
            // Filters are made per port and use their own port 0, while the band process keeps the
            // outer port number p.
            addPortLink(p, l, 0);
            if (m)
                l->addOutputLink(m, p, 0);
        }
        return;
    }
    if (band.last)
    {
        if (above && m)
            above->addOutputLink(m, p, 0);
        return;
    }
    CAudioProcessBase* l = band.lp[int32_t(p)] = makeProcess(m_lpDef, m_lpName, b);
    CAudioProcessBase* h = band.hp[int32_t(p)] = makeProcess(m_hpDef, m_hpName, b);
    for (CAudioProcessBase* x : {l, h})
    {
        if (!x)
            continue;
        if (b == 0)
            addPortLink(p, x, 0);
        else if (above)
            above->addOutputLink(x, 0, 0);
    }
    CAudioProcessBase* feed = l;
    if (m_preDef)
    {
        CAudioProcessBase* pre = band.pre[int32_t(p)] = makeProcess(m_preDef, m_preName, b);
        if (l && pre)
            l->addOutputLink(pre, 0, 0);
        feed = pre;
    }
    // When a defined pre stage could not be made, feed is null and the band gets no input on this
    // port.
    if (feed && m)
        feed->addOutputLink(m, p, 0);
}

// Takes the same branches as wire() to find the links made there, so band.last must not change
// while a port is wired; a band that changes its role is rebuilt instead.
void CAudioProcessMB::unwire(SBand& band, uint32_t p)
{
    CAudioProcessBase* m = band.process;
    const uint32_t b = band.number;
    CAudioProcessBase* above = b > 0 ? entryAt(m_bands[int32_t(b) - 1]->hp, p) : nullptr;
    if (isPassThrough(p) || (b == 0 && band.last))
    {
        if (m)
            removePortLink(p, m, p);
        return;
    }
    if (!m_hpDef)
    {
        if (CAudioProcessBase* l = band.lp[int32_t(p)])
        {
            removePortLink(p, l, 0);
            if (m)
                l->removeOutputLink(m, p, 0);
        }
        dropProcess(band.lp[int32_t(p)]);
        return;
    }
    if (band.last)
    {
        if (above && m)
            above->removeOutputLink(m, p, 0);
        return;
    }
    CAudioProcessBase* l = band.lp[int32_t(p)];
    CAudioProcessBase* h = band.hp[int32_t(p)];
    for (CAudioProcessBase* x : {l, h})
    {
        if (!x)
            continue;
        if (b == 0)
            removePortLink(p, x, 0);
        else if (above)
            above->removeOutputLink(x, 0, 0);
    }
    CAudioProcessBase* pre = band.pre[int32_t(p)];
    if (l && pre)
        l->removeOutputLink(pre, 0, 0);
    CAudioProcessBase* feed = m_preDef ? pre : l;
    if (feed && m)
        feed->removeOutputLink(m, p, 0);
    // The stages are freed only after their links are gone. The next band must already have let go
    // of this high-pass stage, which is why unwiring runs from the last band down.
    dropProcess(band.pre[int32_t(p)]);
    dropProcess(band.lp[int32_t(p)]);
    dropProcess(band.hp[int32_t(p)]);
}

} // namespace ulm
