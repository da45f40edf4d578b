// The master chain's stages: level follower, tape, Aggro drive and tone, output gain ramp.
#include "effects/master_stages.h"

#include <algorithm>
#include <cmath>

#include "dsp/denormals.h"
#include "dsp/fast_tanh.h"
#include "dsp/maths.h"
#include "dsp/vector_maths.h"
#include "effects/line.h"

namespace qv {

namespace {

using simd::F8;
using simd::I8;
using simd::load;
using simd::splat;
using simd::store;

// Frames a stage works on at once, in eight-frame vectors, with room for a partly filled last one.
constexpr int kPiece = 64;
constexpr int kRoom = kPiece + 8;
constexpr float kDbPerOctave = 6.02059991f;  // 20 log10(2): dB = log2 x times this

// A piece of one channel, copied so that vector loops may run over its last partial vector.
struct Padded {
    float x[kRoom];
    Padded(const float* from, int n) {
        engine::copyFloats(x, from, n);
        std::fill(x + n, x + kRoom, 0.0f);
    }
};

// The follower: levels in dB for the piece, the envelope a frame at a time, then the gains.
// Pieces whose peaks all lie clearly under the threshold have no overshoot and skip the logs;
// eight frames without overshoot step the envelope by its release alone (see below).
QV_INLINE void followLevels(float* left, float* right, int frames, const Dynamics::Settings& d, float& envelope,
                            bool shortcuts) {
    float env = envelope;
    const float threshold = d.threshold, ratio = d.ratio, wet = d.wet, makeUp = d.makeUp;
    const simd::F4 attack = {d.attackKeep, 0, 0, 0}, release = {d.releaseKeep, 0, 0, 0};
    // A peak this far under the threshold's level reads under the threshold through any rounding
    // of the log.
    const float under = shortcuts ? std::exp2(threshold / kDbPerOctave) * 0.999f : 0.0f;
    for (int done = 0; done < frames; done += kPiece) {
        const int n = std::min(kPiece, frames - done);
        const int blocks = (n + 7) / 8;
        float* l = left + done;
        float* r = right + done;
        float level[kRoom], gain[kRoom];
        bool quiet = true;
        {
            // Whole vectors are read in place; a partial last one from a padded copy.
            const int whole = n / 8;
            F8 loudest = splat(0.0f);
            F8 peaks[kRoom / 8];
            for (int b = 0; b < whole; ++b) {
                peaks[b] = simd::max(simd::abs(load(l + 8 * b)), simd::abs(load(r + 8 * b))) + 1e-9f;
                loudest = simd::max(loudest, peaks[b]);
            }
            if (whole < blocks) {
                const Padded pl(l + 8 * whole, n - 8 * whole), pr(r + 8 * whole, n - 8 * whole);
                peaks[whole] = simd::max(simd::abs(load(pl.x)), simd::abs(load(pr.x))) + 1e-9f;
                loudest = simd::max(loudest, peaks[whole]);
            }
            for (int k = 0; k < 8; ++k) quiet &= loudest[k] < under;
            if (quiet) {
                std::fill(level + n, level + 8 * blocks, 0.0f);  // the follower writes the first n
            } else {
                for (int b = 0; b < blocks; ++b) {
                    const F8 over = simd::rounded(simd::log2(peaks[b]) * kDbPerOctave) - threshold;
                    store(level + 8 * b, simd::select(over > splat(0.0f), ratio * over, splat(0.0f)));
                }
            }
        }
        // The follower itself, without branches: which factor applies changes from frame to frame.
        // Its factors lie close to 1, so it sums its rounding over thousands of frames: each step
        // rounds the product on its own, as on any processor. Where the target is +0 (no
        // overshoot) the step target + (e - target) keep is exactly e release: the envelope is
        // never below 0, so the attack never applies, and adding or taking +0 changes nothing.
        simd::F4 e = {env, 0, 0, 0};
        for (int b = 0; b < blocks; ++b) {
            float* at = level + 8 * b;
            const int m = std::min(8, n - 8 * b);
            bool none = quiet;  // no overshoot in the piece, or none in these eight frames
            if (!quiet) {
                I8 zero = load(at) == splat(0.0f);
                int32_t all = -1;
                for (int k = 0; k < 8; ++k) all &= zero[k];
                none = shortcuts && all;
            }
            if (none) {
                float x = e[0];
                for (int j = 0; j < m; ++j) {
                    x = simd::rounded(x * d.releaseKeep);
                    at[j] = x;
                }
                e[0] = x;
                continue;
            }
            for (int j = 0; j < m; ++j) {
                const simd::F4 target = {at[j], 0, 0, 0};
                const simd::F4 keep = target > e ? attack : release;
                e = target + simd::rounded((e - target) * keep);
                at[j] = e[0];
            }
        }
        env = e[0];
        for (int b = 0; b < blocks; ++b)
            store(gain + 8 * b, 1.0f + wet * (simd::exp2((makeUp - load(level + 8 * b)) / 6.02f) - 1.0f));
        for (int j = 0; j < n; ++j) {
            l[j] *= gain[j];
            r[j] *= gain[j];
        }
    }
    envelope = env;
}

void followLevelsBaseline(float* left, float* right, int frames, const Dynamics::Settings& d, float& envelope,
                          bool shortcuts) {
    followLevels(left, right, frames, d, envelope, shortcuts);
}
QV_TARGET_AVX2 void followLevelsAvx2(float* left, float* right, int frames, const Dynamics::Settings& d,
                                     float& envelope, bool shortcuts) {
    followLevels(left, right, frames, d, envelope, shortcuts);
}

// Tape on the pair: the saturation for the piece, then the roll-off and the mix a sample at a
// time, both channels in one loop so that their two chains overlap.
struct TapeSettings {
    float tape, drive, bias, biasOut, scale, step;
};

// Eight samples of the tape's saturation.
QV_INLINE void saturate(const TapeSettings& t, const float* x, float* y) {
    store(y, (simd::tanhMostlySmall(load(x) * t.drive + t.bias) - t.biasOut) * t.scale);
}

QV_INLINE void runTape(float* left, float* right, int frames, const TapeSettings t, float& stateL, float& stateR) {
    float sl = stateL, sr = stateR;
    for (int done = 0; done < frames; done += kPiece) {
        const int n = std::min(kPiece, frames - done);
        float* l = left + done;
        float* r = right + done;
        float shapedL[kRoom], shapedR[kRoom];
        // Whole vectors are read in place; a partial last one from a padded copy.
        const int whole = n / 8;
        for (int b = 0; b < whole; ++b) {
            saturate(t, l + 8 * b, shapedL + 8 * b);
            saturate(t, r + 8 * b, shapedR + 8 * b);
        }
        if (whole * 8 < n) {
            const Padded pl(l + 8 * whole, n - 8 * whole), pr(r + 8 * whole, n - 8 * whole);
            saturate(t, pl.x, shapedL + 8 * whole);
            saturate(t, pr.x, shapedR + 8 * whole);
        }
        for (int j = 0; j < n; ++j) {
            sl += (shapedL[j] - sl) * t.step;
            sr += (shapedR[j] - sr) * t.step;
            l[j] += (sl - l[j]) * t.tape;
            r[j] += (sr - r[j]) * t.tape;
        }
    }
    stateL = sl;
    stateR = sr;
}

void runTapeBaseline(float* left, float* right, int frames, const TapeSettings t, float& stateL, float& stateR) {
    runTape(left, right, frames, t, stateL, stateR);
}
QV_TARGET_AVX2 void runTapeAvx2(float* left, float* right, int frames, const TapeSettings t, float& stateL,
                                float& stateR) {
    runTape(left, right, frames, t, stateL, stateR);
}

// x = tanh(a x) post, on one channel.
QV_INLINE void driveHard(float* x, int frames, float a, float post) {
    for (int done = 0; done < frames; done += kPiece) {
        const int n = std::min(kPiece, frames - done);
        Padded p(x + done, n);
        for (int b = 0; b < (n + 7) / 8; ++b) store(p.x + 8 * b, simd::tanh(a * load(p.x + 8 * b)) * post);
        engine::copyFloats(x + done, p.x, n);
    }
}

void driveHardBaseline(float* x, int frames, float a, float post) { driveHard(x, frames, a, post); }
QV_TARGET_AVX2 void driveHardAvx2(float* x, int frames, float a, float post) { driveHard(x, frames, a, post); }

}  // namespace

void Dynamics::process(float* left, float* right, int frames, const Settings& d) {
    if (useAvx2())
        followLevelsAvx2(left, right, frames, d, envelope_, shortcuts_);
    else
        followLevelsBaseline(left, right, frames, d, envelope_, shortcuts_);
}

void Tape::process(float* left, float* right, int frames, float tape, float sr) {
    const float keep = onePoleKeep(19000 - 9000 * tape, sr);
    const float drive = 1 + 2.5f * tape, bias = 0.08f * tape;
    const TapeSettings t{tape, drive, bias, std::tanh(bias), (1 + 0.4f * tape) / std::sqrt(drive), 1 - keep};
    if (useAvx2())
        runTapeAvx2(left, right, frames, t, stateL_, stateR_);
    else
        runTapeBaseline(left, right, frames, t, stateL_, stateR_);
}

void HardDrive::process(float* left, float* right, int frames, float hard) {
    const float a = 1 + 6 * hard * hard;
    const float post = (1 - 0.6f * hard) / std::tanh(a);
    auto run = useAvx2() ? driveHardAvx2 : driveHardBaseline;
    run(left, frames, a, post);
    run(right, frames, a, post);
}

void SoftTone::process(float* left, float* right, int frames, float soft, float sr) {
    const float step = onePoleStep(20000 - 17000 * soft, sr);
    float sl = stateL_, sr2 = stateR_;
    for (int j = 0; j < frames; ++j) {
        sl += (left[j] - sl) * step;
        sr2 += (right[j] - sr2) * step;
        left[j] = sl;
        right[j] = sr2;
    }
    stateL_ = sl;
    stateR_ = sr2;
}

void Dynamics::settle() { envelope_ = flushTiny(envelope_); }

void Tape::settle() {
    stateL_ = flushTiny(stateL_);
    stateR_ = flushTiny(stateR_);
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
