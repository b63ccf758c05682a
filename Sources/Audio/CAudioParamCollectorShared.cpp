// The collector's shared parameters and text items.
#include <mutex>

#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamSharedParam.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CAppData.h"
#include "Core/CError.h"
#include "Core/CZipStream.h"

namespace ulm {

namespace {

// Used for both reading and writing raw items, so a block written by writeItem is asked for under
// the same id in readItem.
constexpr uint32_t kRawDataId = makeDataId("adat");

// Null when the parameter lists no converter; callers then leave the value, the item or the
// default text untouched.
const CAudioParamConverter* firstConverter(const CAudioParamInfo& info) noexcept
{
    return info.converters.count() > 0 ? info.converters[0] : nullptr;
}

} // namespace

// --- text items ---

CString CAudioParamCollector::readSharedString(CAppData* scope, const CString& itemName, const CString& defaultText)
{
    return scope ? scope->readSharedString(itemName, defaultText) : defaultText;
}

void CAudioParamCollector::writeSharedString(CAppData* scope, const CString& itemName, const CString& text,
                                             const void* sender)
{
    if (!scope) return;
    CError* error = scope->writeSharedString(itemName, text, sender);
    // The error object is released here and goes no further: a failed write leaves the parameter's
    // value as it is, and nothing tries again until the next change.
    CError::release(error);
}

// --- the collector's list ---

CAudioParamCollector::CSharedParam* CAudioParamCollector::addSharedParam(const CString& fullName, CAppData* scope,
                                                                         const CString& itemName)
{
    // Checked before findParam, so a refused binding doesn't create a parameter as a side effect.
    if (!scope || !CAppData::isValidItemName(itemName)) return nullptr;
    CAudioParam* param = findParam(fullName);
    CSharedParam* shared = nullptr;
    {
        std::lock_guard guard(m_mutex);
        // Shared storages are registered again whenever a process is made again.
        for (CSharedParam* existing : m_sharedParams)
        {
            // All three must match. The same parameter bound to a second item, or to the same item
            // name in another scope, gets a binding of its own.
            if (existing->getParam() == param && existing->getScope() == scope &&
                existing->getItemName() == itemName)
                return existing;
        }
        shared = new CSharedParam(this, param, scope, itemName);
        m_sharedParams.add(shared);
    }
    // Runs after the collector mutex is released, because binding takes the parameter's lock and
    // sets its value, which can notify other listeners.
    shared->bind();
    return shared;
}

int32_t CAudioParamCollector::sharedParamCount() const
{
    std::lock_guard guard(m_mutex);
    return m_sharedParams.count();
}

void CAudioParamCollector::deleteSharedParams()
{
    // The list is emptied under the mutex and the bindings are deleted without it, so their
    // detaching never runs with the collector mutex held by this method.
    CArray<CSharedParam*, 8> shared;
    {
        std::lock_guard guard(m_mutex);
        shared = m_sharedParams;
        m_sharedParams.clear();
    }
    for (int32_t i = shared.count() - 1; i >= 0; --i)
        delete shared[i];
}

// --- one shared parameter ---

CAudioParamCollector::CSharedParam::CSharedParam(CAudioParamCollector* collector, CAudioParam* param,
                                                 CAppData* scope, const CString& itemName)
    : m_collector(collector), m_param(param), m_scope(scope), m_itemName(itemName)
{
}

CAudioParamCollector::CSharedParam::~CSharedParam()
{
    // The item side goes first, so no item change can start a readItem on a binding that is being
    // taken apart.
    m_dataListener.detach();
    detach();
}

// The order matters: the default text is taken from the fallback value, then parameter changes are
// listened to, then the item is read, and item changes are followed last. The lock is held
// throughout and readItem takes it again, so it has to nest.
void CAudioParamCollector::CSharedParam::bind()
{
    CRegistryLock lock(m_param);
    const CAudioParamStorage& values = m_param->values();
    const CAudioParamInfo* info = m_param->getInfo();
    if (values.isFormatSet() && info && values.fallbackCount() > 0)
    {
        // For a string parameter the fallback number is a key into the stored items, not the text
        // itself; a float goes through the first converter. Raw parameters get no default text.
        const double first = values.fallbackValues()[0];
        if (info->dataType == int32_t(kParamDataString))
            m_defaultText = values.items().getString(CAudioParamData::keyOf(first));
        else if (info->dataType == int32_t(kParamDataFloat))
        {
            if (const CAudioParamConverter* converter = firstConverter(*info))
                m_defaultText = converter->valueToText(*info, 0, &values.items(), kParamTextNormal, first);
        }
    }
    attach(m_collector, CUpdateKey(static_cast<const void*>(m_param)));
    readItem();
    // Set before attaching, since a notification that finds no owner is ignored.
    m_dataListener.setOwner(this);
    m_dataListener.attach(m_scope, m_itemName);
}

// Carries the item to the parameter. Each set names this binding as its source, so onUpdate drops
// the echo instead of writing the item back.
void CAudioParamCollector::CSharedParam::readItem()
{
    CRegistryLock lock(m_param);
    const CAudioParamInfo* info = m_param->getInfo();
    if (!m_param->values().isFormatSet() || !info) return;
    switch (info->dataType)
    {
    case kParamDataRaw:
    {
        CByteBuffer block;
        m_scope->readItem(m_itemName, block, kRawDataId, false);
        // An empty block leaves the raw value alone, whereas string and float parameters fall back
        // to the default text.
        if (block.size() > 0) m_param->setRawValue(0, 0, block, this, &lock, {});
        break;
    }
    case kParamDataString:
        m_param->setStringValue(0, 0, readSharedString(m_scope, m_itemName, m_defaultText), this, &lock, {});
        break;
    case kParamDataFloat:
    {
        const CAudioParamConverter* converter = firstConverter(*info);
        if (!converter) break;
        const CString text = readSharedString(m_scope, m_itemName, m_defaultText);
        bool ok = false;
        const double value = converter->textToValue(*info, 0, text, &ok);
        // A text that does not read leaves the value alone.
        if (ok) m_param->setValue(0, this, &lock, value);
        break;
    }
    default: break;
    }
}

// Carries a parameter change towards the item, but only posts the write. Five changes inside one
// open scope post one call, and writeItem then stores the value current when it runs.
void CAudioParamCollector::CSharedParam::onUpdate(const SUpdateInfo* info)
{
    const auto* update = static_cast<const SAudioParamUpdate*>(info);
    if (!update || update->source() == this) return;
    const CAudioParamStorage& values = m_param->values();
    // Only element 0 of group 0 is shared, so a parameter without it has nothing to write.
    if (!values.isFormatSet() || values.groupCount() < 1 || values.elementCount(0) < 1) return;
    m_collector->postOnce(m_writePending, &m_writer);
}

void CAudioParamCollector::CSharedParam::CWriter::performParamEdit(uint32_t, double)
{
    m_owner.writeItem();
}

// Copies the value out under the parameter's lock, then writes the item after that lock is
// released.
void CAudioParamCollector::CSharedParam::writeItem()
{
    // A change after this point posts a write of its own.
    m_writePending.store(false);
    CString text;
    CByteBuffer block;
    int32_t dataType = -1;
    {
        CRegistryLock lock(m_param);
        const CAudioParamStorage& values = m_param->values();
        const CAudioParamInfo* info = m_param->getInfo();
        if (!info || !values.isFormatSet() || values.groupCount() < 1 || values.elementCount(0) < 1) return;
        const double value = values.groupValues(0)[0];
        // String and raw parameters hold a key in their numeric value; the content is looked up
        // with it among the items.
        const int32_t key = CAudioParamData::keyOf(value);
        dataType = info->dataType;
        if (dataType == int32_t(kParamDataFloat))
        {
            const CAudioParamConverter* converter = firstConverter(*info);
            if (!converter) return;
            text = converter->valueToText(*info, 0, &values.items(), kParamTextNormal, value);
        }
        else if (dataType == int32_t(kParamDataString))
            text = values.items().getString(key);
        else if (dataType == int32_t(kParamDataRaw))
            block = values.items().getRaw(key);
    }
    // No parameter lock is held here: the item's listeners take the locks of their parameters.
    if (dataType == int32_t(kParamDataRaw))
    {
        // Passing this binding as sender lets its own item listener recognise the write and skip
        // reading it back.
        CError* error = m_scope->writeItem(m_itemName, block, this, kRawDataId);
        CError::release(error);
    }
    else if (dataType >= 0)
        writeSharedString(m_scope, m_itemName, text, this);
}

// --- the item's listener ---

void CAudioParamCollector::CSharedParam::CDataListener::onUpdate(const SUpdateInfo* info)
{
    CSharedParam* owner = getOwner();
    // A notification without info has no known sender, so it counts as a foreign change and the
    // item is read.
    if (!owner || (info && info->sender == owner)) return;
    owner->readItem();
}

} // namespace ulm
