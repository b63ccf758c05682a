// Multiband processes from the compiled test graphs: the band count from the count parameter, the frequency
// list and the Nyquist frequency; the wiring without a high-pass stage, with one and with a pre-stage, checked
// through the samples (each stage multiplies by its own number) and the sequence; bands going up and down;
// pass-through ports; a port that appears in a cascade; the init and lookup messages.
#include <gtest/gtest.h>

#include "stack_test_support.h"

using namespace graphtest;
using namespace stacktest;
using ulm::CAudioProcessMB;

namespace {

using Multiband = GraphTree;
using Gains = std::map<int32_t, double>;
using Processes = std::vector<const CAudioProcessBase*>;

CAudioProcessMB* mbOf(const GraphHarness& graph)
{
    return dynamic_cast<CAudioProcessMB*>(graph.main);
}

// The gain of channel 0 (both channels must agree).
double gain(GraphHarness& graph, const std::vector<Connection*>& extra = {})
{
    const Gains g = gains(graph, extra);
    if (g.size() != 2 || g.at(0) != g.at(1))
        return -1.0;
    return g.at(0);
}

Processes sequenceOf(const CAudioProcessMB& mb)
{
    return Processes(mb.sequence().begin(), mb.sequence().end());
}

TEST_F(Multiband, BandCountFromCountFrequenciesAndNyquist)
{
    struct Case
    {
        double count;
        std::vector<double> frequencies;
        int32_t bands;
    };
    const Case cases[] = {
        {1, {100, 1000}, 1},
        {-2, {100, 1000}, 1},
        {0, {100, 1000}, 1},
        {2.5, {100, 1000, 5000}, 3}, // half away from zero
        {10, {100, 1000, 5000}, 4},
        {4, {100, 1000, 500}, 3},  // the decreasing 500 ends the list
        {4, {-5, 100}, 1},          // a negative first crossover
        {4, {0, 100}, 3},           // 0 is not below the previous 0
        {4, {100, 24000}, 2},       // at half the sample rate
        {4, {100, 30000, 40000}, 2},
        {4, {}, 4},                 // an empty group reads the fallback list 100, 1000, 5000
    };
    GraphHarness graph(*def<CAudioProcessDefBase>("mb"), context);
    ASSERT_EQ(graph.error, nullptr) << cvttest::errorText(graph.error);
    CAudioProcessMB* mb = mbOf(graph);
    ASSERT_NE(mb, nullptr);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "count " << c.count << ", " << c.frequencies.size() << " frequencies");
        namedParam(collector, "count")->setValue(0, nullptr, nullptr, c.count);
        setList(namedParam(collector, "freqs"), 0, c.frequencies);
        gain(graph);
        EXPECT_EQ(mb->bandCount(), c.bands);
        EXPECT_EQ(mb->wantedBandCount(), c.bands);
    }

    // A lower sample rate moves the Nyquist frequency below the last crossover.
    namedParam(collector, "count")->setValue(0, nullptr, nullptr, 4.0);
    setList(namedParam(collector, "freqs"), 0, {100, 1000, 5000});
    gain(graph);
    EXPECT_EQ(mb->bandCount(), 4);
    offer(graph.input, {{0, 0}, {1, 0}}, 8000.0);
    gain(graph);
    EXPECT_EQ(mb->bandCount(), 3);
}

TEST_F(Multiband, WiringWithoutHighPassWithHighPassAndWithPreStage)
{
    struct Case
    {
        const char* def;
        double gain;
        bool highPass, preStage;
    };
    // Bands multiply by 1, 1000, 10^6; low-pass 2, 3, 5; high-pass 11, 13; pre-stage 23, 29.
    const Case cases[] = {
        {"mb", 2.0 + 3.0 * 1e3 + 5.0 * 1e6, false, false},           // every band a low-pass of the input
        {"mbHp", 2.0 + 11.0 * 3.0 * 1e3 + 11.0 * 13.0 * 1e6, true, false}, // a cascade
        {"mbPre", 2.0 * 23.0 + 11.0 * 3.0 * 29.0 * 1e3 + 11.0 * 13.0 * 1e6, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.def);
        GraphHarness graph(*def<CAudioProcessDefBase>(c.def), context);
        ASSERT_EQ(graph.error, nullptr) << cvttest::errorText(graph.error);
        CAudioProcessMB* mb = mbOf(graph);
        EXPECT_EQ(gain(graph), c.gain);
        ASSERT_EQ(mb->bandCount(), 3);
        EXPECT_EQ(mb->highPassDef() != nullptr, c.highPass);
        EXPECT_EQ(mb->preStageDef() != nullptr, c.preStage);
        Processes expected;
        for (int32_t b = 0; b < 3; ++b)
        {
            const CAudioProcessMB::SBand& band = mb->bandAt(b);
            EXPECT_EQ(band.process->getIndex(), uint32_t(b));
            EXPECT_TRUE(mb->getChildren().contains(band.process));
            for (auto* list : {&band.lp, &band.pre, &band.hp})
                for (CAudioProcessBase* p : *list)
                    if (p)
                    {
                        EXPECT_EQ(p->getIndex(), uint32_t(b));
                        expected.push_back(p);
                    }
            expected.push_back(band.process);
        }
        EXPECT_EQ(sequenceOf(*mb), expected); // low-pass, pre-stage, high-pass, band, band by band
        const CAudioProcessMB::SBand& middle = mb->bandAt(1);
        const CAudioProcessMB::SBand& last = mb->bandAt(2);
        EXPECT_EQ(last.lp[0] == nullptr, c.highPass); // the last band of a cascade is the previous high-pass
        if (c.highPass)
        {
            EXPECT_EQ(middle.hp[0]->getOutputLinks()[0].destination, last.process);
            EXPECT_EQ(mb->bandAt(0).hp[0]->getOutputLinks().count(), 2); // feeds L(1) and H(1)
        }
        if (c.preStage)
        {
            ASSERT_EQ(middle.lp[0]->getOutputLinks().count(), 1);
            EXPECT_EQ(middle.lp[0]->getOutputLinks()[0].destination, middle.pre[0]);
            EXPECT_EQ(middle.pre[0]->getOutputLinks()[0].destination, middle.process);
            EXPECT_EQ(middle.pre[0]->getFullName(), CString("plugin.modMain.pre"));
        }
        EXPECT_EQ(middle.process->getFullName(), CString("plugin.modMain.mod"));
    }
}

TEST_F(Multiband, BandsGoUpAndDownWithAndWithoutHighPass)
{
    {
        SCOPED_TRACE("high-pass");
        GraphHarness graph(*def<CAudioProcessDefBase>("mbHp"), context);
        CAudioProcessMB* mb = mbOf(graph);
        gain(graph);
        const CAudioProcessBase* band0 = mb->bandAt(0).process;
        const CAudioProcessBase* high0 = mb->bandAt(0).hp[0];
        namedParam(collector, "count")->setValue(0, nullptr, nullptr, 2.0);
        EXPECT_EQ(gain(graph), 2.0 + 11.0 * 1e3); // the new last band 1 is H(0)
        ASSERT_EQ(mb->bandCount(), 2);
        EXPECT_EQ(mb->bandAt(0).process, band0);
        EXPECT_EQ(mb->bandAt(0).hp[0], high0);
        EXPECT_TRUE(mb->bandAt(1).last);
        EXPECT_EQ(mb->getChildren().count(), 2);
        namedParam(collector, "count")->setValue(0, nullptr, nullptr, 4.0);
        EXPECT_EQ(gain(graph), 2.0 + 11.0 * 3.0 * 1e3 + 11.0 * 13.0 * 5.0 * 1e6 + 11.0 * 13.0 * 17.0 * 1e9);
        EXPECT_EQ(mb->bandCount(), 4);
        EXPECT_EQ(mb->sequence().count(), 10);
        namedParam(collector, "count")->setValue(0, nullptr, nullptr, 1.0);
        EXPECT_EQ(gain(graph), 1.0); // one band: the input unfiltered
        EXPECT_EQ(mb->sequence().count(), 1);
        EXPECT_EQ(mb->getChildren().count(), 1);
    }
    {
        SCOPED_TRACE("low-pass only");
        GraphHarness graph(*def<CAudioProcessDefBase>("mb"), context);
        CAudioProcessMB* mb = mbOf(graph);
        gain(graph);
        namedParam(collector, "count")->setValue(0, nullptr, nullptr, 1.0);
        EXPECT_EQ(gain(graph), 1.0);
        EXPECT_EQ(mb->sequence().count(), 1);
        namedParam(collector, "count")->setValue(0, nullptr, nullptr, 2.0);
        EXPECT_EQ(gain(graph), 2.0 + 3.0 * 1e3);
        const CAudioProcessBase* band1 = mb->bandAt(1).process;
        namedParam(collector, "count")->setValue(0, nullptr, nullptr, 4.0);
        EXPECT_EQ(gain(graph), 2.0 + 3.0 * 1e3 + 5.0 * 1e6 + 7.0 * 1e9);
        EXPECT_EQ(mb->bandAt(1).process, band1); // kept: without a high-pass the last band is wired like others
        namedParam(collector, "count")->setValue(0, nullptr, nullptr, 3.0);
        EXPECT_EQ(gain(graph), 2.0 + 3.0 * 1e3 + 5.0 * 1e6);
        EXPECT_EQ(mb->sequence().count(), 6);
    }
}

TEST_F(Multiband, PassThroughPortsAndAPortThatJoinsACascade)
{
    GraphHarness graph(*def<CAudioProcessDefBase>("mb"), context);
    CAudioProcessMB* mb = mbOf(graph);
    // " 2" (a space), "x", "-1" and the empty piece are dropped.
    ASSERT_EQ(mb->passThroughPorts().count(), 2);
    EXPECT_EQ(mb->passThroughPorts()[0], 3);
    EXPECT_EQ(mb->passThroughPorts()[1], 4);
    EXPECT_EQ(mb->highPassDef(), nullptr); // names nothing: no high-pass stage

    Connection* through = graph.main->addPortConnection(3, 0);
    offer(through, {{0, 0}});
    Connection* filtered = graph.main->addPortConnection(1, 0);
    offer(filtered, {{0, 0}});
    EXPECT_EQ(gain(graph, {through, filtered}), 2.0 + 3.0 * 1e3 + 5.0 * 1e6);
    ASSERT_EQ(mb->usedPorts().count(), 4);
    EXPECT_EQ(mb->usedPorts()[3], 1);
    EXPECT_EQ(mb->usedPorts()[2], 0);
    for (int32_t b = 0; b < 3; ++b)
    {
        const CAudioProcessMB::SBand& band = mb->bandAt(b);
        ASSERT_EQ(band.ports.count(), 4);
        EXPECT_EQ(band.lp.count(), 4);
        EXPECT_EQ(band.lp[3], nullptr); // unfiltered
        EXPECT_NE(band.lp[1], nullptr);
        ASSERT_NE(band.process->findPort(3), nullptr);
        EXPECT_EQ(band.process->findPort(3)->channelCount, 1u);
        EXPECT_EQ(band.process->findPort(3)->connections.count(), 1);
    }
    graph.main->removePortConnection(3, through);
    gain(graph, {filtered});
    gain(graph, {filtered});
    EXPECT_EQ(mb->usedPorts().count(), 2);
    EXPECT_EQ(mb->bandAt(0).ports.count(), 2);
    EXPECT_EQ(mb->bandAt(0).process->findPort(3), nullptr);

    // A port that appears in a cascade of three bands reaches the last band through H(1).
    GraphHarness cascade(*def<CAudioProcessDefBase>("mbPre"), context, 2, 48000.0, "plugin.modCascade");
    CAudioProcessMB* c = mbOf(cascade);
    gain(cascade);
    Connection* added = cascade.main->addPortConnection(1, 0);
    offer(added, {{0, 0}});
    gain(cascade, {added});
    ASSERT_EQ(c->bandAt(1).hp.count(), 2);
    ASSERT_NE(c->bandAt(1).hp[1], nullptr);
    ASSERT_EQ(c->bandAt(1).hp[1]->getOutputLinks().count(), 1);
    EXPECT_EQ(c->bandAt(1).hp[1]->getOutputLinks()[0].destination, c->bandAt(2).process);
    EXPECT_EQ(c->bandAt(1).hp[1]->getOutputLinks()[0].destinationPort, 1u);
    EXPECT_EQ(c->bandAt(0).hp[1]->getOutputLinks().count(), 2);
    EXPECT_EQ(c->bandAt(2).process->findPort(1)->channelCount, 1u);
}

TEST_F(Multiband, InitAndLookupMessages)
{
    struct Case
    {
        const char* def;
        const char* message;
    };
    const Case cases[] = {
        {"mbNoFreq", "No 'multiband-freq-param' attribute defined."},
        {"mbNoCount", "No 'multiband-count-param' attribute defined."},
        {"mbNoLp", "Object name attribute 'multiband-lp' cannot be empty at"},
        {"mbLpMissing", "Name attribute 'multiband-lp' refers to a non-existent object"},
        {"mbLpWrong", "Name attribute 'multiband-lp' refers to object"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.def);
        GraphHarness graph(*def<CAudioProcessDefBase>(c.def), context);
        const std::string text = cvttest::errorText(graph.error);
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        EXPECT_NE(text.find("plugin.modMain"), std::string::npos) << text;
        EXPECT_NE(mbOf(graph), nullptr); // an init error leaves the process in its slot
    }
}

} // namespace
