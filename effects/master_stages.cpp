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
    envelope_ = flushTiny(env);
}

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
        state = flushTiny(s);
    };
    run(left, stateL_);
    run(right, stateR_);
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
        state = flushTiny(s);
    };
    run(left, stateL_);
    run(right, stateR_);
}

void GainRamp::process(float* left, float* right, int frames, float gain) {
    const float from = gain_ < 0 ? gain : gain_;
    if (from != gain) {
        const float step = (gain - from) / static_cast<float>(frames);
        for (int j = 0; j < frames; ++j) {
            const float g = from + step * static_cast<float>(j + 1);
            left[j] *= g;
            right[j] *= g;
        }
    } else if (gain != 1) {
        for (int j = 0; j < frames; ++j) {
            left[j] *= gain;
            right[j] *= gain;
        }
    }
    gain_ = gain;
}

}  // namespace qv
