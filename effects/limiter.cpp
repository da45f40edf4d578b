// The limiter: inter-sample peak estimate (or 4x true-peak detection), gains written ahead into a ring, attack within the look-ahead.
#include "effects/limiter.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "dsp/maths.h"
#include "dsp/vector_maths.h"
#include "effects/line.h"

namespace qv {

namespace {
constexpr int kMask = Limiter::kRing - 1;
// Kaiser window shapes of the true-peak interpolators: the long one's narrow transition at the
// Nyquist frequency estimates the band-limited signal within a few hundredths of a dB; the short
// one, like the usual 4x meters, also lets through some of the images above it and reads higher
// on signals with much energy near the Nyquist frequency.
constexpr double kLongKaiserBeta = 10.0;
constexpr double kShortKaiserBeta = 8.0;
// True peaks are held this much under the ceiling (0.15 dB): the gain moving across the
// interpolator's span, and interpolators other than this one, may read a little higher.
constexpr float kTruePeakMargin = 0.98288f;

// The smallest of count values from p on, and `least`, eight at a time (min is exact, so the
// order of the comparisons changes nothing).
QV_INLINE float minOf(const float* p, int count, float least) {
    int i = 0;
    if (count >= 8) {
        simd::F8 m = simd::load(p);
        for (i = 8; i + 8 <= count; i += 8) m = simd::min(m, simd::load(p + i));
        m = simd::min(m, simd::load(p + count - 8));  // the last eight, overlapping
        for (int k = 0; k < 8; ++k) least = std::min(least, m[k]);
        return least;
    }
    for (; i < count; ++i) least = std::min(least, p[i]);
    return least;
}

// The smallest of gains[from .. from + count - 1] around the ring, and 1.
QV_INLINE float windowMin(const float* gains, int from, int count) {
    const int firstPart = std::min(count, Limiter::kRing - from);
    return minOf(gains, count - firstPart, minOf(gains + from, firstPart, 1.0f));
}

// The envelope's step toward its target, written once for the loop and the quiet path so
// that both round it alike (fused or not, as the build decides).
QV_INLINE float envelopeStep(float envelope, float target, float keep) {
    return envelope + (target - envelope) * (1 - keep);
}

// Audio thread: count values (at most the ring) into the ring from `at` on, wrapping; and count
// copies of one value.
QV_INLINE void copyRing(float* ring, int at, const float* values, int count) {
    const int first = std::min(count, Limiter::kRing - at);
    engine::copyFloats(ring + at, values, first);
    engine::copyFloats(ring, values + first, count - first);
}
QV_INLINE void fillRing(float* ring, int at, float value, int count) {
    const int first = std::min(count, Limiter::kRing - at);
    std::fill(ring + at, ring + at + first, value);
    std::fill(ring, ring + (count - first), value);
}

// The zeroth-order modified Bessel function of the first kind, by its power series.
double besselI0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 40; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
        if (term < 1e-12 * sum) break;
    }
    return sum;
}
}  // namespace

int Limiter::outputDelayFor(float sampleRate) {
    const double samples = std::floor(static_cast<double>(sampleRate) * 0.0015);
    return static_cast<int>(std::clamp(std::isnan(samples) ? 8.0 : samples, 8.0, 511.0));
}

void Limiter::prepare(float sampleRate) {
    sampleRate_ = sampleRate;
    const int delay = outputDelayFor(sampleRate);
    if (delay != outputDelay_) {
        outputDelay_ = delay;
        prepareInterpolators();
    }
    reset();
}

void Limiter::Interpolator::design(int halfLength, double beta) {
    half = std::clamp(halfLength, 1, kMaxTruePeakHalf);
    const double window = besselI0(beta);
    for (int k = 0; k < kOversampling - 1; ++k) {
        const double phase = static_cast<double>(k + 1) / kOversampling;
        double weights[2 * kMaxTruePeakHalf] = {};
        double sum = 0;
        for (int i = 0; i < 2 * half; ++i) {
            const double t = static_cast<double>(i - half + 1) - phase;  // from the point to the sample
            const double x = t / (half + 1);
            weights[i] = std::sin(kPi * t) / (kPi * t) * besselI0(beta * std::sqrt(std::max(0.0, 1 - x * x))) / window;
            sum += weights[i];
        }
        // Unity gain at DC, so a constant signal is estimated as itself.
        for (int i = 0; i < 2 * kMaxTruePeakHalf; ++i) taps[k][i] = i < 2 * half ? static_cast<float>(weights[i] / sum) : 0;
    }
}

QV_INLINE float Limiter::Interpolator::peakAt(const float* history, int centre) const {
    const int first = centre - half + 1;
    float peak = std::abs(history[centre & kMask]);
    for (int k = 0; k < kOversampling - 1; ++k) {
        const float* weights = taps[k];
        float point = 0;
        for (int i = 0; i < 2 * half; ++i) point += weights[i] * history[(first + i) & kMask];
        peak = std::max(peak, std::abs(point));
    }
    return peak;
}

QV_INLINE float Limiter::truePeakAt(const float* history, int centre) const {
    return std::max(long_.peakAt(history, centre), short_.peakAt(history, centre));
}

void Limiter::prepareInterpolators() {
    // A true peak is found `half` samples after its centre, and its gain is then written from
    // hold - 1 samples before the centre to hold after it: all of that must still lie inside the
    // look-ahead window, and the rest of the window is the attack's. The attack keeps at least a
    // quarter of the window; the interpolator takes what is left, as long as it may be.
    const int window = outputDelay_ - 1;
    truePeakHold_ = std::clamp(window / 8, 1, kMaxTruePeakHold);
    const int half = std::clamp(window - truePeakHold_ - window / 4, 1, kMaxTruePeakHalf);
    long_.design(half, kLongKaiserBeta);
    short_.design(std::min(half, kShortTruePeakHalf), kShortKaiserBeta);
}

void Limiter::reset() {
    std::fill(std::begin(historyL_), std::end(historyL_), 0.0f);
    std::fill(std::begin(historyR_), std::end(historyR_), 0.0f);
    std::fill(std::begin(gains_), std::end(gains_), 1.0f);
    index_ = 0;
    sinceReduction_ = kRing;
    envelope_ = 1;
    meterMin_ = 1;
}

template <bool kFused>
QV_INLINE bool Limiter::passQuietly(float* left, float* right, int frames, float ceiling, float releaseKeep) {
    // When no frame reaches the ceiling and no reduction lies in the look-ahead window (so the
    // window's gains are all 1), the loop below writes gains of 1, its envelope only releases
    // toward 1, and each frame leaves as the sample e - 1 frames back times that envelope. Here
    // the envelope takes the loop's steps on its own, and the rest runs a vector at a time. The
    // peak estimate is the loop's, but its rounding may differ: a margin keeps the decision on
    // the safe side, and a piece with a frame near the ceiling goes to the loop.
    const int e = outputDelay_;
    if (!quietPathAllowed_ || sinceReduction_ < e || frames > kRing - e || !(envelope_ <= 1)) return false;
    // The pair with the three samples before it, then its peaks between samples.
    float bufL[kQuietPiece + 8 + 3], bufR[kQuietPiece + 8 + 3];
    for (int k = 0; k < 3; ++k) {
        bufL[k] = historyL_[(index_ - 3 + k) & kMask];
        bufR[k] = historyR_[(index_ - 3 + k) & kMask];
    }
    engine::copyFloats(bufL + 3, left, frames);
    engine::copyFloats(bufR + 3, right, frames);
    // The vector loop below reads at most seven floats past the pair: zeros.
    simd::store(bufL + 3 + frames, simd::splat(0.0f));
    simd::store(bufR + 3 + frames, simd::splat(0.0f));
    simd::F8 peak = simd::splat(0.0f);
    for (int j = 0; j < frames; j += 8) {
        const simd::F8 l0 = simd::load(bufL + j), l1 = simd::load(bufL + j + 1), l2 = simd::load(bufL + j + 2),
                       l3 = simd::load(bufL + j + 3);
        const simd::F8 r0 = simd::load(bufR + j), r1 = simd::load(bufR + j + 1), r2 = simd::load(bufR + j + 2),
                       r3 = simd::load(bufR + j + 3);
        const simd::F8 midL = 0.5625f * (l2 + l1) - 0.0625f * (l3 + l0);
        const simd::F8 midR = 0.5625f * (r2 + r1) - 0.0625f * (r3 + r0);
        peak = simd::max(peak, simd::max(simd::max(simd::abs(l3), simd::abs(r3)),
                                         simd::max(simd::abs(midL), simd::abs(midR))));
    }
    float loudest = 0;
    for (int k = 0; k < 8; ++k) loudest = std::max(loudest, peak[k]);
    if (!(loudest <= ceiling * 0.9999f)) return false;  // NaN cannot arrive, but would go to the loop

    // The envelope lies at or below its target of 1, so the release applies, and a gain of 1
    // from the window leaves the envelope as the gain. An envelope whose step changes it no
    // more, fused or not, stays where it is.
    float gains[kQuietPiece];
    float env = envelope_, least = meterMin_;
    const float a = 1.0f - env, b = 1 - releaseKeep;
    if (std::fma(a, b, env) == env && env + simd::rounded(a * b) == env) {
        std::fill(gains, gains + frames, std::min(1.0f, env));
        least = std::min(least, std::min(1.0f, env));
    } else if (kFused && env >= 0.5f && releaseKeep >= 0.5f) {
        // Here 1 - env and 1 - releaseKeep are exact (each lies within a factor of two of 1), so
        // env + (1 - env) (1 - keep), rounded once, is env keep + (1 - keep) rounded once: the
        // same step with one operation on the envelope's chain in place of two. The envelope
        // only rises, so it stays at 0.5 or more.
        for (int j = 0; j < frames; ++j) {
            env = std::fma(env, releaseKeep, b);
            gains[j] = std::min(1.0f, env);
            least = std::min(least, gains[j]);
        }
    } else {
        for (int j = 0; j < frames; ++j) {
            env = envelopeStep(env, 1.0f, releaseKeep);
            gains[j] = std::min(1.0f, env);
            least = std::min(least, gains[j]);
        }
    }
    copyRing(historyL_, index_, left, frames);
    copyRing(historyR_, index_, right, frames);
    fillRing(gains_, index_, 1.0f, frames);
    // Frame j leaves as the sample written at frame j - (e - 1): in the ring before this piece,
    // or in the piece itself; the run wraps around the ring's end at most once.
    const int from = (index_ - e + 1) & kMask;
    const int first = std::min(frames, kRing - from);
    for (int j = 0; j < first; ++j) {
        left[j] = historyL_[from + j] * gains[j];
        right[j] = historyR_[from + j] * gains[j];
    }
    for (int j = first; j < frames; ++j) {
        left[j] = historyL_[j - first] * gains[j];
        right[j] = historyR_[j - first] * gains[j];
    }
    envelope_ = env;
    meterMin_ = least;
    index_ = (index_ + frames) & kMask;
    sinceReduction_ = std::min(sinceReduction_ + frames, kRing);
    return true;
}

template <Limiter::Detection kDetection>
QV_INLINE void Limiter::run(float* left, float* right, int frames, float ceiling) {
    constexpr bool kTruePeak = kDetection == Detection::TruePeak;
    const int e = outputDelay_;
    // True peaks are found `half` samples late (the interpolator needs the samples after them),
    // and the gains before them are written that much later too: the attack has the rest of the
    // look-ahead to reach them.
    const int half = long_.half, hold = truePeakHold_;
    const int attackFrames = kTruePeak ? std::max(1, e - half - hold) : e;
    const float attackKeep = std::exp(-4.0f / static_cast<float>(attackFrames));
    const float releaseKeep = timeConstantKeep(0.09f, sampleRate_);
    float envelope = envelope_, meterMin = meterMin_;
    int index = index_;
    int sinceReduction = sinceReduction_;
    for (int j = 0; j < frames; ++j) {
        const float l = left[j], r = right[j];
        historyL_[index] = l;
        historyR_[index] = r;
        const int back1 = (index - 1) & kMask, back2 = (index - 2) & kMask, back3 = (index - 3) & kMask;
        float peak = 0;
        if constexpr (kTruePeak) {
            const int centre = index - half;
            peak = std::max(truePeakAt(historyL_, centre), truePeakAt(historyR_, centre));
        } else {
            // Peaks between samples: the half-sample point of a 4-point interpolator over the last samples.
            const float midL = 0.5625f * (historyL_[back1] + historyL_[back2]) - 0.0625f * (l + historyL_[back3]);
            const float midR = 0.5625f * (historyR_[back1] + historyR_[back2]) - 0.0625f * (r + historyR_[back3]);
            peak = std::max({std::abs(l), std::abs(r), std::abs(midL), std::abs(midR)});
        }
        float required = 1;
        if (peak > ceiling) {
            required = ceiling / peak;
            if (peak * required > ceiling) required = std::nextafter(required, 0.0f);  // rounding never overshoots
            sinceReduction = 0;
        } else if (sinceReduction < kRing) {
            ++sinceReduction;
        }
        if constexpr (kTruePeak) {
            // The samples nearest the peak, which weigh most in the points between them, get
            // exactly its gain; the envelope has nearly reached it for those further out.
            gains_[index] = 1;
            for (int back = half - hold; back < half + hold; ++back) {
                float& gain = gains_[(index - back) & kMask];
                gain = std::min(gain, required);
            }
        } else {
            gains_[index] = required;
            gains_[back1] = std::min(gains_[back1], required);
            gains_[back2] = std::min(gains_[back2], required);
        }

        const int out = (index - e + 1) & kMask;
        // A reduction written at frame t lowers frames before t only, back to the start of the
        // look-ahead window at most, so once e frames have passed without one, every gain in
        // the window is 1.
        const float target = sinceReduction >= e ? 1.0f : windowMin(gains_, out, e);
        const float keep = envelope > target ? attackKeep : releaseKeep;
        envelope = envelopeStep(envelope, target, keep);
        const float gain = std::min(gains_[out], envelope);
        meterMin = std::min(meterMin, gain);
        left[j] = historyL_[out] * gain;
        right[j] = historyR_[out] * gain;
        index = (index + 1) & kMask;
    }
    envelope_ = envelope;
    meterMin_ = meterMin;
    index_ = index;
    sinceReduction_ = sinceReduction;
}

// The frames in the detection asked for, as built for any x86-64 and for AVX2 with FMA.
template <bool kFused>
QV_INLINE void Limiter::runDetection(float* left, float* right, int frames, float ceiling) {
    if (detection_ == Detection::TruePeak) {
        run<Detection::TruePeak>(left, right, frames, ceiling * kTruePeakMargin);
        return;
    }
    const float releaseKeep = timeConstantKeep(0.09f, sampleRate_);
    for (int done = 0; done < frames;) {
        const int n = std::min(kQuietPiece, frames - done);
        if (!passQuietly<kFused>(left + done, right + done, n, ceiling, releaseKeep))
            run<Detection::Standard>(left + done, right + done, n, ceiling);
        done += n;
    }
}

void Limiter::runBaseline(float* left, float* right, int frames, float ceiling) {
    runDetection<false>(left, right, frames, ceiling);
}
QV_TARGET_AVX2 void Limiter::runAvx2(float* left, float* right, int frames, float ceiling) {
    runDetection<true>(left, right, frames, ceiling);
}

void Limiter::process(float* left, float* right, int frames, bool on) {
    const float ceiling = on ? kCeiling : 1e9f;
    if (useAvx2())
        runAvx2(left, right, frames, ceiling);
    else
        runBaseline(left, right, frames, ceiling);
}

}  // namespace qv
