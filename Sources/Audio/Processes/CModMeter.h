// "audio:modMeter": a level meter publishing two statistics per frame. Four routines: level (smoothed power
// with release and a peak hold of 25 ms block extremes), gain (the same with minima, optionally divided by a
// long-term bias), difference (power ratio of the input and a reference) and loudness (K-weighted mean square
// over a sliding window).
#pragma once

#include <cmath>

#include "Audio/Processes/CModStats.h"

namespace ulm {

class CMeterCore
{
public:
    enum ERoutine : uint8_t
    {
        kLevel,
        kGain,
        kDifference,
        kLoudness,
    };

    // One-pole smoothing coefficient for time constant t at rate r (-3 dB at 1 / (1.362 t) Hz).
    static double coefficient(double t, double r) noexcept;

    // Times, flags and the rate; chooses the routine, the coefficients and the K-weighting stages.
    void setup(double sampleRate, double t1, double t2, double t3, bool bias, bool loud) noexcept;
    // Starts every statistic from the start value; history (n entries) and window (m entries) are the
    // caller's buffers.
    void start(double* historyBuffer, uint32_t n, uint32_t blockSamples, double* windowBuffer, uint32_t m) noexcept;

    // Runs the chosen routine over n samples of x (y: the reference; null reads as silence).
    void run(const double* x, const double* y, uint32_t n) noexcept;
    // Value 1 and value 2 with gains and inversion applied.
    void publish(double& value1, double& value2) const noexcept;
    // Which published value 2 is the stronger peak: 1 the larger, -1 the smaller, 0 none (a ratio of averages).
    int peakDirection() const noexcept;
    // Whether the running values are finite numbers (a non-finite sample makes them infinite or NaN for good).
    bool isFinite() const noexcept
    {
        return std::isfinite(powerA + powerB + level + bias + freshSum + highPassMemory[0] + highPassMemory[1] +
                             shelfMemory[0] + shelfMemory[1]);
    }

    void runLevel(const double* x, uint32_t n) noexcept;
    void runGain(const double* x, uint32_t n) noexcept;
    void runDifference(const double* x, const double* y, uint32_t n) noexcept;
    void runLoudness(const double* x, uint32_t n) noexcept;

    // Mode flags.
    bool difference = false;
    bool gainMode = false;
    bool inverted = false;
    double gain = 1.0;
    double peakGain = 1.0;
    uint32_t historyLength = 1; // N
    uint32_t blockLength = 1;   // L
    double t1 = 0.0, t2 = 0.0, t3 = 0.0;
    bool useBias = false;
    bool loudness = false;
    ERoutine routine = kLevel;
    double startValue = 0.0;
    double c1 = 1.0, c2 = 1.0, c3 = 1.0;
    double powerA = 0.0, powerB = 0.0, level = 0.0, bias = 0.0, blockExtreme = 0.0;
    int32_t blockLeft = 0;
    double* history = nullptr;
    double held = 0.0;
    uint32_t age = 0;
    uint32_t historyIndex = 0;
    uint32_t historyLast = 0; // N - 1
    // K-weighting: b0, b1, b2, -a1, -a2 over a0, and the two memory values of each stage.
    double shelf[5] = {};
    double shelfMemory[2] = {};
    double highPass[5] = {};
    double highPassMemory[2] = {};
    double* window = nullptr;
    uint32_t windowLength = 0; // M
    uint32_t windowIndex = 0;
    uint32_t windowUnfilled = 0;
    uint32_t untilResum = 0;
    double freshSum = 0.0;

private:
    template <bool kMaximum>
    void endBlock() noexcept;
};

class CModMeterModule : public CModStatsModule
{
public:
    static constexpr int32_t kValueCount = 11;
    enum EValue
    {
        kPeakTime,
        kRmsTime,
        kGain,
        kBiasTime,
        kUseBias,
        kRelease,
        kPeakGain,
        kRmsTime2,
        kRelease2,
        kUseTime2,
        kUseEbu128,
    };

    ~CModMeterModule() override;

    void init() override;
    void bindParams() override;
    void readParams() override;
    void resetStatistics() override;
    void accumulate() override;
    void frameFigures(double& value1, double& value2) override;
    CAudioVizDataMeter::SFold foldRules() const noexcept override;

    // Restarts the statistics with the current settings (what a change of a time or mode value does).
    void restartStatistics();

    SLinkedValue values[kValueCount];
    // The values as last read, by EValue; gain and peak gain also live in the core.
    double settings[kValueCount] = {1.0, 0.15, 1.0, 1.0, 0.0, 0.0, 1.0, 0.15, 0.0, 0.0, 0.0};
    CAudioProcessBase::SChannelRecord* const* reference = nullptr;
    CMeterCore core;
    double* historyBuffer = nullptr;
    uint32_t historyCapacity = 0;
    double* windowBuffer = nullptr;
    uint32_t windowCapacity = 0;

private:
    double* ensure(double*& buffer, uint32_t& capacity, uint32_t n);
};

class CModMeter : public CAudioProcessTerminal<CModMeterModule>
{
};

class CModMeterDef : public CAudioModuleFamilyDef<CModMeterDef, CModMeter>
{
};

} // namespace ulm
