// The Tube model's note start and retuning: harmonics, decay, levels and noise-input normalisers.
#include "voices/tube.h"

#include "voices/mode_tuning.h"

#if QV_HAS_AVX2_PATH
#include <immintrin.h>
#endif

namespace qv {

namespace {

// Noise in, unit power out: the square root of the inverse of a resonator's noise power gain,
// from its radius and the cosine of its angle.
QV_INLINE float noiseNormaliser(float r, float cosine) {
    const double r2 = static_cast<double>(r) * r;
    const double c = cosine;
    const double power = (1 - r2) * ((1 + r2) * (1 + r2) - 4 * r2 * c * c) / (1 + r2);
    return static_cast<float>(std::sqrt(std::max(0.0, power)));
}

#if QV_HAS_AVX2_PATH
// x rounded on its own, in its register: no multiply-add is formed from it.
QV_TARGET_AVX2 QV_INLINE __m256d unfusedAvx2(__m256d x) {
    asm("" : "+x"(x));
    return x;
}

// noiseNormaliser for the harmonics four at a time, step for step (no multiply-add is formed).
QV_TARGET_AVX2 void noiseNormalisersAvx2(Resonator (&modes)[BodyState::kMaxModes], int count, const float* cosines) {
    static_assert(TubeBody::kHarmonics <= 8);
    for (int i = 0; i < count; i += 4) {
        const Resonator* m = modes + i;
        float out[4];
        const __m256d one = _mm256_set1_pd(1.0);
        const __m256d radius = _mm256_cvtps_pd(_mm_setr_ps(m[0].r, m[1].r, m[2].r, m[3].r));
        const __m256d cosine = _mm256_cvtps_pd(_mm_loadu_ps(cosines + i));
        const __m256d r2 = unfusedAvx2(_mm256_mul_pd(radius, radius));
        const __m256d sum = _mm256_add_pd(one, r2);
        const __m256d square = unfusedAvx2(_mm256_mul_pd(sum, sum));
        const __m256d cross = unfusedAvx2(_mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(_mm256_set1_pd(4.0), r2), cosine), cosine));
        const __m256d power = _mm256_div_pd(_mm256_mul_pd(_mm256_sub_pd(one, r2), _mm256_sub_pd(square, cross)), sum);
        // std::max(0.0, power): power where 0 < power, else 0.
        const __m256d kept = _mm256_and_pd(power, _mm256_cmp_pd(_mm256_setzero_pd(), power, _CMP_LT_OQ));
        _mm_storeu_ps(out, _mm256_cvtpd_ps(_mm256_sqrt_pd(kept)));
        for (int l = 0; l < 4 && i + l < count; ++l) modes[i + l].normaliser = out[l];
    }
}
#endif

}  // namespace

bool TubeBody::start(BodyState& s, const Note& note, Strike&) {
    using F = LayerField;
    const double top = static_cast<double>(body::kMaxPartial) * note.sampleRate;
    const float radius = body::decayFactor((1 - note.sound[F::Char]) * 0.05 + 0.004, note.sampleRate);
    int count = 0;
    for (int i = 0; i < BodyState::kMaxModes; ++i) {
        Resonator& m = s.modes[i];
        m = Resonator{};
        if (i < kHarmonics && count == i && kRatios[i] * static_cast<double>(note.sound[F::Tune]) <= top) {
            m.ratio = static_cast<float>(kRatios[i]);
            m.r = radius;
            m.amplitude = 1.6f * std::exp(-1.1f * std::fabs(static_cast<float>(i) - 4 * note.sound[F::Spread]));
            ++count;
        }
    }
    s.modeCount = count;
    pitchMoved(s, note);
    return true;
}

void TubeBody::pitchMoved(BodyState& s, const Note& note) {
    const double top = static_cast<double>(body::kMaxPartial) * note.sampleRate;
    const double base = static_cast<double>(note.sound[LayerField::Tune]) * note.pitchMul;
    const int count = std::min(s.modeCount, kHarmonics);
    float cosines[8] = {};  // two vectors' worth
    body::tuneModes(s.modes, count, base, top, note.sampleRate, cosines);
#if QV_HAS_AVX2_PATH
    if (useAvx2()) return noiseNormalisersAvx2(s.modes, count, cosines);
#endif
    for (int i = 0; i < count; ++i) s.modes[i].normaliser = noiseNormaliser(s.modes[i].r, cosines[i]);
}

}  // namespace qv
