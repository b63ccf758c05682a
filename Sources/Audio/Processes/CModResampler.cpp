/*
 * Runs a series of stage processes as one process, and builds on that a resampling chain whose
 * length follows two parameters. Audio enters at port 0, which links to the first stage; each
 * stage links to the next and the last is the sequence's child towards the consumers. init() has
 * to find the four templates before update() can add stages, two to a step. An upsampler of two
 * steps reads interpolator, steep filter, interpolator, soft filter; a downsampler soft filter,
 * decimator, steep filter, decimator. process() renews the downsampler's filter-to-decimator
 * links, then runs the stages in array order.
 */
#include "Audio/Processes/CModResampler.h"

#include <utility>

#include "Audio/CAudioModule.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/Processes/CModFilterFIR.h"
#include "Audio/Processes/CModProcessSwitch.h"
#include "Audio/Processes/CModRateStages.h"
#include "Audio/Processes/StreamLevelStart.h"
#include "Core/CError.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "Audio/CModResampler";

// Element 0 of group 0 (or its fallback); moduleDefault when the value set has no format.
int32_t readFirst(const CAudioParamStorage* values, double moduleDefault) noexcept
{
    // Without a value set or its format the default decides: an unbound "mode" reads as 1 and an
    // unbound "host-mode" as 0, which together ask for no steps.
    const double v = values && values->isFormatSet() ? values->getElementValue(0, 0, moduleDefault) : moduleDefault;
    return CAudioModule::readMode(v);
}

} // namespace

// --- sequence ---

CModProcessSeq::CModProcessSeq(bool numbered) : m_numbered(numbered)
{
    setLeaf(false);
}

CModProcessSeq::~CModProcessSeq()
{
    // The process goes before its record, because the record holds the only pointer used to reach
    // it here.
    while (!m_stages.isEmpty())
    {
        delete m_stages.last()->process;
        delete m_stages.last();
        m_stages.removeLast();
    }
}

void CModProcessSeq::reset()
{
    CAudioProcessBase::reset();
    for (SStage* stage : m_stages)
        stage->process->reset();
}

void CModProcessSeq::process()
{
    // The sequence's own block step and the release of its buffers come before any stage runs.
    // beforeStages() therefore sees the stages as the last block or update left them, and what it
    // sets holds for the whole run below.
    processBlock();
    releaseBlockBuffers();
    beforeStages();
    for (SStage* stage : m_stages)
        stage->process->runBlock();
}

void CModProcessSeq::disconnect()
{
    for (SStage* stage : m_stages)
        stage->process->disconnect();
    CAudioProcessBase::disconnect();
}

// Creates the stage before touching any link, then detaches what stands in its place, inserts it
// and lets link() join both sides. Inserting N at 1 into A, B removes A -> B and ends with A -> N
// -> B.
bool CModProcessSeq::insertStage(int32_t position, const CString& name, CAudioProcessDefBase& definition,
                                 int32_t element)
{
    const int32_t count = m_stages.count();
    if (position < 0 || position > count)
        position = count;
    auto* stage = new SStage;
    if (!stage)
        return false;
    stage->name = getFullName() + CString(".") + name;
    // The counter moves on even when the creation below fails, and removing a stage does not turn
    // it back, so a step that is removed and added again gets new names.
    if (m_numbered)
        stage->name += CString::fromInt(m_counter++);
    const uint32_t index = element < 0 ? getIndex() : uint32_t(element);
    CError* error = CAudioProcessDefBase::createProcess(definition, stage->process, &stage->name, getContext(),
                                                        getGroupIndex(), index, getBufferLists(), false, false);
    if (error || !stage->process)
    {
        // Left out before anything was unlinked, so the chain stays whole.
        if (error)
        {
            CError::log(error);
            CError::release(error);
        }
        delete stage->process;
        delete stage;
        return false;
    }
    // What the new stage will stand between is detached first.
    if (count > 0)
    {
        // One connection is in the way: port 0 to the old first stage, the old last stage's place
        // as child, or the link between the two neighbours. An empty sequence has none.
        if (position == 0)
            removePortLink(0, m_stages[0]->process, 0);
        else if (position == count)
            removeChild(m_stages[count - 1]->process);
        else
            m_stages[position - 1]->process->removeOutputLink(m_stages[position]->process, 0, 0);
    }
    // The array changes first because link() finds the neighbours by index; the stage that stood
    // at position is now at position + 1.
    m_stages.insertAt(position, stage);
    link(position);
    return true;
}

void CModProcessSeq::link(int32_t position)
{
    CAudioProcessBase* p = m_stages[position]->process;
    if (position > 0)
        m_stages[position - 1]->process->addOutputLink(p, 0, 0);
    else
        addPortLink(0, p, 0);
    if (position + 1 < m_stages.count())
        p->addOutputLink(m_stages[position + 1]->process, 0, 0);
    else
        addChild(p);
}

void CModProcessSeq::removeStage(int32_t position)
{
    if (position < 0 || position >= m_stages.count())
        return;
    // Has to run while the stage is still in the array, as it looks up both neighbours by index.
    // It leaves the stage's own link to the next stage in place, so disconnect() follows before
    // the process is deleted.
    unlinkNeighbours(position);
    SStage* stage = m_stages[position];
    stage->process->disconnect();
    delete stage->process;
    delete stage;
    m_stages.removeAt(position);
}

// Closes the gap around a stage. With A, B, C: taking out B links A -> C, taking out A moves port
// 0 to B, and taking out C makes B the child. A lone stage loses both its port link and its child
// entry, with nothing put in their place.
void CModProcessSeq::unlinkNeighbours(int32_t position)
{
    CAudioProcessBase* p = m_stages[position]->process;
    const bool last = position + 1 == m_stages.count();
    CAudioProcessBase* next = last ? nullptr : m_stages[position + 1]->process;
    if (position > 0)
    {
        CAudioProcessBase* before = m_stages[position - 1]->process;
        before->removeOutputLink(p, 0, 0);
        if (next)
            before->addOutputLink(next, 0, 0);
    }
    else
    {
        removePortLink(0, p, 0);
        if (next)
            addPortLink(0, next, 0);
    }
    if (last)
    {
        removeChild(p);
        if (position > 0)
            addChild(m_stages[position - 1]->process);
    }
}

// --- resampler ---

CError* CModResampler::init()
{
    if (CError* error = CModProcessSeq::init())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    // The templates are only read through the creator; it takes definitions as it takes every definition.
    auto* def = const_cast<CAudioProcessDefBase*>(getDefinition());
    // Without a definition the templates stay null, and update() then builds nothing.
    if (!def)
        return nullptr;
    m_upsampler = def->getAttrBool("is-upsampler");
    const char* rateStage =
        m_upsampler ? "shared::audio.modUpsamplerInterpolator" : "shared::audio.modDownsamplerDecimator";
    const std::pair<const char*, CAudioProcessDefBase**> templates[] = {
        {rateStage, &m_rateStage},
        {"shared::audio.modUpsamplerFilterSteep", &m_upSteep},
        {"shared::audio.modDownsamplerFilterSteep", &m_downSteep},
        {"shared::audio.modResamplerFilterSoft", &m_soft},
    };
    // The search writes straight into the members, so a failed one is set back to null; update()
    // checks all four and never builds from a partial set.
    for (const auto& [path, out] : templates)
        if (CError* error = def->findObjectChecked(*out, CString(path)))
        {
            *out = nullptr;
            return ULM_ERROR_PASS(error, kUnit, def->getFullName());
        }
    return nullptr;
}

void CModResampler::bindParams()
{
    bindParamAllocByIndex(0, m_modeValues, &m_modeMask);
    bindParamAllocByIndex(1, m_hostModeValues, &m_hostModeMask);
}

int32_t CModResampler::stepsFor(int32_t mode, int32_t hostMode) noexcept
{
    // A negative host mode wins over everything, then a non-zero mode, then the host mode. Mode 3
    // with host mode 1 gives 2 steps (4X), mode 0 with host mode 1 gives 1, and mode 3 with host
    // mode -1 also gives 1. The 64-bit arithmetic keeps the negation and the subtraction from
    // overflowing at the int32 limits.
    const int64_t steps = mode != 0 && hostMode >= 0 ? int64_t(mode) - 1
                          : hostMode < 0            ? -int64_t(hostMode)
                                                    : int64_t(hostMode);
    // Values beyond the control's range stay within the deepest chain.
    return steps < 0 ? 0 : steps > kMaxSteps ? kMaxSteps : int32_t(steps);
}

void CModResampler::update()
{
    if (!m_rateStage || !m_upSteep || !m_downSteep || !m_soft)
        return;
    // A step is two stages, so the target is even: mode 4 asks for 3 steps and 6 stages. A chain
    // already at its target passes both loops untouched.
    const int32_t target = 2 * stepsFor(readFirst(m_modeValues, 1.0), readFirst(m_hostModeValues, 0.0));
    while (stageCount() > target)
        removeOneStage();
    while (stageCount() < target)
        if (!addStep())
            break; // tried again at the next update
}

void CModResampler::beforeStages()
{
    if (m_upsampler)
        return;
    // Stages and the switches' children may have changed in the last block, so the links are made anew.
    for (int32_t i = 0; i + 1 < stageCount(); ++i)
    {
        CAudioProcessBase* filter = stageAt(i).process;
        // A switch is represented by its last child. One without children yields null, which fails
        // the next cast and is skipped, as are the decimators this loop also visits.
        if (auto* choice = dynamic_cast<CModProcessSwitch*>(filter))
            filter = choice->childCount() > 0 ? choice->childAt(choice->childCount() - 1) : nullptr;
        auto* fir = dynamic_cast<CModFilterFIR*>(filter);
        if (!fir)
            continue;
        const auto* decimator = dynamic_cast<const CModDecimator*>(stageAt(i + 1).process);
        // Null clears a link set earlier when the stage behind the filter is not a decimator.
        fir->setConsumerReads(decimator ? &decimator->reads() : nullptr);
    }
}

void CModResampler::childrenBuilt(CModProcessSwitch& choice)
{
    // Steps are added, and filters of a new design built, while audio runs: the filter primes from the first
    // sample the interpolator hands it, which would otherwise start it from twice the signal's level (and a chain
    // of new steps from two, four, eight times it).
    if (auto* filter = choice.childCount() > 0 ? dynamic_cast<CStreamLevelStart*>(choice.childAt(0)) : nullptr)
        filter->startAtStreamLevel();
}

void CModResampler::removeOneStage()
{
    // Takes off one stage, not a step, so update() calls it twice per step: an upsampler loses the
    // filter and then its interpolator, a downsampler the filter and then its decimator.
    removeStage(m_upsampler ? stageCount() - 1 : 0);
}

bool CModResampler::addStep()
{
    // Only the step added to an empty chain gets the steep filter. Later steps go on the high-rate
    // side, so it keeps its place beside the base rate.
    const bool first = stageCount() == 0;
    CAudioProcessDefBase& filter = !first ? *m_soft : m_upsampler ? *m_upSteep : *m_downSteep;
    if (m_upsampler)
    {
        if (!insertStage(stageCount(), CString("modInterpInterp"), *m_rateStage, -1))
            return false;
        if (insertStage(stageCount(), CString("modFilter"), filter, -1))
        {
            if (auto* choice = dynamic_cast<CModProcessSwitch*>(stageAt(stageCount() - 1).process))
            {
                // The switch may have built its filter during insertStage(), before this set-up
                // was registered, so that first build is reported by hand.
                choice->setChildSetUp(this);
                if (choice->childCount() > 0)
                    childrenBuilt(*choice);
            }
            return true;
        }
        // Takes the lone interpolator out again, so the chain keeps whole steps and update() can
        // count on pairs.
        removeStage(stageCount() - 1);
        return false;
    }
    // Both stages are inserted at 0, the decimator first, so the filter ends up in front of it.
    if (!insertStage(0, CString("modInterpDecim"), *m_rateStage, -1))
        return false;
    if (insertStage(0, CString("modFilter"), filter, -1))
        return true;
    removeStage(0);
    return false;
}

} // namespace ulm
