// The Metal model: six inharmonic square oscillators, ring-modulated by Character, through two band-passes.
#pragma once

#include "voices/body.h"

namespace qv {

struct MetalBody : BodyDefaults {
    // The six oscillators' frequency ratios before the Spread exponent (a cymbal-like inharmonic set).
    static constexpr float kRatios[6] = {1, 1.4827f, 1.8003f, 2.5461f, 2.6303f, 3.8968f};

    float ph[6], inc[6] = {};
    float ring, mix, kA, kB, scale;
    Svf a, b;

    static bool start(BodyState& s, const Note& note, Strike&) {
        const float tone = note.sound[LayerField::Tone];
        const float spreadExponent = note.sound[LayerField::Spread] + 0.5f;
        for (int j = 0; j < 6; ++j) s.metalRatio[j] = std::pow(kRatios[j], spreadExponent);
        s.filterA.set(3000 * std::exp2(2 * tone), 1 / 1.2f, note.sampleRate);
        s.filterB.set(6000 * std::exp2(1.3f * tone), 1 / 1.5f, note.sampleRate);
        return true;
    }

    MetalBody(BodyState& s, const Note& note, const Block&)
        : ring(note.sound[LayerField::Char] * 0.5f), mix(1 - note.sound[LayerField::Char]), kA(s.filterA.k),
          kB(s.filterB.k), scale(1.1f * note.sound[LayerField::Body]), a(s.filterA), b(s.filterB) {
        std::copy(std::begin(s.metalPhase), std::end(s.metalPhase), ph);
    }
    void retune(const BodyState& s, double f, double dt, double) {
        for (int j = 0; j < 6; ++j) inc[j] = body::frac(f * s.metalRatio[j] * dt);
    }
    float operator()(Rng&, float, float env, float, bool) {
        float q[6];
        float sum = 0;
        for (int j = 0; j < 6; ++j) {
            ph[j] += inc[j];
            if (ph[j] >= 1) ph[j] -= 1;
            q[j] = ph[j] < 0.5f ? 1.0f : -1.0f;
            sum += q[j];
        }
        float ringed = q[1] * q[3] * q[5] * ring;
        if (sum < 0) ringed = -ringed;
        const float x = ringed + mix * sum / 6;
        return (a.tick(x).band * kA + 0.7f * b.tick(x).band * kB) * env * scale;
    }
    void store(BodyState& s) const {
        std::copy(std::begin(ph), std::end(ph), s.metalPhase);
        s.filterA = a;
        s.filterB = b;
    }
};

}  // namespace qv
