// The module's class factory: a registry of classes, each with the function that creates it. The host reads
// the factory and class information in any of the three versions and creates instances by class id.
#pragma once

#include <atomic>
#include <vector>

#include "pluginterfaces/base/ipluginbase.h"

namespace ulm::vst3 {

class CPluginFactory : public Steinberg::IPluginFactory3
{
public:
    // Makes a new object with one reference, or null. context is what the class was registered with.
    using CreateFunction = Steinberg::FUnknown* (*)(void* context);

    explicit CPluginFactory(const Steinberg::PFactoryInfo& info);
    virtual ~CPluginFactory();
    CPluginFactory(const CPluginFactory&) = delete;
    CPluginFactory& operator=(const CPluginFactory&) = delete;

    // False for a null record or function, or a class id already registered.
    bool registerClass(const Steinberg::PClassInfo* info, CreateFunction create, void* context = nullptr);
    bool registerClass(const Steinberg::PClassInfo2* info, CreateFunction create, void* context = nullptr);
    bool registerClass(const Steinberg::PClassInfoW* info, CreateFunction create, void* context = nullptr);
    bool isClassRegistered(const Steinberg::FUID& cid) const;

    // ---- FUnknown
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;

    // ---- IPluginFactory
    Steinberg::tresult PLUGIN_API getFactoryInfo(Steinberg::PFactoryInfo* info) override;
    Steinberg::int32 PLUGIN_API countClasses() override;
    Steinberg::tresult PLUGIN_API getClassInfo(Steinberg::int32 index, Steinberg::PClassInfo* info) override;
    // The new object's interface iid in obj (one reference). An unknown class, or an object without that
    // interface: kNoInterface and a null obj.
    Steinberg::tresult PLUGIN_API createInstance(Steinberg::FIDString cid, Steinberg::FIDString iid,
                                                 void** obj) override;

    // ---- IPluginFactory2 and 3
    Steinberg::tresult PLUGIN_API getClassInfo2(Steinberg::int32 index, Steinberg::PClassInfo2* info) override;
    Steinberg::tresult PLUGIN_API getClassInfoUnicode(Steinberg::int32 index, Steinberg::PClassInfoW* info) override;
    Steinberg::tresult PLUGIN_API setHostContext(Steinberg::FUnknown* context) override;

private:
    struct Entry
    {
        Steinberg::PClassInfo2 info2;
        Steinberg::PClassInfoW infoW;
        CreateFunction create;
        void* context;
    };
    bool add(const Steinberg::PClassInfo2& info2, const Steinberg::PClassInfoW& infoW, CreateFunction create,
             void* context);
    const Entry* find(const Steinberg::TUID cid) const;

    Steinberg::PFactoryInfo m_info;
    std::vector<Entry> m_classes;
    std::atomic<Steinberg::uint32> m_refCount{1};
};

} // namespace ulm::vst3
