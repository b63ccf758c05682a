// Metering processes in a graph: packets reach the collector's reply under the full process name with the
// channel key, and a source finds its process's name at init.
#include "audio/graph_test_support.h"
#include "meter_test_support.h"

extern const ulm::CResourceDirEntry ulm_testMeterResources[];

namespace {

using metertest::readReply;
using metertest::SPacket;
using ulm::CError;
using ulm::CString;

// Members are destroyed in reverse order, so context, which holds bare pointers to the four
// members above it, goes first and never outlives what it points to.
struct MeterGraph : ulm::test::SystemHeapOnly, ::testing::Test
{
    static void SetUpTestSuite() { graphtest::SharedTreeLoader<MeterGraph>::load(ulm_testMeterResources, "MeterShared.xml"); }
    static void TearDownTestSuite() { graphtest::SharedTreeLoader<MeterGraph>::unload(); }

    MeterGraph()
    {
        params.setEnv(&env);
        viz.attach(&env, &params, nullptr);
        context.pool = &pool;
        context.collector = &params;
        context.env = &env;
        context.vizCollector = &viz;
    }
    // Runs before any member is destroyed, so the queues are emptied while the pool, the
    // parameters and the environment still exist.
    ~MeterGraph() override { viz.clearQueues(); }

    // The cast gives null when the object found is not a process definition, so a caller has to
    // check before dereferencing.
    static ulm::CAudioProcessDefBase* def(const char* name)
    {
        return dynamic_cast<ulm::CAudioProcessDefBase*>(
            ulm::CObject::getSharedRoot()->findObject(CString("shared::metertest.") + name));
    }
    // Does the hand-over of a new listener by hand on one thread: the reference is registered, the
    // pending list taken and processed, and only then freed, because processBlock still reads it.
    void listen(const char* name)
    {
        viz.addSourceRef(viz.getSource(CString(name)));
        auto* pending = viz.takePendingRefs();
        viz.processBlock(pending, false);
        ulm::CAudioVizCollector::freePendingRefs(pending);
    }

    ulm::CAudioEnv env;
    ulm::CAudioParamCollector params;
    ulm::CAudioVizCollector viz;
    ulm::CSampleBufferPool pool;
    ulm::SAudioProcessContext context;

};

TEST_F(MeterGraph, PacketsReachTheReplyUnderTheProcessName)
{
    ASSERT_NE(def("modMain"), nullptr);
    graphtest::GraphHarness graph(*def("modMain"), context, 2, 48000.0);
    ASSERT_EQ(graph.error, nullptr) << cvttest::errorText(graph.error);
    listen("plugin.modMain.modMeterOut");
    std::vector<std::vector<double>> in(2, std::vector<double>(1200, 0.0));
    in[0][10] = 0.5;
    in[1][20] = -0.25;
    graph.run(in);
    const auto got = readReply(viz);
    ASSERT_EQ(got.size(), 2u) << "one packet per channel; the wave source has no listener";
    for (const SPacket& p : got)
        EXPECT_EQ(p.source, CString("plugin.modMain.modMeterOut"));
    // The packets may come in either order. The keys add up to 1 only if one is 0 and the other 1,
    // and the next lines sort them by key.
    EXPECT_EQ(got[0].channel + got[1].channel, 1u);
    const SPacket& left = got[0].channel == 0 ? got[0] : got[1];
    const SPacket& right = got[0].channel == 0 ? got[1] : got[0];
    EXPECT_GT(left.value2, right.value2);
    // The time is the middle of the 1200-sample block: 600 / 48000 = 0.0125 s.
    EXPECT_DOUBLE_EQ(left.time, 600.0 / 48000.0);
}

} // namespace
