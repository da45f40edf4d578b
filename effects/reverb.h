// The reverb: pre-delay, input filters, three eight-lane diffusers and a modulated eight-line tank.
#pragma once

#include "effects/line.h"

namespace engine {

class Reverb {
public:
    static constexpr int kTankLines = 8;
    static constexpr int kTaps = 24;

    Reverb() = default;
    Reverb(const Reverb&) = delete;
    Reverb& operator=(const Reverb&) = delete;

    // Host thread (sample-rate change): sizes every line for the rate, then flushes.
    void prepare(float sampleRate);
    // Audio or host thread: silences the history and filter states; the next call snaps its glides.
    void flush();
    // Audio thread: takes one chunk in place and replaces it by the wet signal times amount
    // (0.78 x amount x wet; no dry part). size 0..1, decay in seconds, tone 0.1..0.9 (higher is
    // darker), lowCut the depth of the wet low shelf (0 bypasses it). The same as setUp(frames)
    // and run(frames).
    void process(float* left, float* right, int frames, float size, float decay, float tone, float lowCut,
                 float amount);
    // Audio thread: the control step of a chunk of `frames` samples: glides, coefficients, the
    // tank lengths' ramps across the chunk, and the settling of filter states.
    void setUp(int frames, float size, float decay, float tone, float lowCut);
    // Audio thread: the next `frames` samples of the chunk last set up, in place. A chunk may be
    // run in pieces: the result is the same as in one.
    void run(float* left, float* right, int frames, float amount);

    // Read-only views of the glide state, for tests.
    int preDelay() const { return preDelay_; }
    int tap(int index) const { return taps_[index]; }
    float sizeFactor() const { return sizeSmoothed_; }
    float tankLength(int line) const { return prevLength_[line]; }
    float base(int line) const { return base_[line]; }
    const Line& tankLine(int line) const { return tank_[line]; }
    const Lanes& diffuser(int stage) const { return diffusers_[stage]; }
    const Line& preDelayLine(int channel) const { return pre_[channel]; }

private:
    float sampleRate_ = 0;
    Line pre_[2];
    Lanes diffusers_[3];  // stages A, B, C
    Line tank_[kTankLines];
    float base_[kTankLines] = {};

    float sizeSmoothed_ = 1;
    float lfoPhase_[2] = {};
    float prevLength_[kTankLines] = {};
    float length_[kTankLines] = {};  // the chunk's current tank lengths, their steps, their gains
    float lengthStep_[kTankLines] = {};
    float gain_[kTankLines] = {};
    bool shelfOn_ = false;
    float shelfG_ = 0, shelfA1_ = 0, shelfM1_ = 0, shelfM2_ = 0;
    float dampStep_ = 0, inStep_ = 0, highStep_ = 0;
    float damp_[kTankLines] = {};
    float inLow_[2] = {}, inHigh_[2] = {};
    float shelf_[4] = {};
    int taps_[kTaps] = {};
    int preDelay_ = 1;
    bool firstBlock_ = true;
};

}  // namespace engine
