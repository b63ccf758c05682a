// The base of the metering modules: cuts the audio into frames of one visualisation period, accumulates each
// piece, and at each frame end publishes one meter packet stamped at the frame's middle. Also
// "audio:modStatsWave": the largest negative and largest positive sample of each frame.
#pragma once

#include "Audio/CAudioVizCollector.h"
#include "Audio/CAudioVizData.h"
#include "Audio/Processes/CAudioModuleFamily.h"

namespace ulm {

class CModStatsModule : public CAudioModule
{
public:
    // Frame rate from a rate: a rate that is not finite and positive counts as 30.
    static double validRate(double fps) noexcept;
    // round(sampleRate / fps) (halves away from zero), made even, 32 below 33; saturates.
    static uint32_t frameLengthFor(double sampleRate, double fps) noexcept;

    // Reads "fps" of the definition (empty: follow the environment's rate) and finds the source named after
    // the owning process.
    void init() override;
    // Re-times the frames, re-synchronises the time and restarts the statistics (nothing while inactive).
    void reset() override;
    void process() override;

    // The statistics of a new frame.
    virtual void resetStatistics() = 0;
    // Reads samples pieceOffset .. pieceOffset + pieceLength of the block.
    virtual void accumulate() = 0;
    // The frame's two published values; clears the frame's statistics where the module keeps per-frame ones.
    virtual void frameFigures(double& value1, double& value2) = 0;
    // How the figures of a frame whose packet reached no reader join the next packet's, here and wherever the
    // packet is lost further on: both as peaks (the larger) by default.
    virtual CAudioVizDataMeter::SFold foldRules() const noexcept;

    // A new packet with the frame's figures, those of the frames dropped since the last one that got through
    // folded in. Null when no block is left for one: its figures then wait for the next frame's packet.
    CAudioVizDataMeter* createPacket();

    double frameRate = 30.0;
    bool fixedRate = false;
    uint32_t pieceLength = 0;
    uint32_t pieceOffset = 0;
    CAudioVizCollector::SSource* source = nullptr;
    double time = 0.0;
    bool active = false;
    uint32_t frameLength = 0;
    uint32_t frameLeft = 0;
    // The folded figures of frames whose packets were not made or were dropped, for the next packet.
    bool carrying = false;
    double carried1 = 0.0;
    double carried2 = 0.0;
    // From the owner's context at init (kept as they are without an owner).
    CAudioEnv* env = nullptr;
    CAudioVizCollector* collector = nullptr;

protected:
    // The environment's current visualisation rate (30 without an environment).
    double followedRate() const noexcept;
};

class CModStatsWaveModule : public CModStatsModule
{
public:
    void readParams() override;
    void resetStatistics() override;
    void accumulate() override;
    void frameFigures(double& value1, double& value2) override;

    double negativeMax = 0.0;
    double positiveMax = 0.0;
};

class CModStatsWave : public CAudioProcessTerminal<CModStatsWaveModule>
{
};

class CModStatsWaveDef : public CAudioModuleFamilyDef<CModStatsWaveDef, CModStatsWave>
{
};

} // namespace ulm
