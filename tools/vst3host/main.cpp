// vst3host: loads a VST3 bundle and lists it, renders audio through it, saves and loads its state, or shows its
// editor.
// Exit codes: 0 done, 2 usage or bad argument, 3 the module or instance cannot be loaded, 4 processing or state
// failed, 5 a script line failed, 6 the monkey found a fault; a signal that stops it ends it as the signal does.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "AudioFile.h"
#include "EditorCommand.h"
#include "HostFiles.h"
#include "Options.h"
#include "ParamUnits.h"
#include "Signal.h"
#include "Vst3Host.h"
#include "pluginterfaces/vst/ivstunits.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace ulm::vst3host;

namespace {

enum Exit
{
    kOk = 0,
    kUsage = 2,
    kLoad = 3,
    kProcess = 4
};

const char* const kUsageText =
    "usage: vst3host info <bundle> [--rate HZ]\n"
    "       vst3host render <bundle> <in.wav|in.flac|--gen SIGNAL> <out.wav|out.flac> [--rate HZ]\n"
    "                [--block N|--variable] [--sample-size 32|64] [--param ID|TITLE=VALUE]...\n"
    "                [--automate ID:SAMPLE:VALUE]... [--program N] [--state FILE] [--save-state FILE] [--align]\n"
    "       vst3host state save|load <bundle> <file>\n"
    "       vst3host editor <bundle> [--frames N] [--screenshot F.png] [--size WxH] [--scale F]\n"
    "                [--origin X,Y] [--script FILE] [--pace F] [--audio|--inactive]\n"
    "                [--monkey SEED[:ACTIONS]] [--monkey-dump FILE] [--monkey-shots DIR]\n"
    "SIGNAL: sine|noise|impulse|silence:SECONDS[:CHANNELS[:FREQUENCY[:DBFS]]]\n"
    "--param takes the value as the plug-in writes it, its unit after it or not (\"6\" or \"6dB\", \"On\");\n"
    "  --automate a normalised value. info gives latency and tail at 44100 Hz or --rate.\n"
    "--script plays one action a line after the frames: move X Y, press|release [BUTTON], click X Y [BUTTON],\n"
    "  drag X Y DX DY [STEPS], wheel X Y up|down [N], key KEY (host), tap KEY, type TEXT, wait MS,\n"
    "  capture F.png, expect-edit PARAM [MIN], state save|load, reopen; shift, ctrl, alt after pointer actions\n"
    "  hold those keys (a press's until its release); the script's end, a failed line and a stop let go of\n"
    "  whatever is still held; what another run left held is let go of, and named, as a run starts.\n"
    "  --pace F scales the time given the editor after each input; --audio processes a signal on a thread of\n"
    "  its own beside the editor; --inactive opens it as a host that never activates the plug-in (no bus\n"
    "  arrangement, set-up, activation or latency read).\n"
    "--monkey plays ACTIONS (default 500) random actions from SEED with audio running; on a crash, a hang (10 s)\n"
    "  or an X error it prints the last actions and exits 6. --monkey-dump writes the actions as a script,\n"
    "  --monkey-shots captures the window into DIR every 50 actions.\n";

int fail(int code, const std::string& message)
{
    std::fprintf(stderr, "vst3host: %s\n", message.c_str());
    return code;
}

struct Loaded
{
    std::unique_ptr<Module> module;
    std::unique_ptr<Instance> instance;
};

int load(const std::string& bundle, Loaded& loaded)
{
    std::string error;
    loaded.module = Module::load(bundle, error);
    if (!loaded.module)
        return fail(kLoad, error);
    const int32 cls = loaded.module->firstEffectClass();
    if (cls < 0)
        return fail(kLoad, bundle + " has no audio effect class");
    loaded.instance = Instance::create(*loaded.module, cls, error, true);
    if (!loaded.instance)
        return fail(kLoad, error);
    return kOk;
}

bool readNumber(const std::string& text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && end && *end == 0 && std::isfinite(value);
}

// False also for a number beyond 64 bits, never taken as the largest one.
bool readInt(const std::string& text, long long& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text.c_str(), &end, 10);
    return !text.empty() && end && *end == 0 && errno != ERANGE;
}

// A rate given on the command line: a whole number of Hz.
bool readRate(const std::string& text, int& rate)
{
    long long n = 0;
    if (!readInt(text, n) || n < 1 || n > 1536000)
        return false;
    rate = int(n);
    return true;
}

// A state is a few kilobytes at most; a file far larger is no state, and an endless one is never read whole.
constexpr size_t kMaxStateBytes = size_t(4) << 20;

// 0, or the exit code (2, or 4 for a stream that cannot be read) with "cannot read the state file PATH: <the
// reason>".
int readStateFile(const std::string& path, std::vector<char>& bytes, std::string& error)
{
    const int e = readBounded(path, kMaxStateBytes, bytes);
    if (e == 0)
        return kOk;
    error = "cannot read the state file " + path + ": " +
            (e == kTooLarge ? "it holds more than " + std::to_string(kMaxStateBytes) + " bytes, more than any state"
                            : reasonText(e));
    return failedWrite(e) ? kProcess : kUsage;
}

// An argument where none is expected: named, so that a user sees which one.
int unexpected(const std::string& argument)
{
    return fail(kUsage, "unexpected argument '" + argument + "'");
}

// A state file to be written later, made now so that a bad path is told before any work: 0, or the exit code
// (2, or 4 for a write that cannot be done) with "cannot write the state file PATH: <the system's reason>".
int createStateFile(const std::string& path, ReplacementFile& file, std::string& error)
{
    if (const int e = file.create(path))
    {
        error = "cannot write the state file " + path + ": " + reasonText(e);
        return failedWrite(e) ? kProcess : kUsage;
    }
    return kOk;
}

// Written whole beside the target (a device in place), to be committed later. False with "cannot write the
// state file PATH: <the system's reason>", the file removed.
bool writeStateFile(ReplacementFile& file, const std::vector<char>& bytes, std::string& error)
{
    if (const int e = file.write(bytes.data(), bytes.size()))
    {
        file.discard();
        error = "cannot write the state file " + file.name() + ": " + std::strerror(e);
        return false;
    }
    return true;
}

// Renames every file over its target once all are written, so a failed run leaves every old output. False with
// "writing PATH failed: <the system's reason>".
bool commitOutputs(std::initializer_list<ReplacementFile*> files, std::string& error)
{
    ReplacementFile* failed = nullptr;
    if (const int e = ReplacementFile::commitTogether(files, &failed))
    {
        error = "writing " + (failed ? failed->name() : std::string("the outputs")) + " failed: " + reasonText(e);
        return false;
    }
    return true;
}

// Whether the report reached the standard output: 0, or 4 with the reason. A report lost on a full device or to
// a reader that left fails a run that would otherwise have succeeded, so that a script never takes it for a done
// one; a command checks it before its outputs are renamed, so that such a run replaces nothing.
int reportWritten()
{
    const std::string problem = reportProblem();
    return problem.empty() ? kOk : fail(kProcess, problem);
}

// A bundle that is not there is a bad argument, told before any work.
int refuseMissingBundle(const std::string& bundle)
{
    const std::string problem = bundleProblem(bundle);
    return problem.empty() ? kOk : fail(kUsage, problem);
}

std::string flagsText(int32 flags)
{
    std::string out;
    const std::pair<int32, const char*> names[] = {
        {ParameterInfo::kCanAutomate, "automate"}, {ParameterInfo::kIsReadOnly, "read-only"},
        {ParameterInfo::kIsWrapAround, "wrap"},    {ParameterInfo::kIsList, "list"},
        {ParameterInfo::kIsHidden, "hidden"},      {ParameterInfo::kIsProgramChange, "program-change"},
        {ParameterInfo::kIsBypass, "bypass"}};
    for (const auto& [bit, name] : names)
        if (flags & bit)
            out += (out.empty() ? "" : ",") + std::string(name);
    return out.empty() ? "-" : out;
}

// Latency and tail are counted in samples of the rate processing was set up with.
void printLatencyAndTail(uint32 latency, uint32 tail, int rate, bool aligned)
{
    std::printf("latency: %u samples at %d Hz%s\n", unsigned(latency), rate, aligned ? " (aligned)" : "");
    if (tail == kInfiniteTail)
        std::printf("tail: infinite\n");
    else
        std::printf("tail: %u samples at %d Hz\n", unsigned(tail), rate);
}

// Whether a typed value is a number followed by letters ("-24dB", "-24 dB").
bool endsInAUnit(const std::string& value)
{
    char* end = nullptr;
    std::strtod(value.c_str(), &end);
    while (end && *end == ' ')
        ++end;
    return end && end != value.c_str() && std::isalpha(static_cast<unsigned char>(*end));
}

// The parameters a --param or --automate may name (the program has --program), for a message.
std::string parameterNames(IEditController* ctl)
{
    std::string names;
    for (int32 i = 0; i < ctl->getParameterCount(); ++i)
    {
        ParameterInfo p{};
        if (ctl->getParameterInfo(i, p) == kResultOk && !(p.flags & ParameterInfo::kIsProgramChange))
            names += (names.empty() ? "" : ", ") + toUtf8(p.title, 128) + " (" + std::to_string(p.id) + ")";
    }
    return names.empty() ? "none" : names;
}

int unknownParameter(IEditController* ctl, const std::string& name)
{
    return fail(kUsage, "unknown parameter '" + name + "'; the parameters are " + parameterNames(ctl));
}

// ---- info

// args: the bundle, with the options before or after it.
int runInfo(const std::vector<std::string>& args)
{
    std::string bundle;
    int rate = 44100;
    SingleOptions once;
    for (size_t i = 0; i < args.size(); ++i)
    {
        if (args[i].rfind("--", 0) != 0)
        {
            if (!bundle.empty())
                return unexpected(args[i]);
            bundle = args[i];
            continue;
        }
        if (args[i] != "--rate")
            return fail(kUsage, "unknown option " + args[i]);
        if (const std::string twice = once.note(args[i]); !twice.empty())
            return fail(kUsage, twice);
        if (i + 1 >= args.size() || !readRate(args[i + 1], rate))
            return fail(kUsage, "--rate takes a whole number of Hz from 1 to 1536000");
        ++i;
    }
    if (bundle.empty())
        return fail(kUsage, "info needs a bundle");
    if (const int code = refuseMissingBundle(bundle))
        return code;
    Loaded loaded;
    if (int code = load(bundle, loaded))
        return code;
    IPluginFactory* factory = loaded.module->factory();
    PFactoryInfo fi;
    factory->getFactoryInfo(&fi);
    std::printf("factory: vendor \"%s\" url \"%s\" email \"%s\" flags 0x%x\n", fi.vendor, fi.url, fi.email,
                unsigned(fi.flags));
    FUnknownPtr<IPluginFactory2> factory2(factory);
    for (int32 i = 0; i < factory->countClasses(); ++i)
    {
        PClassInfo2 ci;
        if (factory2 && factory2->getClassInfo2(i, &ci) == kResultOk)
            std::printf("class %d: cid %s category \"%s\" name \"%s\" sub-categories \"%s\" vendor \"%s\" version "
                        "\"%s\" sdk \"%s\" cardinality %d flags 0x%x\n",
                        int(i), cidToHex(ci.cid).c_str(), ci.category, ci.name, ci.subCategories, ci.vendor,
                        ci.version, ci.sdkVersion, int(ci.cardinality), unsigned(ci.classFlags));
        else
        {
            PClassInfo c1;
            if (factory->getClassInfo(i, &c1) == kResultOk)
                std::printf("class %d: cid %s category \"%s\" name \"%s\"\n", int(i), cidToHex(c1.cid).c_str(),
                            c1.category, c1.name);
        }
    }
    Instance& inst = *loaded.instance;
    for (MediaType type : {kAudio, kEvent})
        for (BusDirection dir : {kInput, kOutput})
            for (int32 b = 0; b < inst.component()->getBusCount(type, dir); ++b)
            {
                BusInfo bi{};
                if (inst.component()->getBusInfo(type, dir, b, bi) != kResultTrue)
                    continue;
                std::printf("bus: %s %s %d \"%s\" channels %d %s flags 0x%x\n", type == kAudio ? "audio" : "event",
                            dir == kInput ? "in" : "out", int(b), toUtf8(bi.name, 128).c_str(),
                            int(bi.channelCount), bi.busType == kMain ? "main" : "aux", unsigned(bi.flags));
            }
    IEditController* ctl = inst.controller();
    for (int32 i = 0; i < ctl->getParameterCount(); ++i)
    {
        ParameterInfo p{};
        if (ctl->getParameterInfo(i, p) != kResultOk)
            continue;
        String128 text{};
        ctl->getParamStringByValue(p.id, p.defaultNormalizedValue, text);
        // The units as the plug-in publishes them; a unit only the host knows is said after them.
        const std::string title = toUtf8(p.title, 128), units = toUtf8(p.units, 128);
        const std::string taken = unitOf(inst.classId(), title, units);
        std::printf(
            "parameter: id %u title \"%s\" units \"%s\" steps %d default %.6f (\"%s\") unit %d flags %s%s\n",
            unsigned(p.id), title.c_str(), units.c_str(), int(p.stepCount), p.defaultNormalizedValue,
            toUtf8(text, 128).c_str(), int(p.unitId), flagsText(p.flags).c_str(),
            taken == units ? "" : ("; --param reads " + taken + " after its number").c_str());
    }
    FUnknownPtr<IUnitInfo> units(ctl);
    if (units)
    {
        for (int32 i = 0; i < units->getUnitCount(); ++i)
        {
            UnitInfo ui{};
            if (units->getUnitInfo(i, ui) == kResultOk)
                std::printf("unit: id %d parent %d name \"%s\" program list %d\n", int(ui.id), int(ui.parentUnitId),
                            toUtf8(ui.name, 128).c_str(), int(ui.programListId));
        }
        for (int32 i = 0; i < units->getProgramListCount(); ++i)
        {
            ProgramListInfo pl{};
            if (units->getProgramListInfo(i, pl) != kResultOk)
                continue;
            std::printf("program list: id %d name \"%s\" programs %d\n", int(pl.id), toUtf8(pl.name, 128).c_str(),
                        int(pl.programCount));
            for (int32 k = 0; k < pl.programCount && k < 100000; ++k)
            {
                String128 name{};
                if (units->getProgramName(pl.id, k, name) == kResultOk)
                    std::printf("program: %d \"%s\"\n", int(k), toUtf8(name, 128).c_str());
            }
        }
    }
    else
        std::printf("units: none\n");
    // Latency and tail depend on the rate: processing is set up at it before they are asked for.
    Renderer::Setup setup;
    setup.sampleRate = rate;
    BusInfo main{};
    if (inst.component()->getBusInfo(kAudio, kInput, 0, main) == kResultTrue)
        setup.inChannels = main.channelCount;
    if (inst.component()->getBusInfo(kAudio, kOutput, 0, main) == kResultTrue)
        setup.outChannels = main.channelCount;
    Renderer renderer(inst);
    std::string error;
    if (!renderer.start(setup, error))
        return fail(kProcess, error);
    printLatencyAndTail(inst.processor()->getLatencySamples(), inst.processor()->getTailSamples(), rate, false);
    renderer.stop();
    return kOk;
}

// A plug-in that asked for a restart from inside one of the host's calls would hang a host that holds a lock
// meanwhile: told as a processing failure, the first such call named.
int checkCallsBack(Instance& inst)
{
    const std::vector<std::string> inside = inst.handler().callsInsideHostCalls();
    if (inside.empty())
        return kOk;
    return fail(kProcess, "the plug-in asked the host for a restart from inside the host's call: " + inside.front() +
                              (inside.size() > 1 ? " (and " + std::to_string(inside.size() - 1) + " more)" : ""));
}

// ---- state

int runState(const std::string& action, const std::string& bundle, const std::string& path)
{
    if (action != "save" && action != "load")
        return fail(kUsage, "state takes save or load");
    if (const int code = refuseMissingBundle(bundle))
        return code;
    // The module and the bundle are read: a state never lands on them.
    if (action == "save")
        if (const std::string clash = findClash(bundleInputs(bundle), {{"the state file", path}}); !clash.empty())
            return fail(kUsage, clash);
    std::vector<char> bytes;
    std::string error;
    ReplacementFile saved;
    if (action == "load")
        if (const int code = readStateFile(path, bytes, error))
            return fail(code, error);
    if (action == "save")
        if (const int code = createStateFile(path, saved, error))
            return fail(code, error);
    Loaded loaded;
    if (int code = load(bundle, loaded))
        return code;
    if (action == "save")
    {
        if (!loaded.instance->saveState(bytes))
            return fail(kProcess, "the plug-in gave no state");
        if (!writeStateFile(saved, bytes, error))
            return fail(kProcess, error);
        std::printf("state: %zu bytes saved to %s\n", bytes.size(), path.c_str());
        if (const int code = reportWritten())
            return code;
        return commitOutputs({&saved}, error) ? kOk : fail(kProcess, error);
    }
    if (!loaded.instance->loadState(bytes))
        return fail(kProcess, "the plug-in refused the state in " + path);
    if (int code = checkCallsBack(*loaded.instance))
        return code;
    std::printf("state: %zu bytes loaded from %s\n", bytes.size(), path.c_str());
    return kOk;
}

// ---- render

struct RenderOptions
{
    std::string bundle, inputPath, genSignal, outputPath, statePath, saveStatePath;
    int rate = 0;
    long long block = 512;
    bool variable = false, align = false;
    int32 sampleSize = kSample32;
    long long program = -1;
    std::vector<std::pair<std::string, std::string>> params;
    std::vector<std::string> automations;
};

struct Automation
{
    ParamID id;
    long long sample;
    double value;
};

// args: bundle, input (or --gen SIGNAL), output, with the options before, between or after them.
int parseRenderOptions(const std::vector<std::string>& args, RenderOptions& o)
{
    std::vector<std::string> files;
    bool blockGiven = false;
    SingleOptions once;
    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        long long n = 0;
        if (a == "--variable")
            o.variable = true;
        else if (a == "--align")
            o.align = true;
        else if (a.rfind("--", 0) != 0)
            files.push_back(a);
        else if (!hasValue)
            return fail(kUsage, "unknown option or missing value: " + a);
        else if (const std::string twice = a == "--param" || a == "--automate" ? "" : once.note(a); !twice.empty())
            return fail(kUsage, twice);
        else if (a == "--gen")
            o.genSignal = args[++i];
        else if (a == "--rate")
        {
            if (!readRate(args[++i], o.rate))
                return fail(kUsage, "bad --rate " + args[i] + " (a whole number of Hz from 1 to 1536000)");
        }
        else if (a == "--block")
        {
            if (!readInt(args[++i], o.block) || o.block < 1 || o.block > 65536)
                return fail(kUsage, "bad --block " + args[i] + " (1 to 65536)");
            blockGiven = true;
        }
        else if (a == "--sample-size")
        {
            if (!readInt(args[++i], n) || (n != 32 && n != 64))
                return fail(kUsage, "--sample-size is 32 or 64");
            o.sampleSize = n == 64 ? kSample64 : kSample32;
        }
        else if (a == "--param")
        {
            const std::string& p = args[++i];
            const size_t eq = p.rfind('=');
            if (eq == std::string::npos || eq == 0)
                return fail(kUsage, "--param takes ID|TITLE=VALUE, not " + p);
            o.params.emplace_back(p.substr(0, eq), p.substr(eq + 1));
        }
        else if (a == "--automate")
            o.automations.push_back(args[++i]);
        else if (a == "--program")
        {
            if (!readInt(args[++i], o.program) || o.program < 0)
                return fail(kUsage, "bad --program " + args[i]);
        }
        else if (a == "--state")
            o.statePath = args[++i];
        else if (a == "--save-state")
            o.saveStatePath = args[++i];
        else
            return fail(kUsage, "unknown option " + a);
    }
    // The bundle, the input (none with --gen) and the output, in that order.
    const size_t wanted = o.genSignal.empty() ? 3 : 2;
    if (files.size() > wanted)
        return unexpected(files[wanted]);
    if (files.empty())
        return fail(kUsage, "render needs a bundle, an input (a file or --gen SIGNAL) and an output file");
    if (files.size() == 1 && wanted == 3)
        return fail(kUsage, "render needs an input (a file or --gen SIGNAL) and an output file after the bundle " +
                                files[0]);
    if (files.size() < wanted)
        return fail(kUsage, "render needs an output file (.wav or .flac) after " +
                                (o.genSignal.empty() ? "the input " + files.back() : "--gen " + o.genSignal));
    o.bundle = files[0];
    o.inputPath = o.genSignal.empty() ? files[1] : "";
    o.outputPath = files.back();
    if (blockGiven && o.variable)
        return fail(kUsage, "--block and --variable both choose the block sizes: give one of them");
    int reason = 0;
    if (std::string error; AudioWriter::formatOf(o.outputPath, error, reason) == AudioWriter::Format::none)
        return fail(failedWrite(reason) ? kProcess : kUsage, error);
    return kOk;
}

// Rendering over the input would replace it before it is read whole, and the state saved over the audio would
// replace what was just rendered: no file written may be a file read or another file written.
int refuseOutputOverInput(const RenderOptions& o)
{
    std::vector<NamedFile> inputs = bundleInputs(o.bundle), outputs = {{"the output", o.outputPath}};
    if (!o.inputPath.empty())
        inputs.push_back({"the input file", o.inputPath});
    if (!o.statePath.empty())
        inputs.push_back({"the state file", o.statePath});
    if (!o.saveStatePath.empty())
        outputs.push_back({"the state file to save", o.saveStatePath});
    const std::string clash = findClash(inputs, outputs);
    return clash.empty() ? kOk : fail(kUsage, clash);
}

// The input, a file or a generated signal: never resampled.
int openSource(const RenderOptions& o, std::unique_ptr<AudioSource>& source)
{
    std::string error;
    if (!o.genSignal.empty())
    {
        const int rate = o.rate > 0 ? o.rate : 48000;
        auto signal = std::make_unique<SignalSource>();
        if (!signal->open(o.genSignal, rate, error))
            return fail(kUsage, error);
        source = std::move(signal);
        return kOk;
    }
    auto file = std::make_unique<AudioReader>();
    if (!file->open(o.inputPath, error))
        return fail(file->readFailed() ? kProcess : kUsage, error);
    if (o.rate > 0 && o.rate != file->sampleRate())
        return fail(kUsage, "--rate " + std::to_string(o.rate) + " differs from the input's " +
                                std::to_string(file->sampleRate()) + " Hz; vst3host never resamples");
    // An empty file and one cut inside its header alike.
    if (!file->hasSamples())
        return fail(kUsage, o.inputPath + " holds no samples" +
                                (file->promised() > 0
                                     ? " (its header promises " + std::to_string(file->promised()) + " frames)"
                                     : std::string()));
    source = std::move(file);
    return kOk;
}

// The number a text begins with, if it does.
bool leadingNumber(const std::string& text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end && end != text.c_str() && std::isfinite(value);
}

// The plug-in reads a decimal comma as a point ("9,5" is 9.5).
std::string withDecimalPoint(std::string text)
{
    if (const size_t comma = text.find(','); comma != std::string::npos)
        text[comma] = '.';
    return text;
}

// The number a value's text stands for: a ratio A:B is A / B (A alone, "A:" or ":A", is A:1; A:0 is an infinite
// ratio, beyond any range), its pieces read as the plug-in reads a ratio's (empty ones skipped, blanks about a
// term); any other text is the number it begins with ("6dB" is 6).
bool numberOf(const std::string& text, double& value)
{
    if (text.find(':') == std::string::npos)
        return leadingNumber(withDecimalPoint(text), value);
    std::vector<double> terms;
    for (size_t start = 0; start <= text.size();)
    {
        const size_t colon = std::min(text.find(':', start), text.size());
        std::string piece = text.substr(start, colon - start);
        start = colon + 1;
        if (piece.empty())
            continue;
        while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.back())))
            piece.pop_back();
        double term = 0;
        if (terms.size() == 2 || !readNumber(withDecimalPoint(piece), term))
            return false;
        terms.push_back(term);
    }
    if (terms.empty())
        return false;
    value = terms.size() == 1 ? terms[0] : terms[0] / terms[1];
    return !std::isnan(value);
}

std::string lowered(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text.substr(std::min(text.find_first_not_of(' '), text.size()));
}

// The entries of a parameter whose values are a short list of texts, at least one of them not a plain number
// ("Off", "On"; "Auto", "1X", "2X"), in order, with the value the plug-in reads for each. Empty for any other
// parameter. A plug-in need not publish such a parameter as stepped: its texts are what tells.
struct ListEntries
{
    std::vector<std::string> texts;
    std::vector<ParamValue> values;

    // Whether an entry's text begins with a number, so that a plain number names an entry rather than a place.
    bool numbered() const
    {
        double x = 0;
        return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return leadingNumber(t, x); });
    }
    // The entry whose text is the number, its unit after it or not ("4" is "4X").
    bool find(double number, ParamValue& value) const
    {
        double x = 0;
        for (size_t k = 0; k < texts.size(); ++k)
            if (leadingNumber(texts[k], x) && x == number)
                return value = values[k], true;
        return false;
    }
    // "Auto, 1X, 2X, 4X or 8X".
    std::string joined() const
    {
        std::string out;
        for (size_t k = 0; k < texts.size(); ++k)
            out += (k == 0 ? "" : k + 1 == texts.size() ? " or " : ", ") + texts[k];
        return out;
    }
};

ListEntries listOf(IEditController* ctl, const ParameterInfo& p)
{
    // Values looked at across the range, and the most entries taken for a list rather than a coarse range.
    constexpr int32 kProbes = 1024;
    constexpr size_t kMaxEntries = 64;
    ListEntries list;
    if (p.stepCount > kProbes)
        return list;
    const int32 steps = p.stepCount > 0 ? p.stepCount : kProbes;
    bool words = false;
    for (int32 k = 0; k <= steps; ++k)
    {
        String128 text{};
        const ParamValue at = double(k) / double(steps);
        ctl->getParamStringByValue(p.id, at, text);
        std::string entry = toUtf8(text, 128);
        if (!list.texts.empty() && list.texts.back() == entry)
            continue;
        if (list.texts.size() == kMaxEntries && p.stepCount == 0)
            return {};
        double x = 0;
        words = words || !readNumber(entry, x);
        // The plug-in's own value for the text where it reads it back as that entry: the one a host would store.
        ParamValue value = at;
        String128 back{};
        if (p.stepCount == 0 && ctl->getParamValueByString(p.id, text, value) == kResultOk && value >= 0 &&
            value <= 1 && ctl->getParamStringByValue(p.id, value, back) == kResultOk && toUtf8(back, 128) == entry)
            list.values.push_back(value);
        else
            list.values.push_back(at);
        list.texts.push_back(std::move(entry));
    }
    return words ? list : ListEntries{};
}

// What the plug-in took for a typed value of a list where it is not the entry written, "" when it is. A number
// of a list of words is the entry's place (0 the first): one past the ends, or between places, is named.
std::string listTookOther(const ListEntries& list, const std::string& name, const std::string& typed,
                          const std::string& taken)
{
    double x = 0;
    const std::string places = "entries 0 to " + std::to_string(list.texts.size() - 1) + " by number";
    if (!readNumber(typed, x))
        return lowered(typed) == lowered(taken) ? "" : typed + " is read by the plug-in as " + taken;
    if (x < 0 || x > double(list.texts.size() - 1))
        return typed + " lies beyond the range of " + name + ": the plug-in took " + taken + " (its range is " +
               list.texts.front() + " to " + list.texts.back() + ", " + places + ")";
    if (x != std::floor(x) || list.texts[size_t(x)] != taken)
        return typed + " is no entry of " + name + ": the plug-in took " + taken + " (" + places + ")";
    return "";
}

// When the plug-in read a typed number as an end of the parameter's range because it lies beyond it:
// "<the end as the plug-in writes it> (its range is <low> to <high>)", else "". The number is compared with the
// ends' numbers, a ratio's as A / B whichever way it is written ("4:9", "0.44"; a value whose ends are words says
// nothing).
std::string clampedTo(IEditController* ctl, const ParameterInfo& p, const std::string& units,
                      const std::string& typed, ParamValue norm)
{
    double x = 0, endNumber = 0, otherNumber = 0;
    if ((norm != 0.0 && norm != 1.0) || !numberOf(typed, x))
        return "";
    String128 end{}, other{};
    ctl->getParamStringByValue(p.id, norm, end);
    ctl->getParamStringByValue(p.id, 1.0 - norm, other);
    const std::string endText = toUtf8(end, 128), otherText = toUtf8(other, 128);
    const std::string unit = units.empty() ? "" : " " + units;
    bool beyond = false;
    if (numberOf(endText, endNumber))
    {
        // Which way the range goes, from its ends' numbers, or from the end alone when the other is a word.
        const bool high = numberOf(otherText, otherNumber) ? endNumber >= otherNumber : norm == 1.0;
        beyond = high ? x > endNumber : x < endNumber;
    }
    if (!beyond)
        return "";
    const std::string& low = norm == 0.0 ? endText : otherText;
    const std::string& high = norm == 0.0 ? otherText : endText;
    return endText + unit + " (its range is " + low + unit + " to " + high + unit + ")";
}

// --program and --param at the start of the first block, --automate where they fall, in sample order.
int collectPoints(Instance& inst, const RenderOptions& o, std::vector<Automation>& points)
{
    IEditController* ctl = inst.controller();
    if (o.program >= 0)
    {
        ParameterInfo found{};
        bool have = false;
        for (int32 k = 0; k < ctl->getParameterCount() && !have; ++k)
            have = ctl->getParameterInfo(k, found) == kResultOk && (found.flags & ParameterInfo::kIsProgramChange);
        if (!have || found.stepCount < 1 || o.program > found.stepCount)
            return fail(kUsage, "the plug-in has no program " + std::to_string(o.program));
        points.push_back({found.id, 0, double(o.program) / double(found.stepCount)});
    }
    for (const auto& [name, value] : o.params)
    {
        ParameterInfo p{};
        if (!inst.findParameter(name, p))
            return unknownParameter(ctl, name);
        // Program names are not read back as values: the program is chosen by its number.
        if (p.flags & ParameterInfo::kIsProgramChange)
            return fail(kUsage, "parameter '" + name + "' takes no text: choose a program with --program N (0 to " +
                                    std::to_string(p.stepCount) + ")");
        // A unit the plug-in publishes it takes off itself; one only the host knows is taken off here.
        const std::string published = toUtf8(p.units, 128),
                          units = unitOf(inst.classId(), toUtf8(p.title, 128), published);
        const std::string typed = published.empty() ? withoutUnit(value, units) : value;
        String128 text{};
        for (size_t k = 0; k < typed.size() && k < 127; ++k)
            text[k] = char16(static_cast<unsigned char>(typed[k]));
        const ListEntries list = listOf(ctl, p);
        double number = 0;
        // A plain number for a list of numbered entries is the entry whose text it is, never a place in the list.
        const bool named = !list.texts.empty() && list.numbered() && readNumber(value, number);
        ParamValue norm = 0;
        if (named ? !list.find(number, norm)
                  : ctl->getParamValueByString(p.id, text, norm) != kResultOk || !std::isfinite(norm))
        {
            if (!list.texts.empty())
                return fail(kUsage, "parameter '" + name + "' does not take the value '" + value + "': it takes " +
                                        list.joined());
            // The ends of the range as the plug-in writes them, with the unit.
            String128 low{}, high{};
            ctl->getParamStringByValue(p.id, 0.0, low);
            ctl->getParamStringByValue(p.id, 1.0, high);
            const std::string unit = units.empty() ? "" : " " + units;
            // A number followed by another unit than the parameter's, or by one where it has none.
            const std::string which = p.stepCount != 0 || !endsInAUnit(typed) ? ""
                                      : units.empty() ? ", its number written without a unit"
                                                      : ", its number written bare or in " + units;
            return fail(kUsage, "parameter '" + name + "' does not take the value '" + value +
                                    "': it takes " + toUtf8(low, 128) + unit + " to " + toUtf8(high, 128) +
                                    unit + which);
        }
        norm = std::clamp(norm, 0.0, 1.0);
        if (!list.texts.empty())
        {
            // An entry found by the number of its text is the one written.
            String128 took{};
            ctl->getParamStringByValue(p.id, norm, took);
            if (const std::string other = named ? "" : listTookOther(list, name, value, toUtf8(took, 128));
                !other.empty())
                std::fprintf(stderr, "vst3host: warning: %s=%s\n", name.c_str(), other.c_str());
        }
        else if (const std::string used = clampedTo(ctl, p, units, typed, norm); !used.empty())
            std::fprintf(stderr,
                         "vst3host: warning: %s=%s lies beyond the range of %s: the plug-in took %s\n",
                         name.c_str(), value.c_str(), name.c_str(), used.c_str());
        points.push_back({p.id, 0, norm});
    }
    for (const std::string& a : o.automations)
    {
        const size_t last = a.rfind(':');
        const size_t mid = last == std::string::npos || last == 0 ? std::string::npos : a.rfind(':', last - 1);
        ParameterInfo p{};
        long long sample = 0;
        double value = 0;
        if (mid == std::string::npos)
            return fail(kUsage, "--automate takes ID:SAMPLE:VALUE, not " + a);
        const std::string sampleText = a.substr(mid + 1, last - mid - 1), valueText = a.substr(last + 1);
        if (!readInt(sampleText, sample) || sample < 0)
            return fail(kUsage, "--automate " + a + ": the sample '" + sampleText +
                                    "' is not a whole number from 0 to " + std::to_string(LLONG_MAX));
        if (!readNumber(valueText, value) || value < 0 || value > 1)
            return fail(kUsage, "--automate " + a + ": the value '" + valueText +
                                    "' is not a normalised value from 0 to 1");
        if (!inst.findParameter(a.substr(0, mid), p))
            return unknownParameter(ctl, a.substr(0, mid));
        points.push_back({p.id, sample, value});
    }
    std::stable_sort(points.begin(), points.end(),
                     [](const Automation& x, const Automation& y) { return x.sample < y.sample; });
    // Of the points of one parameter at one sample the last given is the one that holds: the others are dropped,
    // so that no sample holds more points of a parameter than one.
    std::vector<Automation> kept;
    for (size_t i = 0; i < points.size(); ++i)
    {
        bool later = false;
        for (size_t k = i + 1; k < points.size() && points[k].sample == points[i].sample && !later; ++k)
            later = points[k].id == points[i].id;
        if (!later)
            kept.push_back(points[i]);
    }
    points = std::move(kept);
    return kOk;
}

// Peak and RMS per channel, gathered block by block. A sample that is not a number has no level: it is left
// out of both and counted, so that a channel holding some is never shown as silent.
class Levels
{
public:
    explicit Levels(size_t channels) : m_peak(channels, 0.0), m_sum(channels, 0.0), m_count(channels, 0),
                                       m_nan(channels, 0)
    {
    }

    void add(const double* const* channels, size_t offset, size_t frames)
    {
        for (size_t c = 0; c < m_peak.size(); ++c)
            for (size_t i = offset; i < offset + frames; ++i)
            {
                const double v = channels[c][i];
                if (std::isnan(v))
                {
                    ++m_nan[c];
                    continue;
                }
                m_peak[c] = std::max(m_peak[c], std::fabs(v));
                m_sum[c] += v * v;
                ++m_count[c];
            }
    }

    void print(const char* label) const
    {
        auto db = [](double v) { return v > 0 ? 20.0 * std::log10(v) : -INFINITY; };
        for (size_t c = 0; c < m_peak.size(); ++c)
        {
            const double rms = m_count[c] == 0 ? 0.0 : std::sqrt(m_sum[c] / double(m_count[c]));
            std::printf("%s %zu: peak %.2f dBFS rms %.2f dBFS", label, c, db(m_peak[c]), db(rms));
            if (m_nan[c] > 0)
                std::printf("; %llu %s not a number, left out", static_cast<unsigned long long>(m_nan[c]),
                            m_nan[c] == 1 ? "sample is" : "samples are");
            std::printf("\n");
        }
    }

private:
    std::vector<double> m_peak, m_sum;
    std::vector<uint64_t> m_count, m_nan;
};

// Block sizes: a fixed size, or a plan of odd sizes repeated.
class BlockPlan
{
public:
    BlockPlan(bool variable, long long block) : m_variable(variable), m_block(size_t(block)) {}
    size_t maxBlock() const { return m_variable ? 4096 : m_block; }
    size_t next() const { return m_variable ? kVariable[m_index % std::size(kVariable)] : m_block; }
    void advance() { ++m_index; }

private:
    static constexpr size_t kVariable[] = {1, 17, 512, 64, 4096, 3, 1000, 256, 33};
    bool m_variable;
    size_t m_block, m_index = 0;
};

// Planar buffers of one block and the pointer lists into them.
struct BlockBuffers
{
    BlockBuffers(size_t channels, size_t frames) : in(channels, std::vector<double>(frames)), out(in)
    {
        for (size_t c = 0; c < channels; ++c)
        {
            inPtr.push_back(in[c].data());
            outPtr.push_back(out[c].data());
        }
    }
    std::vector<std::vector<double>> in, out;
    std::vector<double*> inPtr, outPtr;
};

struct RenderResult
{
    size_t frames = 0;
    std::chrono::nanoseconds spent{0};
};

// Streams the source through the plug-in into the writer a block at a time. With align, the first latency
// frames of output are dropped and latency frames of silence follow the input, so the output keeps the input's
// length. Each block takes the automation points that fall into it.
int renderBlocks(Renderer& renderer, AudioSource& source, AudioWriter& writer, const std::vector<Automation>& points,
                 BlockPlan& plan, size_t latency, Levels& inLevels, Levels& outLevels, RenderResult& result)
{
    BlockBuffers buffers(size_t(source.channelCount()), plan.maxBlock());
    std::vector<const double*> kept(buffers.out.size());
    std::vector<double*> inPart(buffers.in.size()), outPart(buffers.out.size());
    // A queue for each parameter named, so that only a queue's own points can fill it.
    std::vector<ParamID> ids;
    for (const Automation& p : points)
        if (std::find(ids.begin(), ids.end(), p.id) == ids.end())
            ids.push_back(p.id);
    ParameterChanges changes(std::max<int32>(int32(ids.size()), 1));
    std::string error;
    size_t pos = 0, next = 0;
    // Known once the source has ended: where its frames end, and the frames to process with the silence.
    size_t inputEnd = SIZE_MAX, total = SIZE_MAX;
    for (;;)
    {
        const size_t planned = plan.next();
        size_t got = 0;
        if (pos < inputEnd)
        {
            got = source.read(buffers.inPtr.data(), planned);
            inLevels.add(buffers.inPtr.data(), 0, got);
            if (got < planned)
            {
                inputEnd = pos + got;
                total = inputEnd + latency;
            }
        }
        for (auto& channel : buffers.in)
            std::fill(channel.begin() + std::ptrdiff_t(got), channel.begin() + std::ptrdiff_t(planned), 0.0);
        const size_t n = std::min(planned, total - pos);
        if (n == 0)
            break;
        plan.advance();

        // A block holding more points of a parameter than its queue takes is processed in parts, each beginning
        // at the point that did not fit: every point is delivered at its sample.
        for (size_t done = 0; done < n;)
        {
            const size_t first = next;
            size_t end = n;
            auto offsetOf = [&](size_t k) {
                return int32(size_t(points[k].sample) > pos + done ? size_t(points[k].sample) - pos - done : 0);
            };
            changes.clear();
            for (; next < points.size() && size_t(points[next].sample) < pos + end; ++next)
                if (!changes.add(points[next].id, offsetOf(next), points[next].value))
                {
                    end = done + size_t(offsetOf(next));
                    if (end == done)
                        return fail(kProcess, "too many parameter points at sample " +
                                                  std::to_string(points[next].sample));
                    changes.clear();
                    for (next = first; size_t(points[next].sample) < pos + end; ++next)
                        changes.add(points[next].id, offsetOf(next), points[next].value);
                    break;
                }
            for (size_t c = 0; c < buffers.in.size(); ++c)
            {
                inPart[c] = buffers.in[c].data() + done;
                outPart[c] = buffers.out[c].data() + done;
            }
            const auto t0 = std::chrono::steady_clock::now();
            const tresult r = renderer.process(inPart.data(), outPart.data(), int32(end - done), &changes);
            result.spent += std::chrono::steady_clock::now() - t0;
            if (r != kResultOk)
                return fail(kProcess, "process failed with result " + std::to_string(r));
            done = end;
        }

        const size_t skip = pos < latency ? std::min(n, latency - pos) : 0;
        for (size_t c = 0; c < kept.size(); ++c)
            kept[c] = buffers.out[c].data() + skip;
        outLevels.add(buffers.outPtr.data(), skip, n - skip);
        if (n > skip && !writer.write(kept.data(), n - skip, error))
            return fail(kProcess, error);
        pos += n;
    }
    result.frames = pos;
    return kOk;
}

int runRender(const std::vector<std::string>& args)
{
    RenderOptions o;
    if (int code = parseRenderOptions(args, o))
        return code;
    if (int code = refuseMissingBundle(o.bundle))
        return code;
    if (int code = refuseOutputOverInput(o))
        return code;
    std::unique_ptr<AudioSource> source;
    if (int code = openSource(o, source))
        return code;
    std::string error;
    std::vector<char> stateBytes;
    ReplacementFile savedState;
    if (!o.statePath.empty())
        if (const int code = readStateFile(o.statePath, stateBytes, error))
            return fail(code, error);
    if (!o.saveStatePath.empty())
        if (const int code = createStateFile(o.saveStatePath, savedState, error))
            return fail(code, error);
    // An output that cannot be made is a bad argument, told before anything is loaded.
    AudioWriter writer;
    if (!writer.open(o.outputPath, source->sampleRate(), source->channelCount(), o.sampleSize == kSample64, error))
        return fail(writer.writeFailed() ? kProcess : kUsage, error);
    // From here a failed run says what it leaves: the output at fault is named by the failure, the others here.
    const struct Unwritten
    {
        std::array<const ReplacementFile*, 2> outputs;
        ~Unwritten()
        {
            for (const ReplacementFile* f : outputs)
                if (f->pending())
                    std::fprintf(stderr, "vst3host: %s%s\n", f->name().c_str(), f->leftUnwritten());
        }
    } unwritten{{&writer.output(), &savedState}};

    Loaded loaded;
    if (int code = load(o.bundle, loaded))
        return code;
    Instance& inst = *loaded.instance;
    // --state first, then the points of the first block, which are also set before processing starts.
    if (!o.statePath.empty() && !inst.loadState(stateBytes))
        return fail(kProcess, "the plug-in refused the state in " + o.statePath);
    std::vector<Automation> points;
    if (int code = collectPoints(inst, o, points))
        return code;
    for (const Automation& p : points)
        if (p.sample == 0)
        {
            ComponentHandler::HostCall call("setParamNormalized");
            inst.controller()->setParamNormalized(p.id, p.value);
        }

    BlockPlan plan(o.variable, o.block);
    Renderer::Setup setup;
    setup.sampleRate = source->sampleRate();
    setup.maxBlock = int32(plan.maxBlock());
    setup.sampleSize = o.sampleSize;
    setup.inChannels = setup.outChannels = int32(source->channelCount());
    Renderer renderer(inst);
    if (!renderer.start(setup, error))
        return fail(kProcess, error);
    const uint32 latency = inst.processor()->getLatencySamples();
    const uint32 tail = inst.processor()->getTailSamples();

    Levels inLevels(size_t(source->channelCount())), outLevels(size_t(source->channelCount()));
    RenderResult result;
    if (int code = renderBlocks(renderer, *source, writer, points, plan, o.align ? latency : 0, inLevels, outLevels,
                                result))
        return code;
    renderer.stop();
    if (int code = checkCallsBack(inst))
        return code;
    if (!renderer.inputsIntact())
        std::fprintf(stderr, "vst3host: warning: the plug-in wrote into its input buffers\n");
    // Every output is written before any is committed: a run that fails leaves every old file.
    if (!writer.close(error))
        return fail(kProcess, error);
    if (!o.saveStatePath.empty())
    {
        std::vector<char> bytes;
        if (!inst.saveState(bytes))
            return fail(kProcess, "the plug-in gave no state to save to " + o.saveStatePath);
        if (!writeStateFile(savedState, bytes, error))
            return fail(kProcess, error);
    }
    // A file cut short is rendered as far as it goes, and the user learns how far that was.
    if (const auto* file = dynamic_cast<const AudioReader*>(source.get()); file && file->framesRead() < file->promised())
        std::fprintf(stderr, "vst3host: warning: the input %s ended early: %lld frames read of %lld promised\n",
                     o.inputPath.c_str(), static_cast<long long>(file->framesRead()),
                     static_cast<long long>(file->promised()));
    // Points past the last frame processed had no sample to fall on: the user learns which were not delivered.
    if (const auto late = std::count_if(points.begin(), points.end(),
                                        [&](const Automation& p) { return size_t(p.sample) >= result.frames; }))
        std::fprintf(stderr,
                     "vst3host: warning: %lld automation point(s) from sample %lld on were not delivered: the render "
                     "ended after %zu frames\n",
                     static_cast<long long>(late), static_cast<long long>(points[points.size() - size_t(late)].sample),
                     result.frames);
    printLatencyAndTail(latency, tail, source->sampleRate(), o.align);
    inLevels.print("in");
    outLevels.print("out");
    // The render is what was asked for; the user learns what the format could not hold.
    std::fflush(stdout);
    const std::vector<AudioWriter::Clipped>& clipped = writer.clipped();
    for (size_t c = 0; c < clipped.size(); ++c)
        if (clipped[c].samples > 0)
            std::fprintf(stderr,
                         "vst3host: warning: out %zu: %llu samples beyond full scale were clipped to 0 dBFS in %s "
                         "(peak %.2f dBFS); a .wav output keeps them\n",
                         c, static_cast<unsigned long long>(clipped[c].samples), o.outputPath.c_str(),
                         20.0 * std::log10(clipped[c].peak));
    // The plug-in's process calls alone: reading, writing and the host's own work are left out.
    std::printf("time: %.1f ns/frame in the plug-in's processing (reading and writing the files not counted)\n",
                double(result.spent.count()) / double(std::max<size_t>(result.frames, 1)));
    // The report goes out before the outputs are renamed: a run whose report is lost replaces nothing.
    if (const int code = reportWritten())
        return code;
    if (!(o.saveStatePath.empty() ? commitOutputs({&writer.output()}, error)
                                  : commitOutputs({&writer.output(), &savedState}, error)))
        return fail(kProcess, error);
    return kOk;
}

// Whether a command's arguments ask for the usage, wherever among them: the options each command's parser reads a
// value after are named for it (state takes none).
bool commandAsksForHelp(const std::string& command, const std::vector<std::string>& rest)
{
    if (command == "info")
        return asksForHelp(rest, {"--rate"});
    if (command == "render")
        return asksForHelp(rest, {"--gen", "--rate", "--block", "--sample-size", "--param", "--automate", "--program",
                                  "--state", "--save-state"});
    if (command == "editor")
        return editorAsksForHelp(rest);
    return command == "state" && asksForHelp(rest, {});
}

int runCommandLine(const std::vector<std::string>& args)
{
    if (args.empty())
    {
        std::fputs(kUsageText, stderr);
        return fail(kUsage, "no command");
    }
    const std::string& command = args[0];
    const bool known = command == "info" || command == "state" || command == "editor" || command == "render";
    // "vst3host render --help" asks for help, never for a bundle named --help; so does one after the files.
    if (command == "--help" || command == "-h" || command == "help" ||
        (known && commandAsksForHelp(command, std::vector<std::string>(args.begin() + 1, args.end()))))
    {
        std::fputs(kUsageText, stdout);
        return kOk;
    }
    if (command == "--version")
    {
        std::printf("vst3host %s\n", ULM_VST3HOST_VERSION);
        return kOk;
    }
    if (command == "info" && args.size() >= 2)
        return runInfo(std::vector<std::string>(args.begin() + 1, args.end()));
    if (command == "state" && args.size() >= 4)
        return args.size() > 4 ? unexpected(args[4]) : runState(args[1], args[2], args[3]);
    if (command == "editor" && args.size() >= 2)
        return runEditor(std::vector<std::string>(args.begin() + 1, args.end()));
    if (command == "render")
        return runRender(std::vector<std::string>(args.begin() + 1, args.end()));
    std::fputs(kUsageText, stderr);
    if (command == "state")
        return fail(kUsage, "state takes save or load, a bundle and a state file");
    if (known)
        return fail(kUsage, command + " needs a bundle");
    return fail(kUsage, command.rfind("-", 0) == 0 ? "unknown option " + command + " (a command comes first)"
                                                   : "unknown command '" + command + "'");
}

} // namespace

int main(int argc, char** argv)
{
    // Before any file is opened: an output never takes the place of a closed standard stream.
    occupyStandardDescriptors();
    const std::vector<std::string> args(argv + 1, argv + argc);
    ReplacementFile::removeOnSignals();
    const int code = runCommandLine(args);
    return code == kOk ? reportWritten() : code;
}
