// Container processes and their processing order, from the compiled test graphs: automatic chain, nodes,
// out-of-order and prototype children, a bypass state removing a child and recreating it fresh, link groups
// by state id, pruning, duplicate links and names, a cycle and a child that cannot be made.
#include <gtest/gtest.h>

#include <cmath>

#include "graph_test_support.h"

using namespace graphtest;

namespace
{

using Container = GraphTree;
using Record = CAudioProcess::SChildRecord;

constexpr uint32_t kContainerBlock = 64;

// Runs a block of x[k] = 1 + k on two channels; the output of channel 0 divided by x.
double rampGain(GraphHarness& graph)
{
    std::vector<std::vector<double>> in(2, std::vector<double>(kContainerBlock)), out;
    for (uint32_t k = 0; k < kContainerBlock; ++k)
        in[0][k] = in[1][k] = 1.0 + k;
    graph.run(in, &out);
    if (out.empty() || out[0].size() != kContainerBlock) return -1.0;
    const double g = out[0][kContainerBlock - 1] / in[0][kContainerBlock - 1];
    for (uint32_t k = 0; k < kContainerBlock; ++k)
        if (out[0][k] != in[0][k] * g || out[1][k] != in[1][k] * g) return -2.0;
    return g;
}

// Warm: built, then the declared values delivered.
double warm(GraphHarness& graph)
{
    rampGain(graph);
    return rampGain(graph);
}

void set(ulm::CAudioParamCollector& collector, const char* name, double value)
{
    collector.findParam(CString(name))->setValue(0, nullptr, nullptr, value);
}

TEST_F(Container, AutomaticChainWithBypassStateOutOfOrderAndPrototype)
{
    GraphHarness graph(*def("auto"), context);
    ASSERT_EQ(graph.error, nullptr) << cvttest::errorText(graph.error);
    EXPECT_EQ(warm(graph), 30.0); // a x b x d
    CAudioProcess& k = *graph.container();
    EXPECT_EQ(k.findRecord(CString("p")), nullptr); // a prototype gets no record
    ASSERT_NE(k.findRecord(CString("o")), nullptr);
    EXPECT_EQ(k.findRecord(CString("o"))->process, nullptr); // out of order and unlinked: never made
    // The automatic a -> b and the explicit one are one entry counted twice.
    const Record* b = k.findRecord(CString("b"));
    ASSERT_EQ(b->entries.count(), 1);
    EXPECT_EQ(b->entries[0].active, 2);
    EXPECT_EQ(graph.child("a")->getOutputLinks().count(), 1);
    EXPECT_EQ(k.sequence().count(), 3);
    EXPECT_EQ(graph.child("b")->remapCount(), 1);
    EXPECT_EQ(graph.child("b")->filterCount(), 1);

    set(collector, "plugin.modMain.bypassB", 1.0);
    EXPECT_EQ(rampGain(graph), 10.0); // d linked from a
    EXPECT_EQ(graph.child("b"), nullptr);
    EXPECT_EQ(k.sequence().count(), 2);
    EXPECT_EQ(collector.isRemapped(CString("plugin.modMain.b.gain")), false); // its alias went with it

    set(collector, "plugin.modMain.bypassB", 0.0);
    EXPECT_EQ(rampGain(graph), 30.0);
    auto* fresh = graph.child<Scale>("b");
    ASSERT_NE(fresh, nullptr);
    ASSERT_EQ(fresh->recordCount(), 2);
    EXPECT_EQ(static_cast<const ScaleModule*>(fresh->recordAt(0).module)->inits, 1); // fresh state
}

TEST_F(Container, NodeJoinsItsSourcesToItsConsumers)
{
    GraphHarness graph(*def("node"), context);
    EXPECT_EQ(warm(graph), 10.0);
    CAudioProcess& k = *graph.container();
    const Record* n = k.findRecord(CString("n"));
    ASSERT_NE(n, nullptr);
    EXPECT_TRUE(n->node);
    EXPECT_EQ(n->process, nullptr);
    const Record* d = k.findRecord(CString("d"));
    ASSERT_EQ(d->entries.count(), 1);
    EXPECT_EQ(d->entries[0].source, k.findRecord(CString("a")));
    EXPECT_EQ(k.sequence().count(), 2);
}

TEST_F(Container, LinkGroupsFollowTheLinkStateAndPortOneOnlyChildrenArePruned)
{
    GraphHarness graph(*def("states"), context);
    // No state value yet: only the links of no state, and nothing reaches "*".
    EXPECT_EQ(rampGain(graph), 1.0);
    EXPECT_EQ(rampGain(graph), 2.0); // route 1: a -> "*"
    CAudioProcess& k = *graph.container();
    EXPECT_EQ(k.findRecord(CString("c"))->process, nullptr); // fed through port 1 only
    EXPECT_EQ(k.findRecord(CString("c"))->entries.count(), 0);
    set(collector, "plugin.modMain.route", 2.0);
    rampGain(graph); // b made: its parameter's declared value reaches the audio side with the next delivery
    EXPECT_EQ(rampGain(graph), 6.0); // a -> b -> "*"
    set(collector, "plugin.modMain.route", 3.0);
    EXPECT_EQ(rampGain(graph), 1.0);    // no group of 3: the container relays its input
    EXPECT_EQ(k.sequence().count(), 1); // a, fed but feeding nothing
    set(collector, "plugin.modMain.route", 1.0);
    EXPECT_EQ(rampGain(graph), 2.0);
    EXPECT_EQ(graph.child("b"), nullptr);
}

TEST_F(Container, CycleIsLoggedAndLeftOut)
{
    coltest::LogCapture log;
    GraphHarness graph(*def("cycle"), context);
    EXPECT_EQ(warm(graph), 5.0); // d runs
    bool found = false;
    for (const std::string& line : log.lines)
        found = found || line.find("process seq err // plugin.modMain") != std::string::npos;
    EXPECT_TRUE(found);
    EXPECT_EQ(graph.child("a"), nullptr);
    EXPECT_EQ(graph.child("b"), nullptr);
    EXPECT_EQ(graph.container()->sequence().count(), 1);
}

TEST_F(Container, LoopsOfPortZeroLinksAndOfNodesEnd)
{
    GraphHarness graph(*def("loops"), context);
    EXPECT_EQ(warm(graph), 5.0);
    EXPECT_EQ(graph.child("a"), nullptr); // fed from nowhere: pruned
    EXPECT_EQ(graph.child("b"), nullptr);
    EXPECT_EQ(graph.container()->sequence().count(), 1);
}

TEST_F(Container, ChildThatCannotBeMadeIsLoggedAndBypassed)
{
    coltest::LogCapture log;
    GraphHarness graph(*def("failed"), context);
    EXPECT_EQ(warm(graph), 5.0); // a -> d
    bool found = false;
    for (const std::string& line : log.lines)
        found = found || line.find("Not enough source parameters 1") != std::string::npos;
    EXPECT_TRUE(found);
    EXPECT_EQ(graph.child("bad"), nullptr);
    const Record* d = graph.container()->findRecord(CString("d"));
    ASSERT_EQ(d->entries.count(), 1);
    EXPECT_EQ(d->entries[0].source, graph.container()->findRecord(CString("a")));
}

TEST_F(Container, DuplicateNamesAndDefinitionClass)
{
    GraphHarness graph(*def("node"), context);
    CAudioProcess& k = *graph.container();
    CError* e = k.addProcess(def<CAudioProcessDefBase>("scalePlain"), CString("a"));
    EXPECT_EQ(cvttest::errorText(e).find("Duplicate audio process name 'a'.") != std::string::npos, true)
        << cvttest::errorText(e);
    CError::release(e);
    EXPECT_EQ(k.childList().count(), 3); // the first a stays

    // A container made for a definition that is not a container definition fails init.
    CAudioProcess wrong;
    wrong.setDefinition(def<CAudioProcessDefBase>("scalePlain"));
    e = wrong.init();
    EXPECT_NE(cvttest::errorText(e).find("Audio process def of invalid class supplied."), std::string::npos);
    CError::release(e);
    EXPECT_EQ(ulm::CObject::getShortName(def("node")), CString("node"));
    EXPECT_EQ(ulm::CObject::getShortName(nullptr), CString());
}

TEST_F(Container, RemoveProcessTakesTheChildOutAtTheNextRebuild)
{
    GraphHarness graph(*def("node"), context);
    EXPECT_EQ(warm(graph), 10.0);
    CAudioProcess& k = *graph.container();
    k.removeProcess(CString("d"));
    k.removeProcess(CString("missing")); // nothing
    EXPECT_TRUE(k.isDirty());
    k.update();
    EXPECT_EQ(k.findRecord(CString("d")), nullptr);
    EXPECT_EQ(k.childList().count(), 2);
    EXPECT_EQ(rampGain(graph), 2.0);
}

} // namespace
