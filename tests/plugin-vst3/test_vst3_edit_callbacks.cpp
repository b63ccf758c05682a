// An editor's edit reaching a host that calls back into the plug-in from inside beginEdit and performEdit, on
// its own thread and on a second one: the edit goes through the parameter interface as an editor's client
// message, and the host must not be called while the message's locks are held.
#include "vst3_component_support.h"

#include <chrono>
#include <future>

#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Core/CError.h"
#include "Other/CParamInterfaceConnector.h"
#include "audio/param_test_support.h"

using namespace vst3test;

namespace {

using ulm::CString;

// Records the edit calls; inside beginEdit and performEdit it reads and sets the edited parameter, on this
// thread and then on a second one that it waits for a bounded time (a wait that runs out is a deadlock).
class CallingBackHandler final : public IComponentHandler
{
public:
    struct Call
    {
        std::string kind;
        int32 id;
        double value;
        bool operator==(const Call& o) const = default;
        friend void PrintTo(const Call& c, std::ostream* out)
        {
            *out << c.kind << ' ' << c.id << ' ' << c.value;
        }
    };

    CAudioWrapperVST3* component = nullptr;
    std::vector<Call> calls;
    std::vector<std::string> lateCallbacks; // second-thread callbacks that did not finish in time
    std::vector<std::future<void>> pending;

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        QUERY_INTERFACE(iid, obj, FUnknown::iid, IComponentHandler)
        QUERY_INTERFACE(iid, obj, IComponentHandler::iid, IComponentHandler)
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API beginEdit(ParamID id) override
    {
        calls.push_back({"begin", int32(id), 0.0});
        callBack("begin", id, -1.0);
        return kResultOk;
    }
    tresult PLUGIN_API performEdit(ParamID id, ParamValue v) override
    {
        calls.push_back({"perform", int32(id), v});
        callBack("perform", id, v);
        return kResultOk;
    }
    tresult PLUGIN_API endEdit(ParamID id) override
    {
        calls.push_back({"end", int32(id), 0.0});
        return kResultOk;
    }
    tresult PLUGIN_API restartComponent(int32) override { return kResultOk; }

    void finish()
    {
        for (std::future<void>& f : pending)
            f.wait();
        pending.clear();
    }

private:
    // Reads the value, moves the parameter away and back to the value it was told (at a begin: the value it
    // read). A value the parameter has already changes nothing, so the move makes each set a real change.
    static void readAndSet(CAudioWrapperVST3* c, ParamID id, double told)
    {
        const double target = told >= 0.0 ? told : c->getParamNormalized(id);
        c->setParamNormalized(id, target > 0.5 ? 0.0 : 1.0);
        c->setParamNormalized(id, target);
    }
    void callBack(const char* kind, ParamID id, double told)
    {
        readAndSet(component, id, told);
        std::future<void> other =
            std::async(std::launch::async, [c = component, id, told] { readAndSet(c, id, told); });
        if (other.wait_for(std::chrono::seconds(3)) != std::future_status::ready)
            lateCallbacks.push_back(kind);
        pending.push_back(std::move(other));
    }
};

struct EditCallbacks : ComponentSuite
{
    CAudioWrapperVST3* c = nullptr;
    ulm::CAudioParam* gain = nullptr;
    CallingBackHandler host;

    void SetUp() override
    {
        ComponentSuite::SetUp();
        c = make();
        ASSERT_EQ(c->initialize(&m_hostApp), kResultOk);
        host.component = c;
        c->setComponentHandler(&host);
        gain = c->getParamCollector()->findParam(CString("plugin.modMain.gain"));
        ASSERT_NE(gain, nullptr);
        ASSERT_NE(c->getInterfaceBase(), nullptr);
        send(ulm::CParamMessageWriter("listen-param").str(CString("plugin.modMain.gain")).u32(kListener));
    }
    void TearDown() override
    {
        host.finish();
        ComponentSuite::TearDown();
    }

    // Runs one message as the editor's client connector does.
    void send(ulm::CParamMessageWriter& message)
    {
        ulm::CByteBuffer bytes;
        message.take(bytes);
        ulm::CParamInterfaceBaseConnector* connector = c->getInterfaceBase()->getConnector();
        ulm::CError* error = connector->processClientData(bytes.data(), bytes.size());
        EXPECT_EQ(error, nullptr);
        ulm::CError::release(error);
    }
    void send(ulm::CParamMessageWriter&& message) { send(message); }

    // One value of group 1, element 0 (host id 1), inside the undo transaction undoId.
    void change(uint32_t undoId, double value)
    {
        const std::vector<double> values{value};
        ulm::SAudioParamChange change = paramtest::change(1, 0, values);
        change.setFormat(gain->getInfo()->format());
        send(ulm::CParamMessageWriter("change-param").u32(kListener).u32(undoId).record(
            [&](ulm::COutputStream& s) { return change.write(s); }));
    }

    // A client's id (7) in the upper bits: nothing the base answers reaches a client.
    static constexpr uint32_t kListener = (7u << 16) | 1u;
    static constexpr uint32_t kUndo = (7u << 16) | 2u;
};

TEST_F(EditCallbacks, HostCallingBackFromItsOwnAndASecondThreadInsideAnEditorGesture)
{
    const double before = c->getParamNormalized(1);
    ASSERT_NE(before, 0.75);
    send(ulm::CParamMessageWriter("create-undo-data").u32(kUndo).str(CString("Gain")).u32(0).u32(0));
    change(kUndo, 0.25);
    // The gesture stays open over a second change.
    change(kUndo, 0.75);
    send(ulm::CParamMessageWriter("submit-undo-data").u32(kUndo).str(CString()));
    // The undo step taken back: the host hears the old value, as a gesture of its own.
    send(ulm::CParamMessageWriter("set-undo-history-pos").u32(0));
    host.finish();

    // Every callback of the second thread got through while the host was being told, and the host heard the
    // gesture whole, in order, with the values the editor set.
    EXPECT_EQ(host.lateCallbacks, std::vector<std::string>{});
    using Call = CallingBackHandler::Call;
    EXPECT_EQ(host.calls, (std::vector<Call>{{"begin", 1, 0.0}, {"perform", 1, 0.25}, {"perform", 1, 0.75},
                                             {"end", 1, 0.0}, {"begin", 1, 0.0}, {"perform", 1, before},
                                             {"end", 1, 0.0}}));
    EXPECT_EQ(c->getParamNormalized(1), before);
    ulm::CRegistryLock lock(gain);
    EXPECT_EQ(gain->values().getElementValue(1, 0, -1.0), before);
}

} // namespace

// A change the core makes outside any gesture of its own (A/B, a preset, a group copy) reaches the host as a
// gesture of its own; inside an open gesture it stays one edit of that gesture.
TEST_F(EditCallbacks, AChangeOutsideAGestureIsAGestureToTheHost)
{
    const double before = c->getParamNormalized(1);
    const double target = before > 0.5 ? 0.25 : 0.75;
    c->performParamEdit(1, target);
    c->beginHostEdit(1);
    c->performParamEdit(1, target);
    c->endHostEdit(1);
    host.finish();
    using Call = CallingBackHandler::Call;
    const double told = c->getParamNormalized(1);
    EXPECT_EQ(host.calls, (std::vector<Call>{{"begin", 1, 0.0}, {"perform", 1, told}, {"end", 1, 0.0},
                                             {"begin", 1, 0.0}, {"perform", 1, told}, {"end", 1, 0.0}}));
}
