// The reverb's chunk set-up (glides, coefficients) and its per-frame diffusion and feedback network.
#include "effects/reverb.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "dsp/denormals.h"
#include "dsp/maths.h"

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
using qv::flushTiny;
using qv::kTiny;

// Four lanes at once: the eight lanes of the network are two quads, so every lane-wise step
// is two vector operations. (GCC and Clang share this vector extension.)
using Quad = float __attribute__((vector_size(16)));
using QuadBits = int __attribute__((vector_size(16)));

struct Octet {
    Quad lo, hi;
};

inline Octet load8(const float* p) {
    Octet o;
    std::memcpy(&o.lo, p, sizeof o.lo);
    std::memcpy(&o.hi, p + 4, sizeof o.hi);
    return o;
}
inline void store8(float* p, const Octet& o) {
    std::memcpy(p, &o.lo, sizeof o.lo);
    std::memcpy(p + 4, &o.hi, sizeof o.hi);
}

// The 8-point Hadamard transform in natural (Sylvester) order, scaled to stay orthonormal, with
// a sign per output folded in: row j holds (-1)^popcount(j & k) x sign[k] / sqrt(8) for k = 0..7.
struct Mixer {
    Octet rows[8];
    explicit Mixer(const float* signs) {
        float row[8];
        for (int j = 0; j < 8; ++j) {
            for (int k = 0; k < 8; ++k)
                row[k] = ((__builtin_popcount(static_cast<unsigned>(j & k)) & 1) ? -kHadamardScale : kHadamardScale) *
                         signs[k];
            rows[j] = load8(row);
        }
    }
    Octet apply(const float* c) const {
        Octet out{rows[0].lo * c[0], rows[0].hi * c[0]};
        for (int j = 1; j < 8; ++j) {
            out.lo += rows[j].lo * c[j];
            out.hi += rows[j].hi * c[j];
        }
        return out;
    }
};

constexpr float kNoSigns[8] = {1, 1, 1, 1, 1, 1, 1, 1};
const Mixer kMixA(kSignA), kMixB(kSignB), kMixC(kSignC), kFeedback(kNoSigns);

// One diffusion stage: lane k read tap k frames back (1 is the frame just written), mixed, signed.
inline Octet diffuse(const Lanes& stage, const int* taps, const Mixer& mixer) {
    float c[8];
    for (int k = 0; k < 8; ++k) c[k] = stage.at(taps[k], k);
    return mixer.apply(c);
}

// What enters the tank, four lanes at a time: tiny values and NaN become 0.
inline Quad clean(Quad value) {
    QuadBits bits;
    std::memcpy(&bits, &value, sizeof bits);
    QuadBits magnitudeBits = bits & 0x7fffffff;
    Quad magnitude;
    std::memcpy(&magnitude, &magnitudeBits, sizeof magnitude);
    const Quad tiny = {kTiny, kTiny, kTiny, kTiny};
    bits &= (magnitude >= tiny);
    std::memcpy(&value, &bits, sizeof value);
    return value;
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
    setUp(frames, size, decay, tone, lowCut);
    run(left, right, frames, amount);
}

void Reverb::setUp(int frames, float size, float decay, float tone, float lowCut) {
    if (frames <= 0 || !(sampleRate_ > 0)) return;
    const float sr = sampleRate_;
    size = std::isnan(size) ? 0 : std::clamp(size, 0.0f, 1.0f);
    decay = std::isnan(decay) ? 1 : std::clamp(decay, 0.01f, 100.0f);
    tone = std::isnan(tone) ? 0.5f : std::clamp(tone, 0.0f, 1.0f);
    lowCut = std::isnan(lowCut) ? 0 : std::clamp(lowCut, 0.0f, 1.0f);

    // Filter states that decayed to almost nothing over the last chunk are set to 0.
    for (float& state : inLow_) state = flushTiny(state);
    for (float& state : inHigh_) state = flushTiny(state);
    for (float& state : shelf_) state = flushTiny(state);
    for (float& state : damp_) state = flushTiny(state);

    // Wet low shelf as a trapezoidal state-variable filter.
    shelfOn_ = lowCut > 0.001f;
    const float shelfGain = std::pow(10.0f, -0.75f * lowCut);
    const float shelfFreq = std::min(0.45f * sr, 200 * std::exp2(1.32f * lowCut));
    shelfG_ = std::tan(qv::kPiF * shelfFreq / sr) / std::sqrt(shelfGain);
    shelfA1_ = 1 / ((shelfG_ + 1.4142f) * shelfG_ + 1);
    shelfM1_ = (shelfGain - 1) * 1.4142f;
    shelfM2_ = shelfGain * shelfGain - 1;

    const float v = 0.4f + 1.2f * size;
    dampStep_ = qv::onePoleStep(qv::kTwoPiF * 14000 * std::exp2(-3.6f * tone) / sr);
    inStep_ = qv::onePoleStep(std::min(0.45f * sr, 9000 * std::exp2(-1.9f * tone)), sr);
    highStep_ = 219.911987f / sr;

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

    for (int i = 0; i < kTankLines; ++i) {
        const float next = base_[i] * b + depth * wobble[i];
        length_[i] = firstBlock_ ? next : prevLength_[i];
        lengthStep_[i] = (next - length_[i]) / static_cast<float>(frames);
        prevLength_[i] = next;
        gain_[i] = std::pow(10.0f, -3 * base_[i] * b / (decay * sr));
    }
    firstBlock_ = false;
}

void Reverb::run(float* left, float* right, int frames, float amount) {
    if (frames <= 0 || !(sampleRate_ > 0)) return;
    amount = std::isnan(amount) ? 0 : std::clamp(amount, 0.0f, 1.0f);
    const bool shelfOn = shelfOn_;
    const float sg = shelfG_, sa1 = shelfA1_, sm1 = shelfM1_, sm2 = shelfM2_;
    const float dampStep = dampStep_, inStep = inStep_, highStep = highStep_;

    // The loop runs on locals; the eight lanes travel as two quads.
    const int pre = preDelay_;
    float inLowL = inLow_[0], inLowR = inLow_[1], inHighL = inHigh_[0], inHighR = inHigh_[1];
    float ic1L = shelf_[0], ic2L = shelf_[1], ic1R = shelf_[2], ic2R = shelf_[3];
    Octet damp = load8(damp_);
    const Octet gains = load8(gain_);
    const Octet steps = load8(lengthStep_);
    Octet lengths = load8(length_);
    const float wetGain = 0.78f * amount;
    for (int j = 0; j < frames; ++j) {
        const float xL = left[j], xR = right[j];
        pre_[0].write(xL);
        pre_[1].write(xR);
        inLowL += (pre_[0].at(pre) - inLowL) * inStep;
        inLowR += (pre_[1].at(pre) - inLowR) * inStep;
        inHighL += (inLowL - inHighL) * highStep;
        inHighR += (inLowR - inHighR) * highStep;
        const float hL = inLowL - inHighL, hR = inLowR - inHighR;

        float frame[8] = {hL, hR, hL, hR, hL, -hR, -hL, hR};
        diffusers_[0].write(frame);
        store8(frame, diffuse(diffusers_[0], taps_, kMixA));
        diffusers_[1].write(frame);
        store8(frame, diffuse(diffusers_[1], taps_ + 8, kMixB));
        diffusers_[2].write(frame);
        const Octet u = diffuse(diffusers_[2], taps_ + 16, kMixC);

        // Gather the two neighbours of each tank tap, then filter all eight lines together.
        float lengthAt[8], y0[8], y1[8];
        store8(lengthAt, lengths);
        for (int i = 0; i < kTankLines; ++i) {
            const int whole = static_cast<int>(lengthAt[i]);
            y0[i] = tank_[i].at(whole);
            y1[i] = tank_[i].at(whole + 1);
            lengthAt[i] -= static_cast<float>(whole);
        }
        const Octet near = load8(y0), far = load8(y1), frac = load8(lengthAt);
        damp.lo += (near.lo + (far.lo - near.lo) * frac.lo - damp.lo) * dampStep;
        damp.hi += (near.hi + (far.hi - near.hi) * frac.hi - damp.hi) * dampStep;
        const Octet a{gains.lo * damp.lo, gains.hi * damp.hi};

        float wetL = 0.4f * (u.lo[0] + u.lo[3] - u.hi[0] + u.hi[3]) + (a.lo[0] - a.lo[2] + a.hi[0] - a.hi[2]);
        float wetR = 0.4f * (u.lo[1] - u.lo[2] + u.hi[1] + u.hi[2]) + (a.lo[1] - a.lo[3] + a.hi[1] - a.hi[3]);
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

        float tankIn[8];
        store8(tankIn, a);
        const Octet feedback = kFeedback.apply(tankIn);
        store8(tankIn, Octet{clean(0.5f * u.lo + feedback.lo), clean(0.5f * u.hi + feedback.hi)});
        for (int i = 0; i < kTankLines; ++i) tank_[i].write(tankIn[i]);

        left[j] = flushTiny(wetGain * wetL);
        right[j] = flushTiny(wetGain * wetR);
        lengths.lo += steps.lo;
        lengths.hi += steps.hi;
    }
    store8(damp_, damp);
    store8(length_, lengths);
    inLow_[0] = inLowL;
    inLow_[1] = inLowR;
    inHigh_[0] = inHighL;
    inHigh_[1] = inHighR;
    shelf_[0] = ic1L;
    shelf_[1] = ic2L;
    shelf_[2] = ic1R;
    shelf_[3] = ic2R;
}

}  // namespace engine
