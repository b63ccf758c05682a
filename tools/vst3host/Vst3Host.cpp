/*
 * Loads a VST3 module from a bundle folder or a bare .so file, creates an effect from its factory
 * and runs audio through it block by block. Module keeps the library handle and the factory,
 * Instance the component, processor and controller made from them, and Renderer sets that
 * processor up and carries samples between the caller's doubles and the plug-in's buffers. The
 * order is load(), create(), start(), process() for each block, then stop(). Tear-down runs the
 * other way: a Renderer calls into its instance when destroyed, and an instance runs code of the
 * library that ~Module unloads, so each must go before what it uses. Failures to load, create or
 * start come back as null or false with a message in error.
 */
#include "Vst3Host.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/vstspeaker.h"
#include "public.sdk/source/common/memorystream.h"

namespace ulm::vst3host {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// The pointer returned holds a reference of its own, which the caller must release. Null means no
// object or no such interface.
template <typename I>
I* queryFrom(FUnknown* object)
{
    void* obj = nullptr;
    if (!object || object->queryInterface(I::iid, &obj) != kResultOk)
        return nullptr;
    return static_cast<I*>(obj);
}

// Clears the caller's own pointer, so a second call on it does nothing.
template <typename I>
void releaseAndClear(I*& p)
{
    if (p)
        p->release();
    p = nullptr;
}

// One block of frames per channel in each buffer, the pointer lists pointing at them.
template <typename Sample>
void layOutChannels(std::vector<Sample>& in, std::vector<Sample>& out, std::vector<void*>& inPtrs,
                    std::vector<void*>& outPtrs, size_t frames)
{
    // The pointer lists must have their channel counts already, since these size the buffers.
    // Addresses are taken only after assign(), which may move the storage. With 512 frames,
    // channel 2 starts at sample 1024.
    in.assign(inPtrs.size() * frames, Sample(0));
    out.assign(outPtrs.size() * frames, Sample(0));
    for (size_t c = 0; c < inPtrs.size(); ++c)
        inPtrs[c] = in.data() + c * frames;
    for (size_t c = 0; c < outPtrs.size(); ++c)
        outPtrs[c] = out.data() + c * frames;
}

} // namespace

// ---- Module

std::string Module::sharedObjectPath(const std::string& path)
{
    struct stat st{};
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        // A name without a folder is a file here, never one the loader looks for along its library path.
        return path.find('/') == std::string::npos ? "./" + path : path;
    std::string folder = path;
    // "Gain.vst3/" leads to "Gain.vst3/Contents/x86_64-linux/Gain.so"; the root "/" keeps its
    // slash.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    // The bundle's own name, also when it is named "." or by a link.
    std::string name = folder;
    // realpath() allocates the result when given no buffer, hence the free(). If it fails, the
    // name as given is used.
    if (char* real = realpath(folder.c_str(), nullptr))
    {
        name = real;
        std::free(real);
    }
    name = name.substr(name.find_last_of('/') + 1);
    // A folder named just ".vst3" keeps its name, which would otherwise become empty.
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".vst3") == 0)
        name.resize(name.size() - 5);
    return folder + "/Contents/x86_64-linux/" + name + ".so";
}

std::unique_ptr<Module> Module::load(const std::string& path, std::string& error)
{
    struct stat st{};
    if (stat(path.c_str(), &st) != 0 && errno == ENOENT)
    {
        error = "no such bundle: " + path;
        return nullptr;
    }
    const std::string so = sharedObjectPath(path);
    // What is there but is no bundle or module is told so, never given to the loader (a pipe would hang it).
    const bool isFolder = S_ISDIR(st.st_mode);
    // Zeroed, so that S_ISREG(at.st_mode) is false below when nothing is found at so.
    struct stat at{};
    char magic[4] = {};
    bool elf = false;
    if (stat(so.c_str(), &at) == 0 && S_ISREG(at.st_mode))
    {
        if (FILE* f = std::fopen(so.c_str(), "rbe"))
        {
            // Octal, because an escape such as \x7F would take the E that follows as another hex
            // digit.
            elf = std::fread(magic, 1, 4, f) == 4 && std::memcmp(magic, "\177ELF", 4) == 0;
            std::fclose(f);
        }
        else
            elf = true; // unreadable: the loader says why
    }
    // Covers a folder whose module file is not ELF, and a path that is no folder. A folder without
    // a regular file at the expected place goes on to the next message.
    if (!elf && (S_ISREG(at.st_mode) || !isFolder))
    {
        error = isFolder ? so + " is not a VST3 module: it is no shared object"
                         : path + " is not a VST3 bundle (a .vst3 folder) or module (the .so file in a bundle's "
                                  "Contents/x86_64-linux)";
        return nullptr;
    }
    if (!elf)
    {
        error = path + " is not a VST3 bundle: it holds no " + so.substr(so.rfind("/Contents/x86_64-linux/") + 1);
        return nullptr;
    }
    // RTLD_NOW resolves the functions the module needs here, so a missing one is an error message
    // now and not a crash in the middle of a render. RTLD_LOCAL keeps its symbols from libraries
    // loaded later.
    void* handle = dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
    {
        // Read once and kept: dlerror() clears its message, so a second call would return null.
        const char* why = dlerror();
        error = "cannot load " + so + ": " + (why ? why : "unknown error");
        return nullptr;
    }
    using EntryProc = bool (*)(void*);
    using ExitProc = bool (*)();
    auto entry = reinterpret_cast<EntryProc>(dlsym(handle, "ModuleEntry"));
    auto exit = reinterpret_cast<ExitProc>(dlsym(handle, "ModuleExit"));
    auto getFactory = reinterpret_cast<GetFactoryProc>(dlsym(handle, "GetPluginFactory"));
    if (!entry || !exit)
    {
        dlclose(handle);
        error = so + " is not a VST3 module: it exports no ModuleEntry/ModuleExit";
        return nullptr;
    }
    if (!getFactory)
    {
        dlclose(handle);
        error = so + " is not a VST3 module: it exports no GetPluginFactory";
        return nullptr;
    }
    // A module whose ModuleEntry failed is closed without ModuleExit. Once entry has succeeded,
    // each way out must call ModuleExit before dlclose(), as the next failure does.
    if (!entry(handle))
    {
        dlclose(handle);
        error = "ModuleEntry of " + so + " failed";
        return nullptr;
    }
    IPluginFactory* factory = getFactory();
    if (!factory)
    {
        exit();
        dlclose(handle);
        error = "GetPluginFactory of " + so + " returned no factory";
        return nullptr;
    }
    // From here on ~Module does the cleaning up; the failures above had to undo their steps by
    // hand.
    std::unique_ptr<Module> module(new Module);
    module->m_handle = handle;
    module->m_factory = factory;
    return module;
}

// For a factory that came from no library opened here: m_handle stays unset, so ~Module releases
// the factory but runs no ModuleExit and no dlclose(). The caller's reference passes to the
// module.
std::unique_ptr<Module> Module::fromFactory(IPluginFactory* factory)
{
    if (!factory)
        return nullptr;
    std::unique_ptr<Module> module(new Module);
    module->m_factory = factory;
    return module;
}

Module::~Module()
{
    // The factory's release() is code inside the library, so it runs before ModuleExit, and both
    // before dlclose() unmaps that code.
    releaseAndClear(m_factory);
    if (m_handle)
    {
        if (auto exit = reinterpret_cast<bool (*)()>(dlsym(m_handle, "ModuleExit")))
            exit();
        dlclose(m_handle);
    }
}

// Returns the index that Instance::create() takes, or -1. A factory may list other classes too,
// such as edit controllers, so the category decides.
int32 Module::firstEffectClass() const
{
    const int32 n = m_factory->countClasses();
    for (int32 i = 0; i < n; ++i)
    {
        PClassInfo info;
        if (m_factory->getClassInfo(i, &info) == kResultOk && std::strcmp(info.category, kVstAudioEffectClass) == 0)
            return i;
    }
    return -1;
}

// ---- Instance

std::unique_ptr<Instance> Instance::create(Module& module, int32 classIndex, std::string& error,
                                           bool offerUnitHandler)
{
    PClassInfo info;
    if (module.factory()->getClassInfo(classIndex, &info) != kResultOk)
    {
        error = "the factory has no class " + std::to_string(classIndex);
        return nullptr;
    }
    // Each return below destroys the instance, and ~Instance undoes what has been set so far. A
    // component or controller that refused initialize() is therefore released and cleared first,
    // or terminate() would be called on it.
    std::unique_ptr<Instance> instance(new Instance);
    instance->m_classId = cidToHex(info.cid);
    instance->m_host = std::make_unique<HostApplication>();
    instance->m_handler.offerUnitHandler(offerUnitHandler);
    void* obj = nullptr;
    if (module.factory()->createInstance(info.cid, IComponent::iid, &obj) != kResultOk || !obj)
    {
        error = "the factory cannot create the component of class " + cidToHex(info.cid);
        return nullptr;
    }
    instance->m_component = static_cast<IComponent*>(obj);
    if (instance->m_component->initialize(instance->m_host.get()) != kResultOk)
    {
        releaseAndClear(instance->m_component);
        error = "the component refused to initialize";
        return nullptr;
    }
    instance->m_processor = queryFrom<IAudioProcessor>(instance->m_component);
    if (!instance->m_processor)
    {
        error = "the component has no IAudioProcessor";
        return nullptr;
    }
    // A plug-in made as one object offers the controller on the component itself. That object is
    // initialized already, so m_separateController stays false and it is neither initialized nor
    // terminated a second time.
    instance->m_controller = queryFrom<IEditController>(instance->m_component);
    if (!instance->m_controller)
    {
        TUID controllerId;
        void* ctl = nullptr;
        // If there is no controller class or it cannot be created, m_controller stays null and the
        // check after this block reports it.
        if (instance->m_component->getControllerClassId(controllerId) == kResultTrue &&
            module.factory()->createInstance(controllerId, IEditController::iid, &ctl) == kResultOk && ctl)
        {
            instance->m_controller = static_cast<IEditController*>(ctl);
            instance->m_separateController = true;
            if (instance->m_controller->initialize(instance->m_host.get()) != kResultOk)
            {
                releaseAndClear(instance->m_controller);
                error = "the edit controller refused to initialize";
                return nullptr;
            }
            // Two separate objects can exchange messages only once they are connected, in both
            // directions. The two references are needed just for the calls and are released at
            // once.
            IConnectionPoint* a = queryFrom<IConnectionPoint>(instance->m_component);
            IConnectionPoint* b = queryFrom<IConnectionPoint>(instance->m_controller);
            if (a && b)
            {
                a->connect(b);
                b->connect(a);
            }
            releaseAndClear(a);
            releaseAndClear(b);
        }
    }
    if (!instance->m_controller)
    {
        error = "the component has no edit controller";
        return nullptr;
    }
    // The plug-in now holds the address of a member of this instance, which ~Instance takes back
    // before the member goes.
    instance->m_controller->setComponentHandler(&instance->m_handler);
    return instance;
}

// Undoes create() backwards: handler, connection, controller, component. terminate() comes before
// the last release of each object. With a single object m_controller is one more reference to the
// component, so it is released but not terminated here.
Instance::~Instance()
{
    if (m_controller)
    {
        m_controller->setComponentHandler(nullptr);
        if (m_separateController)
        {
            IConnectionPoint* a = queryFrom<IConnectionPoint>(m_component);
            IConnectionPoint* b = queryFrom<IConnectionPoint>(m_controller);
            if (a && b)
            {
                a->disconnect(b);
                b->disconnect(a);
            }
            releaseAndClear(a);
            releaseAndClear(b);
            m_controller->terminate();
        }
    }
    releaseAndClear(m_controller);
    releaseAndClear(m_processor);
    if (m_component)
        m_component->terminate();
    releaseAndClear(m_component);
}

bool Instance::findParameter(const std::string& idOrTitle, ParameterInfo& info) const
{
    char* end = nullptr;
    const unsigned long id = std::strtoul(idOrTitle.c_str(), &end, 10);
    // "12" matches the ID 12 or the title "12", whichever parameter comes first; "12 dB" can match
    // a title only. info is untouched when nothing matches.
    const bool isNumber = !idOrTitle.empty() && end && *end == 0;
    const int32 n = m_controller->getParameterCount();
    for (int32 i = 0; i < n; ++i)
    {
        ParameterInfo p;
        if (m_controller->getParameterInfo(i, p) != kResultOk)
            continue;
        if ((isNumber && p.id == id) || toUtf8(p.title, 128) == idOrTitle)
        {
            info = p;
            return true;
        }
    }
    return false;
}

bool Instance::saveState(std::vector<char>& bytes)
{
    MemoryStream stream;
    ComponentHandler::HostCall call("getState");
    if (m_component->getState(&stream) != kResultOk)
        return false;
    // Copied out because the stream's memory goes with the stream. bytes keeps its old content
    // when getState fails.
    bytes.assign(stream.getData(), stream.getData() + stream.getSize());
    return true;
}

bool Instance::loadState(const std::vector<char>& bytes)
{
    // The stream reads the caller's bytes in place. The controller gets a second stream, since
    // setState leaves this one wherever it stopped reading. Only the component's answer decides
    // the result.
    MemoryStream stream(const_cast<char*>(bytes.data()), TSize(bytes.size()));
    {
        ComponentHandler::HostCall call("setState");
        if (m_component->setState(&stream) != kResultOk)
            return false;
    }
    // The controller follows the component; a controller without its own use for the state may decline.
    MemoryStream again(const_cast<char*>(bytes.data()), TSize(bytes.size()));
    ComponentHandler::HostCall call("setComponentState");
    m_controller->setComponentState(&again);
    return true;
}

// ---- Renderer

Renderer::~Renderer()
{
    stop();
}

bool Renderer::start(const Setup& setup, std::string& error)
{
    // The arrangements and the processing set-up may be changed only while the plug-in is
    // inactive, so a running one is stopped first.
    stop();
    IComponent* component = m_instance.component();
    IAudioProcessor* processor = m_instance.processor();
    if (component->getBusCount(kAudio, kInput) < 1 || component->getBusCount(kAudio, kOutput) < 1)
    {
        error = "the plug-in has no main audio input and output";
        return false;
    }
    SpeakerArrangement in = arrangementFor(setup.inChannels), out = arrangementFor(setup.outChannels);
    {
        ComponentHandler::HostCall call("setBusArrangements");
        // The answer is not looked at: a plug-in may decline and keep its own arrangement. What it
        // reports afterwards decides, and only the channel counts are compared, not the speakers.
        processor->setBusArrangements(&in, 1, &out, 1);
    }
    SpeakerArrangement gotIn = 0, gotOut = 0;
    processor->getBusArrangement(kInput, 0, gotIn);
    processor->getBusArrangement(kOutput, 0, gotOut);
    if (channelCountOf(gotIn) != setup.inChannels || channelCountOf(gotOut) != setup.outChannels)
    {
        error = "the plug-in does not take " + std::to_string(setup.inChannels) + " channel(s) in and " +
                std::to_string(setup.outChannels) + " out (it offers " + std::to_string(channelCountOf(gotIn)) +
                " in, " + std::to_string(channelCountOf(gotOut)) + " out)";
        return false;
    }
    if (processor->canProcessSampleSize(setup.sampleSize) != kResultTrue)
    {
        error = std::string("the plug-in cannot process ") + (setup.sampleSize == kSample64 ? "64" : "32") +
                "-bit samples";
        return false;
    }
    // maxBlock is a promise to the plug-in: process() refuses a longer block.
    ProcessSetup ps{setup.processMode, setup.sampleSize, setup.maxBlock, setup.sampleRate};
    tresult setUp;
    {
        ComponentHandler::HostCall call("setupProcessing");
        setUp = processor->setupProcessing(ps);
    }
    if (setUp != kResultOk)
    {
        error = "the plug-in refused the processing set-up";
        return false;
    }
    component->activateBus(kAudio, kInput, 0, true);
    component->activateBus(kAudio, kOutput, 0, true);
    {
        ComponentHandler::HostCall call("setActive");
        if (component->setActive(true) != kResultOk)
        {
            error = "the plug-in refused to activate";
            return false;
        }
    }
    {
        ComponentHandler::HostCall call("setProcessing");
        // The result is not judged, since the SDK's own AudioEffect answers kNotImplemented here
        // by default.
        processor->setProcessing(true);
    }
    // Hosts read the latency once the plug-in is active (it shows a latency notice until one does).
    processor->getLatencySamples();
    m_setup = setup;
    m_started = true;

    const size_t frames = size_t(setup.maxBlock);
    // The pointer lists get their sizes first, as layOutChannels() takes the channel counts from
    // them. Only the buffers of the chosen sample size are laid out, and the lists then point into
    // those.
    m_inPtrs.assign(size_t(setup.inChannels), nullptr);
    m_outPtrs.assign(size_t(setup.outChannels), nullptr);
    m_inCopy.assign(size_t(setup.inChannels) * frames, 0.0);
    if (setup.sampleSize == kSample64)
        layOutChannels(m_in64, m_out64, m_inPtrs, m_outPtrs, frames);
    else
        layOutChannels(m_in32, m_out32, m_inPtrs, m_outPtrs, frames);
    // The transport starts again at sample 0, and process() moves it on.
    m_context = ProcessContext{};
    m_context.state = ProcessContext::kPlaying | ProcessContext::kTempoValid | ProcessContext::kTimeSigValid;
    m_context.sampleRate = setup.sampleRate;
    m_context.tempo = 120.0;
    m_context.timeSigNumerator = 4;
    m_context.timeSigDenominator = 4;
    m_inputsIntact = true;
    return true;
}

// The reverse of the end of start(): processing off, then inactive. Without a successful start()
// it does nothing, so the destructor may call it at any time.
void Renderer::stop()
{
    if (!m_started)
        return;
    {
        ComponentHandler::HostCall call("setProcessing");
        m_instance.processor()->setProcessing(false);
    }
    {
        ComponentHandler::HostCall call("setActive");
        m_instance.component()->setActive(false);
    }
    m_started = false;
}

// in and out may each be null, which leaves that bus out of the call, and frames may be 0, so
// parameter changes can be sent without audio. The result is the plug-in's own; out is filled
// whatever it says.
tresult Renderer::process(const double* const* in, double* const* out, int32 frames, ParameterChanges* changes)
{
    if (!m_started || frames < 0 || frames > m_setup.maxBlock)
        return kInvalidArgument;
    const bool is64 = m_setup.sampleSize == kSample64;
    // Channels lie maxBlock apart however short the block is: with maxBlock 512 and 100 frames,
    // channel 1 still starts at sample 512, where layOutChannels() pointed it.
    const size_t stride = size_t(m_setup.maxBlock);
    uint64 silence = 0;
    for (int32 c = 0; in && c < m_setup.inChannels; ++c)
    {
        bool silent = true;
        for (int32 s = 0; s < frames; ++s)
        {
            const double v = in[c][s];
            silent = silent && v == 0.0;
            if (is64)
                m_in64[size_t(c) * stride + size_t(s)] = v;
            else
                m_in32[size_t(c) * stride + size_t(s)] = float(v);
            // Kept as the plug-in sees it: 0.1 is rounded when it becomes a float, and comparing
            // with the unrounded value would look like a change by the plug-in.
            m_inCopy[size_t(c) * stride + size_t(s)] = is64 ? v : double(float(v));
        }
        // One bit per channel, so a silent right channel of a stereo input gives 2. The flags have
        // 64 bits, and a shift by 64 or more is undefined.
        if (silent && c < 64)
            silence |= uint64(1) << c;
    }
    m_inBus = AudioBusBuffers{};
    m_inBus.numChannels = m_setup.inChannels;
    m_inBus.silenceFlags = silence;
    // The 32-bit and 64-bit pointer fields are one union in AudioBusBuffers, so this sets both;
    // the plug-in picks by symbolicSampleSize.
    m_inBus.channelBuffers32 = reinterpret_cast<Sample32**>(m_inPtrs.data());
    m_outBus = AudioBusBuffers{};
    m_outBus.numChannels = m_setup.outChannels;
    m_outBus.channelBuffers32 = reinterpret_cast<Sample32**>(m_outPtrs.data());

    ProcessData data;
    data.processMode = m_setup.processMode;
    data.symbolicSampleSize = m_setup.sampleSize;
    data.numSamples = frames;
    data.numInputs = in ? 1 : 0;
    data.numOutputs = out ? 1 : 0;
    data.inputs = in ? &m_inBus : nullptr;
    data.outputs = out ? &m_outBus : nullptr;
    data.inputParameterChanges = changes;
    // Leaves only this block's changes in the list after the call.
    m_outChanges.clear();
    data.outputParameterChanges = &m_outChanges;
    data.inputEvents = &m_events;
    data.outputEvents = &m_events;
    data.processContext = &m_context;
    tresult result;
    {
        ComponentHandler::HostCall call("process");
        result = m_instance.processor()->process(data);
    }
    // Moves on even when the plug-in reported a failure, so the next block keeps its place in
    // time.
    m_context.projectTimeSamples += frames;

    for (int32 c = 0; in && c < m_setup.inChannels; ++c)
        for (int32 s = 0; s < frames; ++s)
        {
            const size_t i = size_t(c) * stride + size_t(s);
            const double now = is64 ? m_in64[i] : double(m_in32[i]);
            // Compares bits, not values: a NaN left alone counts as unchanged, and 0.0 turned into
            // -0.0 as changed. Once false, the flag stays so until the next start().
            if (std::memcmp(&now, &m_inCopy[i], sizeof now) != 0)
                m_inputsIntact = false;
        }
    for (int32 c = 0; out && c < m_setup.outChannels; ++c)
        for (int32 s = 0; s < frames; ++s)
        {
            const size_t i = size_t(c) * stride + size_t(s);
            out[c][s] = is64 ? m_out64[i] : double(m_out32[i]);
        }
    return result;
}

// ---- Helpers

int32 channelCountOf(SpeakerArrangement arr)
{
    // An arrangement has one bit per speaker, so 0x3 is two channels.
    return int32(__builtin_popcountll(uint64(arr)));
}

SpeakerArrangement arrangementFor(int32 channels)
{
    // Mono has a speaker bit of its own; the formula below would give 1, the left speaker alone.
    if (channels == 1)
        return SpeakerArr::kMono;
    // A shift by 64 is undefined, so this case cannot use the formula.
    if (channels >= 64)
        return ~SpeakerArrangement(0);
    // Sets the lowest bits: 2 channels give 0x3 (left and right), 6 give 0x3F (5.1).
    return channels <= 0 ? 0 : SpeakerArrangement((uint64(1) << channels) - 1);
}

// Stops at the terminator or after max units, so a full array without a terminator is not read
// past its end. Null gives an empty string.
std::string toUtf8(const char16* text, size_t max)
{
    std::string out;
    for (size_t i = 0; text && i < max && text[i]; ++i)
    {
        const uint32_t c = uint16_t(text[i]);
        if (c < 0x80)
            out += char(c);
        else if (c < 0x800)
        {
            // 0xE9 becomes C3 A9: the top bits after the 0xC0 mark, the low six after 0x80.
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
        else
        {
            // 0x20AC becomes E2 82 AC, split into 4, 6 and 6 bits.
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string cidToHex(const TUID cid)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < 16; ++i)
    {
        // The cast comes first because a TUID's bytes may be negative as char, and a negative
        // value would index before the table. 0xA5 gives "A5", and the 16 bytes give 32 digits in
        // memory order.
        out += digits[uint8_t(cid[i]) >> 4];
        out += digits[uint8_t(cid[i]) & 15];
    }
    return out;
}

} // namespace ulm::vst3host
