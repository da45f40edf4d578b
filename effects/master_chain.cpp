// The master chain: each stage's settings for the chunk, the stages in order, the meters.
#include "effects/master_chain.h"

#include <algorithm>
#include <cmath>

#include "dsp/denormals.h"
#include "dsp/maths.h"
#include "dsp/vector_maths.h"

namespace qv {

namespace {

// The NaN test comes first because std::clamp compares, and every comparison with NaN is false, so
// a NaN would pass straight through it.
inline float unit(float value) { return std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f); }

// Nothing that is not a finite number may reach the envelopes or the limiter's history.
void clearNonFinite(float* x, int frames) {
    // A NaN fails the comparison and an infinity exceeds the bound, so one test turns both into 0.
    for (int j = 0; j < frames; ++j) x[j] = std::abs(x[j]) <= 3.4e38f ? x[j] : 0.0f;
}

// Loudness trims in dB for Aggro 0, 0.1 .. 1: row 0 in the Dry state, row 1 in the others.
constexpr float kTrims[2][11] = {
    {0, -0.91f, -0.89f, -0.79f, -0.36f, 0, -8.05f, -9.96f, -12.01f, -12.68f, -11.74f},
    {0.2f, -0.87f, -0.97f, -0.89f, -0.48f, 0, -4.88f, -6.39f, -8.14f, -8.68f, -7.78f},
};

// The end of the chain on one piece: tiny samples become 0 (as flushTiny), the peaks of both
// channels, and the last frame louder than the idle level (-1 for none), eight frames at a time.
struct Ending {
    float peakL, peakR;
    int lastLoud;
};
// Inlined into the two wrappers below, so the same source is built once for the baseline and once
// for AVX2. With 20 frames the vector loop takes 0 to 15 and the scalar loop 16 to 19.
QV_INLINE Ending endPiece(float* left, float* right, int frames) {
    using simd::F8;
    Ending end{0, 0, -1};
    F8 peakL = simd::splat(0.0f), peakR = simd::splat(0.0f);
    // The frame index of each lane's last loud frame (-1: none), counted in floats.
    F8 last = simd::splat(-1.0f), index = {0, 1, 2, 3, 4, 5, 6, 7};
    int j = 0;
    for (; j + 8 <= frames; j += 8) {
        F8 l = simd::load(left + j), r = simd::load(right + j);
        const F8 al = simd::abs(l), ar = simd::abs(r);
        // Flushing comes before the peaks are taken, so the meters and the loudness test see the
        // samples that actually leave.
        l = simd::select(al < simd::splat(kTiny), simd::splat(0.0f), l);
        r = simd::select(ar < simd::splat(kTiny), simd::splat(0.0f), r);
        simd::store(left + j, l);
        simd::store(right + j, r);
        const F8 ml = simd::abs(l), mr = simd::abs(r);
        peakL = simd::max(peakL, ml);
        peakR = simd::max(peakR, mr);
        // Later blocks overwrite earlier ones lane by lane, so each lane ends with its latest loud
        // frame and the largest lane value is the latest overall. If frame 9 is the last loud one,
        // lane 1 holds 9.
        last = simd::select(simd::max(ml, mr) > simd::splat(0.000001f), index, last);
        index += 8.0f;
    }
    for (int k = 0; k < 8; ++k) {
        end.peakL = std::max(end.peakL, peakL[k]);
        end.peakR = std::max(end.peakR, peakR[k]);
        end.lastLoud = std::max(end.lastLoud, static_cast<int>(last[k]));
    }
    // Frames here come after every vector block, so a loud one may replace lastLoud without a
    // comparison.
    for (; j < frames; ++j) {
        left[j] = flushTiny(left[j]);
        right[j] = flushTiny(right[j]);
        end.peakL = std::max(end.peakL, std::abs(left[j]));
        end.peakR = std::max(end.peakR, std::abs(right[j]));
        if (std::max(std::abs(left[j]), std::abs(right[j])) > 0.000001f) end.lastLoud = j;
    }
    return end;
}
Ending endPieceBaseline(float* left, float* right, int frames) { return endPiece(left, right, frames); }
QV_TARGET_AVX2 Ending endPieceAvx2(float* left, float* right, int frames) { return endPiece(left, right, frames); }

}  // namespace

// Interpolates linearly between table entries a tenth apart. Aggro 0.65 with fxState 1 gives t =
// 6.5 and i = 6, so -4.88 + 0.5 * (-6.39 + 4.88) = -5.635 dB.
float MasterChain::aggroTrim(float aggro, int fxState) {
    // A NaN becomes position 5, where both rows hold 0, so it adds no trim.
    const float t = std::isnan(aggro) ? 5.0f : std::clamp(aggro * 10, 0.0f, 10.0f);
    // Capped at 9 so that row[i + 1] stays inside the 11 entries; at Aggro 1 the fraction is then
    // 1 and the result is row[10].
    const int i = std::min(static_cast<int>(t), 9);
    const float* row = kTrims[fxState <= 0 ? 0 : 1];
    return row[i] + (t - static_cast<float>(i)) * (row[i + 1] - row[i]);
}

void MasterChain::prepare(float sampleRate) {
    // Stored before flush, which hands this rate on to the limiter.
    sampleRate_ = sampleRate;
    flush();
}

void MasterChain::flush() {
    limiter_.prepare(sampleRate_);
    compressor_.reset();
    glue_.reset();
    tape_.reset();
    tone_.reset();
    output_.reset();
    // Restarts the half second that idle() waits for, so the chain does not count as idle straight
    // after a flush.
    idleFrames_ = 0;
}

void MasterChain::restMeters(std::atomic<float> (&meters)[3]) {
    meters[0].store(0, std::memory_order_relaxed);
    meters[1].store(0, std::memory_order_relaxed);
    meters[2].store(1, std::memory_order_relaxed);
}

void MasterChain::process(float* left, float* right, int frames, const MasterSettings& settings, bool padsRendered,
                          std::atomic<float> (&meters)[3]) {
    // Checked before beginChunk too, so an empty call leaves the stored settings and the output
    // ramp alone.
    if (left == nullptr || right == nullptr || frames <= 0) return;
    beginChunk(frames, settings);
    run(left, right, frames, padsRendered, meters);
}

void MasterChain::beginChunk(int frames, const MasterSettings& settings) {
    const float* master = settings.master;
    const float sr = sampleRate_;
    const float soft = settings.soft(), hard = settings.hard();
    compressor_.settle();
    glue_.settle();
    tape_.settle();
    tone_.settle();

    // Soft scales the knob down and hard adds to it, capped at 1. Knob 0.5, soft 0 and hard 0.5
    // give 0.85, hence a threshold of -26.1 and a second value of about 9.79.
    const float compression = std::min(1.0f, (1 - 0.8f * soft) * unit(master[MasterField::Compressor]) + 0.7f * hard);
    compressing_ = compression > 0.001f;
    if (compressing_) {
        const float threshold = -26 * compression - 4;
        // The added 0.0005 keeps the attack time above zero when the knob is at 0.
        const float attack = 0.025f * unit(master[MasterField::CompPunch]) + 0.0005f;
        compression_ = {threshold, -0.375f * threshold, timeConstantKeep(attack, sr), timeConstantKeep(0.12f, sr), 0.75f, 1};
    } else {
        // A stage that is off is reset, so it does not resume from old state when a later chunk
        // turns it on.
        compressor_.reset();
    }
    // The factor 0.7 caps the amount, so the glue threshold never goes below -22.2.
    const float glueAmount = 0.7f * std::min(1.0f, (1 - 0.6f * soft) * unit(master[MasterField::Glue]) + 0.4f * hard);
    gluing_ = glueAmount > 0.001f;
    if (gluing_) {
        const float threshold = -26 * glueAmount - 4;
        glueSettings_ = {threshold, -0.25f * threshold, timeConstantKeep(0.01f, sr), timeConstantKeep(0.3f, sr), 0.5f, 0.9f};
    } else {
        glue_.reset();
    }
    tapeAmount_ = std::min(1.0f, (1 - 0.9f * soft) * unit(master[MasterField::Tape]) + 0.7f * hard);
    hard_ = hard;
    soft_ = soft;
    limiterOn_ = master[MasterField::Limiter] > 0.5f;

    const float volumeSetting = master[MasterField::Volume];
    const float volume = std::isnan(volumeSetting) ? 0.0f : std::clamp(volumeSetting, -60.0f, 6.0f);
    const float stateTrim = std::isnan(settings.stateTrim) ? 0.0f : std::clamp(settings.stateTrim, -60.0f, 24.0f);
    const float trimDb = aggroTrim(settings.aggro, settings.fxState) + stateTrim;
    // The mute test looks at the volume alone, so no trim can bring a muted output back. Otherwise
    // the decibels add up: volume -6, Aggro trim -11.74 and state trim 2 give -15.74 dB.
    output_.begin(frames, volume <= -59.9f ? 0.0f : dbToGain(volume + trimDb));
}

// Works from what the last beginChunk stored, so that call has to come before a chunk's first
// piece.
void MasterChain::run(float* left, float* right, int frames, bool padsRendered, std::atomic<float> (&meters)[3]) {
    if (left == nullptr || right == nullptr || frames <= 0) return;
    clearNonFinite(left, frames);
    clearNonFinite(right, frames);
    if (bypassed_) {
        // The limiter switched off is a pure delay of outputDelay() - 1 frames.
        limiter_.process(left, right, frames, false);
        // Measuring also runs when bypassed, which keeps the meters and the silence count current.
        measure(left, right, frames, padsRendered, meters);
        return;
    }
    if (compressing_) compressor_.process(left, right, frames, compression_);
    if (gluing_) glue_.process(left, right, frames, glueSettings_);
    if (tapeAmount_ > 0.001f) tape_.process(left, right, frames, tapeAmount_, sampleRate_);
    if (hard_ > 0.001f) HardDrive::process(left, right, frames, hard_);
    if (soft_ > 0.001f) tone_.process(left, right, frames, soft_, sampleRate_);
    output_.run(left, right, frames);
    // Runs after the volume so that it limits the final level, and runs even when switched off so
    // that the delay stays the same.
    limiter_.process(left, right, frames, limiterOn_);
    measure(left, right, frames, padsRendered, meters);
}

void MasterChain::measure(float* left, float* right, int frames, bool padsRendered, std::atomic<float> (&meters)[3]) {
    const Ending end = useAvx2() ? endPieceAvx2(left, right, frames) : endPieceBaseline(left, right, frames);
    const float peakL = end.peakL, peakR = end.peakR;
    meters[0].store(std::max(0.97f * meters[0].load(std::memory_order_relaxed), peakL), std::memory_order_relaxed);
    meters[1].store(std::max(0.97f * meters[1].load(std::memory_order_relaxed), peakR), std::memory_order_relaxed);
    meters[2].store(limiter_.takeMeterMin(), std::memory_order_relaxed);
    // The silence count, sample by sample: frames since a pad was rendered or the output sounded.
    if (padsRendered) {
        idleFrames_ = 0;
    } else if (end.lastLoud >= 0) {
        // Counts the quiet frames after the last loud one: with 64 frames and frame 40 loud, 23.
        idleFrames_ = frames - 1 - end.lastLoud;
    } else {
        // The cap at 2^30 keeps a long silence from overflowing the counter.
        idleFrames_ = static_cast<int>(std::min<long>(static_cast<long>(idleFrames_) + frames, 1 << 30));
    }
}

}  // namespace qv
