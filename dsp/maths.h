// Small maths every stage shares: pi, one-pole lowpass coefficients and decibels.
#pragma once

#include <cmath>
#include <numbers>

namespace qv {

inline constexpr double kPi = std::numbers::pi;
inline constexpr double kTwoPi = 2 * std::numbers::pi;
inline constexpr float kPiF = std::numbers::pi_v<float>;
inline constexpr float kTwoPiF = 2 * std::numbers::pi_v<float>;

// Any thread. The step of the one-pole lowpass y += step * (x - y) whose cutoff is `radians` per
// sample (2 pi f / rate): 1 - e^-radians.
inline float onePoleStep(float radians) { return 1 - std::exp(-radians); }
// Any thread. The same for a cutoff in Hz at a sample rate.
inline float onePoleStep(float hz, float sampleRate) { return onePoleStep(kTwoPiF * hz / sampleRate); }
// Any thread. What that lowpass keeps of its state each sample: e^(-2 pi f / rate), 1 - step.
inline float onePoleKeep(float hz, float sampleRate) { return std::exp(-(kTwoPiF * hz / sampleRate)); }
// Any thread. The per-sample factor of a follower with a time constant in seconds (1/e after it).
inline float timeConstantKeep(float seconds, float sampleRate) { return std::exp(-1 / (seconds * sampleRate)); }

// Any thread. Decibels to a gain factor and back.
inline float dbToGain(float db) { return std::pow(10.0f, db / 20); }
inline float gainToDb(float gain) { return 20 * std::log10(gain); }

}  // namespace qv
