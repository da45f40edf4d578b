// The reverb: pre-delay, input filters, three eight-lane diffusers and a modulated eight-line tank.
#pragma once

#include "effects/line.h"

namespace engine {

class Reverb {
public:
    static constexpr int kTankLines = 8;
    static constexpr int kTaps = 24;
    static constexpr int kPiece = 64;  // frames the network runs at once, lane by lane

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
    void setUp(int frames, float size, float decay, float tone, float lowCut, float amount);
    // Audio thread: the next `frames` samples of the chunk last set up, in place. A chunk may be
    // run in pieces: the result is the same as in one.
    void run(float* left, float* right, int frames);

    // Read-only views of the glide state, for tests.
    int preDelay() const { return preDelay_; }
    int tap(int index) const { return taps_[index]; }
    float sizeFactor() const { return sizeSmoothed_; }
    float tankLength(int line) const { return prevLength_[line]; }
    float base(int line) const { return base_[line]; }
    const Lanes& tank() const { return tank_; }
    const Lanes& diffuser(int stage) const { return diffusers_[stage]; }
    const Line& preDelayLine(int channel) const { return pre_[channel]; }
    // For tests: pieces rested since the last prepare, and a way to have every piece run in full.
    long restedPieces() const { return restedPieces_; }
    void setRestAllowed(bool allowed) { restAllowed_ = allowed; }

private:
    friend struct ReverbFrames;  // the per-frame network, in reverb.cpp

    // What a chunk's frames need, worked out once per chunk.
    struct Chunk {
        float inStep, highStep, dampStep;
        float shelfG, shelfA1, shelfM1, shelfM2;
        bool shelfOn;
        float wetGain;
        int preDelay;
        int piece;  // the most frames the network runs at once
        float gain[kTankLines], length[kTankLines], lengthStep[kTankLines];
    };
    // Coefficients that change only with a setting, kept with the setting they were made for.
    struct Coefficients {
        float lowCut = -1, shelfG = 0, shelfA1 = 0, shelfM1 = 0, shelfM2 = 0;
        // The shelf over eight samples at once: frame j's output less its input is
        // fromState[0][j] s1 + fromState[1][j] s2 + sum over i of fromInput[i][j] x_i, for the
        // states s1, s2 before the eight and their inputs x_0..x_7; the states after them are
        // nextState[m][0] s1 + nextState[m][1] s2 + sum over i of nextFromInput[m][i] x_i.
        float shelfFromState[2][8] = {}, shelfFromInput[8][8] = {};
        float shelfNextState[2][2] = {}, shelfNextFromInput[2][8] = {};
        float tone = -1, dampStep = 0, inStep = 0;
        float size = -1;
        int tapTarget[kTaps] = {};
        int preTarget = 1;
        float sizeFactor = -1, decay = -1;
        float gain[kTankLines] = {};
    };

    // The most frames any of the lines holds.
    int longestRing() const;
    void setUpChunk(int frames, float size, float decay, float tone, float lowCut, float amount, Chunk& chunk);
    // Audio thread: frames of a chunk, as built for any x86-64 and for AVX2 with FMA; the
    // chunk's tank lengths move on with them.
    void runFrames(float* left, float* right, int frames, Chunk& chunk);
    void runFramesAvx2(float* left, float* right, int frames, Chunk& chunk);

    float sampleRate_ = 0;
    Line pre_[2];
    Lanes diffusers_[3];  // stages A, B, C
    Lanes tank_;          // the eight tank lines, one lane each, written a frame at a time
    float base_[kTankLines] = {};
    Coefficients coefficients_;
    Chunk chunk_{};  // the chunk set up last, which run() goes on with
    // Lane-by-lane working memory of one piece: kPiece frames and the spare vector loops read.
    struct Scratch {
        static constexpr int kRoom = kPiece + Lanes::kOverRead + 8;
        float in[2][kRoom];             // the filtered input pair
        float mix[2][kTankLines][kRoom];  // the outputs of the first two diffusers, where not in a ring
        float u[kTankLines][kRoom];     // the diffused signal
        float length[kTankLines][kRoom];  // tank lengths
        float read[kTankLines][kRoom];  // tank reads
        float out[kTankLines][kRoom];   // tank outputs, then what enters the tank
        float wet[2][kRoom];
        float wrap[kTankLines][kRoom];  // runs that wrap around a ring's end
        // What entered the second and third diffusers' rings and the tank this piece, lane by lane.
        const float* entered[3][kTankLines];
    };
    Scratch scratch_ = {};

    float sizeSmoothed_ = 1;
    float lfoPhase_[2] = {};
    float prevLength_[kTankLines] = {};
    float damp_[kTankLines] = {};
    float inLow_[2] = {}, inHigh_[2] = {};
    float shelf_[4] = {};  // the shelf's states at the start of its current eight samples
    // The shelf runs eight samples at a time, whatever the pieces: how far into its current
    // eight it is, and their inputs so far (zeros after them).
    int shelfPhase_ = 0;
    float shelfIn_[2][8] = {};
    int taps_[kTaps] = {};
    int preDelay_ = 1;
    bool firstBlock_ = true;
    // Frames since anything but zeros entered a line, or a filter state was not zero; once it
    // covers the longest ring, every line holds only zeros.
    int silentFrames_ = 0;
    long restedPieces_ = 0;
    bool restAllowed_ = true;
};

}  // namespace engine
