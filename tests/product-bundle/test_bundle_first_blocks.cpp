// The product's module loaded as a host loads it, after the threads that will run its blocks were made: the first
// block on each of them makes no heap call (the module's thread-local variables need no block made for the
// thread), and the module's thread-local block stays small, as it takes room the C library keeps for all.
#include <elf.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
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

TEST(ProductBundleFirstBlocks, TheFirstBlockOnEachOfTheHostsThreadsMakesNoHeapCall)
{
    ULM_REQUIRE_RT_COUNTING();
    constexpr int kThreads = 4;
    constexpr int32 kFrames = 256;
    std::atomic<int> turn{-1};
    std::vector<ulm::test::SRtCounts> counts(kThreads);
    std::vector<tresult> results(kThreads, kResultFalse);
    IAudioProcessor* processor = nullptr;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            std::vector<float> in(2 * kFrames, 0.25f), out(2 * kFrames);
            float* inPtrs[2] = {in.data(), in.data() + kFrames};
            float* outPtrs[2] = {out.data(), out.data() + kFrames};
            AudioBusBuffers inBus{}, outBus{};
            inBus.numChannels = outBus.numChannels = 2;
            inBus.channelBuffers32 = inPtrs;
            outBus.channelBuffers32 = outPtrs;
            ProcessContext context{};
            context.sampleRate = 48000.0;
            ProcessData data;
            data.processMode = kRealtime;
            data.symbolicSampleSize = kSample32;
            data.numSamples = kFrames;
            data.numInputs = data.numOutputs = 1;
            data.inputs = &inBus;
            data.outputs = &outBus;
            data.processContext = &context;
            while (turn.load() != i)
                std::this_thread::yield();
            {
                ulm::test::CRtCountScope scope;
                scope.setTraceLabel("first block of a host thread");
                results[size_t(i)] = processor->process(data);
                counts[size_t(i)] = scope.counts();
            }
            turn.store(i + 1);
        });

    std::string error;
    auto module = ulm::vst3host::Module::load(ULM_PRODUCT_BUNDLE, error);
    ASSERT_TRUE(module) << error;
    auto instance = ulm::vst3host::Instance::create(*module, module->firstEffectClass(), error);
    ASSERT_TRUE(instance) << error;
    ulm::vst3host::Renderer renderer(*instance);
    ulm::vst3host::Renderer::Setup setup;
    setup.maxBlock = kFrames;
    setup.processMode = kRealtime;
    ASSERT_TRUE(renderer.start(setup, error)) << error;
    processor = instance->processor();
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
    // Room for a few more small variables; hundreds of bytes would crowd out other modules of the host.
    EXPECT_LE(tlsBytes, 192u);
}

} // namespace
