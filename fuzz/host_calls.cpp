// Drives the product's VST3 component through a host session decoded from the input: each step is one host call
// (set-up, activation, bus arrangements, blocks of audio with parameter points, events and a process context,
// state round trips and foreign states, controller and unit calls), in any order, with arguments inside and
// outside what the interfaces allow. After each step the properties a host relies on are checked: blocks of
// finite input give finite output on every channel handed over, a refused state leaves the saved state as it
// was, a saved state loads again and saves the same bytes, normalised values stay finite within 0..1. One
// component serves every input (its core set-up is costly); each input ends by putting back the session the
// next one starts from. Seeds are typical host sessions (fuzz/corpus/host_calls).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Audio/CAudioCreators.h"
#include "Audio/Processes/CDspCreators.h"
#include "Audio/VST/CAudioWrapperVST3.h"
#include "Core/Application.h"
#include "Core/CAppData.h"
#include "Core/CApplication.h"
#include "Core/CClassRecord.h"
#include "Core/CResourceDirectory.h"
#include "Core/CResourceReader.h"
#include "Core/CSystem.h"
#include "Core/CWriteSeqBuffer.h"
#include "Core/CZipStream.h"
#include "HostClasses.h"
#include "Other/CGfxCreators.h"
#include "Platform/MainLoop.h"
#include "fuzz_support.h"
#include "product_fuzz_support.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "pluginterfaces/vst/vstspeaker.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "support/host_stream.h"

// The component calls the product's creation hooks: this reference links them.
ulm::CError* (*volatile g_productCreateHook)() = &ulm::onPluginCreate;

namespace
{

using namespace Steinberg;
using namespace Steinberg::Vst;
using ulm::test::HostStream;
using ulm::vst3::CAudioWrapperVST3;

// Stops the run with the failed property's line, so a crash file says what broke.
#define HOST_CHECK(cond)                                                                                    \
    do                                                                                                      \
    {                                                                                                       \
        if (!(cond))                                                                                        \
        {                                                                                                   \
            std::fprintf(stderr, "host_calls: %s failed (line %d)\n", #cond, __LINE__);                   \
            __builtin_trap();                                                                               \
        }                                                                                                   \
    } while (0)

// The input read as a program; past its end every read gives zero.
class Program
{
public:
    // Keeps only the pointer, so the input bytes must outlive the Program. The cursor m_pos never
    // passes m_size: u8 stops there and bytes clamps its length first.
    Program(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool done() const { return m_pos >= m_size; }
    uint8_t u8() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    uint16_t u16() { return uint16_t(u8() | (u8() << 8)); }
    uint32_t u32() { return uint32_t(u16()) | (uint32_t(u16()) << 16); }
    uint64_t u64() { return uint64_t(u32()) | (uint64_t(u32()) << 32); }
    bool flag() { return u8() & 1; }
    template <class T, size_t N>
    T pick(const T (&table)[N])
    {
        // One byte chooses the entry, modulo the table's length, so entries past the 256th could
        // not be reached. Once the input has run out this gives entry 0, which makes the first
        // entry of each table its default.
        return table[u8() % N];
    }
    // Up to n bytes of the input, as many as are left.
    std::vector<uint8_t> bytes(size_t n)
    {
        // Asking for more than is left shortens the result instead of failing: with 10 bytes left,
        // bytes(4096) returns 10, and the next call returns an empty vector.
        n = std::min(n, m_size - std::min(m_pos, m_size));
        std::vector<uint8_t> out(m_data + m_pos, m_data + m_pos + n);
        m_pos += n;
        return out;
    }
    double anyDouble()
    {
        // Copies the bit pattern rather than converting a number, so NaNs, infinities, denormals
        // and negative zero can all come out.
        const uint64_t bits = u64();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Two of the four ways give k / 65535, which stays inside 0..1 and reaches both ends (0 gives 0.0,
// 65535 gives 1.0). The other two give a listed edge value or any double at all, so callers must
// expect NaN and infinities. An input that has run out gives 0.0, the table's first entry.
double normValue(Program& p)
{
    static const double table[] = {0.0, 1.0, 0.5, 0.25, -0.1, 1.1, -1e300, 1e300, kNaN, kInf, -kInf, 4.9e-324, -0.0};
    const uint8_t how = p.u8() % 4;
    if (how == 0) return p.pick(table);
    if (how == 3) return p.anyDouble();
    return p.u16() / 65535.0;
}

// Weighted by the byte: 0 to 159 give ids 0 to 7, 160 to 199 the program list's id, 200 to 239 one
// of the odd ids, and the last sixteen values any 32-bit id. For example 200 % 7 is 4, which picks
// 0x7fffffff.
ParamID paramId(Program& p)
{
    const uint8_t k = p.u8();
    if (k < 160) return k % 8; // the host parameters
    if (k < 200) return CAudioWrapperVST3::kProgramListId;
    static const ParamID odd[] = {7, 8, 998, 1000, 0x7fffffff, 0x80000000, 0xffffffff};
    if (k < 240) return odd[k % std::size(odd)];
    return p.u32();
}

// An odd byte picks from the table, an even one takes 64 raw bits as a speaker mask, most of which
// name no usual layout. Input that has run out gives the empty arrangement, and the table's last
// entry has every speaker bit set.
SpeakerArrangement arrangement(Program& p)
{
    static const SpeakerArrangement table[] = {
        SpeakerArr::kEmpty,    SpeakerArr::kMono,     SpeakerArr::kStereo,   SpeakerArr::k30Cine,
        SpeakerArr::k40Music,  SpeakerArr::k50,       SpeakerArr::k51,       SpeakerArr::k71Cine,
        SpeakerArr::k71Music,  SpeakerArr::k71_4,     SpeakerArr::k91_6,     SpeakerArr::kAmbi1stOrderACN,
        SpeakerArr::kAmbi3rdOrderACN, SpeakerArr::kStereoSurround, kSpeakerL | kSpeakerTfl, ~SpeakerArrangement(0)};
    return p.flag() ? p.pick(table) : SpeakerArrangement(p.u64());
}

// Events the host sends in a block; the component has no event bus, so these must be left alone.
class EventList final : public IEventList
{
public:
    // On a match QUERY_INTERFACE stores the pointer and returns from here; only an unknown
    // interface reaches the lines that clear the pointer and refuse.
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        QUERY_INTERFACE(iid, obj, FUnknown::iid, IEventList)
        QUERY_INTERFACE(iid, obj, IEventList::iid, IEventList)
        *obj = nullptr;
        return kNoInterface;
    }
    // The reference count is a constant because process() keeps the list on its stack: a release
    // from the component must not delete it.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    int32 PLUGIN_API getEventCount() override { return int32(events.size()); }
    tresult PLUGIN_API getEvent(int32 index, Event& e) override
    {
        // The component chooses the index, so both ends are checked before the vector is touched.
        if (index < 0 || index >= int32(events.size())) return kInvalidArgument;
        e = events[size_t(index)];
        return kResultOk;
    }
    tresult PLUGIN_API addEvent(Event& e) override
    {
        // The same list can also be handed over as the output events, so this cap stops a
        // component that keeps adding from growing it without end.
        if (events.size() >= 256) return kResultFalse;
        events.push_back(e);
        return kResultOk;
    }
    std::vector<Event> events;
};

// Sample values of one input channel.
enum class Fill : uint8_t
{
    zero,
    sine,
    noise,
    denormal,
    nan,
    inf,
    huge,
    // Not a fill but the number of them, used as the modulus when one is picked. A new fill goes
    // above it and needs its own case in fillSamples, or it would fall into the default and be
    // written as huge values.
    kinds
};

// One block's buffers, made to the exact sizes the block declares so that reads beyond them are caught.
struct Block
{
    // Indexed by bus direction, kInput then kOutput. The entries point into the vectors below, so
    // the Block must outlive the process call.
    std::vector<AudioBusBuffers> buses[2];
    // The outer vectors grow while earlier buses already point into the inner ones. That holds
    // because growing moves the inner vectors and a moved vector keeps its heap storage; a
    // container that copied its elements would leave the pointers dangling.
    std::vector<std::vector<float>> data32;
    std::vector<std::vector<double>> data64;
    std::vector<std::vector<float*>> ptr32;
    std::vector<std::vector<double*>> ptr64;
    // Turns false as soon as one input channel gets NaN, infinite or huge samples; process() then
    // stops judging the output until the component is reset.
    bool moderateInput = true;

    // Channel buffers of one bus; null entries when the host hands none.
    void makeBus(Program& p, BusDirection dir, int32 channels, int32 frames, bool is64, bool nullArray)
    {
        AudioBusBuffers bus{};
        bus.numChannels = channels;
        // The flags are chosen apart from the samples, so a bus may claim that all its channels
        // are silent while they hold sound.
        bus.silenceFlags = p.u8() == 0 ? ~uint64(0) : 0;
        if (!nullArray)
        {
            // Both pointer arrays are made, though only the one of the chosen sample size is used.
            // The channel count becomes a vector length here, so it must not be negative;
            // process() sees to that.
            ptr32.emplace_back(size_t(channels), nullptr);
            ptr64.emplace_back(size_t(channels), nullptr);
            for (int32 c = 0; c < channels; ++c)
            {
                if (p.u8() == 1) continue; // a null channel
                // Output channels start with the NaN pattern, so frames the component fails to
                // write show up in outputsFinite. They take no fill byte from the input; only
                // input channels do.
                const Fill fill = dir == kInput ? Fill(p.u8() % uint8_t(Fill::kinds)) : Fill::nan;
                if (dir == kInput && (fill == Fill::nan || fill == Fill::inf || fill == Fill::huge))
                    moderateInput = false;
                // A negative frame count gives an empty buffer here, while the block still
                // declares the negative number to the component.
                const size_t n = size_t(std::max(frames, 0));
                if (is64)
                {
                    data64.emplace_back(n);
                    fillSamples(data64.back().data(), n, fill, c);
                    ptr64.back()[size_t(c)] = data64.back().data();
                }
                else
                {
                    data32.emplace_back(n);
                    fillSamples(data32.back().data(), n, fill, c);
                    ptr32.back()[size_t(c)] = data32.back().data();
                }
            }
            // The two channel pointers of a bus share one union, so only the member that matches
            // the sample size may be set.
            if (is64)
                bus.channelBuffers64 = ptr64.back().data();
            else
                bus.channelBuffers32 = ptr32.back().data();
        }
        buses[dir].push_back(bus);
    }

    template <class T>
    static void fillSamples(T* x, size_t n, Fill fill, int32 channel)
    {
        // The seed depends on the channel number alone, so channels differ from each other and the
        // same input gives the same noise on every run, as replaying a crash needs.
        uint32_t seed = 0x9e3779b9u * uint32_t(channel + 1);
        for (size_t i = 0; i < n; ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            switch (fill)
            {
            case Fill::zero: x[i] = T(0); break;
            case Fill::sine: x[i] = T(0.8 * std::sin(0.05 * double(i) + channel)); break;
            // Reads the 32 bits as signed and divides by 2 to the 31st, giving values from -1 up
            // to just under 1.
            case Fill::noise: x[i] = T(double(int32_t(seed)) / 2147483648.0); break;
            // Zero to six times the smallest denormal of the sample type, so the values stay
            // denormal, or zero, in both sizes.
            case Fill::denormal: x[i] = std::numeric_limits<T>::denorm_min() * T(seed % 7); break;
            // Frames 0, 3, 6 and so on hold 0.5 and the others NaN, so ordinary and NaN samples
            // lie side by side.
            case Fill::nan: x[i] = i % 3 ? std::numeric_limits<T>::quiet_NaN() : T(0.5); break;
            case Fill::inf: x[i] = i % 2 ? std::numeric_limits<T>::infinity() : -std::numeric_limits<T>::infinity(); break;
            default: x[i] = T(i % 2 ? 1e30 : -1e30); break;
            }
        }
    }

    // Every sample of every output channel handed over is finite.
    bool outputsFinite(bool is64, int32 frames) const
    {
        // is64 must be the value the buffers were made with: the 32-bit and 64-bit pointers share
        // storage, so a null test cannot tell which kind is there. Buses without an array and null
        // channels are passed over, and a frame count of zero or less counts as finite.
        for (const AudioBusBuffers& bus : buses[kOutput])
        {
            for (int32 c = 0; c < bus.numChannels; ++c)
            {
                if (is64 && bus.channelBuffers64 && bus.channelBuffers64[c])
                {
                    for (int32 i = 0; i < frames; ++i)
                        if (!std::isfinite(bus.channelBuffers64[c][i]))
                        {
                            if (std::getenv("HOST_CALLS_TRACE"))
                                std::fprintf(stderr, "host_calls: channel %d frame %d: %g\n", c, i,
                                             bus.channelBuffers64[c][i]);
                            return false;
                        }
                }
                else if (!is64 && bus.channelBuffers32 && bus.channelBuffers32[c])
                {
                    for (int32 i = 0; i < frames; ++i)
                        if (!std::isfinite(bus.channelBuffers32[c][i])) return false;
                }
            }
        }
        return true;
    }
};

// An empty result stands for a refused getState. Callers that expect a state check for it, and two
// refusals compare equal in the before and after checks.
std::vector<uint8_t> saved(CAudioWrapperVST3* c)
{
    HostStream stream;
    if (c->getState(&stream) != kResultOk) return {};
    return stream.bytes;
}

// The bytes as the content of a state container, so that mutations reach the preset reader.
std::vector<uint8_t> wrapped(const std::vector<uint8_t>& content)
{
    ulm::CByteBuffer buffer;
    buffer.assign(content.data(), uint32_t(content.size()));
    ulm::CWriteSeqBuffer out;
    // Packing has to work for any content, the empty one included, since Program::bytes returns
    // nothing once the input is used up.
    HOST_CHECK(out.writeCompressedData(buffer, ulm::makeDataId("aprs")) == nullptr);
    ulm::CByteBuffer bytes;
    out.getContents(bytes);
    return std::vector<uint8_t>(bytes.data(), bytes.data() + bytes.size());
}

// Writes at most 127 characters, so the terminator always fits into the 128 of a String128.
void hostText(Program& p, String128 text)
{
    const size_t n = p.u8() % 128;
    // Pieces of numbers and units, the letters of "inf" and "nan", and code units that are not
    // valid text on their own, such as lone surrogates. This steers the text towards what a number
    // parser has to tell apart.
    static const char16 table[] = {u'0', u'1', u'5', u'.', u'-', u'+', u'e', u'd', u'B', u' ', u'%', u'x',
                                   u'\u00b5', u'\xd800', u'\xdfff', u'\xfffe', u':', u'i', u'n', u'f', u'a'};
    // About a fifth of the characters are any 16-bit unit. One of them may be zero, which ends the
    // text early for whoever reads it.
    for (size_t i = 0; i < n; ++i)
        text[i] = p.u8() < 200 ? p.pick(table) : char16(p.u16());
    text[n] = 0;
}

// What outlives a single input: the component and the host objects it is given, plus the state and
// set-up that Runner::restore puts back.
struct Session
{
    std::shared_ptr<ulm::platform::ManualMainLoop> loop;
    ulm::vst3host::ComponentHandler handler;
    HostApplication hostApp;
    CAudioWrapperVST3* component = nullptr;
    // Saved once, right after the first set-up; restore() loads it to undo parameter and state
    // changes.
    std::vector<uint8_t> initialState;
    // Real-time, 32-bit samples, blocks of up to 512 frames at 48 kHz. Runner::m_is64 starts as
    // false to match, so the two must change together.
    ProcessSetup defaultSetup{kRealtime, kSample32, 512, 48000.0};
};

// Built on the first call and kept for the life of the process. The order matters: the application
// and the current main loop are in place before the component is created, and the state is saved
// only after initialize, the handler and the set-up, so it describes the session that restore()
// returns to.
Session& session()
{
    static Session* s = [] {
        fuzzsupport::startProductApplication("/tmp/ulm_fuzz_host_calls_XXXXXX");

        auto* made = new Session;
        made->loop = std::make_shared<ulm::platform::ManualMainLoop>();
        ulm::platform::setCurrentMainLoop(made->loop);
        made->component = new CAudioWrapperVST3;
        HOST_CHECK(made->component->initialize(&made->hostApp) == kResultOk);
        HOST_CHECK(made->component->setComponentHandler(&made->handler) == kResultOk);
        HOST_CHECK(made->component->setupProcessing(made->defaultSetup) == kResultOk);
        made->initialState = saved(made->component);
        HOST_CHECK(!made->initialState.empty());
        return made;
    }();
    return *s;
}

// Plays one input against the shared component. A new Runner is made for each input, so its flags
// and counters start afresh while the component carries over; restore() is what keeps one input
// from affecting the next.
class Runner
{
public:
    Runner(Session& s, Program& p) : m_s(s), m_p(p), m_c(s.component) {}

    void run()
    {
        // A program ends when its bytes are used up or after 64 steps. A step that runs out of
        // bytes midway still finishes, reading zeros.
        int steps = 0;
        while (!m_p.done() && steps++ < 64)
        {
            step(m_p.u8());
            // This loop turns only when pumped, so pumping after each step lets work the call left
            // on it run before the next host call.
            m_s.loop->pump();
            // The latency is unsigned, so a negative value that slipped through would show as a
            // number near 2 to the 32nd and fail here.
            HOST_CHECK(m_c->getLatencySamples() < (1u << 28));
        }
        restore();
    }

private:
    // The byte modulo 20 names the host call. Four of the twenty values lead to process(), so
    // about a fifth of random steps are audio blocks. Adding or renumbering cases changes what the
    // seeds and saved crash inputs mean.
    void step(uint8_t op)
    {
        // HOST_CALLS_TRACE=1 names each step, to read a crash file as a session.
        static const bool trace = std::getenv("HOST_CALLS_TRACE") != nullptr;
        if (trace) std::fprintf(stderr, "host_calls: step %d\n", op % 20);
        switch (op % 20)
        {
        case 0: return lifecycle();
        case 1: return busArrangements();
        case 2: return activateBus();
        case 3: return setupProcessing();
        case 4:
            m_c->setActive(m_p.flag());
            // Asks the component whether it is inactive instead of going by the request. Only then
            // is the graph taken as reset and its output judged again.
            if (!m_c->SingleComponentEffect::isActive()) m_poisoned = false;
            return;
        case 5: {
            const bool on = m_p.flag();
            // Only an accepted switch to off counts as a reset; a refused call leaves the output
            // unjudged.
            if (m_c->setProcessing(on) == kResultOk && !on) m_poisoned = false;
            return;
        }
        case 6:
        case 7:
        case 8: return process();
        case 9: return stateRoundTrip();
        case 10: return foreignState();
        case 11: return setParam();
        case 12: return paramText();
        case 13: return plainValues();
        case 14: return queries();
        case 15: return units();
        case 16: return channelContext();
        case 17:
            // The handler may be taken away in the middle of a session, so later steps also run
            // without one; restore() sets it again.
            m_c->setComponentHandler(m_p.flag() ? nullptr : &m_s.handler);
            return;
        case 18: return programData();
        default: return process();
        }
    }

    // terminate and initialize, sparingly: a terminated component must refuse or ignore what follows.
    void lifecycle()
    {
        const uint8_t what = m_p.u8();
        // The low two bits choose: 0 toggles between terminated and initialised, 1 initialises a
        // second time if the component is live, 2 and 3 do nothing. At most two such calls are
        // made per input, and the ignored ones do not count.
        if (what % 4 > 1 || m_lifecycles >= 2) return;
        ++m_lifecycles;
        if (what % 4 == 1 && !m_terminated)
        {
            // Initialised again without terminate: the buses and parameters stay as they are.
            const int32 ins = m_c->getBusCount(kAudio, kInput), outs = m_c->getBusCount(kAudio, kOutput);
            const int32 params = m_c->getParameterCount();
            // Bit 2 of the same byte picks the host context: byte 1 passes the session's host,
            // byte 5 a null one. The result is not looked at, since either answer is acceptable as
            // long as the counts below stay the same.
            m_c->initialize(what & 4 ? nullptr : &m_s.hostApp);
            HOST_CHECK(m_c->getBusCount(kAudio, kInput) == ins && m_c->getBusCount(kAudio, kOutput) == outs);
            HOST_CHECK(m_c->getParameterCount() == params);
            return;
        }
        if (std::getenv("HOST_CALLS_TRACE"))
            std::fprintf(stderr, "host_calls: %s\n", m_terminated ? "initialize" : "terminate");
        if (m_terminated)
        {
            HOST_CHECK(m_c->initialize(&m_s.hostApp) == kResultOk);
            m_terminated = false;
        }
        else
        {
            m_c->terminate();
            m_terminated = true;
        }
        // Marks buses and set-up for renewal, so restore() rebuilds both even if the component has
        // been initialised again by then.
        m_dirtyBuses = m_dirtySetup = true;
    }

    void busArrangements()
    {
        SpeakerArrangement in[4], out[4];
        // Gives 0 to 4, or now and then -3 to 1, so negative counts occur as well. The arrays hold
        // four entries, which the largest count just fills.
        const int32 numIns = int32(m_p.u8() % 5) - (m_p.u8() == 7 ? 3 : 0);
        const int32 numOuts = int32(m_p.u8() % 5);
        for (auto& a : in)
            a = arrangement(m_p);
        for (auto& a : out)
            a = arrangement(m_p);
        // The count is passed on unchanged, so the component may see a null array that claims to
        // hold entries.
        const bool nullIns = m_p.u8() == 3;
        m_c->setBusArrangements(nullIns ? nullptr : in, numIns, out, numOuts);
        // Set whatever the component answered, so restore() need not know whether the request
        // changed anything.
        m_dirtyBuses = true;
        // Whatever was asked, the buses keep arrangements the component can say.
        for (int32 dir = 0; dir < 2; ++dir)
            for (int32 i = 0; i < m_c->getBusCount(kAudio, dir); ++i)
            {
                SpeakerArrangement a = 0;
                HOST_CHECK(m_c->getBusArrangement(dir, i, a) == kResultTrue);
            }
    }

    // Each argument goes just past its valid range: types 0 to 2 where 2 is neither audio nor
    // event, directions 0 to 2 where 2 is neither input nor output, and indices -1 to 3.
    void activateBus()
    {
        const auto type = MediaType(m_p.u8() % 3);
        const auto dir = BusDirection(m_p.u8() % 3);
        const int32 index = int32(m_p.u8() % 5) - 1;
        m_c->activateBus(type, dir, index, m_p.flag());
        m_dirtyBuses = true;
    }

    // Draws a set-up from valid and impossible values. The arguments are read from the input
    // before the limit is tested, so a skipped set-up uses up the same bytes and the steps after
    // it decode the same way.
    void setupProcessing()
    {
        static const double rates[] = {44100.0, 48000.0, 96000.0, 192000.0, 22050.0, 8000.0, 1.0, 0.0, -48000.0,
                                       kNaN, kInf, 1e12, 768000.0, 4.9e-324};
        static const int32 blocks[] = {0, 1, 32, 64, 256, 512, 1024, 4096, 8192, -1, 8193, 100000};
        ProcessSetup setup{};
        setup.processMode = int32(m_p.u8() % 4);
        setup.symbolicSampleSize = m_p.u8() < 250 ? int32(m_p.u8() % 2) : int32(m_p.u8());
        setup.maxSamplesPerBlock = m_p.u8() < 240 ? m_p.pick(blocks) : int32(m_p.u16() % 8193);
        setup.sampleRate = m_p.u8() < 240 ? m_p.pick(rates) : m_p.anyDouble();
        // The set-up runs silent blocks: cap how many a single input may ask for.
        if (m_setups >= 3) return;
        // Counted before the call, so refused set-ups use up the allowance too.
        ++m_setups;
        const tresult result = m_c->setupProcessing(setup);
        if (std::getenv("HOST_CALLS_TRACE"))
            std::fprintf(stderr, "host_calls: setupProcessing mode %d, size %d, max %d, rate %g: %d\n",
                         setup.processMode, setup.symbolicSampleSize, setup.maxSamplesPerBlock, setup.sampleRate,
                         int(result));
        if (result == kResultOk)
        {
            // Only an accepted set-up changes what the runner believes: the default must be put
            // back later, the graph counts as reset, and m_is64 follows the new sample size. After
            // a refusal the previous values still hold.
            m_dirtySetup = true;
            m_poisoned = false;
            m_is64 = setup.symbolicSampleSize == kSample64;
        }
    }

    // Builds one block with its buses, parameter points, events and context, hands it over and
    // checks the output. The declared counts, pointers and sizes may contradict each other on
    // purpose, but the buffers that are handed over have the exact size declared.
    void process()
    {
        static const int32 lengths[] = {0, 1, 2, 31, 64, 128, 255, 512, 513, 1024, 4096, 8192, 8193, -1};
        static const int32 channelCounts[] = {0, 1, 2, 2, 2, 3, 4, 6, 8, 16, 17, 24, 65, -1};
        int32 frames = m_p.u8() < 230 ? m_p.pick(lengths) : int32(m_p.u16() % 20000);
        const uint8_t sizeKind = m_p.u8();
        // Below 100 the block follows the accepted set-up; from 100 to 249 the low bit decides, so
        // 101 means 64-bit whatever was set up; from 250 the byte itself is declared as the sample
        // size, with 32-bit buffers behind it.
        const bool is64 = sizeKind < 100 ? m_is64 : sizeKind < 250 ? (sizeKind & 1) : false;
        const int32 symbolic = sizeKind < 250 ? (is64 ? kSample64 : kSample32) : int32(sizeKind);
        const int32 numIns = m_p.u8() < 200 ? 1 : int32(m_p.u8() % 4);
        const int32 numOuts = m_p.u8() < 200 ? 1 : int32(m_p.u8() % 4);
        const bool nullInputs = m_p.u8() == 2;
        const bool nullOutputs = m_p.u8() == 2;

        Block block;
        // Samples asked for so far, counted over the buses of both directions. With three buses of
        // 24 channels at 8192 frames each adds 196608, so the third brings the sum to 589824,
        // above the limit, and gets no channels.
        int64_t budget = 0;
        for (int32 dir = 0; dir < 2; ++dir)
        {
            const int32 buses = dir == kInput ? numIns : numOuts;
            for (int32 b = 0; b < buses; ++b)
            {
                const uint8_t how = m_p.u8();
                int32 channels = how < 160 ? 2 : m_p.pick(channelCounts);
                // The table's -1 means a free choice of 0 to 69 channels. It must not reach
                // makeBus, which uses the count as a vector length.
                if (channels < 0) channels = int32(m_p.u8() % 70);
                budget += int64_t(channels) * std::max(frames, 0);
                // Keeps one input within what a fuzz run may spend.
                if (budget > 400000) channels = 0;
                block.makeBus(m_p, BusDirection(dir), channels, frames, is64, m_p.u8() == 5);
            }
        }
        ParameterChangesInput changes(m_p);
        EventList events;
        const bool withEvents = m_p.u8() > 200;
        if (withEvents)
            for (int32 i = 0, n = m_p.u8() % 40; i < n; ++i)
            {
                Event e{};
                // Bus index -1 to 1 and offset -100 to 65435, so events may name a bus that does
                // not exist or lie outside the block.
                e.busIndex = int32(m_p.u8() % 3) - 1;
                e.sampleOffset = int32(m_p.u16()) - 100;
                e.type = uint16(m_p.u8() % 12);
                // Pitch and velocity are written whatever the type says, so for other types these
                // bytes are read as that type's own fields.
                e.noteOn.pitch = int16(m_p.u8());
                e.noteOn.velocity = float(normValue(m_p));
                events.addEvent(e);
            }
        ProcessContext context{};
        const bool withContext = m_p.u8() > 60;
        if (withContext)
        {
            static const double tempos[] = {120.0, 60.0, 0.0, -120.0, kNaN, kInf, 1e300, 4.9e-324, 999.0};
            // The state bits say which of the fields below are valid and are drawn apart from
            // them, so a field may be declared valid while holding nonsense.
            context.state = m_p.u32();
            context.sampleRate = m_p.u8() < 200 ? 48000.0 : m_p.anyDouble();
            context.projectTimeSamples = int64(m_p.u64());
            context.systemTime = int64(m_p.u64());
            context.continousTimeSamples = int64(m_p.u64());
            context.projectTimeMusic = m_p.u8() < 200 ? 0.0 : m_p.anyDouble();
            context.barPositionMusic = m_p.u8() < 200 ? 0.0 : m_p.anyDouble();
            context.tempo = m_p.u8() < 128 ? m_p.pick(tempos) : m_p.anyDouble();
            // Ranges from -8 to 247, which includes zero and negative time signatures.
            context.timeSigNumerator = int32(m_p.u8()) - 8;
            context.timeSigDenominator = int32(m_p.u8()) - 8;
            context.samplesToNextClock = int32(m_p.u32());
        }

        ProcessData data{};
        data.processMode = m_p.u8() < 200 ? kRealtime : int32(m_p.u8() % 4);
        data.symbolicSampleSize = symbolic;
        data.numSamples = frames;
        data.numInputs = numIns;
        data.numOutputs = numOuts;
        // The bus count stays as declared even when the array is null.
        data.inputs = nullInputs || block.buses[kInput].empty() ? nullptr : block.buses[kInput].data();
        data.outputs = nullOutputs || block.buses[kOutput].empty() ? nullptr : block.buses[kOutput].data();
        data.inputParameterChanges = changes.present ? &changes.list : nullptr;
        data.outputParameterChanges = nullptr;
        data.inputEvents = withEvents ? &events : nullptr;
        // May be the very list that serves as the input events; the cap in addEvent bounds what
        // can be added.
        data.outputEvents = m_p.flag() ? &events : nullptr;
        data.processContext = withContext ? &context : nullptr;
        // Set before the call, so this block's own output is not judged either, and it stays set
        // until a step resets the graph.
        if (!block.moderateInput) m_poisoned = true;
        const tresult result = m_c->process(data);
        if (std::getenv("HOST_CALLS_TRACE"))
        {
            std::fprintf(stderr, "host_calls: process %d frames, size %d, %d ins, %d outs, result %d:", frames,
                         symbolic, numIns, numOuts, int(result));
            for (int32 dir = 0; dir < 2; ++dir)
                for (const AudioBusBuffers& bus : block.buses[dir])
                    std::fprintf(stderr, " %s%d", dir == kInput ? "in" : "out", bus.numChannels);
            std::fprintf(stderr, "%s\n", block.outputsFinite(is64, frames) ? "" : " (output not finite)");
        }
        // Only buffers the host handed over can be asked of.
        if (result == kResultOk && !m_poisoned && frames > 0 && data.outputs &&
            (symbolic == kSample32 || symbolic == kSample64) && !block.outputsFinite(is64, frames))
        {
            // Reached only when a property has failed: the set-up, the tempo and the eight host
            // parameters are printed first, because the check below ends the process.
            const ProcessSetup& setup = m_c->getProcessSetup();
            std::fprintf(stderr, "host_calls: set up at %g Hz, size %d, max %d; block %d frames, size %d, tempo %g\n",
                         setup.sampleRate, setup.symbolicSampleSize, setup.maxSamplesPerBlock, frames, symbolic,
                         withContext ? context.tempo : 0.0);
            for (ParamID id = 0; id < 8; ++id)
                std::fprintf(stderr, "host_calls: parameter %u = %g\n", unsigned(id), m_c->getParamNormalized(id));
            HOST_CHECK(block.outputsFinite(is64, frames));
        }
        // The block's parameter points may have changed the saved state.
        m_dirtyState = true;
        // Samples written with the other sample size are not floats of this one: count them as unknown.
        if (symbolic != (m_is64 ? kSample64 : kSample32)) m_poisoned = m_poisoned || !block.moderateInput;
    }

    // A block's points, with ids and values inside and outside the ranges, in and out of order.
    struct ParameterChangesInput
    {
        // Reads at most 23 queues, which fits the 24 the list is made for. When the first byte is
        // 80 or less no further bytes are used and process() passes a null pointer instead of an
        // empty list.
        explicit ParameterChangesInput(Program& p) : list(24)
        {
            present = p.u8() > 80;
            if (!present) return;
            const int32 queues = p.u8() % 24;
            for (int32 q = 0; q < queues; ++q)
            {
                const ParamID id = paramId(p);
                const int32 points = p.u8() < 200 ? p.u8() % 6 : p.u8();
                for (int32 k = 0; k < points; ++k)
                {
                    const uint8_t o = p.u8();
                    // Most offsets are multiples of 8 up to 1592, some go up to 65535, and a few
                    // are any 32-bit value, negative ones included. Nothing sorts them.
                    const int32 offset = o < 200 ? int32(o) * 8 : o < 250 ? int32(p.u16()) : int32(p.u32());
                    list.add(id, offset, normValue(p));
                }
            }
        }
        ulm::vst3host::ParameterChanges list;
        bool present = false;
    };

    void stateRoundTrip()
    {
        const std::vector<uint8_t> first = saved(m_c);
        if (m_terminated)
        {
            // A terminated component may answer as it likes; the call only has to return.
            HostStream stream(first);
            m_c->setState(&stream);
            return;
        }
        HOST_CHECK(!first.empty());
        HostStream stream(first);
        stream.maxPiece = m_p.u8() % 4 == 0 ? 1 + m_p.u8() : 0;
        stream.seekable = m_p.u8() % 4 != 0;
        // The component's own state must be accepted however the stream is set to deliver it, and
        // the next save must match the first byte for byte.
        HOST_CHECK(m_c->setState(&stream) == kResultOk);
        HOST_CHECK(saved(m_c) == first);
        m_dirtyState = true;
    }

    // A state from elsewhere: raw bytes, a container of bytes, or a saved state cut or with a byte changed.
    void foreignState()
    {
        // Taken before the foreign bytes go in, both as the reference after a refusal and as the
        // material for cut and altered states.
        const std::vector<uint8_t> before = saved(m_c);
        HostStream stream;
        const uint8_t how = m_p.u8() % 4;
        if (how == 0)
            stream.bytes = m_p.bytes(m_p.u16() % 4096);
        else if (how == 1)
            stream.bytes = wrapped(m_p.bytes(m_p.u16() % 4096));
        else
        {
            stream.bytes = before;
            if (!stream.bytes.empty())
            {
                // at is always below the size, so a cut state is shorter than the original and may
                // be empty. With 120 bytes and a drawn 300, at is 60.
                const size_t at = m_p.u16() % stream.bytes.size();
                if (how == 2)
                    stream.bytes.resize(at);
                else
                    stream.bytes[at] ^= uint8_t(1 | m_p.u8());
            }
        }
        stream.maxPiece = m_p.u8() % 3 == 0 ? 1 + m_p.u8() % 16 : 0;
        stream.seekable = m_p.flag();
        const bool nullStream = m_p.u8() == 9;
        const tresult result = m_c->setState(nullStream ? nullptr : &stream);
        if (result != kResultOk)
        {
            // A refused state must not be half applied: the component has to save the same bytes
            // as before.
            HOST_CHECK(saved(m_c) == before);
            return;
        }
        m_dirtyState = true;
        // Taken: what it saves loads again and saves the same bytes.
        const std::vector<uint8_t> again = saved(m_c);
        // A component that accepts a state must also be able to save one.
        HOST_CHECK(!again.empty());
        HostStream reload(again);
        HOST_CHECK(m_c->setState(&reload) == kResultOk);
        HOST_CHECK(saved(m_c) == again);
    }

    // The call's own result is ignored; what counts is the value read back, which must lie in 0..1
    // even for unknown ids and for NaN or infinite requests.
    void setParam()
    {
        const ParamID id = paramId(m_p);
        const ParamValue v = normValue(m_p);
        m_c->setParamNormalized(id, v);
        const ParamValue now = m_c->getParamNormalized(id);
        if (std::getenv("HOST_CALLS_TRACE"))
            std::fprintf(stderr, "host_calls: setParamNormalized(%u, %g): now %g\n", unsigned(id), v, now);
        HOST_CHECK(std::isfinite(now) && now >= 0.0 && now <= 1.0);
        m_dirtyState = true;
    }

    // Feeds the text parser either the component's own wording of a value or made-up host text.
    // The value is judged only when the parser says it understood the text.
    void paramText()
    {
        const ParamID id = paramId(m_p);
        String128 text{};
        if (m_p.flag())
            m_c->getParamStringByValue(id, normValue(m_p), text);
        else
            hostText(m_p, text);
        // Ends the text whatever the component wrote, since the trace loop below runs until it
        // meets a zero.
        text[127] = 0;
        ParamValue v = 0.5;
        if (std::getenv("HOST_CALLS_TRACE"))
        {
            std::fprintf(stderr, "host_calls: getParamValueByString(%u, \"", unsigned(id));
            for (int i = 0; text[i]; ++i)
                std::fprintf(stderr, text[i] < 128 ? "%c" : "\\u%04x", unsigned(text[i]));
            std::fprintf(stderr, "\")\n");
        }
        if (m_c->getParamValueByString(id, text, v) == kResultTrue)
            HOST_CHECK(std::isfinite(v) && v >= 0.0 && v <= 1.0);
    }

    // Converts a value to plain and back, or sends any double back instead. The results are not
    // judged, as only normalised values carry a promised range.
    void plainValues()
    {
        const ParamID id = paramId(m_p);
        const ParamValue v = normValue(m_p);
        const ParamValue plain = m_c->normalizedParamToPlain(id, v);
        (void)m_c->plainParamToNormalized(id, m_p.flag() ? plain : m_p.anyDouble());
        ParameterInfo info{};
        m_c->getParameterInfo(int32(m_p.u8()) - 2, info);
    }

    // Calls that only ask, with indices from -1 to 3 and sample sizes from -1 to 254, so no dirty
    // flag is set.
    void queries()
    {
        (void)m_c->getLatencySamples();
        (void)m_c->getTailSamples();
        BusInfo info{};
        m_c->getBusInfo(MediaType(m_p.u8() % 3), BusDirection(m_p.u8() % 3), int32(m_p.u8() % 5) - 1, info);
        SpeakerArrangement a = 0;
        m_c->getBusArrangement(BusDirection(m_p.u8() % 3), int32(m_p.u8() % 5) - 1, a);
        m_c->canProcessSampleSize(int32(m_p.u8()) - 1);
        RoutingInfo in{}, out{};
        m_c->getRoutingInfo(in, out);
    }

    // Asks about programs and units with the real list id or any other, and with indices inside
    // and outside the lists. The outcomes are not compared with anything; the calls only have to
    // return.
    void units()
    {
        const int32 list = m_p.flag() ? CAudioWrapperVST3::kProgramListId : int32(m_p.u32());
        const int32 index = m_p.u8() < 128 ? int32(m_p.u8()) : int32(m_p.u32());
        String128 name{};
        m_c->getProgramName(list, index, name);
        m_c->getProgramInfo(list, index, m_p.flag() ? "name" : "", name);
        m_c->getProgramPitchName(list, index, int16(m_p.u16()), name);
        UnitInfo unit{};
        m_c->getUnitInfo(int32(m_p.u8()) - 1, unit);
        ProgramListInfo listInfo{};
        m_c->getProgramListInfo(int32(m_p.u8()) - 1, listInfo);
        UnitID owner = 0;
        m_c->getUnitByBus(MediaType(m_p.u8() % 3), BusDirection(m_p.u8() % 3), int32(m_p.u8()) - 1,
                          int32(m_p.u8()) - 1, owner);
        m_c->selectUnit(int32(m_p.u8()) - 1);
    }

    void programData()
    {
        const int32 list = m_p.flag() ? CAudioWrapperVST3::kProgramListId : int32(m_p.u32());
        const int32 index = int32(m_p.u8()) - 1;
        HostStream stream;
        stream.bytes = m_p.flag() ? saved(m_c) : m_p.bytes(m_p.u16() % 2048);
        // Saved before the call so that a refusal can be checked: wrong list, wrong index, null
        // stream or unreadable data must all leave the state as it was.
        const std::vector<uint8_t> before = saved(m_c);
        if (m_c->setUnitProgramData(list, index, m_p.u8() == 4 ? nullptr : &stream) != kResultOk)
            HOST_CHECK(saved(m_c) == before);
        m_dirtyState = true;
    }

    void channelContext()
    {
        if (m_p.u8() == 0)
        {
            m_c->setChannelContextInfos(nullptr);
            return;
        }
        // Reference counted, so it lives on the heap and is given up with release(); the component
        // may hold its own reference for longer.
        auto* list = new HostAttributeList;
        String128 name{};
        hostText(m_p, name);
        if (m_p.flag()) list->setString(ChannelContext::kChannelNameKey, name);
        // From -5 upwards and unrelated to the real length of the name, so a component that used
        // it as a size unchecked would go wrong.
        if (m_p.flag()) list->setInt(ChannelContext::kChannelNameLengthKey, int64(m_p.u32()) - 5);
        if (m_p.flag()) list->setInt(ChannelContext::kChannelColorKey, int64(m_p.u32()));
        if (m_p.flag()) list->setString(ChannelContext::kChannelUIDKey, name);
        m_c->setChannelContextInfos(list);
        list->release();
    }

    // Back to the session every input starts from: initialised, inactive, default buses, set-up and state.
    void restore()
    {
        // Stops in the order VST3 lays down, processing before activation, because bus
        // arrangements and set-up may only change while the component is inactive.
        m_c->setProcessing(false);
        m_c->setActive(false);
        // m_terminated is left true here on purpose of the tests below: a fresh initialisation
        // needs buses, set-up and state put back whatever the dirty flags say.
        if (m_terminated) HOST_CHECK(m_c->initialize(&m_s.hostApp) == kResultOk);
        // terminate lets the handler go as well.
        m_c->setComponentHandler(&m_s.handler);
        if (m_dirtyBuses || m_terminated)
        {
            SpeakerArrangement stereo[2] = {SpeakerArr::kStereo, SpeakerArr::kStereo};
            for (int32 dir = 0; dir < 2; ++dir)
                for (int32 i = 0; i < m_c->getBusCount(kAudio, dir); ++i)
                    m_c->activateBus(kAudio, dir, i, true);
            const int32 ins = m_c->getBusCount(kAudio, kInput);
            SpeakerArrangement inArr[2] = {SpeakerArr::kStereo, SpeakerArr::kStereo};
            // Passes as many inputs as the component has, and inArr has room for two, so a
            // component with more input buses needs a larger array here.
            m_c->setBusArrangements(inArr, ins, stereo, 1);
        }
        // Follows the buses, so that the set-up is made for the restored arrangement; the state
        // comes last, onto a component that is ready for it.
        if (m_dirtySetup || m_dirtyBuses || m_terminated) HOST_CHECK(m_c->setupProcessing(m_s.defaultSetup) == kResultOk);
        if (m_dirtyState || m_terminated)
        {
            HostStream stream(m_s.initialState);
            HOST_CHECK(m_c->setState(&stream) == kResultOk);
        }
        m_s.loop->pump();
        // Cleared after the last pump, so what that pump still reports to the handler does not
        // carry over into the next input.
        m_s.handler.clear();
    }

    Session& m_s;
    Program& m_p;
    CAudioWrapperVST3* m_c;
    bool m_terminated = false;
    // The three dirty flags are set by steps and read only by restore(), which then skips the
    // costly parts that an input did not touch. A new step that changes buses, set-up or state
    // must set its flag, or the change leaks into later inputs.
    bool m_dirtyBuses = false;
    bool m_dirtySetup = false;
    bool m_dirtyState = false;
    bool m_poisoned = false; // non-finite or huge input reached the graph since its last reset
    bool m_is64 = false;
    int m_lifecycles = 0;
    int m_setups = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The session is fetched before the size test, so even an oversized first input starts the
    // component.
    Session& s = session();
    if (size > 65536) return 0;
    Program program(data, size);
    Runner(s, program).run();
    return 0;
}
