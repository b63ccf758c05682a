// The plug-in core with an audio thread processing while the main thread updates labels, imports them, reads
// the data-provider values and changes parameters (run under the thread sanitizer).
#include "plugin_test_support.h"

#include <thread>

#include "Audio/CAudioParamCollector.h"

using namespace plugtest;

TEST_F(PluginSuite, ConcurrentRoutingUpdatesDuringProcess)
{
    auto core = makeCore();
    core->setInputChannelCounts(2, 0);
    core->setOutputChannelCount(2);
    core->applyChannelLayout();
    core->startProcessing();
    std::atomic<bool> done{false};
    std::thread audio([&] {
        ulm::CAudioEnv::CAudioThreadScope audioThread;
        constexpr int32_t n = 96;
        std::vector<float> in(2 * n, 0.5f), out(2 * n);
        const void* ins[2] = {in.data(), in.data() + n};
        void* outs[2] = {out.data(), out.data() + n};
        for (int block = 0; block < 600; ++block)
        {
            // The adapter's layout change on the audio thread, now and then.
            if (block % 100 == 50)
            {
                core->setInputChannelCounts(block % 200 == 50 ? 1 : 2, 0);
                core->applyChannelLayout();
                std::lock_guard guard(core->getRoutingMutex());
                core->updateRoutingInfo(true, nullptr, nullptr);
            }
            core->process(ins, outs, n);
        }
        done = true;
    });
    ulm::CAudioParam* gain = core->getParamCollector()->findParam(CString("plugin.modMain.gain"));
    for (int round = 0; !done; ++round)
    {
        core->setChannelLabels(labelsOf(round % 2 ? "L R" : "M"), labelsOf(""));
        core->importChannelLabels();
        gain->setValue(0, nullptr, nullptr, 0.01 * (round % 100));
        EXPECT_GE(core->getInputChannelCount(), 1);
        EXPECT_GT(core->getSampleRate(), 0.0);
    }
    audio.join();
    core->stopProcessing();
}
