// The FM model: a sine carrier phase-modulated by a sine at a Spread-set ratio, its index decaying.
#pragma once

#include "voices/body.h"

namespace qv {

struct FmBody : BodyDefaults {
    float carrier, modulator, incC = 0, incM = 0;
    float ratio, depthScale, scale;
    double tau;
    float depthEnv = 0, depthStep;
    FmBody(BodyState& s, const Note& note, const Block& b)
        : carrier(s.phase[0]), modulator(s.phase[1]), ratio(0.5f * std::exp2(4 * note.sound[LayerField::Spread])),
          // Modulation index up to 9 radians, less for dull hits, falling with the decay.
          depthScale(9 * note.sound[LayerField::Char] * (0.6f * note.brightness + 0.4f)),
          scale(0.85f * note.sound[LayerField::Body]), tau(std::max(0.004, 0.3 * note.sound[LayerField::Decay])),
          depthStep(static_cast<float>(std::exp(-b.dt / tau))) {}
    void retune(const BodyState&, double f, double dt, double t0) {
        incC = body::frac(f * dt);
        incM = body::frac(f * ratio * dt);
        depthEnv = flushTiny(static_cast<float>(std::exp(-t0 / tau)));
    }
    float operator()(Rng&, float, float env, float, bool) {
        carrier += incC;
        if (carrier >= 1) carrier -= 1;
        modulator += incM;
        if (modulator >= 1) modulator -= 1;
        const float depth = depthScale * depthEnv;
        depthEnv = flushTiny(depthEnv * depthStep);
        return body::sinTurns(carrier + depth * body::sinTurns(modulator) * (1 / kTwoPiF)) * env * scale;
    }
    void store(BodyState& s) const {
        s.phase[0] = carrier;
        s.phase[1] = modulator;
    }
};

}  // namespace qv
