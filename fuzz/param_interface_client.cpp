// Feeds message sequences to a fresh audio interface client as answers of the base: the input is a list of
// messages, each a u16 length and that many bytes, run one after another. The client listens to its
// group-names parameter (id 1), has two more parameter listeners (ids 2 and 3) and a registry listener (id 1)
// whose callbacks read what they are given, and a visualisation processor that reads the viz data and export
// slot names as the editor does. Nothing may crash or size anything from a count the message cannot hold.
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "Audio/CAudioCreators.h"
#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioParamChange.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioPreset.h"
#include "Audio/CAudioVizData.h"
#include "Core/CApplication.h"
#include "Core/CClassRecord.h"
#include "Core/CObject.h"
#include "Other/CParamInterfaceClient.h"
#include "Other/CParamInterfaceConnector.h"
#include "object_fuzz_support.h"

namespace
{

using fuzzsupport::check;
using fuzzsupport::make;

// A connector whose base accepts everything and answers nothing.
class CSilentConnector : public ulm::CParamInterfaceClientConnector
{
public:
    static ulm::CObject* create() { return new CSilentConnector; }
    bool sendToBase(const ulm::CByteBuffer&) override { return true; }
};

ulm::CObject* createClient()
{
    return new ulm::CAudioInterfaceClient;
}

// Reads the reply record and the names record as the editor's visualisation exchange does.
class CVizReader : public ulm::CAudioInterfaceVizProcessor
{
public:
    void onStartViz() override {}
    void onStopViz() override {}
    void onClearClient() override {}
    ulm::CError* readVizData(ulm::CInputStream& in) override
    {
        double time = 0.0;
        if (ulm::CError* error = in.readDouble(time)) return error;
        for (;;)
        {
            uint32_t count = 0;
            ulm::CString name;
            if (ulm::CError* error = in.readU32(count)) return error;
            if (count == 0) return nullptr;
            if (ulm::CError* error = in.readString(name)) return error;
            // Every item reads at least its type and size: a count the message cannot hold ends in an error.
            for (uint32_t i = 0; i < count; ++i)
            {
                ulm::CAudioVizData* packet = nullptr;
                ulm::CError* error = ulm::CAudioVizData::createFromStream(in, packet);
                delete packet;
                if (error) return error;
            }
        }
    }
    ulm::CError* readExportSlotNames(ulm::CInputStream& in) override
    {
        uint32_t count = 0;
        if (ulm::CError* error = in.readU32(count)) return error;
        for (uint32_t i = 0; i < count; ++i)
        {
            uint32_t slot = 0;
            ulm::CString name;
            if (ulm::CError* error = in.readU32(slot)) return error;
            if (ulm::CError* error = in.readString(name)) return error;
        }
        return nullptr;
    }
};

class CParamReader : public ulm::CParamInterfaceParamListener
{
public:
    ulm::CError* readParamInfo(ulm::CInputStream& in) override
    {
        uint32_t hasInfo = 0;
        if (ulm::CError* error = in.readU32(hasInfo)) return error;
        if (!hasInfo) return nullptr;
        ulm::CAudioParamInfo* info = nullptr;
        ulm::CError* error = ulm::CAudioParamInfo::createFromStream(info, in);
        ulm::poolDelete(info);
        return error;
    }
    void onParamValues(const ulm::SAudioParamChange& change) override
    {
        double sum = 0;
        if (change.dataType == ulm::kParamDataFloat && change.values)
            for (int64_t i = 0; i < change.valueCount(); ++i)
                sum += change.values[i];
        (void)sum;
    }
};

class CRegistryReader : public ulm::CParamInterfaceRegistryListener
{
public:
    void onRegistryConnected() override {}
    void onRegistryUpdate(bool, const ulm::CString&, const ulm::CPtrArray<ulm::CString>& names, uint32_t) override
    {
        for (const ulm::CString* name : names)
            check(name != nullptr);
    }
};

ulm::CObject* setUp()
{
    check(ulm::addAudioCreators() == nullptr);
    ulm::CClassRegistry::instance().reset();
    ulm::CClassRegistry::instance().registerAllCreators();
    static ulm::CClassRecord clientRecord;
    static ulm::CClassRecord connectorRecord;
    ulm::CAudioInterfaceClient::setupClass(clientRecord);
    ulm::CParamInterfaceClientConnector::setupClass(connectorRecord);
    ulm::CClassRegistry& registry = ulm::CClassRegistry::instance();
    check(registry.registerCreator(ulm::CString("fuzz:param-interface-client"), &createClient, &clientRecord) ==
          nullptr);
    check(registry.registerCreator(ulm::CString("fuzz:client-connector"), &CSilentConnector::create,
                                   &connectorRecord) == nullptr);
    ulm::CObject* shared = new ulm::CObject;
    shared->initRoot(nullptr);
    ulm::CObject::setSharedRoot(shared);
    ulm::CObject* root = nullptr;
    check(ulm::CApplication::initRootObject(root, ulm::CString()) == nullptr);
    return root;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ulm::CObject* const root = setUp();
    ulm::CObject* editor = make<ulm::CObject>(root, "core:object", "ui", {});
    make<CSilentConnector>(editor, "fuzz:client-connector", "interface-client-connector", {});
    auto* client = make<ulm::CAudioInterfaceClient>(
        editor, "fuzz:param-interface-client", "interface-client",
        {{"client-connector", "^interface-client-connector"}, {"group-names-param", "plugin.g"}});
    CParamReader first, second;
    CRegistryReader registry;
    CVizReader viz;
    client->setVizProcessor(&viz);
    check(client->listenParam(ulm::CString("plugin.a"), &first) == 2);
    check(client->listenParam(ulm::CString("plugin.b"), &second) == 3);
    uint32_t registryId = 0;
    client->listenRegistry(ulm::CString("plugin.param-registry"), &registry, registryId);
    check(registryId == 1);

    size_t at = 0;
    while (at + 2 <= size)
    {
        const uint32_t length = uint32_t(data[at]) | uint32_t(data[at + 1]) << 8;
        at += 2;
        const uint32_t n = uint32_t(length <= size - at ? length : size - at);
        {
            std::lock_guard lock(client->messageLock());
            ulm::CError* error = ulm::runParamMessage(*client, client->messageReader(), data + at, n);
            ulm::CError::release(error);
        }
        at += n;
        for (int32_t group = -1; group < 9; ++group)
            (void)client->getGroupName(group);
    }
    client->setVizProcessor(nullptr);
    editor->destroy();
    return 0;
}
