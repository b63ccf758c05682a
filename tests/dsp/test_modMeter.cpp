// Metering modules: frame timing, the peak hold, the routines' edge cases, restart rules, loudness against a
// windowed mean computed here, the packets reaching the reply, and the peak of a frame whose packet was lost
// reaching the next one.
#include <cmath>
#include <memory>
#include <numbers>

#include "meter_test_support.h"

namespace {

using metertest::readReply;
using metertest::Rig;
using ulm::CAudioVizCollector;
using ulm::CModMeterModule;
using ulm::CModStatsModule;
using ulm::CModStatsWaveModule;

TEST(ModStats, FrameLengths)
{
    struct Case
    {
        double rate, fps;
        uint32_t frame;
    };
    for (const Case& c : {Case{48000, 30, 1600}, Case{44100, 150, 294}, Case{48000, 2000, 32}, Case{1471, 1, 1472},
                          Case{44100, 6, 7350}, Case{48000, 0, 1600}, Case{48000, NAN, 1600},
                          Case{48000, -5, 1600}, Case{48000, INFINITY, 1600}, Case{48000, 1e-300, 4294967294u}})
        EXPECT_EQ(CModStatsModule::frameLengthFor(c.rate, c.fps), c.frame) << c.rate << " " << c.fps;
}

TEST(ModStats, FirstPacketInThe16thBlockAtTheFrameMiddle)
{
    Rig<CModStatsWaveModule> rig(48000.0);
    rig.env.timePosition = 2.0;
    rig.start();
    EXPECT_EQ(rig.module.frameLength, 1600u);
    std::vector<double> block(100, 0.0);
    for (int b = 1; b <= 16; ++b)
    {
        block[50] = b == 3 ? -0.5 : b == 7 ? 0.25 : 0.0;
        rig.run(block);
        const auto got = readReply(rig.viz);
        if (b < 16)
            ASSERT_TRUE(got.empty()) << b;
        else
        {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_DOUBLE_EQ(got[0].time, 2.0 + 800.0 / 48000.0);
            EXPECT_EQ(got[0].value1, 0.5);
            EXPECT_EQ(got[0].value2, 0.25);
            EXPECT_EQ(got[0].source, ulm::CString("plugin.modMain.modMeterOut"));
        }
    }
    // An all-zero frame: zero counts as non-positive.
    for (int b = 0; b < 16; ++b)
        rig.run(block);
    const auto zero = readReply(rig.viz);
    ASSERT_EQ(zero.size(), 1u);
    EXPECT_EQ(zero[0].value1, 0.0);
    EXPECT_EQ(zero[0].value2, 0.0);
}

TEST(ModStats, FixedRateKeepsItsFrameFollowedRateRetimesAtTheNextFrame)
{
    for (uint32_t blockSize : {1000u, 7350u, 14701u})
    {
        Rig<CModStatsWaveModule> rig(44100.0);
        rig.fixed(6.0);
        rig.start();
        rig.env.frameRateAudio = 60.0; // ignored by a fixed rate
        std::vector<double> block(blockSize, 0.1);
        size_t packets = 0;
        uint32_t samples = 0;
        while (samples + blockSize <= 30000)
        {
            rig.run(block);
            samples += blockSize;
            packets += readReply(rig.viz).size();
        }
        EXPECT_EQ(packets, samples / 7350) << blockSize;
    }

    Rig<CModStatsWaveModule> rig(48000.0);
    rig.env.frameRateAudio = 30.0;
    rig.start();
    std::vector<double> block(100, 0.1);
    for (int b = 0; b < 10; ++b)
        rig.run(block);
    rig.env.frameRateAudio = 60.0; // the current frame keeps its 1600 samples
    for (int b = 0; b < 6; ++b)
        rig.run(block);
    ASSERT_EQ(readReply(rig.viz).size(), 1u);
    EXPECT_EQ(rig.module.frameLength, 800u);
    for (int b = 0; b < 8; ++b)
        rig.run(block);
    EXPECT_EQ(readReply(rig.viz).size(), 1u);
}

// A level meter with one 25 ms block per frame at 48 kHz.
struct LevelRig : Rig<CModMeterModule>
{
    LevelRig(double peakTime = 1.0, double rms = 0.0, double release = 0.0) : Rig(48000.0)
    {
        fixed(40.0);
        module.settings[CModMeterModule::kPeakTime] = peakTime;
        module.settings[CModMeterModule::kRmsTime] = rms;
        module.settings[CModMeterModule::kRelease] = release;
        module.restartStatistics();
    }
};

TEST(ModMeter, PeakHoldsOneFullScaleSample40Blocks)
{
    LevelRig rig;
    EXPECT_EQ(rig.module.frameLength, 1200u);
    EXPECT_EQ(rig.module.core.blockLength, 1200u);
    EXPECT_EQ(rig.module.core.historyLength, 40u);
    std::vector<double> block(1200, 0.0);
    block[0] = 1.0;
    block[600] = 0.25;
    rig.run(block);
    std::fill(block.begin(), block.end(), 0.0);
    block[0] = 0.25; // a smaller extreme that stays in the history
    for (int b = 1; b < 45; ++b)
    {
        rig.run(block);
        block[0] = 0.0;
    }
    const auto got = readReply(rig.viz);
    ASSERT_EQ(got.size(), 45u);
    for (int b = 0; b < 40; ++b)
        EXPECT_EQ(got[size_t(b)].value2, 1.0) << b;
    EXPECT_EQ(got[40].value2, 0.25) << "drops to the largest remaining block extreme";
    EXPECT_EQ(got[41].value2, 0.0) << "that extreme was the oldest entry: it expires one block later";
    EXPECT_EQ(got[0].value1, 0.0) << "rms-time 0 and release 0: the level follows x^2";
}

TEST(ModMeter, LevelFollowsSquareSilenceAndInversion)
{
    LevelRig rig;
    std::vector<double> block(1200, 0.0);
    block[1199] = -0.5;
    rig.run(block);
    block[1199] = 0.0;
    rig.run(block);
    auto got = readReply(rig.viz);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].value1, 0.5);
    EXPECT_EQ(got[1].value1, 0.0) << "release 0 follows down at once";

    LevelRig silent;
    silent.run(block);
    got = readReply(silent.viz);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].value1, 0.0);
    EXPECT_EQ(got[0].value2, 0.0);

    LevelRig inverted;
    inverted.module.core.inverted = true;
    inverted.run(block);
    got = readReply(inverted.viz);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].value1, INFINITY);
    EXPECT_EQ(got[0].value2, INFINITY);
}

// A sample that is not a finite number would hold the running level at NaN or infinity for good: the meter
// starts again as after a reset and shows the signal from the next block on.
TEST(ModMeter, NonFiniteSampleRestartsTheMeter)
{
    for (double bad : {NAN, INFINITY})
    {
        SCOPED_TRACE(bad);
        LevelRig rig;
        std::vector<double> block(1200, 0.5);
        block[600] = bad;
        rig.run(block);
        block[600] = 0.5;
        rig.run(block);
        rig.run(block);
        const auto got = readReply(rig.viz);
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[1].value1, 0.5);
        EXPECT_EQ(got[2].value1, 0.5);
        EXPECT_EQ(got[2].value2, 0.5);
        EXPECT_TRUE(rig.module.core.isFinite());
    }
}

TEST(ModMeter, GainChangeKeepsTheHoldPeakTimeChangeRestartsIt)
{
    LevelRig rig;
    std::vector<double> block(1200, 0.0);
    block[0] = 1.0;
    rig.run(block);
    EXPECT_EQ(rig.module.core.held, 1.0);
    rig.module.values[CModMeterModule::kGain].changed = 1;
    rig.module.readParams();
    rig.module.values[CModMeterModule::kGain].changed = 0;
    EXPECT_EQ(rig.module.core.held, 1.0);
    rig.module.values[CModMeterModule::kPeakTime].changed = 1;
    rig.module.readParams();
    EXPECT_EQ(rig.module.core.held, 0.0);
}

TEST(ModMeter, BiasTimeZeroStaysFinite)
{
    Rig<CModMeterModule> rig(48000.0);
    rig.module.core.gainMode = true;
    rig.fixed(40.0);
    rig.module.settings[CModMeterModule::kUseBias] = 1.0;
    rig.module.settings[CModMeterModule::kBiasTime] = 0.0;
    rig.module.restartStatistics();
    EXPECT_EQ(rig.module.core.c3, 1.0);
    std::vector<double> block(1200, 0.5);
    rig.run(block);
    const auto got = readReply(rig.viz);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(std::isfinite(got[0].value1));
}

TEST(ModMeter, DifferenceWithSilentReference)
{
    Rig<CModMeterModule> rig(48000.0);
    rig.module.core.difference = true;
    rig.fixed(40.0);
    rig.module.settings[CModMeterModule::kRmsTime] = 0.0;
    rig.module.restartStatistics();
    ulm::CAudioProcessBase::SChannelRecord silence;
    std::vector<double> zeros(1200, 0.0);
    silence.buffer = zeros.data();
    ulm::CAudioProcessBase::SChannelRecord* silencePtr = &silence;
    rig.module.reference = &silencePtr;
    std::vector<double> block(1200, 0.5);
    rig.run(block);
    const auto got = readReply(rig.viz);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_DOUBLE_EQ(got[0].value1, std::sqrt((0.25 + 1e-15) / 1e-15));
}

// RBJ stages of the K-weighting, computed here from the published constants.
struct Stage
{
    double b0, b1, b2, a1, a2, m1 = 0, m2 = 0;
    double run(double x)
    {
        const double w = x - a1 * m1 - a2 * m2;
        const double y = b0 * w + b1 * m1 + b2 * m2;
        m2 = m1;
        m1 = w;
        return y;
    }
};

TEST(ModMeter, LoudnessMatchesAWeightedWindowedMean)
{
    const double r = 48000.0, t1 = 0.01;
    Rig<CModMeterModule> rig(r);
    rig.fixed(40.0);
    rig.module.settings[CModMeterModule::kUseEbu128] = 1.0;
    rig.module.settings[CModMeterModule::kRmsTime] = t1;
    rig.module.restartStatistics();

    const double A = 1.2588999027632095;
    double w0 = 9429.912441572329 / r, s = std::sin(w0), c = std::cos(w0);
    const double sa = 2.244014173540987 * s * std::sinh(6168.293148788002 / (r * s));
    double a0 = (A + 1) - (A - 1) * c + sa;
    Stage shelf{A * ((A + 1) + (A - 1) * c + sa) / a0, -2 * A * ((A - 1) + (A + 1) * c) / a0,
                A * ((A + 1) + (A - 1) * c - sa) / a0, 2 * ((A - 1) - (A + 1) * c) / a0,
                ((A + 1) - (A - 1) * c - sa) / a0};
    w0 = 239.61223106957323 / r;
    s = std::sin(w0);
    c = std::cos(w0);
    const double alpha = s * std::sinh(211.07623108366076 / (r * s));
    a0 = 1 + alpha;
    Stage hp{(1 + c) / 2 / a0, -(1 + c) / a0, (1 + c) / 2 / a0, -2 * c / a0, (1 - alpha) / a0};

    std::vector<double> x(1200 * 3), e;
    for (size_t i = 0; i < x.size(); ++i)
    {
        x[i] = 0.5 * std::sin(2 * std::numbers::pi * 997.0 * double(i) / r) + (i % 7 == 0 ? 0.1 : 0.0);
        const double k = shelf.run(hp.run(x[i]));
        e.push_back(k * k);
    }
    std::vector<double> block(1200);
    for (int b = 0; b < 3; ++b)
    {
        std::copy(x.begin() + b * 1200, x.begin() + (b + 1) * 1200, block.begin());
        rig.run(block);
    }
    const auto got = readReply(rig.viz);
    ASSERT_EQ(got.size(), 3u);
    const size_t m = 480;
    for (int b = 0; b < 3; ++b)
    {
        double sum = 0.0, peak = 0.0;
        const size_t end = size_t(b + 1) * 1200;
        for (size_t i = end - m; i < end; ++i)
            sum += e[i];
        for (size_t i = 0; i < end; ++i)
            peak = std::max(peak, std::fabs(x[i]));
        EXPECT_NEAR(got[size_t(b)].value1, 0.927414538975768 * std::sqrt(sum / double(m)), 1e-12) << b;
        EXPECT_EQ(got[size_t(b)].value2, peak) << b;
    }
}

TEST(ModMeter, PacketCarriesChannelKeyGroupAndElement)
{
    LevelRig rig;
    rig.module.channel = 5;
    rig.module.group = 2;
    rig.module.element = 3;
    std::vector<double> block(1200, 0.0);
    rig.run(block);
    rig.module.channel = -1;
    rig.run(block);
    const auto got = readReply(rig.viz);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].channel, 5u);
    EXPECT_EQ(got[0].group, 2u);
    EXPECT_EQ(got[0].band, 3u);
    EXPECT_EQ(got[1].channel, 0u) << "a module covering the whole group";
}

// Holds every block of the packets' size class that a real-time thread may take, and marks this thread
// real-time: no packet can be made on it until the blocks go back. The pool's system-heap mode (address-checked
// builds) is off meanwhile, as it would hand out heap blocks without end.
class CNoPacketBlocks
{
public:
    CNoPacketBlocks()
        : m_wasHeapOnly(ulm::CUlmMemAllocator::pool().systemHeapOnly()),
          m_wasRealTime(ulm::CUlmMemPool::setRealTimeThread(true))
    {
        ulm::CUlmMemPool& pool = ulm::CUlmMemAllocator::pool();
        pool.setSystemHeapOnly(false);
        while (void* block = pool.allocateNoHeap(sizeof(ulm::CAudioVizDataMeter)))
            m_held.push_back(block);
    }
    ~CNoPacketBlocks()
    {
        ulm::CUlmMemPool::setRealTimeThread(m_wasRealTime);
        ulm::CUlmMemPool& pool = ulm::CUlmMemAllocator::pool();
        for (void* block : m_held)
            pool.deallocate(block);
        pool.setSystemHeapOnly(m_wasHeapOnly);
    }

private:
    bool m_wasHeapOnly;
    bool m_wasRealTime;
    std::vector<void*> m_held;
};

// How the first frame's packet is lost: no block to make it from, no map in the collector to queue it into
// (a reply makes one before the second frame), or pushed out of the full queue of an editor that read nothing
// for as many frames as a queue holds.
enum class ELoss
{
    kNotMade,
    kRefused,
    kPushedOut,
};

struct SFigures
{
    double value1, value2;
};

// Three frames: the first (lost) holds the extreme, the other two are quiet. The second frame's packet shows the
// extreme and its own value 1, the third only its own figures; the collector counts the one lost packet.
template <class TModule>
void expectLostExtremeInNextPacket(Rig<TModule>& rig, ELoss loss, std::vector<double> extreme,
                                   std::vector<double> quiet, SFigures second, SFigures third)
{
    {
        std::unique_ptr<CNoPacketBlocks> noBlocks;
        if (loss == ELoss::kNotMade) noBlocks = std::make_unique<CNoPacketBlocks>();
        rig.run(extreme);
    }
    if (loss == ELoss::kPushedOut)
    {
        for (int i = 0; i < CAudioVizCollector::kMaxQueued; ++i)
            rig.run(quiet);
        const auto got = readReply(rig.viz);
        ASSERT_EQ(got.size(), size_t(CAudioVizCollector::kMaxQueued));
        EXPECT_EQ(got[0].value1, second.value1);
        EXPECT_EQ(got[0].value2, second.value2);
        EXPECT_EQ(got[1].value1, third.value1);
        EXPECT_EQ(got[1].value2, third.value2);
        EXPECT_EQ(rig.viz.droppedPackets(), 1u);
        return;
    }
    EXPECT_TRUE(readReply(rig.viz).empty());
    rig.run(quiet);
    auto got = readReply(rig.viz);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].value1, second.value1);
    EXPECT_EQ(got[0].value2, second.value2);
    rig.run(quiet);
    got = readReply(rig.viz);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].value1, third.value1);
    EXPECT_EQ(got[0].value2, third.value2);
    EXPECT_EQ(rig.viz.droppedPackets(), 1u);
}

TEST(ModStats, WaveformPeaksOfALostFrameReachTheNextPacket)
{
    for (ELoss loss : {ELoss::kNotMade, ELoss::kRefused, ELoss::kPushedOut})
    {
        SCOPED_TRACE(int(loss));
        Rig<CModStatsWaveModule> rig(48000.0, "plugin.modMain.modStatsWaveOut", loss != ELoss::kRefused);
        rig.start();
        ASSERT_EQ(rig.module.frameLength, 1600u);
        std::vector<double> quiet(1600, 0.1);
        quiet[800] = -0.05;
        std::vector<double> clipped = quiet;
        clipped[100] = -1.0;
        clipped[900] = 0.9;
        expectLostExtremeInNextPacket(rig, loss, clipped, quiet, {1.0, 0.9}, {0.05, 0.1});
    }
}

// With a peak time of one 25 ms block the held extreme is gone by the next frame's end. Value 2 keeps the
// lost frame's extreme in the meter's sense (the smallest in gain mode, the largest once inverted); value 1,
// a running level, is the newest.
TEST(ModMeter, HeldExtremeOfALostFrameReachesTheNextPacket)
{
    struct Case
    {
        bool gainMode, inverted;
        double quiet, extreme, value1, value2;
    };
    for (const Case& c : {Case{false, false, 0.1, 1.0, 0.1, 1.0}, Case{true, false, 1.0, 0.25, 1.0, 0.25},
                          Case{true, true, 1.0, 0.25, 1.0, 4.0}})
        for (ELoss loss : {ELoss::kNotMade, ELoss::kRefused, ELoss::kPushedOut})
        {
            SCOPED_TRACE(testing::Message() << "gain " << c.gainMode << " inverted " << c.inverted << " loss "
                                            << int(loss));
            Rig<CModMeterModule> rig(48000.0, "plugin.modMain.modMeterOut", loss != ELoss::kRefused);
            rig.fixed(40.0);
            rig.module.core.gainMode = c.gainMode;
            rig.module.core.inverted = c.inverted;
            rig.module.settings[CModMeterModule::kPeakTime] = 0.025;
            rig.module.settings[CModMeterModule::kRmsTime] = 0.0;
            rig.module.restartStatistics();
            std::vector<double> quiet(1200, c.quiet);
            std::vector<double> extreme = quiet;
            extreme[600] = c.extreme;
            expectLostExtremeInNextPacket(rig, loss, extreme, quiet, {c.value1, c.value2},
                                          {c.value1, c.value1});
        }
}

} // namespace
