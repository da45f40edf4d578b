// The master chain stages, each a loop over the chunk with its coefficients set before it.
#include "effects/master_chain.h"

#include <algorithm>
#include <cmath>

#include "dsp/fast_tanh.h"

namespace qv {

namespace {

constexpr float kTwoPi = 6.28318531f;
constexpr float kTiny = 1e-20f;
inline float flushTiny(float value) { return std::abs(value) < kTiny ? 0.0f : value; }
inline float unit(float value) { return std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f); }

// Loudness trims in dB for Aggro 0, 0.1 .. 1: row 0 in the Dry state, row 1 in the others.
constexpr float kTrims[2][11] = {
    {0, -0.91f, -0.89f, -0.79f, -0.36f, 0, -8.05f, -9.96f, -12.01f, -12.68f, -11.74f},
    {0.2f, -0.87f, -0.97f, -0.89f, -0.48f, 0, -4.88f, -6.39f, -8.14f, -8.68f, -7.78f},
};

// A feed-forward level follower in dB with make-up: the compressor (wet 1) and the glue (wet 0.9).
struct Dynamics {
    float threshold, makeUp, attackKeep, releaseKeep, ratio, wet;
};

void runDynamics(float* left, float* right, int frames, const Dynamics& d, float& envelope) {
    float env = envelope;
    for (int j = 0; j < frames; ++j) {
        const float level = 20 * std::log10(std::max(std::abs(left[j]), std::abs(right[j])) + 1e-9f);
        const float over = level - d.threshold;
        const float target = over > 0 ? d.ratio * over : 0.0f;
        env = target + (env - target) * (target > env ? d.attackKeep : d.releaseKeep);
        const float gain = 1 + d.wet * (std::exp2((d.makeUp - env) / 6.02f) - 1);
        left[j] *= gain;
        right[j] *= gain;
    }
    envelope = flushTiny(env);
}

}  // namespace

float MasterChain::aggroTrim(float aggro, int fxState) {
    const float t = std::isnan(aggro) ? 5.0f : std::clamp(aggro * 10, 0.0f, 10.0f);
    const int i = std::min(static_cast<int>(t), 9);
    const float* row = kTrims[fxState <= 0 ? 0 : 1];
    return row[i] + (t - static_cast<float>(i)) * (row[i + 1] - row[i]);
}

void MasterChain::prepare(float sampleRate) {
    sampleRate_ = sampleRate;
    flush();
}

void MasterChain::flush() {
    limiter_.prepare(sampleRate_);
    compEnv_ = glueEnv_ = 0;
    tapeL_ = tapeR_ = toneL_ = toneR_ = 0;
    outputGain_ = -1;
    idleFrames_ = 0;
}

void MasterChain::restMeters(std::atomic<float> (&meters)[3]) {
    meters[0].store(0, std::memory_order_relaxed);
    meters[1].store(0, std::memory_order_relaxed);
    meters[2].store(1, std::memory_order_relaxed);
}

void MasterChain::process(float* left, float* right, int frames, const MasterSettings& settings, bool padsRendered,
                          std::atomic<float> (&meters)[3]) {
    if (left == nullptr || right == nullptr || frames <= 0) return;
    const float sr = sampleRate_;
    const float* master = settings.master;
    const float soft = settings.soft(), hard = settings.hard();

    // Nothing that is not a finite number may reach the envelopes or the limiter's history.
    for (int j = 0; j < frames; ++j) {
        left[j] = std::abs(left[j]) <= 3.4e38f ? left[j] : 0.0f;
        right[j] = std::abs(right[j]) <= 3.4e38f ? right[j] : 0.0f;
    }

    const float comp = std::min(1.0f, (1 - 0.8f * soft) * unit(master[MasterField::Compressor]) + 0.7f * hard);
    if (comp > 0.001f) {
        const float threshold = -26 * comp - 4;
        const float attack = 0.025f * unit(master[MasterField::CompPunch]) + 0.0005f;
        const Dynamics d{threshold, -0.375f * threshold, std::exp(-1 / (attack * sr)), std::exp(-1 / (0.12f * sr)),
                         0.75f, 1};
        runDynamics(left, right, frames, d, compEnv_);
    } else {
        compEnv_ = 0;
    }

    const float glue = 0.7f * std::min(1.0f, (1 - 0.6f * soft) * unit(master[MasterField::Glue]) + 0.4f * hard);
    if (glue > 0.001f) {
        const float threshold = -26 * glue - 4;
        const Dynamics d{threshold, -0.25f * threshold, std::exp(-1 / (0.01f * sr)), std::exp(-1 / (0.3f * sr)),
                         0.5f, 0.9f};
        runDynamics(left, right, frames, d, glueEnv_);
    } else {
        glueEnv_ = 0;
    }

    const float tape = std::min(1.0f, (1 - 0.9f * soft) * unit(master[MasterField::Tape]) + 0.7f * hard);
    if (tape > 0.001f) {
        // Saturation with a small bias (even harmonics), then a roll-off from 19 kHz down to 10 kHz.
        const float keep = std::exp(-kTwoPi * (19000 - 9000 * tape) / sr);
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
        run(left, tapeL_);
        run(right, tapeR_);
    }

    if (hard > 0.001f) {
        const float a = 1 + 6 * hard * hard;
        const float post = (1 - 0.6f * hard) / std::tanh(a);
        for (int j = 0; j < frames; ++j) {
            left[j] = fastTanh(a * left[j]) * post;
            right[j] = fastTanh(a * right[j]) * post;
        }
    }

    if (soft > 0.001f) {
        const float step = 1 - std::exp(-kTwoPi * (20000 - 17000 * soft) / sr);
        auto run = [&](float* x, float& state) {
            float s = state;
            for (int j = 0; j < frames; ++j) {
                s += (x[j] - s) * step;
                x[j] = s;
            }
            state = flushTiny(s);
        };
        run(left, toneL_);
        run(right, toneR_);
    }

    // Trims and volume as one gain, ramped across the chunk so that a jump of the knob cannot click.
    const float volumeSetting = master[MasterField::Volume];
    const float volume = std::isnan(volumeSetting) ? 0.0f : std::clamp(volumeSetting, -60.0f, 6.0f);
    const float stateTrim = std::isnan(settings.stateTrim) ? 0.0f : std::clamp(settings.stateTrim, -60.0f, 24.0f);
    const float trimDb = aggroTrim(settings.aggro, settings.fxState) + stateTrim;
    const float gain = volume <= -59.9f ? 0.0f : std::pow(10.0f, (volume + trimDb) / 20);
    const float from = outputGain_ < 0 ? gain : outputGain_;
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
    outputGain_ = gain;

    limiter_.process(left, right, frames, master[MasterField::Limiter] > 0.5f);

    float peakL = 0, peakR = 0;
    for (int j = 0; j < frames; ++j) {
        left[j] = flushTiny(left[j]);
        right[j] = flushTiny(right[j]);
        peakL = std::max(peakL, std::abs(left[j]));
        peakR = std::max(peakR, std::abs(right[j]));
    }
    meters[0].store(std::max(0.97f * meters[0].load(std::memory_order_relaxed), peakL), std::memory_order_relaxed);
    meters[1].store(std::max(0.97f * meters[1].load(std::memory_order_relaxed), peakR), std::memory_order_relaxed);
    meters[2].store(limiter_.takeMeterMin(), std::memory_order_relaxed);
    if (padsRendered || std::max(peakL, peakR) > 0.000001f)
        idleFrames_ = 0;
    else
        idleFrames_ = std::min(idleFrames_ + frames, 1 << 30);
}

}  // namespace qv
