// A pad's insert chain: DC blocker, transient shaper, grit, filter and three-band equaliser.
#pragma once

#include <cstdint>

#include "dsp/halfband.h"
#include "dsp/svf.h"
#include "kit/kit.h"

namespace qv {

// How long a pad's chain keeps running after its last voice (0.3 s), in samples.
int padTailFrames(float sampleRate);

class PadChain {
public:
    PadChain() = default;
    PadChain(const PadChain&) = delete;
    PadChain& operator=(const PadChain&) = delete;

    // Audio thread, engine lock held: runs the chain in place on `count` samples of the pad's
    // summed voices. Settings are read with relaxed loads, so `fx` may be edited meanwhile.
    void process(float* buffer, int count, const PadFx& fx, float sampleRate);
    // Audio thread: process() in steps, so that an engine runs the shapers, filters and
    // equalisers of many pads together. processFront runs every stage up to the filter and sets
    // the filter's and the EQ's coefficients, runFilterAndEq (below) runs those two, processBack
    // finishes the block; processFront is itself beginBlock (the settings), the DC blocker, the
    // shaper (runShapers, below) and finishFront (the grit and the coefficients). The same
    // samples as process().
    void processFront(float* buffer, int count, const PadFx& fx, float sampleRate);
    // False (and nothing to run) for an empty block. Takes the block's settings; the DC blocker
    // follows (removeDc, or removeDcs for many chains).
    bool beginBlock(float* buffer, int count, const PadFx& fx, float sampleRate);
    void removeDc(float* buffer, int count, float sampleRate);
    static void removeDcs(PadChain* const* chains, float* const* buffers, int n, int count, float sampleRate);
    void finishFront(float* buffer, int count, float sampleRate);
    // Audio thread: finishFront in two steps for an engine: the grit of `n` chains (those that
    // can, several at a time), then each chain's filter and EQ coefficients.
    static void runGrits(PadChain* const* chains, float* const* buffers, int n, int count, float sampleRate);
    void setCoefficients(float sampleRate);
    void processBack(float* buffer, int count);
    // processBack for an engine that flushes the tiny samples as it mixes them: false when the
    // chain's states blew up (not finite), which it then resets, and the block must be dropped.
    bool finishBlock();
    // Audio thread: the shapers of `n` chains after their beginBlock, several at a time.
    static void runShapers(PadChain* const* chains, float* const* buffers, int n, int count, float sampleRate);
    // Audio thread: the filter and EQ of `n` chains after their processFront, chain j on
    // buffers[j] (count samples each), several chains at a time in vector lanes. Each chain's
    // samples come out exactly as its own filter and EQ give them.
    static void runFilterAndEq(PadChain* const* chains, float* const* buffers, int n, int count);
    // Whether the block after processFront has a filter or EQ to run.
    bool filtersBlock() const { return blockFilter_ != 0 || blockEq_; }
    // Audio or host thread, engine lock held: zeroes every signal state and the tail, keeps coefficients.
    void flush();
    // Audio thread: flushes states that decayed to almost nothing. The engine calls it on its grid
    // of absolute sample positions, so that where the host's blocks end changes nothing.
    void gridPoint();

    // Samples the chain keeps running: the engine sets it on a hit and counts it down (see padTailFrames).
    int32_t tail = 0;

    // One biquad section in transposed direct form II, coefficients normalised by a0.
    struct Biquad {
        float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        float s1 = 0, s2 = 0;
    };

    // Read-only views for tests and meters.
    const Biquad& band(int index) const { return eq_[index]; }
    float crushCount() const { return crushCount_; }

private:
    friend struct ShaperFrames;  // the transient shaper's loops, in pad_chain.cpp
    friend struct DcFrames;      // the DC blocker's
    void removeDcBaseline(float* buffer, int count, double step);
    void removeDcAvx2(float* buffer, int count, double step);
    static double dcStep(float sampleRate);
    // Up to four chains' DC blockers in one loop (DcFrames::runMany).
    static void removeDcLanesBaseline(PadChain* const* chains, float* const* buffers, int lanes, int count, double step);
    static void removeDcLanesAvx2(PadChain* const* chains, float* const* buffers, int lanes, int count, double step);

    void runShaper(float* buffer, int count, float punch, float sustain, float sampleRate);
    void runShaperBaseline(float* buffer, int count, float punch, float sustain, float sampleRate);
    void runShaperAvx2(float* buffer, int count, float punch, float sustain, float sampleRate);
    static void runShapersBaseline(PadChain* const* chains, float* const* buffers, int n, int count, float sampleRate);
    static void runShapersAvx2(PadChain* const* chains, float* const* buffers, int n, int count, float sampleRate);
    void runGrit(float* buffer, int count, int type, float amount, float sampleRate);
    bool gritRunsInLanes() const;
    static void runGritLanes(PadChain* const* chains, float* const* buffers, int lanes, int count);
    // The filter's and the EQ's coefficients for the block, then both on it (filterType 0: no filter).
    void setFilter(float cutoff, float reso, float sampleRate);
    void setEq(float low, float mid, float midFreq, float high, float sampleRate);
    void runFilterAndEq(float* buffer, int count, int filterType, bool eq);
    friend struct FilterEqLanes;  // the filters and EQs of several chains in lanes, in pad_chain.cpp
    static void runFilterAndEqLanes(PadChain* const* chains, float* const* buffers, int n, int count);
    static void runFilterAndEqLanesAvx2(PadChain* const* chains, float* const* buffers, int n, int count);

    double dcState_ = 0;
    // The shaper's followers' keeps for shaperKeepsRate_ (0: none computed yet).
    float shaperKeepsRate_ = 0;
    float shaperKeeps_[3] = {};
    float fastEnv_ = 0, slowEnv_ = 0, peakHold_ = 0;
    float crushCount_ = 0, crushValue_ = 0;
    // Drive and Fold oversampled: the active sampler and, while the factor changes, the next.
    static constexpr int kGritFade = 64;
    Oversampler gritSampler_[2];
    int32_t gritActive_ = 0;
    int32_t gritFade_ = 0;      // samples left of a change of factor
    int32_t gritSampled_ = -1;  // the grit type the samplers are set up for; -1 none
    Svf filter_;  // the low, band or high pass
    Biquad eq_[3];  // low shelf, mid peak, high shelf
    float eqSettings_[5] = {-1, -1, -1, -1, -1};  // Low, Mid, Mid freq, High and the rate the biquads are for
    float filterSettings_[3] = {-1, -1, -1};     // cutoff, resonance and the rate the filter is set for
    // The settings of the block beginBlock started.
    struct BlockSettings {
        float punch = 0, sustain = 0, gritAmount = 0, cutoff = 0, reso = 0, low = 0, mid = 0, midFreq = 0, high = 0;
        int32_t gritType = 0, filterType = 0;
        bool shaper = false;
    };
    BlockSettings block_;
    int32_t blockFilter_ = 0;  // the block's filter response (0 none), set by processFront
    bool blockEq_ = false;     // whether the block runs the EQ
};

}  // namespace qv
