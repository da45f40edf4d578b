// The limiter: inter-sample peak estimate, gains written ahead into a ring, attack within the look-ahead.
#include "effects/limiter.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "dsp/maths.h"
#include "dsp/vector_maths.h"

namespace qv {

namespace {
constexpr int kMask = Limiter::kRing - 1;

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

}  // namespace

int Limiter::outputDelayFor(float sampleRate) {
    const double samples = std::floor(static_cast<double>(sampleRate) * 0.0015);
    return static_cast<int>(std::clamp(std::isnan(samples) ? 8.0 : samples, 8.0, 511.0));
}

void Limiter::prepare(float sampleRate) {
    sampleRate_ = sampleRate;
    outputDelay_ = outputDelayFor(sampleRate);
    reset();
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

QV_INLINE void Limiter::run(float* left, float* right, int frames, bool on) {
    const float ceiling = on ? kCeiling : 1e9f;
    const int e = outputDelay_;
    const float attackKeep = std::exp(-4.0f / static_cast<float>(e));
    const float releaseKeep = timeConstantKeep(0.09f, sampleRate_);
    float envelope = envelope_, meterMin = meterMin_;
    int index = index_;
    int sinceReduction = sinceReduction_;
    for (int j = 0; j < frames; ++j) {
        const float l = left[j], r = right[j];
        historyL_[index] = l;
        historyR_[index] = r;
        const int back1 = (index - 1) & kMask, back2 = (index - 2) & kMask, back3 = (index - 3) & kMask;
        // Peaks between samples: the half-sample point of a 4-point interpolator over the last samples.
        const float midL = 0.5625f * (historyL_[back1] + historyL_[back2]) - 0.0625f * (l + historyL_[back3]);
        const float midR = 0.5625f * (historyR_[back1] + historyR_[back2]) - 0.0625f * (r + historyR_[back3]);
        const float peak = std::max({std::abs(l), std::abs(r), std::abs(midL), std::abs(midR)});
        float required = 1;
        if (peak > ceiling) {
            required = ceiling / peak;
            if (peak * required > ceiling) required = std::nextafter(required, 0.0f);  // rounding never overshoots
            sinceReduction = 0;
        } else if (sinceReduction < kRing) {
            ++sinceReduction;
        }
        gains_[index] = required;
        gains_[back1] = std::min(gains_[back1], required);
        gains_[back2] = std::min(gains_[back2], required);

        const int out = (index - e + 1) & kMask;
        // A reduction written at frame t lowers frames t - 2 .. t, so once e frames have passed
        // without one, every gain in the look-ahead window is 1.
        const float target = sinceReduction >= e ? 1.0f : windowMin(gains_, out, e);
        const float keep = envelope > target ? attackKeep : releaseKeep;
        envelope += (target - envelope) * (1 - keep);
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

void Limiter::runBaseline(float* left, float* right, int frames, bool on) { run(left, right, frames, on); }
QV_TARGET_AVX2 void Limiter::runAvx2(float* left, float* right, int frames, bool on) { run(left, right, frames, on); }

void Limiter::process(float* left, float* right, int frames, bool on) {
    if (useAvx2())
        runAvx2(left, right, frames, on);
    else
        runBaseline(left, right, frames, on);
}

}  // namespace qv
