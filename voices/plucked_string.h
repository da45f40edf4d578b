// The String model: a plucked delay line with a damping low-pass in its loop.
#pragma once

#include "voices/body.h"

namespace qv {

struct StringBody : BodyDefaults {
    static constexpr bool kRamped = false;
    static constexpr int kMask = BodyState::kStringLength - 1;
    static constexpr float kMinPeriod = 2;  // period limits in samples
    static constexpr float kMaxPeriod = 4092;

    float* line;
    int write;
    float delay, lowpass, damping, level;
    float rate, decay;
    float target = 0, loopGain = 0;

    // The pluck's eighth harmonic, where its damped spectrum has fallen well down.
    static double tonalTop(const BodyState&, const Note& note) {
        return 8.0 * note.sound[LayerField::Tune] * std::max(1.0f, note.pitchMul);
    }
    // Audio thread: fills one period of the line with the pluck (smoothed noise, combed at the
    // pick position). False when the voice has no line (it was never prepared).
    static bool start(BodyState& s, const Note& note, Strike& strike);

    StringBody(BodyState& s, const Note& note, const Block&)
        : line(s.stringBuffer.get()), write(s.stringWrite), delay(s.stringDelay), lowpass(s.stringLowpass),
          damping(1 - (0.9f * note.sound[LayerField::Char] + 0.05f) * 0.9f),
          level(0.55f * note.sound[LayerField::Body]), rate(note.sampleRate),
          decay(std::max(0.02f, note.sound[LayerField::Decay])) {}
    void retune(const BodyState&, double f, double, double, bool) {
        target = static_cast<float>(
            std::clamp(rate / f, static_cast<double>(kMinPeriod), static_cast<double>(kMaxPeriod)));
        loopGain = static_cast<float>(std::pow(10.0, -3 / (f * decay)));
    }
    float sample(int, const RunInputs&) {
        delay += (target - delay) * 0.5f;
        float read = static_cast<float>(write) - delay;
        if (read < 0) read += static_cast<float>(BodyState::kStringLength);
        const int i0 = static_cast<int>(read);
        const float fraction = read - static_cast<float>(i0);
        const float x0 = line[i0 & kMask];
        const float r = x0 + (line[(i0 + 1) & kMask] - x0) * fraction;
        lowpass = flushTiny(lowpass + damping * (r - lowpass));
        line[write] = flushTiny(lowpass * loopGain);
        write = (write + 1) & kMask;
        return r * level;
    }
    void store(BodyState& s) const {
        s.stringWrite = write;
        s.stringDelay = delay;
        s.stringLowpass = lowpass;
    }
};

}  // namespace qv
