// Feeds message sequences to a fresh audio interface base: the input is a list of messages, each a u16 length
// and that many bytes, run one after another as client commands. The base sits beside a collector with a float
// and a string parameter and a master registry, with a parameter listener, a registry listener and an open undo
// record made before the fuzzed messages run, and beside a visualisation collector that exports groups 0 and 1
// (the float parameter's values) and runs one host block with a packet after every message. Nothing may crash,
// and the client's queue stays drainable.
#include <cstddef>
#include <cstdint>

#include "Audio/CAudioCreators.h"
#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/CAudioVizData.h"
#include "Core/CApplication.h"
#include "Core/CClassRecord.h"
#include "Core/CObject.h"
#include "Other/CParamInterfaceBase.h"
#include "Other/CParamInterfaceConnector.h"
#include "object_fuzz_support.h"

namespace
{

using fuzzsupport::check;
using fuzzsupport::folder;
using fuzzsupport::make;

struct SFixture
{
    ulm::CObject* plugin = nullptr;
    ulm::CAudioParamCollector* collector = nullptr;
};

ulm::CObject* createBase()
{
    return new ulm::CAudioInterfaceBase;
}

SFixture setUp()
{
    check(ulm::addAudioCreators() == nullptr);
    ulm::CClassRegistry::instance().reset();
    ulm::CClassRegistry::instance().registerAllCreators();
    static ulm::CClassRecord baseRecord;
    ulm::CAudioInterfaceBase::setupClass(baseRecord);
    check(ulm::CClassRegistry::instance().registerCreator(ulm::CString("fuzz:param-interface-base"), &createBase, &baseRecord) ==
          nullptr);

    ulm::CObject* shared = new ulm::CObject;
    shared->initRoot(nullptr);
    ulm::CObject* audio = folder(shared, "audio");
    ulm::CObject* converters = folder(audio, "paramcvt");
    make(converters, "audio:cvt-real", "real", {{"decimals", "2"}});
    make(converters, "audio:cvt-text", "text", {});
    make(converters, "audio:cvt-enum", "enum-enable", {{"is-boolean", "true"}, {"state-names", "Off;On"}});
    ulm::CObject* modMain = folder(audio, "modMain");
    ulm::CObject::setSharedRoot(shared);
    make(audio, "audio:param", "param-enable-viz",
         {{"element-size", "1"}, {"converter", "shared::audio.paramcvt.enum-enable"}, {"is-global", "true"},
          {"min-values", "0"}, {"max-values", "1"}, {"def-values", "0"}});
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
    ulm::CParamMessageWriter("listen-viz").u32(0).str("plugin.modMain.m").u32(1).take(m);
    run(connector, m);
}

// One host block of the audio thread, then a packet of the given group (8 and above belong to no group).
void audioBlock(ulm::CAudioVizCollector& viz, ulm::CAudioVizCollector::SSource* source, uint32_t group)
{
    auto* pending = viz.takePendingRefs();
    viz.processBlock(pending, viz.takeExportAssignmentChanged());
    ulm::CAudioVizCollector::freePendingRefs(pending);
    auto* packet = new ulm::CAudioVizDataMeter;
    packet->group = group;
    viz.submitPacket(source, packet);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const SFixture f = setUp();
    auto* connector = make<ulm::CParamInterfaceBaseConnectorUni>(f.plugin, "other:param-interface-base-connector-uni",
                                                                  "interface-base-connector", {});
    auto* viz = make<ulm::CAudioVizCollector>(f.plugin, "audio:viz-collector", "viz-collector",
                                              {{"env", "^env"},
                                               {"param-collector", "^param-collector"},
                                               {"export-slot-param", "plugin.modMain.f"},
                                               {"export-opt-param1", "plugin.modMain.f"}});
    auto* base = make<ulm::CAudioInterfaceBase>(f.plugin, "fuzz:param-interface-base", "interface-base",
                                                {{"base-connector", "^interface-base-connector"},
                                                 {"param-collector", "^param-collector"},
                                                 {"viz-collector", "^viz-collector"},
                                                 {"undo-count-max", "8"}});
    auto* source = viz->getSource(ulm::CString("plugin.modMain.m"));
    const uint32_t client = connector->registerClient(nullptr);
    prepare(*connector);
    ulm::CByteBuffer out;
    size_t at = 0;
    for (uint32_t messages = 0; at + 2 <= size; ++messages)
    {
        const uint32_t length = uint32_t(data[at]) | uint32_t(data[at + 1]) << 8;
        at += 2;
        const uint32_t n = uint32_t(length <= size - at ? length : size - at);
        run(*connector, ulm::CByteBuffer(data + at, n));
        at += n;
        audioBlock(*viz, source, messages % 9);
        while (connector->takeMessage(client, out))
            check(out.size() >= 4);
    }
    base->destroy();
    viz->clearQueues();
    viz->destroy();
    connector->destroy();
    f.collector->deliverPendingChanges();
    return 0;
}
