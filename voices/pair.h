// The Pair model: two square-to-triangle oscillators a Spread-set interval apart through a band-pass,
// with a fast second decay that gives the hit its snap.
#pragma once

#include "voices/body.h"

namespace qv {

struct PairBody : BodyDefaults {
    float ph0, ph1, inc0 = 0, inc1 = 0;
    float interval, shape, k, scale;
    double tau;
    float tail = 0, tailStep;
    Svf filter;

    static bool start(BodyState& s, const Note& note, Strike&) {
        const float tone = note.sound[LayerField::Tone];
        s.filterA.set((0.5f * note.sound[LayerField::Spread] + 1.5f) * note.sound[LayerField::Tune],
                      1 / ((1 - tone) * 2 + 0.8f), note.sampleRate);
        return true;
    }

    PairBody(BodyState& s, const Note& note, const Block& b)
        : ph0(s.phase[0]), ph1(s.phase[1]), interval(1 + note.sound[LayerField::Spread]),
          shape(note.sound[LayerField::Char]), k(s.filterA.k),
          scale((0.5f * note.sound[LayerField::Char] + 1.1f) * note.sound[LayerField::Body]),
          tau(std::max(0.003, 0.15 * note.sound[LayerField::Decay])),
          tailStep(static_cast<float>(std::exp(-body::kSixtyDb * b.dt / tau))), filter(s.filterA) {}
    void retune(const BodyState&, double f, double dt, double t0) {
        inc0 = body::frac(f * dt);
        inc1 = body::frac(f * interval * dt);
        tail = flushTiny(static_cast<float>(std::exp(-body::kSixtyDb * t0 / tau)));
    }
    float oscillator(float& ph, float inc) const {
        ph += inc;
        if (ph >= 1) ph -= 1;
        const float sq = ph < 0.5f ? 1.0f : -1.0f;
        const float tri = 1 - 4 * std::fabs(ph - 0.5f);
        return sq + (tri - sq) * shape;
    }
    float operator()(Rng&, float, float env, float, bool) {
        const float x = (oscillator(ph0, inc0) + oscillator(ph1, inc1)) / 2;
        const float e2 = 0.75f * env + 0.25f * tail;
        tail = flushTiny(tail * tailStep);
        return filter.tick(x).band * k * e2 * scale;
    }
    void store(BodyState& s) const {
        s.phase[0] = ph0;
        s.phase[1] = ph1;
        s.filterA = filter;
    }
};

}  // namespace qv
