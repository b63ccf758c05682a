// The process switch: its process list (names, defaults and the malformed items), the child it builds for an
// index (fallback to the default index, none at all), the allpass-bank chain of copies per element, rebuilding
// on a changed (index, count) pair, and the forwarding of further input ports to the first child.
#include <gtest/gtest.h>

#include "oversampling_test_support.h"

using ostest::OversamplingRig;
using ostest::SwitchTree;
using proctest::Source;
using ulm::CAudioProcessDefBase;
using ulm::CError;
using ulm::CModProcessSwitch;
using ulm::CModProcessSwitchDef;
using ulm::CString;

namespace {

using ProcessSwitch = SwitchTree;

TEST_F(ProcessSwitch, ParsesItemsAndRefusesMalformedOnes)
{
    struct Case
    {
        const char* list;
        const char* error; // part of the error text; null: parses
        std::vector<std::pair<int32_t, const char*>> items; // what stays in the map, by index with the name
    };
    const Case cases[] = {
        {"0:.a;3:.a=alpha", nullptr, {{0, "mod"}, {3, "alpha"}}},
        {";;7:.a;;", nullptr, {{7, "mod"}}},
        {"", nullptr, {}},
        {".a", "No index delimiter ':' found in item #0.", {}},
        {"x:.a", "Invalid index value 'x' in item #0.", {}},
        {"0:.a;-2:.a", "Invalid index value '-2' in item #1.", {{0, "mod"}}},
        {"0:.a;0:.a=again", "Duplicate index value '0' used in item #1.", {{0, "mod"}}},
        {"1:.a;2:.missing", "Unable to find object '.missing'", {{1, "mod"}}},
        {"1:.other", "Incompatible type of object '.other'", {}},
    };
    auto* def = object<CModProcessSwitchDef>("ostest.listProbe");
    ASSERT_NE(def, nullptr);
    const CAudioProcessDefBase* a = object("ostest.listProbe.a");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.list);
        CError* e = def->parseProcessList(CString(c.list));
        if (c.error)
        {
            EXPECT_NE(cvttest::errorText(e).find(c.error), std::string::npos) << cvttest::errorText(e);
        }
        else
        {
            EXPECT_EQ(e, nullptr) << cvttest::errorText(e);
        }
        CError::release(e);
        std::vector<std::pair<int32_t, std::string>> got;
        for (const auto& node : def->items())
        {
            got.emplace_back(node.key, cvttest::str(node.value.name));
            EXPECT_EQ(node.value.definition, a);
        }
        std::vector<std::pair<int32_t, std::string>> want;
        for (const auto& [index, name] : c.items)
            want.emplace_back(index, name);
        EXPECT_EQ(got, want);
    }
}

// Which child runs, by the output of a constant 1 (x2 from ".a", x3 from ".b", 1 with no child).
TEST_F(ProcessSwitch, BuildsTheChildOfTheIndexOrOfTheDefaultIndex)
{
    struct Case
    {
        const char* def;
        double index;
        const char* childName; // null: no child
        double output;
    };
    const Case cases[] = {
        {"pair", 0, "plugin.sw.mod", 2.0},
        {"pair", 1, "plugin.sw.mod", 3.0},
        {"pair", 0.5, "plugin.sw.mod", 3.0},  // rounded half away from zero
        {"pair", 7, "plugin.sw.mod", 2.0},    // no item 7: the default index
        {"named", 0, "plugin.sw.alpha", 2.0}, // the name after "="
        {"named", 1, "plugin.sw.mod", 3.0},
        {"noDefault", 1, "plugin.sw.mod", 3.0},
        {"noDefault", 7, nullptr, 1.0}, // neither: the input passes
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.def) + " " + std::to_string(c.index));
        OversamplingRig rig(*this, std::string("ostest.") + c.def, "plugin.sw");
        ASSERT_NE(rig.process, nullptr);
        rig.source.value = [](uint32_t, uint64_t) { return 1.0; };
        rig.set("index", c.index);
        rig.run(8); // a new process's values reach it from its second block
        const auto out = rig.run(8);
        auto* sw = dynamic_cast<CModProcessSwitch*>(rig.process);
        ASSERT_NE(sw, nullptr);
        ASSERT_EQ(sw->childCount(), c.childName ? 1 : 0);
        if (c.childName)
        {
            EXPECT_EQ(cvttest::str(sw->childAt(0)->getFullName()), c.childName);
        }
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], std::vector<double>(8, c.output));
    }
}

TEST_F(ProcessSwitch, AllpassBankChainsOneCopyPerLaterElement)
{
    struct Case
    {
        uint32_t element;
        double count;
        std::vector<uint32_t> elements; // of the copies, in chain order
    };
    const Case cases[] = {
        {0, 4, {1, 2, 3}},
        {1, 4, {2, 3}},
        {3, 4, {}},
        {0, 1, {}},
        {5, 4, {}}, // beyond the count
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "element " << c.element << " count " << c.count);
        OversamplingRig rig(*this, "ostest.bank", "plugin.bank", {{0, 0, 0}}, 48000.0, c.element);
        ASSERT_NE(rig.process, nullptr);
        rig.source.value = [](uint32_t, uint64_t) { return 1.0; };
        rig.setElements("count", std::vector<double>(8, c.count)); // one count for every element
        rig.run(4);
        const auto out = rig.run(4);
        auto* sw = dynamic_cast<CModProcessSwitch*>(rig.process);
        std::vector<uint32_t> elements;
        for (int32_t k = 0; k < sw->childCount(); ++k)
        {
            elements.push_back(sw->childAt(k)->getIndex());
            EXPECT_EQ(cvttest::str(sw->childAt(k)->getFullName()), "plugin.bank.ap");
        }
        EXPECT_EQ(elements, c.elements);
        // Every copy doubles: the chain is whole and in series.
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], std::vector<double>(4, double(1u << c.elements.size())));
    }
}

TEST_F(ProcessSwitch, RebuildsOnAChangedPairOnly)
{
    OversamplingRig rig(*this, "ostest.pair", "plugin.sw");
    ASSERT_NE(rig.process, nullptr);
    rig.source.value = [](uint32_t, uint64_t) { return 1.0; };
    rig.run(4);
    rig.run(4);
    auto* sw = dynamic_cast<CModProcessSwitch*>(rig.process);
    // Every new child makes its scale module afresh.
    const int made = graphtest::Scale::created;
    rig.set("index", 0.2); // the same pair again builds nothing new
    rig.run(4);
    EXPECT_EQ(graphtest::Scale::created, made);
    // A count change outside the allpass-bank form still rebuilds.
    rig.set("count", 3);
    EXPECT_EQ(rig.run(4)[0], std::vector<double>(4, 2.0));
    EXPECT_EQ(graphtest::Scale::created, made + 1);
    EXPECT_EQ(sw->currentCount(), 3);
    EXPECT_EQ(sw->childCount(), 1);
    // Index 1 and back: a child of the other item, then a fresh one of the first.
    rig.set("index", 1);
    EXPECT_EQ(rig.run(4)[0], std::vector<double>(4, 3.0));
    rig.set("index", 0);
    EXPECT_EQ(rig.run(4)[0], std::vector<double>(4, 2.0));
    EXPECT_EQ(graphtest::Scale::created, made + 3);
}

TEST_F(ProcessSwitch, ChildThatCannotBeMadeIsLoggedAndLeftOut)
{
    coltest::LogCapture log;
    OversamplingRig rig(*this, "ostest.failing", "plugin.sw");
    ASSERT_NE(rig.process, nullptr);
    rig.source.value = [](uint32_t, uint64_t) { return 1.0; };
    auto* sw = dynamic_cast<CModProcessSwitch*>(rig.process);
    EXPECT_EQ(rig.run(4)[0], std::vector<double>(4, 1.0)); // no child: the input passes
    EXPECT_EQ(sw->childCount(), 0);
    bool logged = false;
    for (const std::string& line : log.lines)
        logged = logged || line.find("Not enough source parameters") != std::string::npos;
    EXPECT_TRUE(logged);
    rig.set("index", 1);
    rig.run(4);
    EXPECT_EQ(rig.run(4)[0], std::vector<double>(4, 2.0));
    EXPECT_EQ(sw->childCount(), 1);
}

TEST_F(ProcessSwitch, ForwardsFurtherInputPortsToTheFirstChild)
{
    OversamplingRig rig(*this, "ostest.pair", "plugin.sw");
    ASSERT_NE(rig.process, nullptr);
    Source side(lists, 48000.0, {{1, 0, 0}});
    side.addOutputLink(rig.process, 2, 0);
    auto runBoth = [&] {
        collector.deliverPendingChanges();
        side.produce(4);
        rig.source.produce(4);
        rig.process->process();
        rig.sink.processBlock();
        rig.sink.releaseBlockBuffers();
    };
    runBoth();
    auto* sw = dynamic_cast<CModProcessSwitch*>(rig.process);
    EXPECT_EQ(sw->forwardedPorts().count(), 1);
    ASSERT_NE(sw->childAt(0)->findPort(2), nullptr);
    EXPECT_EQ(sw->childAt(0)->findPort(2)->channelCount, 1u);
    // A new child gets the port again; a port that lost its producer is no longer forwarded.
    rig.set("index", 1);
    runBoth();
    ASSERT_NE(sw->childAt(0)->findPort(2), nullptr);
    side.disconnect();
    runBoth();
    EXPECT_EQ(sw->forwardedPorts().count(), 0);
    EXPECT_EQ(sw->childAt(0)->findPort(2), nullptr);
}

} // namespace
