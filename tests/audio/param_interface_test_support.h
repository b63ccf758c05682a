// Helpers of the parameter interface suites: a plug-in tree with the in-process base connector, the interface
// base (under a test tag), a collector and a master registry whose undo history is the base; editor trees with
// a client connector under a "ui:ui-event-bridge" and an interface client; listeners that record what arrives.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioVizCollector.h"
#include "Other/CParamInterfaceBase.h"
#include "Other/CParamInterfaceClient.h"
#include "Other/CParamInterfaceConnector.h"
#include "Platform/MainLoop.h"
#include "registry_test_support.h"

namespace pitest {

using namespace regtest;
using ulm::CParamInterfaceBase;
using ulm::CParamInterfaceBaseConnectorUni;
using ulm::CParamInterfaceClient;
using ulm::CParamInterfaceClientConnectorUni;
using ulm::SAudioParamChange;

// Records the base's edit gestures.
class CTestBase : public CParamInterfaceBase
{
public:
    // Named by the "test:param-interface-base" creator row, which lets createChild build the class
    // from its tag.
    static CObject* create() { return new CTestBase; }
    void beginParamEdit(CAudioParam*, uint32_t group, uint32_t element) override
    {
        // The override only logs and does not forward to the base class. Group 0, element 3 gives
        // "begin 0/3".
        gestures.push_back("begin " + std::to_string(group) + "/" + std::to_string(element));
    }
    void endParamEdit(CAudioParam*, uint32_t group, uint32_t element) override
    {
        gestures.push_back("end " + std::to_string(group) + "/" + std::to_string(element));
    }
    std::vector<std::string> gestures;
};

// Adds nothing to the client but a factory function, so that a creator row can make it by tag.
class CTestClient : public CParamInterfaceClient
{
public:
    static CObject* create() { return new CTestClient; }
};

// What one parameter listener received: "info 0|1", then "values g=<group> n=<count>" per change.
class CParamLog : public ulm::CParamInterfaceParamListener
{
public:
    // The stream holds a 32-bit flag and, only when that is non-zero, the record. The flag is
    // logged before the record is read, so a record that fails to parse still leaves "info 1"
    // behind, and the error goes to the caller.
    CError* readParamInfo(ulm::CInputStream& in) override
    {
        uint32_t hasInfo = 0;
        if (CError* e = in.readU32(hasInfo)) return e;
        events.push_back("info " + std::to_string(hasInfo));
        if (!hasInfo) return nullptr;
        return ulm::CAudioParamInfo::createFromStream(info, in);
    }
    void onParamValues(const SAudioParamChange& c) override
    {
        events.push_back("values g=" + std::to_string(c.group) + " n=" + std::to_string(c.elementCount));
        // Keeps just the first element of a float change: values 0.5 and 0.7 leave 0.5. An empty
        // change or another data type is logged above but leaves last as it was.
        if (c.elementCount > 0 && c.values && c.dataType == ulm::kParamDataFloat) last = c.values[0];
    }
    // The log owns the record that createFromStream put into info and gives it back with
    // poolDelete, not with plain delete.
    ~CParamLog() override { ulm::poolDelete(info); }
    std::vector<std::string> events;
    ulm::CAudioParamInfo* info = nullptr;
    // Stays at -999 until a float value arrives, which tells "nothing received" apart from a
    // received 0.
    double last = -999.0;
};

// What one registry listener received: "list <flag> <index> <count>", "preset <tag>", "bank <tag>".
class CRegistryLog : public ulm::CParamInterfaceRegistryListener
{
public:
    void onRegistryConnected() override { events.push_back("connected"); }
    void onRegistryUpdate(bool factory, const CString& id, const ulm::CPtrArray<CString>& names,
                          uint32_t index) override
    {
        // Only the id of the latest update is kept, while the events pile up.
        registryId = text8(id);
        // The cast prints an index of 0xFFFFFFFF as -1: a factory list of three names with that
        // index is logged as "list 1 -1 3".
        events.push_back("list " + std::to_string(factory) + " " + std::to_string(int32_t(index)) + " " +
                         std::to_string(names.count()));
    }
    CError* onPresetData(uint32_t tag, const CAudioPreset&) override
    {
        events.push_back("preset " + std::to_string(tag));
        return nullptr;
    }
    CError* onBankData(uint32_t tag, const CAudioPresetBank&) override
    {
        events.push_back("bank " + std::to_string(tag));
        return nullptr;
    }
    std::vector<std::string> events;
    std::string registryId;
};

// Plain pointers without ownership, so copies are harmless. The connector and client live in the
// tree below root, and the Rig destroys that root.
struct Editor
{
    CObject* root = nullptr;
    CParamInterfaceClientConnectorUni* connector = nullptr;
    CTestClient* client = nullptr;
};

inline void setupTestBase(ulm::CClassRecord& record)
{
    CParamInterfaceBase::setupClass(record);
}

inline void setupTestClient(ulm::CClassRecord& record)
{
    CParamInterfaceClient::setupClass(record);
}

// The registry tree, and test tags for the two classes that have none.
struct InterfaceTree : RegistryTree
{
    // This static function hides the inherited one of the same name, so the RegistryTree setup has
    // to be called explicitly, and it runs before the test tags are added.
    static void SetUpTestSuite()
    {
        RegistryTree::SetUpTestSuite();
        // Static storage keeps the rows valid after this function returns. The row with the empty
        // tag closes the table.
        static const ulm::CCreatorRow kRows[] = {
            {"test:param-interface-base", &CTestBase::create, &setupTestBase},
            {"test:param-interface-client", &CTestClient::create, &setupTestClient},
            {"", nullptr, nullptr},
        };
        CError* e = ulm::CClassRegistry::instance().registerCreators(kRows);
        EXPECT_EQ(e, nullptr) << errorLine(e);
    }
};

// Creation errors are reported with EXPECT, since ASSERT cannot be used in a function that returns
// a value. The test therefore runs on after a failure, and the result may be null.
template <class T>
T* make(CObject* parent, const char* tag, const char* name, const Attributes& attributes)
{
    ulm::CAttributeMap map;
    for (const auto& [key, value] : attributes)
        map.getOrAdd(key) = value;
    T* made = nullptr;
    CError* e = parent->createChild(made, CString(tag), CString(name), false, nullptr, &map);
    EXPECT_EQ(e, nullptr) << name << ": " << errorLine(e);
    return made;
}

// "audio.param-enable-viz" in the shared tree as the product declares it, made once per executable: the
// visualisation collector looks it up at init.
inline void ensureEnableVizDefinition()
{
    // A failed ASSERT leaves only this function; the caller carries on without the definition.
    CObject* audio = CObject::getSharedRoot()->findObject(CString("shared::audio"));
    ASSERT_NE(audio, nullptr);
    // The shared tree outlives a single Rig, so a later Rig finds the definition already there and
    // must not add a second one.
    if (audio->findObject(CString("param-enable-viz"))) return;
    make<ulm::CAudioParamDef>(audio, "audio:param", "param-enable-viz",
                              {{"converter", "shared::audio.paramcvt.enum-enable"},
                               {"is-global", "true"},
                               {"element-size", "1"},
                               {"min-values", "0"},
                               {"max-values", "1"},
                               {"def-values", "0"}});
}

// Runs one client command on a base as its connector does, with the base's message lock held.
template <class W>
void runOnBase(CParamInterfaceBase& base, W&& message)
{
    // The bytes are taken out of the message before locking. The guard then covers fetching the
    // base's reader as well as running the command, and holds until the function returns.
    CByteBuffer bytes;
    message.take(bytes);
    std::lock_guard guard(base.messageLock());
    CError* e = ulm::runParamMessage(base, base.messageReader(), bytes.data(), bytes.size());
    EXPECT_EQ(e, nullptr) << errorLine(e);
    CError::release(e);
}

// What the plug-in core tells an audio interface base: fixed counts (groups as given) and the host edit
// gestures, recorded as "begin g/e" and "end g/e".
class CTestDataProvider : public ulm::CAudioInterfaceDataProvider
{
public:
    // Two channels per group: with the default of 2 groups the internal, input and output counts
    // are all 4, while the sidechain count stays 0.
    int32_t getInternalChannelCount() override { return 2 * groups; }
    int32_t getGroupCount() override { return groups; }
    int32_t getInputChannelCount() override { return 2 * groups; }
    int32_t getOutputChannelCount() override { return 2 * groups; }
    int32_t getSidechainChannelCount() override { return 0; }
    double getSampleRate() override { return 48000.0; }
    void beginParamEdit(CAudioParam*, int32_t group, int32_t element) override
    {
        // Same text format as CTestBase, so expectations read alike for both kinds of base
        // although the indices are signed here.
        gestures.push_back("begin " + std::to_string(group) + "/" + std::to_string(element));
    }
    void endParamEdit(CAudioParam*, int32_t group, int32_t element) override
    {
        gestures.push_back("end " + std::to_string(group) + "/" + std::to_string(element));
    }
    void importChannelLabels() override {}

    int32_t groups = 2;
    std::vector<std::string> gestures;
};

// One plug-in instance on a manual main loop, and the editors attached to it. The interface base
// "plugin.interface-base" is a CTestBase, or with audioGroups above 0 the product's "audio:interface-base" (with
// a visualisation collector "plugin.viz-collector") whose provider announces that many channel groups.
class Rig
{
public:
    Rig() : Rig(0) {}
    // The manual loop becomes current before any object is made, so timers started while the trees
    // are built do not land on the previous loop.
    explicit Rig(int32_t audioGroups) : previousLoop(ulm::platform::setCurrentMainLoop(loop))
    {
        CError* e = ulm::CApplication::initRootObject(root, CString());
        EXPECT_EQ(e, nullptr) << errorLine(e);
        plugin = make<CObject>(root, "core:object", "plugin", {});
        make<CObject>(plugin, "audio:audio-env", "env", {});
        // A "^" attribute names a sibling that must already exist, which fixes the order here:
        // environment, collector, connector, interface base.
        collector = make<CAudioParamCollector>(plugin, "audio:param-collector", "param-collector", {{"env", "^env"}});
        baseConnector = make<CParamInterfaceBaseConnectorUni>(plugin, "other:param-interface-base-connector-uni",
                                                              "interface-base-connector", {});
        if (audioGroups > 0)
        {
            ensureEnableVizDefinition();
            // Set before the provider is handed over, so the base never sees the default count.
            provider.groups = audioGroups;
            viz = make<ulm::CAudioVizCollector>(plugin, "audio:viz-collector", "viz-collector",
                                                {{"env", "^env"}, {"param-collector", "^param-collector"}});
            audioBase = make<ulm::CAudioInterfaceBase>(plugin, "audio:interface-base", "interface-base",
                                                       {{"base-connector", "^interface-base-connector"},
                                                        {"param-collector", "^param-collector"},
                                                        {"viz-collector", "^viz-collector"},
                                                        {"undo-count-max", "32"}});
            // The provider is a member and the destructor body destroys the tree before members
            // go, so the pointer outlasts the base.
            if (audioBase) audioBase->setDataProvider(&provider);
        }
        else
            base = make<CTestBase>(plugin, "test:param-interface-base", "interface-base",
                                   {{"base-connector", "^interface-base-connector"},
                                    {"param-collector", "^param-collector"},
                                    {"undo-count-max", "32"}});
        registry = make<CAudioParamRegistry>(plugin, "audio:param-registry", "param-registry", masterAttributes());
        // Called for their effect on the collector; the returned parameters are not needed.
        for (const char* name : {"y", "label", "preset-name"})
            param(name);
        // Activation comes before delivery, so changes it queues are delivered too and a test does
        // not start with leftovers from setup.
        collector->activateSharedParams();
        collector->deliverPendingChanges();
    }
    ~Rig()
    {
        // Editors go first because their connectors refer to the base connector in the plug-in
        // tree. The previous loop is restored last, so teardown still runs on the manual one.
        for (Editor& editor : editors)
            if (editor.root) editor.root->destroy();
        if (root) root->destroy();
        ulm::platform::setCurrentMainLoop(previousLoop);
    }

    CAudioParam* param(const std::string& name) const
    {
        // "y" becomes "plugin.modMain.y", and the remap pair has its declaration looked up with
        // "audio" in place of "plugin", as "audio.modMain.y". The lookup result is not checked
        // here.
        CAudioParam* p = collector->findParam(cs("plugin.modMain." + name));
        const ulm::SAudioParamRemapPair pair{CString("plugin"), CString("audio")};
        p->findInfoByRemap(&pair, 1);
        return p;
    }

    // The reference points into a vector, so a further call may invalidate it. Tests with several
    // editors should copy the struct or fetch it again.
    Editor& addEditor()
    {
        Editor editor;
        CError* e = ulm::CApplication::initRootObject(editor.root, CString());
        EXPECT_EQ(e, nullptr) << errorLine(e);
        // The editor has a root of its own. This pointer must be set before the connector is made,
        // since the connector's "base-connector" path starts at "plugin" in the other tree.
        e = editor.root->setAttrPtr(CString("BaseConnectorRootPtr"), root, true);
        EXPECT_EQ(e, nullptr) << errorLine(e);
        CObject* ui = make<CObject>(editor.root, "ui:ui-event-bridge", "ui", {});
        // 40 frames per second is a period of 25 ms, the 25,000,000 ns that pump() advances;
        // change both together.
        editor.connector = make<CParamInterfaceClientConnectorUni>(
            ui, "other:param-interface-client-connector-uni", "interface-client-connector",
            {{"timer-tag", "core:timer"}, {"base-connector", "plugin.interface-base-connector"}, {"fps", "40"}});
        editor.client = make<CTestClient>(ui, "test:param-interface-client", "interface-client",
                                          {{"client-connector", "^interface-client-connector"}});
        editors.push_back(editor);
        return editors.back();
    }

    // One timer period: every client drains its queue.
    void pump() { loop->advance(25'000'000); }

    // Must stay declared before previousLoop, whose initialiser already passes it on.
    std::shared_ptr<ulm::platform::ManualMainLoop> loop = std::make_shared<ulm::platform::ManualMainLoop>();
    std::shared_ptr<ulm::platform::MainLoop> previousLoop;
    CObject* root = nullptr;
    CObject* plugin = nullptr;
    CAudioParamCollector* collector = nullptr;
    CParamInterfaceBaseConnectorUni* baseConnector = nullptr;
    // Either this or audioBase is set, depending on audioGroups; the other stays null, and viz is
    // set only along with audioBase.
    CTestBase* base = nullptr;
    CTestDataProvider provider;
    ulm::CAudioVizCollector* viz = nullptr;
    ulm::CAudioInterfaceBase* audioBase = nullptr;
    CAudioParamRegistry* registry = nullptr;
    std::vector<Editor> editors;
};

} // namespace pitest
