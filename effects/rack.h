// The effects rack of the reverb bus (engine::Effects) and the settings record it is handed (engine::Patch).
#pragma once

#include "effects/reverb.h"

namespace engine {

// The rack's settings for one chunk; the engine writes the five fields every chunk.
struct Patch {
    float reverbSize = 0;    // room size 0..1
    float reverbDecay = 0;   // seconds until the tail is 60 dB down
    float reverbTone = 0;    // darkness 0.1..0.9 (higher is darker)
    float reverbLowCut = 0;  // depth of the wet low shelf
    float reverbAmount = 0;  // target wet amount 0..1
};

class Effects {
public:
    Effects() = default;
    Effects(const Effects&) = delete;
    Effects& operator=(const Effects&) = delete;

    // Host thread, engine lock held: stores the rate, sizes every line and flushes.
    // Throws std::bad_alloc when the memory cannot be had.
    void prepare(double sampleRate);
    // Audio or host thread, engine lock held: silences all history; the amount is kept.
    void flush();
    // Audio thread, engine lock held: one chunk in place, replaced by the reverb's wet signal. The
    // amount glides to the patch's target with a 10 ms time constant; while it is 0 the chunk is silence.
    void process(float* left, float* right, int frames, const Patch& patch);
    // Audio thread, engine lock held: the same in two steps, for a chunk run in pieces: the
    // amount's glide and the reverb's set-up for a chunk of `frames` samples, then its pieces.
    void setUp(int frames, const Patch& patch);
    void run(float* left, float* right, int frames);
    // Audio thread: the reverb itself on one chunk, the wet signal times amount (see Reverb::process).
    void reverb(float* left, float* right, int frames, float size, float decay, float tone, float lowCut,
                float amount) {
        reverb_.process(left, right, frames, size, decay, tone, lowCut, amount);
    }

    float sampleRate() const { return sampleRate_; }
    float amount() const { return amount_; }
    const Reverb& reverbState() const { return reverb_; }

private:
    float sampleRate_ = 0;
    float amount_ = 0;
    Reverb reverb_;
};

}  // namespace engine
