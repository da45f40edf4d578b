// The master chain of the main pair: compressor, glue, tape, Aggro drive and tone, trims, volume, limiter.
#pragma once

#include <atomic>

#include "effects/limiter.h"
#include "effects/master_settings.h"

namespace qv {

class MasterChain {
public:
    MasterChain() = default;
    MasterChain(const MasterChain&) = delete;
    MasterChain& operator=(const MasterChain&) = delete;

    // Host thread (sample-rate change), engine lock held: takes the rate and flushes.
    void prepare(float sampleRate);
    // Engine flush, engine lock held: every stage and the limiter at rest, the idle count at 0.
    void flush();
    // Audio thread, engine lock held: runs the whole chain in place on the main pair, then updates
    // meters[0], meters[1] (output peaks, falling by 0.97 a chunk) and meters[2] (the limiter's
    // smallest gain in this chunk), and the silence count behind idle().
    // padsRendered: some pad's chain ran in this chunk.
    void process(float* left, float* right, int frames, const MasterSettings& settings, bool padsRendered,
                 std::atomic<float> (&meters)[3]);

    // Audio thread: silent for more than half a second with no pad rendered; the engine may then
    // skip the buses and this chain, calling restMeters instead.
    bool idle() const { return idleFrames_ > static_cast<int>(0.5f * sampleRate_); }
    // Audio thread: output peaks 0 and the limiter gain 1, for an idle engine.
    static void restMeters(std::atomic<float> (&meters)[3]);

    // The main pair's delay through the limiter is outputDelay() - 1 frames.
    int outputDelay() const { return limiter_.outputDelay(); }
    const Limiter& limiter() const { return limiter_; }
    float compressorReduction() const { return compEnv_; }
    float glueReduction() const { return glueEnv_; }

    // The loudness trim in dB that evens out the Aggro macro, for the Dry state (fxState 0) or any other.
    static float aggroTrim(float aggro, int fxState);

private:
    float sampleRate_ = 44100;
    float compEnv_ = 0, glueEnv_ = 0;  // gain reductions in dB
    float tapeL_ = 0, tapeR_ = 0;
    float toneL_ = 0, toneR_ = 0;
    float outputGain_ = -1;  // the trim and volume gain of the last chunk; -1 before the first
    int idleFrames_ = 0;
    Limiter limiter_;
};

}  // namespace qv
