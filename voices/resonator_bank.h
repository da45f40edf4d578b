// A bank of two-pole resonators run in fixed-size arrays, for the modal models and the Tube.
#pragma once

#include "voices/body.h"

namespace qv {

// Unused slots hold zeros so the loops vectorise; the outputs are summed in four interleaved lanes.
// A free decay is computed a run ahead (decay): the states stay in registers, four resonators to
// a vector, each sample's lanes summed vertically and the lane sums of four samples at a time
// after a transpose, the same operations in the same order as tick sample after sample.
template <int N>
struct ResonatorBank {
    static_assert(N % 4 == 0 && N <= BodyState::kMaxModes);
    static constexpr int kChunks = N / 4;
    float a1[N], a2[N], y1[N], y2[N], in[N];
    // The arrays are written four at a time (whole vectors), so the vector loads of decay and
    // tick that follow take them straight from the stores.
    explicit ResonatorBank(const BodyState& s) {
        for (int c = 0; c < kChunks; ++c) {
            const Resonator* m = s.modes + 4 * c;
            put(y1, c, simd::F4{m[0].y1, m[1].y1, m[2].y1, m[3].y1});
            put(y2, c, simd::F4{m[0].y2, m[1].y2, m[2].y2, m[3].y2});
        }
    }
    // Loads the current coefficients; at a control update (`update`) also zeroes the states
    // that have decayed to nothing.
    template <class Input>
    void load(const BodyState& s, bool update, Input input) {
        loadInputs(s, input);
        loadCoefficients(s, update);
    }
    // The input gains alone (a body whose input comes only now and then loads them then).
    template <class Input>
    void loadInputs(const BodyState& s, Input input) {
        for (int c = 0; c < kChunks; ++c) {
            const Resonator* m = s.modes + 4 * c;
            put(in, c, simd::F4{input(m[0]), input(m[1]), input(m[2]), input(m[3])});
        }
    }
    // The coefficients alone, and the zeroing of load.
    void loadCoefficients(const BodyState& s, bool update) {
        for (int c = 0; c < kChunks; ++c) {
            const Resonator* m = s.modes + 4 * c;
            put(a1, c, simd::F4{m[0].a1, m[1].a1, m[2].a1, m[3].a1});
            put(a2, c, simd::F4{m[0].a2, m[1].a2, m[2].a2, m[3].a2});
        }
        if (update) {
            using Bits = int32_t __attribute__((vector_size(16)));
            for (int c = 0; c < kChunks; ++c) {
                simd::F4 u, v;
                std::memcpy(&u, y1 + 4 * c, sizeof u);
                std::memcpy(&v, y2 + 4 * c, sizeof v);
                Bits ub, vb;
                std::memcpy(&ub, &u, sizeof ub);
                std::memcpy(&vb, &v, sizeof vb);
                simd::F4 au, av;
                const Bits ua = ub & 0x7fffffff, va = vb & 0x7fffffff;
                std::memcpy(&au, &ua, sizeof au);
                std::memcpy(&av, &va, sizeof av);
                const Bits keep = ~((au < kTiny) & (av < kTiny));  // |y1| and |y2| below kTiny: both to 0
                ub &= keep;
                vb &= keep;
                std::memcpy(y1 + 4 * c, &ub, sizeof ub);
                std::memcpy(y2 + 4 * c, &vb, sizeof vb);
            }
        }
    }
    // One sample with input x times each resonator's input gain; returns the sum.
    float tick(float x) {
        float y[N];
        for (int i = 0; i < N; ++i) y[i] = a1[i] * y1[i] - a2[i] * y2[i] + in[i] * x;
        for (int i = 0; i < N; ++i) {
            y2[i] = y1[i];
            y1[i] = y[i];
        }
        float lane[4];
        for (int l = 0; l < 4; ++l) {
            lane[l] = y[l];
            for (int i = l + 4; i < N; i += 4) lane[l] += y[i];
        }
        return (lane[0] + lane[1]) + (lane[2] + lane[3]);
    }
    // out[k] = tick(k == 0 ? impulse : 0) for k < count (at most kRunLength): a free decay after
    // an impulse at the run's first sample (the input gains loaded where impulse is not 0). Without input the input's term is left out, which
    // changes at most the sign of a zero.
    QV_INLINE void decay(float* out, float impulse, int count) {
        using V = simd::F4;
        V c1[kChunks], c2[kChunks], s1[kChunks], s2[kChunks];
        for (int c = 0; c < kChunks; ++c) {
            std::memcpy(&c1[c], a1 + 4 * c, sizeof(V));
            std::memcpy(&c2[c], a2 + 4 * c, sizeof(V));
            std::memcpy(&s1[c], y1 + 4 * c, sizeof(V));
            std::memcpy(&s2[c], y2 + 4 * c, sizeof(V));
        }
        V lanes[body::kRunLength];
        auto step = [&](int k, bool input) {
            V y[kChunks];
            for (int c = 0; c < kChunks; ++c) {
                y[c] = c1[c] * s1[c] - c2[c] * s2[c];
                if (input) {
                    V g;  // the input gains are read only with an input (see loadInputs)
                    std::memcpy(&g, in + 4 * c, sizeof g);
                    y[c] = y[c] + g * impulse;
                }
                s2[c] = s1[c];
                s1[c] = y[c];
            }
            V sum = y[0];
            for (int c = 1; c < kChunks; ++c) sum = sum + y[c];
            lanes[k] = sum;
        };
        if (count > 0) step(0, impulse != 0);
        for (int k = 1; k < count; ++k) step(k, false);
        for (int c = 0; c < kChunks; ++c) {
            std::memcpy(y1 + 4 * c, &s1[c], sizeof(V));
            std::memcpy(y2 + 4 * c, &s2[c], sizeof(V));
        }
        int k = 0;
        for (; k + 4 <= count; k += 4) {
            V r0 = lanes[k], r1 = lanes[k + 1], r2 = lanes[k + 2], r3 = lanes[k + 3];
            simd::transpose4(r0, r1, r2, r3);
            const V sums = (r0 + r1) + (r2 + r3);
            std::memcpy(out + k, &sums, sizeof sums);
        }
        for (; k < count; ++k) out[k] = (lanes[k][0] + lanes[k][1]) + (lanes[k][2] + lanes[k][3]);
    }
    static QV_INLINE void put(float* array, int chunk, simd::F4 v) { std::memcpy(array + 4 * chunk, &v, sizeof v); }
    void store(BodyState& s) const {
        for (int i = 0; i < N; ++i) {
            s.modes[i].y1 = y1[i];
            s.modes[i].y2 = y2[i];
        }
    }
};

}  // namespace qv
