// A tanh for the saturation stages: within a few float steps of std::tanh, at a fraction of its cost; and over blocks.
#pragma once

#include <cmath>

namespace qv {

// Audio thread. Odd series near zero, 1 - 2 / (e^2|x| + 1) beyond, exactly +-1 from |x| = 9 on
// (where tanh rounds to 1 in float anyway); NaN stays NaN.
inline float fastTanh(float x) {
    const float ax = std::fabs(x);
    if (ax < 0.25f) {
        const float x2 = x * x;
        // tanh x = x - x^3/3 + 2x^5/15 - 17x^7/315 + 62x^9/2835 - 1382x^11/155925 + ...
        return x * (1 + x2 * (-1.0f / 3 + x2 * (2.0f / 15 + x2 * (-17.0f / 315 + x2 * (62.0f / 2835 +
                                                                                     x2 * (-1382.0f / 155925))))));
    }
    if (ax < 9) return std::copysign(1 - 2 / (std::exp(2 * ax) + 1), x);
    if (ax >= 9) return std::copysign(1.0f, x);
    return x;
}

// Audio thread: x[i] = tanh(gain x[i]) x post for a block, eight lanes at a time (the vector tanh
// of dsp/vector_maths.h, within a few float steps of fastTanh).
void scaledTanh(float* x, int n, float gain, float post);

}  // namespace qv
