// Half-band designs and the oversampler: pass band, stop band, unity gain through every factor.
#include "dsp/halfband.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qv {
namespace {

TEST(Halfband, DesignsKeepTheirBands) {
    for (double f = 0; f <= 0.22; f += 0.001) EXPECT_NEAR(steepHalfband().gainDb(f), 0, 0.0001) << f;
    for (double f = 0.28; f <= 0.5; f += 0.001) EXPECT_LT(steepHalfband().gainDb(f), -85) << f;
    for (double f = 0; f <= 0.14; f += 0.001) EXPECT_NEAR(wideHalfband().gainDb(f), 0, 0.0001) << f;
    for (double f = 0.36; f <= 0.5; f += 0.001) EXPECT_LT(wideHalfband().gainDb(f), -75) << f;
    // Power complementary: half the power at a quarter of the rate.
    EXPECT_NEAR(steepHalfband().gainDb(0.25), -3.0103, 0.001);
}

// A sine through each factor with the identity as the shaper comes out at its level.
TEST(Oversampler, PassesTheBandAndStopsWhatWouldFoldBack) {
    for (const int factor : {1, 2, 4, 8}) {
        Oversampler sampler;
        sampler.setFactor(factor);
        EXPECT_EQ(sampler.factor(), factor);
        auto levelAfter = [&](double cycles) {
            sampler.reset();
            double power = 0;
            for (int i = 0; i < 20000; i += 50) {  // blocks of 50
                float block[50];
                for (int j = 0; j < 50; ++j) block[j] = static_cast<float>(std::sin(2 * std::numbers::pi * cycles * (i + j)));
                sampler.process(block, 50, [](float*, int) {});
                if (i >= 10000)
                    for (float y : block) power += y * y;
            }
            return std::sqrt(2 * power / 10000);
        };
        EXPECT_NEAR(levelAfter(0.1), 1, 1e-3) << factor;
        EXPECT_NEAR(levelAfter(0.43), 1, 1e-3) << factor;
    }
    // Shaped at the high rate: a cubic's third harmonic of a 0.3 tone (0.9 of the rate) folds
    // back to 0.1 at the base rate unless it was removed above it.
    Oversampler sampler;
    sampler.setFactor(4);
    double folded = 0, direct = 0;
    for (int i = 0; i < 40000; i += 64) {
        float block[64];
        for (int j = 0; j < 64; ++j) block[j] = static_cast<float>(std::sin(2 * std::numbers::pi * 0.3 * (i + j)));
        sampler.process(block, 64, [](float* x, int n) {
            for (int k = 0; k < n; ++k) x[k] = x[k] * x[k] * x[k];
        });
        if (i > 20000)
            for (int j = 0; j < 64; ++j) {
                folded += block[j] * std::sin(2 * std::numbers::pi * 0.1 * (i + j));
                direct += block[j] * std::sin(2 * std::numbers::pi * 0.3 * (i + j));
            }
    }
    EXPECT_LT(std::fabs(folded), 1e-4 * std::fabs(direct));

    // A block cut in two pieces gives the same bytes as in one.
    Oversampler whole, pieces;
    whole.setFactor(8);
    pieces.setFactor(8);
    float one[64], two[64];
    for (int j = 0; j < 64; ++j) one[j] = two[j] = static_cast<float>(std::sin(0.37 * j));
    auto shape = [](float* x, int n) {
        for (int k = 0; k < n; ++k) x[k] = std::tanh(3 * x[k]);
    };
    whole.process(one, 64, shape);
    pieces.process(two, 23, shape);
    pieces.process(two + 23, 41, shape);
    for (int j = 0; j < 64; ++j) EXPECT_EQ(one[j], two[j]) << j;
}

TEST(Oversampler, OtherFactorsRoundUp) {
    Oversampler sampler;
    sampler.setFactor(3);
    EXPECT_EQ(sampler.factor(), 4);
    sampler.setFactor(100);
    EXPECT_EQ(sampler.factor(), 8);
    sampler.setFactor(0);
    EXPECT_EQ(sampler.factor(), 1);
}

}  // namespace
}  // namespace qv
