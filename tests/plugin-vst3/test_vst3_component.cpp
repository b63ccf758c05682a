// The VST3 component over the core suites' description: creation and interfaces, initialize and terminate
// with the core set up once, the unit and program list, bus arrangements and speaker labels, the host's track
// name, parameter values both ways and the core's callbacks towards the host.
#include "vst3_component_support.h"

#include <cmath>
#include <algorithm>
#include <cstring>

#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/VST/HostText.h"
#include "audio/audio_notice_support.h"
#include "audio/param_test_support.h"
#include "Core/CUlmMemAllocator.h"
#include "support/host_stream.h"
#include "support/rt_counter.h"
#include "pluginterfaces/vst/vstspeaker.h"

using namespace vst3test;

// The product hooks, as the suite's own: nothing to do at creation and destruction.
namespace ulm {
// A null CError pointer stands for no error, so the hook reports success without allocating
// anything.
CError* onPluginCreate()
{
    return nullptr;
}
void onPluginDestroy()
{
}
} // namespace ulm

namespace {

using ulm::CString;
using ulm::vst3::CAudioWrapperVST3Parameter;
using ulm::vst3::CAudioWrapperVST3ProgramParameter;

// Goes through the wrapper's own fromHostText, so each comparison with a UTF-8 literal also rests
// on that conversion.
std::string text(const TChar* t)
{
    return ulm_test::utf8(ulm::vst3::fromHostText(t));
}

// Copies the strings out, so the result stays valid after the routing mutex is released. The tests
// hold that mutex during the call, because the list comes by reference from the component.
std::vector<std::string> labels(ulm::CPtrArray<CString>& list)
{
    std::vector<std::string> out;
    for (const CString* s : list)
        out.push_back(ulm_test::text8(*s));
    return out;
}

// Two parallel vectors filled by buses(): the same index in both means the same bus, in the
// component's bus order.
struct BusNames
{
    std::vector<std::string> names;
    std::vector<SpeakerArrangement> arrangements;
};

// Reads back what a host would see of one media type and direction. With no buses, as after
// terminate, both vectors are empty.
BusNames buses(CAudioWrapperVST3* c, MediaType type, BusDirection dir)
{
    BusNames out;
    for (int32 i = 0; i < c->getBusCount(type, dir); ++i)
    {
        BusInfo info{};
        // A failed read does not stop the walk: info is zeroed for each bus, so an empty name is
        // recorded and the vectors keep one entry per bus.
        EXPECT_EQ(c->getBusInfo(type, dir, i, info), kResultTrue);
        out.names.push_back(text(info.name));
        // Speaker arrangements belong to audio buses only. An event bus records 0, which keeps
        // both vectors the same length.
        SpeakerArrangement arr = 0;
        if (type == kAudio)
            c->getBusArrangement(dir, i, arr);
        out.arrangements.push_back(arr);
    }
    return out;
}

// The host ids 0, 1 and 2 all lead to this one core parameter: ids 0 and 2 to its group 0, id 1 to
// its group 1. The callers use the pointer unchecked, so the component must have been initialised
// first.
ulm::CAudioParam* gainParam(CAudioWrapperVST3* c)
{
    return c->getParamCollector()->findParam(CString("plugin.modMain.gain"));
}

// The value is read while the registry lock is held: the return expression is evaluated before the
// lock's destructor runs.
double gainValue(CAudioWrapperVST3* c, int32_t group)
{
    ulm::CAudioParam* p = gainParam(c);
    ulm::CRegistryLock lock(p);
    return p->values().getElementValue(group, 0, -1.0);
}

// An edit made by the editor: a change whose source is no host parameter.
void editorSet(CAudioWrapperVST3* c, int32_t group, double value)
{
    // Only the address matters, as an identity for the source of the change. Being static, it is
    // the same for every call and stays valid after the function returns.
    static const int editor = 0;
    const std::vector<double> values{value};
    ulm::SAudioParamChange change = paramtest::change(group, 0, values);
    change.source = &editor;
    gainParam(c)->setValues(change, nullptr);
}

// Everything here holds for a component that has been created but not initialised: interfaces and
// class names answer before there is a core.
TEST_F(ComponentSuite, CreationInterfacesAndClassChain)
{
    CAudioWrapperVST3* c = make();
    ASSERT_NE(c, nullptr);
    // Pool memory: the block lies in a chunk of the pool class of the component's size.
    EXPECT_EQ(ulm::CUlmMemAllocator::pool().owningClass(dynamic_cast<void*>(c)),
              ulm::CUlmMemPool::classIndexFor(sizeof(CAudioWrapperVST3)));
    EXPECT_FALSE(c->isCoreReady());
    EXPECT_EQ(c->getSelectedUnit(), 0);

    void* obj = nullptr;
    ASSERT_EQ(c->queryInterface(IUnitInfo::iid, &obj), kResultOk);
    // With several base interfaces, each one sits at its own address inside the object. The
    // pointer handed out must therefore equal the static_cast for that interface, not just any
    // address of the component.
    EXPECT_EQ(obj, static_cast<IUnitInfo*>(c));
    // A successful queryInterface adds a reference. It is given back here through the component
    // itself, which shares one count with its interfaces, so the fixture's own reference remains.
    c->release();
    ASSERT_EQ(c->queryInterface(ChannelContext::IInfoListener::iid, &obj), kResultOk);
    EXPECT_EQ(obj, static_cast<ChannelContext::IInfoListener*>(c));
    c->release();
    for (const FUID* iid : {&IComponent::iid, &IAudioProcessor::iid, &IEditController::iid, &FUnknown::iid})
    {
        // Cleared in each pass, so that a pointer left from the previous interface cannot satisfy
        // the null check below.
        obj = nullptr;
        EXPECT_EQ(c->queryInterface(*iid, &obj), kResultOk);
        ASSERT_NE(obj, nullptr);
        // Every VST3 interface derives from FUnknown, so the reference can be dropped without
        // knowing which interface was asked for.
        static_cast<FUnknown*>(obj)->release();
    }

    EXPECT_STREQ(c->isA(), "CAudioWrapperVST3");
    for (const char* name : {"CAudioWrapperVST3", "SingleComponentEffect", "EditController", "ComponentBase", "FObject"})
        EXPECT_TRUE(c->isTypeOf(name)) << name;
    // Parameter is an SDK class outside this chain, so the check shows that isTypeOf does not
    // simply accept any name.
    EXPECT_FALSE(c->isTypeOf("Parameter"));
}

// Runs three full rounds of initialize and terminate on one component. What the host sees is built
// and dropped in each round, while the core's root object survives from the first.
TEST_F(ComponentSuite, InitializeDeclaresBusesAndParametersEveryTimeTheCoreOnce)
{
    CAudioWrapperVST3* c = make();
    ulm::CObject* root = nullptr;
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        ASSERT_EQ(c->initialize(&m_hostApp), kResultOk);
        ASSERT_TRUE(c->isCoreReady());
        // The first round records the root; a different address in a later round would mean that
        // the core had been built again.
        if (round == 0)
            root = c->getRootObject();
        EXPECT_EQ(c->getRootObject(), root) << "the core is set up once";

        const BusNames in = buses(c, kAudio, kInput), out = buses(c, kAudio, kOutput);
        EXPECT_EQ(in.names, (std::vector<std::string>{"Audio In", "Sidechain"}));
        EXPECT_EQ(in.arrangements, (std::vector<SpeakerArrangement>{SpeakerArr::kStereo, SpeakerArr::kStereo}));
        EXPECT_EQ(out.names, (std::vector<std::string>{"Audio Out"}));
        BusInfo info{};
        ASSERT_EQ(c->getBusInfo(kAudio, kInput, 1, info), kResultTrue);
        EXPECT_EQ(info.busType, kAux);
        // No default-active flag: the host has to switch the side-chain on itself, whereas the
        // main bus below starts active.
        EXPECT_EQ(info.flags, 0u);
        ASSERT_EQ(c->getBusInfo(kAudio, kInput, 0, info), kResultTrue);
        EXPECT_EQ(info.busType, kMain);
        EXPECT_EQ(info.flags, uint32(BusInfo::kDefaultActive));
        EXPECT_EQ(buses(c, kEvent, kInput).names, std::vector<std::string>{"MIDI In"});
        ASSERT_EQ(c->getBusInfo(kEvent, kInput, 0, info), kResultTrue);
        EXPECT_EQ(info.channelCount, 1);

        // The three host parameters in list order, then the program parameter.
        ASSERT_EQ(c->getParameterCount(), 4);
        const char* titles[] = {"Gain", "Gain B", "Gain'", "Program"};
        const ParamID ids[] = {0, 1, 2, 999};
        // The index is a position, not an id: position 3 holds the program parameter, whose id is
        // 999.
        for (int32 i = 0; i < 4; ++i)
        {
            ParameterInfo p{};
            ASSERT_EQ(c->getParameterInfo(i, p), kResultTrue);
            EXPECT_EQ(p.id, ids[i]);
            EXPECT_EQ(text(p.title), titles[i]);
        }
        ASSERT_NE(c->getProgramParameter(), nullptr);

        ASSERT_EQ(c->terminate(), kResultOk);
        // Terminate must take away buses and parameters, or the next round would declare them a
        // second time and the counts above would grow.
        EXPECT_EQ(c->getBusCount(kAudio, kInput), 0);
        EXPECT_EQ(c->getParameterCount(), 0);
        EXPECT_EQ(c->getProgramParameter(), nullptr);
        // Program calls after terminate answer nothing; a program change does nothing.
        ProgramListInfo list{};
        EXPECT_EQ(c->getProgramListInfo(0, list), kResultFalse);
        String128 name;
        EXPECT_EQ(c->getProgramName(999, 0, name), kResultFalse);
        c->onProgramChanged(nullptr);
    }
}

// An internal channel count of 0 makes the core's set-up fail; the same component is then tried
// again without being recreated.
TEST_F(ComponentSuite, FailingCoreSetUpIsReportedAndCanBeRetried)
{
    setProject("plugin-intchannel-count", "0");
    CAudioWrapperVST3* c = make();
    EXPECT_EQ(c->initialize(&m_hostApp), kResultFalse);
    EXPECT_FALSE(c->isCoreReady());
    // A failed initialize leaves no buses or parameters behind, so the host never sees a
    // half-built component and the retry starts from nothing.
    EXPECT_EQ(c->getBusCount(kAudio, kInput), 0);
    EXPECT_EQ(c->getParameterCount(), 0);
    EXPECT_EQ(c->initialize(&m_hostApp), kResultFalse) << "still failing";

    // The corrected setting takes effect on the existing component, so neither the failure nor the
    // old value is remembered.
    setProject("plugin-intchannel-count", "8");
    EXPECT_EQ(c->initialize(&m_hostApp), kResultOk);
    EXPECT_TRUE(c->isCoreReady());
    EXPECT_EQ(c->getParameterCount(), 4);
}

TEST_F(ComponentSuite, UnitAndProgramList)
{
    CAudioWrapperVST3* c = initialised();
    EXPECT_EQ(c->getUnitCount(), 1);
    UnitInfo unit{};
    ASSERT_EQ(c->getUnitInfo(0, unit), kResultOk);
    EXPECT_EQ(unit.id, 0);
    // In the SDK, -1 is the id for "no parent unit", which marks this unit as the root.
    EXPECT_EQ(unit.parentUnitId, -1);
    EXPECT_EQ(text(unit.name), "Root");
    // The unit names its program list by id. The number 999 is also the id of the program
    // parameter, so both uses have to stay in step.
    EXPECT_EQ(unit.programListId, 999);
    EXPECT_EQ(c->getUnitInfo(1, unit), kResultFalse);

    EXPECT_EQ(c->getProgramListCount(), 1);
    ProgramListInfo list{};
    ASSERT_EQ(c->getProgramListInfo(0, list), kResultOk);
    EXPECT_EQ(list.id, 999);
    EXPECT_EQ(text(list.name), "Programs");
    const int32 count = c->getMasterRegistry()->getProgramCount();
    EXPECT_EQ(list.programCount, count);
    EXPECT_EQ(c->getProgramListInfo(1, list), kResultFalse);

    String128 name;
    ASSERT_EQ(c->getProgramName(999, 0, name), kResultOk);
    CString maker, own;
    // The core's program name begins with the maker, and the host is given only the part after the
    // split.
    c->getMasterRegistry()->getProgramName(0).splitAt(maker, own);
    EXPECT_EQ(text(name), ulm_test::text8(own));
    // Three ways to miss: an unknown list id, an index equal to the count, and a negative index.
    // Valid indexes run from 0 to count - 1.
    EXPECT_EQ(c->getProgramName(998, 0, name), kResultFalse);
    EXPECT_EQ(c->getProgramName(999, count, name), kResultFalse);
    EXPECT_EQ(c->getProgramName(999, -1, name), kResultFalse);

    EXPECT_EQ(c->selectUnit(0), kResultOk);
    EXPECT_EQ(c->selectUnit(3), kResultFalse);
    // The refused selection of unit 3 leaves the earlier one in place.
    EXPECT_EQ(c->getSelectedUnit(), 0);
    UnitID unitId = 7;
    // From here on come the parts of the unit interface that the component does not offer; each
    // answers kResultFalse rather than an empty success.
    EXPECT_EQ(c->getUnitByBus(kAudio, kInput, 0, 0, unitId), kResultFalse);
    EXPECT_EQ(c->getProgramInfo(999, 0, "name", name), kResultFalse);
    EXPECT_EQ(c->hasProgramPitchNames(999, 0), kResultFalse);
    EXPECT_EQ(c->getProgramPitchName(999, 0, 60, name), kResultFalse);
    EXPECT_EQ(c->setUnitProgramData(999, 0, nullptr), kResultFalse);
}

// One request, the answer expected, and the arrangements read back afterwards. The read-back
// values matter most for a refusal, where the buses may hold a counter-proposal instead of the
// request.
struct ArrangementCase
{
    const char* what;
    std::vector<SpeakerArrangement> ins, outs;
    tresult result;
    std::vector<SpeakerArrangement> readIns, readOuts;
};

// The cases run in order on one component, and each starts from the buses the one before left.
// Moving or removing a case can change what a later one should read back.
void checkArrangements(CAudioWrapperVST3* c, const std::vector<ArrangementCase>& cases)
{
    for (const ArrangementCase& a : cases)
    {
        // The SDK method takes non-const pointers, hence the casts. For an empty list data() may
        // be null, and the count of 0 tells the component so.
        EXPECT_EQ(c->setBusArrangements(const_cast<SpeakerArrangement*>(a.ins.data()), int32(a.ins.size()),
                                        const_cast<SpeakerArrangement*>(a.outs.data()), int32(a.outs.size())),
                  a.result)
            << a.what;
        // Read back after refusals too: in VST3 a plug-in may answer false and set its buses to
        // what it can do, which the host then queries.
        EXPECT_EQ(buses(c, kAudio, kInput).arrangements, a.readIns) << a.what;
        EXPECT_EQ(buses(c, kAudio, kOutput).arrangements, a.readOuts) << a.what;
    }
}

TEST_F(ComponentSuite, SymmetricBusArrangementsAndLabels)
{
    setProject("is-symmetric-io", "true");
    CAudioWrapperVST3* c = initialised();
    // An arrangement is a bit set of speakers. Adding the M bit to stereo gives three channels,
    // read from the lowest bit up, which is the order L, R, M expected of the labels below.
    const SpeakerArrangement st = SpeakerArr::kStereo, lrm = SpeakerArr::kStereo | kSpeakerM;
    // The eight speakers of 7.1 Music plus two top front ones make ten channels.
    const SpeakerArrangement ten = SpeakerArr::k71Music | kSpeakerTfl | kSpeakerTfr;
    // With symmetric buses the main input and output end up alike: stereo in with 5.1 out is
    // refused and both become 5.1, and ten channels in are cut to 7.1 Music on both sides. A
    // four-channel side-chain falls back to stereo. The case that names no side-chain reads mono
    // only because the case before it set mono.
    checkArrangements(c, {
        {"stereo/5.1", {st, st}, {SpeakerArr::k51}, kResultFalse, {SpeakerArr::k51, st}, {SpeakerArr::k51}},
        {"stereo/stereo", {st, st}, {st}, kResultTrue, {st, st}, {st}},
        {"10 in/stereo", {ten, st}, {st}, kResultFalse, {SpeakerArr::k71Music, st}, {SpeakerArr::k71Music}},
        {"4-channel side-chain", {st, SpeakerArr::k40Music}, {st}, kResultFalse, {st, st}, {st}},
        {"mono side-chain", {st, SpeakerArr::kMono}, {st}, kResultTrue, {st, SpeakerArr::kMono}, {st}},
        {"no side-chain named keeps the bus", {st}, {st}, kResultTrue, {st, SpeakerArr::kMono}, {st}},
        {"a third input bus", {st, st, st}, {st}, kResultFalse, {st, st}, {st}},
        {"no output bus", {st}, {}, kResultFalse, {st, st}, {st}},
        {"L R M", {lrm, SpeakerArr::kMono}, {lrm}, kResultTrue, {lrm, SpeakerArr::kMono}, {lrm}},
    });
    {
        // The label lists are read under the routing mutex, and the inner scope releases it before
        // the component is called again.
        std::lock_guard guard(c->getRoutingMutex());
        EXPECT_EQ(labels(c->mainInputLabels()), (std::vector<std::string>{"L", "R", "M"}));
        EXPECT_EQ(labels(c->sidechainLabels()), (std::vector<std::string>{"M"}));
        EXPECT_TRUE(c->areLabelsKnown());
    }
    // While active the buses stay as they are.
    ASSERT_EQ(c->setActive(true), kResultOk);
    // Unlike the refusals above, this one proposes nothing: the L R M layout of the last case is
    // still there.
    checkArrangements(c, {{"while active", {st, st}, {st}, kResultFalse, {lrm, SpeakerArr::kMono}, {lrm}}});
    c->setActive(false);
}

TEST_F(ComponentSuite, NonSymmetricBusArrangements)
{
    CAudioWrapperVST3* c = initialised();
    const SpeakerArrangement st = SpeakerArr::kStereo;
    // Without symmetry mono in and 5.1 out is accepted as asked. The second request is refused and
    // reads back as mono in and stereo out, which is neither the request nor wholly the layout
    // before it.
    checkArrangements(c, {
        {"mono/5.1", {SpeakerArr::kMono, st}, {SpeakerArr::k51}, kResultTrue, {SpeakerArr::kMono, st},
         {SpeakerArr::k51}},
        {"5.1/4.0", {SpeakerArr::k51, st}, {SpeakerArr::k40Music}, kResultFalse, {SpeakerArr::kMono, st}, {st}},
    });
}

// Until the host processes, the core holds the main buses' channels: those initialize declares (the graph is
// primed with them), those the host sets while inactive, and those of a later initialize again. A host block's
// own counts then stand.
TEST_F(ComponentSuite, TheCoreHoldsTheMainBusesChannelsUntilTheHostProcesses)
{
    CAudioWrapperVST3* c = make();
    auto counts = [c] { return std::vector<int32_t>{c->getInputChannelCount(), c->getOutputChannelCount()}; };
    ASSERT_EQ(c->initialize(&m_hostApp), kResultOk);
    EXPECT_EQ(counts(), (std::vector<int32_t>{2, 2}));
    // The side-chain bus is declared as stereo, yet the core counts none of its channels here:
    // only the main buses are carried over ahead of processing.
    EXPECT_EQ(c->getSidechainChannelCount(), 0);
    EXPECT_FALSE(c->isLayoutDirty()) << "the priming run took the layout";

    SpeakerArrangement in = SpeakerArr::kMono, out = SpeakerArr::k51;
    // Only one input bus is named, which leaves the side-chain bus alone. The 5.1 output accounts
    // for the six channels expected next.
    ASSERT_EQ(c->setBusArrangements(&in, 1, &out, 1), kResultTrue);
    EXPECT_EQ(counts(), (std::vector<int32_t>{1, 6}));
    EXPECT_FALSE(c->isLayoutDirty()) << "the graph and editors learn the counts at once";

    ASSERT_EQ(c->terminate(), kResultOk);
    ASSERT_EQ(c->initialize(&m_hostApp), kResultOk);
    // The 1 and 6 set by the host do not outlive terminate; initialize starts from the declared
    // stereo buses again.
    EXPECT_EQ(counts(), (std::vector<int32_t>{2, 2}));

    // Active, the buses stay; a block's channels are what the core takes.
    ASSERT_EQ(c->setActive(true), kResultOk);
    EXPECT_EQ(c->setBusArrangements(&in, 1, &out, 1), kResultFalse);
    EXPECT_EQ(counts(), (std::vector<int32_t>{2, 2}));
    float samples[64] = {};
    float* channels[1] = {samples};
    Steinberg::Vst::AudioBusBuffers inBus{}, outBus{};
    inBus.numChannels = outBus.numChannels = 1;
    // Input and output share one buffer, so the block is processed in place. One channel each
    // differs from the declared two, which lets the check below tell the block's counts from the
    // buses'.
    inBus.channelBuffers32 = outBus.channelBuffers32 = channels;
    // The defaults mean 32-bit samples, matching channelBuffers32, with no events, parameter
    // changes or process context.
    Steinberg::Vst::ProcessData data{};
    data.numSamples = 64;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &inBus;
    data.outputs = &outBus;
    EXPECT_EQ(c->process(data), kResultOk);
    EXPECT_EQ(counts(), (std::vector<int32_t>{1, 1}));
    c->setActive(false);
}

TEST_F(ComponentSuite, WithoutTheSidechainOptionNoSidechainBus)
{
    setProject("use-sidechain", "false");
    setProject("is-symmetric-io", "true");
    CAudioWrapperVST3* c = initialised();
    EXPECT_EQ(buses(c, kAudio, kInput).names, std::vector<std::string>{"Audio In"});
    const SpeakerArrangement st = SpeakerArr::kStereo;
    // Asking for two inputs is refused and must not create a side-chain: a single stereo input is
    // read back.
    checkArrangements(c, {
        {"a side-chain asked for", {st, st}, {st}, kResultFalse, {st}, {st}},
        {"main buses only", {SpeakerArr::kMono}, {SpeakerArr::kMono}, kResultTrue, {SpeakerArr::kMono},
         {SpeakerArr::kMono}},
    });
    std::lock_guard guard(c->getRoutingMutex());
    EXPECT_EQ(labels(c->mainInputLabels()), std::vector<std::string>{"M"});
    EXPECT_TRUE(labels(c->sidechainLabels()).empty());
}

TEST_F(ComponentSuite, TrackNameFromTheChannelContext)
{
    CAudioWrapperVST3* c = initialised();
    auto trackName = [&] {
        ulm::CAudioParam* p = c->getParamCollector()->findParam(CString("plugin.modMain.host-track-name"));
        ulm::CRegistryLock lock(p);
        return ulm_test::utf8(p->getStringValue(0, 0));
    };
    const std::string before = trackName();
    // Neither a null list nor one without the name key is an error, and neither may wipe the name
    // the parameter already holds.
    EXPECT_EQ(c->setChannelContextInfos(nullptr), kResultOk);
    HostAttributeList empty;
    EXPECT_EQ(c->setChannelContextInfos(&empty), kResultOk);
    EXPECT_EQ(trackName(), before);

    HostAttributeList list;
    // The pair D83E DD41 is one character, U+1F941, and becomes the four bytes F0 9F A5 81. The
    // lone DC00 has no partner and becomes U+FFFD, the bytes EF BF BD.
    const TChar name[] = {'D', 'r', 'u', 'm', 's', ' ', 0xD83E, 0xDD41, ' ', 0xDC00, 0};
    list.setString(ChannelContext::kChannelNameKey, name);
    EXPECT_EQ(c->setChannelContextInfos(&list), kResultOk);
    EXPECT_EQ(trackName(), "Drums \xF0\x9F\xA5\x81 \xEF\xBF\xBD");
}

TEST_F(ComponentSuite, HostValuesAndPluginSideEdits)
{
    CAudioWrapperVST3* c = initialised();
    // The host sets a value: clamped, the framework takes the maximum, nothing goes back to the host.
    EXPECT_EQ(c->setParamNormalized(1, 1.5), kResultTrue);
    EXPECT_EQ(c->getParamNormalized(1), 1.0);
    EXPECT_EQ(gainValue(c, 1), 1.0);
    // NaN cannot be clamped into range, so it is rejected outright and the earlier 1.0 stands.
    EXPECT_EQ(c->setParamNormalized(1, std::nan("")), kInvalidArgument);
    EXPECT_EQ(c->getParamNormalized(1), 1.0);
    EXPECT_EQ(c->setParamNormalized(77, 0.5), kResultFalse);
    EXPECT_TRUE(handler.calls().empty());

    // The editor changes group 1 outside a gesture: one edit of "Gain B" in a gesture of its own, and the host's
    // echo changes nothing.
    editorSet(c, 1, 0.25);
    EXPECT_EQ(handler.calls(), (std::vector<HostHandler::Call>{{"begin", 1, 0.0, false},
                                                              {"perform", 1, 0.25, false},
                                                              {"end", 1, 0.0, false}}));
    EXPECT_EQ(c->getParamNormalized(1), 0.25);
    editorSet(c, 1, 0.25);
    // Whatever the repeated edit may have sent is dropped here, so the empty list below speaks for
    // the host's echo alone.
    handler.clear();
    EXPECT_EQ(c->setParamNormalized(1, 0.25), kResultTrue);
    EXPECT_EQ(gainValue(c, 1), 0.25);
    EXPECT_TRUE(handler.calls().empty());

    // Group 0 is published twice: both ids hear of an editor change.
    editorSet(c, 0, 0.75);
    std::vector<HostHandler::Call> calls = handler.calls();
    // The order between the two ids is left open, so the calls are grouped by id. The sort is
    // stable, which keeps begin, perform and end in the order they arrived within each id.
    std::stable_sort(calls.begin(), calls.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    EXPECT_EQ(calls, (std::vector<HostHandler::Call>{{"begin", 0, 0.0, false},
                                                     {"perform", 0, 0.75, false},
                                                     {"end", 0, 0.0, false},
                                                     {"begin", 2, 0.0, false},
                                                     {"perform", 2, 0.75, false},
                                                     {"end", 2, 0.0, false}}));
    handler.clear();

    // Edit gestures of the editor reach the host as begin and end of the host id.
    c->beginParamEdit(gainParam(c), 1, 0);
    c->endParamEdit(gainParam(c), 1, 0);
    // Group 5 is published under no host id, so this gesture must leave no call in the list below.
    c->beginParamEdit(gainParam(c), 5, 0);
    EXPECT_EQ(handler.calls(), (std::vector<HostHandler::Call>{{"begin", 1, 0, false}, {"end", 1, 0, false}}));
}

TEST_F(ComponentSuite, ProgramChangesReachTheHostAsOneGestureAndAListNotice)
{
    // One round with a host that offers a unit handler and one without: the gesture is expected in
    // both, the list notice only in the first.
    for (bool unitHandler : {true, false})
    {
        SCOPED_TRACE(unitHandler);
        handler.unitHandler = unitHandler;
        CAudioWrapperVST3* c = initialised();
        // Drops anything reported while the component was being set up, so that only the program
        // change is compared.
        handler.clear();
        // An editor-side change of the current program (its name), not made by the core.
        static const int editor = 0;
        c->getMasterRegistry()->setProgramName(CString("CORE:Vocals:Soft Bus"), false, true, false, &editor,
                                               nullptr, 0);
        // The normalized value depends on the program count, so it is taken from the parameter
        // instead of being written as a number.
        const double v = c->getProgramParameter()->toNormalized(c->getMasterRegistry()->getCurrentProgram());
        std::vector<HostHandler::Call> expected = {{"begin", 999, 0, false}, {"perform", 999, v, false},
                                                   {"end", 999, 0, false}};
        // In the SDK a program index of -1 tells the host that the whole list has changed, not a
        // single entry.
        if (unitHandler)
            expected.push_back({"list", 999, -1, false});
        EXPECT_EQ(handler.calls(), expected);
        String128 name;
        ASSERT_EQ(c->getProgramName(999, 0, name), kResultOk);
        // Only the maker's part is cut off; the later colon belongs to the name and stays.
        EXPECT_EQ(text(name), "Vocals:Soft Bus");

        // A program chosen by the host is the core's own change: nothing comes back.
        handler.clear();
        EXPECT_EQ(c->setParamNormalized(999, 0.0), kResultTrue);
        EXPECT_TRUE(handler.calls().empty());
        // Program names are not parsed.
        ParamValue back = 0.5;
        TChar programText[] = {'S', 'o', 'f', 't', 0};
        EXPECT_EQ(c->getParamValueByString(999, programText, back), kResultFalse);
    }
}

TEST_F(ComponentSuite, HostPointsOnTheAudioThread)
{
    CAudioWrapperVST3* c = initialised();
    ulm::SAudioHostEvent event;
    event.type = ulm::SAudioHostEvent::kParamChange;
    {
        ulm::CAudioEnv::CAudioThreadScope audio;
        // Only the first point may take effect. The others are a negative index, the first index
        // past the three host parameters, the program parameter's id and a value of NaN, and each
        // has to be ignored without disturbing the 0.125.
        for (const auto& [index, value] : std::vector<std::pair<int32_t, double>>{
                 {1, 0.125}, {-1, 0.5}, {3, 0.5}, {999, 0.5}, {1, std::nan("")}})
        {
            event.index = index;
            event.value = value;
            c->setHostParam(&event);
        }
    }
    // The host reads the new value at once, before the core parameter has adopted it.
    EXPECT_EQ(c->getParamNormalized(1), 0.125);
    // The main side adopts the point when it next runs.
    c->getParamCollector()->drainAudioNotices();
    EXPECT_EQ(gainValue(c, 1), 0.125);
    EXPECT_EQ(c->getParamNormalized(999), 0.0);
    EXPECT_TRUE(handler.calls().empty());
}

// A point whose adoption the full notice queue refused: the state the host saves carries it into a fresh
// instance.
TEST_F(ComponentSuite, AHostPointWhoseAdoptionWasRefusedIsInTheSavedState)
{
    CAudioWrapperVST3* c = initialised();
    const double before = gainValue(c, 1);
    // With the queue full, the notice for the point sent below finds no room. The number of
    // entries is kept to prove that afterwards.
    const int32_t filled = noticetest::fillAudioNotices(*c->getParamCollector());
    {
        SilentBlock silent;
        ulm::CAudioEnv::CAudioThreadScope audio;
        // The fields are sample offset, type, parameter index and value. The event takes effect in
        // the block that run() processes next.
        c->appendEvent({0, ulm::SAudioHostEvent::kParamChange, 1, 0.375});
        silent.run(c);
    }
    // Exactly the filler entries come out, so the point left no notice of its own and the core
    // still holds the old value.
    EXPECT_EQ(c->getParamCollector()->drainAudioNotices(), filled);
    EXPECT_EQ(gainValue(c, 1), before);

    ulm::test::HostStream state;
    ASSERT_EQ(c->getState(&state), kResultOk);
    // Read after getState: saving is what brings the waiting point into the core parameter, so the
    // value now differs from the one before.
    const double saved = gainValue(c, 1);
    EXPECT_NE(saved, before);
    CAudioWrapperVST3* fresh = initialised();
    ulm::test::HostStream restore(state.bytes);
    ASSERT_EQ(fresh->setState(&restore), kResultOk);
    EXPECT_EQ(gainValue(fresh, 1), saved);
    // The host's value may pass through conversions on its way, hence the tolerance, whereas the
    // core's saved value must come back exactly.
    EXPECT_NEAR(fresh->getParamNormalized(1), 0.375, 1e-12);
}

} // namespace

namespace {

TEST_F(ComponentSuite, HostPointsInSteadyStateMakeNoHeapCall)
{
    ULM_REQUIRE_RT_COUNTING();
    CAudioWrapperVST3* c = initialised();
    // Room for eight events is made in advance, so that the single event appended per block does
    // not grow the list inside the counted section.
    c->reserveEvents(8);
    SilentBlock silent;
    for (int block = 0; block < 40; ++block)
    {
        // The host's main thread sets a value now and then; that is where the lists the audio thread gave
        // back are freed.
        if (block % 4 == 0)
            c->setParamNormalized(0, (block % 8) / 8.0);
        // Entered only after the main-thread call above, so one thread plays both roles in turn
        // within each pass.
        ulm::CAudioEnv::CAudioThreadScope audio;
        ulm::test::SRtCounts counts;
        {
            ulm::test::CRtCountScope scope;
            // "Gain B" alone: a point that reaches no second host parameter, so nothing is handed over.
            c->appendEvent({uint32_t(block % 64), ulm::SAudioHostEvent::kParamChange, 1, (block % 8) / 8.0});
            silent.run(c);
            // Copied while the scope is still open, so that nothing the checks allocate later is
            // counted.
            counts = scope.counts();
        }
        // Blocks 0 to 7 are a warm-up in which lists may still be allocated; the limit of zero
        // holds from block 8.
        if (block >= 8)
        {
            EXPECT_EQ(counts.heapCalls, 0u) << block;
        }
    }
    // The last block is 39, and 39 % 8 is 7, so the value is 7 / 8.0 = 0.875, which a double holds
    // exactly.
    EXPECT_EQ(c->getParamNormalized(1), 39 % 8 / 8.0);
}

} // namespace
