// Two-times resampling by polyphase IIR half-band filters, and the 2x / 4x / 8x oversamplers built from them.
#pragma once

#include <cstdint>
#include <utility>

namespace qv {

// A half-band low-pass made of two chains of first-order all-pass sections in z^2 (an elliptic
// design): H(z) = (A0(z^2) + z^-1 A1(z^2)) / 2. Cheap (one multiply per section and sample)
// and without delay beyond its phase response, which is not linear.
struct HalfbandDesign {
    static constexpr int kMaxSections = 12;
    int sections = 0;
    float coefficients[kMaxSections] = {};

    // Any thread: the design with `sections` all-pass sections whose transition band is
    // `transition` wide either side of a quarter of the rate (in cycles per sample).
    static HalfbandDesign make(int sections, double transition);
    // Any thread: the gain in dB at `frequency` cycles per sample (for its tests).
    double gainDb(double frequency) const;
};

// The two designs the oversamplers use, built when the program starts: the stage next to the
// base rate is flat to 0.44 of that rate and at least 85 dB down from 0.56 of it on (six
// sections); the stages further up, with more room, are 75 dB down from 0.36 of their own
// rate on (three sections).
constexpr int kSteepSections = 6;
constexpr int kWideSections = 3;
const HalfbandDesign& steepHalfband();
const HalfbandDesign& wideHalfband();

// One step of a stage's two all-pass chains: `even` through the even-numbered sections (A0),
// `odd` through the odd ones (A1), each section's last input and output in x and y. V is a
// float, or a vector of floats for stages side by side in lanes.
template <int S, class V>
[[gnu::always_inline]] inline void halfbandChains(const V* a, V* x, V* y, V& even, V& odd) {
    for (int k = 0; k < S; k += 2) {
        const V v = a[k] * (even - y[k]) + x[k];
        x[k] = even;
        y[k] = v;
        even = v;
    }
    for (int k = 1; k < S; k += 2) {
        const V v = a[k] * (odd - y[k]) + x[k];
        x[k] = odd;
        y[k] = v;
        odd = v;
    }
}

// One two-times stage with S sections, up (each sample becomes two) or down (each two become
// one), over a block at a time so that its states stay in registers. Each section computes
// v[n] = a (u[n] - v[n-1]) + u[n-1]; the even-numbered sections form the chain A0, the odd ones A1.
template <int S>
struct HalfbandStage {
    float a[S] = {};
    float x[S] = {};
    float y[S] = {};

    void setDesign(const HalfbandDesign& design) {
        for (int k = 0; k < S; ++k) a[k] = design.coefficients[k];
        reset();
    }
    // Audio thread: clears the state.
    void reset() {
        for (int k = 0; k < S; ++k) x[k] = y[k] = 0;
    }
    // Audio thread: n samples in, 2n out (out may not overlap in).
    void up(const float* in, int n, float* out) {
        float lx[S], ly[S];
        for (int k = 0; k < S; ++k) lx[k] = x[k], ly[k] = y[k];
        for (int i = 0; i < n; ++i) {
            float even = in[i], odd = in[i];
            halfbandChains<S>(a, lx, ly, even, odd);
            out[2 * i] = even;
            out[2 * i + 1] = odd;
        }
        for (int k = 0; k < S; ++k) x[k] = lx[k], y[k] = ly[k];
    }
    // Audio thread: 2n samples in (each pair earliest first), n out; out may be in.
    void down(const float* in, int n, float* out) {
        float lx[S], ly[S];
        for (int k = 0; k < S; ++k) lx[k] = x[k], ly[k] = y[k];
        for (int i = 0; i < n; ++i) {
            float even = in[2 * i + 1], odd = in[2 * i];
            halfbandChains<S>(a, lx, ly, even, odd);
            out[i] = 0.5f * (even + odd);
        }
        for (int k = 0; k < S; ++k) x[k] = lx[k], y[k] = ly[k];
    }
    // Audio thread: states that decayed to almost nothing become 0.
    void settle();
};

// Runs a shaper at 2, 4 or 8 times the rate: a block is interpolated up by half-band stages,
// shaped, and brought back down by the same stages in reverse.
class Oversampler {
public:
    static constexpr int kMaxFactor = 8;
    static constexpr int kMaxBlock = 64;  // base-rate samples per call

    // Audio thread: the factor (1, 2, 4 or 8; others round up to the next, at most 8); clears the state.
    void setFactor(int factor);
    int factor() const { return factor_; }
    // Audio thread: clears the state, keeps the factor.
    void reset();

    // Audio thread: `n` (at most kMaxBlock) base-rate samples in place through `shape`, which
    // is called as shape(samples, count) on the block at the oversampled rate.
    template <class Shape>
    void process(float* buffer, int n, Shape&& shape) {
        if (factor_ == 1) {
            shape(buffer, n);
            return;
        }
        float a[kMaxBlock * kMaxFactor];
        interpolate(buffer, n, a);
        shape(a, n * factor_);
        decimate(a, n, buffer);
    }

    // Audio thread: n base-rate samples up to n x factor in `out` (factor 2, 4 or 8).
    void interpolate(const float* in, int n, float* out);

    // Audio thread: n x factor samples at the oversampled rate (earliest first) down to n at
    // the base rate in `out`; overwrites `samples`.
    void decimate(float* samples, int n, float* out);
    // Audio thread: states that decayed to almost nothing become 0 (between blocks).
    void settle();

    // Audio thread: up to kLanes oversamplers of one factor (2, 4 or 8) at once, one a lane, the
    // signals interleaved (sample t of lane j at [kLanes t + j]). upLanes takes n base-rate samples
    // of each from `in` to n x factor in `out` (`scratch` as large, for the stages between);
    // downLanes brings n x factor in `samples` (overwritten) back to n in `out`. Each lane gets
    // the samples its own process() would give.
    static constexpr int kLanes = 8;
    static void upLanes(Oversampler* const* samplers, int lanes, const float* in, int n, float* out, float* scratch);
    static void downLanes(Oversampler* const* samplers, int lanes, float* samples, int n, float* out);

private:
    friend struct OversamplerLanes;
    static void upLanesBaseline(Oversampler* const* samplers, int lanes, const float* in, int n, float* out,
                                float* scratch);
    static void upLanesAvx2(Oversampler* const* samplers, int lanes, const float* in, int n, float* out,
                            float* scratch);
    static void downLanesBaseline(Oversampler* const* samplers, int lanes, float* samples, int n, float* out);
    static void downLanesAvx2(Oversampler* const* samplers, int lanes, float* samples, int n, float* out);

    int factor_ = 1;
    HalfbandStage<kSteepSections> up0_, down0_;
    HalfbandStage<kWideSections> up1_, up2_, down1_, down2_;
};

}  // namespace qv
