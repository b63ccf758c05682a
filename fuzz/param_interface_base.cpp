// Feeds message sequences to a fresh interface base: the input is a list of messages, each a u16 length and
// that many bytes, run one after another as client commands. The base sits beside a collector with a float and
// a string parameter and a master registry, with a parameter listener, a registry listener and an open undo
// record made before the fuzzed messages run. Nothing may crash, and the client's queue stays drainable.
#include <cstddef>
#include <cstdint>

#include "Audio/CAudioCreators.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamRegistry.h"
#include "Core/CApplication.h"
#include "Core/CClassRecord.h"
#include "Core/CObject.h"
#include "Other/CParamInterfaceBase.h"
#include "Other/CParamInterfaceConnector.h"
#include "fuzz_support.h"

namespace
{

using fuzzsupport::check;

struct SFixture
{
    ulm::CObject* plugin = nullptr;
    ulm::CAudioParamCollector* collector = nullptr;
};

ulm::CObject* folder(ulm::CObject* parent, const char* name)
{
    ulm::CObject* made = nullptr;
    check(parent->addChild(made, "core:object", name, false) == nullptr);
    return made;
}

template <class T = ulm::CObject>
T* make(ulm::CObject* parent, const char* tag, const char* name,
        std::initializer_list<std::pair<const char*, const char*>> attributes)
{
    ulm::CAttributeMap map;
    for (const auto& [key, value] : attributes)
        map.getOrAdd(key) = value;
    T* made = nullptr;
    check(parent->createChild(made, tag, name, false, nullptr, &map) == nullptr);
    return made;
}

ulm::CObject* createBase()
{
    return new ulm::CParamInterfaceBase;
}

SFixture setUp()
{
    check(ulm::addAudioCreators() == nullptr);
    ulm::CClassRegistry::instance().reset();
    ulm::CClassRegistry::instance().registerAllCreators();
    static ulm::CClassRecord baseRecord;
    ulm::CParamInterfaceBase::setupClass(baseRecord);
    check(ulm::CClassRegistry::instance().registerCreator(ulm::CString("fuzz:param-interface-base"), &createBase, &baseRecord) ==
          nullptr);

    ulm::CObject* shared = new ulm::CObject;
    shared->initRoot(nullptr);
    ulm::CObject* audio = folder(shared, "audio");
    ulm::CObject* converters = folder(audio, "paramcvt");
    make(converters, "audio:cvt-real", "real", {{"decimals", "2"}});
    make(converters, "audio:cvt-text", "text", {});
    ulm::CObject* modMain = folder(audio, "modMain");
    ulm::CObject::setSharedRoot(shared);
    make(modMain, "audio:param", "f",
         {{"element-size", "1"}, {"converter", "shared::audio.paramcvt.real"}, {"min-values", "-5"},
          {"max-values", "5"}, {"def-values", "1;2"}, {"is-storable", "true"}});
    make(modMain, "audio:param", "s",
         {{"element-size", "1"}, {"data-type", "string"}, {"converter", "shared::audio.paramcvt.text"},
          {"min-values", "0"}, {"max-values", "1"}, {"def-values", "x,y"}, {"is-storable", "true"}});

    SFixture f;
    ulm::CObject* root = nullptr;
    check(ulm::CApplication::initRootObject(root, ulm::CString()) == nullptr);
    f.plugin = make(root, "core:object", "plugin", {});
    make(f.plugin, "audio:audio-env", "env", {});
    f.collector = make<ulm::CAudioParamCollector>(f.plugin, "audio:param-collector", "param-collector",
                                                  {{"env", "^env"}});
    make<ulm::CAudioParamRegistry>(f.plugin, "audio:param-registry", "param-registry",
                                   {{"hierarchy", "plugin.modMain"}, {"id", "FUZZ"}, {"is-master", "true"},
                                    {"param-collector", "^param-collector"}, {"def-name-remap", "plugin=audio"}});
    const ulm::SAudioParamRemapPair pair{"plugin", "audio"};
    for (const char* name : {"f", "s"})
        f.collector->findParam(ulm::CString("plugin.modMain.") + name)->findInfoByRemap(&pair, 1);
    f.collector->activateSharedParams();
    f.collector->deliverPendingChanges();
    return f;
}

void run(ulm::CParamInterfaceBaseConnector& connector, const ulm::CByteBuffer& message)
{
    ulm::CError* error = connector.processClientData(message.data(), message.size());
    ulm::CError::release(error);
}

// The set-up commands a client would have sent: listeners on both parameters and the registry, an open record.
void prepare(ulm::CParamInterfaceBaseConnector& connector)
{
    ulm::CByteBuffer m;
    ulm::CParamMessageWriter("listen-param").str("plugin.modMain.f").u32(1).take(m);
    run(connector, m);
    ulm::CParamMessageWriter("listen-param").str("plugin.modMain.s").u32(2).take(m);
    run(connector, m);
    ulm::CParamMessageWriter("listen-registry").str("plugin.param-registry").u32(1).take(m);
    run(connector, m);
    ulm::CParamMessageWriter("create-undo-data").u32(1).str("Edit").u32(1).u32(7).take(m);
    run(connector, m);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const SFixture f = setUp();
    auto* connector = make<ulm::CParamInterfaceBaseConnectorUni>(f.plugin, "other:param-interface-base-connector-uni",
                                                                  "interface-base-connector", {});
    auto* base = make<ulm::CParamInterfaceBase>(f.plugin, "fuzz:param-interface-base", "interface-base",
                                                {{"base-connector", "^interface-base-connector"},
                                                 {"param-collector", "^param-collector"},
                                                 {"undo-count-max", "8"}});
    const uint32_t client = connector->registerClient(nullptr);
    prepare(*connector);
    ulm::CByteBuffer out;
    size_t at = 0;
    while (at + 2 <= size)
    {
        const uint32_t length = uint32_t(data[at]) | uint32_t(data[at + 1]) << 8;
        at += 2;
        const uint32_t n = uint32_t(length <= size - at ? length : size - at);
        run(*connector, ulm::CByteBuffer(data + at, n));
        at += n;
        while (connector->takeMessage(client, out))
            check(out.size() >= 4);
    }
    base->destroy();
    connector->destroy();
    f.collector->deliverPendingChanges();
    return 0;
}
