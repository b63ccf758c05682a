// Loading the product's module the way a host does, each measurement in a fresh process: dlopen with the
// module's start-up and ModuleEntry, then creating and initialising one instance (component and controller).
// The yardstick is dlopen of libsndfile, a C library of similar size with its own dependencies. Times are
// milliseconds per process (wall, and the process's CPU time in cpu_ms), with the minor page faults of the step
// and the peak resident memory of the process; read the medians of the 7 processes.
// "--bundle PATH" measures another build of the bundle. The recorded figures are in bench/README.md.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "Vst3Host.h"

extern char** environ;

namespace
{

using Clock = std::chrono::steady_clock;
using namespace ulm::vst3host;

std::string g_bundle = ULM_PRODUCT_BUNDLE;

struct Figures
{
    double loadMs = 0, createMs = 0, loadCpuMs = 0, createCpuMs = 0;
    long loadFaults = 0, createFaults = 0, peakKb = 0;
};

double msSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The process's CPU time: on a busy machine the wall time mostly measures waiting for a core.
double cpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// The child: one load (of the product, or of the yardstick) and prints its figures on one line.
int runChild(const std::string& what, const std::string& bundle)
{
    Figures f;
    const long faults0 = minorFaults();
    const double c0 = cpuMs();
    const auto t0 = Clock::now();
    if (what == "yardstick")
    {
        void* handle = dlopen("libsndfile.so.1", RTLD_NOW | RTLD_LOCAL);
        f.loadMs = msSince(t0);
        f.loadCpuMs = cpuMs() - c0;
        f.loadFaults = minorFaults() - faults0;
        if (!handle)
            return 1;
    }
    else
    {
        std::string error;
        std::unique_ptr<Module> module = Module::load(bundle, error);
        f.loadMs = msSince(t0);
        f.loadCpuMs = cpuMs() - c0;
        f.loadFaults = minorFaults() - faults0;
        if (!module)
            return 1;
        const long faults1 = minorFaults();
        const double c1 = cpuMs();
        const auto t1 = Clock::now();
        std::unique_ptr<Instance> instance = Instance::create(*module, 0, error);
        f.createMs = msSince(t1);
        f.createCpuMs = cpuMs() - c1;
        f.createFaults = minorFaults() - faults1;
        if (!instance)
            return 1;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%.6f %.6f %.6f %.6f %ld %ld %ld\n", f.loadMs, f.createMs, f.loadCpuMs, f.createCpuMs, f.loadFaults,
                f.createFaults, usage.ru_maxrss);
    std::fflush(stdout);
    // The process ends here: unloading is not what is measured.
    _exit(0);
}

bool spawnChild(const char* what, Figures& f)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    char self[] = "/proc/self/exe";
    char flag[] = "--child";
    std::string arg = what;
    char* argv[] = {self, flag, arg.data(), g_bundle.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    char line[256] = {};
    ssize_t got = 0;
    for (ssize_t n; got < ssize_t(sizeof line) - 1 && (n = read(fds[0], line + got, sizeof line - 1 - size_t(got))) > 0;)
        got += n;
    close(fds[0]);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    return std::sscanf(line, "%lf %lf %lf %lf %ld %ld %ld", &f.loadMs, &f.createMs, &f.loadCpuMs, &f.createCpuMs,
                       &f.loadFaults, &f.createFaults, &f.peakKb) == 7;
}

void measure(benchmark::State& state, const char* what, bool creation)
{
    for (auto _ : state)
    {
        Figures f;
        if (!spawnChild(what, f))
        {
            state.SkipWithError("the child process failed");
            return;
        }
        state.SetIterationTime((creation ? f.createMs : f.loadMs) * 1e-3);
        state.counters["cpu_ms"] = creation ? f.createCpuMs : f.loadCpuMs;
        state.counters["minor_faults"] = double(creation ? f.createFaults : f.loadFaults);
        state.counters["peak_kb"] = double(f.peakKb);
    }
}

void BM_ModuleLoad(benchmark::State& state)
{
    measure(state, "product", false);
}
void BM_InstanceCreate(benchmark::State& state)
{
    measure(state, "product", true);
}
void BM_YardstickLoad(benchmark::State& state)
{
    measure(state, "yardstick", false);
}

#define ULM_PER_PROCESS(name)                                                                                      \
    BENCHMARK(name)->Iterations(1)->Repetitions(7)->UseManualTime()->ReportAggregatesOnly()->Unit(             \
        benchmark::kMillisecond)
ULM_PER_PROCESS(BM_ModuleLoad);
ULM_PER_PROCESS(BM_InstanceCreate);
ULM_PER_PROCESS(BM_YardstickLoad);

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0)
        return runChild(argv[2], argv[3]);
    if (argc >= 3 && std::strcmp(argv[1], "--bundle") == 0)
    {
        g_bundle = argv[2];
        argv[2] = argv[0];
        argv += 2;
        argc -= 2;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
