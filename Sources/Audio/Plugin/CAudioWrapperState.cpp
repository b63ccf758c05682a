// Processing state, host values (rate, offline, oversampling, tempo, recording, track name), host edit
// gestures, the interface base's data-provider values and the host state of the plug-in core.
#include "Audio/CAudioWrapper.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioPreset.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/Plugin/CAudioWrapperSupport.h"
#include "Core/CAppData.h"
#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"

namespace ulm {

using namespace wrapper;

namespace {

constexpr uint32_t kBankHeaderBytes = 16;

} // namespace

// ---- processing state ----

void CAudioWrapper::startProcessing()
{
    if (!m_initialised) return;
    CDenormalModeGuard fpMode;
    {
        platform::SpinLockGuard guard(m_env->spinLock);
        if (m_env->processing) return;
        m_env->processing = 1;
    }
    // A host may start on its processing thread: the start reads no setting and tops up no pool, the main side
    // did both before. A render takes the offline level stored when it starts (the settings window may have
    // stored another since the last start), and the priming below finds the new latency.
    if (m_offline) applyOversamplingLevel(true);
    // Blocks a host ran while stopped (after setProcessing(false), before activation) leave their state in the
    // modules, a NaN it fed in included: a start begins from reset modules, as after a stop.
    m_mainProcess->reset();
    m_outputProcess->reset();
    resetGraph();
    // The editors hear of it from the main side.
    m_interfaceBase->oweNotices(CAudioInterfaceBase::kNoticeStartViz |
                                (m_vizAlwaysActive ? 0u : uint32_t(CAudioInterfaceBase::kNoticeClearClient)));
}

void CAudioWrapper::stopProcessing()
{
    if (!m_initialised) return;
    CDenormalModeGuard fpMode;
    {
        platform::SpinLockGuard guard(m_env->spinLock);
        if (!m_env->processing) return;
        m_env->processing = 0;
    }
    resetGraph();
    m_mainProcess->reset();
    m_outputProcess->reset();
    m_vizCollector->clearQueues();
    // A host may stop on its processing thread: the stop only owes the editors its notice, and the main side
    // says it, after the packets from before the stop.
    m_interfaceBase->oweNotices(m_vizAlwaysActive ? CAudioInterfaceBase::kNoticeClearClient
                                                  : CAudioInterfaceBase::kNoticeStopViz);
}

// ---- host values ----

void CAudioWrapper::setSampleRate(double rate)
{
    // The environment would pass a NaN or a non-positive rate to every filter design.
    if (!m_initialised || !std::isfinite(rate) || rate <= 0.0) return;
    {
        platform::SpinLockGuard guard(m_env->spinLock);
        if (m_env->sampleRate == rate) return;
        m_env->sampleRate = rate;
        m_layoutDirty = true;
    }
    readOfflineOversampling();
    m_interfaceBase->sendSampleRate(CAudioInterfaceBase::kAllClients);
}

void CAudioWrapper::setOfflineMode(bool offline)
{
    if (!m_initialised || offline == m_offline) return;
    m_offline = offline;
    setParamValue(m_paramOffline, offline ? 1.0 : 0.0);
    applyOversamplingLevel(offline);
}

void CAudioWrapper::applyOversamplingLevel(bool offline)
{
    if (!m_env) return;
    const int32_t value =
        offline ? m_offlineOversamplingValue.load(std::memory_order_acquire) : m_rtOversamplingMode - 1;
    if (value == m_oversamplingValue) return;
    m_oversamplingValue = value;
    setParamValue(m_paramOversampling, double(value));
}

void CAudioWrapper::readOfflineOversampling()
{
    if (!m_env) return;
    // One reading at a time: a store's listener and a new rate may read on two threads.
    std::lock_guard guard(m_offlineLevelMutex);
    bool ok = false;
    int32_t level =
        CAudioParamCollector::readSharedString(CAppData::getGroup(), CString("oversampling-level"), CString("1"))
            .toInt(1, &ok);
    if (!ok) level = 1;
    double rate;
    {
        platform::SpinLockGuard spin(m_env->spinLock);
        rate = m_env->sampleRate;
    }
    if (rate < 72000.0)
        level = level < INT32_MAX ? level + 1 : level;
    else if (rate >= 144000.0)
        level = level > INT32_MIN ? level - 1 : level;
    level = std::clamp(level, 0, 3);
    const bool force = CAudioParamCollector::readSharedString(CAppData::getLocal(), CString("force-auto-oversampling"),
                                                              CString("0"))
                           .toBool(false);
    m_offlineOversamplingValue.store(force ? -level : level, std::memory_order_release);
}

CAudioWrapper::COfflineLevelListener::~COfflineLevelListener()
{
    detach();
}

void CAudioWrapper::COfflineLevelListener::onUpdate(const SUpdateInfo*)
{
    if (CAudioWrapper* core = getOwner()) core->readOfflineOversampling();
}

void CAudioWrapper::setHostTempo(double bpm)
{
    // Ignored when not finite: NaN would compare unequal and write the parameter on every block.
    if (!m_useHostTempo || !std::isfinite(bpm) || bpm == m_hostTempo) return;
    m_hostTempo = bpm;
    setParamValue(m_paramBpm, bpm);
}

void CAudioWrapper::setHostRecording(bool recording)
{
    if (!m_useHostRecording || recording == m_hostRecording) return;
    m_hostRecording = recording;
    setParamValue(m_paramRec, recording ? 1.0 : 0.0);
}

void CAudioWrapper::setHostTrackName(const CString& name)
{
    if (!m_paramTrackName) return;
    CRegistryLock lock(m_paramTrackName);
    if (m_paramTrackName->getStringValue(0, 0).compare(name) == 0) return;
    m_paramTrackName->setStringValue(0, 0, name, this, &lock);
}

// ---- edit gestures ----

void CAudioWrapper::beginParamEdit(CAudioParam* param, int32_t group, int32_t element)
{
    const int64_t index = findHostIndex(param, group, element);
    if (index >= 0 && m_active) beginHostEdit(uint32_t(index));
}

void CAudioWrapper::endParamEdit(CAudioParam* param, int32_t group, int32_t element)
{
    const int64_t index = findHostIndex(param, group, element);
    if (index >= 0 && m_active) endHostEdit(uint32_t(index));
}

// ---- data-provider values ----

int32_t CAudioWrapper::getInputChannelCount()
{
    if (!m_env) return m_inputChannelCount;
    platform::SpinLockGuard guard(m_env->spinLock);
    return m_inputChannelCount;
}

int32_t CAudioWrapper::getOutputChannelCount()
{
    if (!m_env) return m_outputChannelCount;
    platform::SpinLockGuard guard(m_env->spinLock);
    return m_outputChannelCount;
}

int32_t CAudioWrapper::getSidechainChannelCount()
{
    if (!m_env) return m_sidechainChannelCount;
    platform::SpinLockGuard guard(m_env->spinLock);
    return m_sidechainChannelCount;
}

double CAudioWrapper::getSampleRate()
{
    if (!m_env) return 44100.0;
    platform::SpinLockGuard guard(m_env->spinLock);
    return m_env->sampleRate;
}

// ---- host state ----

namespace {

CError* notInitialised()
{
    return ULM_ERROR(nullptr, kUnit, emptyString(),
                     "@ulmstr_CAudioWrapper_state_NotInitialised Plug-in instance is not initialised.");
}

// After the preset container the state carries the current program: id, payload size 4, the index (u32). A
// reader that knows only the container stops before it; a state without it restores into the current program.
constexpr uint32_t kProgramItemId = makeDataId("aprg");

// The program index of the item after the container, or -1 when there is none that reads.
int32_t readProgramItem(CInputStream& stream)
{
    uint32_t id = 0, size = 0, index = 0;
    CError* e = stream.readU32(id);
    if (!e && id == kProgramItemId) e = stream.readU32(size);
    if (!e && id == kProgramItemId && size == 4) e = stream.readU32(index);
    if (e)
    {
        CError::release(e);
        return -1;
    }
    return id == kProgramItemId && size == 4 && index <= uint32_t(INT32_MAX) ? int32_t(index) : -1;
}

} // namespace

void CAudioWrapper::adoptHostPoints()
{
    if (m_collector) m_collector->drainAudioNotices();
    for (int32_t i = 0; i < hostParamCount(); ++i)
        m_extParams->entry(i)->adoptHostPoint();
}

CError* CAudioWrapper::getPresetData(COutputStream& stream)
{
    if (!m_initialised) return notInitialised();
    adoptHostPoints();
    CWriteSeqBuffer preset;
    if (CError* e = m_registry->acquirePreset(false, -1, -1, preset)) return ULM_ERROR_PASS(e, kUnit, emptyString());
    CByteBuffer block;
    preset.getContents(block);
    // No more than setPresetData takes.
    CError* e = stream.writeCompressedData(block, kPresetContainerId, kMaxPresetContent);
    if (!e) e = stream.writeU32(kProgramItemId);
    if (!e) e = stream.writeU32(4);
    if (!e) e = stream.writeU32(uint32_t(m_registry->getCurrentProgram()));
    return e ? ULM_ERROR_PASS(e, kUnit, emptyString()) : nullptr;
}

CError* CAudioWrapper::setPresetData(CInputStream& stream)
{
    if (!m_initialised) return notInitialised();
    // Points that came before the restore must not be adopted after it.
    adoptHostPoints();
    CByteBuffer block;
    if (CError* e = stream.readCompressedData(block, kPresetContainerId, kMaxPresetContent))
        return ULM_ERROR_PASS(e, kUnit, emptyString());
    const int32_t program = readProgramItem(stream);
    CMemoryReader reader(block);
    if (CError* e = m_registry->activatePreset(reader, true, -1, program))
        return ULM_ERROR_PASS(e, kUnit, emptyString());
    return nullptr;
}

CError* CAudioWrapper::getBankData(CByteBuffer& out, bool presetOnly, bool withHeader)
{
    if (!m_initialised) return notInitialised();
    adoptHostPoints();
    CWriteSeqBuffer buffer;
    CError* e = presetOnly ? m_registry->acquirePreset(false, -1, -1, buffer) : m_registry->acquireBank(false, buffer);
    if (e) return ULM_ERROR_PASS(e, kUnit, emptyString());
    CByteBuffer record;
    buffer.getContents(record);
    if (withHeader)
        for (int i = 0; i < 4 && !e; ++i)
            e = buffer.writeU32(0);
    const uint32_t id = presetOnly ? kPresetContainerId : kBankContainerId;
    if (!e) e = buffer.writeCompressedData(record, id, presetContentLimit(id));
    if (e) return ULM_ERROR_PASS(e, kUnit, emptyString());
    buffer.getContents(out);
    return nullptr;
}

CError* CAudioWrapper::setBankData(const uint8_t* data, int32_t size, bool isPreset, bool withHeader)
{
    if (!m_initialised) return notInitialised();
    adoptHostPoints();
    const uint32_t skip = withHeader ? kBankHeaderBytes : 0;
    // A header with nothing behind it is no state; it used to pass as success.
    if (!data || size <= 0 || uint32_t(size) <= skip)
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CAudioWrapper_setBankData_NoData No preset or bank data in %1 bytes.",
                         CString::fromInt(size));
    CMemoryReader in(data + skip, uint32_t(size) - skip);
    CByteBuffer block;
    if (CError* e = in.readCompressedData(block, isPreset ? kPresetContainerId : kBankContainerId,
                                          isPreset ? kMaxPresetContent : 0))
        return ULM_ERROR_PASS(e, kUnit, emptyString());
    CMemoryReader reader(block);
    CError* e = isPreset ? m_registry->activatePreset(reader, true, -1) : m_registry->activateBank(reader, true);
    return e ? ULM_ERROR_PASS(e, kUnit, emptyString()) : nullptr;
}

} // namespace ulm
