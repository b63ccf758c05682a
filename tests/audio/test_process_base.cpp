// The process base: wiring (output links, port links, output children), channel negotiation, the block step
// (combination, forwarding, buffer references), timers and parameter bindings, with test leaves.
#include <gtest/gtest.h>

#include <vector>

#include "Audio/CAudioParamDef.h"
#include "Audio/ParamFilters/CAudioParamFilterDef.h"
#include "process_test_support.h"

using namespace proctest;
using streamtest::message;

namespace {

using ProcessBase = GraphFixture;

// Samples in one block. The timer test depends on it: 64 samples at 1000 Hz are 0.064 s.
constexpr uint32_t kProcessBlock = 64;

// The expected content of a whole block, so that a comparison covers each sample and not just the
// first.
std::vector<double> filled(double v, uint32_t n = kProcessBlock)
{
    return std::vector<double>(n, v);
}

// A source whose channel `code` writes a constant.
void constant(Source& s, double v)
{
    // The value is captured by copy, so the function stays valid after the caller's variable has
    // gone.
    s.value = [v](uint32_t, uint64_t) { return v; };
}

TEST_F(ProcessBase, NewProcessAndLayoutOffers)
{
    // A new process already has port 0, with one layout change pending, and keeps placeholder
    // rates until its first block takes the rate of its input.
    Sink d(lists);
    EXPECT_EQ(d.portCount(), 1);
    EXPECT_EQ(d.portAt(0)->id, 0u);
    EXPECT_EQ(d.portAt(0)->layoutChanges, 1u);
    EXPECT_EQ(d.getChangeCounter(), 1u);
    EXPECT_EQ(d.getOutputLayoutCount(), 0u);
    EXPECT_EQ(d.getSampleRate(), 1.0);
    EXPECT_EQ(d.getOutputRate(), 44100.0);

    Source a(lists, 48000, {{0, 0, 0}, {1, 0, 0}});
    a.addOutputLink(&d, 0, 0);
    EXPECT_EQ(d.getChangeCounter(), 2u);
    a.offer(a.layout); // the same layout and rate again
    EXPECT_EQ(d.getChangeCounter(), 2u);
    // The new link counts as a change although its channel and rate are already known to the sink,
    // because the set of inputs differs.
    Source b(lists, 48000, {{0, 0, 0}});
    b.addOutputLink(&d, 0, 0);
    EXPECT_EQ(d.getChangeCounter(), 3u);
    EXPECT_EQ(d.getInputList().count(), 2);
    b.removeOutputLink(&d, 0, 0);
    EXPECT_EQ(d.getChangeCounter(), 4u);
    EXPECT_EQ(d.getInputList().count(), 1);
    b.removeOutputLink(&d, 0, 0); // no such link: nothing
    EXPECT_EQ(d.getChangeCounter(), 4u);

    // The order each block follows: sources produce, the process runs, its input is read, and then
    // the buffers are released. Only the first source is still linked, so it alone has to produce.
    a.produce(kProcessBlock);
    d.processBlock();
    EXPECT_EQ(d.getChangeCounter(), 0u);
    EXPECT_EQ(d.updates, 1);
    EXPECT_FALSE(d.connectionsChanged()); // cleared by the parameter step
    EXPECT_EQ(d.getSampleRate(), 48000.0);
    EXPECT_EQ(d.channelCount(0), 2u);
    EXPECT_NE(d.findPortChannel(0, 1, 0), nullptr);
    EXPECT_EQ(d.findPortChannel(0, 1, 3), nullptr);
    EXPECT_EQ(d.findPortChannel(4, 0, 0), nullptr);
    // Channel 1 holds 2003 at sample 3, while channel 0 holds 1005 at sample 5 in the container
    // test, so a mixed-up channel or offset shows in the number.
    EXPECT_EQ(d.read(0, 1)[3], 2003.0);
    d.releaseBlockBuffers();
}

TEST_F(ProcessBase, LeafOutputTableGrowsPastSixteen)
{
    Source a(lists, 48000, {{0, 0, 0}});
    std::vector<std::unique_ptr<Sink>> sinks;
    for (int i = 0; i < 20; ++i)
    {
        sinks.push_back(std::make_unique<Sink>(lists));
        a.addOutputLink(sinks.back().get(), 0, 0);
    }
    ASSERT_EQ(a.getOutputConnections().count(), 20);
    constant(a, 3.0);
    // One call feeds all 20 sinks. Each sink later gives back only its own share, so the buffer
    // has to stay intact until the last of them has read it.
    a.produce(kProcessBlock);
    for (auto& s : sinks)
    {
        s->processBlock();
        EXPECT_EQ(s->read(0, 0), filled(3.0));
        s->releaseBlockBuffers();
    }
    // Removing a middle link moves the later connections down with their links.
    a.removeOutputLink(sinks[3].get(), 0, 0);
    ASSERT_EQ(a.getOutputConnections().count(), 19);
    // The removal closes the gap in order: index 3 now belongs to the fifth sink. If only the
    // links moved and not their connections, later sinks would be fed through the wrong ones.
    EXPECT_EQ(a.getOutputConnections()[3], sinks[4]->getInputList()[0]);
    EXPECT_TRUE(sinks[3]->getInputList().isEmpty());
}

TEST_F(ProcessBase, ContainerRelaysPortZeroAndMovesLinksToChildren)
{
    Source s(lists, 48000, {{0, 0, 0}});
    BareContainer k(lists);
    Sink d(lists);
    s.addOutputLink(&k, 0, 0);
    k.addOutputLink(&d, 0, 0);
    // Without children the container passes its input on itself, and port 0 keeps a relay link for
    // its output link.
    ASSERT_EQ(k.portAt(0)->links.count(), 1);

    // One block through the relay: the forwarded buffer carries one reference per holder.
    s.produce(kProcessBlock);
    k.processBlock();
    const double* buffer = s.getOutputConnections()[0]->channels[0].buffer;
    // One reference is for the container's own input and one for the sink it was forwarded to. No
    // samples are copied, so the sink reads the source's buffer.
    EXPECT_EQ(refCount(buffer), 2u);
    EXPECT_EQ(k.forwardCount(), 1);
    // The container may release before the sink has run, because the forwarded reference keeps the
    // buffer alive: 2 drops to 1 here and to 0 after the sink's release.
    k.releaseBlockBuffers();
    EXPECT_EQ(refCount(buffer), 1u);
    EXPECT_FALSE(isFree(buffer));
    d.processBlock();
    EXPECT_EQ(d.read(0, 0)[5], 1005.0);
    d.releaseBlockBuffers();
    EXPECT_TRUE(isFree(buffer));

    // The first child takes the link over; the relay goes.
    Source x(lists, 48000, {{0, 0, 0}});
    k.addChild(&x);
    EXPECT_TRUE(k.portAt(0)->links.isEmpty());
    ASSERT_EQ(x.getOutputLinks().count(), 1);
    EXPECT_EQ(x.getOutputLinks()[0].destination, &d);
    ASSERT_EQ(d.getInputList().count(), 1);
    EXPECT_EQ(d.getInputList()[0], x.getOutputConnections()[0]);
    // A later child gets a link of its own to the same destination, so the sink now has one input
    // from each child.
    Source y(lists, 48000, {{1, 0, 0}});
    k.addChild(&y);
    EXPECT_EQ(d.getInputList().count(), 2);

    // The last child gone: port 0 relays again.
    k.removeChild(&x);
    // Relaying resumes only when no child is left, and the sink then has a single input again,
    // from port 0.
    k.removeChild(&y);
    EXPECT_TRUE(x.getOutputLinks().isEmpty());
    EXPECT_EQ(k.portAt(0)->links.count(), 1);
    EXPECT_EQ(d.getInputList().count(), 1);
    EXPECT_EQ(d.getInputList()[0], k.portAt(0)->links[0].connection);

    // disconnect takes the container out: its output links and relays go, its own inputs stay.
    k.disconnect();
    EXPECT_TRUE(k.getOutputLinks().isEmpty());
    EXPECT_TRUE(d.getInputList().isEmpty());
    EXPECT_EQ(k.getInputList().count(), 1);
}

TEST_F(ProcessBase, ShrinkingLayoutIsOfferedDownstream)
{
    Source s(lists, 48000, {{0, 0, 0}, {1, 0, 0}});
    BareContainer k(lists);
    Sink d(lists);
    s.addOutputLink(&k, 0, 0);
    k.addOutputLink(&d, 0, 0);
    // Runs from upstream to downstream. A process that ran before its source would find no data
    // for this block.
    auto block = [&] {
        s.produce(kProcessBlock);
        k.processBlock();
        k.releaseBlockBuffers();
        d.processBlock();
        d.releaseBlockBuffers();
    };
    block();
    EXPECT_EQ(d.channelCount(0), 2u);
    EXPECT_EQ(k.portAt(0)->links[0].connection->channelCount, 2u);

    // The offer reaches the container at once and raises its change counter, but the sink learns
    // of it only when the container runs its next block. The steps are therefore written out below
    // instead of calling block.
    s.offer({{0, 0, 0}});
    EXPECT_GT(k.getChangeCounter(), 0u);
    s.produce(kProcessBlock);
    k.processBlock();
    EXPECT_EQ(k.portAt(0)->channelCount, 1u);
    EXPECT_EQ(k.portAt(0)->layoutChanges, 0u); // offered and settled
    EXPECT_EQ(k.portAt(0)->links[0].connection->channelCount, 1u);
    EXPECT_GT(d.getChangeCounter(), 0u);
    k.releaseBlockBuffers();
    d.processBlock();
    EXPECT_EQ(d.channelCount(0), 1u);
    // The sink's table keeps its second descriptor after the shrink and marks it unused with
    // channel -1, so code walking the descriptors has to go by channelCount or check for -1.
    EXPECT_EQ(d.portAt(0)->descriptors[1].channel, -1);
    d.releaseBlockBuffers();
}

TEST_F(ProcessBase, PortOtherThanZeroGoesAtTheNextBlock)
{
    Source main(lists, 48000, {{0, 0, 0}});
    Source side(lists, 48000, {{0, 0, 0}});
    Sink d(lists);
    main.addOutputLink(&d, 0, 0);
    // Linking to a port that does not exist yet creates it.
    side.addOutputLink(&d, 1, 0);
    ASSERT_EQ(d.portCount(), 2);
    main.produce(kProcessBlock);
    side.produce(kProcessBlock);
    d.processBlock();
    d.releaseBlockBuffers();
    EXPECT_EQ(d.portCount(), 2);

    side.removeOutputLink(&d, 1, 0);
    EXPECT_EQ(d.portCount(), 2); // still there until the block
    main.produce(kProcessBlock);
    // The block is what removes the port that lost its last link. Port 0 is exempt: a new process
    // has it without any input.
    d.processBlock();
    d.releaseBlockBuffers();
    EXPECT_EQ(d.portCount(), 1);
    EXPECT_EQ(d.findPort(1), nullptr);
}

TEST_F(ProcessBase, CombinationModes)
{
    struct SCase
    {
        const char* mode;
        std::vector<double> inputs;
        double expected;
    };
    // An empty mode sums. The powers of two make a missing or doubled input visible, as in 1 + 2 +
    // ... + 256 = 511, and the two negative values show that "max" does not start from 0. The
    // cases run with 2, 3, 4, 5 and 9 inputs.
    const SCase cases[] = {
        {"", {1.5, 4.0}, 5.5},           {"max", {1.5, 4.0}, 4.0},
        {"max", {-3.0, -7.0}, -3.0},     {"avg", {1.5, 4.0}, 2.75},
        {"sum", {1, 2, 4, 8, 16}, 31.0}, {"", {1, 2, 4, 8, 16, 32, 64, 128, 256}, 511.0},
        {"max", {1, 9, 4, 8, 2}, 9.0},   {"avg", {1, 2, 3, 4, 5}, 3.0},
        {"", {1, 2, 4}, 7.0},            {"avg", {1, 2, 4, 8}, 3.75},
    };
    for (const SCase& c : cases)
    {
        CAudioProcessDef* def = definition({{"input-combo-mode", c.mode}});
        Sink d(lists);
        d.setDefinition(def);
        std::vector<std::unique_ptr<Source>> sources;
        for (double v : c.inputs)
        {
            sources.push_back(std::make_unique<Source>(lists, 48000, std::vector<SChannel>{{0, 0, 0}}));
            constant(*sources.back(), v);
            sources.back()->addOutputLink(&d, 0, 0);
        }
        // The second block shows that combining starts afresh: a sum added onto the previous
        // result would give 11 instead of 5.5.
        for (int block = 0; block < 2; ++block)
        {
            for (auto& s : sources)
                s->produce(kProcessBlock);
            d.processBlock();
            EXPECT_EQ(d.read(0, 0), filled(c.expected)) << c.mode << " " << c.inputs.size();
            d.releaseBlockBuffers();
        }
        // Everything went back: each source buffer and the combined buffer.
        for (auto& s : sources)
            EXPECT_TRUE(isFree(s->getOutputConnections()[0]->channels[0].buffer));
        // A reference left over from either block would keep one of these buffers from being free.
        EXPECT_TRUE(isFree(d.portAt(0)->descriptors[0].buffer));
    }
}

TEST_F(ProcessBase, CombinedChannelIsForwardedWithItsReference)
{
    CAudioProcessDef* def = definition({{"input-combo-mode", "max"}});
    Source a(lists, 48000, {{0, 0, 0}});
    Source b(lists, 48000, {{0, 0, 0}});
    constant(a, 2.0);
    constant(b, 5.0);
    BareContainer k(lists);
    k.setDefinition(def);
    Sink d1(lists), d2(lists);
    a.addOutputLink(&k, 0, 0);
    b.addOutputLink(&k, 0, 0);
    k.addOutputLink(&d1, 0, 0);
    k.addOutputLink(&d2, 0, 0);
    a.produce(kProcessBlock);
    b.produce(kProcessBlock);
    k.processBlock();
    const double* combined = k.portAt(0)->descriptors[0].buffer;
    // The container holds one reference to the combined buffer and each of the two sinks one. They
    // go one at a time, 3 to 2 to 1 to 0, and only the last release frees the buffer.
    EXPECT_EQ(refCount(combined), 3u);
    k.releaseBlockBuffers();
    d1.processBlock();
    d2.processBlock();
    EXPECT_EQ(d1.read(0, 0), filled(5.0));
    EXPECT_EQ(d2.read(0, 0), filled(5.0));
    d1.releaseBlockBuffers();
    EXPECT_FALSE(isFree(combined));
    d2.releaseBlockBuffers();
    EXPECT_TRUE(isFree(combined));
}

TEST_F(ProcessBase, TimersAndParameterStep)
{
    Source s(lists, 1000, {{0, 0, 0}}); // 64 samples at 1 kHz: 0.064 s a block
    Sink d(lists);
    s.addOutputLink(&d, 0, 0);
    uint8_t now = 0, later = 0;
    int startedIn = -1;
    // The timers start in the first update only. Without the check on startedIn each later update
    // would start them again and they would never run out.
    d.onUpdate = [&](Sink& self) {
        if (startedIn < 0)
        {
            startedIn = self.updates;
            self.startTimer(0.0, &now);
            self.startTimer(0.1, &later);
        }
    };
    auto block = [&] {
        s.produce(kProcessBlock);
        d.processBlock();
        d.releaseBlockBuffers();
    };
    block(); // connections: update 1 starts the timers
    EXPECT_EQ(d.updates, 1);
    EXPECT_EQ(d.activeTimerCount(), 2);
    // A running timer keeps the parameters marked as changed, so each following block updates even
    // if no timer fires in it. That is how the count reaches 4 after four blocks.
    EXPECT_TRUE(d.paramsChanged());
    block(); // the 0 s timer fires; the other drops to 0.036 s
    EXPECT_EQ(d.updates, 2);
    EXPECT_EQ(now, 1);
    EXPECT_EQ(later, 0);
    block(); // -0.028 s
    EXPECT_EQ(later, 0);
    // A timer is tested before the block's time is taken off. The 0.1 s one has 0.036 s left after
    // the second block and -0.028 s after the third, so it is first found expired in the fourth.
    block(); // fires
    EXPECT_EQ(later, 1);
    EXPECT_EQ(d.updates, 4);
    EXPECT_EQ(d.activeTimerCount(), 0);
    EXPECT_FALSE(d.paramsChanged());
    block(); // nothing changed: no update
    EXPECT_EQ(d.updates, 4);

    // Records are reused: 40 timers need two chunks, and run out again.
    std::vector<uint8_t> flags(40, 0);
    for (uint8_t& f : flags)
        EXPECT_TRUE(d.startTimer(0.0, &f));
    // The timers write through the addresses of the flags, so the vector must not be resized while
    // they run.
    EXPECT_EQ(d.activeTimerCount(), 40);
    *d.paramsChangedFlag() = 1;
    // One block is enough for all 40, since none of them has any time left to run.
    block();
    EXPECT_EQ(d.activeTimerCount(), 0);
    EXPECT_EQ(std::vector<uint8_t>(40, 1), flags);
}

TEST_F(ProcessBase, BindingOutcomes)
{
    CAudioProcessDef* def = definition();
    child(def, "audio:param", "aliased", gainParam("0", false));
    auto* local = child<ulm::CAudioParamDef>(def, "audio:param", "local", gainParam("6", false));
    child(def, "audio:param", "global", gainParam("0", true));
    // Kept in a variable because this allocation is bound a second time below, directly and not by
    // its index.
    auto* a0 = child<ulm::CAudioParamAllocDef>(def, "audio:param-alloc", "a0", {{"param-name", "aliased"}, {"index", "0"}});
    child(def, "audio:param-alloc", "a1", {{"param-name", "local"}, {"index", "1"}, {"use-all-groups", "true"}});
    child(def, "audio:param-alloc", "a2", {{"param-name", "unknown"}, {"index", "2"}});
    child(def, "audio:param-alloc", "a3", {{"param-name", "global"}, {"index", "3"}, {"use-all-elements", "true"}});
    collect(def);

    const CString name("plugin.modMain.proc");
    // The alias is set before the binding and uses the full name, that is the process's name, a
    // dot and the parameter's name, because the binding looks the parameter up that way.
    collector.addAlias(CString("plugin.modMain.proc.aliased"), CString("plugin.target"));
    ulm::CAudioParam* target = collector.findParam(CString("plugin.target"));
    Sink d(lists);
    d.setDefinition(def);
    d.setContext(&context);
    d.setFullName(&name);
    d.setGroupIndex(2);
    d.setIndex(1);

    // Starting from null makes it possible to tell a binding that set nothing from one that set
    // the shared empty values.
    const ulm::CAudioParamStorage* values[5] = {};
    uint32_t masks[5] = {};
    for (int32_t i = 0; i < 5; ++i)
        d.bindParamAllocByIndex(i, values[i], &masks[i]);
    EXPECT_EQ(values[0], &target->audioValues()); // the alias binds live although the declaration is local
    // A local declaration without an alias has no live parameter behind it, so the process reads
    // the declared defaults directly.
    EXPECT_EQ(values[1], &local->getInfo().defaults);
    // An unknown name gives the shared empty storage and not null, so the process can read from it
    // without a check. That its format is not set tells it apart from real values.
    EXPECT_EQ(values[2], &CAudioProcessBase::emptyValues());
    EXPECT_FALSE(values[2]->isFormatSet());
    EXPECT_EQ(values[3], &collector.findParam(CString("plugin.modMain.proc.global"))->audioValues());
    EXPECT_EQ(values[4], nullptr); // no allocation 4: untouched
    // The alias and the global parameter are live and get a listener each. The local and the
    // unknown one have nothing to listen to, so their masks are kept in a separate list, to be set
    // and cleared by the process itself.
    EXPECT_EQ(d.listenerLinkCount(), 2);
    EXPECT_EQ(d.unboundMaskCount(), 2);

    // The links subscribe with the process's group and index unless the allocation says all.
    d.bindParamAlloc(*a0, values[4], &masks[4]);
    EXPECT_EQ(d.listenerLinkCount(), 3);

    // A refresh sets every mask; the step clears the live ones and the unbound ones.
    Source s(lists, 48000, {{0, 0, 0}});
    s.addOutputLink(&d, 0, 0);
    uint32_t seen[5] = {};
    // The masks have to be copied during the update, because the step clears them before
    // processBlock returns.
    d.onUpdate = [&](Sink&) { std::copy(masks, masks + 5, seen); };
    s.produce(kProcessBlock);
    d.processBlock();
    d.releaseBlockBuffers();
    for (uint32_t m : seen)
        EXPECT_EQ(m, ~0u);
    for (uint32_t m : masks)
        EXPECT_EQ(m, 0u);

}

TEST_F(ProcessBase, RemapsLiveAsLongAsTheirProcesses)
{
    const CString alias("plugin.p.mode"), target("plugin.os");
    // Held by pointer so that each process can be destroyed at a chosen moment, which is what ends
    // its claim on the remap.
    auto first = std::make_unique<Sink>(lists);
    auto second = std::make_unique<Sink>(lists);
    first->setContext(&context);
    second->setContext(&context);
    first->addRemap(alias, target);
    second->addRemap(alias, target);
    EXPECT_EQ(first->remapCount(), 1);
    EXPECT_TRUE(collector.isRemapped(alias));
    // The alias leads to the very same parameter object as the target, not to a copy.
    EXPECT_EQ(collector.findParamRemapped(alias), collector.findParam(target));
    first.reset();
    EXPECT_TRUE(collector.isRemapped(alias)); // the second process still uses it
    second.reset();
    EXPECT_FALSE(collector.isRemapped(alias));
}

TEST_F(ProcessBase, CreateFilter)
{
    CAudioProcessDef* def = definition();
    // The group adds a level to the names of what lies in it, and the suffix ".comp-params" passed
    // to createFilter stands for it. "hislope" is found within the group, while "^gain" goes up
    // one level to plugin.p.gain.
    ulm::CObject* group = child(def, "core:object", "comp-params", {});
    auto* good = child<ulm::CAudioParamFilterDef>(group, "audio:param-filter-slope", "f",
                                                  {{"src", "hislope"}, {"dst", "^gain"}});
    // Builds "s0,s1,...,s9": ten source names, which is more than a filter takes.
    std::string many;
    for (int i = 0; i < 10; ++i)
        many += (i ? "," : "") + std::string("s") + std::to_string(i);
    auto* bad = child<ulm::CAudioParamFilterDef>(def, "audio:param-filter-invert", "g",
                                                 {{"src", many.c_str()}, {"dst", "out"}});
    collect(def);

    const CString name("plugin.p");
    Sink d(lists);
    d.setDefinition(def);
    d.setContext(&context);
    d.setFullName(&name);
    ulm::CAudioParam* source = param(declare("0"), "plugin.p.comp-params.hislope");
    ulm::CAudioParam* target = param(declare("5"), "plugin.p.gain");

    EXPECT_EQ(message(d.createFilter(*good, CString(".comp-params"))), "");
    EXPECT_EQ(d.filterCount(), 1);
    EXPECT_EQ(source->filterCount(), 1); // attached and run once
    // The target was declared with 5, so reading 1 shows that the filter already ran while it was
    // being created, without waiting for a change of the source.
    EXPECT_EQ(target->values().getElementValue(0, 0, -1.0), 1.0); // a slope of 0 gives a factor of 1

    ulm::CError* error = d.createFilter(*bad, CString());
    ASSERT_NE(error, nullptr);
    const std::string text = cvttest::errorText(error);
    EXPECT_EQ(message(error), "Too many source parameters 10 defined in the param filter.");
    // The full error text also names the place that raised it and the process concerned, which the
    // short message leaves out.
    EXPECT_NE(text.find("Audio/CAudioProcessBase"), std::string::npos);
    EXPECT_NE(text.find("plugin.p"), std::string::npos);
    // The refused filter is not kept: the count is still that of the first one alone.
    EXPECT_EQ(d.filterCount(), 1);
}

} // namespace
