// The tempo-synced echo: gliding delay time, darkened and thinned repeats, tanh-bounded lines.
#include "effects/echo.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "dsp/denormals.h"
#include "dsp/fast_tanh.h"
#include "dsp/maths.h"
#include "kit/kit.h"

namespace qv {

namespace {
inline float setting(const float* master, int field, float low, float high) {
    const float value = loadRelaxed(master[field]);
    return std::isnan(value) ? low : std::clamp(value, low, high);
}
}  // namespace

void Echo::prepare(float sampleRate) {
    sampleRate_ = sampleRate;
    const auto length = static_cast<size_t>(std::max(0.0, std::floor(static_cast<double>(sampleRate) * 4.2)) + 8);
    // Both lines are allocated before either is replaced, so a failed allocation leaves a consistent echo.
    std::vector<float> left(length, 0.0f), right(length, 0.0f);
    bufferL_.swap(left);
    bufferR_.swap(right);
    writeIndex_ = 0;
    lowL_ = lowR_ = highL_ = highR_ = 0;
    delay_ = -1;
}

void Echo::flush() {
    std::fill(bufferL_.begin(), bufferL_.end(), 0.0f);
    std::fill(bufferR_.begin(), bufferR_.end(), 0.0f);
    lowL_ = lowR_ = highL_ = highR_ = 0;
}

double Echo::delayFor(float sampleRate, float noteValue, double tempo) {
    const int index = std::isnan(noteValue) ? 0 : static_cast<int>(std::clamp(std::lround(noteValue), 0L, 7L));
    const double bpm = tempo >= 20 ? tempo : 20.0;  // NaN counts as 20 as well
    return static_cast<double>(sampleRate) * kDelayBeats[index] * 60 / bpm;
}

void Echo::process(const float* sendL, const float* sendR, float* outL, float* outR, int frames, const float* master,
                   double tempo) {
    const int n = length();
    if (frames <= 0 || n < 32 || master == nullptr) return;
    const float level = setting(master, MasterField::DelayLevel, 0, 1);
    if (!(level > 0)) return;
    const float sr = sampleRate_;
    double target = static_cast<float>(delayFor(sr, loadRelaxed(master[MasterField::DelayTime]), tempo));
    target = target < 16 ? 16.0 : std::min(target, static_cast<double>(n - 4));
    if (delay_ < 0) delay_ = target;

    const float feedback = setting(master, MasterField::DelayFeedback, 0, 0.95f);
    // Repeats are darkened by a lowpass from 900 Hz up to 14.4 kHz and thinned below about 150 Hz.
    const float toneStep = onePoleStep(kTwoPiF * 900 * std::exp2(4 * setting(master, MasterField::DelayTone, 0, 1)) / sr);
    const float highStep = kTwoPiF * 150 / sr;
    const bool pingPong = loadRelaxed(master[MasterField::DelayPingPong]) > 0.5f;

    float* lineL = bufferL_.data();
    float* lineR = bufferR_.data();
    double delay = delay_;
    int write = writeIndex_;
    float lowL = lowL_, lowR = lowR_, highL = highL_, highR = highR_;
    auto run = [&](auto pingPongTag) {
        for (int j = 0; j < frames; ++j) {
            delay += (target - delay) * 0.0005;
            double position = write - delay;
            if (position < 0) position += n;
            const int i0 = static_cast<int>(position);
            const int i1 = i0 + 1 == n ? 0 : i0 + 1;
            const auto f = static_cast<float>(position - i0);
            const float xL = lineL[i0] + (lineL[i1] - lineL[i0]) * f;
            const float xR = lineR[i0] + (lineR[i1] - lineR[i0]) * f;
            // The fast tone pole would carry a dying repeat into denormals; its states are flushed as they go.
            lowL = flushTiny(lowL + (xL - lowL) * toneStep);
            lowR = flushTiny(lowR + (xR - lowR) * toneStep);
            highL = flushTiny(highL + (lowL - highL) * highStep);
            highR = flushTiny(highR + (lowR - highR) * highStep);
            const float yL = lowL - highL, yR = lowR - highR;
            if constexpr (decltype(pingPongTag)::value) {
                // The mono sum enters on the left; every repeat crosses to the other side.
                lineL[write] = flushTinyAndNan(fastTanh(0.5f * (sendL[j] + sendR[j]) + feedback * yR));
                lineR[write] = flushTinyAndNan(fastTanh(feedback * yL));
            } else {
                lineL[write] = flushTinyAndNan(fastTanh(sendL[j] + feedback * yL));
                lineR[write] = flushTinyAndNan(fastTanh(sendR[j] + feedback * yR));
            }
            if (++write == n) write = 0;
            outL[j] += yL * level;
            outR[j] += yR * level;
        }
    };
    if (pingPong)
        run(std::true_type{});
    else
        run(std::false_type{});
    delay_ = delay;
    writeIndex_ = write;
    lowL_ = flushTiny(lowL);
    lowR_ = flushTiny(lowR);
    highL_ = flushTiny(highL);
    highR_ = flushTiny(highR);
}

}  // namespace qv
