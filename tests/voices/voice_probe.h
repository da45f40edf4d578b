// Test-only access to a voice's inner state: gain, brightness, pitch, release, generator, model state.
#pragma once

#include <cstdint>

#include "voices/voice.h"

namespace qv {

struct VoiceProbe {
    static float gain(const Voice& v) { return v.gain_; }
    static float brightness(const Voice& v) { return v.note_.brightness; }
    static float pitchMul(const Voice& v) { return v.note_.pitchMul; }
    static float releaseCoef(const Voice& v) { return v.releaseCoef_; }
    static const Rng& random(const Voice& v) { return v.random_; }
    static const BodyState& body(const Voice& v) { return v.body_; }
    // What the engine's voice stealing compares: the last block's peak and the start count.
    static void setLevel(Voice& v, float level) { v.level_ = level; }
    static void setStartIndex(Voice& v, uint64_t index) { v.startIndex_ = index; }
    // Mutes the click of a started voice; the brightness its Snap gave the hit stays (the click
    // is noise, drawn anew at every rate, which a comparison across rates cannot line up).
    static void muteClick(Voice& v) { v.note_.sound[LayerField::Snap] = 0; }
};

}  // namespace qv
