// The product's bundle through a host's hands, on what hosts commonly check before they list an effect: the
// output falls silent within the tail it reports, any sample rate the host sets gives finite output, and host
// calls that repeat a state change are taken without harm.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Vst3Host.h"

namespace {

using Steinberg::int32;
using Steinberg::kResultOk;
using Steinberg::uint32;
using Steinberg::Vst::kSample32;
using Steinberg::Vst::kSample64;
using ulm::vst3host::Instance;
using ulm::vst3host::Module;
using ulm::vst3host::Renderer;

constexpr Steinberg::Vst::ParamID kOversampling = 1;
constexpr int32 kBlock = 512;

struct ProductHostChecks : ::testing::Test
{
    void SetUp() override
    {
        std::string error;
        module = Module::load(ULM_PRODUCT_BUNDLE, error);
        ASSERT_TRUE(module) << error;
    }
    std::unique_ptr<Instance> instance()
    {
        std::string error;
        auto made = Instance::create(*module, module->firstEffectClass(), error);
        EXPECT_TRUE(made) << error;
        return made;
    }

    std::unique_ptr<Module> module;
};

// Stereo blocks of noise (or silence) in, the output kept per block.
struct Blocks
{
    explicit Blocks(int32 frames) : in(2, std::vector<double>(size_t(frames))), out(in)
    {
        for (int c = 0; c < 2; ++c)
        {
            inPtrs[c] = in[size_t(c)].data();
            outPtrs[c] = out[size_t(c)].data();
        }
    }
    Steinberg::tresult run(Renderer& renderer, bool noise)
    {
        std::uniform_real_distribution<double> level(-1.0, 1.0);
        for (auto& channel : in)
            for (double& s : channel)
                s = noise ? level(random) : 0.0;
        return renderer.process(inPtrs, outPtrs, int32(in[0].size()));
    }
    double peak() const
    {
        double p = 0.0;
        for (const auto& channel : out)
            for (double s : channel)
                p = std::isfinite(s) ? std::max(p, std::fabs(s)) : INFINITY;
        return p;
    }

    std::vector<std::vector<double>> in, out;
    const double* inPtrs[2];
    double* outPtrs[2];
    std::mt19937 random{7};
};

TEST_F(ProductHostChecks, OutputFallsSilentWithinTheReportedTail)
{
    // Hosts stop calling an effect whose input went silent once the tail has passed; what comes after it must
    // be silence (below 1e-7, the common check's bound), with and without the oversampling stage's filters.
    struct Case
    {
        double rate;
        double oversampling;
        int32 sampleSize;
    };
    for (const Case& k : {Case{44100.0, 0.0, kSample32}, Case{44100.0, 1.0, kSample32},
                          Case{96000.0, 1.0, kSample64}, Case{22050.0, 0.5, kSample32}})
    {
        SCOPED_TRACE(testing::Message() << k.rate << " Hz, oversampling " << k.oversampling);
        auto effect = instance();
        ASSERT_TRUE(effect);
        ASSERT_EQ(effect->controller()->setParamNormalized(kOversampling, k.oversampling), kResultOk);
        Renderer renderer(*effect);
        std::string error;
        ASSERT_TRUE(renderer.start({k.rate, kBlock, k.sampleSize, 2, 2}, error)) << error;
        const uint32 tail = effect->processor()->getTailSamples();
        ASSERT_GT(tail, 0u);

        Blocks blocks(kBlock);
        for (int b = 0; b < 12; ++b)
            ASSERT_EQ(blocks.run(renderer, true), kResultOk);
        ASSERT_GT(blocks.peak(), 0.01) << "the noise is heard";
        uint32 silentFor = 0;
        while (silentFor < tail + 2 * kBlock)
        {
            ASSERT_EQ(blocks.run(renderer, false), kResultOk);
            for (int32 i = 0; i < kBlock; ++i, ++silentFor)
            {
                if (silentFor < tail) continue;
                for (const auto& channel : blocks.out)
                    ASSERT_LT(std::fabs(channel[size_t(i)]), 1e-7) << silentFor << " samples into the silence";
            }
        }
        EXPECT_TRUE(renderer.inputsIntact());
    }
}

TEST_F(ProductHostChecks, AnySampleRateTheHostSetsGivesFiniteOutput)
{
    // Rates far from the usual ones (a host's test run sets such), in both sample sizes.
    for (double rate : {1234.5678, 12345.678, 32000.0, 123456.78, 384000.0, 1234567.8})
        for (int32 size : {kSample32, kSample64})
        {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << (size == kSample64 ? 64 : 32) << " bit");
            auto effect = instance();
            ASSERT_TRUE(effect);
            Renderer renderer(*effect);
            std::string error;
            ASSERT_TRUE(renderer.start({rate, kBlock, size, 2, 2}, error)) << error;
            // Past the latency, which grows with the rate, for the noise to come out.
            const uint32 latency = effect->processor()->getLatencySamples();
            Blocks blocks(kBlock);
            double peak = 0.0;
            for (uint32 done = 0; done < latency + 4 * kBlock; done += kBlock)
            {
                ASSERT_EQ(blocks.run(renderer, true), kResultOk);
                peak = std::max(peak, blocks.peak());
            }
            EXPECT_TRUE(std::isfinite(peak));
            EXPECT_GT(peak, 0.0);
            EXPECT_LT(peak, 100.0);
        }
}

TEST_F(ProductHostChecks, RepeatedStateCallsAreAcceptedAndHarmless)
{
    // A host that repeats a state change (activates twice, deactivates twice, terminates twice) gets success
    // and an effect that works as before: the repeated call is a no-op, not an error the host may act on.
    auto effect = instance();
    ASSERT_TRUE(effect);
    auto* component = effect->component();
    auto* processor = effect->processor();
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        Renderer renderer(*effect);
        std::string error;
        ASSERT_TRUE(renderer.start({48000.0, kBlock, kSample32, 2, 2}, error)) << error;
        EXPECT_EQ(component->setActive(true), kResultOk);
        EXPECT_EQ(processor->setProcessing(true), kResultOk);
        Blocks blocks(kBlock);
        for (int b = 0; b < 6; ++b)
            ASSERT_EQ(blocks.run(renderer, true), kResultOk);
        EXPECT_GT(blocks.peak(), 0.01);
        EXPECT_TRUE(std::isfinite(blocks.peak()));
        EXPECT_EQ(processor->setProcessing(false), kResultOk);
        EXPECT_EQ(processor->setProcessing(false), kResultOk);
        EXPECT_EQ(component->setActive(false), kResultOk);
        EXPECT_EQ(component->setActive(false), kResultOk);
        renderer.stop();
        // Terminated twice, then initialised again for the second round.
        EXPECT_EQ(component->terminate(), kResultOk);
        EXPECT_EQ(component->terminate(), kResultOk);
        EXPECT_EQ(component->initialize(&effect->hostApplication()), kResultOk);
        EXPECT_EQ(component->getBusCount(Steinberg::Vst::kAudio, Steinberg::Vst::kInput), 1);
        EXPECT_GT(effect->controller()->getParameterCount(), 0);
    }
}

} // namespace
