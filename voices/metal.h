// The Metal model: six inharmonic square oscillators, ring-modulated by Character, through two band-passes.
#pragma once

#include "dsp/simd.h"
#include "voices/body.h"

namespace qv {

// The mix of the six squares is constant between their edges, so it is band-limited as a whole:
// every edge, taken in time order within its sample, adds a minimum-phase step of the jump it
// makes in the mix (ring modulation included).
struct MetalBody : BodyDefaults {
    // The six oscillators' frequency ratios before the Spread exponent (a cymbal-like inharmonic set).
    static constexpr float kRatios[6] = {1, 1.4827f, 1.8003f, 2.5461f, 2.6303f, 3.8968f};

    float toEdge[6], inc[6] = {}, q[6];
    float mixed[body::kRunLength];
    float current;  // the mix of the levels q, which holds between edges
    float ring, mix, kA, kB, scale;
    Svf a, b;
    Edges edges;

    static bool start(BodyState& s, const Note& note, Strike&) {
        const float tone = note.sound[LayerField::Tone];
        const float spreadExponent = note.sound[LayerField::Spread] + 0.5f;
        for (int j = 0; j < 6; ++j) s.metalRatio[j] = std::pow(kRatios[j], spreadExponent);
        s.filterA.set(3000 * std::exp2(2 * tone), 1 / 1.2f, note.sampleRate);
        s.filterB.set(6000 * std::exp2(1.3f * tone), 1 / 1.5f, note.sampleRate);
        // Each square is high for the first half turn; its next edge is half a turn or a turn on.
        for (int j = 0; j < 6; ++j) {
            s.metalLevel[j] = s.metalPhase[j] < 0.5f ? 1.0f : -1.0f;
            s.metalToEdge[j] = (s.metalLevel[j] > 0 ? 0.5f : 1.0f) - s.metalPhase[j];
        }
        // The oscillators start a sample before the first one: the mix steps up from silence there.
        Edges(s.edges).addJump(mixFor(s.metalLevel, note.sound[LayerField::Char]), 1);
        return true;
    }

    MetalBody(BodyState& s, const Note& note, const Block&)
        : ring(note.sound[LayerField::Char] * 0.5f), mix(1 - note.sound[LayerField::Char]), kA(s.filterA.k),
          kB(s.filterB.k), scale(1.1f * note.sound[LayerField::Body]), a(s.filterA), b(s.filterB), edges(s.edges) {
        for (int j = 0; j < 6; ++j) {
            toEdge[j] = s.metalToEdge[j];
            q[j] = s.metalLevel[j];
        }
        current = mixOf(q);
    }
    // The highest square's third harmonic (10 dB down), at the start of the pitch sweep.
    static double tonalTop(const BodyState& s, const Note& note) {
        return 3.0 * note.sound[LayerField::Tune] * std::max(1.0f, note.pitchMul) * s.metalRatio[5];
    }
    // An oscillator at or above half the rate stands still: band-limited, nothing of it is left.
    void retune(const BodyState& s, double f, double dt, double, bool) {
        for (int j = 0; j < 6; ++j) {
            const double cycles = f * s.metalRatio[j] * dt;
            inc[j] = cycles < 0.5 ? static_cast<float>(cycles) : 0.0f;
        }
    }
    // The mix of six square levels: ring modulation by Character, the plain sum for the rest.
    static float mixFor(const float* levels, float character) {
        float sum = 0;
        for (int j = 0; j < 6; ++j) sum += levels[j];
        float ringed = levels[1] * levels[3] * levels[5] * (character * 0.5f);
        if (sum < 0) ringed = -ringed;
        return ringed + (1 - character) * sum / 6;
    }
    float mixOf(const float* levels) const {
        float sum = 0;
        for (int j = 0; j < 6; ++j) sum += levels[j];
        float ringed = levels[1] * levels[3] * levels[5] * ring;
        if (sum < 0) ringed = -ringed;
        return ringed + mix * sum / 6;
    }
    // The mix of the next samples, band-limited, in a loop of its own.
    // The six phases step in two vectors of four (the last two lanes idle, never at an edge).
    template <int kLanes = 4>
    void run(int count) {
        using F4 = simd::F4;
        EdgeEvents events;
        F4 low = {toEdge[0], toEdge[1], toEdge[2], toEdge[3]}, high = {toEdge[4], toEdge[5], 1, 1};
        const F4 lowInc = {inc[0], inc[1], inc[2], inc[3]}, highInc = {inc[4], inc[5], 0, 0};
        for (int i = 0; i < count; ++i) {
            low -= lowInc;
            high -= highInc;
            const auto edge = (low <= 0.0f) | (high <= 0.0f);
            if ((edge[0] | edge[1] | edge[2] | edge[3]) != 0) {
                for (int j = 0; j < 4; ++j) toEdge[j] = low[j];
                toEdge[4] = high[0];
                toEdge[5] = high[1];
                current = addEdges(events, i);
                low = F4{toEdge[0], toEdge[1], toEdge[2], toEdge[3]};
                high = F4{toEdge[4], toEdge[5], 1, 1};
            }
            mixed[i] = current;
        }
        for (int j = 0; j < 4; ++j) toEdge[j] = low[j];
        toEdge[4] = high[0];
        toEdge[5] = high[1];
        edges.add(events);
        edges.take(mixed, count);
    }
    template <bool kFused = false>
    float sample(int i, const RunInputs& in) {
        const float x = mixed[i];
        return (body::svfTick<kFused>(a, x).band * kA + 0.7f * body::svfTick<kFused>(b, x).band * kB) * in.bodyEnv[i] * scale;
    }
    // The edges of sample `i` in time order, each jump taken with the levels the others have at
    // that moment; moves the oscillators past them and returns the new mix.
    float addEdges(EdgeEvents& events, int i) {
        int order[6];
        float since[6];
        int count = 0;
        for (int j = 0; j < 6; ++j)
            if (toEdge[j] <= 0) {
                since[j] = inc[j] > 0 ? -toEdge[j] / inc[j] : 0;
                toEdge[j] += 0.5f;
                int at = count++;
                for (; at > 0 && since[order[at - 1]] < since[j]; --at) order[at] = order[at - 1];
                order[at] = j;
            }
        float before = current;
        for (int e = 0; e < count; ++e) {
            q[order[e]] = -q[order[e]];
            const float after = mixOf(q);
            events.jump(i, after - before, since[order[e]]);
            before = after;
        }
        return before;
    }
    void store(BodyState& s) const {
        std::copy(std::begin(toEdge), std::end(toEdge), s.metalToEdge);
        std::copy(std::begin(q), std::end(q), s.metalLevel);
        s.filterA = a;
        s.filterB = b;
        edges.store(s.edges);
    }
};

}  // namespace qv
