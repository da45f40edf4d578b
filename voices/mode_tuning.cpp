// Tuning a bank of resonators (and the Tube's noise normalisers): the plain loop, and a vector one whose cosine is the C library's.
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
// The C library's single-precision cosine on processors with FMA, for G vectors of four lanes
// side by side (their steps interleaved, so the long chain of each overlaps the others'): the
// argument in double, reduced by the nearest multiple of pi / 2 (one fused step), the cosine or
// sine polynomial of the quadrant in fused steps, rounded once to float. Its constants, steps
// and order are the library's, so are its values; lanes below 2^-12 give 1 as it does, and lanes
// at or beyond 120 (or not numbers) are left to the library: bit l of outside[g] marks lane l.
template <int G>
QV_TARGET_AVX2 QV_INLINE void cosLanesAvx2(const __m128* y, __m128* result, int* outside) {
    __m256d x[G], z[G], z2[G], cosine[G], sine[G];
    __m128i quadrant[G];
    for (int g = 0; g < G; ++g) {
        x[g] = _mm256_cvtps_pd(y[g]);
        const __m256d scaled = _mm256_mul_pd(x[g], _mm256_set1_pd(0x1.45f306dc9c883p+23));  // 2^24 x 2 / pi
        quadrant[g] = _mm_srai_epi32(_mm_add_epi32(_mm256_cvttpd_epi32(scaled), _mm_set1_epi32(0x800000)), 24);
    }
    // Quadrant 0 in every lane (angles within pi / 4 of 0, as most modes' are) leaves the
    // argument as it is (x - 0 x pi / 2 is x, zeros keeping their signs) and takes the cosine
    // polynomial alone: what the steps and the choice of quadrants below give there.
    bool firstQuadrant = true;
    for (int g = 0; g < G; ++g) firstQuadrant = firstQuadrant && _mm_testz_si128(quadrant[g], quadrant[g]);
    for (int g = 0; g < G; ++g) {
        z[g] = firstQuadrant ? x[g] : _mm256_fnmadd_pd(_mm256_cvtepi32_pd(quadrant[g]), _mm256_set1_pd(0x1.921fb54442d18p+0), x[g]);
        z2[g] = _mm256_mul_pd(z[g], z[g]);
    }
    for (int g = 0; g < G; ++g) {
        // cos z = 1 - z^2 / 2 + ..., in pairs of terms.
        const __m256d z4 = _mm256_mul_pd(z2[g], z2[g]);
        const __m256d low = _mm256_fmadd_pd(z2[g], _mm256_set1_pd(-0x1.ffffffd0c621cp-2), _mm256_set1_pd(1.0));
        const __m256d high =
            _mm256_fmadd_pd(z2[g], _mm256_set1_pd(0x1.99343027bf8c3p-16), _mm256_set1_pd(-0x1.6c087e89a359dp-10));
        const __m256d z6 = _mm256_mul_pd(z4, z2[g]);
        const __m256d mid = _mm256_fmadd_pd(z4, _mm256_set1_pd(0x1.55553e1068f19p-5), low);
        cosine[g] = _mm256_fmadd_pd(high, z6, mid);
    }
    if (!firstQuadrant) {
        for (int g = 0; g < G; ++g) {
            // sin z = z - z^3 / 6 + ...
            const __m256d z3 = _mm256_mul_pd(z2[g], z[g]);
            const __m256d z5 = _mm256_mul_pd(z3, z2[g]);
            const __m256d tail =
                _mm256_fmadd_pd(z2[g], _mm256_set1_pd(-0x1.994eb3774cf24p-13), _mm256_set1_pd(0x1.1107605230bc4p-7));
            const __m256d head = _mm256_fmadd_pd(z3, _mm256_set1_pd(-0x1.555545995a603p-3), z[g]);
            sine[g] = _mm256_fmadd_pd(tail, z5, head);
        }
        for (int g = 0; g < G; ++g) {
            // Quadrants 0..3 of the turn: cos, -sin, -cos, sin (the negations are exact).
            const __m256i wide = _mm256_cvtepi32_epi64(quadrant[g]);
            const __m256d odd = _mm256_castsi256_pd(_mm256_slli_epi64(wide, 63));
            const __m256d negative = _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_add_epi64(wide, _mm256_set1_epi64x(1)), 62));
            cosine[g] = _mm256_xor_pd(_mm256_blendv_pd(cosine[g], sine[g], odd), _mm256_and_pd(negative, _mm256_set1_pd(-0.0)));
        }
    }
    for (int g = 0; g < G; ++g) {
        const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), y[g]);
        result[g] = _mm_blendv_ps(_mm256_cvtpd_ps(cosine[g]), _mm_set1_ps(1.0f), _mm_cmplt_ps(magnitude, _mm_set1_ps(0x1p-12f)));
        outside[g] = _mm_movemask_ps(_mm_cmp_ps(magnitude, _mm_set1_ps(120.0f), _CMP_NLT_UQ));
    }
}

// The library's cosine for the lanes cosLanesAvx2 left to it.
QV_INLINE void finishOutside(const float* x, float* out, int outside) {
    for (int l = 0; l < 4; ++l)
        if (outside & (1 << l)) out[l] = std::cos(x[l]);
}

QV_TARGET_AVX2 void cosinesAvx2(const float* x, float* out, int count) {
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128 y[2] = {_mm_loadu_ps(x + i), _mm_loadu_ps(x + i + 4)};
        __m128 c[2];
        int outside[2];
        cosLanesAvx2<2>(y, c, outside);
        _mm_storeu_ps(out + i, c[0]);
        _mm_storeu_ps(out + i + 4, c[1]);
        if (outside[0] | outside[1]) {
            finishOutside(x + i, out + i, outside[0]);
            finishOutside(x + i + 4, out + i + 4, outside[1]);
        }
    }
    for (; i < count; ++i) out[i] = std::cos(x[i]);
}

// x rounded on its own, in its register: no multiply-add is formed from it.
QV_TARGET_AVX2 QV_INLINE __m256d unfusedAvx2(__m256d x) {
    asm("" : "+x"(x));
    return x;
}

// noiseNormaliser for four modes from their radii and cosines, step for step (no multiply-add
// is formed).
QV_TARGET_AVX2 QV_INLINE __m128 noiseNormalisersAvx2(__m128 r, __m128 c) {
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d radius = _mm256_cvtps_pd(r), cosine = _mm256_cvtps_pd(c);
    const __m256d r2 = unfusedAvx2(_mm256_mul_pd(radius, radius));
    const __m256d sum = _mm256_add_pd(one, r2);
    const __m256d square = unfusedAvx2(_mm256_mul_pd(sum, sum));
    const __m256d cross = unfusedAvx2(_mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(_mm256_set1_pd(4.0), r2), cosine), cosine));
    const __m256d power = _mm256_div_pd(_mm256_mul_pd(_mm256_sub_pd(one, r2), _mm256_sub_pd(square, cross)), sum);
    // std::max(0.0, power): power where 0 < power, else 0.
    const __m256d kept = _mm256_and_pd(power, _mm256_cmp_pd(_mm256_setzero_pd(), power, _CMP_LT_OQ));
    return _mm256_cvtpd_ps(_mm256_sqrt_pd(kept));
}

// tunePlain on G groups of four modes, and where kNormalise each mode's noise normaliser; every
// step gives the scalar one's value (no multiply-add is formed where the plain loop has none).
template <int G, bool kNormalise>
QV_TARGET_AVX2 QV_INLINE void tuneGroupsAvx2(Resonator* modes, int count, double base, double top, float rate, float* cosines) {
    // Lanes past count compute from the unused modes' fields and are not stored.
    alignas(16) float w[4 * G], c[4 * G], a1[4 * G], a2[4 * G], normaliser[4 * G];
    __m128 ratio[G], radius[G];
    for (int g = 0; g < G; ++g) {
        const Resonator* m = modes + 4 * g;
        ratio[g] = _mm_setr_ps(m[0].ratio, m[1].ratio, m[2].ratio, m[3].ratio);
        radius[g] = _mm_setr_ps(m[0].r, m[1].r, m[2].r, m[3].r);
    }
    const __m256d baseV = _mm256_set1_pd(base), topV = _mm256_set1_pd(top);
    const __m256d twoPi = _mm256_set1_pd(kTwoPi), rateV = _mm256_set1_pd(static_cast<double>(rate));
    __m128 angle[G], cosine[G];
    int outside[G];
    for (int g = 0; g < G; ++g) {
        const __m256d f = _mm256_min_pd(_mm256_mul_pd(baseV, _mm256_cvtps_pd(ratio[g])), topV);
        angle[g] = _mm256_cvtpd_ps(_mm256_div_pd(_mm256_mul_pd(twoPi, f), rateV));
        _mm_store_ps(w + 4 * g, angle[g]);
    }
    cosLanesAvx2<G>(angle, cosine, outside);
    for (int g = 0; g < G; ++g) {
        _mm_store_ps(c + 4 * g, cosine[g]);
        if (outside[g]) {
            finishOutside(w + 4 * g, c + 4 * g, outside[g]);
            cosine[g] = _mm_load_ps(c + 4 * g);
        }
        const __m128 r = radius[g];
        const __m128 first = _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(2.0f), r), cosine[g]);
        const __m128 second = simd::rounded(_mm_mul_ps(r, r));
        const __m128 bound = _mm_sub_ps(_mm_add_ps(_mm_set1_ps(1.0f), second), _mm_set1_ps(kMargin));
        const __m128 below = _mm_xor_ps(bound, _mm_set1_ps(-0.0f));
        // std::clamp: below the lower bound gives it, else above the upper gives that.
        __m128 clamped = _mm_blendv_ps(first, bound, _mm_cmplt_ps(bound, first));
        clamped = _mm_blendv_ps(clamped, below, _mm_cmplt_ps(first, below));
        _mm_store_ps(a1 + 4 * g, clamped);
        _mm_store_ps(a2 + 4 * g, second);
        if constexpr (kNormalise) _mm_store_ps(normaliser + 4 * g, noiseNormalisersAvx2(r, cosine[g]));
    }
    for (int i = 0; i < count; ++i) {
        modes[i].w = w[i];
        modes[i].a1 = a1[i];
        modes[i].a2 = a2[i];
        if constexpr (kNormalise) modes[i].normaliser = normaliser[i];
        if (cosines) cosines[i] = c[i];
    }
}

template <bool kNormalise>
QV_TARGET_AVX2 void tuneAvx2(Resonator* modes, int count, double base, double top, float rate, float* cosines) {
    static_assert(BodyState::kMaxModes == 12);
    if (count <= 4) return tuneGroupsAvx2<1, kNormalise>(modes, count, base, top, rate, cosines);
    if (count <= 8) return tuneGroupsAvx2<2, kNormalise>(modes, count, base, top, rate, cosines);
    tuneGroupsAvx2<3, kNormalise>(modes, count, base, top, rate, cosines);
}
#endif

}  // namespace

void tuneModes(Resonator (&modes)[BodyState::kMaxModes], int count, double base, double top, float rate, float* cosines) {
    count = std::clamp(count, 0, static_cast<int>(BodyState::kMaxModes));
#if QV_HAS_AVX2_PATH
    if (useAvx2()) return tuneAvx2<false>(modes, count, base, top, rate, cosines);
#endif
    tunePlain(modes, count, base, top, rate, cosines);
}

void tuneModesForNoise(Resonator (&modes)[BodyState::kMaxModes], int count, double base, double top, float rate) {
    count = std::clamp(count, 0, static_cast<int>(BodyState::kMaxModes));
#if QV_HAS_AVX2_PATH
    if (useAvx2()) return tuneAvx2<true>(modes, count, base, top, rate, nullptr);
#endif
    float c[BodyState::kMaxModes];
    tunePlain(modes, count, base, top, rate, c);
    for (int i = 0; i < count; ++i) modes[i].normaliser = noiseNormaliser(modes[i].r, c[i]);
}

float noiseNormaliser(float r, float cosine) {
    const double r2 = static_cast<double>(r) * r;
    const double c = cosine;
    const double power = (1 - r2) * ((1 + r2) * (1 + r2) - 4 * r2 * c * c) / (1 + r2);
    return static_cast<float>(std::sqrt(std::max(0.0, power)));
}

void cosines(const float* x, float* out, int count) {
#if QV_HAS_AVX2_PATH
    if (useAvx2()) return cosinesAvx2(x, out, count);
#endif
    for (int i = 0; i < count; ++i) out[i] = std::cos(x[i]);
}

}  // namespace qv::body
