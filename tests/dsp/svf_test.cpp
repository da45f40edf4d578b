// The trapezoidal state-variable filter: responses at and around the cutoff, cutoff limits.
#include "dsp/svf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace qv {
namespace {

// Measures the filter from outside, by the peak of a settled sine at a chosen output, and from
// inside, by comparing coefficients and states directly. A filter is set before it is ticked, and
// each tick yields the low, band and high outputs together, of which this type selects one.
enum class Output { Low, Band, High };

// Steady-state peak gain for a sine at `frequency` through a filter at `cutoff`.
float gainAt(float cutoff, float damping, float frequency, Output which, float rate = 48000) {
    Svf f;
    f.set(cutoff, damping, rate);
    float peak = 0;
    // One second lets the start-up transient die away. The 4800 samples measured after it are 0.1
    // s at 48 kHz, a full period of the lowest test tone, 10 Hz, so its peak is seen.
    const int settle = static_cast<int>(rate);
    for (int i = 0; i < settle + 4800; ++i) {
        const float x = static_cast<float>(std::sin(2 * std::numbers::pi * frequency * i / rate));
        const Svf::Out o = f.tick(x);
        const float y = which == Output::Low ? o.low : which == Output::Band ? o.band * f.k : o.high;
        if (i >= settle) peak = std::max(peak, std::fabs(y));
    }
    return peak;
}

TEST(Svf, ResponsesMatchTheirShapes) {
    const float butterworth = std::sqrt(2.0f);
    struct Case {
        float frequency;
        Output output;
        float damping, gain, tolerance;
    };
    // Expected gains follow the second-order shapes: high-pass at 10 Hz is about (10 / 1000)^2 =
    // 0.0001, and the scaled band at 100 Hz with damping 0.1 is about 0.1 * 0.1 / 0.99 = 0.0101.
    const Case cases[] = {
        {10, Output::Low, butterworth, 1, 0.01f},
        {1000, Output::Low, butterworth, 0.7071f, 0.01f},
        {1000, Output::High, butterworth, 0.7071f, 0.01f},
        {10, Output::High, butterworth, 0.0001f, 0.001f},
        {1000, Output::Band, 0.1f, 1, 0.01f},  // band x k is unity at the cutoff for any Q
        {1000, Output::Band, 2, 1, 0.01f},
        {100, Output::Band, 0.1f, 0.01f, 0.01f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(gainAt(1000, c.damping, c.frequency, c.output), c.gain, c.tolerance)
            << c.frequency << " " << static_cast<int>(c.output) << " " << c.damping;
}

TEST(Svf, CutoffIsLimitedToFortyFivePercentOfTheRate) {
    Svf limited, above, zero;
    // The limit here is 19845 Hz, so the 30000 below must give identical coefficients.
    limited.set(0.45f * 44100, 1, 44100);
    above.set(30000, 1, 44100);
    EXPECT_EQ(above.a1, limited.a1);
    EXPECT_EQ(above.a2, limited.a2);
    EXPECT_EQ(above.a3, limited.a3);
    zero.set(-50, 1, 44100);
    EXPECT_EQ(zero.a2, 0.0f);
    // With a cutoff below zero the low output stays at 0 and the input passes whole to the high
    // one.
    for (int i = 0; i < 100; ++i) {
        const Svf::Out o = zero.tick(1);
        ASSERT_EQ(o.low, 0.0f);
        ASSERT_EQ(o.high, 1.0f);
    }
}

TEST(Svf, SettingCoefficientsKeepsTheSignal) {
    Svf f;
    f.set(500, 0.5f, 44100);
    // Runs a constant input to build up states that the second set() must leave alone.
    for (int i = 0; i < 50; ++i) f.tick(1);
    const float s1 = f.s1, s2 = f.s2;
    f.set(2000, 0.5f, 44100);
    EXPECT_EQ(f.s1, s1);
    EXPECT_EQ(f.s2, s2);
    f.reset();
    EXPECT_EQ(f.s1, 0.0f);
    EXPECT_EQ(f.s2, 0.0f);
}

}  // namespace
}  // namespace qv
