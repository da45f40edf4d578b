// Exponentials, logarithms and tanh on eight-lane vectors, to within a few float steps of the
// standard library's, for loops that need one per sample.
#pragma once

#include <cstdint>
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

// The odd series of tanh x, which tanh below takes where |x| < 0.25.
QV_INLINE F8 tanhSeries(F8 x) {
    const F8 x2 = x * x;
    F8 series = splat(-1382.0f / 155925);
    series = series * x2 + splat(62.0f / 2835);
    series = series * x2 + splat(-17.0f / 315);
    series = series * x2 + splat(2.0f / 15);
    series = series * x2 + splat(-1.0f / 3);
    return x * (series * x2 + splat(1.0f));
}

// The same tanh as fastTanh (dsp/fast_tanh.h): odd series below 0.25, 1 - 2 / (e^2|x| + 1) up to
// 9, exactly +-1 beyond; NaN stays NaN.
QV_INLINE F8 tanh(F8 x) {
    const I8 sign = bitsOf(x) & static_cast<int32_t>(0x80000000u);
    const F8 ax = floatsOf(bitsOf(x) & 0x7fffffff);
    const F8 series = tanhSeries(x);
    const F8 far = 1.0f - 2.0f / (exp(2.0f * (ax < splat(9.0f) ? ax : splat(9.0f))) + 1.0f);
    const F8 signedFar = floatsOf(bitsOf(ax < splat(9.0f) ? far : splat(1.0f)) | sign);
    const F8 result = select(ax < splat(0.25f), series, signedFar);
    return select(x == x, result, x);
}

// tanh above, the same results, without the exponential and division when every lane lies
// below 0.25 in size: for signals that are mostly quiet.
QV_INLINE F8 tanhMostlySmall(F8 x) {
    const I8 small = abs(x) < splat(0.25f);
    int32_t all = -1;
    for (int k = 0; k < 8; ++k) all &= small[k];
    return all ? tanhSeries(x) : tanh(x);
}

// The square roots of the lanes, exactly as std::sqrt (one vector instruction where there is one).
QV_INLINE F8 sqrt(F8 x) {
    F8 r;
    for (int k = 0; k < 8; ++k) r[k] = __builtin_sqrtf(x[k]);
    return r;
}

// sin x and cos x for |x| below about 10^4, within a float step or two: the quarter turns taken
// off in three parts, then the odd and even series on -pi/4 .. pi/4.
QV_INLINE void sincos(F8 x, F8& sine, F8& cosine) {
    const F8 quarters = roundNearest(x * 0.636619772f);  // x / (pi / 2)
    const F8 r = ((x - quarters * 1.5703125f) - quarters * 4.837512969970703125e-4f) -
                 quarters * 7.54978995489188216e-8f;
    const F8 z = r * r;
    F8 sr = splat(-1.9515295891e-4f);
    sr = sr * z + splat(8.3321608736e-3f);
    sr = sr * z + splat(-1.6666654611e-1f);
    sr = r + r * z * sr;
    F8 cr = splat(2.443315711809948e-5f);
    cr = cr * z + splat(-1.388731625493765e-3f);
    cr = cr * z + splat(4.166664568298827e-2f);
    cr = (1.0f - 0.5f * z) + z * z * cr;
    // The quarter turn decides which series and which sign: q = 0: (s, c), 1: (c, -s), 2: (-s, -c), 3: (-c, s).
    const I8 q = __builtin_convertvector(quarters, I8) & 3;
    const I8 swap = (q & 1) == 1;
    const F8 s0 = select(swap, cr, sr), c0 = select(swap, sr, cr);
    const I8 negateSine = (q & 2) << 30;
    const I8 negateCosine = ((q + 1) & 2) << 30;
    sine = floatsOf(bitsOf(s0) ^ negateSine);
    cosine = floatsOf(bitsOf(c0) ^ negateCosine);
}

// asin x for -1 <= x <= 1 (NaN stays NaN), within a float step or two: the odd series on
// |x| <= 1/2, and asin x = pi/2 - 2 asin sqrt((1 - |x|) / 2) above, signed.
QV_INLINE F8 asin(F8 x) {
    const I8 sign = bitsOf(x) & static_cast<int32_t>(0x80000000u);
    const F8 ax = abs(x);
    const I8 far = ax > splat(0.5f);
    const F8 z = select(far, 0.5f * (1.0f - ax), ax * ax);
    const F8 r = select(far, sqrt(z), ax);
    F8 p = splat(4.2163199048e-2f);
    p = p * z + splat(2.4181311049e-2f);
    p = p * z + splat(4.5470025998e-2f);
    p = p * z + splat(7.4953002686e-2f);
    p = p * z + splat(1.6666752422e-1f);
    const F8 near = r + r * z * p;
    const F8 result = select(far, 1.57079632679f - 2.0f * near, near);
    return floatsOf(bitsOf(result) | sign);
}

// Four doubles, for the few per-partial sums that have to round as the scalar code does.
using D4 = double __attribute__((vector_size(32)));
using L4 = int64_t __attribute__((vector_size(32)));

QV_INLINE D4 loadDoubles(const double* p) {
    D4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
QV_INLINE void storeDoubles(double* p, D4 v) { std::memcpy(p, &v, sizeof v); }
QV_INLINE D4 splatDouble(double x) { return D4{x, x, x, x}; }
QV_INLINE D4 select(L4 mask, D4 yes, D4 no) {
    L4 y, n;
    std::memcpy(&y, &yes, sizeof y);
    std::memcpy(&n, &no, sizeof n);
    const L4 bits = (y & mask) | (n & ~mask);
    D4 r;
    std::memcpy(&r, &bits, sizeof r);
    return r;
}
QV_INLINE D4 sqrt(D4 x) {
    D4 r;
    for (int k = 0; k < 4; ++k) r[k] = __builtin_sqrt(x[k]);
    return r;
}
// round(x) for |x| < 2^51, and that integer's bits, without SSE4.1.
QV_INLINE D4 roundNearest(D4 x, L4& whole) {
    const D4 magic = splatDouble(6755399441055744.0);  // 1.5 x 2^52
    const D4 t = x + magic;
    L4 bits, magicBits;
    std::memcpy(&bits, &t, sizeof bits);
    std::memcpy(&magicBits, &magic, sizeof magicBits);
    whole = bits - magicBits;
    return t - magic;
}

// e^x for -700 < x < 700, within a double step or so of std::exp: x = n ln 2 + r with ln 2 in
// two parts, e^r by its Taylor series to the 13th power (|r| < 0.35, remainder below 1e-17).
QV_INLINE D4 exp(D4 x) {
    L4 whole;
    const D4 n = roundNearest(x * 1.4426950408889634, whole);
    const D4 r = (x - n * 6.93147180369123816490e-01) - n * 1.90821492927058770002e-10;
    D4 p = splatDouble(1.0 / 6227020800.0);
    p = p * r + 1.0 / 479001600.0;
    p = p * r + 1.0 / 39916800.0;
    p = p * r + 1.0 / 3628800.0;
    p = p * r + 1.0 / 362880.0;
    p = p * r + 1.0 / 40320.0;
    p = p * r + 1.0 / 5040.0;
    p = p * r + 1.0 / 720.0;
    p = p * r + 1.0 / 120.0;
    p = p * r + 1.0 / 24.0;
    p = p * r + 1.0 / 6.0;
    p = p * r + 0.5;
    p = p * r + 1.0;
    p = p * r + 1.0;
    const L4 scaleBits = (whole + 1023) << 52;
    D4 scale;
    std::memcpy(&scale, &scaleBits, sizeof scale);
    return p * scale;
}

// sin x and cos x for |x| below 10^5, within a double step or so: quarter turns off in two
// parts, then the series of the standard kernels on -pi/4 .. pi/4.
QV_INLINE void sincos(D4 x, D4& sine, D4& cosine) {
    L4 whole;
    const D4 n = roundNearest(x * 6.36619772367581382433e-01, whole);
    const D4 r = (x - n * 1.57079632673412561417e+00) - n * 6.07710050650619224932e-11;
    const D4 z = r * r;
    D4 sp = splatDouble(1.58969099521155010221e-10);
    sp = sp * z + -2.50507602534068634195e-08;
    sp = sp * z + 2.75573137070700676789e-06;
    sp = sp * z + -1.98412698298579493134e-04;
    sp = sp * z + 8.33333333332248946124e-03;
    sp = sp * z + -1.66666666666666324348e-01;
    const D4 sr = r + r * z * sp;
    D4 cp = splatDouble(-1.13596475577881948265e-11);
    cp = cp * z + 2.08757232129817482790e-09;
    cp = cp * z + -2.75573143513906633035e-07;
    cp = cp * z + 2.48015872894767294178e-05;
    cp = cp * z + -1.38888888888741095749e-03;
    cp = cp * z + 4.16666666666666019037e-02;
    const D4 cr = (1.0 - 0.5 * z) + z * z * cp;
    const L4 q = whole & 3;
    const L4 swap = (q & 1) == 1;
    const D4 s0 = select(swap, cr, sr), c0 = select(swap, sr, cr);
    const L4 negateSine = (q & 2) << 62;
    const L4 negateCosine = ((q + 1) & 2) << 62;
    L4 sb, cb;
    std::memcpy(&sb, &s0, sizeof sb);
    std::memcpy(&cb, &c0, sizeof cb);
    sb ^= negateSine;
    cb ^= negateCosine;
    std::memcpy(&sine, &sb, sizeof sine);
    std::memcpy(&cosine, &cb, sizeof cosine);
}

}  // namespace qv::simd
