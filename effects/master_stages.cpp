// The master chain's stages: level follower, tape, Aggro drive and tone, output gain ramp.
#include "effects/master_stages.h"

#include <algorithm>
#include <cmath>

#include "dsp/denormals.h"
#include "dsp/fast_tanh.h"
#include "dsp/maths.h"

namespace qv {

void Dynamics::process(float* left, float* right, int frames, const Settings& d) {
    float env = envelope_;
    for (int j = 0; j < frames; ++j) {
        const float level = gainToDb(std::max(std::abs(left[j]), std::abs(right[j])) + 1e-9f);
        const float over = level - d.threshold;
        const float target = over > 0 ? d.ratio * over : 0.0f;
        env = target + (env - target) * (target > env ? d.attackKeep : d.releaseKeep);
        const float gain = 1 + d.wet * (std::exp2((d.makeUp - env) / 6.02f) - 1);
        left[j] *= gain;
        right[j] *= gain;
    }
    envelope_ = env;
}

void Dynamics::settle() { envelope_ = flushTiny(envelope_); }

void Tape::process(float* left, float* right, int frames, float tape, float sr) {
    const float keep = onePoleKeep(19000 - 9000 * tape, sr);
    const float step = 1 - keep;
    const float drive = 1 + 2.5f * tape, bias = 0.08f * tape, biasOut = std::tanh(bias);
    const float scale = (1 + 0.4f * tape) / std::sqrt(drive);
    auto run = [&](float* x, float& state) {
        float s = state;
        for (int j = 0; j < frames; ++j) {
            const float shaped = (fastTanh(x[j] * drive + bias) - biasOut) * scale;
            s += (shaped - s) * step;
            x[j] += (s - x[j]) * tape;
        }
        state = s;
    };
    run(left, stateL_);
    run(right, stateR_);
}

void Tape::settle() {
    stateL_ = flushTiny(stateL_);
    stateR_ = flushTiny(stateR_);
}

void HardDrive::process(float* left, float* right, int frames, float hard) {
    const float a = 1 + 6 * hard * hard;
    const float post = (1 - 0.6f * hard) / std::tanh(a);
    for (int j = 0; j < frames; ++j) {
        left[j] = fastTanh(a * left[j]) * post;
        right[j] = fastTanh(a * right[j]) * post;
    }
}

void SoftTone::process(float* left, float* right, int frames, float soft, float sr) {
    const float step = onePoleStep(20000 - 17000 * soft, sr);
    auto run = [&](float* x, float& state) {
        float s = state;
        for (int j = 0; j < frames; ++j) {
            s += (x[j] - s) * step;
            x[j] = s;
        }
        state = s;
    };
    run(left, stateL_);
    run(right, stateR_);
}

void SoftTone::settle() {
    stateL_ = flushTiny(stateL_);
    stateR_ = flushTiny(stateR_);
}

void GainRamp::process(float* left, float* right, int frames, float gain) {
    begin(frames, gain);
    run(left, right, frames);
}

void GainRamp::begin(int frames, float gain) {
    from_ = gain_ < 0 ? gain : gain_;
    target_ = gain;
    length_ = std::max(frames, 1);
    step_ = (gain - from_) / static_cast<float>(length_);
    at_ = 0;
    gain_ = gain;
}

void GainRamp::run(float* left, float* right, int frames) {
    if (from_ != target_) {
        for (int j = 0; j < frames; ++j) {
            const float g = from_ + step_ * static_cast<float>(std::min(at_ + j + 1, length_));
            left[j] *= g;
            right[j] *= g;
        }
    } else if (target_ != 1) {
        for (int j = 0; j < frames; ++j) {
            left[j] *= target_;
            right[j] *= target_;
        }
    }
    at_ += frames;
}

}  // namespace qv
