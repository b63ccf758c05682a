#include "Audio/CAudioExtParam.h"

#include <cmath>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CError.h"
#include "Platform/ThreadLocal.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "Audio/CAudioExtParam";

// Set on a thread while it adopts a host point: what the adoption changes is as old as the point.
ULM_THREAD_LOCAL bool t_adoptingPoint = false;

struct SAdopting
{
    SAdopting() noexcept { t_adoptingPoint = true; }
    ~SAdopting() { t_adoptingPoint = false; }
    SAdopting(const SAdopting&) = delete;
    SAdopting& operator=(const SAdopting&) = delete;
};

} // namespace

// --- host parameter ---

CObject* CAudioExtParam::create()
{
    return new CAudioExtParam;
}

CAudioExtParam::CAudioExtParam() = default;

CAudioExtParam::~CAudioExtParam()
{
    // Before this object's fields go: an announcement on another thread must not reach them.
    m_listener.detach();
}

void CAudioExtParam::CListener::onUpdate(const SUpdateInfo* info)
{
    // The collector announces parameter changes only, under the parameter's address as key.
    if (info && getOwner()) getOwner()->onUpdate(*static_cast<const SAudioParamUpdate*>(info));
}

CError* CAudioExtParam::init()
{
    if (CError* error = CObject::init()) return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_bridge = nullptr;
    m_normValue = 0.0;
    if (CError* error = findObjectByAttr(m_collector, CString("param-collector"), true))
        return ULM_ERROR_PASS(error, kUnit, getFullName());

    m_extName = getAttrString("ext-name");
    if (m_extName.isEmpty() || m_extName.length() > kMaxExtNameLength)
        return ULM_ERROR(nullptr, kUnit, getFullName(),
                         "@ulmstr_CAudioExtParam_attrExtName_LongName Externalized parameter name '%1' is too long",
                         m_extName);
    m_element = getAttrInt("element-index");
    m_group = getAttrInt("group");

    m_param = m_collector->findParam(getAttrString("param-name"));
    m_listener.attach(m_collector, CUpdateKey(static_cast<const void*>(m_param)));

    CRegistryLock lock(m_param);
    refresh();
    return nullptr;
}

void CAudioExtParam::deinit()
{
    m_listener.detach();
    CObject::deinit();
}

void CAudioExtParam::setHost(uint32_t hostIndex, CAudioExtParamHostBridge* bridge)
{
    if (!m_param)
    {
        m_hostIndex = hostIndex;
        m_bridge = bridge;
        return;
    }
    CRegistryLock lock(m_param);
    m_hostIndex = hostIndex;
    m_bridge = bridge;
}

double CAudioExtParam::getNormValue()
{
    if (!m_param) return m_normValue;
    CRegistryLock lock(m_param);
    return m_normValue;
}

// --- reading the element ---

const CAudioParamConverter* CAudioExtParam::converter(const CAudioParamInfo*& info) const
{
    info = m_param ? m_param->getInfo() : nullptr;
    const CAudioParamConverter* found = info && info->converters.count() > 0 ? info->converters[0] : nullptr;
    if (!found) info = nullptr;
    return found;
}

double CAudioExtParam::elementValue() const
{
    return m_param->values().getElementValue(m_group, m_element, 0.0);
}

double CAudioExtParam::fallbackValue() const
{
    const CAudioParamStorage& values = m_param->values();
    const int32_t size = values.elementSize();
    const int32_t n = size > 0 ? values.fallbackCount() / size : 0;
    if (n < 1) return 0.0;
    return values.fallbackValues()[int64_t(m_element >= 0 && m_element < n ? m_element : 0) * size];
}

void CAudioExtParam::refresh(bool onlyWhenChanged)
{
    const CAudioParamInfo* info = nullptr;
    const CAudioParamConverter* cvt = converter(info);
    if (!cvt) return;
    const double norm = cvt->plainToNorm(*info, 0, elementValue());
    // A change made now is newer than any host point still waiting for the main side; one that adopts an
    // earlier point of another host parameter of the element is not.
    if (!t_adoptingPoint) m_audioNormValue.store(norm, std::memory_order_release);
    if (onlyWhenChanged && norm == m_normValue) return;
    m_normValue = norm;
    if (m_bridge && m_collector) m_collector->postNotification(m_bridge, m_hostIndex, m_normValue);
}

// --- host to framework ---

SAudioParamChange CAudioExtParam::elementChange(const SAudioParamFormat& format, const double* values) const noexcept
{
    SAudioParamChange change;
    change.group = m_group;
    change.firstElement = m_element;
    change.elementCount = 1;
    change.source = this;
    change.setFormat(format);
    change.values = values;
    return change;
}

void CAudioExtParam::setNormValue(double normValue)
{
    if (!m_param || !std::isfinite(normValue)) return;
    CRegistryLock lock(m_param);
    // The host's newest value: a point of an earlier block that the main side has not adopted yet must not
    // take the element back when the lock's release delivers its adoption.
    m_audioNormValue.store(clampNorm(normValue), std::memory_order_release);
    applyNormValue(normValue, lock);
}

void CAudioExtParam::applyNormValue(double normValue, CRegistryLock& lock, const uint32_t* standingPoints)
{
    m_normValue = clampNorm(normValue);

    const CAudioParamInfo* info = nullptr;
    const CAudioParamConverter* cvt = converter(info);
    const CAudioParamStorage& values = m_param->values();
    // A number has no place in a string or raw element.
    if (!cvt || !values.isFormatSet() || values.dataType() != kParamDataFloat) return;

    // The whole element: the plain value first, any further values of a wider element as they read now.
    const double plain = cvt->normToPlain(*info, 0, m_normValue);
    const int32_t size = values.elementSize();
    const double* now = values.findElement(m_group, m_element);
    CSmallArray<double> element;
    element.add(plain);
    for (int32_t i = 1; i < size; ++i)
        element.add(now ? now[i] : 0.0);

    // Elements between the group's end and this one are filled from the fallback by setValues.
    SAudioParamChange change = elementChange(values.format(), element.data());
    if (standingPoints)
    {
        change.hostPoints = &m_standingPoints;
        change.hostPoint = *standingPoints;
    }
    m_param->setValues(change, &lock);
}

namespace {

// Host parameters are one value wide; a wider element is left to the main side.
constexpr int32_t kMaxDirectElement = 8;

} // namespace

void CAudioExtParam::setNormValueFromAudio(double normValue) noexcept
{
    if (!m_param || !std::isfinite(normValue)) return;
    // Filters and a program registry derive other parameters from the value on the main side, within the
    // point's block as before: such a parameter (a structural one, which rebuilds modules anyway) keeps the
    // locked path.
    if (m_param->filterCount() > 0 || m_param->getProgramRegistry())
    {
        setNormValue(normValue);
        return;
    }
    const double norm = clampNorm(normValue);
    // The value before the count: an adoption that reads the count first never takes an older value for it.
    m_audioNormValue.store(norm);
    m_pointCount.store(m_pointCount.load(std::memory_order_relaxed) + 1);
    // Counted once it stands here: an adoption that read an older count is then known as overtaken.
    if (applyPointToAudioSide(norm, false))
        m_standingPoints.store(m_standingPoints.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    // One adoption at a time: it reads the latest point when it runs.
    requestAdoption(norm);
}

bool CAudioExtParam::applyPointToAudioSide(double norm, bool onlyWhenDiffers) noexcept
{
    // The declaration and converter are fixed before processing starts; the audio-side values are this
    // thread's own.
    const CAudioParamInfo* info = nullptr;
    const CAudioParamConverter* cvt = converter(info);
    const CAudioParamStorage& audio = m_param->audioValues();
    if (!cvt || !audio.isFormatSet() || audio.dataType() != kParamDataFloat || audio.elementSize() > kMaxDirectElement)
        return false;
    const double* now = audio.findElement(m_group, m_element);
    if (!now) return false;
    double element[kMaxDirectElement];
    element[0] = cvt->normToPlain(*info, 0, norm);
    if (onlyWhenDiffers && now[0] == element[0]) return true;
    for (int32_t i = 1; i < audio.elementSize(); ++i)
        element[i] = now[i];
    m_param->applyToAudioSide(elementChange(audio.format(), element));
    return true;
}

void CAudioExtParam::requestAdoption(double norm) noexcept
{
    if (m_collector) m_collector->postOnce(m_adoptPending, &m_adoptCall, m_hostIndex, norm);
}

void CAudioExtParam::adoptHostPoint()
{
    if (!m_param) return;
    CRegistryLock lock(m_param);
    const uint32_t count = m_pointCount.load();
    if (count != m_adoptedCount.load(std::memory_order_relaxed))
    {
        SAdopting adopting;
        // Read before the value: the audio side drops this adoption when a point came after the read.
        const uint32_t points = m_standingPoints.load(std::memory_order_acquire);
        applyNormValue(m_audioNormValue.load(), lock, &points);
        // After the change is queued: an audio thread that reads this count takes the change with it.
        m_adoptedCount.store(count, std::memory_order_release);
    }
    // Cleared after the adoption: a point that came meanwhile found it set, so it is asked for here (the
    // lock's release delivers the call when no outer scope is open).
    m_adoptPending.store(false);
    if (m_pointCount.load() != count) requestAdoption(m_audioNormValue.load(std::memory_order_relaxed));
}

void CAudioExtParam::noteAdoptedPoint() noexcept
{
    m_adoptedAtTake = m_adoptedCount.load(std::memory_order_acquire);
}

void CAudioExtParam::holdLatestPoint() noexcept
{
    if (!m_param) return;
    const uint32_t count = m_pointCount.load(std::memory_order_relaxed);
    if (count == m_adoptedAtTake) return;
    const double norm = m_audioNormValue.load(std::memory_order_relaxed);
    applyPointToAudioSide(norm, true);
    if (m_adoptedCount.load(std::memory_order_acquire) != count) requestAdoption(norm);
}

// --- framework to host ---

void CAudioExtParam::onUpdate(const SAudioParamUpdate& update)
{
    const SAudioParamChange* change = update.change;
    if (!change || update.param != m_param) return;
    const bool wholeSet = change->group == SAudioParamChange::kWholeSet;
    const bool ownGroup = update.source() != this && change->group == m_group && m_element >= change->firstElement;
    const bool ownElement = ownGroup && int64_t(m_element) < int64_t(change->firstElement) + change->elementCount;
    if (wholeSet || ownElement)
        refresh();
    // A change that sets the group's length cuts off the elements past its end: they read the defaults now.
    else if (ownGroup && change->setLength)
        refresh(true);
}

// --- text and defaults ---

double CAudioExtParam::getDefaultNormValue()
{
    if (!m_param) return 0.5;
    CRegistryLock lock(m_param);
    const CAudioParamInfo* info = nullptr;
    const CAudioParamConverter* cvt = converter(info);
    return cvt ? cvt->plainToNorm(*info, 0, fallbackValue()) : 0.5;
}

CString CAudioExtParam::getUnitLabel()
{
    if (!m_param) return CString();
    CRegistryLock lock(m_param);
    const CAudioParamInfo* info = nullptr;
    const CAudioParamConverter* cvt = converter(info);
    return cvt ? cvt->getLabel() : CString();
}

CString CAudioExtParam::normValueToText(double normValue)
{
    if (!m_param) return CString();
    CRegistryLock lock(m_param);
    const CAudioParamInfo* info = nullptr;
    const CAudioParamConverter* cvt = converter(info);
    if (!cvt) return CString();
    const double norm = std::isfinite(normValue) ? normValue : m_normValue;
    const double plain = cvt->normToPlain(*info, 0, clampNorm(norm));
    return cvt->valueToText(*info, 0, &m_param->values().items(), kParamTextShort, plain);
}

CString CAudioExtParam::getValueText()
{
    if (!m_param) return CString();
    CRegistryLock lock(m_param);
    return normValueToText(m_normValue);
}

double CAudioExtParam::textToNormValue(const CString& text, bool* ok)
{
    if (ok) *ok = false;
    if (!m_param) return 0.5;
    CRegistryLock lock(m_param);
    const CAudioParamInfo* info = nullptr;
    const CAudioParamConverter* cvt = converter(info);
    if (!cvt) return 0.5;
    bool read = false;
    double plain = cvt->textToValue(*info, 0, text, &read);
    if (!read) plain = fallbackValue();
    if (ok) *ok = read;
    return cvt->plainToNorm(*info, 0, plain);
}

// --- list ---

CObject* CAudioExtParamList::create()
{
    return new CAudioExtParamList;
}

CError* CAudioExtParamList::onChildAdded(CObject* child)
{
    if (CError* error = CObject::onChildAdded(child)) return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (auto* entry = dynamic_cast<CAudioExtParam*>(child)) m_entries.add(entry);
    return nullptr;
}

void CAudioExtParamList::removeChild(CObject* child)
{
    if (auto* entry = dynamic_cast<CAudioExtParam*>(child))
    {
        const int32_t i = m_entries.indexOf(entry);
        if (i >= 0) m_entries.removeAt(i);
    }
    CObject::removeChild(child);
}

} // namespace ulm
