// What the host hears of changes made on the plug-in side: the latency of a new offline oversampling level
// once processing starts again, and the values of a group copy as edits of the host parameters.
#include <gtest/gtest.h>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Core/CAppData.h"
#include "component_test_support.h"

using namespace producttest;

namespace
{

using ComponentHostEdits = ProductTree;

void storeLevel(const char* level)
{
    ulm::CAudioParamCollector::writeSharedString(ulm::CAppData::getGroup(), ulm::CString("oversampling-level"),
                                                 ulm::CString(level), nullptr);
}

double hostMode(CAudioWrapperVST3* c)
{
    ulm::CAudioParam* p = c->getParamCollector()->findParam(ulm::CString("plugin.modMain.host-oversampling-mode"));
    return p->values().getElementValue(0, 0, -999.0);
}

// The settings window stores the offline level that an Auto oversampling renders with; a render that is running keeps its level, the next start of
// processing takes the new one, and the host hears of the new latency on the main thread. (At a rate the
// uniformer lists, every level reports the listed latency; at this one the latency follows the level.)
TEST_F(ComponentHostEdits, ANewOfflineLevelReachesTheHostWhenProcessingStartsAgain)
{
    storeLevel("1");
    Component c;
    ASSERT_EQ(c.component->setParamNormalized(kOversampling, 0.0), kResultOk); // Auto: the level decides
    c.start(400000.0, kSample32, kOffline); // level 1 - 1: 1X
    uint32_t seed = 5;
    std::vector<std::vector<double>> out;
    c.block(noiseBlock(2, 512, seed), out);
    c.loop->pump();
    const uint32 before = c.component->getLatencySamples();
    c.handler.clear();

    storeLevel("2"); // 2X at this rate
    c.block(noiseBlock(2, 512, seed), out);
    c.loop->pump();
    EXPECT_EQ(c.component->getLatencySamples(), before) << "a running render keeps its level";

    ASSERT_EQ(c.component->setProcessing(false), kResultOk);
    ASSERT_EQ(c.component->setProcessing(true), kResultOk);
    EXPECT_TRUE(callsOf(c.handler, Kind::restartComponent).empty()) << "a restart inside the host's call";
    c.block(noiseBlock(2, 512, seed), out);
    c.loop->pump();
    const auto restarts = callsOf(c.handler, Kind::restartComponent);
    ASSERT_EQ(restarts.size(), 1u);
    EXPECT_EQ(restarts[0].id, kLatencyChanged);
    const uint32 after = c.component->getLatencySamples();
    EXPECT_GT(after, before);
    EXPECT_EQ(hostMode(c.component), 1.0);
    storeLevel("1");
}

} // namespace
