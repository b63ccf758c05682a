// vst3host: loads a VST3 bundle and lists it, renders audio through it, or saves and loads its state.
// Exit codes: 0 done, 2 usage or bad argument, 3 the module or instance cannot be loaded, 4 processing or state
// failed.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "AudioFile.h"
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
    "usage: vst3host info <bundle>\n"
    "       vst3host render <bundle> <in.wav|in.flac|--gen SIGNAL> <out.wav|out.flac> [--rate HZ]\n"
    "                [--block N|--variable] [--sample-size 32|64] [--param ID|TITLE=VALUE]...\n"
    "                [--automate ID:SAMPLE:VALUE]... [--program N] [--state FILE] [--save-state FILE] [--align]\n"
    "       vst3host state save|load <bundle> <file>\n"
    "SIGNAL: sine|noise|impulse|silence:SECONDS[:CHANNELS[:FREQUENCY[:DBFS]]]\n"
    "--param takes the value as the plug-in writes it (\"6\" for 6 dB, \"On\"); --automate a normalised value.\n";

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

bool readInt(const std::string& text, long long& value)
{
    char* end = nullptr;
    value = std::strtoll(text.c_str(), &end, 10);
    return !text.empty() && end && *end == 0;
}

bool readFile(const std::string& path, std::vector<char>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Written beside the target and renamed over it, so a failed write leaves the old file.
bool writeFile(const std::string& path, const std::vector<char>& bytes)
{
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out.write(bytes.data(), std::streamsize(bytes.size())) || !out.flush())
        {
            std::remove(tmp.c_str());
            return false;
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0)
    {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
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

// ---- info

int runInfo(const std::string& bundle)
{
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
        std::printf("parameter: id %u title \"%s\" units \"%s\" steps %d default %.6f (\"%s\") unit %d flags %s\n",
                    unsigned(p.id), toUtf8(p.title, 128).c_str(), toUtf8(p.units, 128).c_str(), int(p.stepCount),
                    p.defaultNormalizedValue, toUtf8(text, 128).c_str(), int(p.unitId), flagsText(p.flags).c_str());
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
    std::printf("latency: %u samples\n", unsigned(inst.processor()->getLatencySamples()));
    const uint32 tail = inst.processor()->getTailSamples();
    if (tail == kInfiniteTail)
        std::printf("tail: infinite\n");
    else
        std::printf("tail: %u samples\n", unsigned(tail));
    return kOk;
}

// ---- state

int runState(const std::string& action, const std::string& bundle, const std::string& path)
{
    if (action != "save" && action != "load")
        return fail(kUsage, "state takes save or load");
    std::vector<char> bytes;
    if (action == "load" && !readFile(path, bytes))
        return fail(kProcess, "cannot read the state file " + path);
    Loaded loaded;
    if (int code = load(bundle, loaded))
        return code;
    if (action == "save")
    {
        if (!loaded.instance->saveState(bytes))
            return fail(kProcess, "the plug-in gave no state");
        if (!writeFile(path, bytes))
            return fail(kProcess, "cannot write the state file " + path);
        std::printf("state: %zu bytes saved to %s\n", bytes.size(), path.c_str());
        return kOk;
    }
    if (!loaded.instance->loadState(bytes))
        return fail(kProcess, "the plug-in refused the state in " + path);
    std::printf("state: %zu bytes loaded from %s\n", bytes.size(), path.c_str());
    return kOk;
}

// ---- render

struct Automation
{
    ParamID id;
    long long sample;
    double value;
};

void printLevels(const char* label, const std::vector<std::vector<double>>& channels)
{
    for (size_t c = 0; c < channels.size(); ++c)
    {
        double peak = 0, sum = 0;
        for (double v : channels[c])
        {
            peak = std::max(peak, std::fabs(v));
            sum += v * v;
        }
        const double rms = channels[c].empty() ? 0.0 : std::sqrt(sum / double(channels[c].size()));
        auto db = [](double v) { return v > 0 ? 20.0 * std::log10(v) : -INFINITY; };
        std::printf("%s %zu: peak %.2f dBFS rms %.2f dBFS\n", label, c, db(peak), db(rms));
    }
}

int runRender(const std::vector<std::string>& args)
{
    // args: bundle, input (or --gen SIGNAL), output, options
    size_t i = 0;
    std::string bundle = args[i++], inputPath, genSignal;
    if (args[i] == "--gen")
    {
        if (i + 1 >= args.size())
            return fail(kUsage, "--gen needs a SIGNAL");
        genSignal = args[i + 1];
        i += 2;
    }
    else
        inputPath = args[i++];
    if (i >= args.size())
        return fail(kUsage, "render needs an output file");
    const std::string outputPath = args[i++];
    double rate = 0;
    long long block = 512;
    bool variable = false, align = false;
    int32 sampleSize = kSample32;
    long long program = -1;
    std::string statePath, saveStatePath;
    std::vector<std::pair<std::string, std::string>> params;
    std::vector<std::string> automations;
    for (; i < args.size(); ++i)
    {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        long long n = 0;
        if (a == "--variable")
            variable = true;
        else if (a == "--align")
            align = true;
        else if (!hasValue)
            return fail(kUsage, "unknown option or missing value: " + a);
        else if (a == "--rate")
        {
            if (!readNumber(args[++i], rate) || rate < 1 || rate > 1536000)
                return fail(kUsage, "bad --rate " + args[i]);
        }
        else if (a == "--block")
        {
            if (!readInt(args[++i], block) || block < 1 || block > 65536)
                return fail(kUsage, "bad --block " + args[i] + " (1 to 65536)");
        }
        else if (a == "--sample-size")
        {
            if (!readInt(args[++i], n) || (n != 32 && n != 64))
                return fail(kUsage, "--sample-size is 32 or 64");
            sampleSize = n == 64 ? kSample64 : kSample32;
        }
        else if (a == "--param")
        {
            const std::string& p = args[++i];
            const size_t eq = p.rfind('=');
            if (eq == std::string::npos || eq == 0)
                return fail(kUsage, "--param takes ID|TITLE=VALUE, not " + p);
            params.emplace_back(p.substr(0, eq), p.substr(eq + 1));
        }
        else if (a == "--automate")
            automations.push_back(args[++i]);
        else if (a == "--program")
        {
            if (!readInt(args[++i], program) || program < 0)
                return fail(kUsage, "bad --program " + args[i]);
        }
        else if (a == "--state")
            statePath = args[++i];
        else if (a == "--save-state")
            saveStatePath = args[++i];
        else
            return fail(kUsage, "unknown option " + a);
    }

    // The input: never resampled.
    AudioFile input;
    std::string error;
    if (!genSignal.empty())
    {
        input.sampleRate = int(rate > 0 ? rate : 48000);
        if (input.sampleRate != rate && rate > 0)
            return fail(kUsage, "--rate must be a whole number of Hz");
        if (!generateSignal(genSignal, input.sampleRate, input.channels, error))
            return fail(kUsage, error);
    }
    else
    {
        if (!readAudioFile(inputPath, input, error))
            return fail(kUsage, error);
        if (rate > 0 && rate != input.sampleRate)
            return fail(kUsage, "--rate " + std::to_string(int(rate)) + " differs from the input's " + std::to_string(input.sampleRate) +
                                    " Hz; vst3host never resamples");
        if (input.channels.empty() || input.channels[0].empty())
            return fail(kUsage, inputPath + " holds no samples");
    }
    std::vector<char> stateBytes;
    if (!statePath.empty() && !readFile(statePath, stateBytes))
        return fail(kProcess, "cannot read the state file " + statePath);

    Loaded loaded;
    if (int code = load(bundle, loaded))
        return code;
    Instance& inst = *loaded.instance;

    // Parameters: --state first, then --program and --param at the start of the first block, --automate where
    // they fall.
    if (!statePath.empty() && !inst.loadState(stateBytes))
        return fail(kProcess, "the plug-in refused the state in " + statePath);
    std::vector<Automation> points;
    IEditController* ctl = inst.controller();
    if (program >= 0)
    {
        ParameterInfo found{};
        bool have = false;
        for (int32 k = 0; k < ctl->getParameterCount() && !have; ++k)
            have = ctl->getParameterInfo(k, found) == kResultOk && (found.flags & ParameterInfo::kIsProgramChange);
        if (!have || found.stepCount < 1 || program > found.stepCount)
            return fail(kUsage, "the plug-in has no program " + std::to_string(program));
        points.push_back({found.id, 0, double(program) / double(found.stepCount)});
    }
    for (const auto& [name, value] : params)
    {
        ParameterInfo p{};
        if (!inst.findParameter(name, p))
            return fail(kUsage, "unknown parameter '" + name + "'");
        String128 text{};
        for (size_t k = 0; k < value.size() && k < 127; ++k)
            text[k] = char16(static_cast<unsigned char>(value[k]));
        ParamValue norm = 0;
        if (ctl->getParamValueByString(p.id, text, norm) != kResultOk || !std::isfinite(norm))
            return fail(kUsage, "parameter '" + name + "' does not take the value '" + value + "'");
        points.push_back({p.id, 0, std::clamp(norm, 0.0, 1.0)});
    }
    for (const std::string& a : automations)
    {
        const size_t last = a.rfind(':');
        const size_t mid = last == std::string::npos || last == 0 ? std::string::npos : a.rfind(':', last - 1);
        ParameterInfo p{};
        long long sample = 0;
        double value = 0;
        if (mid == std::string::npos || !readInt(a.substr(mid + 1, last - mid - 1), sample) || sample < 0 ||
            !readNumber(a.substr(last + 1), value) || value < 0 || value > 1)
            return fail(kUsage, "--automate takes ID:SAMPLE:VALUE with a value from 0 to 1, not " + a);
        if (!inst.findParameter(a.substr(0, mid), p))
            return fail(kUsage, "unknown parameter '" + a.substr(0, mid) + "'");
        points.push_back({p.id, sample, value});
    }
    std::stable_sort(points.begin(), points.end(),
                     [](const Automation& x, const Automation& y) { return x.sample < y.sample; });
    for (const Automation& p : points)
        if (p.sample == 0)
            ctl->setParamNormalized(p.id, p.value);

    static const int kVariable[] = {1, 17, 512, 64, 4096, 3, 1000, 256, 33};
    Renderer::Setup setup;
    setup.sampleRate = input.sampleRate;
    setup.maxBlock = int32(variable ? 4096 : block);
    setup.sampleSize = sampleSize;
    setup.inChannels = setup.outChannels = int32(input.channels.size());
    Renderer renderer(inst);
    if (!renderer.start(setup, error))
        return fail(kProcess, error);
    const uint32 latency = inst.processor()->getLatencySamples();
    const uint32 tail = inst.processor()->getTailSamples();

    const size_t frames = input.channels[0].size();
    const size_t total = frames + (align ? latency : 0);
    std::vector<std::vector<double>> in(input.channels.size(), std::vector<double>(total, 0.0));
    for (size_t c = 0; c < in.size(); ++c)
        std::copy(input.channels[c].begin(), input.channels[c].end(), in[c].begin());
    std::vector<std::vector<double>> out(in.size(), std::vector<double>(total, 0.0));
    std::vector<const double*> inPtr(in.size());
    std::vector<double*> outPtr(in.size());
    ParameterChanges changes(256);
    size_t next = 0, plan = 0;
    std::chrono::nanoseconds spent{0};
    for (size_t pos = 0; pos < total;)
    {
        const size_t n = std::min(size_t(variable ? kVariable[plan++ % std::size(kVariable)] : block), total - pos);
        changes.clear();
        for (; next < points.size() && size_t(points[next].sample) < pos + n; ++next)
            if (!changes.add(points[next].id, int32(size_t(points[next].sample) > pos ? points[next].sample - pos : 0),
                             points[next].value))
                return fail(kProcess, "too many parameter points in one block");
        for (size_t c = 0; c < in.size(); ++c)
        {
            inPtr[c] = in[c].data() + pos;
            outPtr[c] = out[c].data() + pos;
        }
        const auto t0 = std::chrono::steady_clock::now();
        const tresult r = renderer.process(inPtr.data(), outPtr.data(), int32(n), &changes);
        spent += std::chrono::steady_clock::now() - t0;
        if (r != kResultOk)
            return fail(kProcess, "process failed with result " + std::to_string(r));
        pos += n;
    }
    renderer.stop();
    if (!renderer.inputsIntact())
        std::fprintf(stderr, "vst3host: warning: the plug-in wrote into its input buffers\n");

    AudioFile output;
    output.sampleRate = input.sampleRate;
    for (auto& ch : out)
        output.channels.emplace_back(ch.begin() + (align ? latency : 0), ch.end());
    if (!writeAudioFile(outputPath, output, sampleSize == kSample64, error))
        return fail(kProcess, error);
    if (!saveStatePath.empty())
    {
        std::vector<char> bytes;
        if (!inst.saveState(bytes) || !writeFile(saveStatePath, bytes))
            return fail(kProcess, "cannot save the state to " + saveStatePath);
    }
    std::printf("latency: %u samples%s\n", unsigned(latency), align ? " (aligned)" : "");
    if (tail == kInfiniteTail)
        std::printf("tail: infinite\n");
    else
        std::printf("tail: %u samples\n", unsigned(tail));
    printLevels("in", input.channels);
    printLevels("out", output.channels);
    std::printf("time: %.1f ns/frame\n", double(spent.count()) / double(std::max<size_t>(total, 1)));
    return kOk;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
    {
        std::fputs(kUsageText, stderr);
        return fail(kUsage, "no command");
    }
    const std::string& command = args[0];
    if (command == "info" && args.size() == 2)
        return runInfo(args[1]);
    if (command == "state" && args.size() == 4)
        return runState(args[1], args[2], args[3]);
    if (command == "render" && args.size() >= 4)
        return runRender(std::vector<std::string>(args.begin() + 1, args.end()));
    if (command == "--help" || command == "-h" || command == "help")
    {
        std::fputs(kUsageText, stdout);
        return kOk;
    }
    std::fputs(kUsageText, stderr);
    return fail(kUsage, "bad command line");
}
