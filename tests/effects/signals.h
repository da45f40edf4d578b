// Small signal helpers shared by the audio tests: tones, noise, levels and sample checks.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

#include "dsp/maths.h"
#include "dsp/rng.h"

namespace qv::test {

inline std::vector<float> sine(double freq, double sampleRate, int frames, float amplitude = 1) {
    std::vector<float> out(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        out[static_cast<size_t>(i)] =
            amplitude * static_cast<float>(std::sin(kTwoPi * freq * i / sampleRate));
    return out;
}

// Deterministic white noise in -amplitude..amplitude (xorshift32).
inline std::vector<float> noise(int frames, float amplitude = 1, uint32_t seed = 0x1234567u) {
    std::vector<float> out(static_cast<size_t>(frames));
    Rng rng(seed);
    for (float& x : out) x = amplitude * (static_cast<float>(rng.nextBits()) * 2.3283064e-10f * 2 - 1);
    return out;
}

inline double rms(const float* x, int n) {
    double sum = 0;
    for (int i = 0; i < n; ++i) sum += static_cast<double>(x[i]) * x[i];
    return n > 0 ? std::sqrt(sum / n) : 0;
}

inline double db(double ratio) { return 20 * std::log10(ratio); }  // in double, for measurements

// Finite and never denormal: what the audio path may hand on.
inline bool clean(float x) { return std::isfinite(x) && (x == 0 || std::abs(x) >= FLT_MIN); }
inline bool allClean(const float* x, int n) {
    for (int i = 0; i < n; ++i)
        if (!clean(x[i])) return false;
    return true;
}

}  // namespace qv::test
