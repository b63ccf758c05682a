// The binding fixture: a plug-in tree (the parameter interface suites' rig with the product's audio interface
// base announcing four channel groups) and an editor tree holding the view fixture's window description, with
// "ui.interface-client-connector", "ui.interface-client" (an "audio:interface-client" whose group names come
// from "plugin.modMain.bind.group-names": "A", "B", "C", "D") and one "ui:param-bridge" per test parameter,
// named "<parameter>-bridge":
//   gain      per group, plain -12 ... 24, defaults "1,2,3,4,5,6;-1,-2,-3;0;0" (the fallback: 1 ... 6)
//   mix       single-group, 0 ... 100, default 50
//   mode      enumeration 0 ... 4 with the state names "Soft;Medium;Hard;Brick;Limit"
//   power     on/off switch ("Off", "On")
//   note      string, default "Hello"
//   blob      raw data
//   inverted  limits listed maximum first: min 10, max -10
//
// Every command the editor sends is logged in order, as the base receives it, one line each with its fields:
// u32 fields as signed integers (so 0xFFFFFFFF reads -1), strings in single quotes, change records as
// "<group> <first> <count> <replacing> {<values>}" (strings quoted, raw blocks as "raw:<bytes>"). The editor is
// the base's client 1, so its listener and undo ids start at 65537.
//
// Bound controls: "test:bound-object" (an object) and "test:bound-view" (a view), each a parameter-bound mixin
// that records what reaches its slots. "declare" lists the names it declares in its init, blank-separated, a
// leading "?" marking one not required; "keep-enabled-when-absent" clears disableWhenAbsent, "allow-absent" sets
// allowAbsent; "fail-change" makes its change slots fail.
//
// The view fixture's window builders make the description; its per-test empty shared tree does not fit here,
// where the shared tree holds the converters and the declarations for the whole suite.
#pragma once

#include <gtest/gtest.h>

#include <charconv>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioPreset.h"
#include "Core/CNotifyServer.h"
#include "Core/CSystem.h"
#include "Core/CXMLData.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CUICreators.h"
#include "UI/CUIParam.h"
#include "UI/CUIParamUpdateHandler.h"
#include "audio/param_interface_test_support.h"
#include "support/log_capture.h"
#include "view_test_support.h"

namespace bindtest {

using ulm::CAttributeMap;
using ulm::CByteBuffer;
using ulm::CError;
using ulm::CObject;
using ulm::CParamBridge;
using ulm::CString;
using xmltest::Node;

// An item of a manual value list: a text-view paragraph holding the text.
inline Node paragraph(const std::string& text)
{
    return Node{"ui:textview-p", "p", {}, {Node{"content", "c", {{"value", text}}}}};
}

inline std::string number(double v)
{
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, v);
    return std::string(text, result.ptr);
}

// One command as "<name> <fields>"; what does not read is marked "<bad>".
inline std::string describeCommand(const uint8_t* data, uint32_t size)
{
    // Field kinds: u a u32, s a string, d a double, c a change record, p a preset record.
    static const std::map<std::string, std::string> kFields = {
        {"create-undo-data", "usuu"}, {"remove-undo-data", "u"}, {"submit-undo-data", "us"},
        {"request-undo-history", "u"}, {"set-undo-history-pos", "u"},
        {"listen-param", "su"}, {"unlisten-param", "u"}, {"change-param", "uuc"}, {"reset-param", "uuuuu"},
        {"listen-registry", "su"}, {"unlisten-registry", "u"}, {"set-current-program", "uu"},
        {"rename-preset", "uus"}, {"activate-factory-preset", "uu"}, {"activate-preset", "uup"},
        {"request-preset", "uuuuu"}, {"request-bank", "uuu"}, {"set-default-preset", "up"},
        {"activate-default-preset", "u"}, {"exchange-shadow-preset", "u"}, {"update-shadow-preset", "u"},
        {"listen-viz", "usu"}, {"unlisten-viz", "u"}, {"request-viz-data", "ud"},
        {"request-internal-channel-count", "u"}, {"request-group-count", "u"},
        {"request-io-channel-counts", "u"}, {"request-sample-rate", "u"}, {"request-export-slot-names", "u"},
        {"import-channel-labels", ""},
    };
    ulm::CMemoryReader in(data, size);
    CString name;
    if (CError* e = in.readString(name))
    {
        CError::release(e);
        return "<bad>";
    }
    std::string line = ulm_test::text8(name);
    const auto found = kFields.find(line);
    if (found == kFields.end()) return line + " <" + std::to_string(in.bytesLeft()) + " bytes>";
    for (char kind : found->second)
    {
        CError* e = nullptr;
        std::string field;
        if (kind == 'u')
        {
            uint32_t v = 0;
            e = in.readU32(v);
            field = std::to_string(int32_t(v));
        }
        else if (kind == 's')
        {
            CString text;
            e = in.readString(text);
            field = "'" + ulm_test::text8(text) + "'";
        }
        else if (kind == 'd')
        {
            double v = 0.0;
            e = in.readDouble(v);
            field = number(v);
        }
        else if (kind == 'p')
        {
            ulm::CAudioPreset preset;
            e = preset.read(in);
            field = "'" + ulm_test::text8(preset.getName()) + "'";
        }
        else
        {
            ulm::SAudioParamChangeHolder holder;
            ulm::SAudioParamChange c;
            e = ulm::SAudioParamChange::read(holder, in, c, nullptr);
            if (!e)
            {
                field = std::to_string(c.group) + " " + std::to_string(c.firstElement) + " " +
                        std::to_string(c.elementCount) + " " + std::to_string(int(c.setLength)) + " {";
                for (int64_t k = 0; k < c.valueCount(); ++k)
                {
                    const int32_t key = ulm::CAudioParamData::keyOf(c.values[k]);
                    field += k ? ", " : "";
                    if (c.dataType == ulm::kParamDataString)
                        field += "'" + ulm_test::text8(holder.items.getString(key)) + "'";
                    else if (c.dataType == ulm::kParamDataRaw)
                        field += "raw:" + std::to_string(holder.items.getRaw(key).size());
                    else
                        field += number(c.values[k]);
                }
                field += "}";
            }
        }
        if (e)
        {
            CError::release(e);
            return line + " <bad>";
        }
        line += " " + field;
    }
    return line;
}

// "test:param-interface-client-connector-log": the in-process client connector, logging each command it hands
// to the base.
class CLoggingClientConnector : public ulm::CParamInterfaceClientConnectorUni
{
public:
    static CObject* create() { return new CLoggingClientConnector; }
    bool sendToBase(const CByteBuffer& message) override
    {
        commands.push_back(describeCommand(message.data(), message.size()));
        return CParamInterfaceClientConnectorUni::sendToBase(message);
    }
    std::vector<std::string> commands;
};

// "test:param-change-log": records the "param-change" events (or those named by "event") of the object named by
// "sender" as "<group> <element-offset> <element-count> <is-replacing>" ("-" for an absent argument); with
// "destroy-sender" it then destroys the sender.
class CParamChangeLog : public CObject
{
public:
    static CObject* create() { return new CParamChangeLog; }
    static void setupClass(ulm::CClassRecord& record)
    {
        CObject::setupClass(record);
        ULM_BIND_EVENT_ARGS(record, "Test/CParamChangeLog", CParamChangeLog, "heard", onHeard);
    }
    CError* init() override
    {
        if (CError* e = CObject::init()) return e;
        const CString& event = getAttrString("event");
        listenObject(getAttrString("sender"), event.isEmpty() ? CString("param-change") : event, CString("heard"));
        return nullptr;
    }
    CError* onHeard(CAttributeMap& arguments)
    {
        std::string line;
        for (const char* name : {"group", "element-offset", "element-count", "is-replacing"})
        {
            ulm::CAttribute* a = arguments.find(name);
            line += (line.empty() ? "" : " ") + (a ? std::to_string(a->getInt(-99)) : std::string("-"));
        }
        events.push_back(line);
        if (getAttrBool("destroy-sender"))
            if (CObject* sender = getRoot()->findObject(getAttrString("sender"))) sender->destroy();
        return nullptr;
    }
    std::vector<std::string> events;
};

// The bound controls. Lines of record: "attach <name>", "activated <name>", "deactivated <name>",
// "changed <name> <first> <count>", "registered <index> <name> <first> <count>", "activity <0|1>"; the name is
// the UI parameter's own.
template <class Base>
class CBound : public Base, public ulm::CUIParamUpdateHandler
{
public:
    using Base::operator new;
    using Base::operator delete;
    static CObject* create() { return new CBound; }

    CError* init() override
    {
        if (CError* e = Base::init()) return e;
        disableWhenAbsent = !this->getAttrBool("keep-enabled-when-absent");
        allowAbsent = this->getAttrBool("allow-absent");
        const std::string names = ulm_test::text8(this->getAttrString("declare"));
        size_t at = 0;
        while (at < names.size())
        {
            size_t end = names.find(' ', at);
            if (end == std::string::npos) end = names.size();
            std::string name = names.substr(at, end - at);
            at = end + 1;
            if (name.empty()) continue;
            const bool required = name[0] != '?';
            if (!required) name.erase(0, 1);
            declareUIParam(CString(name.c_str()), required);
        }
        return nullptr;
    }

    std::vector<std::string> record;

protected:
    static std::string nameOf(ulm::CUIParam* p) { return ulm_test::text8(CObject::getShortName(p)); }
    CError* failure()
    {
        if (!this->getAttrBool("fail-change")) return nullptr;
        return ULM_ERROR(nullptr, "Test/CBound", this->getFullName(), "@ulmstr_CBound_change_Failed Failed.");
    }
    void attachUIParam(ulm::CUIParam* p) override { record.push_back("attach " + nameOf(p)); }
    void onUIParamActivated(ulm::CUIParam* p) override { record.push_back("activated " + nameOf(p)); }
    void onUIParamDeactivated(ulm::CUIParam* p) override { record.push_back("deactivated " + nameOf(p)); }
    CError* onUIParamChanged(ulm::CUIParam* p, uint32_t first, uint32_t count) override
    {
        record.push_back("changed " + nameOf(p) + " " + std::to_string(first) + " " + std::to_string(count));
        return failure();
    }
    CError* onRegisteredUIParamChanged(const ulm::SUIParamChange& c) override
    {
        record.push_back("registered " + std::to_string(c.declarationIndex) + " " + nameOf(c.uiParam) + " " +
                         std::to_string(c.firstElement) + " " + std::to_string(c.elementCount));
        return failure();
    }
    CError* onUIParamActivityChanged(bool active) override
    {
        record.push_back(std::string("activity ") + (active ? "1" : "0"));
        return nullptr;
    }
};
using CBoundObject = CBound<CObject>;
using CBoundView = CBound<ulm::CView>;

// "test:plain-bound": a bound object that overrides no slot of the mixin.
class CPlainBound : public CObject, public ulm::CUIParamUpdateHandler
{
public:
    static CObject* create() { return new CPlainBound; }
};

class BindingFixture : public pitest::InterfaceTree
{
public:
    // The test parameters, each with a bridge "ui.<name>-bridge".
    static constexpr const char* kParams[] = {"gain", "mix", "mode", "power", "note", "blob", "inverted"};

    static void SetUpTestSuite()
    {
        uitest::ViewFixture::SetUpTestSuite();
        pitest::InterfaceTree::SetUpTestSuite();
        static const ulm::CCreatorRow kRows[] = {
            {"test:bound-object", &CBoundObject::create, &CObject::setupClass},
            {"test:bound-view", &CBoundView::create, &ulm::CView::setupClass},
            {"test:param-change-log", &CParamChangeLog::create, &CParamChangeLog::setupClass},
            {"test:param-interface-client-connector-log", &CLoggingClientConnector::create,
             &ulm::CParamInterfaceClientConnectorUni::setupClass},
            {"test:plain-bound", &CPlainBound::create, &CObject::setupClass},
            {"", nullptr, nullptr},
        };
        CError* e = ulm::CClassRegistry::instance().registerCreators(kRows);
        ASSERT_EQ(e, nullptr) << regtest::errorLine(e);
        declareParams();
    }

    static void TearDownTestSuite()
    {
        pitest::InterfaceTree::TearDownTestSuite();
        ulm::CClassRegistry::removeArea(ulm::getAudioCreatorArea());
        uitest::ViewFixture::TearDownTestSuite();
    }

    BindingFixture()
    {
        ulm::CSystem::setPreferencesRoots(CString((folder.path() + "/prefs/").c_str()),
                                          CString((folder.path() + "/shared/").c_str()));
        for (const char* name : kParams)
            rig.param(std::string("bind.") + name);
        rig.param("bind.group-names");
        // The editor becomes client 1: its listener and undo ids then carry the client's part (65537, ...), so
        // that an id sent without it shows.
        if (rig.baseConnector) rig.baseConnector->unregisterClient(rig.baseConnector->registerClient(nullptr));
    }

    ~BindingFixture() override
    {
        if (editor) editor->destroy();
        rig.pump();
        ulm::CSystem::setPreferencesRoots(CString(), CString());
    }

    // Loads a description whose first child is the "ui" object (the view fixture's windows), with the interface
    // objects and the bridges placed before its own children, then lets the base's answers arrive. The command
    // log starts empty afterwards.
    CObject* load(Node tree = uitest::ViewFixture::window({}))
    {
        CError* e = loadTree(std::move(tree));
        EXPECT_EQ(e, nullptr) << regtest::errorLine(e);
        CError::release(e);
        return editor;
    }
    // load with extra children of "ui" after the interface objects and views below the root view.
    CObject* loadWith(std::vector<Node> uiKids, std::vector<Node> views = {})
    {
        return load(withKids(std::move(uiKids), std::move(views)));
    }
    // The text of the load's error, "" when it loads.
    std::string loadError(std::vector<Node> uiKids, std::vector<Node> views = {})
    {
        CError* e = loadTree(withKids(std::move(uiKids), std::move(views)));
        const std::string text = e ? ulm_test::text8(CError::getText(e)) : "";
        CError::release(e);
        return text;
    }
    static Node withKids(std::vector<Node> uiKids, std::vector<Node> views)
    {
        Node tree = uitest::ViewFixture::window(std::move(views));
        std::vector<Node>& kids = tree.kids.at(0).kids;
        kids.insert(kids.end(), uiKids.begin(), uiKids.end());
        return tree;
    }
    // A bridge named name on the test parameter param, anywhere in a description after "ui.interface-client".
    static Node bridgeNode(const std::string& name, const std::string& param)
    {
        return Node{"ui:param-bridge", name,
                    {{"interface-client", "ui.interface-client"}, {"param", "plugin.modMain.bind." + param}}};
    }
    // load's steps; the description's error.
    CError* loadTree(Node tree)
    {
        if (editor) editor->destroy();
        editor = nullptr;
        std::vector<Node> interface = {
            Node{"test:param-interface-client-connector-log", "interface-client-connector",
                 {{"timer-tag", "core:timer"},
                  {"base-connector", "plugin.interface-base-connector"},
                  {"fps", "40"}}},
            Node{"audio:interface-client", "interface-client",
                 {{"client-connector", "^interface-client-connector"},
                  {"group-names-param", "plugin.modMain.bind.group-names"}}}};
        for (const char* name : kParams)
            interface.push_back(bridgeNode(std::string(name) + "-bridge", name));
        std::vector<Node>& kids = tree.kids.at(0).kids;
        kids.insert(kids.begin(), interface.begin(), interface.end());

        xmltest::TestResources resources;
        resources.blobs["ui.xml"] = xmltest::compile(tree);
        // As the editor's start builds it: the plug-in's root is known before the description loads.
        editor = new CObject;
        editor->initRoot(new ulm::CNotifyServer);
        EXPECT_EQ(editor->setAttrPtr(CString("BaseConnectorRootPtr"), rig.root, true), nullptr);
        CError* e = ulm::loadXMLData(*editor, CString("ui.xml"), true);
        // Run-time templates read their bodies from the loaded bytes for as long as the tree lives.
        loadedDescription.swap(resources.blobs);
        rig.pump();
        if (connector()) connector()->commands.clear();
        return e;
    }
    std::map<std::string, std::string> loadedDescription;

    template <class T = CObject>
    T* find(const std::string& path) const
    {
        return editor ? dynamic_cast<T*>(editor->findObject(CString(path.c_str()))) : nullptr;
    }
    CParamBridge* bridge(const std::string& param) const { return find<CParamBridge>("ui." + param + "-bridge"); }
    ulm::CAudioInterfaceClient* client() const { return find<ulm::CAudioInterfaceClient>("ui.interface-client"); }
    CLoggingClientConnector* connector() const
    {
        return find<CLoggingClientConnector>("ui.interface-client-connector");
    }
    // The commands logged since the last call.
    std::vector<std::string> takeCommands()
    {
        std::vector<std::string> out;
        if (CLoggingClientConnector* c = connector()) out.swap(c->commands);
        return out;
    }
    // Listener and undo ids of the editor's client: (client id << 16) + n.
    std::string id(uint32_t n) const
    {
        return std::to_string(int32_t(((client() ? client()->getClientId() : 0u) << 16) + n));
    }
    // A "param-change" recorder of a bridge, placed under "ui".
    CParamChangeLog* listen(const std::string& param, bool destroySender = false)
    {
        CObject* ui = find("ui");
        if (!ui) return nullptr;
        return pitest::make<CParamChangeLog>(ui, "test:param-change-log", (param + "-changes").c_str(),
                                             {{"sender", ("ui." + param + "-bridge").c_str()},
                                              {"destroy-sender", destroySender ? "true" : "false"}});
    }
    // A value of a test parameter set on the audio side, arriving in the editor as the parameter's update.
    void setAudioRaw(const std::string& param, const CByteBuffer& block)
    {
        rig.param("bind." + param)->setRawValue(0, 0, block);
        rig.pump();
    }
    // A plain value of a test parameter's element set on the audio side by someone else (a host), arriving in
    // the editor as the parameter's update.
    void setAudioValue(const std::string& param, int32_t group, int32_t element, double plain)
    {
        ulm::CAudioParam* p = rig.param("bind." + param);
        const std::vector<double> values{plain};
        ulm::SAudioParamChange c = paramtest::change(group, element, values, p->getInfo()->format());
        static const int host = 0;
        c.source = &host;
        p->setValues(c);
        rig.pump();
    }
    // How many log lines contain text.
    int loggedCount(const std::string& text) const
    {
        int n = 0;
        for (const std::string& line : log.lines)
            n += line.find(text) != std::string::npos;
        return n;
    }
    // The audio side's value of a test parameter.
    double audioValue(const std::string& param, int32_t group = 0, int32_t element = 0) const
    {
        return rig.param("bind." + param)->values().getElementValue(group, element, -999.0);
    }

    ulmtest::LogCapture log;
    ulm_test::TempFolder folder;
    pitest::Rig rig{4};
    CObject* editor = nullptr;

private:
    static void declareParams()
    {
        CObject* modMain = CObject::getSharedRoot()->findObject(CString("shared::audio.modMain"));
        ASSERT_NE(modMain, nullptr);
        CObject* bind = pitest::make<CObject>(modMain, "core:object", "bind", {});
        const regtest::Attributes real = {{"element-size", "1"}, {"converter", "shared::audio.paramcvt.real"}};
        using regtest::plus;
        pitest::make<CObject>(bind, "audio:param", "gain",
                              plus(real, {{"visual-name", "Gain"}, {"min-values", "-12"}, {"max-values", "24"},
                                          {"def-values", "1,2,3,4,5,6;-1,-2,-3;0;0"}}));
        pitest::make<CObject>(bind, "audio:param", "mix",
                              plus(real, {{"visual-name", "Mix"}, {"min-values", "0"}, {"max-values", "100"},
                                          {"def-values", "50"}, {"is-single-group", "true"}}));
        pitest::make<CObject>(bind, "audio:param", "mode",
                              {{"element-size", "1"}, {"converter", "shared::audio.paramcvt.enum"},
                               {"visual-name", "Mode"}, {"min-values", "0"}, {"max-values", "4"},
                               {"def-values", "0"}, {"state-names", "Soft;Medium;Hard;Brick;Limit"}});
        pitest::make<CObject>(bind, "audio:param", "power",
                              {{"element-size", "1"}, {"converter", "shared::audio.paramcvt.enum-enable"},
                               {"visual-name", "Power"}, {"min-values", "0"}, {"max-values", "1"},
                               {"def-values", "0"}});
        pitest::make<CObject>(bind, "audio:param", "note",
                              plus(regtest::kText, {{"visual-name", "Note"}, {"def-values", "Hello"}}));
        pitest::make<CObject>(bind, "audio:param", "blob", plus(regtest::kRaw, {{"visual-name", "Blob"}}));
        pitest::make<CObject>(bind, "audio:param", "inverted",
                              plus(real, {{"visual-name", "Inverted"}, {"min-values", "10"}, {"max-values", "-10"},
                                          {"def-values", "0"}}));
        pitest::make<CObject>(bind, "audio:param", "group-names",
                              plus(regtest::kText, {{"def-values", "A,B,C,D"}, {"is-single-group", "true"}}));
    }
};

} // namespace bindtest
