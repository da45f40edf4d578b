// Exponentials, logarithms and tanh on eight-lane vectors, to within a few float steps of the
// standard library's, for loops that need one per sample.
#pragma once

#include <cstring>

#include "dsp/simd.h"

namespace qv::simd {

// floor(x + 0.5) for |x| < 2^22, as a float (rounds halves to even; no SSE4.1 needed).
QV_INLINE F8 roundNearest(F8 x) {
    const F8 magic = splat(12582912.0f);  // 1.5 x 2^23: adding it leaves the integer in the mantissa
    return (x + magic) - magic;
}

QV_INLINE I8 bitsOf(F8 x) {
    I8 bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}
QV_INLINE F8 floatsOf(I8 bits) {
    F8 x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}
QV_INLINE F8 abs(F8 x) { return floatsOf(bitsOf(x) & 0x7fffffff); }
QV_INLINE F8 max(F8 a, F8 b) { return a > b ? a : b; }
QV_INLINE F8 min(F8 a, F8 b) { return a < b ? a : b; }
QV_INLINE F8 select(I8 mask, F8 yes, F8 no) { return floatsOf((bitsOf(yes) & mask) | (bitsOf(no) & ~mask)); }

// 2^x, relative error below 2e-7 for -126 <= x <= 126 (x is clamped there; NaN is not expected).
QV_INLINE F8 exp2(F8 x) {
    x = x < splat(-126.0f) ? splat(-126.0f) : x;
    x = x > splat(126.0f) ? splat(126.0f) : x;
    const F8 whole = roundNearest(x);
    const F8 f = x - whole;  // -0.5 .. 0.5
    // 2^f = e^(f ln 2) by its Taylor series to the 7th power (remainder below 5e-9).
    F8 p = splat(1.5252734e-5f);
    p = p * f + splat(1.5403530e-4f);
    p = p * f + splat(1.3333558e-3f);
    p = p * f + splat(9.6181291e-3f);
    p = p * f + splat(5.5504109e-2f);
    p = p * f + splat(2.4022651e-1f);
    p = p * f + splat(6.9314718e-1f);
    p = p * f + splat(1.0f);
    const I8 scale = (__builtin_convertvector(whole, I8) + 127) << 23;
    return p * floatsOf(scale);
}

// e^x for |x| < 87.
QV_INLINE F8 exp(F8 x) { return exp2(x * 1.44269504f); }

// log2 x for positive normal x (0, denormals, infinities and NaN are not expected).
QV_INLINE F8 log2(F8 x) {
    const I8 bits = bitsOf(x);
    I8 exponent = ((bits >> 23) & 0xff) - 127;
    F8 m = floatsOf((bits & 0x007fffff) | 0x3f800000);  // 1 .. 2
    // Centre the mantissa on 1: sqrt(1/2) .. sqrt(2).
    const I8 high = m > splat(1.41421356f);
    m = select(high, m * 0.5f, m);
    exponent -= high;  // the mask is -1 where true
    // ln m = 2 atanh(s), s = (m - 1) / (m + 1), |s| < 0.172: its odd series to the 9th power.
    const F8 s = (m - 1.0f) / (m + 1.0f);
    const F8 s2 = s * s;
    F8 p = splat(1.0f / 9);
    p = p * s2 + splat(1.0f / 7);
    p = p * s2 + splat(1.0f / 5);
    p = p * s2 + splat(1.0f / 3);
    p = p * s2 + splat(1.0f);
    return __builtin_convertvector(exponent, F8) + (s * p) * 2.88539008f;  // 2 / ln 2
}

// The same tanh as fastTanh (dsp/fast_tanh.h): odd series below 0.25, 1 - 2 / (e^2|x| + 1) up to
// 9, exactly +-1 beyond; NaN stays NaN.
QV_INLINE F8 tanh(F8 x) {
    const I8 sign = bitsOf(x) & static_cast<int32_t>(0x80000000u);
    const F8 ax = floatsOf(bitsOf(x) & 0x7fffffff);
    const F8 x2 = x * x;
    F8 series = splat(-1382.0f / 155925);
    series = series * x2 + splat(62.0f / 2835);
    series = series * x2 + splat(-17.0f / 315);
    series = series * x2 + splat(2.0f / 15);
    series = series * x2 + splat(-1.0f / 3);
    series = x * (series * x2 + splat(1.0f));
    const F8 far = 1.0f - 2.0f / (exp(2.0f * (ax < splat(9.0f) ? ax : splat(9.0f))) + 1.0f);
    const F8 signedFar = floatsOf(bitsOf(ax < splat(9.0f) ? far : splat(1.0f)) | sign);
    const F8 result = select(ax < splat(0.25f), series, signedFar);
    return select(x == x, result, x);
}

}  // namespace qv::simd
