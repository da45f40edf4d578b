// Tuning a bank of resonators: the plain loop, and a vector one whose cosine is the C library's.
#include "voices/mode_tuning.h"

#if QV_HAS_AVX2_PATH
#include <immintrin.h>
#endif

namespace qv::body {

namespace {

// The difference kept between |a1| and 1 + a2: two steps of 1 + a2's spacing (see tune).
constexpr float kMargin = 2.4e-7f;

// One mode as tune() sets it, its cosine kept.
QV_INLINE float tuneOne(Resonator& m, double f, float rate) {
    m.w = static_cast<float>(kTwoPi * f / rate);
    const float c = std::cos(m.w);
    m.a1 = 2 * m.r * c;
    m.a2 = m.r * m.r;
    const float bound = 1.0f + m.a2 - kMargin;
    m.a1 = std::clamp(m.a1, -bound, bound);
    return c;
}

void tunePlain(Resonator* modes, int count, double base, double top, float rate, float* cosines) {
    for (int i = 0; i < count; ++i) {
        const float c = tuneOne(modes[i], std::min(top, base * modes[i].ratio), rate);
        if (cosines) cosines[i] = c;
    }
}

#if QV_HAS_AVX2_PATH
// The C library's single-precision cosine on processors with FMA, four lanes at a time: the
// argument in double, reduced by the nearest multiple of pi / 2 (one fused step), the cosine or
// sine polynomial of the quadrant in fused steps, rounded once to float. Its constants, steps
// and order are the library's, so are its values; lanes below 2^-12 give 1 as it does, and lanes
// at or beyond 120 (or not numbers) are left to the library (`outside` marks them).
QV_TARGET_AVX2 __m128 cos4(__m128 y, int& outside) {
    const __m256d x = _mm256_cvtps_pd(y);
    const __m256d scaled = _mm256_mul_pd(x, _mm256_set1_pd(0x1.45f306dc9c883p+23));  // 2^24 x 2 / pi
    const __m128i quadrant = _mm_srai_epi32(_mm_add_epi32(_mm256_cvttpd_epi32(scaled), _mm_set1_epi32(0x800000)), 24);
    const __m256d z = _mm256_fnmadd_pd(_mm256_cvtepi32_pd(quadrant), _mm256_set1_pd(0x1.921fb54442d18p+0), x);
    const __m256d z2 = _mm256_mul_pd(z, z);
    // cos z = 1 - z^2 / 2 + ..., in pairs of terms.
    const __m256d z4 = _mm256_mul_pd(z2, z2);
    const __m256d low = _mm256_fmadd_pd(z2, _mm256_set1_pd(-0x1.ffffffd0c621cp-2), _mm256_set1_pd(1.0));
    const __m256d high = _mm256_fmadd_pd(z2, _mm256_set1_pd(0x1.99343027bf8c3p-16), _mm256_set1_pd(-0x1.6c087e89a359dp-10));
    const __m256d z6 = _mm256_mul_pd(z4, z2);
    const __m256d mid = _mm256_fmadd_pd(z4, _mm256_set1_pd(0x1.55553e1068f19p-5), low);
    const __m256d cosine = _mm256_fmadd_pd(high, z6, mid);
    // sin z = z - z^3 / 6 + ...
    const __m256d z3 = _mm256_mul_pd(z2, z);
    const __m256d z5 = _mm256_mul_pd(z3, z2);
    const __m256d tail = _mm256_fmadd_pd(z2, _mm256_set1_pd(-0x1.994eb3774cf24p-13), _mm256_set1_pd(0x1.1107605230bc4p-7));
    const __m256d head = _mm256_fmadd_pd(z3, _mm256_set1_pd(-0x1.555545995a603p-3), z);
    const __m256d sine = _mm256_fmadd_pd(tail, z5, head);
    // Quadrants 0..3 of the turn: cos, -sin, -cos, sin (the negations are exact).
    const __m256d odd = _mm256_castsi256_pd(_mm256_cmpeq_epi64(
        _mm256_and_si256(_mm256_cvtepi32_epi64(quadrant), _mm256_set1_epi64x(1)), _mm256_set1_epi64x(1)));
    const __m128i q3 = _mm_and_si128(quadrant, _mm_set1_epi32(3));
    const __m128i negative = _mm_or_si128(_mm_cmpeq_epi32(q3, _mm_set1_epi32(1)), _mm_cmpeq_epi32(q3, _mm_set1_epi32(2)));
    const __m256d signBit = _mm256_and_pd(_mm256_castsi256_pd(_mm256_cvtepi32_epi64(negative)), _mm256_set1_pd(-0.0));
    const __m256d value = _mm256_xor_pd(_mm256_blendv_pd(cosine, sine, odd), signBit);
    __m128 result = _mm256_cvtpd_ps(value);
    const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), y);
    result = _mm_blendv_ps(result, _mm_set1_ps(1.0f), _mm_cmplt_ps(magnitude, _mm_set1_ps(0x1p-12f)));
    outside = _mm_movemask_ps(_mm_cmp_ps(magnitude, _mm_set1_ps(120.0f), _CMP_NLT_UQ));
    return result;
}

// The library's cosine for the lanes cos4 left to it.
QV_INLINE void finishOutside(const float* x, float* out, int outside) {
    for (int l = 0; l < 4; ++l)
        if (outside & (1 << l)) out[l] = std::cos(x[l]);
}

QV_TARGET_AVX2 void cosinesAvx2(const float* x, float* out, int count) {
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        int outside;
        _mm_storeu_ps(out + i, cos4(_mm_loadu_ps(x + i), outside));
        if (outside) finishOutside(x + i, out + i, outside);
    }
    for (; i < count; ++i) out[i] = std::cos(x[i]);
}

// tunePlain four modes at a time; every step is the scalar one (no multiply-add is formed where
// the plain loop has none).
QV_TARGET_AVX2 void tuneAvx2(Resonator* modes, int count, double base, double top, float rate, float* cosines) {
    constexpr int kMax = BodyState::kMaxModes;
    alignas(16) float ratio[kMax] = {}, radius[kMax] = {}, w[kMax], c[kMax], a1[kMax], a2[kMax];
    for (int i = 0; i < count; ++i) {
        ratio[i] = modes[i].ratio;
        radius[i] = modes[i].r;
    }
    const __m256d baseV = _mm256_set1_pd(base), topV = _mm256_set1_pd(top);
    const __m256d twoPi = _mm256_set1_pd(kTwoPi), rateV = _mm256_set1_pd(static_cast<double>(rate));
    for (int i = 0; i < count; i += 4) {
        const __m256d f = _mm256_min_pd(_mm256_mul_pd(baseV, _mm256_cvtps_pd(_mm_load_ps(ratio + i))), topV);
        const __m128 angle = _mm256_cvtpd_ps(_mm256_div_pd(_mm256_mul_pd(twoPi, f), rateV));
        int outside;
        __m128 cosine = cos4(angle, outside);
        _mm_store_ps(w + i, angle);
        if (outside) {
            _mm_store_ps(c + i, cosine);
            finishOutside(w + i, c + i, outside);
            cosine = _mm_load_ps(c + i);
        }
        const __m128 r = _mm_load_ps(radius + i);
        const __m128 first = _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(2.0f), r), cosine);
        const __m128 second = simd::rounded(_mm_mul_ps(r, r));
        const __m128 bound = _mm_sub_ps(_mm_add_ps(_mm_set1_ps(1.0f), second), _mm_set1_ps(kMargin));
        const __m128 below = _mm_xor_ps(bound, _mm_set1_ps(-0.0f));
        // std::clamp: below the lower bound gives it, else above the upper gives that.
        __m128 clamped = _mm_blendv_ps(first, bound, _mm_cmplt_ps(bound, first));
        clamped = _mm_blendv_ps(clamped, below, _mm_cmplt_ps(first, below));
        _mm_store_ps(c + i, cosine);
        _mm_store_ps(a1 + i, clamped);
        _mm_store_ps(a2 + i, second);
    }
    for (int i = 0; i < count; ++i) {
        modes[i].w = w[i];
        modes[i].a1 = a1[i];
        modes[i].a2 = a2[i];
        if (cosines) cosines[i] = c[i];
    }
}
#endif

}  // namespace

void tuneModes(Resonator* modes, int count, double base, double top, float rate, float* cosines) {
    count = std::clamp(count, 0, static_cast<int>(BodyState::kMaxModes));
#if QV_HAS_AVX2_PATH
    if (useAvx2()) return tuneAvx2(modes, count, base, top, rate, cosines);
#endif
    tunePlain(modes, count, base, top, rate, cosines);
}

void cosines(const float* x, float* out, int count) {
#if QV_HAS_AVX2_PATH
    if (useAvx2()) return cosinesAvx2(x, out, count);
#endif
    for (int i = 0; i < count; ++i) out[i] = std::cos(x[i]);
}

}  // namespace qv::body
