// The component's state: what one instance saves another restores exactly (values, renders, bypass), without
// edits reaching the host while it restores; hostile states and failing host streams are refused and change
// nothing.
#include <gtest/gtest.h>

#include <zlib.h>

#include <array>
#include <cstdio>

#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioPreset.h"
#include "Audio/VST/CAudioWrapperVST3Parameter.h"
#include "Core/CByteBuffer.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "component_test_support.h"
#include "support/user_routing.h"

using namespace producttest;

namespace
{

using ComponentState = ProductTree;

tresult load(CAudioWrapperVST3* c, const std::vector<uint8_t>& bytes, int32 maxPiece = 0)
{
    MemoryStream stream;
    stream.bytes = bytes;
    stream.maxPiece = maxPiece;
    return c->setState(&stream);
}

std::vector<double> hostValues(Component& c)
{
    std::vector<double> v;
    for (ParamID id : kHostIds)
        v.push_back(c.value(id));
    return v;
}

std::vector<std::vector<double>> renderNoise(Component& c, int blocks)
{
    uint32_t seed = 21;
    std::vector<std::vector<double>> all(2);
    for (int b = 0; b < blocks; ++b)
    {
        std::vector<std::vector<double>> out;
        c.block(noiseBlock(2, 512, seed), out);
        for (size_t ch = 0; ch < 2; ++ch)
            all[ch].insert(all[ch].end(), out[ch].begin(), out[ch].end());
    }
    return all;
}

void storeLE32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// A state container around inner bytes, as the component writes one.
std::vector<uint8_t> container(const ulm::CByteBuffer& inner)
{
    ulm::CWriteSeqBuffer buffer;
    EXPECT_EQ(buffer.writeCompressedData(inner, ulm::kPresetContainerId), nullptr);
    ulm::CByteBuffer bytes;
    buffer.getContents(bytes);
    return std::vector<uint8_t>(bytes.data(), bytes.data() + bytes.size());
}

ulm::CByteBuffer innerOf(const std::vector<uint8_t>& state)
{
    ulm::CByteBuffer stateBytes;
    stateBytes.assign(state.data(), uint32_t(state.size()));
    ulm::CMemoryReader reader(stateBytes);
    ulm::CByteBuffer inner;
    ulm::CError* e = reader.readCompressedData(inner, ulm::kPresetContainerId);
    EXPECT_EQ(e, nullptr);
    ulm::CError::release(e);
    return inner;
}

// A header with the given content size and a matching check.
std::vector<uint8_t> withSize(std::vector<uint8_t> state, uint32_t size)
{
    storeLE32(state.data() + 4, size);
    storeLE32(state.data() + 8, uint32_t(adler32(1, state.data() + 4, 4)));
    return state;
}

TEST_F(ComponentState, RestoresValuesAndRendersBitForBit)
{
    Component a;
    ASSERT_EQ(a.component->setParamNormalized(kProgram, a.component->getProgramParameter()->toNormalized(3)),
              kResultOk);
    const double edits[] = {0.0, 0.5, 0.3, 0.6, 0.0, 0.7, 0.4};
    for (size_t i = 0; i < std::size(kHostIds); ++i)
        ASSERT_EQ(a.component->setParamNormalized(kHostIds[i], edits[i]), kResultOk);
    const std::vector<uint8_t> state = savedState(a.component);
    ASSERT_FALSE(state.empty());

    Component b;
    b.handler.clear();
    ASSERT_EQ(load(b.component, state), kResultOk);
    b.loop->pump();
    EXPECT_TRUE(callsOf(b.handler, Kind::performEdit).empty());
    EXPECT_TRUE(callsOf(b.handler, Kind::beginEdit).empty());
    // The host reads the values again after its restore by itself: no restart, which from inside setState would
    // hang a host that holds a lock of its own meanwhile.
    EXPECT_TRUE(callsOf(b.handler, Kind::restartComponent).empty());
    // The state is the current preset, not the program's number: the values and the preset's name travel,
    // exactly (the same bytes come back); the host sees them normalised again from the stored values.
    EXPECT_EQ(savedState(b.component), state);
    const std::vector<double> va = hostValues(a), vb = hostValues(b);
    for (size_t i = 0; i < va.size(); ++i)
        EXPECT_NEAR(vb[i], va[i], 1e-12) << "host parameter " << kHostIds[i];

    a.start(48000.0);
    b.start(48000.0);
    EXPECT_EQ(renderNoise(a, 24), renderNoise(b, 24));
}

// What each program of the session holds, as the registry hands it out.
std::vector<std::vector<uint8_t>> programs(CAudioWrapperVST3* c)
{
    ulm::CAudioParamRegistry* registry = c->getMasterRegistry();
    std::vector<std::vector<uint8_t>> out;
    for (int32_t i = 0; i < registry->getProgramCount(); ++i)
    {
        ulm::CWriteSeqBuffer bytes;
        EXPECT_EQ(registry->acquirePreset(false, i, -1, bytes), nullptr);
        ulm::CByteBuffer content;
        bytes.getContents(content);
        out.emplace_back(content.data(), content.data() + content.size());
    }
    return out;
}

// The state names the program it was saved on: a fresh instance restores into that program and selects it,
// and the other programs keep their names and values. A state without that item (as saved before) restores into
// the current program, and the container stays first so that a reader that knows only it reads it as before.
TEST_F(ComponentState, RestoresIntoTheProgramItWasSavedOn)
{
    Component a;
    ASSERT_EQ(a.component->setParamNormalized(kProgram, a.component->getProgramParameter()->toNormalized(3)),
              kResultOk);
    ASSERT_EQ(a.component->setParamNormalized(kThreshold, 0.3), kResultOk);
    const std::vector<uint8_t> state = savedState(a.component);
    const std::vector<uint8_t> containerOnly(state.begin(), state.end() - 12);
    EXPECT_EQ(container(innerOf(state)), containerOnly);

    Component fresh;
    const auto untouched = programs(fresh.component);
    Component b;
    ASSERT_EQ(load(b.component, state), kResultOk);
    b.loop->pump();
    ulm::CAudioParamRegistry* registry = b.component->getMasterRegistry();
    EXPECT_EQ(registry->getCurrentProgram(), 3);
    EXPECT_EQ(b.value(kProgram), b.component->getProgramParameter()->toNormalized(3));
    EXPECT_EQ(ulm_test::text8(registry->getProgramName(0)), "Brc3:Default");
    EXPECT_EQ(ulm_test::text8(registry->getProgramName(3)), "Brc3:Fast Pump");
    EXPECT_NEAR(b.value(kThreshold), 0.3, 1e-12);
    const auto restored = programs(b.component);
    ASSERT_EQ(restored.size(), untouched.size());
    for (size_t i = 0; i < restored.size(); ++i)
    {
        if (i != 3)
        {
            EXPECT_EQ(restored[i], untouched[i]) << "program " << i;
        }
    }
    EXPECT_EQ(savedState(b.component), state);

    // Without the item: today's behaviour, into the current program.
    Component c;
    ASSERT_EQ(load(c.component, containerOnly), kResultOk);
    EXPECT_EQ(c.component->getMasterRegistry()->getCurrentProgram(), 0);
    EXPECT_EQ(ulm_test::text8(c.component->getMasterRegistry()->getProgramName(0)), "Brc3:Fast Pump");
    EXPECT_NEAR(c.value(kThreshold), 0.3, 1e-12);

    // An item naming no program of the session, or of another kind, is passed over.
    for (uint32_t index : {99u, 0xFFFFFFFFu})
    {
        std::vector<uint8_t> odd = state;
        storeLE32(odd.data() + odd.size() - 4, index);
        Component d;
        ASSERT_EQ(load(d.component, odd), kResultOk);
        EXPECT_EQ(d.component->getMasterRegistry()->getCurrentProgram(), 0) << index;
    }
}

TEST_F(ComponentState, BypassPersists)
{
    Component a;
    ASSERT_EQ(a.component->setParamNormalized(kBypass, 1.0), kResultOk);
    Component b;
    ASSERT_EQ(load(b.component, savedState(a.component)), kResultOk);
    EXPECT_EQ(b.value(kBypass), 1.0);
}

// Bypass is one value for every channel group. A state that holds values for other groups too (as a group's
// editor switch once stored them) loads as its first group's value alone: a group stored bypassed there neither
// plays dry nor comes back with the next save.
TEST_F(ComponentState, AStatesBypassOfOtherGroupsIsIgnored)
{
    const struct
    {
        double group0, group1;
    } cases[] = {{0.0, 1.0}, {1.0, 0.0}, {1.0, 1.0}};
    const std::vector<double> dualMonoIn{1, 2, 0, 0, 0, 0, 0, 0}, dualMono{0, 1, 2, 2, 3, 3, 4, 4};
    for (const auto& k : cases)
    {
        SCOPED_TRACE(std::to_string(k.group0) + " " + std::to_string(k.group1));
        std::vector<uint8_t> state;
        {
            Component a;
            ulm::CAudioParamCollector& collector = *a.component->getParamCollector();
            ASSERT_TRUE(ulm::test::setUserRouting(collector, dualMonoIn, dualMonoIn, dualMono));
            for (int32_t g : {0, 1}) // deep in both groups, so that a compressed channel is far from its input
                ASSERT_TRUE(ulm::test::setMainElements(collector, "modBrindlecrest.threshold", g, {-40.0}));
            ASSERT_TRUE(ulm::test::setMainElements(collector, "bypass-enable", 0, {k.group0}));
            ASSERT_TRUE(ulm::test::setMainElements(collector, "bypass-enable", 1, {k.group1}));
            ASSERT_EQ(collector.findParam(ulm::CString("plugin.modMain.bypass-enable"))->values().groupCount(), 2);
            state = savedState(a.component);
        }
        Component b;
        ASSERT_EQ(load(b.component, state), kResultOk);
        EXPECT_EQ(b.value(kBypass), k.group0);
        const ulm::CAudioParam* bypass =
            b.component->getParamCollector()->findParam(ulm::CString("plugin.modMain.bypass-enable"));
        EXPECT_EQ(bypass->values().groupCount(), 1);
        b.start(48000.0);
        const std::vector<std::vector<double>> out = renderNoise(b, 20);
        b.loop->pump();
        const uint32 latency = b.component->getLatencySamples();
        ASSERT_GT(latency, 0u);
        uint32_t seed = 21;
        std::vector<std::vector<double>> in(2);
        for (int block = 0; block < 20; ++block)
        {
            const auto noise = noiseBlock(2, 512, seed);
            for (size_t ch = 0; ch < 2; ++ch)
                in[ch].insert(in[ch].end(), noise[ch].begin(), noise[ch].end());
        }
        // Past the latency and a fade: each channel is its input delayed, or compressed.
        for (size_t ch = 0; ch < 2; ++ch)
        {
            double off = 0.0;
            for (size_t i = 4096; i < out[ch].size(); ++i)
                off = std::max(off, std::abs(out[ch][i] - in[ch][i - latency]));
            if (k.group0 != 0.0)
                EXPECT_LT(off, 1e-6) << "channel " << ch << " bypassed";
            else
                EXPECT_GT(off, 0.02) << "channel " << ch << " compressed";
        }
    }
}

// Every hostile state is refused and leaves the instance exactly as it was.
TEST_F(ComponentState, HostileStatesChangeNothing)
{
    Component source;
    ASSERT_EQ(source.component->setParamNormalized(kThreshold, 0.8), kResultOk);
    const std::vector<uint8_t> real = savedState(source.component);
    ASSERT_GT(real.size(), 40u);

    std::vector<std::pair<std::string, std::vector<uint8_t>>> cases;
    cases.push_back({"empty", {}});
    for (size_t n = 1; n <= 11; ++n)
        cases.push_back({"first " + std::to_string(n) + " bytes", std::vector<uint8_t>(real.begin(), real.begin() + long(n))});
    std::vector<uint8_t> bank = real;
    storeLE32(bank.data(), ulm::kBankContainerId);
    cases.push_back({"abnk", bank});
    std::vector<uint8_t> badCheck = real;
    badCheck[8] ^= 0x5A;
    cases.push_back({"bad size check", badCheck});
    cases.push_back({"size 0xFFFFFFFF", withSize(real, 0xFFFFFFFFu)});
    const ulm::CByteBuffer inner = innerOf(real);
    cases.push_back({"size beyond the stream", withSize(real, inner.size() + 100000)});
    // The container ends 12 bytes before the state: the program item follows it.
    const size_t zlibEnd = real.size() - 12;
    for (size_t cut : {size_t(12), size_t(13), zlibEnd / 2, zlibEnd - 4, zlibEnd - 1})
        cases.push_back({"zlib cut at " + std::to_string(cut), std::vector<uint8_t>(real.begin(), real.begin() + long(cut))});
    // The preset inside, cut short, or with a count or string length made huge at each place.
    for (uint32_t cut = 0; cut < inner.size(); cut += std::max<uint32_t>(1, inner.size() / 23))
    {
        ulm::CByteBuffer shorter;
        shorter.assign(inner.data(), cut);
        cases.push_back({"preset cut at " + std::to_string(cut), container(shorter)});
    }
    for (uint32_t at = 0; at + 4 <= inner.size() && at < 512; ++at)
        for (uint32_t word : {0xFFFFFFFFu, 0x7FFFFFF0u})
        {
            ulm::CByteBuffer mutated;
            mutated.assign(inner.data(), inner.size());
            storeLE32(mutated.data() + at, word);
            cases.push_back({"preset word " + std::to_string(word) + " at " + std::to_string(at), container(mutated)});
        }

    Component target;
    ASSERT_EQ(target.component->setParamNormalized(kRatio, 0.9), kResultOk);
    const std::vector<uint8_t> before = savedState(target.component);
    const std::vector<double> values = hostValues(target);
    int refused = 0;
    for (const auto& [what, bytes] : cases)
    {
        SCOPED_TRACE(what);
        const tresult result = load(target.component, bytes);
        // A mutation may still be a valid preset (a value changed); anything else is refused and changes nothing.
        if (result == kResultOk && what.rfind("preset word", 0) == 0)
        {
            ASSERT_EQ(load(target.component, before), kResultOk);
            continue;
        }
        ASSERT_EQ(result, kResultFalse);
        ++refused;
        ASSERT_EQ(savedState(target.component), before);
        ASSERT_EQ(hostValues(target), values);
    }
    EXPECT_GT(refused, 30);

    // A host whose stream ends early, at any point, is refused and changes nothing.
    for (size_t end : {size_t(0), size_t(4), size_t(12), size_t(13), zlibEnd / 2, zlibEnd - 1})
    {
        SCOPED_TRACE("stream ends at " + std::to_string(end));
        MemoryStream stream;
        stream.bytes = real;
        stream.maxPiece = 3;
        stream.failAfter = int64(end);
        ASSERT_EQ(target.component->setState(&stream), kResultFalse);
        ASSERT_EQ(savedState(target.component), before);
        ASSERT_EQ(hostValues(target), values);
    }

    // A host that hands the bytes over in small pieces is served.
    EXPECT_EQ(load(target.component, real, 3), kResultOk);
    EXPECT_EQ(target.value(kThreshold), source.value(kThreshold));
}

// States of keys that name nothing of the product: millions are refused at the container's size, hundreds of
// thousands at the entry count, a few thousand because none is known. None makes a parameter or changes a value.
TEST_F(ComponentState, UnknownKeysAreRefusedAndMakeNothing)
{
    Component target;
    ASSERT_EQ(target.component->setParamNormalized(kRatio, 0.9), kResultOk);
    const std::vector<uint8_t> before = savedState(target.component);
    const std::vector<double> values = hostValues(target);
    const uint32_t made = target.component->getParamCollector()->paramCount();
    ulm::CString name;
    {
        ulm::CAudioPreset current;
        const ulm::CByteBuffer inner = innerOf(before);
        ulm::CMemoryReader reader(inner);
        ulm::CError* e = current.read(reader);
        ASSERT_EQ(e, nullptr) << errorText(e);
        name = current.getName();
    }
    for (uint32_t keys : {2500000u, 200000u, 5000u})
    {
        SCOPED_TRACE(keys);
        ulm::CWriteSeqBuffer inner;
        ASSERT_EQ(inner.writeString(name), nullptr);
        ASSERT_EQ(inner.writeU32(keys), nullptr);
        char key[16];
        for (uint32_t i = 0; i < keys; ++i)
        {
            std::snprintf(key, sizeof key, "k%07u", i);
            ASSERT_EQ(inner.writeString(ulm::CString(key)), nullptr);
            ASSERT_EQ(inner.writeU32(0), nullptr);
        }
        ulm::CByteBuffer bytes;
        inner.getContents(bytes);
        ASSERT_EQ(load(target.component, container(bytes)), kResultFalse);
        EXPECT_EQ(target.component->getParamCollector()->paramCount(), made);
        ASSERT_EQ(savedState(target.component), before);
        ASSERT_EQ(hostValues(target), values);
    }
}

TEST_F(ComponentState, FailingWritesAreNotReportedSaved)
{
    Component c;
    for (int64 limit : {int64(0), int64(11), int64(12), int64(30)})
    {
        MemoryStream stream;
        stream.writeLimit = limit;
        EXPECT_EQ(c.component->getState(&stream), kResultFalse) << limit;
    }
    EXPECT_EQ(c.component->getState(nullptr), kResultFalse);
    EXPECT_EQ(c.component->setState(nullptr), kResultFalse);
}

} // namespace

namespace
{

// The host switches programs through the program parameter: the parameters take the program's values, and the
// host hears nothing back of its own parameter (no gesture on 999, no list notice, no restart), whichever way it
// switches; the other host parameters reach it as edits of their own.
TEST_F(ComponentState, HostProgramSwitchesAreNotEchoed)
{
    Component c;
    c.handler.offerUnitHandler(true);
    c.start(44100.0);
    auto* program = c.component->getProgramParameter();
    ASSERT_NE(program, nullptr);
    ASSERT_GE(program->programCount(), 3);
    std::vector<std::vector<double>> seen;
    for (int32 index : {1, 2, 0, 2})
    {
        c.handler.clear();
        const double v = program->toNormalized(index);
        ASSERT_EQ(c.component->setParamNormalized(kProgram, v), kResultTrue);
        c.loop->pump();
        for (const Call& call : c.handler.calls())
            if (call.id == int32(kProgram) || call.kind == Kind::restartComponent ||
                call.kind == Kind::notifyProgramListChange)
                ADD_FAILURE() << "program " << index << ": a call back of kind " << int(call.kind) << " on "
                              << call.id;
        EXPECT_EQ(c.component->getMasterRegistry()->getCurrentProgram(), index);
        EXPECT_EQ(c.value(kProgram), v);
        // What the host reads is what the parameters hold.
        for (ParamID id : kHostIds)
            EXPECT_EQ(c.value(id), c.component->getHostParameter(id)->hostParam().getNormValue()) << id;
        seen.push_back(hostValues(c));
    }
    EXPECT_NE(seen[0], seen[2]) << "the programs chosen differ";
    EXPECT_EQ(seen[1], seen[3]);
}

} // namespace
