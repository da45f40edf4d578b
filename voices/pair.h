// The Pair model: two square-to-triangle oscillators a Spread-set interval apart through a band-pass,
// with a fast second decay that gives the hit its snap.
#pragma once

#include "voices/body.h"

namespace qv {

// Band-limited through one minimum-phase filter: the squares' edges take its steps, the
// triangles' corners its ramps, and the triangles between corners its delay.
struct PairBody : BodyDefaults {
    float ph0, ph1, inc0 = 0, inc1 = 0;
    float level0, level1;  // the squares' current levels
    float mixed[body::kRunLength];
    float interval, shape, k, scale;
    float jump, bend;  // the squares' and the triangles' share of the mixed oscillator, halved
    float lag;         // the band-limiting filter's delay, in samples
    double tau;
    float tail = 0, tailStep;
    Svf filter;
    Edges edges;

    static bool start(BodyState& s, const Note& note, Strike&) {
        const float tone = note.sound[LayerField::Tone];
        s.filterA.set((0.5f * note.sound[LayerField::Spread] + 1.5f) * note.sound[LayerField::Tune],
                      1 / ((1 - tone) * 2 + 0.8f), note.sampleRate);
        // The oscillators start at phase 0, a sample before the first one: the mix steps up
        // from silence to 1 - 2 Char there and the triangles start rising.
        const float shape = note.sound[LayerField::Char];
        Edges(s.edges).addJump(1 - 2 * shape, 1);
        const double cycles = note.sound[LayerField::Tune] * note.pitchMul / note.sampleRate;
        const float rising = increment(cycles) + increment(cycles * (1 + note.sound[LayerField::Spread]));
        if (shape != 0) Edges(s.edges).addKink(4 * rising * shape / 2, 1);
        s.pairTailStep = static_cast<float>(std::exp(-body::kSixtyDb * (1.0 / note.sampleRate) / tauOf(note.sound)));
        return true;
    }

    PairBody(BodyState& s, const Note& note, const Block&)
        : ph0(s.phase[0]), ph1(s.phase[1]), level0(ph0 < 0.5f ? 1.0f : -1.0f), level1(ph1 < 0.5f ? 1.0f : -1.0f), interval(1 + note.sound[LayerField::Spread]),
          shape(note.sound[LayerField::Char]), k(s.filterA.k),
          scale((0.5f * note.sound[LayerField::Char] + 1.1f) * note.sound[LayerField::Body]),
          jump((1 - shape) / 2), bend(shape / 2), lag(bandLimit().delay), tau(tauOf(note.sound)),
          tailStep(s.pairTailStep), filter(s.filterA), edges(s.edges) {}
    static double tauOf(const Sound& sound) { return std::max(0.003, 0.15 * sound[LayerField::Decay]); }
    // The upper oscillator's third harmonic (10 dB down for a square), at the start of the sweep.
    static double tonalTop(const BodyState&, const Note& note) {
        return 3.0 * note.sound[LayerField::Tune] * std::max(1.0f, note.pitchMul) * (1 + note.sound[LayerField::Spread]);
    }
    // An oscillator at or above half the rate stands still: band-limited, nothing of it is left.
    static float increment(double cycles) { return cycles < 0.5 ? static_cast<float>(cycles) : 0.0f; }
    void retune(const BodyState& s, double f, double dt, double t0, bool update) {
        inc0 = increment(f * dt);
        inc1 = increment(f * interval * dt);
        tail = update ? flushTiny(static_cast<float>(std::exp(-body::kSixtyDb * t0 / tau))) : s.pairTail;
    }
    // One oscillator's phase at sample `i` of a run; its square's edges (when Squares) and its
    // triangle's corners (when Triangles), which fall together, go to `events`.
    template <bool Squares, bool Triangles>
    void step(float& ph, float& level, float inc, EdgeEvents& events, int i) const {
        ph += inc;
        if (ph >= 1) ph -= 1;
        const float sq = ph < 0.5f ? 1.0f : -1.0f;
        if (sq != level) {
            level = sq;
            const float since = (sq > 0 ? ph : ph - 0.5f) / inc;
            if constexpr (Squares) events.jump(i, 2 * jump * sq, since);
            if constexpr (Triangles) events.kink(i, 8 * inc * sq * bend, since);
        }
    }
    // The oscillator's value at phase ph: the triangle rises (slope 4 inc) while the square is
    // high; it is delayed as its corners are.
    float wave(float ph, float inc) const {
        const float sq = ph < 0.5f ? 1.0f : -1.0f;
        const float tri = 1 - 4 * std::fabs(ph - 0.5f) - lag * 4 * inc * sq;
        return sq + (tri - sq) * shape;
    }
    // The phases and edges first, then the waves in a loop that vectorises.
    template <bool Squares, bool Triangles>
    void runWith(int count, EdgeEvents& events) {
        float phases0[body::kRunLength], phases1[body::kRunLength];
        for (int i = 0; i < count; ++i) {
            step<Squares, Triangles>(ph0, level0, inc0, events, i);
            step<Squares, Triangles>(ph1, level1, inc1, events, i);
            phases0[i] = ph0;
            phases1[i] = ph1;
        }
        for (int i = 0; i < count; ++i) mixed[i] = (wave(phases0[i], inc0) + wave(phases1[i], inc1)) / 2;
    }
    // The oscillator mix of the next samples, band-limited, in a loop of its own.
    template <int kLanes = 4>
    void run(int count) {
        EdgeEvents events;
        if (jump != 0 && bend != 0)
            runWith<true, true>(count, events);
        else if (jump != 0)
            runWith<true, false>(count, events);
        else
            runWith<false, true>(count, events);
        edges.add(events);
        edges.take(mixed, count);
    }
    template <bool kFused = false>
    float sample(int i, const RunInputs& in) {
        const float e2 = 0.75f * in.bodyEnv[i] + 0.25f * tail;
        tail = flushTiny(tail * tailStep);
        return body::svfTick<kFused>(filter, mixed[i]).band * k * e2 * scale;
    }
    void store(BodyState& s) const {
        s.phase[0] = ph0;
        s.phase[1] = ph1;
        s.filterA = filter;
        s.pairTail = tail;
        edges.store(s.edges);
    }
};

}  // namespace qv
