// The gain computer's stage pass four stages a step (AVX2 and FMA, its own unit, chosen at run time).
//
// Over one sample the cascade is linear: s'_i = (1 - c_i) s_i + c_i s'_(i-1), with s'_(-1) the target t. With
// P_i = c_0 ... c_i this unrolls to s'_i = s_0 + P_i (B_i + t - s_0), B_i = sum over 1 <= j <= i of
// (1 - c_j) / P_j (s_j - s_0). B is a prefix sum, which four lanes form in a few shuffles, where the one-pole
// form passes a difference from stage to stage. Equal states give B = 0 exactly, so with t equal to them they
// stay exactly as they are.
//
// A twin unit built for AVX-512F takes eight stages a step, each vector two of these vectors of four with the
// same operations per lane, and is chosen before it where the processor and system run it.
//
// Only plain data crosses this header: the unit is built with its own instruction-set flags, and none of the
// framework's inline functions may be compiled into it (the log and exp it runs carry their own names there).
#pragma once

#include <cstdint>

namespace ulm {

struct SPolyComp2Wide
{
    static constexpr int32_t kLanes = 40; // room for every stage, whole vectors of eight

    double reach[kLanes];  // P_i; 0 past the stages
    double weight[kLanes]; // (1 - c_i) / P_i from stage 1; 0 at stage 0 and past the stages
    double base[kLanes];   // s'_i for a step t - s_0 of 0, from the current states
    uint64_t attackLanes[kLanes];  // all ones for the stages in the product's attack group
    uint64_t releaseLanes[kLanes]; // all ones for the stages in its release group
    uint64_t productLanes[kLanes]; // either group
    uint64_t pastLanes[kLanes];    // all ones past the stages (their states stay as they are)
    int32_t vectors = 0;      // (stage count + 3) / 4 (vectors of four)
    int32_t firstVector = 0;  // the first vector with a stage in the product
    int32_t modes = 0;        // 1: square roots in the attack group, 2: squares in the release group
    double product = 1.0;     // the gain product of the current states
};

// The curve and what the per-sample loop carries from block to block.
struct SPolyComp2Run
{
    double threshold = 0.0;
    double kneeStart = 0.0; // the knee's arc comes from the fit below
    double slope = 0.0;
    double makeUpGain = 1.0;
    double mCoefficient = 0.0;
    double wet = 1.0;
    double dryMix = 0.0;
    bool hasStages = false;
    bool skipStill = true; // passes that would move nothing are skipped

    double product = 1.0;    // the gain product of the current states
    double logProduct = 0.0; // its log, carried from sample to sample, but for log(1 + logPending)
    double logPending = 0.0; // u of the last pass, which multiplied the product by 1 + u
    int32_t logAge = 0;      // samples since the log was last taken exactly
    bool still = false;      // the last pass moved no state with stillStep
    double stillStep = 0.0;
    double m = 1.0;          // the make-up gain's glide

    // The knee's target as polynomials, fitted when the curve is set: with u = e kneeScale, piece i (the integer
    // nearest u) covers |u - i| <= 1/2 and gives sum over j of kneeFit[j][i] (u - i)^j. Equal pieces keep the
    // index a rounding of u; their centres at 0 .. kKneePieces put half pieces at the knee's ends.
    static constexpr int32_t kKneePieces = 32;
    static constexpr int32_t kKneeDegree = 7;
    double kneeWidth = 0.0; // the arc's width in dB; 0 without one
    double kneeScale = 0.0; // kKneePieces / kneeWidth
    double kneeFit[kKneeDegree + 1][kKneePieces + 1] = {};
};

// Whether this processor and system run the unit (defined outside it, built without the unit's flags).
bool polyComp2WideAvailable() noexcept;
// Whether they also run its eight-lane twin (AVX-512F, its own unit), which gives the same results bit for bit.
bool polyComp2Wide512Available() noexcept;
// The gain product and the bases from the states.
void polyComp2WidePrepare(SPolyComp2Wide& w, const double* states) noexcept;
// The per-sample loop over a block with the stage pass above; run.product must be w's.
void polyComp2WideBlock(SPolyComp2Wide& w, double* states, SPolyComp2Run& run, const double* in, double* out,
                        uint32_t count) noexcept;
// The same, eight stages a step; w's bases are its own (prepare with the pass that runs the blocks).
void polyComp2Wide512Prepare(SPolyComp2Wide& w, const double* states) noexcept;
void polyComp2Wide512Block(SPolyComp2Wide& w, double* states, SPolyComp2Run& run, const double* in, double* out,
                           uint32_t count) noexcept;

} // namespace ulm
