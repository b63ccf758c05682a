// The filter suites' shared tree ("FilterShared.xml": the product's generators and arrays, test generators and
// arrays, IIR filter definitions), a rig that runs one filter module on a signal, and the helpers to drive the
// kernels directly.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "Audio/CAudioCreators.h"
#include "Audio/DCDAW/CDCDAWFilterKernels.h"
#include "Audio/Filters/CAudioFilterGen.h"
#include "Audio/Processes/CDspCreators.h"
#include "Audio/Processes/CModFilterIIR.h"
#include "audio/graph_test_support.h"

// Only declared here: a test program using FilterTree must link the definition of this table.
extern const ulm::CResourceDirEntry ulm_testFilterResources[];

namespace flttest {

using ulm::CError;
using ulm::CString;

// The object tree is loaded once per suite through static hooks, while the pool and context are
// new for each test.
struct FilterTree : coltest::CollectorFixture
{
    static void SetUpTestSuite() { graphtest::SharedTreeLoader<FilterTree>::load(ulm_testFilterResources, "FilterShared.xml"); }
    static void TearDownTestSuite() { graphtest::SharedTreeLoader<FilterTree>::unload(); }

    FilterTree()
    {
        // The context points into this fixture, so processes created with it must be gone before
        // the fixture is.
        lists = pool.getSlot(0);
        context.pool = &pool;
        context.collector = &collector;
    }

    template <class T>
    static T* object(const char* path)
    {
        // The path is relative to the shared root: "filtertest.x" is looked up as
        // "shared::filtertest.x". An object of another type comes back as null.
        return dynamic_cast<T*>(ulm::CObject::getSharedRoot()->findObject(CString("shared::") + path));
    }

    ulm::CSampleBufferPool pool;
    ulm::SSampleBufferSlot* lists = nullptr;
    ulm::SAudioProcessContext context;

};

// One filter process ("filtertest.<def>") fed by a signal, read by a sink; one channel unless told.
struct FilterRig
{
    // Builds the chain source, process, sink; channels sets the source's layout, though run reads
    // back only the first output.
    FilterRig(FilterTree& f, const char* defName, double rate = 48000.0, const char* processName = "t.flt",
              std::vector<proctest::SChannel> channels = {{0, 0, 0}})
        : fixture(f), name(processName), source(f.lists, rate, std::move(channels)), sink(f.lists)
    {
        auto* def = FilterTree::object<ulm::CAudioProcessDefBase>((std::string("filtertest.") + defName).c_str());
        EXPECT_NE(def, nullptr) << defName;
        CError* e = ulm::CAudioProcessDefBase::createProcess(*def, process, &name, &f.context, 0, 0, f.lists, false,
                                                             false);
        EXPECT_EQ(e, nullptr) << cvttest::errorText(e);
        CError::release(e);
        // Stays null when the definition creates some other kind of process, and module() then
        // returns null too.
        terminal = dynamic_cast<ulm::CModFilterIIR*>(process);
        // The signal is looked up at each sample, so a test can replace it between runs. The
        // channel number is ignored, so all channels carry the same values.
        source.value = [this](uint32_t, uint64_t n) { return signal ? signal(n) : 0.0; };
        source.addOutputLink(process, 0, 0);
        process->addOutputLink(&sink, 0, 0);
    }
    ~FilterRig()
    {
        // The links go first, while the source and sink still exist; those members are destroyed
        // only after this body.
        process->disconnect();
        delete process;
    }
    // The source's callback holds this and the destructor deletes the process, so a copy would
    // leave a dangling pointer and a double delete.
    FilterRig(const FilterRig&) = delete;
    FilterRig& operator=(const FilterRig&) = delete;

    std::vector<double> run(uint32_t n)
    {
        // Pending parameter changes go out before any sample is produced, so they are delivered
        // ahead of this block. The output is copied before the sink gives up its buffers.
        fixture.collector.deliverPendingChanges();
        source.produce(n);
        process->process();
        sink.processBlock();
        std::vector<double> out = sink.read(0, 0);
        sink.releaseBlockBuffers();
        return out;
    }
    // The process is kept between blocks, so filter state carries over the joins: 4 blocks of 64
    // samples test one run of 256.
    std::vector<double> runBlocks(int blocks, uint32_t n)
    {
        std::vector<double> all;
        for (int b = 0; b < blocks; ++b)
        {
            const std::vector<double> r = run(n);
            all.insert(all.end(), r.begin(), r.end());
        }
        return all;
    }
    void set(const char* param, double value)
    {
        // Parameters are found by full name: with the default process name, "x" becomes "t.flt.x".
        // It must exist, as the result is used directly.
        fixture.collector.findParam(name + "." + param)->setValue(0, nullptr, nullptr, value);
    }
    // Looks only at the first record, and gives null if there is none or its module is of another
    // type.
    const ulm::CModFilterIIRModule* module() const
    {
        return terminal && terminal->recordCount() > 0
                   ? dynamic_cast<const ulm::CModFilterIIRModule*>(terminal->recordAt(0).module)
                   : nullptr;
    }

    FilterTree& fixture;
    CString name;
    proctest::Source source;
    proctest::Sink sink;
    // A unit impulse by default, so the output of a fresh rig is the impulse response that
    // responseDb expects.
    std::function<double(uint64_t)> signal = [](uint64_t n) { return n == 0 ? 1.0 : 0.0; };
    ulm::CAudioProcessBase* process = nullptr;
    ulm::CModFilterIIR* terminal = nullptr;
};

// A state buffer of a kernel set run directly: initialiser, updater and process calls with pool buffers.
struct KernelRunner
{
    // The constructor only allocates the state; call init before process or biquad. The pool is
    // held by reference and must outlive the runner.
    KernelRunner(ulm::CSampleBufferPool& p, const ulm::SFilterKernelSet& s, double rate)
        : pool(p), lists(p.getSlot(0)), set(s), sampleRate(rate)
    {
        state = ulm::allocAudioBuffer(lists, int32_t(set.stateBytes));
    }
    ~KernelRunner() { ulm::releasePooledBlock(state); }
    KernelRunner(const KernelRunner&) = delete;
    KernelRunner& operator=(const KernelRunner&) = delete;

    // The count passed is the number of coefficients, so 6 of them take 48 bytes. Their buffer
    // returns to the pool right after the call, so a kernel must copy what it needs into the
    // state.
    void call(const ulm::SFilterKernelEntry* entry, const std::vector<double>& coeffs)
    {
        double* c = ulm::allocAudioBuffer(lists, int32_t(coeffs.size() * sizeof(double)));
        std::copy(coeffs.begin(), coeffs.end(), c);
        double* const args[2] = {state, c};
        ulm::runFilterKernel(&pool, entry, int32_t(coeffs.size()), args, sampleRate);
        ulm::releasePooledBlock(c);
    }
    void init(const std::vector<double>& coeffs) { call(set.init, coeffs); }
    void update(const std::vector<double>& coeffs) { call(set.update, coeffs); }
    std::vector<double> process(const std::vector<double>& in)
    {
        const int32_t n = int32_t(in.size());
        double* i = ulm::allocAudioBuffer(lists, n * 8);
        double* o = ulm::allocAudioBuffer(lists, n * 8);
        std::copy(in.begin(), in.end(), i);
        // The order differs from call: output first, then state, then input. The state is not
        // reset, so successive calls continue one signal.
        double* const args[3] = {o, state, i};
        ulm::runFilterKernel(&pool, set.process, n, args, sampleRate);
        std::vector<double> out(o, o + n);
        ulm::releasePooledBlock(i);
        ulm::releasePooledBlock(o);
        return out;
    }
    // Meaningful only for a kernel set whose state is laid out as SBiquadState.
    const ulm::SBiquadState& biquad() const { return *reinterpret_cast<const ulm::SBiquadState*>(state); }

    ulm::CSampleBufferPool& pool;
    ulm::SSampleBufferSlot* lists;
    ulm::SFilterKernelSet set;
    double sampleRate;
    double* state = nullptr;
};

// |H| in dB of a biquad (b0 b1 b2 a0 a1 a2) in long double at frequency f.
inline long double biquadDb(const double* b, const double* a, double f, double rate)
{
    using C = std::complex<long double>;
    const long double w = 2.0L * 3.14159265358979323846264338327950288L * f / rate;
    // z1 is a delay of one sample at frequency f: at a quarter of the rate w is pi/2, so z1 is -i
    // and z2 is -1. Dividing by the full a polynomial means a0 need not be 1.
    const C z1 = std::polar(1.0L, -w), z2 = z1 * z1;
    const C h = (C(b[0]) + C(b[1]) * z1 + C(b[2]) * z2) / (C(a[0]) + C(a[1]) * z1 + C(a[2]) * z2);
    return 20.0L * std::log10(std::abs(h));
}

// The gain in dB of a filter measured by its response to an impulse: |DFT of the impulse response| at f.
inline double responseDb(const std::vector<double>& h, double f, double rate)
{
    long double re = 0, im = 0;
    const long double w = 2.0L * 3.14159265358979323846264338327950288L * f / rate;
    for (size_t n = 0; n < h.size(); ++n)
    {
        re += h[n] * std::cos(w * (long double)n);
        im -= h[n] * std::sin(w * (long double)n);
    }
    // re * re + im * im is the squared magnitude, hence 10 and not 20 before the logarithm. The
    // response should have died away within h, since the sum stops at its end.
    return double(10.0L * std::log10(re * re + im * im));
}

// Uniform noise in [-0.7, 1.3): away from zero on average, so priming from a first sample shows.
inline std::vector<double> noise(size_t n, uint32_t seed)
{
    // Equal seeds give equal noise, so two filters can be compared on the same input.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    std::vector<double> x(n);
    for (double& v : x)
        v = d(random) + 0.3;
    return x;
}

} // namespace flttest
