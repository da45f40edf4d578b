// --true-peak run as a program: the file's 4x oversampled peak under the ceiling; without it, the instrument's own render.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app/cli_render.h"
#include "effects/limiter.h"
#include "groove/library.h"
#include "kit/factory_kits.h"
#include "library/wav.h"
#include "tool_runner.h"

namespace qv::test {
namespace {

double besselI0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 50; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

// The largest magnitude of interleaved stereo audio, 4x oversampled: the samples and three points
// between each two, through a Kaiser-windowed sinc of `half` samples either side.
double oversampledPeak(const std::vector<float>& samples, int half, double beta) {
    std::vector<double> taps[3];
    for (int k = 0; k < 3; ++k) {
        const double phase = (k + 1) / 4.0;
        double sum = 0;
        for (int i = 0; i < 2 * half; ++i) {
            const double t = i - half + 1 - phase, x = t / (half + 1);
            taps[k].push_back(std::sin(M_PI * t) / (M_PI * t) * besselI0(beta * std::sqrt(1 - x * x)) / besselI0(beta));
            sum += taps[k].back();
        }
        for (double& tap : taps[k]) tap /= sum;
    }
    const auto frames = static_cast<long>(samples.size() / 2);
    double peak = 0;
    for (int c = 0; c < 2; ++c)
        for (long n = 0; n < frames; ++n) {
            peak = std::max(peak, static_cast<double>(std::fabs(samples[2 * n + c])));
            for (const std::vector<double>& phase : taps) {
                double point = 0;
                for (int i = 0; i < 2 * half; ++i) {
                    const long m = n - half + 1 + i;
                    if (m >= 0 && m < frames) point += phase[i] * samples[2 * m + c];
                }
                peak = std::max(peak, std::fabs(point));
            }
        }
    return peak;
}

double dB(double gain) { return 20 * std::log10(gain); }

TEST(TruePeak, TechnoBigRenderStaysUnderTheCeilingBetweenTheSamples) {
    ScratchFolder folder;
    const std::vector<std::string> args = {"render", "-q", "--kit", "Techno", "--fx", "big", "--bars", "4"};
    auto plain = args, held = args;
    plain.insert(plain.end(), {"-o", folder / "plain.wav"});
    held.insert(held.end(), {"-o", folder / "held.wav", "--true-peak"});
    ASSERT_EQ(runTool(plain).status, 0);
    ASSERT_EQ(runTool(held).status, 0);
    const Wav heldWav = readWav(folder / "held.wav");
    ASSERT_TRUE(heldWav.valid);
    const double ceiling = dB(Limiter::kCeiling);
    // A long interpolator (the reconstruction a converter makes) and one of the usual 4x meters'
    // length; neither is the limiter's own.
    EXPECT_LE(dB(oversampledPeak(heldWav.samples, 16, 8)), ceiling);
    EXPECT_LE(dB(oversampledPeak(heldWav.samples, 6, 6)), ceiling);
    EXPECT_GT(dB(oversampledPeak(heldWav.samples, 16, 8)), ceiling - 0.5) << "held down far more than needed";

    // Without the option the file is the instrument's render, limited sample by sample only, and
    // its peaks between the samples pass the ceiling.
    RenderPlan plan;
    plan.kit = factoryKit(1);
    plan.fxState = 3;
    plan.grooveId = firstGrooveOfStyle(1);
    plan.tempo = findGroove(plan.grooveId)->tempo;
    plan.playFrames = framesOfSteps(64, plan.tempo, 48000);
    const std::vector<unsigned char> host = wavBytes(renderPlan(plan).samples, 48000);
    EXPECT_TRUE(fileBytes(folder / "plain.wav") == host);
    const Wav plainWav = readWav(folder / "plain.wav");
    EXPECT_GT(dB(oversampledPeak(plainWav.samples, 16, 8)), ceiling + 0.3);
    EXPECT_TRUE(plainWav.samples != heldWav.samples);
}

}  // namespace
}  // namespace qv::test
