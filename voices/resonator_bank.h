// A bank of two-pole resonators run in fixed-size arrays, for the modal models and the Tube.
#pragma once

#include "voices/body.h"

namespace qv {

// The bank keeps its coefficients and states as vectors of four resonators (unused slots hold
// zeros), so the compiler holds them in vector registers across a voice's sample loop. The
// outputs are summed in four interleaved lanes: lane l takes resonators l, l + 4, l + 8 in that
// order, then the lanes are summed as (0 + 1) + (2 + 3). A free decay is computed a run ahead
// (decay), each sample's lanes summed vertically and the lane sums of four samples at a time
// after a transpose: the same operations in the same order as tick sample after sample.
template <int N>
struct ResonatorBank {
    static_assert(N % 4 == 0 && N <= BodyState::kMaxModes);
    static constexpr int kChunks = N / 4;
    using V = simd::F4;
    V a1[kChunks], a2[kChunks], y1[kChunks], y2[kChunks], in[kChunks];

    explicit ResonatorBank(const BodyState& s) {
        for (int c = 0; c < kChunks; ++c) {
            const Resonator* m = s.modes + 4 * c;
            y1[c] = V{m[0].y1, m[1].y1, m[2].y1, m[3].y1};
            y2[c] = V{m[0].y2, m[1].y2, m[2].y2, m[3].y2};
            in[c] = V{};
        }
    }
    // Loads the current coefficients and input gains.
    template <class Input>
    void load(const BodyState& s, Input input) {
        loadInputs(s, input);
        loadCoefficients(s);
    }
    // The input gains alone (a body whose input comes only now and then loads them then).
    template <class Input>
    void loadInputs(const BodyState& s, Input input) {
        for (int c = 0; c < kChunks; ++c) {
            const Resonator* m = s.modes + 4 * c;
            in[c] = V{input(m[0]), input(m[1]), input(m[2]), input(m[3])};
        }
    }
    // The coefficients alone.
    void loadCoefficients(const BodyState& s) {
        for (int c = 0; c < kChunks; ++c) {
            const Resonator* m = s.modes + 4 * c;
            a1[c] = V{m[0].a1, m[1].a1, m[2].a1, m[3].a1};
            a2[c] = V{m[0].a2, m[1].a2, m[2].a2, m[3].a2};
        }
    }
    // At a control update: the states of each resonator whose two lie below kTiny in magnitude, to 0.
    void zeroDecayed() {
        using Bits = int32_t __attribute__((vector_size(16)));
        for (int c = 0; c < kChunks; ++c) {
            Bits u, v;
            std::memcpy(&u, &y1[c], sizeof u);
            std::memcpy(&v, &y2[c], sizeof v);
            V au, av;
            const Bits ua = u & 0x7fffffff, va = v & 0x7fffffff;
            std::memcpy(&au, &ua, sizeof au);
            std::memcpy(&av, &va, sizeof av);
            const Bits keep = ~((au < kTiny) & (av < kTiny));
            u &= keep;
            v &= keep;
            std::memcpy(&y1[c], &u, sizeof u);
            std::memcpy(&y2[c], &v, sizeof v);
        }
    }
    // One step of every resonator with input x times its input gain; returns the new outputs'
    // vertical sum (lane l: resonators l, l + 4, l + 8).
    QV_INLINE V step(float x) {
        V sum{};
        for (int c = 0; c < kChunks; ++c) {
            const V y = a1[c] * y1[c] - a2[c] * y2[c] + in[c] * x;
            y2[c] = y1[c];
            y1[c] = y;
            sum = c == 0 ? y : sum + y;
        }
        return sum;
    }
    // One sample with input x times each resonator's input gain; returns the sum.
    float tick(float x) {
        const V lane = step(x);
        return (lane[0] + lane[1]) + (lane[2] + lane[3]);
    }
    // out[k] = tick(k == 0 ? impulse : 0) for k < count (at most kRunLength): a free decay after
    // an impulse at the run's first sample (the input gains loaded where impulse is not 0).
    // Without input the input's term is left out, which changes at most the sign of a zero.
    QV_INLINE void decay(float* out, float impulse, int count) {
        V lanes[body::kRunLength];
        auto free = [&](int k) {
            V sum{};
            for (int c = 0; c < kChunks; ++c) {
                const V y = a1[c] * y1[c] - a2[c] * y2[c];
                y2[c] = y1[c];
                y1[c] = y;
                sum = c == 0 ? y : sum + y;
            }
            lanes[k] = sum;
        };
        if (count > 0) {
            if (impulse != 0)
                lanes[0] = step(impulse);
            else
                free(0);
        }
        for (int k = 1; k < count; ++k) free(k);
        sumLanes(lanes, out, count);
    }
    // out[k] = (lanes[k][0] + lanes[k][1]) + (lanes[k][2] + lanes[k][3]), four samples at a time.
    static QV_INLINE void sumLanes(V* lanes, float* out, int count) {
        int k = 0;
        for (; k + 4 <= count; k += 4) {
            V r0 = lanes[k], r1 = lanes[k + 1], r2 = lanes[k + 2], r3 = lanes[k + 3];
            simd::transpose4(r0, r1, r2, r3);
            const V sums = (r0 + r1) + (r2 + r3);
            std::memcpy(out + k, &sums, sizeof sums);
        }
        for (; k < count; ++k) out[k] = (lanes[k][0] + lanes[k][1]) + (lanes[k][2] + lanes[k][3]);
    }
    // Resonator i's two states.
    float state1(int i) const { return y1[i / 4][i % 4]; }
    float state2(int i) const { return y2[i / 4][i % 4]; }
    void store(BodyState& s) const {
        for (int i = 0; i < N; ++i) {
            s.modes[i].y1 = y1[i / 4][i % 4];
            s.modes[i].y2 = y2[i / 4][i % 4];
        }
    }
};

}  // namespace qv
