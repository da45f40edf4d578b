// The state-variable filter stepped over a run of 16 samples at once, as a matrix of its responses.
#pragma once

#include <cstring>

#include "dsp/simd.h"
#include "dsp/svf.h"

namespace qv {

// With fixed coefficients the filter is linear and time-invariant, so over a run of 16 samples its
// output mix and its end state are fixed weighted sums of the inputs and the start state. The
// weights are set once (from the filter's float coefficients, computed in double and rounded);
// a run is then broadcast multiplies and adds over eight-lane vectors, with no sample waiting
// on the one before. The sums are taken in one order on every instruction set, unfused, so the
// builds give the same samples; they differ from stepping sample by sample only by rounding.
struct SvfRun {
    static constexpr int kRun = 16;

    // Output j's weight of the start state's s1 and s2.
    alignas(32) float fromS1[kRun] = {}, fromS2[kRun] = {};
    // [kRun + m]: output j's weight of input j - m; the first kRun are zero (inputs after j).
    alignas(32) float impulse[2 * kRun] = {};
    // Input i's weight in s1 and s2 after the run, and the start state's: {s1 of s1, s1 of s2,
    // s2 of s1, s2 of s2}.
    alignas(32) float toS1[kRun] = {}, toS2[kRun] = {};
    float power[4] = {};

    // Any thread (owned state): the weights for the filter's coefficients and the output
    // low x lowMix + band x bandMix + high x highMix.
    void set(const Svf& f, float lowMix, float bandMix, float highMix) {
        const double a1 = f.a1, a2 = f.a2, a3 = f.a3, k = f.k;
        const double lm = lowMix, bm = bandMix, hm = highMix;
        // s' = A s + B x, out = C s + D x, as Svf::tick computes them.
        const double A[2][2] = {{2 * a1 - 1, -2 * a2}, {2 * a2, 1 - 2 * a3}};
        const double B[2] = {2 * a2, 2 * a3};
        const double C[2] = {lm * a2 + bm * a1 + hm * (-k * a1 - a2), lm * (1 - a3) - bm * a2 + hm * (k * a2 - (1 - a3))};
        const double D = lm * a3 + bm * a2 + hm * (1 - k * a2 - a3);
        auto step = [&A](double (&s)[2]) {
            const double n0 = A[0][0] * s[0] + A[0][1] * s[1];
            const double n1 = A[1][0] * s[0] + A[1][1] * s[1];
            s[0] = n0;
            s[1] = n1;
        };
        auto out = [&C](const double (&s)[2]) { return C[0] * s[0] + C[1] * s[1]; };
        for (int e = 0; e < 2; ++e) {
            double s[2] = {e == 0 ? 1.0 : 0.0, e == 0 ? 0.0 : 1.0};
            for (int j = 0; j < kRun; ++j) {
                (e == 0 ? fromS1 : fromS2)[j] = static_cast<float>(out(s));
                step(s);
            }
            power[e] = static_cast<float>(s[0]);
            power[2 + e] = static_cast<float>(s[1]);
        }
        // An input's response: D at once, then C A^(m-1) B after m steps; its part of the state
        // m + 1 steps on is A^m B.
        std::memset(impulse, 0, sizeof impulse);
        impulse[kRun] = static_cast<float>(D);
        double s[2] = {B[0], B[1]};
        for (int m = 0; m < kRun; ++m) {
            toS1[kRun - 1 - m] = static_cast<float>(s[0]);
            toS2[kRun - 1 - m] = static_cast<float>(s[1]);
            if (m + 1 < kRun) impulse[kRun + m + 1] = static_cast<float>(out(s));
            step(s);
        }
    }

    // Audio thread: y[j] for j < end (1..16), the outputs of the run from f's state (the state
    // at the run's start) with inputs x[0 .. end - 1]. Later lanes of y are written but are not
    // outputs. The sums are those of the whole run, so a run taken in parts gives the same values.
    QV_INLINE void outputs(const Svf& f, const float* x, float* y, int end) const {
        using simd::F8;
        const float s1 = f.s1, s2 = f.s2;
        F8 lo = simd::load(fromS1) * s1 + simd::load(fromS2) * s2;
        F8 hi = simd::load(fromS1 + 8) * s1 + simd::load(fromS2 + 8) * s2;
        const int early = end < 8 ? end : 8;
        for (int i = 0; i < early; ++i) {
            lo += simd::load(impulse + kRun - i) * x[i];
            hi += simd::load(impulse + kRun + 8 - i) * x[i];
        }
        for (int i = 8; i < end; ++i) hi += simd::load(impulse + kRun + 8 - i) * x[i];
        simd::store(y, lo);
        simd::store(y + 8, hi);
    }

    // Audio thread: moves f from the state at the run's start to the state after its 16 inputs x.
    QV_INLINE void finish(Svf& f, const float* x) const {
        using simd::F8;
        const float s1 = f.s1, s2 = f.s2;
        const F8 xLo = simd::load(x), xHi = simd::load(x + 8);
        const F8 p1 = xLo * simd::load(toS1) + xHi * simd::load(toS1 + 8);
        const F8 p2 = xLo * simd::load(toS2) + xHi * simd::load(toS2 + 8);
        f.s1 = (power[0] * s1 + power[1] * s2) + sumLanes(p1);
        f.s2 = (power[2] * s1 + power[3] * s2) + sumLanes(p2);
    }

private:
    // The lanes' sum in one fixed order.
    QV_INLINE static float sumLanes(simd::F8 p) {
        return ((p[0] + p[4]) + (p[2] + p[6])) + ((p[1] + p[5]) + (p[3] + p[7]));
    }
};

}  // namespace qv
