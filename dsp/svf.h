// The trapezoidal (zero-delay feedback) state-variable filter shared by voices and pad chains.
#pragma once

#include <algorithm>
#include <cmath>

#include "dsp/maths.h"

namespace qv {

struct Svf {
    // Highest cutoff as a fraction of the sample rate: the tangent warps too hard above it.
    static constexpr float kMaxCutoff = 0.45f;

    float a1 = 0, a2 = 0, a3 = 0;
    float k = 2;  // damping, 1 / Q
    float s1 = 0, s2 = 0;

    struct Out {
        float low, band, high;
    };

    // Any thread: coefficients for a cutoff in Hz (limited to 0..0.45 x rate) and damping k > 0.
    // The signal state is kept.
    void set(float cutoff, float damping, float sampleRate) {
        const double limit = static_cast<double>(kMaxCutoff) * sampleRate;
        const double fc = cutoff > 0 ? std::min(static_cast<double>(cutoff), limit) : 0.0;
        const double g = std::tan(kPi * fc / sampleRate);
        const double c1 = 1.0 / (1.0 + g * (g + damping));
        k = damping;
        a1 = static_cast<float>(c1);
        a2 = static_cast<float>(g * c1);
        a3 = static_cast<float>(g * g * c1);
    }

    // Any thread (owned state): clears the signal state, keeps the coefficients.
    void reset() { s1 = s2 = 0; }

    // Audio thread: one sample through the filter.
    Out tick(float x) {
        const float m3 = x - s2;
        const float m1 = a1 * s1 + a2 * m3;
        const float m2 = s2 + a2 * s1 + a3 * m3;
        s1 = 2 * m1 - s1;
        s2 = 2 * m2 - s2;
        return {m2, m1, x - k * m1 - m2};
    }
};

}  // namespace qv
