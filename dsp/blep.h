// Band-limited edges for oscillators: minimum-phase step and ramp corrections, and predicted rounded corners.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace qv {

// The corrections that turn a naive waveform's jumps and corners into band-limited ones.
//
// Minimum phase: a jump of a naive waveform (a square's edge) is replaced by the step response
// of a minimum-phase low-pass (flat to 0.41 of the rate, 62 dB down at half the rate, 75 dB
// from 0.52 of it on), a corner (where the slope changes) by its ramp response. Both start at
// the edge, so an oscillator finds its edges as its phase passes them, with no look-ahead. The
// filter delays the low frequencies by `delay` samples; the ramp correction carries that delay
// from the corner on, and the oscillator gives the waveform between corners the same delay by
// taking `delay` times its slope off it. Waveforms whose jumps and corners all go through this
// filter stay in phase with each other.
//
// Linear phase: a corner is rounded by a cubic B-spline, a symmetric four-sample kernel with no
// delay, for a triangle mixed with a naive sine. Its correction starts two samples before the
// corner, which the oscillator predicts from its phase and increment.
struct BandLimit {
    static constexpr int kStepLength = 48;   // samples a minimum-phase correction lasts
    static constexpr int kStepPhases = 64;   // table points per sample
    static constexpr int kRampHalf = 2;      // a rounded corner spans two samples either side
    static constexpr int kRampPhases = 256;  // table points per sample

    // Residuals (band-limited less naive) of a unit jump and of a unit slope change per sample
    // through the minimum-phase filter: row i holds them at t = k + i / kStepPhases samples
    // after the edge, k = 0..kStepLength - 1. The ramp residual is taken against the naive
    // corner delayed by `delay` samples from the corner on, which makes it end at 0.
    float step[kStepPhases + 1][kStepLength];
    float kink[kStepPhases + 1][kStepLength];
    float delay;
    // Ramp residual (B-spline-rounded corner minus the naive corner) at t = i / kRampPhases - 2
    // samples from the corner, for a slope change of 1 per sample.
    float ramp[2 * kRampHalf * kRampPhases + 1];

    // Residual of a unit jump `t` samples after it (0 <= t).
    float stepAt(float t) const {
        if (!(t >= 0) || t >= kStepLength) return 0;
        const int k = static_cast<int>(t);
        const float x = (t - static_cast<float>(k)) * kStepPhases;
        const int i = std::min(static_cast<int>(x), kStepPhases - 1);
        return step[i][k] + (x - static_cast<float>(i)) * (step[i + 1][k] - step[i][k]);
    }
    // Residual of a unit slope change at `t` samples from the corner (-2 < t < 2).
    float rampAt(float t) const {
        const float x = (t + kRampHalf) * kRampPhases;
        if (!(x > 0) || x >= 2 * kRampHalf * kRampPhases) return 0;
        const int i = static_cast<int>(x);
        return ramp[i] + (x - static_cast<float>(i)) * (ramp[i + 1] - ramp[i]);
    }
};

// Any thread: the process-wide tables, built when the program starts.
extern const BandLimit& gBandLimit;
inline const BandLimit& bandLimit() { return gBandLimit; }

// The corrections still due on the coming samples of one oscillator (or one model's sum of
// oscillators): jumps and corners add their residuals, every sample takes the one due now.
// The buffer holds two windows of kWindow samples so a correction is always written in one
// run; when the first window is used up, the second moves down.
struct EdgeBuffer {
    static constexpr int kWindow = 64;
    static_assert(kWindow >= BandLimit::kStepLength);
    // Two windows, and room for a run of corrections written from the end of the first.
    float pending[2 * kWindow] = {};
    int32_t head = 0;  // the slot of the current sample, 0..kWindow - 1

    // Audio thread: clears every pending correction.
    void reset() {
        for (float& p : pending) p = 0;
        head = 0;
    }
};

// The jumps and corners an oscillator loop met over a run of samples, collected without calls
// so the loop keeps its state in registers, and added to the edge buffer after it.
struct EdgeEvents {
    static constexpr int kMax = 128;
    enum Kind : int32_t { Jump, Kink, Corner };
    struct Event {
        float size;   // jump size, or slope change per sample
        float time;   // a jump or kink: samples since it at its sample; a corner: samples after its sample
        int32_t sample;
        Kind kind;
    };
    Event list[kMax];
    int count = 0;

    // A jump of `size` `since` samples (0..1) before sample `sample` of the run.
    void jump(int sample, float size, float since) {
        if (count < kMax) list[count++] = {size, since, sample, Jump};
    }
    // A change of slope by `change` per sample `since` samples (0..1) before sample `sample`,
    // through the minimum-phase filter.
    void kink(int sample, float change, float since) {
        if (count < kMax) list[count++] = {change, since, sample, Kink};
    }
    // A change of slope by `change` per sample `at` samples (-2..2) after sample `sample`,
    // rounded by the B-spline.
    void corner(int sample, float change, float at) {
        if (count < kMax) list[count++] = {change, at, sample, Corner};
    }
};

// A model's hold on its edge buffer for one block: the current slot kept apart from the buffer,
// so the per-sample loop holds it in a register. Store it back when the block is done.
struct Edges {
    float* pending;
    int32_t head;

    explicit Edges(EdgeBuffer& buffer) : pending(buffer.pending), head(buffer.head) {}
    void store(EdgeBuffer& buffer) const { buffer.head = head; }

    // Audio thread: a jump of `size` that happened `since` samples before the current sample
    // (0 <= since <= 1). Its correction starts with the current sample.
    void addJump(float size, float since) { addJumpAt(pending + head, size, since); }
    // Audio thread: the same for a change of slope by `change` per sample (minimum phase).
    void addKink(float change, float since) { addKinkAt(pending + head, change, since); }
    // Audio thread: a change of slope by `change` per sample at `at` samples after the current
    // sample (-2 < at <= 2). Samples before the current one are past and are left alone.
    void addCorner(float change, float at) { addCornerAt(pending + head, change, at); }
    // Audio thread: the events of the run that starts with the current sample.
    void add(const EdgeEvents& events) {
        for (int e = 0; e < events.count; ++e) {
            const EdgeEvents::Event& event = events.list[e];
            float* at = pending + head + event.sample;
            switch (event.kind) {
                case EdgeEvents::Jump: addJumpAt(at, event.size, event.time); break;
                case EdgeEvents::Kink: addKinkAt(at, event.size, event.time); break;
                default: addCornerAt(at, event.size, event.time); break;
            }
        }
    }
    // Audio thread: adds the corrections of the next `count` samples (at most kWindow) to `x`
    // and moves on past them.
    void take(float* x, int count) {
        for (int i = 0; i < count; ++i) {
            x[i] += pending[head + i];
            pending[head + i] = 0;
        }
        head += count;
        if (head >= EdgeBuffer::kWindow) {
            shiftWindows();
            head -= EdgeBuffer::kWindow;
        }
    }
    // The second window moves down and clears, four at a time in registers (a zero the
    // compiler cannot see keeps this a loop rather than a call to memset, slow to start).
    void shiftWindows() {
        using F4 = float __attribute__((vector_size(16)));
        F4 zero = {0, 0, 0, 0};
        asm("" : "+x"(zero));
        for (int k = 0; k < EdgeBuffer::kWindow; k += 4) {
            F4 v;
            std::memcpy(&v, pending + EdgeBuffer::kWindow + k, sizeof v);
            std::memcpy(pending + k, &v, sizeof v);
            std::memcpy(pending + EdgeBuffer::kWindow + k, &zero, sizeof zero);
        }
    }

    // Audio thread: the correction of the current sample; moves on to the next.
    float next() {
        float value = 0;
        take(&value, 1);
        return value;
    }

    static void addJumpAt(float* out, float size, float since) { addRowsAt(gBandLimit.step, out, size, since); }
    static void addKinkAt(float* out, float change, float since) { addRowsAt(gBandLimit.kink, out, change, since); }
    static void addRowsAt(const float (&table)[BandLimit::kStepPhases + 1][BandLimit::kStepLength], float* out,
                          float size, float since) {
        const float x = since * BandLimit::kStepPhases;
        int i = static_cast<int>(x);
        i = i < 0 ? 0 : i > BandLimit::kStepPhases - 1 ? BandLimit::kStepPhases - 1 : i;
        const float f = x - static_cast<float>(i);
        const float* row = table[i];
        const float* next = table[i + 1];
        for (int k = 0; k < BandLimit::kStepLength; ++k) out[k] += size * (row[k] + f * (next[k] - row[k]));
    }
    static void addCornerAt(float* out, float change, float at) {
        // Samples k = 0..3 from `out` lie at k - at from the corner.
        for (int k = 0; k < 2 * BandLimit::kRampHalf; ++k) {
            const float t = static_cast<float>(k) - at;
            if (t <= -BandLimit::kRampHalf || t >= BandLimit::kRampHalf) continue;
            out[k] += change * gBandLimit.rampAt(t);
        }
    }
};

}  // namespace qv
