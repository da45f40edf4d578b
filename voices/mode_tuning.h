// Tuning a bank of two-pole resonators in one pass: angles, cosines, coefficients and noise normalisers of every mode.
#pragma once

#include "voices/body.h"

namespace qv::body {

// Audio thread: body::tune for modes[0..count), mode i at
// min(top, base x its ratio) Hz, with the same values; where `cosines` is given, cosines[i] is
// the cosine of mode i's angle as std::cos gives it. Four modes at a time where the processor
// has AVX2 and FMA.
void tuneModes(Resonator (&modes)[BodyState::kMaxModes], int count, double base, double top, float rate,
               float* cosines = nullptr);

// Audio thread: tuneModes, and each mode's noise normaliser (noiseNormaliser of its radius and
// the cosine of its angle), in one pass.
void tuneModesForNoise(Resonator (&modes)[BodyState::kMaxModes], int count, double base, double top, float rate);

// Any thread: the square root of the inverse of a resonator's noise power gain, from its radius
// and the cosine of its angle: noise in at this gain, unit power out.
float noiseNormaliser(float r, float cosine);

// Any thread: out[i] = std::cos(x[i]) for i < count, by the vector path where the processor has
// AVX2 and FMA (the same values, which the tests hold it to).
void cosines(const float* x, float* out, int count);

}  // namespace qv::body
