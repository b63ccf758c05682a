// Presenting a 720 x 420 frame on an X server: through MIT-SHM, through put-image, and the channel conversion
// alone, beside a plain memcpy of the frame. Each present ends with a round trip, so the server's copy is counted.
// Without DISPLAY the program starts an Xvfb of its own (1280 x 800 x 24).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Platform/WindowPresent.h"
#include "Platform/X11/X11Pixels.h"
#include "Platform/X11/X11WindowSystem.h"

extern char** environ;

using namespace ulm::platform;

namespace {

constexpr int32_t kWidth = 720, kHeight = 420;

std::vector<uint8_t> frame()
{
    std::vector<uint8_t> rows(size_t(kWidth) * kHeight * 4);
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = uint8_t(i * 7 + i / 2880);
    return rows;
}

// An Xvfb for the run when no display is set; it ends with the program.
struct Server
{
    pid_t pid = 0;
    std::string display;

    Server()
    {
        if (const char* d = std::getenv("DISPLAY"); d && *d)
        {
            display = d;
            return;
        }
        // The server writes its display number into a file of ours once it is ready.
        char path[] = "/tmp/bench_x11_present.XXXXXX";
        const int fd = ::mkstemp(path);
        if (fd < 0)
            return;
        ::unlink(path);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fd, 3);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const char* argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp", nullptr};
        // A session of its own, away from our signals and terminal.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        const int spawned = posix_spawnp(&pid, "Xvfb", &actions, &attributes, const_cast<char**>(argv), environ);
        posix_spawnattr_destroy(&attributes);
        if (spawned != 0)
            pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        for (int i = 0; pid && i < 400 && display.empty(); ++i) // 20 s at most
        {
            char number[16] = {};
            if (::pread(fd, number, sizeof number - 1, 0) > 0 && std::strchr(number, '\n'))
                display = std::string(":") + std::to_string(std::atoi(number));
            else
                ::usleep(50000);
        }
        ::close(fd);
    }
    ~Server()
    {
        if (pid)
        {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

Server& server()
{
    static Server s;
    return s;
}

struct Client : WindowClient
{
    void windowEvent(NativeWindow&, const WindowEvent&) override {}
};

void present(benchmark::State& state, bool putImage)
{
    auto loop = std::make_shared<ManualMainLoop>();
    X11Options options;
    options.display = server().display;
    options.forcePutImage = putImage;
    // A server that has just reported its number may not take clients for a moment yet.
    std::unique_ptr<X11WindowSystem> system;
    for (int i = 0; i < 50 && !system && !options.display.empty(); ++i)
        if (!(system = X11WindowSystem::open(loop, options)))
            ::usleep(100000);
    if (!system)
    {
        state.SkipWithError("no X display");
        return;
    }
    Client client;
    WindowSpec spec;
    spec.kind = WindowKind::Other;
    spec.frame = {0, 0, kWidth, kHeight};
    auto window = system->createWindow(spec, client);
    window->show();
    system->sync();
    if (system->presentsWithShm() == putImage)
    {
        state.SkipWithError("the present path asked for is not available");
        return;
    }
    const std::vector<uint8_t> rows = frame();
    const PixelRect all{0, 0, kWidth, kHeight};
    for (auto _ : state)
    {
        presentSurface(*window, rows.data(), kWidth * 4, all, all);
        system->sync();
        loop->pump();
        system->drainEvents();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(rows.size()));
}

void BM_PresentShm(benchmark::State& state) { present(state, false); }
void BM_PresentPutImage(benchmark::State& state) { present(state, true); }

void BM_Conversion(benchmark::State& state)
{
    const std::vector<uint8_t> rows = frame();
    std::vector<uint8_t> out(rows.size());
    x11::PixelFormat format;
    if (state.range(0))
        format.redMask = 0xFF, format.blueMask = 0xFF0000; // another channel order: the general path
    for (auto _ : state)
    {
        for (int32_t y = 0; y < kHeight; ++y)
            x11::convertRow(format, rows.data() + size_t(y) * kWidth * 4, out.data() + size_t(y) * kWidth * 4,
                            kWidth);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(rows.size()));
}

void BM_Memcpy(benchmark::State& state)
{
    const std::vector<uint8_t> rows = frame();
    std::vector<uint8_t> out(rows.size());
    for (auto _ : state)
    {
        std::memcpy(out.data(), rows.data(), rows.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(rows.size()));
}

} // namespace

BENCHMARK(BM_PresentShm)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PresentPutImage)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Conversion)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
