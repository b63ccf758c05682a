// The product's module loaded as a host loads it, after the threads that will run its blocks were made: the first
// block on each of them makes no heap call (the module's thread-local variables need no block made for the
// thread), the module loads even where the host's other libraries took all the C library's static thread-local
// room, and the module's thread-local block stays small, as it takes room the C library keeps for all.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "Vst3Host.h"
#include "support/rt_counter.h"

namespace
{

using namespace Steinberg;
using namespace Steinberg::Vst;
namespace fs = std::filesystem;

constexpr int32 kFrames = 256;

// One stereo block of a steady signal, as a host hands it to process().
struct SStereoBlock
{
    SStereoBlock()
    {
        inBus.numChannels = outBus.numChannels = 2;
        inBus.channelBuffers32 = inPtrs;
        outBus.channelBuffers32 = outPtrs;
        context.sampleRate = 48000.0;
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = kFrames;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &inBus;
        data.outputs = &outBus;
        data.processContext = &context;
    }
    SStereoBlock(const SStereoBlock&) = delete;
    SStereoBlock& operator=(const SStereoBlock&) = delete;

    bool outputFinite() const
    {
        for (float v : out)
            if (!std::isfinite(v))
                return false;
        return true;
    }

    std::vector<float> in = std::vector<float>(2 * kFrames, 0.25f);
    std::vector<float> out = std::vector<float>(2 * kFrames);
    float* inPtrs[2] = {in.data(), in.data() + kFrames};
    float* outPtrs[2] = {out.data(), out.data() + kFrames};
    AudioBusBuffers inBus{}, outBus{};
    ProcessContext context{};
    ProcessData data;
};

// The product's instance, started for real-time blocks of kFrames.
struct SStartedProduct
{
    bool start(std::string& error)
    {
        module = ulm::vst3host::Module::load(ULM_PRODUCT_BUNDLE, error);
        if (!module)
            return false;
        instance = ulm::vst3host::Instance::create(*module, module->firstEffectClass(), error);
        if (!instance)
            return false;
        renderer = std::make_unique<ulm::vst3host::Renderer>(*instance);
        ulm::vst3host::Renderer::Setup setup;
        setup.maxBlock = kFrames;
        setup.processMode = kRealtime;
        return renderer->start(setup, error);
    }

    std::unique_ptr<ulm::vst3host::Module> module;
    std::unique_ptr<ulm::vst3host::Instance> instance;
    std::unique_ptr<ulm::vst3host::Renderer> renderer;
};

TEST(ProductBundleFirstBlocks, TheFirstBlockOnEachOfTheHostsThreadsMakesNoHeapCall)
{
    ULM_REQUIRE_RT_COUNTING();
    constexpr int kThreads = 4;
    std::atomic<int> turn{-1};
    std::vector<ulm::test::SRtCounts> counts(kThreads);
    std::vector<tresult> results(kThreads, kResultFalse);
    IAudioProcessor* processor = nullptr;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            SStereoBlock block;
            while (turn.load() != i)
                std::this_thread::yield();
            {
                ulm::test::CRtCountScope scope;
                scope.setTraceLabel("first block of a host thread");
                results[size_t(i)] = processor->process(block.data);
                counts[size_t(i)] = scope.counts();
            }
            turn.store(i + 1);
        });

    std::string error;
    SStartedProduct product;
    ASSERT_TRUE(product.start(error)) << error;
    processor = product.instance->processor();
    turn.store(0);
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < kThreads; ++i)
    {
        EXPECT_EQ(results[size_t(i)], kResultOk) << "thread " << i;
        EXPECT_EQ(counts[size_t(i)].heapCalls, 0u) << "thread " << i;
        EXPECT_EQ(counts[size_t(i)].mutexLocks, 0u) << "thread " << i;
    }
}

// Takes the C library's static thread-local room as a host's other libraries can: copies of the largest filler
// until one is refused, then each smaller one once, so that less than the smallest (16 bytes) is left. Returns the
// bytes taken; `refusal` gets the C library's last refusal.
size_t takeStaticThreadLocalRoom(const fs::path& scratch, std::string& refusal)
{
    const auto filler = [](int bytes) {
        return fs::path(ULM_TLS_FILLER_DIR) / ("test_tls_filler_" + std::to_string(bytes) + ".so");
    };
    size_t taken = 0;
    // The same file twice would be the one library: each copy is another.
    for (int copy = 0; copy < 64 && refusal.empty(); ++copy)
    {
        const fs::path path = scratch / ("filler-" + std::to_string(copy) + ".so");
        fs::copy_file(filler(1024), path);
        if (dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
            taken += 1024;
        else
            refusal = dlerror();
    }
    for (int bytes = 512; bytes >= 16; bytes /= 2)
    {
        if (dlopen(filler(bytes).c_str(), RTLD_NOW | RTLD_LOCAL))
            taken += bytes;
        else
            refusal = dlerror();
    }
    return taken;
}

// The host's side, in a process of its own (static room taken is never given back): a processing thread made
// first, the room taken, then the module loaded and the thread's first block run. Exits 0 where it processed.
[[noreturn]] void loadAndProcessWithTheStaticRoomTaken()
{
    const auto fail = [](const std::string& why) {
        std::fprintf(stderr, "%s\n", why.c_str());
        std::fflush(stderr);
        _exit(1);
    };
    std::atomic<IAudioProcessor*> processor{nullptr};
    tresult result = kResultFalse;
    bool finite = false;
    ulm::test::SRtCounts counts;
    std::thread host([&] {
        SStereoBlock block;
        IAudioProcessor* p = nullptr;
        while (!(p = processor.load()))
            std::this_thread::yield();
        ulm::test::CRtCountScope scope;
        result = p->process(block.data);
        counts = scope.counts();
        finite = block.outputFinite();
    });

    char scratchName[] = "/tmp/ulm-tls-room-XXXXXX";
    if (!mkdtemp(scratchName))
        fail("no scratch folder");
    std::string refusal;
    const size_t taken = takeStaticThreadLocalRoom(scratchName, refusal);
    fs::remove_all(scratchName);
    if (refusal.find("static TLS") == std::string::npos)
        fail("the fillers did not take the whole room: " + refusal);

    std::string error;
    SStartedProduct product;
    if (!product.start(error))
        fail("with " + std::to_string(taken) + " bytes of static thread-local room taken: " + error);
    processor.store(product.instance->processor());
    host.join();
    if (result != kResultOk || !finite)
        fail("the first block failed");
    std::fprintf(stderr, "%zu bytes taken, the module loaded; first block on an older thread: %llu heap calls\n",
        taken, static_cast<unsigned long long>(counts.heapCalls));
    std::fflush(stderr);
    _exit(0);
}

TEST(ProductBundleFirstBlocks, TheModuleLoadsAndProcessesWithTheStaticThreadLocalRoomTaken)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(loadAndProcessWithTheStaticRoomTaken(), testing::ExitedWithCode(0), "the module loaded");
}

// The module's thread-local block, from its program headers.
TEST(ProductBundleFirstBlocks, TheModulesThreadLocalBlockStaysSmall)
{
    const std::string path = ulm::vst3host::Module::sharedObjectPath(ULM_PRODUCT_BUNDLE);
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), {});
    ASSERT_GE(bytes.size(), sizeof(Elf64_Ehdr)) << path;
    Elf64_Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    ASSERT_EQ(header.e_phentsize, sizeof(Elf64_Phdr));
    ASSERT_LE(header.e_phoff + uint64_t(header.e_phnum) * sizeof(Elf64_Phdr), bytes.size());
    uint64_t tlsBytes = 0;
    for (int i = 0; i < header.e_phnum; ++i)
    {
        Elf64_Phdr ph;
        std::memcpy(&ph, bytes.data() + header.e_phoff + size_t(i) * sizeof ph, sizeof ph);
        if (ph.p_type == PT_TLS)
            tlsBytes += ph.p_memsz;
    }
    // Room for a few more small variables. The C library places the block in its static room only where as much is
    // left, of 512 bytes all such modules of a host share by default: a larger one costs each host thread a heap
    // call on its first block more often.
    EXPECT_LE(tlsBytes, 192u);
}

} // namespace
