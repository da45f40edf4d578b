// The Analog model: a sine bent toward a triangle by Character, its pitch sweep curved by Spread.
#pragma once

#include "voices/body.h"

namespace qv {

// The sine is the naive one (it has nothing to alias); the triangle's corners are rounded.
struct AnalogBody : BodyDefaults {
    static constexpr bool kRunAfterEnvelopes = true;
    static constexpr bool kSweepAhead = true;
    static constexpr bool kReadsNoiseEnvelope = false;
    float ph, inc = 0, shape, scale;
    float wave[body::kRunLength];
    body::CornerTracker corners;
    Edges edges;
    AnalogBody(BodyState& s, const Note& note, const Block&)
        : ph(s.phase[0]), shape(note.sound[LayerField::Char]), scale(0.9f * note.sound[LayerField::Body]),
          corners(s), edges(s.edges) {}
    // The triangle's first corner is its top, at a quarter turn.
    static bool start(BodyState& s, const Note& note, Strike&) {
        body::CornerTracker::start(s, 0.25f, -1);
        // The triangle starts rising from 0 at phase 0, a sample before the first one.
        const float cycles = body::frac(note.sound[LayerField::Tune] * note.pitchMul / note.sampleRate);
        if (note.sound[LayerField::Char] != 0) Edges(s.edges).addCorner(4 * cycles, -1);
        return true;
    }
    // The sine alone, or with the triangle its fifth harmonic (28 dB down) as the top that counts.
    static double tonalTop(const BodyState&, const Note& note) {
        const double f = note.sound[LayerField::Tune] * std::max(1.0f, note.pitchMul);
        return note.sound[LayerField::Char] > 0 ? 5 * f : f;
    }
    // Spread bends the sweep: below the middle it falls fast then lingers, above it holds then drops.
    static double sweepCurve(const Sound& sound) { return std::exp2((sound[LayerField::Spread] - 0.5) * 3); }
    void retune(const BodyState&, double f, double dt, double, bool) {
        inc = body::frac(f * dt);
        corners.retune(inc);
    }
    // The bent wave of the next samples, the triangle's corners rounded (or the plain sine), in
    // loops of their own.
    template <int kLanes = 4>
    void run(int count) {
        if (shape == 0) {
            for (int i = 0; i < count; ++i) {
                ph += inc;
                if (ph >= 1) ph -= 1;
                wave[i] = ph;
            }
            body::sinTurns<kLanes>(wave, count);
            return;
        }
        EdgeEvents events;
        float tri[body::kRunLength], sine[body::kRunLength];
        for (int i = 0; i < count; ++i) {
            ph += inc;
            if (ph >= 1) ph -= 1;
            sine[i] = ph;
            corners.advance(events, i, inc, 1);
        }
        triangles<kLanes>(sine, tri, count);
        body::sinTurns<kLanes>(sine, count);
        edges.add(events);
        edges.take(tri, count);
        for (int i = 0; i < count; ++i) wave[i] = (tri[i] - sine[i]) * shape + sine[i];
    }
    // tri[i]: the triangle at phase ph[i], kLanes at a time with the same steps as one by one.
    template <int kLanes>
    static void triangles(const float* ph, float* tri, int count) {
        using V = std::conditional_t<kLanes == 8, simd::F8, simd::F4>;
        using Bits = decltype(V{} < V{});
        int i = 0;
        for (; i + kLanes <= count; i += kLanes) {
            V shifted;
            std::memcpy(&shifted, ph + i, sizeof shifted);
            shifted += 0.75f;
            shifted = shifted >= 1 ? shifted - 1 : shifted;
            V folded = 2 * shifted - 1;
            Bits bits;
            std::memcpy(&bits, &folded, sizeof bits);
            bits &= 0x7fffffff;
            std::memcpy(&folded, &bits, sizeof folded);
            const V t = 2 * folded - 1;
            std::memcpy(tri + i, &t, sizeof t);
        }
        for (; i < count; ++i) {
            float shifted = ph[i] + 0.75f;
            shifted = shifted >= 1 ? shifted - 1 : shifted;
            tri[i] = 2 * std::fabs(2 * shifted - 1) - 1;
        }
    }
    float sample(int i, const RunInputs& in) const { return wave[i] * in.bodyEnv[i] * scale; }
    void store(BodyState& s) const {
        s.phase[0] = ph;
        corners.store(s);
        edges.store(s.edges);
    }
};

}  // namespace qv
