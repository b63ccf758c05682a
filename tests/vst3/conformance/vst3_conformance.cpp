/*
 * Supplies the test signals, the offline render loop and the fixture behind the conformance tests.
 * The fixture opens the subject's module and finds its effect class before each test; instances
 * and renderers are then made from these. render drives a whole input through one instance in
 * planned blocks, while startRenderer leaves the process calls to the test. Failures are reported
 * to the running test, and callers get an empty or null result.
 */
#include "vst3_conformance.h"

#include <algorithm>

namespace ulm::test {

using namespace Steinberg;
using namespace Steinberg::Vst;

Channels makeNoise(int channels, int frames, uint32_t seed)
{
    Channels out(size_t(channels), std::vector<double>(size_t(frames), 0.0));
    // Zero would stay zero through the shifts and make each sample -0.5.
    uint32_t x = seed ? seed : 1;
    for (auto& ch : out)
        for (double& v : ch)
        {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            // Maps 1..2^32-1 into the open range; 2^31 gives 0.
            v = double(x) / 4294967296.0 - 0.5;
        }
    return out;
}

Channels makeSilence(int channels, int frames)
{
    return Channels(size_t(channels), std::vector<double>(size_t(frames), 0.0));
}

Channels render(vst3host::Instance& instance, const Channels& input, const RenderOptions& options,
                bool* inputsIntact)
{
    vst3host::Renderer renderer(instance);
    std::string error;
    vst3host::Renderer::Setup setup = options.setup;
    setup.inChannels = setup.outChannels = int32(input.size());
    if (!renderer.start(setup, error))
    {
        ADD_FAILURE() << error;
        return {};
    }
    const int frames = input.empty() ? 0 : int(input[0].size());
    Channels output(input.size(), std::vector<double>(size_t(frames)));
    std::vector<const double*> in(input.size());
    std::vector<double*> out(input.size());
    vst3host::ParameterChanges changes;
    size_t plan = 0;
    for (int pos = 0; pos < frames;)
    {
        // The last block is cut to what remains: 1000 frames in blocks of 512 give 512 and 488.
        const int n = std::min(options.blocks[plan++ % options.blocks.size()], frames - pos);
        for (size_t c = 0; c < input.size(); ++c)
        {
            in[c] = input[c].data() + pos;
            out[c] = output[c].data() + pos;
        }
        changes.clear();
        // Offsets count from the start of the first block, so they should lie within it.
        if (pos == 0)
            for (const auto& p : options.points)
                changes.add(p.id, p.offset, p.value);
        EXPECT_EQ(renderer.process(in.data(), out.data(), n, &changes), kResultOk);
        pos += n;
    }
    if (inputsIntact)
        *inputsIntact = renderer.inputsIntact();
    EXPECT_TRUE(renderer.inputsIntact()) << "the plug-in wrote into its input buffers";
    return output;
}

void Vst3Conformance::SetUp()
{
    std::string error;
    m_module = GetParam().open(error);
    ASSERT_TRUE(m_module) << error;
    m_class = m_module->firstEffectClass();
    ASSERT_GE(m_class, 0) << "no class of category " << kVstAudioEffectClass;
}

void Vst3Conformance::TearDown()
{
    // Instances are locals of the test body, so they are gone before their module.
    m_module.reset();
}

std::unique_ptr<vst3host::Instance> Vst3Conformance::newInstance()
{
    std::string error;
    auto instance = vst3host::Instance::create(*m_module, m_class, error);
    EXPECT_TRUE(instance) << error;
    return instance;
}

std::unique_ptr<vst3host::Renderer> Vst3Conformance::startRenderer(vst3host::Instance& instance, int maxBlock)
{
    auto renderer = std::make_unique<vst3host::Renderer>(instance);
    std::string error;
    vst3host::Renderer::Setup setup;
    setup.maxBlock = maxBlock;
    if (!renderer->start(setup, error))
    {
        ADD_FAILURE() << error;
        return nullptr;
    }
    return renderer;
}

} // namespace ulm::test
