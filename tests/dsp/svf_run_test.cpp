// The state-variable filter taken 16 samples at once: the outputs and states of stepping it sample by sample.
#include "dsp/svf_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "dsp/rng.h"

namespace qv {
namespace {

struct Mix {
    const char* name;
    float low, band, high;
};

// The filter stepped sample by sample and in runs, over noise with pushes and silences (a
// click's input), for cutoffs across the range and dampings from a flat response to the
// sharpest resonance the voices use (Q 8). The runs' outputs follow the steps to float rounding,
// relative to the output's size, and the two states stay together over many runs.
TEST(SvfRun, FollowsTheFilterSteppedSampleBySample) {
    constexpr float kRate = 48000;
    const float cutoffs[] = {40, 200, 1000, 5000, 15760, 0.45f * kRate};
    const float dampings[] = {2, 1 / 0.6f, 1 / 2.375f, 1 / 8.0f};  // Q 0.5, 0.6, 2.4 and 8
    const Mix mixes[] = {{"low", 1, 0, 0}, {"band", 0, 1.6f, 0}, {"high", 0, 0, 1}, {"all", 0.5f, 0.25f, -0.75f}};
    constexpr int kRuns = 3000;
    for (const float cutoff : cutoffs)
        for (const float damping : dampings)
            for (const Mix& mix : mixes) {
                Svf stepped;
                stepped.set(cutoff, damping, kRate);
                Svf taken = stepped;
                SvfRun weights;
                weights.set(taken, mix.low, mix.band, mix.high);
                Rng rng(7);
                std::vector<float> serial, block;
                alignas(32) float x[SvfRun::kRun], y[SvfRun::kRun];
                float worstState = 0, stateSize = 0;
                for (int r = 0; r < kRuns; ++r) {
                    const bool quiet = r % 50 >= 45;  // runs of silence, where the states ring down
                    for (int j = 0; j < SvfRun::kRun; ++j) {
                        x[j] = quiet ? 0.0f : 0.6f * rng.next() + (r % 50 == 0 && j < 8 ? 0.8f : 0.0f);
                        const Svf::Out o = stepped.tick(x[j]);
                        serial.push_back(o.low * mix.low + o.band * mix.band + o.high * mix.high);
                    }
                    weights.outputs(taken, x, y, SvfRun::kRun);
                    weights.finish(taken, x);
                    block.insert(block.end(), y, y + SvfRun::kRun);
                    worstState = std::max({worstState, std::fabs(taken.s1 - stepped.s1), std::fabs(taken.s2 - stepped.s2)});
                    stateSize = std::max({stateSize, std::fabs(stepped.s1), std::fabs(stepped.s2)});
                }
                float peak = 0, worst = 0;
                for (size_t i = 0; i < serial.size(); ++i) {
                    ASSERT_TRUE(std::isfinite(block[i]));
                    peak = std::max(peak, std::fabs(serial[i]));
                    worst = std::max(worst, std::fabs(serial[i] - block[i]));
                }
                ASSERT_GT(peak, 0.0f);
                // Float rounding: a few parts in ten million of the signal (or of the input,
                // about 1, where the output is smaller), more where Q is high.
                const float bound = 2e-6f / std::min(damping, 1.0f);
                EXPECT_LT(worst, bound * std::max(peak, 1.0f))
                    << cutoff << " Hz, damping " << damping << ", " << mix.name << ": " << worst << " of " << peak;
                EXPECT_LT(worstState, bound * std::max(stateSize, 1.0f)) << cutoff << " Hz, damping " << damping;
            }
}

// A run taken in parts (from its start state and the inputs so far) gives the outputs of the
// whole run, whatever the parts.
TEST(SvfRun, RunTakenInPartsGivesTheWholeRunsOutputs) {
    Svf f;
    f.set(3000, 1 / 8.0f, 44100);
    f.s1 = 0.3f;
    f.s2 = -0.7f;
    SvfRun weights;
    weights.set(f, 0, 1.6f, 0);
    Rng rng(99);
    alignas(32) float x[SvfRun::kRun], whole[SvfRun::kRun], part[SvfRun::kRun];
    for (float& v : x) v = rng.next();
    weights.outputs(f, x, whole, SvfRun::kRun);
    for (int end = 1; end <= SvfRun::kRun; ++end) {
        alignas(32) float known[SvfRun::kRun] = {};
        std::copy(x, x + end, known);  // the inputs not yet drawn are unknown: left at 0
        weights.outputs(f, known, part, end);
        for (int j = 0; j < end; ++j) ASSERT_EQ(part[j], whole[j]) << "part ending at " << end << ", sample " << j;
    }
}

}  // namespace
}  // namespace qv
