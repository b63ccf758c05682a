#include "Audio/CAudioWrapper.h"

#include "Audio/CAudioEnv.h"
#include "Audio/Processes/CModNode.h"

namespace ulm {

CAudioWrapper::CProgramChangeListener::~CProgramChangeListener() { detach(); }
void CAudioWrapper::CProgramChangeListener::onUpdate(const SUpdateInfo*) {}
CAudioWrapper::CWinSizeParamListener::~CWinSizeParamListener() { detach(); }
void CAudioWrapper::CWinSizeParamListener::onUpdate(const SUpdateInfo*) {}

CAudioWrapper::CAudioWrapper() : m_programListener(this) {}
CAudioWrapper::~CAudioWrapper() = default;
CError* CAudioWrapper::init() { return nullptr; }
void CAudioWrapper::activate() { m_active = true; }
void CAudioWrapper::updateEditorSize() {}
void CAudioWrapper::setEditorSize(int32_t, int32_t) {}
bool CAudioWrapper::getMinEditorSize(int32_t*, int32_t*) const { return false; }
double CAudioWrapper::getUiScale() { return 1.0; }
bool CAudioWrapper::applyWindowSizeParam() { return false; }
CObject* CAudioWrapper::getInterfaceBaseConnector() const { return nullptr; }
void CAudioWrapper::process(const void* const*, void* const*, int32_t) {}
void CAudioWrapper::appendEvent(const SAudioHostEvent& event) { m_events.add(event); }
void CAudioWrapper::reserveEvents(int32_t count) { m_events.reserve(uint32_t(count)); }
void CAudioWrapper::ackLatency() {}
uint32_t CAudioWrapper::getLatency() const noexcept { return 0; }
void CAudioWrapper::resetGraph() {}
void CAudioWrapper::setInputChannelCounts(int32_t, int32_t) {}
void CAudioWrapper::setOutputChannelCount(int32_t) {}
void CAudioWrapper::setSampleFormats(SAudioSampleFormat, SAudioSampleFormat, SAudioSampleFormat) {}
bool CAudioWrapper::isLayoutDirty() { return false; }
void CAudioWrapper::startProcessing() {}
void CAudioWrapper::stopProcessing() {}
void CAudioWrapper::setSampleRate(double) {}
void CAudioWrapper::setOfflineMode(bool) {}
void CAudioWrapper::applyOversamplingLevel(bool) {}
void CAudioWrapper::setHostTempo(double) {}
void CAudioWrapper::setHostRecording(bool) {}
void CAudioWrapper::setHostTrackName(const CString&) {}
int32_t CAudioWrapper::getInputChannelCount() { return 0; }
int32_t CAudioWrapper::getOutputChannelCount() { return 0; }
int32_t CAudioWrapper::getSidechainChannelCount() { return 0; }
double CAudioWrapper::getSampleRate() { return 44100.0; }
void CAudioWrapper::beginParamEdit(CAudioParam*, int32_t, int32_t) {}
void CAudioWrapper::endParamEdit(CAudioParam*, int32_t, int32_t) {}
void CAudioWrapper::importChannelLabels() {}
CError* CAudioWrapper::getPresetData(COutputStream&) { return nullptr; }
CError* CAudioWrapper::setPresetData(CInputStream&) { return nullptr; }
CError* CAudioWrapper::getBankData(CByteBuffer&, bool, bool) { return nullptr; }
CError* CAudioWrapper::setBankData(const uint8_t*, int32_t, bool, bool) { return nullptr; }
void CAudioWrapper::applyChannelLayout() {}
void CAudioWrapper::updateRoutingInfo(bool, CAudioParamSnapshot*, CAudioParamChangeList*) {}
void CAudioWrapper::refreshRoutingInfo(CAudioParamSnapshot*, CAudioParamChangeList*) {}
void CAudioWrapper::updateRouting(CAudioParamSnapshot* record, CAudioParamChangeList* list)
{
    refreshRoutingInfo(record, list);
}
void CAudioWrapper::setChannelLabels(const CPtrArray<CString>&, const CPtrArray<CString>&) {}
int64_t CAudioWrapper::findHostIndex(CAudioParam*, int32_t, int32_t) const { return -1; }
bool CAudioWrapper::requestEditorResize(int32_t, int32_t) { return false; }
void CAudioWrapper::onLatencyChanged() {}
void CAudioWrapper::onHostEvent(const SAudioHostEvent*) {}
void CAudioWrapper::setHostParam(const SAudioHostEvent*) {}
CError* CAudioWrapper::acquirePluginCode() { return nullptr; }
CError* CAudioWrapper::parseVersion() { return nullptr; }
void CAudioWrapper::beginSubBlock(bool, int32_t) {}
void CAudioWrapper::readInputs(const void* const*, int32_t, int32_t, bool, bool, int32_t, int32_t) {}
void CAudioWrapper::writeOutputs(CModOutput*, void* const*, int32_t, int32_t) {}
int32_t CAudioWrapper::compareEvents(const SAudioHostEvent& a, const SAudioHostEvent& b) noexcept
{
    return int32_t(a.offset - b.offset);
}
void CAudioWrapper::sortEvents() {}
bool CAudioWrapper::dispatchDueEvents(int32_t*) { return false; }

} // namespace ulm
