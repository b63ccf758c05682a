// The product's bundle through process, as a host drives it: 48 kHz stereo, program "Default", 512-frame blocks,
// 32-bit samples, without points and with points on every parameter but Bypass and Oversmp in every
// block. Reports nanoseconds per stereo frame.
//
// Beside the yardstick: the product in real-time mode at 1X, 2X, 4X and 8X and, when the build found lilv, the
// LV2 yardstick compressor at its defaults, both on the same swept noise (1.3 Hz between -40 and 0 dBFS) in
// 64- and 512-frame blocks of 32-bit samples, FTZ/DAZ on, timed in thread CPU time. After the run a table gives
// the medians over repetitions and their ratios to the yardstick and to 1X.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <unistd.h>
#include <xmmintrin.h>

#include "Vst3Host.h"
#ifdef ULM_BENCH_LV2_YARDSTICK
#include "yardstick/Lv2Plugin.h"
#endif

namespace
{

using namespace ulm::vst3host;

void run(benchmark::State& state, bool automated)
{
    const auto frames = int32_t(state.range(0));
    std::string error;
    std::unique_ptr<Module> module = Module::load(ULM_PRODUCT_BUNDLE, error);
    if (!module)
    {
        state.SkipWithError(error.c_str());
        return;
    }
    std::unique_ptr<Instance> instance = Instance::create(*module, 0, error);
    if (!instance)
    {
        state.SkipWithError(error.c_str());
        return;
    }
    Renderer renderer(*instance);
    Renderer::Setup setup;
    setup.maxBlock = frames;
    if (!renderer.start(setup, error))
    {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<std::vector<double>> in(2, std::vector<double>(size_t(frames))), out = in;
    uint32_t seed = 1;
    for (auto& channel : in)
        for (double& x : channel)
        {
            seed = seed * 1664525u + 1013904223u;
            x = 0.5 * (double(seed >> 8) / double(1u << 24) - 0.5);
        }
    const double* inputs[2] = {in[0].data(), in[1].data()};
    double* outputs[2] = {out[0].data(), out[1].data()};
    // Four points per parameter and block, moving between two values around the middle of each range.
    std::vector<Steinberg::Vst::ParamID> ids;
    const Steinberg::int32 count = instance->controller()->getParameterCount();
    for (Steinberg::int32 i = 0; automated && i < count; ++i)
    {
        Steinberg::Vst::ParameterInfo info{};
        if (instance->controller()->getParameterInfo(i, info) != Steinberg::kResultOk) continue;
        // Bypass would measure its crossfade, Oversmp the rebuild of modules.
        if ((info.flags & Steinberg::Vst::ParameterInfo::kCanAutomate) &&
            !(info.flags & Steinberg::Vst::ParameterInfo::kIsBypass) && toUtf8(info.title, 128) != "Oversmp")
            ids.push_back(info.id);
    }
    ParameterChanges changes;
    int64_t block = 0;
    const auto processOne = [&] {
        changes.clear();
        for (Steinberg::Vst::ParamID id : ids)
            for (int32_t k = 0; k < 4; ++k)
                changes.add(id, k * frames / 4, 0.4 + 0.1 * double((block + k) % 3));
        ++block;
        renderer.process(inputs, outputs, frames, automated ? &changes : nullptr);
    };
    // Past the first blocks' settling.
    for (int i = 0; i < 200; ++i)
        processOne();
    for (auto _ : state)
    {
        processOne();
        benchmark::DoNotOptimize(out[0][0]);
    }
    state.counters["ns_per_frame"] = benchmark::Counter(double(frames) * double(state.iterations()),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void BM_ProductProcess(benchmark::State& state)
{
    run(state, false);
}

void BM_ProductProcessAutomated(benchmark::State& state)
{
    run(state, true);
}

BENCHMARK(BM_ProductProcess)->Arg(512)->Arg(64)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProductProcessAutomated)->Arg(512)->Arg(64)->Arg(4096)->Unit(benchmark::kMicrosecond);

// ---- Beside the yardstick

constexpr double kRate = 48000.0;
constexpr int32_t kBatchFrames = 4096; // frames per timed iteration: the clock read costs nothing beside them
constexpr int32_t kSettleFrames = 48000;

// Ten seconds of swept noise, stereo: white noise whose level follows a 1.3 Hz sine between -40 and 0 dBFS.
const std::vector<float>& sweptNoise(int channel)
{
    static const std::array<std::vector<float>, 2> signal = [] {
        std::vector<float> l(size_t(10 * kRate)), r(l.size());
        uint32_t seed = 12345;
        const auto noise = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return double(int32_t(seed)) * 0x1p-31;
        };
        for (size_t k = 0; k < l.size(); ++k)
        {
            const double a = std::pow(10.0, (-20.0 + 20.0 * std::sin(2.0 * 3.141592653589793 * 1.3 * double(k) / kRate)) / 20.0);
            l[k] = float(a * noise());
            r[k] = float(a * noise());
        }
        return std::array<std::vector<float>, 2>{std::move(l), std::move(r)};
    }();
    return signal[channel];
}

double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

std::string& yardstickName()
{
    static std::string name = "yardstick";
    return name;
}

// ns per stereo frame of every reported run, by setting ("yardstick", "1X", ...) and block.
std::map<std::pair<std::string, int32_t>, std::vector<double>>& figures()
{
    static std::map<std::pair<std::string, int32_t>, std::vector<double>> f;
    return f;
}

// The spread of each setting's repetitions (coefficient of variation), when the run reported it.
std::map<std::pair<std::string, int32_t>, double>& spreads()
{
    static std::map<std::pair<std::string, int32_t>, double> s;
    return s;
}

// The console's report, keeping the figures of the swept runs (the label names the setting).
class SideBySideReporter : public benchmark::ConsoleReporter
{
public:
    SideBySideReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
        {
            const auto ns = run.counters.find("ns_per_frame");
            const auto frames = run.run_name.args.find("frames:");
            if (run.report_label.empty() || ns == run.counters.end() || frames == std::string::npos)
                continue;
            const std::pair<std::string, int32_t> key{run.report_label, std::stoi(run.run_name.args.substr(frames + 7))};
            // With aggregates only, the median stands for the repetitions.
            if (run.run_type == Run::RT_Iteration)
                figures()[key].push_back(ns->second);
            else if (run.aggregate_name == "median")
                figures()[key] = {ns->second};
            else if (run.aggregate_name == "cv")
                spreads()[key] = ns->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// Runs blocks of the swept noise through process(in, out, frames): settling first, then batches timed in
// thread CPU time with FTZ/DAZ on.
template <class Process>
void timeSwept(benchmark::State& state, const std::string& setting, int32_t frames, Process process)
{
    const unsigned csr = _mm_getcsr();
    _mm_setcsr(csr | 0x8040);
    std::vector<float> outL(static_cast<size_t>(frames)), outR(static_cast<size_t>(frames));
    float* out[2] = {outL.data(), outR.data()};
    const size_t length = sweptNoise(0).size();
    size_t at = 0;
    const auto block = [&] {
        if (at + size_t(frames) > length)
            at = 0;
        const float* in[2] = {sweptNoise(0).data() + at, sweptNoise(1).data() + at};
        process(in, out, frames);
        at += size_t(frames);
    };
    for (int32_t n = 0; n < kSettleFrames; n += frames)
        block();
    const int32_t blocks = kBatchFrames / frames;
    double total = 0.0;
    for (auto _ : state)
    {
        const double t0 = threadSeconds();
        for (int32_t b = 0; b < blocks; ++b)
            block();
        const double t = threadSeconds() - t0;
        total += t;
        state.SetIterationTime(t);
        benchmark::DoNotOptimize(outL[0]);
    }
    _mm_setcsr(csr);
    const double ns = total * 1e9 / (double(state.iterations()) * blocks * frames);
    state.counters["ns_per_frame"] = ns;
    state.SetLabel(setting);
}

// The product at an oversampling factor (1, 2, 4 or 8), driven directly through IAudioProcessor in real-time
// mode with 32-bit buffers pointing into the signal.
void BM_ProductSwept(benchmark::State& state)
{
    const auto frames = int32_t(state.range(0));
    const auto factor = int32_t(state.range(1));
    std::string error;
    std::unique_ptr<Module> module = Module::load(ULM_PRODUCT_BUNDLE, error);
    std::unique_ptr<Instance> instance = module ? Instance::create(*module, 0, error) : nullptr;
    if (!instance)
    {
        state.SkipWithError(error.c_str());
        return;
    }
    using namespace Steinberg;
    using namespace Steinberg::Vst;
    IComponent* component = instance->component();
    IAudioProcessor* processor = instance->processor();
    SpeakerArrangement stereo = SpeakerArr::kStereo;
    processor->setBusArrangements(&stereo, 1, &stereo, 1);
    ProcessSetup ps{kRealtime, kSample32, frames, kRate};
    component->activateBus(kAudio, kInput, 0, true);
    component->activateBus(kAudio, kOutput, 0, true);
    if (processor->setupProcessing(ps) != kResultOk || component->setActive(true) != kResultOk)
    {
        state.SkipWithError("the plug-in refused the set-up");
        return;
    }
    processor->setProcessing(true);

    ParameterInfo oversampling{};
    String128 text{};
    const std::string factorText = std::to_string(factor) + "X";
    for (size_t k = 0; k < factorText.size(); ++k)
        text[k] = char16(factorText[k]);
    ParamValue normalised = 0.0;
    if (!instance->findParameter("Oversmp", oversampling) ||
        instance->controller()->getParamValueByString(oversampling.id, text, normalised) != kResultOk)
    {
        state.SkipWithError("no Oversmp parameter that takes the factor");
        return;
    }
    ParameterChanges changes;
    changes.add(oversampling.id, 0, normalised);
    bool first = true;

    AudioBusBuffers inBus{}, outBus{};
    ProcessContext context{};
    context.state = ProcessContext::kPlaying;
    context.sampleRate = kRate;
    EmptyEventList events;
    ParameterChanges outChanges;
    float* inPtrs[2] = {};
    ProcessData data;
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &inBus;
    data.outputs = &outBus;
    data.inputEvents = &events;
    data.outputEvents = &events;
    data.outputParameterChanges = &outChanges;
    data.processContext = &context;
    timeSwept(state, std::to_string(factor) + "X", frames, [&](const float* const* in, float* const* out, int32_t n) {
        inPtrs[0] = const_cast<float*>(in[0]);
        inPtrs[1] = const_cast<float*>(in[1]);
        inBus.numChannels = 2;
        inBus.silenceFlags = 0;
        inBus.channelBuffers32 = inPtrs;
        outBus.numChannels = 2;
        outBus.silenceFlags = 0;
        outBus.channelBuffers32 = const_cast<float**>(out);
        data.numSamples = n;
        data.inputParameterChanges = first ? &changes : nullptr;
        first = false;
        outChanges.clear();
        processor->process(data);
        context.projectTimeSamples += n;
    });
    state.counters["latency"] = double(processor->getLatencySamples());
    processor->setProcessing(false);
    component->setActive(false);
}

BENCHMARK(BM_ProductSwept)
    ->ArgsProduct({{64, 512}, {1, 2, 4, 8}})
    ->ArgNames({"frames", "factor"})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

#ifdef ULM_BENCH_LV2_YARDSTICK
// The yardstick compressor at its own defaults, hosted through lilv.
void BM_YardstickSwept(benchmark::State& state)
{
    const auto frames = int32_t(state.range(0));
    std::string error;
    std::unique_ptr<benchlv2::Plugin> plugin =
        benchlv2::Plugin::load("http://lsp-plug.in/plugins/lv2/compressor_stereo", kRate, uint32_t(frames), error);
    if (!plugin)
    {
        state.SkipWithError(error.c_str());
        return;
    }
    yardstickName() = plugin->name();
    timeSwept(state, "yardstick", frames, [&](const float* const* in, float* const* out, int32_t n) {
        plugin->run(in, out, uint32_t(n));
    });
}

BENCHMARK(BM_YardstickSwept)->Arg(64)->Arg(512)->ArgName("frames")->UseManualTime()->Unit(benchmark::kMicrosecond);
#endif

// Repetitions of one setting within this of each other: the core ran at one speed throughout.
constexpr double kSteadySpread = 0.03;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t h = v.size() / 2;
    return v.size() % 2 ? v[h] : 0.5 * (v[h - 1] + v[h]);
}

void printSideBySide()
{
    const auto& f = figures();
    if (f.empty())
        return;
    const auto find = [&](const std::string& setting, int32_t frames) {
        auto it = f.find({setting, frames});
        return it == f.end() ? 0.0 : median(it->second);
    };
    // Without a yardstick (no lilv when the build looked) there is nothing to hold the figures against: no row
    // for it and no ratio to it, rather than ratios of 0.
    const bool yardstick = find("yardstick", 64) > 0.0 || find("yardstick", 512) > 0.0;
    if (yardstick)
        std::printf("\nns per stereo frame, median of repetitions (ratio to the yardstick, ratio to 1X); yardstick: "
                    "%s\n",
                    yardstickName().c_str());
    else
        std::printf("\nns per stereo frame, median of repetitions (ratio to 1X); no yardstick was built (the build "
                    "found no lilv)\n");
    std::printf("%-10s %28s %28s\n", "setting", "64 frames", "512 frames");
    for (const std::string setting : {"yardstick", "1X", "2X", "4X", "8X"})
    {
        if (setting == "yardstick" && !yardstick)
            continue;
        std::printf("%-10s", setting.c_str());
        for (int32_t frames : {64, 512})
        {
            const double ns = find(setting, frames), yard = find("yardstick", frames), one = find("1X", frames);
            if (ns == 0.0)
                std::printf(" %28s", "-");
            else if (yardstick)
                std::printf(" %8.1f (%6.2f, %6.2f)      ", ns, yard > 0.0 ? ns / yard : 0.0, one > 0.0 ? ns / one : 0.0);
            else
                std::printf(" %19.1f (%6.2f)", ns, one > 0.0 ? ns / one : 0.0);
        }
        std::printf("\n");
    }

    // On a core that other work shares, the speed can change within a run and the ratios with it: the spread of
    // the repetitions (interleaved with the other settings') says whether that happened.
    const auto worst = std::max_element(spreads().begin(), spreads().end(),
                                        [](const auto& a, const auto& b) { return a.second < b.second; });
    if (worst == spreads().end())
        std::printf("(run with --benchmark_repetitions and random interleaving to see the repetitions' spread)\n");
    else
        std::printf("largest spread of the repetitions: %.1f %% (%s, %d frames)%s\n", 100.0 * worst->second,
                    worst->first.first.c_str(), worst->first.second,
                    worst->second > kSteadySpread ? "; the core's speed moved during the run: the ratios are not"
                                                    " reliable, run again on a quieter core"
                                                  : "");
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    SideBySideReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printSideBySide();
    return 0;
}
