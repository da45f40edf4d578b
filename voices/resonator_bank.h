// A bank of two-pole resonators held in vectors, for the modal models and the Tube.
#pragma once

#include "voices/body.h"

namespace qv {

// The bank keeps its coefficients and states as vectors, resonators 0..7 in eight lanes (one AVX
// register, two SSE ones) and 8..11 in four (unused slots hold zeros), so the compiler holds them
// in registers across a voice's sample loop. The outputs are summed in four interleaved lanes:
// lane l takes resonators l, l + 4, l + 8 in that order, then the lanes are summed as
// (0 + 1) + (2 + 3). A free decay is computed a run ahead (decay), each sample's lanes summed
// vertically and the lane sums of four samples at a time after a transpose: the same operations
// in the same order as tick sample after sample.
template <int N>
struct ResonatorBank {
    static_assert(N == 8 || N == 12, "one eight-lane vector, and a four-lane one for twelve");
    static constexpr bool kNarrow = N == 12;  // resonators 8..11 in a four-lane vector
    using W = simd::F8;
    using V = simd::F4;
    // Resonators 0..7 in the wide vectors, 8..11 in the narrow ones.
    W a1, a2, y1, y2, in;
    V a1n{}, a2n{}, y1n{}, y2n{}, inn{};

    explicit ResonatorBank(const BodyState& s) {
        const Resonator* m = s.modes;
        y1 = W{m[0].y1, m[1].y1, m[2].y1, m[3].y1, m[4].y1, m[5].y1, m[6].y1, m[7].y1};
        y2 = W{m[0].y2, m[1].y2, m[2].y2, m[3].y2, m[4].y2, m[5].y2, m[6].y2, m[7].y2};
        in = W{};
        if constexpr (kNarrow) {
            y1n = V{m[8].y1, m[9].y1, m[10].y1, m[11].y1};
            y2n = V{m[8].y2, m[9].y2, m[10].y2, m[11].y2};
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
        const Resonator* m = s.modes;
        in = W{input(m[0]), input(m[1]), input(m[2]), input(m[3]), input(m[4]), input(m[5]), input(m[6]), input(m[7])};
        if constexpr (kNarrow) inn = V{input(m[8]), input(m[9]), input(m[10]), input(m[11])};
    }
    // The coefficients alone, and the zeroing of load.
    void loadCoefficients(const BodyState& s, bool update) {
        const Resonator* m = s.modes;
        a1 = W{m[0].a1, m[1].a1, m[2].a1, m[3].a1, m[4].a1, m[5].a1, m[6].a1, m[7].a1};
        a2 = W{m[0].a2, m[1].a2, m[2].a2, m[3].a2, m[4].a2, m[5].a2, m[6].a2, m[7].a2};
        if constexpr (kNarrow) {
            a1n = V{m[8].a1, m[9].a1, m[10].a1, m[11].a1};
            a2n = V{m[8].a2, m[9].a2, m[10].a2, m[11].a2};
        }
        if (update) zeroDecayed();
    }
    // Both states of a resonator below kTiny in magnitude: both to 0.
    void zeroDecayed() {
        zeroBoth(y1, y2);
        if constexpr (kNarrow) zeroBoth(y1n, y2n);
    }
    // One step of every resonator with input x times its input gain; returns the new outputs'
    // vertical sum (lane l: resonators l, l + 4, l + 8).
    QV_INLINE V step(float x) {
        const W y = a1 * y1 - a2 * y2 + in * x;
        y2 = y1;
        y1 = y;
        if constexpr (kNarrow) {
            const V yn = a1n * y1n - a2n * y2n + inn * x;
            y2n = y1n;
            y1n = yn;
            return halves(y) + yn;
        }
        return halves(y);
    }
    // The step without input (a free decay).
    QV_INLINE V freeStep() {
        const W y = a1 * y1 - a2 * y2;
        y2 = y1;
        y1 = y;
        if constexpr (kNarrow) {
            const V yn = a1n * y1n - a2n * y2n;
            y2n = y1n;
            y1n = yn;
            return halves(y) + yn;
        }
        return halves(y);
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
        if (count > 0) lanes[0] = impulse != 0 ? step(impulse) : freeStep();
        for (int k = 1; k < count; ++k) lanes[k] = freeStep();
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
    float state1(int i) const { return i < 8 ? y1[i] : y1n[i - 8]; }
    float state2(int i) const { return i < 8 ? y2[i] : y2n[i - 8]; }
    void store(BodyState& s) const {
        for (int i = 0; i < N; ++i) {
            s.modes[i].y1 = state1(i);
            s.modes[i].y2 = state2(i);
        }
    }

private:
    // Lanes 0..3 plus lanes 4..7.
    static QV_INLINE V halves(W y) { return __builtin_shufflevector(y, y, 0, 1, 2, 3) + __builtin_shufflevector(y, y, 4, 5, 6, 7); }
    template <class T>
    static QV_INLINE void zeroBoth(T& u, T& v) {
        using Bits = std::conditional_t<sizeof(T) == sizeof(simd::I8), simd::I8, int32_t __attribute__((vector_size(16)))>;
        Bits ub, vb;
        std::memcpy(&ub, &u, sizeof ub);
        std::memcpy(&vb, &v, sizeof vb);
        T au, av;
        const Bits ua = ub & 0x7fffffff, va = vb & 0x7fffffff;
        std::memcpy(&au, &ua, sizeof au);
        std::memcpy(&av, &va, sizeof av);
        const Bits keep = ~((au < kTiny) & (av < kTiny));
        ub &= keep;
        vb &= keep;
        std::memcpy(&u, &ub, sizeof ub);
        std::memcpy(&v, &vb, sizeof vb);
    }
};

}  // namespace qv
