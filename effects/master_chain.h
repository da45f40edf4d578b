// The master chain of the main pair: compressor, glue, tape, Aggro drive and tone, trims, volume, limiter.
#pragma once

#include <atomic>

#include "effects/limiter.h"
#include "effects/master_settings.h"
#include "effects/master_stages.h"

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
    // Audio thread, engine lock held: runs the whole chain in place on the main pair (non-finite
    // samples cleared, compressor, glue, tape, Aggro drive and tone, trims and volume, limiter), then updates
    // meters[0], meters[1] (output peaks, falling by 0.97 a chunk) and meters[2] (the limiter's
    // smallest gain in this chunk), and the silence count behind idle().
    // padsRendered: some pad's chain ran in this chunk.
    void process(float* left, float* right, int frames, const MasterSettings& settings, bool padsRendered,
                 std::atomic<float> (&meters)[3]);
    // Audio thread, engine lock held: the same for a chunk the engine renders in pieces:
    // beginChunk sets every stage up for the chunk's `frames` frames from `settings` (the output
    // gain ramps across them), run takes the next piece. The pieces' cut changes nothing.
    void beginChunk(int frames, const MasterSettings& settings);
    void run(float* left, float* right, int frames, bool padsRendered, std::atomic<float> (&meters)[3]);

    // Audio thread: with `bypassed`, process and run skip every stage and the limiting, so the
    // main pair leaves as it came, only delayed as ever (offline renders of the mix before this chain).
    void setBypassed(bool bypassed) { bypassed_ = bypassed; }
    // Audio thread: the limiter's detection (Limiter::Detection::TruePeak for true-peak-safe files).
    void setDetection(Limiter::Detection detection) { limiter_.setDetection(detection); }

    // Audio thread: silent for more than half a second with no pad rendered; the engine may then
    // skip the buses and this chain, calling restMeters instead.
    bool idle() const { return idleFrames_ > static_cast<int>(0.5f * sampleRate_); }
    // Audio thread: output peaks 0 and the limiter gain 1, for an idle engine.
    static void restMeters(std::atomic<float> (&meters)[3]);

    // The main pair's delay through the limiter is outputDelay() - 1 frames.
    int outputDelay() const { return limiter_.outputDelay(); }
    const Limiter& limiter() const { return limiter_; }
    float compressorReduction() const { return compressor_.reduction(); }
    float glueReduction() const { return glue_.reduction(); }

    // The loudness trim in dB that evens out the Aggro macro, for the Dry state (fxState 0) or any other.
    static float aggroTrim(float aggro, int fxState);

private:
    // The end of the chain: tiny samples flushed, the meters and the silence count.
    void measure(float* left, float* right, int frames, bool padsRendered, std::atomic<float> (&meters)[3]);

    float sampleRate_ = 44100;
    Dynamics compressor_, glue_;
    Tape tape_;
    SoftTone tone_;
    GainRamp output_;
    Limiter limiter_;
    int idleFrames_ = 0;
    bool bypassed_ = false;
    // The chunk's settings, from beginChunk.
    bool compressing_ = false, gluing_ = false, limiterOn_ = false;
    Dynamics::Settings compression_{}, glueSettings_{};
    float tapeAmount_ = 0, hard_ = 0, soft_ = 0;
};

}  // namespace qv
