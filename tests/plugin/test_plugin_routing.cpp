// The plug-in core's automatic routing: the routing parameters follow the host's layout and labels while they
// hold their automatic form, and the channel label import.
#include "plugin_test_support.h"

#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamRegistry.h"

using namespace plugtest;

namespace {

using Ints = std::vector<int>;
using Texts = std::vector<std::string>;

// Builds the label list that setChannelLabels takes, in the order given. An empty list stands for
// a bus without channels, as in the steps that have no side-chain.
ulm::CPtrArray<CString> labels(const Texts& texts)
{
    ulm::CPtrArray<CString> out;
    for (const std::string& t : texts)
        out.add(CString(t.c_str()));
    return out;
}

// The result is dereferenced unchecked by the helpers below, so a name missing from the suite's
// project crashes the test instead of failing it.
ulm::CAudioParam* io(TestCore& core, const char* name)
{
    return core.getParamCollector()->findParam(CString("plugin.modMain.io-params.") + name);
}

// Reads elements 0 to 7 of group 0, whatever the host layout is, so that the expectations also
// cover the elements a layout leaves unused. The parameter must have eight elements, as the
// element pointer is not checked.
Ints ints(TestCore& core, const char* name)
{
    Ints out;
    for (int32_t e = 0; e < 8; ++e)
        out.push_back(int(io(core, name)->values().findElement(0, e)[0]));
    return out;
}

Texts texts(TestCore& core, const char* name, int32_t n)
{
    Texts out;
    for (int32_t e = 0; e < n; ++e)
        out.push_back(ulm_test::text8(io(core, name)->getStringValue(0, e)));
    return out;
}

// Writes group 0 in one change, as a user edit would. The change only points at the doubles in v,
// so v has to live until setValues returns.
void setInts(TestCore& core, const char* name, const Ints& values)
{
    std::vector<double> v(values.begin(), values.end());
    ulm::SAudioParamChange change;
    change.elementCount = int32_t(v.size());
    change.values = v.data();
    io(core, name)->setValues(change);
}

} // namespace

TEST_F(PluginSuite, RoutingFollowsTheHostLayoutWhileAutomatic)
{
    // Each row holds the complete routing expected for one layout. With a stereo side-chain,
    // inputs 3 and 4 follow the main pair, join group 0, are muted by the 1s at elements 2 and 3,
    // and serve as keys for both pairs (2, 3, 2, 3). Grouping elements past the used channels keep
    // the pairwise form: with five channels, element 5 is still 2.
    struct
    {
        const char* name;
        Texts main, sidechain;
        const char* firstGroup;
        Ints in, out, grouping, sidechainKeys, mutes;
    } steps[] = {
        {"stereo", {"L", "R"}, {}, "STEREO", {1, 2, 0, 0, 0, 0, 0, 0}, {1, 2, 0, 0, 0, 0, 0, 0},
         {0, 0, 1, 1, 2, 2, 3, 3}, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"mono", {"M"}, {}, "MONO", {1, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 1, 1, 2, 2, 3, 3},
         {0, 1, 2, 3, 4, 5, 6, 7}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"stereo with stereo side-chain", {"L", "R"}, {"L", "R"}, "STEREO", {1, 2, 3, 4, 0, 0, 0, 0},
         {1, 2, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 2, 2, 3, 3}, {2, 3, 2, 3, 0, 0, 0, 0}, {0, 0, 1, 1, 0, 0, 0, 0}},
        {"stereo with mono side-chain", {"L", "R"}, {"M"}, "STEREO", {1, 2, 3, 0, 0, 0, 0, 0},
         {1, 2, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 1, 2, 2, 3, 3}, {2, 2, 2, 0, 0, 0, 0, 0}, {0, 0, 1, 0, 0, 0, 0, 0}},
        {"five channels", {"L", "R", "C", "Ls", "Rs"}, {}, "MULTI", {1, 2, 3, 4, 5, 0, 0, 0},
         {1, 2, 3, 4, 5, 0, 0, 0}, {0, 0, 0, 0, 0, 2, 3, 3}, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    // One core goes through all the steps, so each rewrite starts from the values of the one
    // before. This works only if rewritten values still count as automatic.
    auto core = makeCore();
    for (const auto& s : steps)
    {
        SCOPED_TRACE(s.name);
        core->setChannelLabels(labels(s.main), labels(s.sidechain));
        EXPECT_EQ(texts(*core, "group-names", 8),
                  (Texts{s.firstGroup, "G-2", "G-3", "G-4", "G-5", "G-6", "G-7", "G-8"}));
        EXPECT_EQ(ints(*core, "in-routing"), s.in);
        EXPECT_EQ(ints(*core, "out-routing"), s.out);
        EXPECT_EQ(ints(*core, "grouping"), s.grouping);
        EXPECT_EQ(ints(*core, "sidechain"), s.sidechainKeys);
        EXPECT_EQ(ints(*core, "sidechain-mute"), s.mutes);
        // Side-chain names come straight after the main ones: L, R and side-chain M give "L", "R",
        // "M" at elements 0 to 2.
        Texts names = s.main;
        names.insert(names.end(), s.sidechain.begin(), s.sidechain.end());
        EXPECT_EQ(texts(*core, "in-channel-names", int32_t(names.size())), names);
    }
    EXPECT_EQ(texts(*core, "in-channel-names", 8)[7], "In 8"); // elements beyond the labels keep their text
}

TEST_F(PluginSuite, UserRoutingIsLeftAloneUntilItIsAutomaticAgain)
{
    auto core = makeCore();
    core->updateRouting(nullptr, nullptr); // before the host's first layout: nothing
    EXPECT_EQ(texts(*core, "group-names", 1), Texts{"STEREO"});
    core->setChannelLabels(labels({"L", "R"}), labels({}));

    // A swapped pair is not a form the automatic routing produces, so it counts as the user's.
    setInts(*core, "in-routing", {2, 1, 0, 0, 0, 0, 0, 0});
    core->setChannelLabels(labels({"M"}), labels({}));
    EXPECT_EQ(ints(*core, "in-routing"), (Ints{2, 1, 0, 0, 0, 0, 0, 0}));
    // One edited parameter holds back the whole rewrite: the group name stays "STEREO" although
    // nobody edited it.
    EXPECT_EQ(texts(*core, "group-names", 1), Texts{"STEREO"});

    // A master reset brings the defaults back, which are automatic: the rewrite joins the reset.
    core->getMasterRegistry()->masterReset();
    // No labels are passed again here. The core applies the mono layout it was given while the
    // rewrite was held back.
    EXPECT_EQ(ints(*core, "in-routing"), (Ints{1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(texts(*core, "group-names", 1), Texts{"MONO"});

    // Any mid/side pair stops the rewrite.
    setInts(*core, "ms-pairs", {0, 0, 1, 1, 0, 0, 0, 0});
    core->setChannelLabels(labels({"L", "R"}), labels({}));
    // The input routing is itself automatic here, and without the pair it would have become 1, 2.
    EXPECT_EQ(ints(*core, "in-routing"), (Ints{1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(PluginSuite, LabelImportMakesOneUndoEntryOnlyForNewNames)
{
    auto core = makeCore();
    auto history = [&core] {
        ulm::CPtrArray<CString> entries;
        uint32_t position = 0;
        core->getInterfaceBase()->getHistory(entries, position);
        Texts out;
        for (const CString* e : entries)
            out.push_back(ulm_test::text8(*e));
        return out;
    };
    // Only the difference from this baseline counts, so entries left by the set-up do no harm.
    const Texts before = history();
    {
        // The labels are written under the routing mutex, which the inner scope releases before
        // the import runs.
        std::lock_guard guard(core->getRoutingMutex());
        core->mainInputLabels() = labels({"In 1", "In 2"}); // the declared names: nothing to import
        core->setLabelsKnown(true);
    }
    core->importChannelLabels();
    EXPECT_EQ(history(), before);

    {
        std::lock_guard guard(core->getRoutingMutex());
        core->mainInputLabels() = labels({"L", "R"});
        core->sidechainLabels() = labels({"S"});
    }
    core->importChannelLabels();
    // Three names change, yet exactly one entry may be added, so a single undo takes back the
    // whole import.
    Texts after = before;
    after.push_back("Channel label import");
    EXPECT_EQ(history(), after);
    EXPECT_EQ(texts(*core, "in-channel-names", 4), (Texts{"L", "R", "S", "In 4"}));
}
