// The reverb's chunk set-up (glides, coefficients) and its per-frame diffusion and feedback network.
#include "effects/reverb.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace engine {

namespace {

// Tank line lengths as fractions of the sample rate (mutually prime-ish times, 31.7 to 73.7 ms).
constexpr float kTankSeconds[Reverb::kTankLines] = {0.0317f, 0.0373f, 0.0419f, 0.0471f,
                                                    0.0539f, 0.0593f, 0.0671f, 0.0737f};
// Diffusion tap times in ms: stage A lanes 0-7, stage B lanes 0-7, stage C lanes 0-7.
constexpr float kTapMs[Reverb::kTaps] = {0.26f,   3.36f,  1.67f,  4.82f,   2.94f,   0.935f, 4.255f, 2.205f,
                                         6.071f,  0.403f, 9.594f, 3.757f,  12.883f, 7.033f, 2.782f, 10.478f,
                                         27.094f, 12.462f, 2.573f, 21.483f, 11.501f, 29.202f, 19.127f, 4.526f};
// Longest history of each diffusion stage in seconds.
constexpr float kStageSeconds[3] = {0.00825f, 0.02145f, 0.05115f};
constexpr float kLfoRate[2] = {0.41f, 0.67f};
constexpr float kHadamardScale = 0.353553385f;  // 1 / sqrt(8)
// Sign patterns applied after each diffusion stage: s1 then s2 halves, s2 then s1, s1 then s2.
constexpr float kSignA[8] = {1, -1, -1, 1, -1, -1, 1, 1};
constexpr float kSignB[8] = {-1, -1, 1, 1, 1, -1, -1, 1};
constexpr float kSignC[8] = {1, -1, -1, 1, -1, -1, 1, 1};
constexpr float kTiny = 1e-20f;

inline float flushTiny(float value) { return std::abs(value) < kTiny ? 0.0f : value; }
// What enters the tank: tiny values and NaN become 0.
inline float clean(float value) { return std::abs(value) >= kTiny ? value : 0.0f; }

// The 8-point Hadamard transform in natural (Sylvester) order, scaled to stay orthonormal.
inline void hadamard(const float* c, float* out) {
    const float s0 = c[0] + c[1] + c[2] + c[3], s1 = c[0] - c[1] + c[2] - c[3];
    const float s2 = c[0] + c[1] - c[2] - c[3], s3 = c[0] - c[1] - c[2] + c[3];
    const float t0 = c[4] + c[5] + c[6] + c[7], t1 = c[4] - c[5] + c[6] - c[7];
    const float t2 = c[4] + c[5] - c[6] - c[7], t3 = c[4] - c[5] - c[6] + c[7];
    out[0] = (s0 + t0) * kHadamardScale;
    out[1] = (s1 + t1) * kHadamardScale;
    out[2] = (s2 + t2) * kHadamardScale;
    out[3] = (s3 + t3) * kHadamardScale;
    out[4] = (s0 - t0) * kHadamardScale;
    out[5] = (s1 - t1) * kHadamardScale;
    out[6] = (s2 - t2) * kHadamardScale;
    out[7] = (s3 - t3) * kHadamardScale;
}

// One diffusion stage: lane k read tap k frames back (1 is the frame just written), mixed, signed.
inline void diffuse(const Lanes& stage, const int* taps, const float* signs, float* out) {
    float c[8];
    for (int k = 0; k < 8; ++k) c[k] = stage.at(taps[k], k);
    hadamard(c, out);
    for (int k = 0; k < 8; ++k) out[k] *= signs[k];
}

inline int stepToward(int value, int target) { return value + (target > value) - (target < value); }

}  // namespace

void Reverb::prepare(float sampleRate) {
    sampleRate_ = sampleRate;
    for (Line& line : pre_) line.size(static_cast<int>(0.03f * sampleRate));
    for (int i = 0; i < kTankLines; ++i) {
        base_[i] = sampleRate * kTankSeconds[i];
        tank_[i].size(static_cast<int>(base_[i] * 1.7f) + 64);
    }
    for (int s = 0; s < 3; ++s) diffusers_[s].size(static_cast<int>(kStageSeconds[s] * sampleRate) + 2);
    flush();
}

void Reverb::flush() {
    for (Line& line : pre_) line.clear();
    for (Lanes& lanes : diffusers_) lanes.clear();
    for (Line& line : tank_) line.clear();
    std::fill(std::begin(damp_), std::end(damp_), 0.0f);
    std::fill(std::begin(inLow_), std::end(inLow_), 0.0f);
    std::fill(std::begin(inHigh_), std::end(inHigh_), 0.0f);
    std::fill(std::begin(shelf_), std::end(shelf_), 0.0f);
    firstBlock_ = true;
}

void Reverb::process(float* left, float* right, int frames, float size, float decay, float tone, float lowCut,
                     float amount) {
    if (frames <= 0 || !(sampleRate_ > 0)) return;
    const float sr = sampleRate_;
    size = std::isnan(size) ? 0 : std::clamp(size, 0.0f, 1.0f);
    decay = std::isnan(decay) ? 1 : std::clamp(decay, 0.01f, 100.0f);
    tone = std::isnan(tone) ? 0.5f : std::clamp(tone, 0.0f, 1.0f);
    lowCut = std::isnan(lowCut) ? 0 : std::clamp(lowCut, 0.0f, 1.0f);
    amount = std::isnan(amount) ? 0 : std::clamp(amount, 0.0f, 1.0f);

    // Wet low shelf as a trapezoidal state-variable filter.
    const bool shelfOn = lowCut > 0.001f;
    const float shelfGain = std::pow(10.0f, -0.75f * lowCut);
    const float shelfFreq = std::min(0.45f * sr, 200 * std::exp2(1.32f * lowCut));
    const float sg = std::tan(3.14159265f * shelfFreq / sr) / std::sqrt(shelfGain);
    const float sa1 = 1 / ((sg + 1.4142f) * sg + 1);
    const float sm1 = (shelfGain - 1) * 1.4142f;
    const float sm2 = shelfGain * shelfGain - 1;

    const float v = 0.4f + 1.2f * size;
    const float dampStep = 1 - std::exp(-6.28318531f * 14000 * std::exp2(-3.6f * tone) / sr);
    const float inStep = 1 - std::exp(-6.28318531f * std::min(0.45f * sr, 9000 * std::exp2(-1.9f * tone)) / sr);
    const float highStep = 219.911987f / sr;

    sizeSmoothed_ = firstBlock_ ? v : sizeSmoothed_ + (v - sizeSmoothed_) * 0.02f;
    const float b = sizeSmoothed_;
    for (int t = 0; t < kTaps; ++t) {
        const int target = std::max(1, static_cast<int>(v * kTapMs[t] * 0.001f * sr));
        taps_[t] = firstBlock_ ? target : stepToward(taps_[t], target);
    }
    const int preTarget = static_cast<int>((9 * size + 3) * 0.001f * sr) + 1;
    preDelay_ = firstBlock_ ? preTarget : stepToward(preDelay_, preTarget);

    for (int k = 0; k < 2; ++k) {
        lfoPhase_[k] += static_cast<float>(frames) * kLfoRate[k] / sr;
        lfoPhase_[k] -= std::floor(lfoPhase_[k]);
    }
    const float s1 = std::sin(6.2832f * lfoPhase_[0]), c1 = std::cos(6.2832f * lfoPhase_[0]);
    const float s2 = std::sin(6.2832f * lfoPhase_[1]), c2 = std::cos(6.2832f * lfoPhase_[1]);
    const float depth = 0.00034f * sr;
    const float wobble[kTankLines] = {s1, c2, -c1, -s2, c1, s2, -s1, -c2};

    float length[kTankLines], lengthStep[kTankLines], gain[kTankLines];
    for (int i = 0; i < kTankLines; ++i) {
        const float next = base_[i] * b + depth * wobble[i];
        length[i] = firstBlock_ ? next : prevLength_[i];
        lengthStep[i] = (next - length[i]) / static_cast<float>(frames);
        prevLength_[i] = next;
        gain[i] = std::pow(10.0f, -3 * base_[i] * b / (decay * sr));
    }
    firstBlock_ = false;

    // The loop runs on locals; every lane array is eight floats, two groups of four.
    const int pre = preDelay_;
    float inLowL = inLow_[0], inLowR = inLow_[1], inHighL = inHigh_[0], inHighR = inHigh_[1];
    float ic1L = shelf_[0], ic2L = shelf_[1], ic1R = shelf_[2], ic2R = shelf_[3];
    float damp[kTankLines];
    std::copy(std::begin(damp_), std::end(damp_), damp);
    const float mix = amount;
    for (int j = 0; j < frames; ++j) {
        const float xL = left[j], xR = right[j];
        pre_[0].write(xL);
        pre_[1].write(xR);
        inLowL += (pre_[0].at(pre) - inLowL) * inStep;
        inLowR += (pre_[1].at(pre) - inLowR) * inStep;
        inHighL += (inLowL - inHighL) * highStep;
        inHighR += (inLowR - inHighR) * highStep;
        const float hL = inLowL - inHighL, hR = inLowR - inHighR;

        const float spread[8] = {hL, hR, hL, hR, hL, -hR, -hL, hR};
        float stage[8], u[8];
        diffusers_[0].write(spread);
        diffuse(diffusers_[0], taps_, kSignA, stage);
        diffusers_[1].write(stage);
        diffuse(diffusers_[1], taps_ + 8, kSignB, stage);
        diffusers_[2].write(stage);
        diffuse(diffusers_[2], taps_ + 16, kSignC, u);

        // Gather the two neighbours of each tank tap, then filter all eight lines together.
        float y0[kTankLines], y1[kTankLines], frac[kTankLines], a[kTankLines];
        for (int i = 0; i < kTankLines; ++i) {
            const int whole = static_cast<int>(length[i]);
            frac[i] = length[i] - static_cast<float>(whole);
            y0[i] = tank_[i].at(whole);
            y1[i] = tank_[i].at(whole + 1);
        }
        for (int i = 0; i < kTankLines; ++i) {
            damp[i] += (y0[i] + (y1[i] - y0[i]) * frac[i] - damp[i]) * dampStep;
            a[i] = gain[i] * damp[i];
        }

        float wetL = 0.4f * (u[0] + u[3] - u[4] + u[7]) + (a[0] - a[2] + a[4] - a[6]);
        float wetR = 0.4f * (u[1] - u[2] + u[5] + u[6]) + (a[1] - a[3] + a[5] - a[7]);
        if (shelfOn) {
            const float bandL = (ic1L + sg * (wetL - ic2L)) * sa1;
            const float lowL = ic2L + sg * bandL;
            ic1L = 2 * bandL - ic1L;
            ic2L = 2 * lowL - ic2L;
            wetL += sm1 * bandL + sm2 * lowL;
            const float bandR = (ic1R + sg * (wetR - ic2R)) * sa1;
            const float lowR = ic2R + sg * bandR;
            ic1R = 2 * bandR - ic1R;
            ic2R = 2 * lowR - ic2R;
            wetR += sm1 * bandR + sm2 * lowR;
        }

        float feedback[kTankLines];
        hadamard(a, feedback);
        for (int i = 0; i < kTankLines; ++i) feedback[i] = clean(0.5f * u[i] + feedback[i]);
        for (int i = 0; i < kTankLines; ++i) tank_[i].write(feedback[i]);

        left[j] = flushTiny(xL + mix * (0.78f * wetL - 0.35f * xL));
        right[j] = flushTiny(xR + mix * (0.78f * wetR - 0.35f * xR));
        for (int i = 0; i < kTankLines; ++i) length[i] += lengthStep[i];
    }
    inLow_[0] = flushTiny(inLowL);
    inLow_[1] = flushTiny(inLowR);
    inHigh_[0] = flushTiny(inHighL);
    inHigh_[1] = flushTiny(inHighR);
    shelf_[0] = flushTiny(ic1L);
    shelf_[1] = flushTiny(ic2L);
    shelf_[2] = flushTiny(ic1R);
    shelf_[3] = flushTiny(ic2R);
    for (int i = 0; i < kTankLines; ++i) damp_[i] = flushTiny(damp[i]);
}

}  // namespace engine
