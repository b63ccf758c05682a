// Loading a VST3 module, creating and driving one instance of an effect, and processing blocks into it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "HostClasses.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"

namespace ulm::vst3host {

// One loaded module and its factory. Destroying it releases the factory, calls ModuleExit and unloads it.
class Module
{
public:
    // path: a ".vst3" bundle folder (its Contents/x86_64-linux/<name>.so) or the shared object itself.
    // Null with a message in error when it cannot be loaded or has no factory ("no such bundle: PATH" when
    // nothing is there, "PATH is not a VST3 bundle ..." for something else).
    static std::unique_ptr<Module> load(const std::string& path, std::string& error);
    // A factory of this process (takes over one reference); nothing is loaded or unloaded.
    static std::unique_ptr<Module> fromFactory(Steinberg::IPluginFactory* factory);
    // The shared object of a bundle folder (named after the folder's real name, so "." inside it), or path
    // itself when it is not a folder ("./" before a name without one).
    static std::string sharedObjectPath(const std::string& path);
    ~Module();

    Steinberg::IPluginFactory* factory() const { return m_factory; }
    void* handle() const { return m_handle; }
    // Index of the first class of category "Audio Module Class", or -1.
    Steinberg::int32 firstEffectClass() const;

private:
    Module() = default;
    void* m_handle = nullptr;
    Steinberg::IPluginFactory* m_factory = nullptr;
};

// One initialised effect: component, processor and controller (the same object for a single-component effect,
// else a separate controller connected to it).
class Instance
{
public:
    // Null with a message when the class cannot be created or initialised.
    static std::unique_ptr<Instance> create(Module& module, Steinberg::int32 classIndex, std::string& error,
                                            bool offerUnitHandler = false);
    ~Instance();

    Steinberg::Vst::IComponent* component() const { return m_component; }
    Steinberg::Vst::IAudioProcessor* processor() const { return m_processor; }
    Steinberg::Vst::IEditController* controller() const { return m_controller; }
    ComponentHandler& handler() { return m_handler; }
    Steinberg::Vst::HostApplication& hostApplication() { return *m_host; }
    // The class it was made from, as cidToHex writes it.
    const std::string& classId() const { return m_classId; }

    // Finds a parameter by id (decimal text) or by title; false when none matches.
    bool findParameter(const std::string& idOrTitle, Steinberg::Vst::ParameterInfo& info) const;
    // State out of the component into bytes, and back (the controller gets it too).
    bool saveState(std::vector<char>& bytes);
    bool loadState(const std::vector<char>& bytes);

private:
    Instance() = default;
    Steinberg::Vst::IComponent* m_component = nullptr;
    Steinberg::Vst::IAudioProcessor* m_processor = nullptr;
    Steinberg::Vst::IEditController* m_controller = nullptr;
    bool m_separateController = false;
    std::string m_classId;
    ComponentHandler m_handler;
    std::unique_ptr<Steinberg::Vst::HostApplication> m_host;
};

// Processes blocks of one main input and one main output bus in 32- or 64-bit samples. The caller's samples are
// double either way; silence flags are set from the input, and the input buffers handed to the plug-in are
// checked afterwards to be unchanged.
class Renderer
{
public:
    struct Setup
    {
        double sampleRate = 48000.0;
        Steinberg::int32 maxBlock = 4096;
        Steinberg::int32 sampleSize = Steinberg::Vst::kSample32;
        Steinberg::int32 inChannels = 2;
        Steinberg::int32 outChannels = 2;
        Steinberg::int32 processMode = Steinberg::Vst::kOffline;
    };

    explicit Renderer(Instance& instance) : m_instance(instance) {}
    ~Renderer();

    // Offers the channel counts with setBusArrangements (reading back what the plug-in took), sets up
    // processing, activates the component and starts processing. False with a message on failure.
    bool start(const Setup& setup, std::string& error);
    // Stops processing and deactivates (also done by the destructor).
    void stop();
    const Setup& setup() const { return m_setup; }

    // One block of frames (at most maxBlock). in: inChannels pointers, out: outChannels pointers (either may be
    // null to pass no buffers). changes may be null. Returns the result of process.
    Steinberg::tresult process(const double* const* in, double* const* out, Steinberg::int32 frames,
                               ParameterChanges* changes = nullptr);
    // The output silence flags the plug-in reported for the last block.
    Steinberg::uint64 outputSilenceFlags() const { return m_outBus.silenceFlags; }
    // False when the plug-in wrote into the input buffers of any block so far.
    bool inputsIntact() const { return m_inputsIntact; }
    Steinberg::Vst::ProcessContext& context() { return m_context; }

private:
    Instance& m_instance;
    Setup m_setup;
    bool m_started = false;
    bool m_inputsIntact = true;
    std::vector<double> m_in64, m_out64, m_inCopy;
    std::vector<float> m_in32, m_out32;
    std::vector<void*> m_inPtrs, m_outPtrs;
    Steinberg::Vst::AudioBusBuffers m_inBus{}, m_outBus{};
    Steinberg::Vst::ProcessContext m_context{};
    EmptyEventList m_events;
    ParameterChanges m_outChanges;
};

// The channel count of a speaker arrangement.
Steinberg::int32 channelCountOf(Steinberg::Vst::SpeakerArrangement arr);
// The arrangement offered for a channel count (mono, stereo, else the lowest bits).
Steinberg::Vst::SpeakerArrangement arrangementFor(Steinberg::int32 channels);
// UTF-16 text of the SDK into UTF-8 (code units outside ASCII as UTF-8 of the BMP character).
std::string toUtf8(const Steinberg::char16* text, size_t max);
std::string cidToHex(const Steinberg::TUID cid);

} // namespace ulm::vst3host
