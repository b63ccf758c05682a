// The oversampling chain as the main graph runs it: the upsampler and the downsampler in series with nothing
// between, stereo at 48 kHz in 512-frame blocks, at 1X (no stage: the graph's own cost, the yardstick), 2X, 4X
// and 8X, with the minimum-phase (IIR half-band) and the linear-phase (FIR) filters. Nanoseconds per stereo
// base-rate frame on average, at the 99.9th percentile of blocks and for the slowest block: the FIR filters'
// partitions complete in some blocks only, so their blocks differ in cost. The FFT kernels are those the
// plug-in selects at start; "fast" 0 builds every FIR response as a plain convolver set (not the half-band
// form of the first upward step's response, nor the wide direct form of the short ones), to compare in one run;
// "kept" 0 has the downward filters compute every output, also those their decimators drop.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "Audio/CAudioCreators.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessDef.h"
#include "Audio/Processes/CDspCreators.h"
#include "Audio/Processes/CModFilterFIR.h"
#include "Core/CApplication.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/CResourceDirectory.h"
#include "block_timing.h"
#include "dsp-kernels/DspKernels.h"

extern const ulm::CResourceDirEntry ulm_testOversamplingResources[];

namespace {

using namespace ulm;

constexpr double kRate = 48000.0;
constexpr uint32_t kChannels = 2;

// The templates and the chain of the oversampling suites, loaded once as the shared tree.
bool loadTree()
{
    static const bool loaded = [] {
        ulm::dsp::init();
        for (CError* e : {addAudioCreators(), addDspCreators()})
            if (e)
            {
                CError::release(e);
                return false;
            }
        CClassRegistry::instance().reset();
        CClassRegistry::instance().registerAllCreators();
        static CEmbeddedResourceMap resources;
        resources.addDirectory(ulm_testOversamplingResources);
        CResourceMap::install(&resources);
        CError* e = CApplication::initSharedObject(CString("OversamplingShared.xml"));
        const bool ok = e == nullptr;
        CError::release(e);
        return ok;
    }();
    return loaded;
}

// The chain's main process between an input connection and the output terminal, run the way the plug-in core
// runs sub-blocks.
struct ChainRig
{
    ChainRig(double mode, double linearPhase) : lists(pool.getSlot(0))
    {
        collector.setEnv(&env);
        context.pool = &pool;
        context.collector = &collector;
        if (!make("shared::audio.modOutput", output, outputName) || !make("shared::ostest.chain", main, name))
            return;
        input = main->addPortConnection(0, 0);
        const CAudioProcessBase::SChannel layout[kChannels] = {{0, 0, 0}, {1, 0, 0}};
        CAudioProcessBase::setConnectionLayout(input, layout, kChannels, kRate);
        main->addOutputLink(output, 0, 0);
        collector.findParam(CString("plugin.modMain.oversampling"))->setValue(0, nullptr, nullptr, mode);
        collector.findParam(CString("plugin.modMain.lp-oversampling-enable"))
            ->setValue(0, nullptr, nullptr, linearPhase);
        signal = benchblocks::randomSignal(1024 * kChannels, 3);
        // Built, and every partition of the longest response run, before anything is timed.
        for (int i = 0; i < 32; ++i)
            block(512);
    }
    ~ChainRig()
    {
        for (CAudioProcessBase* p : {main, output})
            if (p)
            {
                p->disconnect();
                delete p;
            }
    }
    bool make(const char* path, CAudioProcessBase*& process, const CString& processName)
    {
        auto* def = dynamic_cast<CAudioProcessDefBase*>(CObject::getSharedRoot()->findObject(CString(path)));
        if (!def)
            return false;
        CError* e = CAudioProcessDefBase::createProcess(*def, process, &processName, &context, 0, 0, lists, false,
                                                        false);
        CError::release(e);
        return process != nullptr;
    }
    ChainRig(const ChainRig&) = delete;
    ChainRig& operator=(const ChainRig&) = delete;

    void block(uint32_t n)
    {
        collector.deliverPendingChanges();
        for (uint32_t c = 0; c < kChannels; ++c)
            if (auto* record = input->channelFor(c))
            {
                double* b = allocAudioBuffer(lists, int32_t(n * sizeof(double)));
                std::memcpy(b, signal.data() + c * 1024, n * sizeof(double));
                record->buffer = b;
            }
        input->blockLength = n;
        main->process();
        output->processBlock();
        output->releaseBlockBuffers();
    }

    CSampleBufferPool pool;
    SSampleBufferSlot* lists;
    CAudioEnv env;
    CAudioParamCollector collector;
    SAudioProcessContext context;
    CString name{"plugin.modMain"};
    CString outputName{"plugin.modOutput"};
    CAudioProcessBase* main = nullptr;
    CAudioProcessBase* output = nullptr;
    CAudioProcessBase::CConnection* input = nullptr;
    std::vector<double> signal;
};

void BM_UpDownChain(benchmark::State& state)
{
    if (!loadTree())
    {
        state.SkipWithError("the oversampling description did not load");
        return;
    }
    CModFilterFIRModule::allowHalfband(state.range(2) != 0);
    CModFilterFIRModule::allowWideDirect(state.range(2) != 0);
    CModFilterFIRModule::allowKeptPhase(state.range(3) != 0);
    ChainRig rig(double(state.range(0)), double(state.range(1)));
    CModFilterFIRModule::allowHalfband(true);
    CModFilterFIRModule::allowWideDirect(true);
    if (!rig.main || !rig.output)
    {
        state.SkipWithError("the chain could not be made");
        return;
    }
    benchblocks::timeBlocks(state, 512, [&](const double*, double*, int32_t n) { rig.block(uint32_t(n)); });
    state.counters["latency"] = double(rig.env.latency.load());
    CModFilterFIRModule::allowKeptPhase(true);
}
// mode 1 = 1X .. 4 = 8X; linear 0 = IIR half-band filters, 1 = FIR filters (fast 0: as plain sets).
BENCHMARK(BM_UpDownChain)
    ->ArgsProduct({{1, 2, 3, 4}, {0}, {1}, {1}})
    ->ArgsProduct({{2, 3, 4}, {1}, {0}, {0}})
    ->ArgsProduct({{2, 3, 4}, {1}, {1}, {0, 1}})
    ->ArgNames({"mode", "linear", "fast", "kept"});

} // namespace

BENCHMARK_MAIN();
