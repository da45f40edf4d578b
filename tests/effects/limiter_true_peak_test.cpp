// The limiter's true-peak detection: peaks between the samples held under the ceiling at every rate, the delay unchanged.
#include "effects/limiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/effects/signals.h"
#include "tests/instruction_sets.h"

namespace qv {
namespace {

using test::db;

double besselI0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 50; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

// 4x oversampled peak of a mono signal through a long Kaiser-windowed sinc (not the limiter's).
double oversampledPeak(const std::vector<float>& x, size_t from) {
    constexpr int kHalf = 24;
    constexpr double kBeta = 9;
    double peak = 0;
    for (size_t n = from; n + kHalf < x.size(); ++n) {
        peak = std::max(peak, static_cast<double>(std::abs(x[n])));
        for (int k = 1; k < 4; ++k) {
            double point = 0, sum = 0;
            for (int i = 0; i < 2 * kHalf; ++i) {
                const double t = i - kHalf + 1 - k / 4.0, u = t / (kHalf + 1);
                const double w = std::sin(kPi * t) / (kPi * t) * besselI0(kBeta * std::sqrt(1 - u * u));
                point += w * x[n - kHalf + 1 + i];
                sum += w;
            }
            peak = std::max(peak, std::abs(point / sum));
        }
    }
    return peak;
}

TEST(LimiterTruePeak, HoldsPeaksBetweenSamplesUnderTheCeilingWhereTheStandardDetectorMissesThem) {
    for (const InstructionSet set : test::availableInstructionSets()) {
        const test::InstructionSetScope scope(set);
        SCOPED_TRACE(instructionSetName(set));
        // Tones whose samples fall beside their crests: a quarter of the rate a quarter cycle off,
        // and one near the top of the band, both well over the ceiling, and a burst of white noise,
        // whose band reaches the Nyquist frequency. Below 32 kHz the look-ahead (1.5 ms) is too short
        // for an interpolator that follows such noise, so there only tones are held exactly.
        struct Case {
            float rate;
            double freqOfRate;
            float amplitude;
            bool noise;
        };
        const Case cases[] = {
            {48000, 0.25, 1.2f, true}, {48000, 0.43, 1.5f, true}, {44100, 0.25, 1.2f, true},
            {96000, 0.4, 1.3f, true},  {32000, 0.3, 1.2f, true},  {8000, 0.25, 1.2f, false},
        };
        for (const Case& c : cases) {
            const int frames = static_cast<int>(c.rate / 2);
            std::vector<float> input(static_cast<size_t>(frames));
            for (int i = 0; i < frames; ++i)
                input[i] = c.amplitude * static_cast<float>(std::sin(kTwoPi * c.freqOfRate * i + kPi / 4));
            if (c.noise) {
                const std::vector<float> burst = test::noise(frames / 4, 1.4f);
                std::copy(burst.begin(), burst.end(), input.begin() + frames / 2);
            }

            double peaks[2] = {};
            for (const Limiter::Detection detection : {Limiter::Detection::Standard, Limiter::Detection::TruePeak}) {
                Limiter limiter;
                limiter.prepare(c.rate);
                limiter.setDetection(detection);
                std::vector<float> left = input, right = input;
                for (int done = 0; done < frames; done += 64) {
                    const int n = std::min(64, frames - done);
                    limiter.process(left.data() + done, right.data() + done, n, true);
                }
                const size_t settled = static_cast<size_t>(c.rate / 20);  // past the first attack
                peaks[detection == Limiter::Detection::TruePeak] = oversampledPeak(left, settled);
                for (float x : left) ASSERT_TRUE(std::isfinite(x));
            }
            const double ceiling = db(Limiter::kCeiling);
            EXPECT_GT(db(peaks[0]), ceiling + 0.05) << c.rate << " Hz, " << c.freqOfRate << ": standard detection";
            EXPECT_LE(db(peaks[1]), ceiling) << c.rate << " Hz, " << c.freqOfRate << ": true-peak detection";
            EXPECT_GT(db(peaks[1]), ceiling - 0.5) << c.rate << " Hz: held down far more than needed";
        }
    }
}

TEST(LimiterTruePeak, QuietSignalPassesUntouchedInEitherDetection) {
    const std::vector<float> input = test::sine(1000, 48000, 4800, 0.5f);
    for (const Limiter::Detection detection : {Limiter::Detection::Standard, Limiter::Detection::TruePeak}) {
        Limiter limiter;
        limiter.prepare(48000);
        limiter.setDetection(detection);
        std::vector<float> left = input, right = input;
        limiter.process(left.data(), right.data(), static_cast<int>(left.size()), true);
        const int lag = limiter.outputDelay() - 1;
        for (size_t i = static_cast<size_t>(lag); i < left.size(); ++i) ASSERT_EQ(left[i], input[i - lag]) << i;
    }
}

}  // namespace
}  // namespace qv
