// The effects rack: preparing, flushing and the smoothed wet amount of the reverb.
#include "effects/rack.h"

#include <algorithm>
#include <cmath>

namespace engine {

void Effects::prepare(double sampleRate) {
    sampleRate_ = static_cast<float>(sampleRate);
    reverb_.prepare(sampleRate_);
}

void Effects::flush() { reverb_.flush(); }

void Effects::process(float* left, float* right, int frames, const Patch& patch) {
    if (left == nullptr || right == nullptr || frames <= 0 || !(sampleRate_ > 0)) return;
    setUp(frames, patch);
    run(left, right, frames);
}

void Effects::setUp(int frames, const Patch& patch) {
    if (frames <= 0 || !(sampleRate_ > 0)) return;
    const float target = std::isnan(patch.reverbAmount) ? 0.0f : std::clamp(patch.reverbAmount, 0.0f, 1.0f);
    // The step follows the chunk length, so the glide's speed does not depend on how the audio is
    // cut: 480 frames at 48 kHz cover 1 - exp(-1), about 0.63 of the remaining distance.
    const float step = 1 - std::exp(-static_cast<float>(frames) / (0.01f * sampleRate_));
    amount_ += (target - amount_) * step;
    // The glide alone only creeps towards 0; this snap ends it, so that run can switch to plain
    // silence.
    if (target == 0 && amount_ < 0.0001f) amount_ = 0;
    if (amount_ > 0)
        reverb_.setUp(frames, patch.reverbSize, patch.reverbDecay, patch.reverbTone, patch.reverbLowCut, amount_);
}

void Effects::run(float* left, float* right, int frames) {
    if (left == nullptr || right == nullptr || frames <= 0) return;
    if (amount_ > 0) {
        reverb_.run(left, right, frames);
    } else {
        // The reverb does not advance here: its lines keep their history, and an old tail can
        // resume when the amount rises unless flush came between.
        std::fill(left, left + frames, 0.0f);
        std::fill(right, right + frames, 0.0f);
    }
}

}  // namespace engine
