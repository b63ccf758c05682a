// The gain computer's per-sample loop, written once for the two units that run it: the core's own (two stages
// a step) and the wide unit, which is built with its own instruction set. Each includes this header once, in an
// unnamed namespace, so that the two copies never meet at link time; the wide unit names its copy of the log and
// exp through ULM_EXPLOG_ISA before including it.
//
// Each sample: the level's dB above the threshold (the levels' logs are taken first, off the sample-to-sample
// chain, and the gain product's log is added), the curve, the target gain, then one pass that moves every stage
// towards it and gives the next gain product.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "Audio/Processes/PolyComp2Wide.h"
#include "dsp-primitives/ExpLog.h"

namespace ulm {
namespace {

constexpr double kDbPerNeper = 8.685889638065037;   // 20 / ln 10
constexpr double kNeperPerDb = 0.11512925464970228; // ln 10 / 20

// Samples between exact logs of the gain product: the carried log's rounding stays far below the results'
// tolerance and does not depend on where blocks begin.
constexpr int32_t kLogRefresh = 256;
// A pass changes the gain product by far less than this ratio unless the states jump.
constexpr double kLogSeriesReach = 0x1p-6;

// scale log(1 + u) + add for |u| <= 2^-6; log(1 + u) to below 2^-56 absolute (the next term, u^9 / 9). Terms
// in pairs and powers by squaring, so that few operations follow one another; the sum that the result goes
// into is taken in at the start.
inline double log1pSmall(double u, double scale = 1.0, double add = 0.0) noexcept
{
    const double u2 = u * u;
    const double u4 = u2 * u2;
    const double low = mulAdd(u2, mulAdd(u, scale / 3.0, scale * -0.5), mulAdd(u, scale, add));
    const double high = mulAdd(u2, mulAdd(u, scale / 7.0, scale / -6.0), mulAdd(u, scale * 0.2, scale * -0.25));
    return mulAdd(u4 * u4, scale * -0.125, mulAdd(u4, high, low));
}

// The target gain for 0 < e < r.kneeWidth: the fitted polynomial of e's piece. The index is the rounding of
// u = e kneeScale (0 .. kKneePieces), read from the sum's low bits; t = u - i in [-1/2, 1/2]. Estrin's scheme keeps
// the chain to three steps after t.
inline double kneeTarget(const SPolyComp2Run& r, double e) noexcept
{
    static_assert(SPolyComp2Run::kKneeDegree == 7);
    const double shifted = mulAdd(e, r.kneeScale, explog::kRoundShift);
    const uint32_t i = uint32_t(std::bit_cast<uint64_t>(shifted));
    const double t = mulAdd(e, r.kneeScale, explog::kRoundShift - shifted);
    const auto& c = r.kneeFit;
    const double t2 = t * t;
    const double low = mulAdd(t2, mulAdd(t, c[3][i], c[2][i]), mulAdd(t, c[1][i], c[0][i]));
    const double high = mulAdd(t2, mulAdd(t, c[7][i], c[6][i]), mulAdd(t, c[5][i], c[4][i]));
    return mulAdd(t2 * t2, high, low);
}

// The block: in the levels, out the gains (in and out may be the same). stages.first() is state 0;
// stages.move(step, next) moves the stages by step = target - state 0, sets next to the gain product of the moved
// states and says whether any state moved.
template <class Stages>
inline void runGainComputer(SPolyComp2Run& r, const double* in, double* out, uint32_t count,
                            Stages& stages) noexcept
{
    for (uint32_t k = 0; k < count; ++k)
        out[k] = fastLog(in[k]);

    // The curve in nepers of gain: the slope scaled once.
    const double slope = kNeperPerDb * r.slope;
    const double start = r.threshold + r.kneeStart;
    const double width = r.kneeWidth;
    const double slopeAtStart = slope * r.kneeStart;
    // The gain product, its log and m stay in registers across the block. The log follows the product from
    // sample to sample: a pass multiplies the product by 1 + u with u small, and log(1 + u) is a short series
    // where the full log would wait on the product's exponent and table. log g = logG + log(1 + pending): the
    // last increment goes into the level's dB on its own, so that the sum of the rest is ready a sample ahead.
    double g = r.product;
    double logG = r.logProduct;
    double pending = r.logPending;
    double inverse = 1.0 / g;
    int32_t age = r.logAge;
    bool still = r.still;
    double stillStep = r.stillStep;
    double smoothed = r.m;
    for (uint32_t k = 0; k < count; ++k)
    {
        // e: dB above the knee's start.
        const double e = log1pSmall(pending, kDbPerNeper, kDbPerNeper * (out[k] + logG) - start);
        double target = 1.0;
        if (e > 0.0) // not for -inf or NaN
        {
            if (e < width)
                target = kneeTarget(r, e); // the arc's exp(sqrt), fitted
            else
            {
                const double y = mulAdd(slope, e, slopeAtStart); // the target's log
                target = y == 0.0 ? 1.0 : fastExp(y);
            }
        }

        // g of the states before they move goes out.
        const double before = g;
        const double step = r.hasStages ? target - stages.first() : 0.0;
        // A pass that moved nothing moves nothing again with the same step: skipped.
        if (!(still && step == stillStep))
        {
            double next = g;
            const bool moved = stages.move(step, next);
            still = !moved && r.skipStill;
            stillStep = step;
            if (moved)
            {
                logG = logG + log1pSmall(pending);
                const double u = (next - g) * inverse;
                if (std::fabs(u) <= kLogSeriesReach) // not for NaN
                    pending = u;
                else
                {
                    logG = fastLog(next);
                    pending = 0.0;
                    age = 0;
                }
                g = next;
                inverse = 1.0 / g;
            }
        }
        // Counted whether or not the pass ran, so that skipped passes leave every result as it was.
        if (++age >= kLogRefresh)
        {
            logG = fastLog(g);
            pending = 0.0;
            age = 0;
        }

        smoothed = smoothed + (r.makeUpGain - smoothed) * r.mCoefficient;
        out[k] = smoothed * before * r.wet + r.dryMix;
    }
    r.product = g;
    r.logProduct = logG;
    r.logPending = pending;
    r.logAge = age;
    r.still = still;
    r.stillStep = stillStep;
    r.m = smoothed;
}

} // namespace
} // namespace ulm
