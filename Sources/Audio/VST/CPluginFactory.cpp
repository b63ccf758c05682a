#include "CPluginFactory.h"

#include <algorithm>
#include <cstring>

namespace ulm::vst3 {

using namespace Steinberg;

namespace {

// UTF-16 to 8-bit text for the version 2 records: code units above 0x7F cannot be told apart there.
template <size_t N, size_t M>
void narrow(char8 (&to)[N], const char16 (&from)[M])
{
    static_assert(N >= M);
    size_t i = 0;
    for (; i < M && from[i]; ++i)
        to[i] = from[i] < 0x80 ? char8(from[i]) : '?';
    std::memset(to + i, 0, N - i);
}

// 8-bit text to UTF-16, byte by byte, bounded by the target (the SDK's own conversion writes its terminator one
// past a field that the source fills).
template <size_t N, size_t M>
void widen(char16 (&to)[N], const char8 (&from)[M])
{
    static_assert(N >= M);
    size_t i = 0;
    for (; i < M && from[i]; ++i)
        to[i] = char16(static_cast<unsigned char>(from[i]));
    std::fill(to + i, to + N, char16(0));
}

template <size_t N, size_t M>
void copyText(char8 (&to)[N], const char8 (&from)[M])
{
    static_assert(N >= M);
    size_t i = 0;
    for (; i < M && from[i]; ++i)
        to[i] = from[i];
    std::memset(to + i, 0, N - i);
}

// The fields every version of the class record shares, of the same type in each.
template <typename To, typename Info>
To sharedFields(const Info& info)
{
    To out;
    std::memcpy(out.cid, info.cid, sizeof(TUID));
    out.cardinality = info.cardinality;
    copyText(out.category, info.category);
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
    if (!create || find(info2.cid))
        return false;
    m_classes.push_back(Entry{info2, infoW, create, context});
    return true;
}

bool CPluginFactory::registerClass(const PClassInfo* info, CreateFunction create, void* context)
{
    if (!info)
        return false;
    PClassInfo2 info2 = sharedFields<PClassInfo2>(*info);
    copyText(info2.name, info->name);
    return registerClass(&info2, create, context);
}

bool CPluginFactory::registerClass(const PClassInfo2* info, CreateFunction create, void* context)
{
    if (!info)
        return false;
    PClassInfoW infoW = sharedFields<PClassInfoW>(*info);
    widen(infoW.name, info->name);
    infoW.classFlags = info->classFlags;
    copyText(infoW.subCategories, info->subCategories);
    widen(infoW.vendor, info->vendor);
    widen(infoW.version, info->version);
    widen(infoW.sdkVersion, info->sdkVersion);
    return add(*info, infoW, create, context);
}

bool CPluginFactory::registerClass(const PClassInfoW* info, CreateFunction create, void* context)
{
    if (!info)
        return false;
    PClassInfo2 info2 = sharedFields<PClassInfo2>(*info);
    narrow(info2.name, info->name);
    info2.classFlags = info->classFlags;
    copyText(info2.subCategories, info->subCategories);
    narrow(info2.vendor, info->vendor);
    narrow(info2.version, info->version);
    narrow(info2.sdkVersion, info->sdkVersion);
    return add(info2, *info, create, context);
}

bool CPluginFactory::isClassRegistered(const FUID& cid) const
{
    return find(cid.toTUID()) != nullptr;
}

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
    const PClassInfo2& from = m_classes[size_t(index)].info2;
    *info = PClassInfo();
    std::memcpy(info->cid, from.cid, sizeof(TUID));
    info->cardinality = from.cardinality;
    copyText(info->category, from.category);
    copyText(info->name, from.name);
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
    const Entry* entry = find(reinterpret_cast<const char*>(cid));
    if (!entry || !iid)
        return kNoInterface;
    FUnknown* instance = entry->create(entry->context);
    if (!instance)
        return kOutOfMemory;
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
