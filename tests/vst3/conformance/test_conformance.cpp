// What every effect must do for a host, run on each subject of Vst3Conformance.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <thread>

#include "pluginterfaces/vst/vstspeaker.h"
#include "public.sdk/source/common/memorystream.h"
#include "support/rt_counter.h"
#include "vst3_conformance.h"

namespace ulm::test {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

// The list gets one entry per index, in index order. A failed getParameterInfo marks the test as
// failed but still adds its zero-filled info, so positions keep matching the controller's indexes.
std::vector<ParameterInfo> parametersOf(IEditController* controller)
{
    std::vector<ParameterInfo> out;
    for (int32 i = 0; i < controller->getParameterCount(); ++i)
    {
        ParameterInfo info{};
        EXPECT_EQ(controller->getParameterInfo(i, info), kResultOk);
        out.push_back(info);
    }
    return out;
}

// The bypass parameter's id (the suite requires exactly one).
ParamID bypassId(IEditController* controller)
{
    // The first match wins, so a second bypass parameter goes unnoticed here;
    // ParameterScanAndTextRoundTrip is the test that counts them.
    for (const ParameterInfo& p : parametersOf(controller))
        if (p.flags & ParameterInfo::kIsBypass)
            return p.id;
    ADD_FAILURE() << "no bypass parameter";
    // ADD_FAILURE does not leave the function, so the caller goes on with id 0 in a test that
    // already counts as failed.
    return 0;
}

// Non-default points for every automatable parameter other than bypass, at offset 0.
std::vector<RenderOptions::Point> nonDefaultPoints(IEditController* controller)
{
    // The value is picked from the far side of the middle, so it lies at least 0.2 from the
    // default: a default of 0.8 gives 0.3, a default of 0.5 gives 0.7. The list is empty when
    // bypass is the only writable automatable parameter, and callers that need one point then fall
    // back to bypass.
    std::vector<RenderOptions::Point> points;
    for (const ParameterInfo& p : parametersOf(controller))
        if ((p.flags & ParameterInfo::kCanAutomate) && !(p.flags & ParameterInfo::kIsBypass) &&
            !(p.flags & ParameterInfo::kIsReadOnly))
            points.push_back({p.id, 0, p.defaultNormalizedValue > 0.5 ? 0.3 : 0.7});
    return points;
}

// The sample sizes the processor takes, 32-bit first.
std::vector<int32> sampleSizesOf(IAudioProcessor* processor)
{
    // Any answer other than kResultTrue drops the size, so a subject that takes 32-bit only makes
    // the loops over this list run once.
    std::vector<int32> sizes;
    for (int32 size : {kSample32, kSample64})
        if (processor->canProcessSampleSize(size) == kResultTrue)
            sizes.push_back(size);
    return sizes;
}

// Reads each class as PClassInfo, PClassInfo2 and PClassInfoW and compares the fields they share,
// because a host may use whichever of the three it knows.
TEST_P(Vst3Conformance, FactoryAndClassInformationAgree)
{
    IPluginFactory* factory = m_module->factory();
    PFactoryInfo info;
    ASSERT_EQ(factory->getFactoryInfo(&info), kResultOk);
    EXPECT_GT(std::strlen(info.vendor), 0u);
    EXPECT_TRUE(info.flags & PFactoryInfo::kUnicode);

    FUnknownPtr<IPluginFactory3> factory3(factory);
    // The pointer is null when the query fails, and the loop below calls through it, so the test
    // has to end here.
    ASSERT_TRUE(factory3) << "IPluginFactory3 missing";
    const int32 n = factory->countClasses();
    ASSERT_GE(n, 1);
    std::set<std::string> cids;
    for (int32 i = 0; i < n; ++i)
    {
        PClassInfo c1;
        PClassInfo2 c2;
        PClassInfoW cw;
        ASSERT_EQ(factory->getClassInfo(i, &c1), kResultOk);
        ASSERT_EQ(factory3->getClassInfo2(i, &c2), kResultOk);
        ASSERT_EQ(factory3->getClassInfoUnicode(i, &cw), kResultOk);
        // insert().second is false when the id is already in the set, which is how two classes
        // with one id are caught.
        EXPECT_TRUE(cids.insert(vst3host::cidToHex(c1.cid)).second) << "class id twice";
        // Class ids are 16 raw bytes that may contain zeros, so they are compared as memory and
        // not as strings.
        EXPECT_EQ(std::memcmp(c1.cid, c2.cid, 16), 0);
        EXPECT_EQ(std::memcmp(c1.cid, cw.cid, 16), 0);
        EXPECT_STREQ(c1.category, c2.category);
        EXPECT_STREQ(c1.name, c2.name);
        // The wide fields are UTF-16, so they are converted to UTF-8 before being compared with
        // the narrow ones.
        EXPECT_EQ(vst3host::toUtf8(cw.name, PClassInfo::kNameSize), c2.name);
        EXPECT_EQ(vst3host::toUtf8(cw.version, PClassInfo2::kVersionSize), c2.version);
        EXPECT_STREQ(cw.subCategories, c2.subCategories);
        EXPECT_EQ(std::strncmp(c2.sdkVersion, "VST 3", 5), 0) << c2.sdkVersion;
        EXPECT_EQ(c1.cardinality, PClassInfo::kManyInstances);
        EXPECT_GT(std::strlen(c1.name), 0u);
    }
    // Valid indexes are 0 to n - 1. With two classes, -1 and 2 are the nearest wrong ones, and
    // both have to be refused with kInvalidArgument rather than read past the class table.
    PClassInfo none;
    PClassInfo2 none2;
    PClassInfoW noneW;
    EXPECT_EQ(factory->getClassInfo(-1, &none), kInvalidArgument);
    EXPECT_EQ(factory->getClassInfo(n, &none), kInvalidArgument);
    EXPECT_EQ(factory3->getClassInfo2(n, &none2), kInvalidArgument);
    EXPECT_EQ(factory3->getClassInfoUnicode(n, &noneW), kInvalidArgument);
}

TEST_P(Vst3Conformance, CreateInstanceAnswersTheAskedInterface)
{
    IPluginFactory* factory = m_module->factory();
    PClassInfo info;
    ASSERT_EQ(factory->getClassInfo(m_class, &info), kResultOk);
    // The same class id is asked for all three interfaces, so component, processor and controller
    // must be reachable from one class. A subject with a separate controller class would fail
    // here.
    for (const FUID* iid : {&IComponent::iid, &IAudioProcessor::iid, &IEditController::iid})
    {
        void* obj = nullptr;
        ASSERT_EQ(factory->createInstance(info.cid, *iid, &obj), kResultOk);
        ASSERT_NE(obj, nullptr);
        // The pointer is the asked interface: querying it again for that interface gives the same pointer.
        auto* unknown = static_cast<FUnknown*>(obj);
        void* again = nullptr;
        // createInstance and queryInterface each hand over a reference, so the object is released
        // twice below: once for the second pointer, once for the first.
        ASSERT_EQ(unknown->queryInterface(*iid, &again), kResultOk);
        EXPECT_EQ(again, obj);
        static_cast<FUnknown*>(again)->release();
        unknown->release();
    }
    TUID unknownCid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // The pointer starts as a non-null dummy, so finding nullptr afterwards proves that the
    // factory cleared it on failure. Starting from nullptr would prove nothing.
    void* obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->createInstance(unknownCid, IComponent::iid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    // A known class asked for an interface it lacks.
    obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->createInstance(info.cid, IPluginFactory::iid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
}

// Runs the whole life cycle on one object, to show that terminate leaves nothing behind that makes
// the next initialize fail or add its buses and parameters a second time.
TEST_P(Vst3Conformance, InitializeAndTerminateThreeTimes)
{
    IPluginFactory* factory = m_module->factory();
    PClassInfo info;
    ASSERT_EQ(factory->getClassInfo(m_class, &info), kResultOk);
    void* obj = nullptr;
    ASSERT_EQ(factory->createInstance(info.cid, IComponent::iid, &obj), kResultOk);
    auto* component = static_cast<IComponent*>(obj);
    // Declared outside the loop so that the host context outlives each initialize and terminate
    // pair that uses it.
    Steinberg::Vst::HostApplication host;
    int32 buses = -1, params = -1;
    for (int round = 0; round < 3; ++round)
    {
        ASSERT_EQ(component->initialize(&host), kResultOk) << round;
        FUnknownPtr<IEditController> controller(component);
        ASSERT_TRUE(controller);
        const int32 b = component->getBusCount(kAudio, kInput) + component->getBusCount(kAudio, kOutput) +
                        component->getBusCount(kEvent, kInput) + component->getBusCount(kEvent, kOutput);
        const int32 p = controller->getParameterCount();
        // The first round has nothing to compare with; buses and params still hold their -1 start
        // values.
        if (round > 0)
        {
            EXPECT_EQ(b, buses);
            EXPECT_EQ(p, params);
        }
        buses = b;
        params = p;
        EXPECT_EQ(component->terminate(), kResultOk);
    }
    // The sum covers audio and event buses in both directions; one audio input and one audio
    // output already give 2.
    EXPECT_GE(buses, 2);
    component->release();
}

TEST_P(Vst3Conformance, BusInformationAndActivationCheckTheirIndex)
{
    auto instance = newInstance();
    ASSERT_TRUE(instance);
    IComponent* component = instance->component();
    ASSERT_GE(component->getBusCount(kAudio, kInput), 1);
    ASSERT_GE(component->getBusCount(kAudio, kOutput), 1);
    for (MediaType type : {kAudio, kEvent})
        for (BusDirection dir : {kInput, kOutput})
        {
            // The count may be 0, as for events on a plain audio effect. The inner loop is then
            // skipped, but the checks after it still run, with index 0 as the first one out of
            // range.
            const int32 n = component->getBusCount(type, dir);
            for (int32 i = 0; i < n; ++i)
            {
                BusInfo info{};
                ASSERT_EQ(component->getBusInfo(type, dir, i, info), kResultTrue);
                EXPECT_EQ(info.mediaType, type);
                EXPECT_EQ(info.direction, dir);
                EXPECT_GT(vst3host::toUtf8(info.name, 128).size(), 0u);
                if (type == kAudio)
                {
                    // The channel count is reported in two places, BusInfo and the speaker
                    // arrangement. A host may size its buffers from either, so they have to agree.
                    SpeakerArrangement arr = 0;
                    ASSERT_EQ(instance->processor()->getBusArrangement(dir, i, arr), kResultTrue);
                    EXPECT_EQ(info.channelCount, vst3host::channelCountOf(arr));
                }
                EXPECT_EQ(component->activateBus(type, dir, i, true), kResultTrue);
            }
            BusInfo info{};
            EXPECT_EQ(component->getBusInfo(type, dir, -1, info), kInvalidArgument);
            EXPECT_EQ(component->getBusInfo(type, dir, n, info), kInvalidArgument);
            EXPECT_EQ(component->activateBus(type, dir, -1, true), kInvalidArgument);
            EXPECT_EQ(component->activateBus(type, dir, n, true), kInvalidArgument);
        }
    SpeakerArrangement arr = 0;
    EXPECT_EQ(instance->processor()->getBusArrangement(kInput, component->getBusCount(kAudio, kInput), arr),
              kInvalidArgument);
    // MediaType(7) is neither audio nor event. Such a type has no buses, so even index 0 is out of
    // range for it.
    EXPECT_EQ(component->getBusCount(MediaType(7), kInput), 0);
    BusInfo info{};
    EXPECT_EQ(component->getBusInfo(MediaType(7), kInput, 0, info), kInvalidArgument);
}

TEST_P(Vst3Conformance, ArrangementsAcceptedRefusedAndReadBack)
{
    auto instance = newInstance();
    ASSERT_TRUE(instance);
    IComponent* component = instance->component();
    IAudioProcessor* processor = instance->processor();
    // Collects the arrangements of one direction and checks on the way that the bus information
    // follows them. It runs again after each kind of request, so a change that updates only one of
    // the two is caught.
    auto readBack = [&](BusDirection dir) {
        std::vector<SpeakerArrangement> out;
        for (int32 i = 0; i < component->getBusCount(kAudio, dir); ++i)
        {
            SpeakerArrangement arr = 0;
            EXPECT_EQ(processor->getBusArrangement(dir, i, arr), kResultTrue);
            BusInfo info{};
            EXPECT_EQ(component->getBusInfo(kAudio, dir, i, info), kResultTrue);
            EXPECT_EQ(info.channelCount, vst3host::channelCountOf(arr));
            out.push_back(arr);
        }
        return out;
    };
    std::vector<SpeakerArrangement> ins = readBack(kInput), outs = readBack(kOutput);
    // The arrangements the plug-in declares are taken unchanged.
    EXPECT_EQ(processor->setBusArrangements(ins.data(), int32(ins.size()), outs.data(), int32(outs.size())),
              kResultTrue);
    EXPECT_EQ(readBack(kInput), ins);
    EXPECT_EQ(readBack(kOutput), outs);
    // Nothing on either side, and stereo into 7.1, are not taken as asked; what was taken reads back.
    EXPECT_NE(processor->setBusArrangements(nullptr, 0, nullptr, 0), kResultTrue);
    SpeakerArrangement stereo = SpeakerArr::kStereo, wide = SpeakerArr::k71Music;
    // Only kResultTrue is ruled out, so a subject may refuse outright or settle on another
    // arrangement of its own.
    EXPECT_NE(processor->setBusArrangements(&stereo, 1, &wide, 1), kResultTrue);
    // The returned lists are dropped on purpose: the calls are made for the checks inside
    // readBack, which hold whatever arrangement the subject settled on.
    readBack(kInput);
    readBack(kOutput);
    // And the declared ones are taken again afterwards.
    EXPECT_EQ(processor->setBusArrangements(ins.data(), int32(ins.size()), outs.data(), int32(outs.size())),
              kResultTrue);
    EXPECT_EQ(readBack(kOutput), outs);
}

TEST_P(Vst3Conformance, ThirtyTwoAndSixtyFourBitSetUp)
{
    auto instance = newInstance();
    ASSERT_TRUE(instance);
    // 32-bit support is required of each subject, while 64-bit is used only if the subject offers
    // it.
    EXPECT_EQ(instance->processor()->canProcessSampleSize(kSample32), kResultTrue);
    const Channels input = makeNoise(2, 1000, 7);
    // The same instance is rendered once per size, so it also has to accept a new set-up after an
    // earlier run.
    for (int32 size : sampleSizesOf(instance->processor()))
    {
        RenderOptions options;
        options.setup.sampleSize = size;
        const Channels out = render(*instance, input, options);
        // render returns an empty list when the renderer does not start, so this also stops the
        // test in that case.
        ASSERT_EQ(out.size(), 2u);
    }
    EXPECT_NE(instance->processor()->canProcessSampleSize(12345), kResultTrue);
}

TEST_P(Vst3Conformance, ActivationAndProcessingCallsInAnyOrderDoNotCrash)
{
    auto instance = newInstance();
    ASSERT_TRUE(instance);
    IComponent* component = instance->component();
    IAudioProcessor* processor = instance->processor();
    ProcessSetup setup{kRealtime, kSample32, 256, 44100.0};
    // The results of these calls are ignored: the subject may answer as it likes as long as it
    // survives. Processing is switched on here before any set-up was given.
    processor->setProcessing(true);
    processor->setProcessing(false);
    component->setActive(false);
    // The set-up has to come while the component is inactive, so it follows setActive(false). It
    // is the one call in this sequence whose answer is checked.
    ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
    processor->setProcessing(true);
    component->setActive(true);
    component->setActive(true);
    processor->setProcessing(true);
    processor->setProcessing(true);
    // Deactivates while processing is still on, the reverse of the regular order, and then repeats
    // the deactivation.
    component->setActive(false);
    processor->setProcessing(false);
    component->setActive(false);
    // The regular order still works afterwards.
    RenderOptions options;
    // 512 samples in blocks of 256 make two process calls on the instance that went through the
    // sequence above; render reports a failure if either is refused.
    options.setup.maxBlock = 256;
    options.blocks = {256};
    render(*instance, makeNoise(2, 512, 3), options);
}

TEST_P(Vst3Conformance, ZeroSamplesAndNullBuffers)
{
    // Long enough to get through a subject's latency.
    constexpr int kBlocks = 32;
    const Channels input = makeNoise(2, 512, 5);
    const double* in[2] = {input[0].data(), input[1].data()};
    // A parameter flush (samples counted, no buffers) then audio, with the point in the flush or with the audio.
    auto run = [&](bool pointInFlush, bool withPoint) {
        // The lambda returns a value, and the ASSERT macros work only in functions returning void,
        // so failures use EXPECT followed by an explicit return.
        Channels output = makeSilence(2, 512 * kBlocks);
        auto instance = newInstance();
        EXPECT_TRUE(instance);
        if (!instance) return output;
        auto started = startRenderer(*instance, 512);
        EXPECT_TRUE(started);
        if (!started) return output;
        vst3host::Renderer& renderer = *started;
        const std::vector<RenderOptions::Point> points = nonDefaultPoints(instance->controller());
        vst3host::ParameterChanges changes;
        // Without a usable parameter, bypass switched on serves as the point. When withPoint is
        // false the list stays empty, which gives the run to compare against.
        if (withPoint)
            changes.add(points.empty() ? bypassId(instance->controller()) : points[0].id, 0,
                        points.empty() ? 1.0 : points[0].value);
        double* out[2] = {output[0].data(), output[1].data()};
        // Three calls without audio to render: no samples with buffers, no samples without
        // buffers, and 64 samples without buffers. The last one can carry the point.
        EXPECT_EQ(renderer.process(in, out, 0), kResultOk);
        EXPECT_EQ(renderer.process(nullptr, nullptr, 0), kResultOk);
        EXPECT_EQ(renderer.process(nullptr, nullptr, 64, pointInFlush ? &changes : nullptr), kResultOk);
        for (int b = 0; b < kBlocks; ++b)
        {
            // The output moves on by 512 samples per block while the same 512 input samples are
            // fed again. The point goes with block 0 if it was not in the flush, so it is
            // delivered once in either case.
            double* at[2] = {out[0] + 512 * b, out[1] + 512 * b};
            EXPECT_EQ(renderer.process(in, at, 512, pointInFlush || b > 0 ? nullptr : &changes), kResultOk);
        }
        EXPECT_TRUE(renderer.inputsIntact());
        return output;
    };
    // The flushed point took effect: it sounds as the same point given with the audio, and not as none.
    const Channels flushed = run(true, true);
    EXPECT_EQ(flushed, run(false, true));
    // Without this comparison a subject that ignores parameter points altogether would pass the
    // equality above.
    EXPECT_NE(flushed, run(false, false));
}

TEST_P(Vst3Conformance, BlockSizesFixedAndVaryingGiveIdenticalOutput)
{
    // This instance only answers which sample sizes and parameters there are; it is not rendered,
    // so it has no influence on the compared output.
    auto instance = newInstance();
    ASSERT_TRUE(instance);
    const Channels input = makeNoise(2, 6000, 11);
    for (int32 size : sampleSizesOf(instance->processor()))
    {
        RenderOptions options;
        options.setup.sampleSize = size;
        options.points = nonDefaultPoints(instance->controller());
        options.blocks = {4096};
        // The reference from a fresh instance too: one that already rendered holds the points' values from the
        // start, where a fresh one moves to them (and may glide).
        auto first = newInstance();
        ASSERT_TRUE(first);
        const Channels reference = render(*first, input, options);
        // The plans repeat until the 6000 samples are used up. The last one sums to 5685, so it
        // starts over with 1 and 7, and the next 512 is cut to the 307 samples left. The plan of
        // 4096 alone equals the reference's own and shows that two fresh instances agree at all.
        for (const std::vector<int>& plan : {std::vector<int>{1}, std::vector<int>{4096},
                                             std::vector<int>{1, 7, 512, 3, 1000, 64, 4096, 2}})
        {
            // A fresh instance each time: the same start gives the same output.
            auto fresh = newInstance();
            ASSERT_TRUE(fresh);
            options.blocks = plan;
            // The comparison is exact, without a tolerance, so smoothing or modulation that
            // advances per block instead of per sample shows up here.
            EXPECT_EQ(render(*fresh, input, options), reference) << "plan of " << plan.size() << " sizes, "
                                                                  << size;
        }
    }
}

TEST_P(Vst3Conformance, SilenceFlagsInAndOut)
{
    auto instance = newInstance();
    ASSERT_TRUE(instance);
    auto started = startRenderer(*instance, 256);
    ASSERT_TRUE(started);
    vst3host::Renderer& renderer = *started;
    Channels input = makeSilence(2, 256);
    // The output starts as noise, so zeros found after a call were written during it and are not
    // left over from the set-up.
    Channels output = makeNoise(2, 256, 9);
    const double* in[2] = {input[0].data(), input[1].data()};
    double* out[2] = {output[0].data(), output[1].data()};
    for (int block = 0; block < 64; ++block)
    {
        ASSERT_EQ(renderer.process(in, out, 256), kResultOk);
        // A channel flagged silent holds zeros.
        for (int c = 0; c < 2; ++c)
        {
            // Bit c of the flags stands for channel c. The rule checked goes one way here: a
            // flagged channel must be zero, while a zero channel may still be unflagged.
            if (renderer.outputSilenceFlags() & (uint64(1) << c))
            {
                for (double v : output[size_t(c)])
                {
                    ASSERT_EQ(v, 0.0) << "channel " << c << " flagged silent but not";
                }
            }
        }
    }
    // After long silence in, the output is silent and flagged so.
    for (const auto& ch : output)
        for (double v : ch)
            EXPECT_EQ(v, 0.0);
    // The mask 3 covers bits 0 and 1, the two channels. The flags are those of the last of 64
    // blocks, after 16384 silent samples, so a tail has had that long to die away.
    EXPECT_EQ(renderer.outputSilenceFlags() & 3u, 3u) << "silent output not flagged";
    // Sound in the left channel only (the right input is flagged): once it is through the subject's latency,
    // the left output is not flagged.
    input = makeNoise(2, 256, 13);
    std::fill(input[1].begin(), input[1].end(), 0.0);
    // The assignment above replaced the sample vectors, so the pointers taken before no longer
    // refer to the input and have to be taken again.
    in[0] = input[0].data();
    in[1] = input[1].data();
    bool sounded = false;
    // Feeds the same block up to 256 times and stops at the first one with a non-zero left sample;
    // the flag is checked for that block.
    for (int block = 0; block < 256 && !sounded; ++block)
    {
        ASSERT_EQ(renderer.process(in, out, 256), kResultOk);
        sounded = std::any_of(output[0].begin(), output[0].end(), [](double v) { return v != 0.0; });
        if (sounded)
        {
            EXPECT_FALSE(renderer.outputSilenceFlags() & 1u);
        }
    }
    // Keeps the test from passing when no sound ever arrives and the flag check inside the loop is
    // therefore not reached.
    EXPECT_TRUE(sounded);
    EXPECT_TRUE(renderer.inputsIntact());
}

TEST_P(Vst3Conformance, ParameterPointsTakeEffectAtTheirSampleOffset)
{
    // Two instances are needed because both renders must start from the same untouched state.
    auto a = newInstance();
    auto b = newInstance();
    ASSERT_TRUE(a && b);
    const std::vector<RenderOptions::Point> points = nonDefaultPoints(a->controller());
    const ParamID id = points.empty() ? bypassId(a->controller()) : points[0].id;
    const double value = points.empty() ? 1.0 : points[0].value;
    const int at = 300;
    const Channels input = makeNoise(2, 1024, 17);
    // One block with the point at offset 300 ...
    RenderOptions one;
    one.blocks = {1024};
    one.points = {{id, at, value}};
    const Channels whole = render(*a, input, one);
    // ... sounds like a block of 300 without it and the rest starting with it.
    auto started = startRenderer(*b, 1024);
    ASSERT_TRUE(started);
    vst3host::Renderer& renderer = *started;
    Channels split = makeSilence(2, 1024);
    const double* in[2] = {input[0].data(), input[1].data()};
    double* out[2] = {split[0].data(), split[1].data()};
    ASSERT_EQ(renderer.process(in, out, at), kResultOk);
    vst3host::ParameterChanges changes;
    // Offset 0 of the second block is sample 300 of the stream, the same position as offset 300 in
    // the single block. The blocks are 300 and 724 samples long.
    changes.add(id, 0, value);
    const double* in2[2] = {input[0].data() + at, input[1].data() + at};
    double* out2[2] = {split[0].data() + at, split[1].data() + at};
    ASSERT_EQ(renderer.process(in2, out2, 1024 - at, &changes), kResultOk);
    // Exact equality fails for a subject that applies points at the start of the block, because
    // its whole render would change 300 samples too early.
    EXPECT_EQ(whole, split);
    // And the point changed something from its offset on.
    auto c = newInstance();
    RenderOptions none;
    none.blocks = {1024};
    const Channels plain = render(*c, input, none);
    EXPECT_NE(plain, whole);
    // The first 300 samples of the left channel must match the render without a point, so the
    // change may not show before its offset.
    EXPECT_TRUE(std::equal(plain[0].begin(), plain[0].begin() + at, whole[0].begin()));
}

// A subject that starts on its first program: the values a new instance holds are those that choosing the
// first program again (after another one) gives.
void expectStartOnFirstProgram(IEditController* controller, const std::vector<ParameterInfo>& params)
{
    const ParameterInfo* program = nullptr;
    for (const ParameterInfo& p : params)
        if (p.flags & ParameterInfo::kIsProgramChange)
            program = &p;
    ASSERT_NE(program, nullptr) << "no program-change parameter";
    // stepCount is one less than the number of values, so 1 means two programs, the fewest that
    // allow a switch away and back.
    ASSERT_GE(program->stepCount, 1) << "one program only";
    EXPECT_EQ(controller->getParamNormalized(program->id), 0.0);
    std::vector<ParamValue> initial;
    for (const ParameterInfo& p : params)
        initial.push_back(controller->getParamNormalized(p.id));
    // Normalized 1.0 is the last program. Going there first makes the return to 0.0 a real change;
    // setting 0.0 while it already holds could do nothing and still pass.
    ASSERT_EQ(controller->setParamNormalized(program->id, 1.0), kResultTrue);
    ASSERT_EQ(controller->setParamNormalized(program->id, 0.0), kResultTrue);
    for (size_t i = 0; i < params.size(); ++i)
        EXPECT_EQ(controller->getParamNormalized(params[i].id), initial[i]) << params[i].id;
}

TEST_P(Vst3Conformance, ParameterScanAndTextRoundTrip)
{
    auto instance = newInstance();
    ASSERT_TRUE(instance);
    IEditController* controller = instance->controller();
    const std::vector<ParameterInfo> params = parametersOf(controller);
    std::set<ParamID> ids;
    int bypasses = 0;
    for (const ParameterInfo& p : params)
    {
        EXPECT_TRUE(ids.insert(p.id).second) << "id " << p.id << " twice";
        EXPECT_GE(p.defaultNormalizedValue, 0.0);
        EXPECT_LE(p.defaultNormalizedValue, 1.0);
        EXPECT_GE(p.stepCount, 0);
        if (p.flags & ParameterInfo::kIsBypass)
        {
            ++bypasses;
            EXPECT_TRUE(p.flags & ParameterInfo::kCanAutomate);
            // One step means two values, off and on.
            EXPECT_EQ(p.stepCount, 1);
        }
        // Subjects that start on a program hold that program's values here, which may differ from
        // the defaults; expectStartOnFirstProgram checks them at the end instead.
        if (!GetParam().startsOnFirstProgram)
        {
            EXPECT_EQ(controller->getParamNormalized(p.id), p.defaultNormalizedValue) << p.id;
        }
        for (double v : {0.0, 0.25, p.defaultNormalizedValue, 0.5, 1.0})
        {
            String128 text{};
            ASSERT_EQ(controller->getParamStringByValue(p.id, v, text), kResultOk) << p.id;
            // -1 lies outside the normalized range, so a call that reports success without writing
            // an answer fails the range check below.
            ParamValue back = -1;
            if (p.flags & ParameterInfo::kIsProgramChange && GetParam().programTextIsShownOnly)
            {
                // Program names are shown, never typed back: refused without an answer.
                EXPECT_NE(controller->getParamValueByString(p.id, text, back), kResultOk) << p.id;
                EXPECT_EQ(back, -1) << p.id;
                continue;
            }
            ASSERT_EQ(controller->getParamValueByString(p.id, text, back), kResultOk)
                << p.id << " '" << vst3host::toUtf8(text, 128) << "'";
            EXPECT_GE(back, 0.0);
            EXPECT_LE(back, 1.0);
            String128 again{};
            ASSERT_EQ(controller->getParamStringByValue(p.id, back, again), kResultOk);
            // The texts are compared, not the values, because text may be rounded. A value of
            // 0.12345 shown as 12.3 may come back as 0.123, which is fine as long as that shows as
            // 12.3 again.
            EXPECT_EQ(vst3host::toUtf8(again, 128), vst3host::toUtf8(text, 128)) << p.id;
            const ParamValue plain = controller->normalizedParamToPlain(p.id, v);
            // The plain conversion has no such freedom: there and back must give the value within
            // 1e-9, for stepped parameters too, so it may not snap 0.25 to the nearest step.
            EXPECT_NEAR(controller->plainParamToNormalized(p.id, plain), v, 1e-9) << p.id;
        }
    }
    EXPECT_EQ(bypasses, 1);
    String128 text{};
    // Relies on no subject declaring this id.
    EXPECT_NE(controller->getParamStringByValue(0x7FFFFFF0, 0.5, text), kResultOk);
    // Comes last because it sets the program parameter, which would disturb the values the scan
    // above reads.
    if (GetParam().startsOnFirstProgram)
        expectStartOnFirstProgram(controller, params);
}

TEST_P(Vst3Conformance, StateIntoAFreshInstanceGivesIdenticalOutput)
{
    const Channels input = makeNoise(2, 2048, 21);
    for (bool bypassed : {false, true})
    {
        auto a = newInstance();
        ASSERT_TRUE(a);
        RenderOptions options;
        options.points = nonDefaultPoints(a->controller());
        const ParamID bypass = bypassId(a->controller());
        options.points.push_back({bypass, 0, bypassed ? 1.0 : 0.0});
        // The points reach the subject through process, so the state saved next must hold values
        // that arrived as automation and not through the controller.
        render(*a, input, options);
        std::vector<char> state;
        ASSERT_TRUE(a->saveState(state));
        ASSERT_FALSE(state.empty());

        auto b = newInstance();
        ASSERT_TRUE(b);
        ASSERT_TRUE(b->loadState(state));
        // Loading must reach the controller as well, or a host would show the old bypass setting.
        EXPECT_EQ(b->controller()->getParamNormalized(bypass) > 0.5, bypassed);
        RenderOptions plain;
        // Instance a has rendered before and b has not, so equality also requires that starting
        // again leaves no sound from the earlier render.
        EXPECT_EQ(render(*a, input, plain), render(*b, input, plain)) << "bypassed " << bypassed;
        std::vector<char> again;
        ASSERT_TRUE(b->saveState(again));
        // The state is saved after b has rendered, so it must be the same byte for byte and not be
        // altered by processing.
        EXPECT_EQ(again, state);
    }
}

TEST_P(Vst3Conformance, GarbageStateIsRefusedAndChangesNothing)
{
    auto instance = newInstance();
    ASSERT_TRUE(instance);
    std::vector<char> before;
    ASSERT_TRUE(instance->saveState(before));
    // An empty stream, a single byte, and a block of the right length with wrong content, so that
    // a check of the length alone is not enough.
    std::vector<std::vector<char>> garbage = {{}, {'x'}, std::vector<char>(before.size(), '\xA5')};
    // The first half of a real state begins correctly and then runs out. A subject that applies
    // values while it reads would have changed some of them before noticing.
    std::vector<char> cut(before.begin(), before.begin() + long(before.size() / 2));
    garbage.push_back(cut);
    for (const auto& bytes : garbage)
    {
        Steinberg::MemoryStream stream(const_cast<char*>(bytes.data()), TSize(bytes.size()));
        EXPECT_NE(instance->component()->setState(&stream), kResultOk) << bytes.size() << " bytes";
        std::vector<char> after;
        ASSERT_TRUE(instance->saveState(after));
        // Compared after each input, so a partial change is tied to the bytes that caused it.
        EXPECT_EQ(after, before);
    }
    EXPECT_NE(instance->component()->setState(nullptr), kResultOk);
}

TEST_P(Vst3Conformance, SteadyStateProcessingMakesNoHeapCallAndTakesNoLock)
{
    ULM_REQUIRE_RT_COUNTING();
    auto instance = newInstance();
    ASSERT_TRUE(instance);
    auto started = startRenderer(*instance, 256);
    ASSERT_TRUE(started);
    const Channels input = makeNoise(2, 256, 29);
    Channels output = makeSilence(2, 256);
    const double* in[2] = {input[0].data(), input[1].data()};
    double* out[2] = {output[0].data(), output[1].data()};
    std::vector<RenderOptions::Point> points = nonDefaultPoints(instance->controller());
    // Points on a structural parameter rebuild modules: not steady state.
    const std::vector<std::string>& structural = GetParam().structuralParameters;
    // The subject lists titles while a point carries an id, so the title is looked up first. A
    // point whose parameter is not found stays in the list.
    std::erase_if(points, [&](const RenderOptions::Point& point) {
        ParameterInfo info{};
        return instance->findParameter(std::to_string(point.id), info) &&
               std::find(structural.begin(), structural.end(), vst3host::toUtf8(info.title, 128)) !=
                   structural.end();
    });
    vst3host::ParameterChanges changes;
    for (int block = 0; block < 40; ++block)
    {
        changes.clear();
        // The list is filled before counting begins, so its own allocations are not charged to the
        // subject. Values alternate between 0.5 and the chosen one, so there is a change to handle
        // from block to block; the offset equals the block number, as there are only 40 blocks.
        for (const auto& p : points)
            changes.add(p.id, block % 200, block % 2 ? p.value : 0.5);
        // Declared outside the inner scope so that the counts outlive it and the checks below run
        // after counting has ended.
        ulm::test::SRtCounts counts;
        {
            ulm::test::CRtCountScope scope;
            ASSERT_EQ(started->process(in, out, 256, &changes), kResultOk);
            counts = scope.counts();
        }
        // The first blocks may still settle.
        if (block >= 8)
        {
            EXPECT_EQ(counts.heapCalls, 0u) << "block " << block;
            EXPECT_EQ(counts.mutexLocks, 0u) << "block " << block;
        }
    }
}

TEST_P(Vst3Conformance, ProcessOnASecondThread)
{
    auto instance = newInstance();
    ASSERT_TRUE(instance);
    auto started = startRenderer(*instance, 128);
    ASSERT_TRUE(started);
    vst3host::Renderer& renderer = *started;
    const Channels input = makeNoise(2, 128 * 32, 23);
    Channels output = makeSilence(2, 128 * 32);
    // Gathered before the thread starts, so the controller is not queried while process is
    // running.
    const std::vector<RenderOptions::Point> points = nonDefaultPoints(instance->controller());
    std::thread audio([&] {
        vst3host::ParameterChanges changes;
        for (int block = 0; block < 32; ++block)
        {
            changes.clear();
            for (const auto& p : points)
                changes.add(p.id, 5, block % 2 ? p.value : 0.5);
            const double* in[2] = {input[0].data() + block * 128, input[1].data() + block * 128};
            double* out[2] = {output[0].data() + block * 128, output[1].data() + block * 128};
            // The result is not checked here; the test looks at whether the instance can still be
            // stopped and save its state afterwards.
            renderer.process(in, out, 128, &changes);
        }
    });
    // The thread uses the renderer, buffers and points by reference, so it must end before stop is
    // called and before these locals go away.
    audio.join();
    renderer.stop();
    std::vector<char> state;
    EXPECT_TRUE(instance->saveState(state));
}

} // namespace
} // namespace ulm::test
