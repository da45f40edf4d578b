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
// base rate is flat to 0.44 of that rate and at least 110 dB down from 0.56 of it on (eight
// sections); the stages further up, with more room, are 100 dB down from 0.36 of their own
// rate on (four sections).
const HalfbandDesign& steepHalfband();
const HalfbandDesign& wideHalfband();

// One two-times stage, up (one sample in, two out) or down (two in, one out).
struct HalfbandStage {
    const HalfbandDesign* design = nullptr;
    float x[HalfbandDesign::kMaxSections] = {};
    float y[HalfbandDesign::kMaxSections] = {};

    // Audio thread: clears the state.
    void reset();
    // Audio thread: one input sample to two output samples at twice the rate.
    void up(float in, float& first, float& second);
    // Audio thread: two input samples (first is the earlier) to one at half the rate.
    float down(float first, float second);
};

// Runs a shaper at 2, 4 or 8 times the rate: the input is interpolated up by half-band stages,
// shaped, and brought back down by the same stages in reverse.
class Oversampler {
public:
    static constexpr int kMaxFactor = 8;
    static constexpr int kMaxStages = 3;

    // Audio thread: the factor (1, 2, 4 or 8; others round up to the next, at most 8); clears the state.
    void setFactor(int factor);
    int factor() const { return factor_; }
    // Audio thread: clears the state, keeps the factor.
    void reset();

    // Audio thread: one base-rate sample through `shape` at the oversampled rate.
    template <class Shape>
    float process(float in, Shape&& shape) {
        if (factor_ == 1) return shape(in);
        float a[kMaxFactor], b[kMaxFactor];
        float* from = a;
        float* to = b;
        from[0] = in;
        int n = 1;
        // Up: stage 0 works next to the base rate, each later one doubles again.
        for (int s = 0; s < stages_; ++s, n *= 2, std::swap(from, to))
            for (int i = 0; i < n; ++i) upStages_[s].up(from[i], to[2 * i], to[2 * i + 1]);
        for (int i = 0; i < n; ++i) from[i] = shape(from[i]);
        return decimate(from);
    }

    // Audio thread: brings `factor` samples at the oversampled rate (earliest first) down to one;
    // overwrites them.
    float decimate(float* samples);

private:
    int factor_ = 1;
    int stages_ = 0;
    HalfbandStage upStages_[kMaxStages];
    HalfbandStage downStages_[kMaxStages];
};

}  // namespace qv
