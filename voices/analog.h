// The Analog model: a sine bent toward a triangle by Character, its pitch sweep curved by Spread.
#pragma once

#include "voices/body.h"

namespace qv {

struct AnalogBody : BodyDefaults {
    float ph, inc = 0, shape, scale;
    AnalogBody(BodyState& s, const Note& note, const Block&)
        : ph(s.phase[0]), shape(note.sound[LayerField::Char]), scale(0.9f * note.sound[LayerField::Body]) {}
    // Spread bends the sweep: below the middle it falls fast then lingers, above it holds then drops.
    static double sweepCurve(const Sound& sound) { return std::exp2((sound[LayerField::Spread] - 0.5) * 3); }
    void retune(const BodyState&, double f, double dt, double) { inc = body::frac(f * dt); }
    float operator()(Rng&, float, float env, float, bool) {
        ph += inc;
        if (ph >= 1) ph -= 1;
        const float s = body::sinTurns(ph);
        float shifted = ph + 0.75f;
        if (shifted >= 1) shifted -= 1;
        const float tri = 2 * std::fabs(2 * shifted - 1) - 1;
        return ((tri - s) * shape + s) * env * scale;
    }
    void store(BodyState& s) const { s.phase[0] = ph; }
};

}  // namespace qv
