/*
 * Connects the user interface to one audio parameter: it listens through the interface client,
 * keeps the parameter's description and a local copy of its values, and turns edits into changes
 * for the audio side. Values are stored plain; the converters translate to and from normalised,
 * display and text forms. Value edits meet in sendValues, which sends the change, applies it
 * locally as an echo and polls for answers, while group copies and resets go straight to the
 * client. During a gesture the sent values stay in place and differing reports wait for its end.
 * An open undo transaction is passed along with each value edit.
 */
#include "UI/CParamBridge.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/CStream.h"
#include "Other/CParamInterfaceConnector.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CParamBridge";
// The most values one edit may send: a gap fill far past the stored elements is a caller's fault, not a
// reason to allocate without bound.
constexpr int64_t kMaxSentValues = int64_t(1) << 20;

double clampNorm(double x) noexcept
{
    // NaN passes: sendValues refuses it.
    return x < 0.0 ? 0.0 : x > 1.0 ? 1.0 : x;
}

} // namespace

CObject* CParamBridge::create()
{
    return new CParamBridge;
}

void CParamBridge::setupClass(CClassRecord& record)
{
    CObject::setupClass(record);
    ULM_BIND_ATTR(record, kUnit, CParamBridge, "param", attrParam);
    ULM_BIND_EVENT_ARGS(record, kUnit, CParamBridge, "reset", onReset);
}

CParamBridge::CParamBridge() = default;

CParamBridge::~CParamBridge()
{
    m_client.reset();
    delete m_info;
}

CError* CParamBridge::init()
{
    if (CError* error = CObject::init()) return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_client.init(this, CString(), CString(), nullptr, CString("interface-client"));
    m_client.isRequired = true;
    return nullptr;
}

void CParamBridge::deinit()
{
    // The listener and an unfinished undo transaction are taken back while the client can still be
    // looked up, before the base class shuts down. The transaction is removed, not submitted. Both
    // ids are forgotten even without a client, so a second call does nothing to them.
    if (CAudioInterfaceClient* client = getClient())
    {
        if (m_listenerId != kNotListening) client->unlistenParam(m_listenerId);
        if (m_undoId != kNoUndo) client->removeUndoData(uint32_t(m_undoId));
    }
    m_listenerId = kNotListening;
    m_undoId = kNoUndo;
    CObject::deinit();
}

CAudioInterfaceClient* CParamBridge::getClient()
{
    // The target reports a missing client at every lookup while required: once is enough here.
    m_client.isRequired = !m_clientMissingLogged;
    CAudioInterfaceClient* client = m_client.resolve();
    m_client.isRequired = true;
    // A successful lookup clears the flag, so a client that goes missing again later is reported
    // once more.
    m_clientMissingLogged = client == nullptr;
    return client;
}

// ---- Listening

CError* CParamBridge::attrParam(CAttribute& value)
{
    CAudioInterfaceClient* client = getClient();
    // Changing the path ends the old subscription first. The description goes with it, which makes
    // the reads and edits below do nothing until a new one arrives; m_values is left alone and
    // hidden by valuesMatch. An empty path therefore just stops listening.
    if (m_listenerId != kNotListening)
    {
        if (client) client->unlistenParam(m_listenerId);
        m_listenerId = kNotListening;
        delete m_info;
        m_info = nullptr;
        m_held.clear();
    }
    const CString path = value.getString();
    if (!path.isEmpty() && client) m_listenerId = client->listenParam(path, this);
    return nullptr;
}

CError* CParamBridge::readParamInfo(CInputStream& in)
{
    // A leading 0 means that the parameter has no description, and then the values go too.
    // Otherwise the old values stay, and valuesMatch hides them if their format differs from the
    // new one.
    uint32_t hasInfo = 0;
    if (CError* error = in.readU32(hasInfo)) return ULM_ERROR_PASS(error, kUnit, getFullName());
    // Held values have the shape of the information they were sent with.
    m_held.clear();
    if (!hasInfo)
    {
        delete m_info;
        m_info = nullptr;
        m_values.clear();
        return nullptr;
    }
    return CAudioParamInfo::createFromStream(m_info, in);
}

void CParamBridge::onParamValues(const SAudioParamChange& change)
{
    // Changes shaped for another description are dropped, since their values could not be read
    // with the current one.
    if (!m_info || !(change.format() == m_info->format())) return;
    // The order matters: keepHeld reads the report back out of m_values, so it must be applied
    // first, and listeners are told last so that they find the held value already back in place.
    m_values.applyChange(change);
    // The bridge's own echo is what it sent; what the audio side reports waits while a gesture holds it.
    if (!m_held.empty() && change.source != this) keepHeld(change);
    sendParamChange(change.group, change.firstElement, change.elementCount, change.setLength != 0);
}

CError* CParamBridge::onReset(CAttributeMap& arguments)
{
    if (!m_info) return nullptr;
    const auto intArg = [&](const char* name, int32_t def) {
        CAttribute* a = arguments.find(name);
        return a ? a->getInt(def) : def;
    };
    int32_t undoId = kNoUndo;
    // The id comes as text, and text that is not a number counts as no id given, the same as a
    // missing argument.
    if (CAttribute* a = arguments.find("undo-id"))
    {
        bool ok = false;
        const int32_t parsed = a->getString().toInt(kNoUndo, &ok);
        if (ok) undoId = parsed;
    }
    const auto flag = [&](const char* name) {
        CAttribute* a = arguments.find(name);
        return a && a->getBool(false);
    };
    resetValue(intArg("group", 0), intArg("element", 0), undoId, flag("do-create-undo"), flag("use-first-element"));
    return nullptr;
}

// ---- Converters

const CAudioParamConverter* CParamBridge::converter(int32_t i) const
{
    // The index is the position of a value within an element. Null stands for no description or a
    // bad index, and the conversions below turn it into 0.0 or an empty text.
    if (!m_info || i < 0 || i >= m_info->converters.count()) return nullptr;
    return m_info->converters[i];
}

double CParamBridge::normToPlain(int32_t i, double x) const
{
    const CAudioParamConverter* c = converter(i);
    return c ? c->normToPlain(*m_info, i, x) : 0.0;
}

double CParamBridge::plainToNorm(int32_t i, double v) const
{
    const CAudioParamConverter* c = converter(i);
    return c ? c->plainToNorm(*m_info, i, v) : 0.0;
}

double CParamBridge::normToDisplay(int32_t i, double x) const
{
    const CAudioParamConverter* c = converter(i);
    return c ? c->normToDisplay(*m_info, i, x) : 0.0;
}

double CParamBridge::displayToNorm(int32_t i, double d) const
{
    const CAudioParamConverter* c = converter(i);
    return c ? c->displayToNorm(*m_info, i, d) : 0.0;
}

double CParamBridge::textToPlain(const CString& text, int32_t i) const
{
    const CAudioParamConverter* c = converter(i);
    return c ? c->textToValue(*m_info, i, text, nullptr) : 0.0;
}

CString CParamBridge::formatValue(int32_t i, int32_t mode, double v) const
{
    // Takes a plain value. The items go along because for text and raw parameters the number is
    // only a key into them. A negative mode counts as 0.
    const CAudioParamConverter* c = converter(i);
    return c ? c->valueToText(*m_info, i, &m_values.items(), mode < 0 ? 0 : mode, v) : CString();
}

CString CParamBridge::getValueText(int32_t i, int32_t mode, double x) const
{
    return converter(i) ? formatValue(i, mode, normToPlain(i, x)) : CString();
}

CString CParamBridge::getUnitLabel(int32_t i) const
{
    const CAudioParamConverter* c = converter(i);
    return c ? c->getLabel() : CString();
}

// ---- Reads

int32_t CParamBridge::getElementSize() const noexcept
{
    return m_info ? m_info->elementSize : 0;
}

int32_t CParamBridge::mapGroup(int32_t group) const noexcept
{
    // A single-group parameter keeps its values in group 0, so whatever group the caller names,
    // even a negative one, ends there.
    return m_info && m_info->singleGroup ? 0 : group;
}

bool CParamBridge::valuesMatch() const noexcept
{
    // Values kept from a parameter listened to before may have another shape until the new ones arrive.
    return m_info && m_values.isFormatSet() && m_values.format() == m_info->format();
}

const double* CParamBridge::lookup(int32_t group, int32_t element) const noexcept
{
    return valuesMatch() ? m_values.findElement(mapGroup(group), element) : nullptr;
}

const double* CParamBridge::currentElement(int32_t element) const noexcept
{
    // Unlike lookup, this reads group 0 only and lets an element outside it fall back to the
    // first: with 3 elements, 5 and -1 both read element 0.
    if (!valuesMatch()) return nullptr;
    const int32_t count = m_values.elementCount(0);
    if (count > 0 && (element < 0 || element >= count)) element = 0;
    return m_values.findElement(0, element);
}

int32_t CParamBridge::getElementCount(int32_t group) const
{
    const int32_t g = mapGroup(group);
    if (!m_info || g < 0 || g >= m_values.groupCount()) return 0;
    return m_values.elementCount(g);
}

void CParamBridge::getElementValues(int32_t group, int32_t element, double* out) const
{
    if (!m_info) return;
    // The caller's array must hold elementSize numbers. A missing element is read as plain 0 and
    // then converted, which need not give a normalised 0. Without a description the array is left
    // untouched.
    const double* values = lookup(group, element);
    for (int32_t k = 0; k < m_info->elementSize; ++k)
        out[k] = plainToNorm(k, values ? values[k] : 0.0);
}

int32_t CParamBridge::copyElementValues(int32_t group, int32_t element, double* out) const
{
    if (!m_info) return 0;
    // The same read as above but in plain values, without conversion; the return value is how many
    // numbers were written.
    const double* values = lookup(group, element);
    for (int32_t k = 0; k < m_info->elementSize; ++k)
        out[k] = values ? values[k] : 0.0;
    return m_info->elementSize;
}

void CParamBridge::getElementText(int32_t group, int32_t element, int32_t i, CString& out, int32_t mode) const
{
    out.clear();
    if (!m_info || i < 0 || i >= m_info->elementSize) return;
    const double* values = lookup(group, element);
    out = formatValue(i, mode, values ? values[i] : 0.0);
}

const CByteBuffer& CParamBridge::getRawData(int32_t group, int32_t element, int32_t i) const
{
    const double* values = m_info && i >= 0 && i < m_info->elementSize ? lookup(group, element) : nullptr;
    // A key of no item gives the shared empty block.
    return m_values.items().getRaw(values ? CAudioParamData::keyOf(values[i]) : 0);
}

double CParamBridge::getDefaultValue(int32_t element, int32_t i) const
{
    if (!m_info || i < 0 || i >= m_info->elementSize || element < 0) return 0.0;
    const int32_t size = m_info->elementSize;
    // The fallback values lie element after element. With size 2 and 6 values there are 3
    // elements: element 1, value 1 is at index 3, and element 7 falls back to element 0, index 1.
    // The check on i above also guarantees a size of at least 1 for this division.
    const int32_t elements = valuesMatch() ? m_values.fallbackCount() / size : 0;
    if (elements == 0) return 0.0;
    return m_values.fallbackValues()[int64_t(element < elements ? element : 0) * size + i];
}

double CParamBridge::getDefaultNormValue(int32_t element, int32_t i) const
{
    // Without a description the middle of the normalised range is given, not 0.
    return m_info ? plainToNorm(i, getDefaultValue(element, i)) : 0.5;
}

double CParamBridge::getPlainValueAt(int32_t element, int32_t i) const
{
    if (!m_info || i < 0 || i >= m_info->elementSize) return 0.0;
    const double* values = currentElement(element);
    return values ? values[i] : 0.0;
}

double CParamBridge::getElementValueA(int32_t element, int32_t i) const
{
    return m_info ? plainToNorm(i, getPlainValueAt(element, i)) : 0.5;
}

CString CParamBridge::getStateText(int32_t group, int32_t element, int32_t i) const
{
    if (!m_info || i < 0 || i >= m_info->elementSize) return CString();
    const double* values = lookup(group, element);
    // Rounded to a whole number first, so a stored 1.6 is shown with the text of state 2.
    return formatValue(i, 0, std::round(values ? values[i] : 0.0));
}

// ---- Edits

void CParamBridge::setNormValues(int32_t group, int32_t element, const double* values)
{
    if (!m_info || element < 0) return;
    const int32_t size = m_info->elementSize;
    std::vector<double> plain(size_t(size > 0 ? size : 0));
    // Normalised input is limited to 0 ... 1 before conversion; sendValues then works on plain
    // values only.
    for (int32_t k = 0; k < size; ++k)
        plain[size_t(k)] = normToPlain(k, clampNorm(values[k]));
    sendValues(group, element, 1, plain.data(), false, true);
}

void CParamBridge::setElementValue(int32_t group, int32_t element, const double* values)
{
    if (!m_info || element < 0) return;
    // These values are plain already, so they skip the normalised limits; sendValues still clamps
    // numbers to the parameter's range.
    sendValues(group, element, 1, values, false, true);
}

void CParamBridge::setElementValues(int32_t group, int32_t first, int32_t count, const double* records,
                                    bool replacing)
{
    // Elements wider than a record are refused, as reading one would run into the next record.
    if (!m_info || first < 0 || count < 0 || m_info->elementSize > kRecordValues) return;
    const int32_t size = m_info->elementSize;
    // Checked before the allocation and in 64 bits, so a huge count can neither wrap nor reserve
    // memory.
    if (int64_t(count) * size > kMaxSentValues) return;
    std::vector<double> plain(size_t(count) * size_t(size));
    // The input has a fixed stride of kRecordValues and the output is packed: with size 2, record
    // 3 is read from 3 * kRecordValues and written at index 6.
    for (int32_t e = 0; e < count; ++e)
        for (int32_t k = 0; k < size; ++k)
            plain[size_t(e) * size + k] = normToPlain(k, clampNorm(records[int64_t(e) * kRecordValues + k]));
    sendValues(group, first, count, plain.data(), replacing, true);
}

void CParamBridge::setStringData(int32_t group, int32_t element, int32_t i, const CString& text)
{
    if (!m_info || element < 0 || i < 0 || i >= m_info->elementSize) return;
    if (m_info->dataType == kParamDataString)
    {
        // Text that does not fit is shortened and logged, not refused.
        bool cut = false;
        const CString stored = cutToStreamString(text, &cut);
        if (cut)
            logWithContext(CString("Text of ") + CString::fromInt(text.length()) +
                               " characters cut to what one message string carries",
                           getFullName());
        sendItemValue(group, element, i, &stored, nullptr);
        return;
    }
    if (m_info->dataType != kParamDataFloat) return;
    const CAudioParamConverter* c = converter(i);
    if (!c) return;
    bool ok = false;
    const double parsed = c->textToValue(*m_info, i, text, &ok);
    // Text the converter cannot read changes nothing. On success the element's other values are
    // copied first, because a change carries whole elements.
    if (!ok) return;
    std::vector<double> values(size_t(m_info->elementSize));
    copyElementValues(group, element, values.data());
    values[size_t(i)] = parsed;
    sendValues(group, element, 1, values.data(), false, true);
}

void CParamBridge::setRawData(int32_t group, int32_t element, int32_t i, const CByteBuffer& block)
{
    if (!m_info || m_info->dataType != kParamDataRaw || element < 0 || i < 0 || i >= m_info->elementSize) return;
    sendItemValue(group, element, i, nullptr, &block);
}

void CParamBridge::sendItemValue(int32_t group, int32_t element, int32_t i, const CString* text,
                                 const CByteBuffer* block)
{
    // A listener of the echo may destroy the bridge: that waits until the item is gone again.
    CDestroyGuard guard(this);
    std::vector<double> values(size_t(m_info->elementSize));
    copyElementValues(group, element, values.data());
    CAudioParamData& items = m_values.items();
    // The new item gets a key, and that key takes the value's place in the record. The item has to
    // stay until sendValues returns, because both the client and the echo look the key up in these
    // items. It is removed on every path, also when sendValues refused the edit.
    const int32_t key = text ? items.addString(*text) : items.addRawCopy(*block);
    values[size_t(i)] = key;
    sendValues(group, element, 1, values.data(), false, true);
    // The echo stored its own copy: the item added for the record belongs to no element.
    items.removeItem(key);
}

void CParamBridge::sendValues(int32_t group, int32_t first, int32_t count, const double* values, bool replacing,
                              bool echo)
{
    if (!m_info) return;
    const int32_t g = mapGroup(group);
    if (g < 0 || first < 0 || count < 0) return;
    const int32_t size = m_info->elementSize;
    const int64_t given = int64_t(count) * size;
    // All values are checked before anything is sent, so one NaN drops the whole edit and not just
    // its element.
    for (int64_t k = 0; k < given; ++k)
    {
        if (std::isnan(values[k]))
        {
            logWithContext(CString("A value that is not a number was not sent"), getFullName());
            return;
        }
    }
    CAudioInterfaceClient* client = getClient();
    if (!client) return;
    // The echo's listeners and the answers the poll runs may destroy the bridge: that waits for the return.
    CDestroyGuard guard(this);

    // A gap between the group's last element and the first one given takes fallback values.
    const int32_t stored = g < m_values.groupCount() ? m_values.elementCount(g) : 0;
    // With 3 elements stored, first 5 and count 2, start is 3 and total is 4: elements 3 and 4 are
    // filled in, 5 and 6 come from the caller. Writing inside the group or right at its end leaves
    // no gap, and start is then first.
    const int32_t start = first <= stored ? first : stored;
    const int64_t total = int64_t(count) + (first - start);
    // This bounds the gap as well as the given values, before the record is allocated.
    if (total * size > kMaxSentValues) return;
    std::vector<double> record(size_t(total * size));
    for (int32_t e = start; e < first; ++e)
    {
        // Group -1 addresses the fallback values. Where there are none, the gap is filled with 0.
        const double* fallback = valuesMatch() ? m_values.findElement(-1, e) : nullptr;
        for (int32_t k = 0; k < size; ++k)
            record[size_t(e - start) * size + k] = fallback ? fallback[k] : 0.0;
    }
    double* tail = record.data() + int64_t(first - start) * size;
    // Only numbers have a range. For the other data types the values are keys, and clamping one
    // would point it at another item.
    const bool clamp = m_info->dataType == kParamDataFloat;
    for (int64_t k = 0; k < given; ++k)
    {
        const int32_t index = int32_t(k % size);
        tail[k] = clamp ? CAudioParamConverter::clampToRange(*m_info, index, values[k]) : values[k];
    }

    SAudioParamChange change;
    change.group = g;
    change.firstElement = start;
    change.elementCount = int32_t(total);
    change.setLength = replacing ? 1 : 0;
    // Marks the change as the bridge's own, by which onParamValues tells an echo from a report.
    change.source = this;
    change.setFormat(m_info->format());
    // The change only points at the local record and the bridge's items, so it must not outlive
    // this call.
    change.values = record.empty() ? nullptr : record.data();
    change.items = &m_values.items();
    if (!change.isWellFormed()) return;

    m_changed = true;
    // Recorded before the send, so that a report which comes in during the calls below already
    // finds the element held.
    if (m_gestureDepth > 0) holdSent(change);
    client->changeParam(m_listenerId, change, uint32_t(m_undoId));
    // The echo comes before the poll: an answer fetched by the poll is newer, and echoing after it
    // would overwrite it with the older sent value.
    if (echo) onParamValues(change);
    poll(*client);
}

void CParamBridge::poll(CAudioInterfaceClient& client)
{
    CParamInterfaceClientConnector* connector = client.getConnector();
    if (!connector) return;
    // The edit methods return nothing, so an error from the connector is logged and released here.
    CError* error = connector->pollBase();
    CError::log(error);
    CError::release(error);
}

void CParamBridge::copyGroup(int32_t source, int32_t destination, int32_t undoId)
{
    // Copying needs at least two separate groups, so a single-group parameter is refused.
    if (!m_info || m_info->singleGroup || source < 0 || destination < 0 || !valuesMatch()) return;
    CAudioInterfaceClient* client = getClient();
    if (!client) return;
    SAudioParamChange change;
    change.group = destination;
    change.firstElement = 0;
    change.elementCount = m_values.elementCount(source);
    // The destination takes the source's length too, so elements it had beyond that go away.
    change.setLength = 1;
    change.source = this;
    change.setFormat(m_info->format());
    change.values = m_values.groupValues(source);
    change.items = &m_values.items();
    // There is no echo and no poll here: the local copy of the destination is updated only when a
    // change comes in through onParamValues. The caller's undo id is used, not the bridge's open
    // one.
    client->changeParam(m_listenerId, change, uint32_t(undoId));
}

void CParamBridge::resetValue(int32_t group, int32_t element, int32_t undoId, bool createUndo, bool useFirstElement)
{
    if (!m_info) return;
    // Group -1 is passed on as it is; mapGroup would turn it into 0 for a single-group parameter.
    // Anything else that is still negative after mapping is refused.
    const int32_t g = group == -1 ? -1 : mapGroup(group);
    if (g < -1) return;
    CAudioInterfaceClient* client = getClient();
    if (!client) return;
    const auto reset = [&](int32_t id) {
        client->resetParam(m_listenerId, uint32_t(g), uint32_t(element), uint32_t(id), useFirstElement);
    };
    // The undo id is chosen in this order: one given by the caller, none when no undo is wanted,
    // the bridge's open transaction, and last a new one made for this reset alone.
    if (undoId != kNoUndo)
    {
        reset(undoId);
        return;
    }
    if (!createUndo)
    {
        reset(kNoUndo);
        return;
    }
    if (m_undoId != kNoUndo)
    {
        reset(m_undoId);
        m_changed = true;
        return;
    }
    CString label = m_info->visualName + " reset";
    // A reset with group -1 has no single group to name, so the label stays without one.
    if (g != -1 && !m_info->singleGroup) label += CString(" (") + client->getGroupName(g) + ")";
    // The transaction must exist before the reset that is recorded under its id, and is submitted
    // right after it, since no endChange will follow.
    const uint32_t id = client->createUndoData(label, false, uint32_t(kNoUndo));
    reset(int32_t(id));
    client->submitUndoData(id, CString());
}

// ---- Gestures

void CParamBridge::beginGesture()
{
    // Gestures nest: only the end that brings the count back to 0 lets go of the held values.
    ++m_gestureDepth;
}

void CParamBridge::endGesture()
{
    // An end without a begin is ignored, which keeps the count from dropping below 0.
    if (m_gestureDepth == 0 || --m_gestureDepth > 0) return;
    std::vector<SHeldElement> held;
    // Emptied before any listener runs, so a listener may start a new gesture and fill m_held
    // without disturbing this loop.
    held.swap(m_held);
    // A listener may destroy the bridge: that waits until every element is told.
    CDestroyGuard guard(this);
    const int32_t size = getElementSize();
    for (const SHeldElement& h : held)
    {
        // Checked anew for each element, because a listener told in an earlier round may have
        // changed the parameter or shortened the group.
        if (!h.hasReport || !valuesMatch() || h.element >= m_values.elementCount(h.group)) continue;
        bool same = true;
        for (int32_t k = 0; k < size; ++k)
            same = same && h.reported[k] == h.sent[k];
        // Listeners saw the sent value during the gesture. If 0.8 was sent and 0.8 reported there
        // is nothing to tell; if 0.5 was reported, it is stored now and announced.
        if (same) continue;
        writeElement(h.group, h.element, h.reported);
        sendParamChange(h.group, h.element, 1, false);
    }
}

void CParamBridge::holdSent(const SAudioParamChange& change)
{
    // Numbers only, of the width a record carries: items are keys, not values.
    const int32_t size = m_info->elementSize;
    if (m_info->dataType != kParamDataFloat || size > kRecordValues) return;
    // Keeps one entry per group and element, so during a drag each new value replaces the one sent
    // before. Elements that filled a gap are held as well, because they were sent too.
    for (int32_t i = 0; i < change.elementCount; ++i)
    {
        const int32_t e = change.firstElement + i;
        auto it = std::find_if(m_held.begin(), m_held.end(), [&](const SHeldElement& h) {
            return h.group == change.group && h.element == e;
        });
        if (it == m_held.end()) it = m_held.insert(m_held.end(), SHeldElement{change.group, e});
        std::copy_n(change.values + int64_t(i) * size, size, it->sent);
        // Reports from before this value are older than it.
        it->hasReport = false;
    }
}

void CParamBridge::keepHeld(const SAudioParamChange& change)
{
    const int32_t size = m_info->elementSize;
    for (auto it = m_held.begin(); it != m_held.end();)
    {
        // A replacing change covers its whole group, as it may have cut elements beyond the ones
        // it lists. Otherwise the range decides: first 2 and count 3 cover elements 2 to 4. The
        // sum is taken in 64 bits so that it cannot overflow.
        const bool covered = change.group == SAudioParamChange::kWholeSet ||
                             (change.group == it->group &&
                              (change.setLength || (it->element >= change.firstElement &&
                                                    int64_t(it->element) < int64_t(change.firstElement) +
                                                                               change.elementCount)));
        if (!covered)
        {
            ++it;
            continue;
        }
        // An element the report took away is no longer held.
        const double* now = valuesMatch() && it->element < m_values.elementCount(it->group)
                                ? m_values.findElement(it->group, it->element)
                                : nullptr;
        if (!now)
        {
            // erase returns the next entry, so the loop steps forward itself in each branch
            // instead of in its header.
            it = m_held.erase(it);
            continue;
        }
        // The report is saved before the sent value is written over it; the other way round it
        // would be lost. Later reports replace earlier ones, so the gesture's end sees the latest.
        std::copy_n(now, size, it->reported);
        it->hasReport = true;
        writeElement(it->group, it->element, it->sent);
        ++it;
    }
}

void CParamBridge::writeElement(int32_t group, int32_t element, const double* values)
{
    // Changes the local copy only: no event and nothing to the client. It goes through applyChange
    // like any other change, and needs a description and elementSize numbers in values.
    SAudioParamChange change;
    change.group = group;
    change.firstElement = element;
    change.elementCount = 1;
    change.source = this;
    change.setFormat(m_info->format());
    change.values = values;
    change.items = &m_values.items();
    m_values.applyChange(change);
}

void CParamBridge::sendParamChange(int32_t group, int32_t first, int32_t count, bool replacing)
{
    // Callers update m_values first, so a listener that reads back on this event gets the new
    // values. Errors from listeners are logged and do not stop the edit.
    CAttributeMap arguments;
    arguments.getOrAdd("group").setInt(group);
    arguments.getOrAdd("element-offset").setInt(first);
    arguments.getOrAdd("element-count").setInt(count);
    arguments.getOrAdd("is-replacing").setInt(replacing ? 1 : 0);
    CError* error = sendEvent(CString("param-change"), arguments);
    CError::log(error);
    CError::release(error);
}

// ---- Undo transactions

CString CParamBridge::groupLabel(int32_t group, const CSmallArray<int32_t>* groups,
                                 CAudioInterfaceClient& client) const
{
    // A list of groups takes precedence over the single one, and its names are joined with commas;
    // an empty list counts as none.
    if (!groups || groups->isEmpty()) return client.getGroupName(group);
    CString names;
    for (int32_t n = 0; n < groups->count(); ++n)
    {
        if (n > 0) names += ", ";
        names += client.getGroupName((*groups)[n]);
    }
    return names;
}

void CParamBridge::beginChange(int32_t group, bool flag, int32_t value, const CSmallArray<int32_t>* groups,
                               bool withoutUndo)
{
    if (!m_info) return;
    // Without undo only the changed mark is cleared. A transaction that is already open stays open
    // and keeps collecting edits.
    if (withoutUndo)
    {
        m_changed = false;
        return;
    }
    CAudioInterfaceClient* client = getClient();
    if (!client) return;
    // A transaction never ended is removed before a new one opens, so the bridge holds one at a
    // time.
    if (m_undoId != kNoUndo) client->removeUndoData(uint32_t(m_undoId));
    CString label = m_info->visualName + " change";
    if (!m_info->singleGroup) label += CString(" (") + groupLabel(group, groups, *client) + ")";
    m_undoId = int32_t(client->createUndoData(label, flag, uint32_t(value)));
    m_changed = false;
}

void CParamBridge::endChange()
{
    if (m_undoId == kNoUndo) return;
    // Submitted whether or not anything was changed. The id is forgotten even when the client is
    // missing, so a second call does nothing.
    if (CAudioInterfaceClient* client = getClient()) client->submitUndoData(uint32_t(m_undoId), CString());
    m_undoId = kNoUndo;
}

void CParamBridge::setUndoGroup(int32_t undoId)
{
    if (undoId == m_undoId) return;
    // Giving kNoUndo only lets go of the id; the transaction itself is neither removed nor
    // submitted.
    if (undoId == kNoUndo)
    {
        m_undoId = kNoUndo;
        return;
    }
    if (!m_info) return;
    // Taking on another id removes the transaction held so far, and later edits are then sent
    // under the new one.
    if (m_undoId != kNoUndo)
        if (CAudioInterfaceClient* client = getClient()) client->removeUndoData(uint32_t(m_undoId));
    m_undoId = undoId;
    m_changed = false;
}

} // namespace ulm
