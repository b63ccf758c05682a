/*
 * Keeps the plug-in classes of a module and hands them to a VST3 host as records and as new
 * objects. Each registerClass overload fills in the record forms it was not given and passes a
 * version 2 and a unicode record to add, which stores both in one Entry. The class information
 * calls copy out of that entry by index, and createInstance looks it up by class id through find.
 * The factory counts its own references and deletes itself, so it must live on the heap.
 */
#include "CPluginFactory.h"

#include <algorithm>
#include <cstring>

namespace ulm::vst3 {

using namespace Steinberg;

namespace {

// One text field into another, bounded by both and zero-filled. UTF-16 to 8-bit text keeps ASCII only (the
// version 2 records cannot say more); 8-bit text widens byte by byte. (The SDK's own widening writes its
// terminator one past a field that the source fills.)
template <typename To, typename From, size_t N, size_t M>
void convertText(To (&to)[N], const From (&from)[M])
{
    // The target may not be smaller, so text is never cut. With equal sizes and a source without a
    // terminator, i stops at M and the fill at the end writes nothing.
    static_assert(N >= M);
    size_t i = 0;
    for (; i < M && from[i]; ++i)
    {
        // Narrowing turns U+00E9 into '?'. Widening goes through unsigned char, so the byte 0xE9
        // becomes 0x00E9 and not 0xFFE9 where char is signed.
        if constexpr (sizeof(To) < sizeof(From))
            to[i] = from[i] < 0x80 ? To(from[i]) : To('?');
        else if constexpr (sizeof(To) > sizeof(From))
            to[i] = To(static_cast<unsigned char>(from[i]));
        else
            to[i] = from[i];
    }
    std::fill(to + i, to + N, To(0));
}

// The fields every version of the class record has.
template <typename To, typename From>
To baseFields(const From& from)
{
    // Only these four fields are set. Whatever else To has stays as its default constructor leaves
    // it, as in the version 2 record made from a plain PClassInfo.
    To out;
    std::memcpy(out.cid, from.cid, sizeof(TUID));
    out.cardinality = from.cardinality;
    convertText(out.category, from.category);
    convertText(out.name, from.name);
    return out;
}

// The version 2 and unicode records into each other.
template <typename To, typename From>
To convertRecord(const From& from)
{
    To out = baseFields<To>(from);
    out.classFlags = from.classFlags;
    convertText(out.subCategories, from.subCategories);
    convertText(out.vendor, from.vendor);
    convertText(out.version, from.version);
    convertText(out.sdkVersion, from.sdkVersion);
    return out;
}

} // namespace

CPluginFactory::CPluginFactory(const PFactoryInfo& info)
    : m_info(info)
{
}

CPluginFactory::~CPluginFactory() = default;

bool CPluginFactory::add(const PClassInfo2& info2, const PClassInfoW& infoW, CreateFunction create, void* context)
{
    // Both records carry the same class id, since one is converted from the other, so checking
    // info2 covers them both.
    if (!create || find(info2.cid))
        return false;
    m_classes.push_back(Entry{info2, infoW, create, context});
    return true;
}

bool CPluginFactory::registerClass(const PClassInfo* info, CreateFunction create, void* context)
{
    if (!info)
        return false;
    const PClassInfo2 info2 = baseFields<PClassInfo2>(*info);
    return registerClass(&info2, create, context);
}

bool CPluginFactory::registerClass(const PClassInfo2* info, CreateFunction create, void* context)
{
    return info && add(*info, convertRecord<PClassInfoW>(*info), create, context);
}

bool CPluginFactory::registerClass(const PClassInfoW* info, CreateFunction create, void* context)
{
    return info && add(convertRecord<PClassInfo2>(*info), *info, create, context);
}

bool CPluginFactory::isClassRegistered(const FUID& cid) const
{
    return find(cid.toTUID()) != nullptr;
}

// Compares the raw bytes of the id, entry by entry. The pointer leads into m_classes and may be
// stale after the next successful add, so callers use it at once.
const CPluginFactory::Entry* CPluginFactory::find(const TUID cid) const
{
    if (!cid)
        return nullptr;
    for (const Entry& e : m_classes)
        if (std::memcmp(e.info2.cid, cid, sizeof(TUID)) == 0)
            return &e;
    return nullptr;
}

tresult PLUGIN_API CPluginFactory::queryInterface(const TUID iid, void** obj)
{
    // The macro returns on a match after adding a reference, so the end of the method is reached
    // only for an interface not listed here.
    QUERY_INTERFACE(iid, obj, FUnknown::iid, IPluginFactory)
    QUERY_INTERFACE(iid, obj, IPluginFactory::iid, IPluginFactory)
    QUERY_INTERFACE(iid, obj, IPluginFactory2::iid, IPluginFactory2)
    QUERY_INTERFACE(iid, obj, IPluginFactory3::iid, IPluginFactory3)
    if (obj)
        *obj = nullptr;
    return kNoInterface;
}

uint32 PLUGIN_API CPluginFactory::addRef()
{
    return ++m_refCount;
}

uint32 PLUGIN_API CPluginFactory::release()
{
    // The count is kept in n because the member is gone after the delete.
    const uint32 n = --m_refCount;
    if (n == 0)
        delete this;
    return n;
}

tresult PLUGIN_API CPluginFactory::getFactoryInfo(PFactoryInfo* info)
{
    if (!info)
        return kInvalidArgument;
    *info = m_info;
    return kResultOk;
}

int32 PLUGIN_API CPluginFactory::countClasses()
{
    return int32(m_classes.size());
}

tresult PLUGIN_API CPluginFactory::getClassInfo(int32 index, PClassInfo* info)
{
    if (!info || index < 0 || index >= countClasses())
        return kInvalidArgument;
    // The plain record is not stored but taken from the version 2 one, so a name registered in
    // unicode shows '?' for its non-ASCII characters here.
    const PClassInfo2& from = m_classes[size_t(index)].info2;
    *info = baseFields<PClassInfo>(from);
    return kResultOk;
}

tresult PLUGIN_API CPluginFactory::getClassInfo2(int32 index, PClassInfo2* info)
{
    if (!info || index < 0 || index >= countClasses())
        return kInvalidArgument;
    *info = m_classes[size_t(index)].info2;
    return kResultOk;
}

tresult PLUGIN_API CPluginFactory::getClassInfoUnicode(int32 index, PClassInfoW* info)
{
    if (!info || index < 0 || index >= countClasses())
        return kInvalidArgument;
    *info = m_classes[size_t(index)].infoW;
    return kResultOk;
}

tresult PLUGIN_API CPluginFactory::createInstance(FIDString cid, FIDString iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    *obj = nullptr;
    // cid holds the 16 raw bytes of an id, not text, and may contain zero bytes. find treats a
    // null one as unknown.
    const Entry* entry = find(reinterpret_cast<const char*>(cid));
    if (!entry || !iid)
        return kNoInterface;
    FUnknown* instance = entry->create(entry->context);
    if (!instance)
        return kOutOfMemory;
    // create gave one reference and a successful queryInterface adds the host's. Releasing the
    // first leaves the host's, or lets the object go when the interface is missing.
    const tresult result = instance->queryInterface(iid, obj);
    instance->release();
    if (result != kResultOk)
    {
        *obj = nullptr;
        return kNoInterface;
    }
    return kResultOk;
}

tresult PLUGIN_API CPluginFactory::setHostContext(FUnknown*)
{
    // Nothing of the host is needed to list or create the classes.
    return kNotImplemented;
}

} // namespace ulm::vst3
