// The master chain and limiter: transparency, ceiling, look-ahead, Aggro stages, volume, meters, idling, robustness.
#include "effects/master_chain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "tests/effects/signals.h"

namespace qv {
namespace {

using test::db;
using test::rms;

// Neutral settings: every chain knob at 0, Volume 0 dB, Aggro 0.5, no trim.
MasterSettings neutral(bool limiter) {
    MasterSettings s;
    s.master[MasterField::Compressor] = 0;
    s.master[MasterField::Tape] = 0;
    s.master[MasterField::Glue] = 0;
    s.master[MasterField::Volume] = 0;
    s.master[MasterField::Limiter] = limiter ? 1.0f : 0.0f;
    return s;
}

struct Pair {
    std::vector<float> left, right;
    std::atomic<float> meters[3] = {};
};

// Runs the chain in chunks of 64 over a stereo signal.
void runChain(MasterChain& chain, Pair& run, const MasterSettings& s, bool pads = true) {
    for (size_t done = 0; done < run.left.size(); done += 64) {
        const int n = static_cast<int>(std::min<size_t>(64, run.left.size() - done));
        chain.process(run.left.data() + done, run.right.data() + done, n, s, pads, run.meters);
    }
}

float peakOf(const std::vector<float>& x) {
    float p = 0;
    for (float v : x) p = std::max(p, std::abs(v));
    return p;
}

std::vector<float> square(double freq, double rate, int frames, float amplitude) {
    std::vector<float> out(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) out[i] = std::fmod(i * freq / rate, 1.0) < 0.5 ? amplitude : -amplitude;
    return out;
}

TEST(MasterChain, NeutralChainIsTheInputDelayedByTheLookAhead) {
    struct Case {
        float rate;
        int delay;  // outputDelay - 1
        bool limiter;
    };
    const Case cases[] = {{44100, 65, false}, {44100, 65, true}, {48000, 71, true}, {4000, 7, false}, {8000, 11, true},
                          {192000, 287, true}, {400000, 510, false}};
    for (const Case& c : cases) {
        MasterChain chain;
        chain.prepare(c.rate);
        EXPECT_EQ(chain.outputDelay() - 1, c.delay);
        Pair run;
        run.left = test::noise(4000, 0.5f);  // peaks between samples stay below the ceiling
        run.right = test::noise(4000, 0.5f, 5);
        const std::vector<float> inLeft = run.left, inRight = run.right;
        runChain(chain, run, neutral(c.limiter));
        for (int i = 0; i + c.delay < 4000; ++i) {
            ASSERT_EQ(run.left[i + c.delay], inLeft[i]) << c.rate << " frame " << i;
            ASSERT_EQ(run.right[i + c.delay], inRight[i]) << c.rate << " frame " << i;
        }
        for (int i = 0; i < c.delay; ++i) ASSERT_EQ(run.left[i], 0);
    }
}

TEST(MasterChain, LimiterHoldsFullScaleSquaresAtTheCeiling) {
    struct Case {
        double freq;
        float amplitude, volume;
    };
    const Case cases[] = {{50, 1, 0}, {1000, 1, 0}, {7000, 1, 0}, {1000, 1, 6}, {3000, 4, 6}, {11025, 1, 6}};
    for (const Case& c : cases) {
        MasterChain chain;
        chain.prepare(44100);
        MasterSettings s = neutral(true);
        s.master[MasterField::Volume] = c.volume;
        Pair run;
        run.left = square(c.freq, 44100, 44100, c.amplitude);
        run.right = square(c.freq * 1.01, 44100, 44100, -c.amplitude);
        runChain(chain, run, s);
        EXPECT_LE(peakOf(run.left), Limiter::kCeiling) << c.freq;
        EXPECT_LE(peakOf(run.right), Limiter::kCeiling) << c.freq;
        // Edges read as inter-sample peaks up to 1.125 x, so the square settles a little under the ceiling.
        EXPECT_GT(peakOf(run.left), 0.7f) << c.freq;
        EXPECT_LT(run.meters[2].load(), 0.95f);
    }
    // Switched off, the same square passes at full scale.
    MasterChain chain;
    chain.prepare(44100);
    Pair run;
    run.left = square(1000, 44100, 4410, 1);
    run.right = run.left;
    runChain(chain, run, neutral(false));
    EXPECT_EQ(peakOf(run.left), 1);
}

TEST(MasterChain, LimiterTurnsDownAheadOfASingleSpike) {
    MasterChain chain;
    chain.prepare(44100);
    Pair run;
    run.left.assign(44100, 0.5f);
    run.right.assign(44100, 0.5f);
    run.left[2000] = 2;
    runChain(chain, run, neutral(true));
    const int out = 2000 + 65;
    EXPECT_LE(std::abs(run.left[out]), Limiter::kCeiling);
    EXPECT_LT(run.left[out - 10], 0.49f);  // already attenuated before the spike leaves
    EXPECT_LT(run.right[out - 10], 0.49f);
    EXPECT_EQ(run.left[out - 80], 0.5f);   // but not before the look-ahead window
    EXPECT_LT(run.left[out + 10], 0.49f);  // and it releases over 90 ms
    EXPECT_NEAR(run.left.back(), 0.5f, 0.01f);
}

TEST(MasterChain, CompressorLowersLoudAndRaisesQuietSignals) {
    struct Case {
        float amplitude;
        double low, high;  // output gain in dB
    };
    // Full compressor: threshold -30 dB, 4:1, make-up +11.25 dB.
    const Case cases[] = {{1, -14, -8}, {0.01f, 10.5, 11.5}};
    for (const Case& c : cases) {
        MasterChain chain;
        chain.prepare(44100);
        MasterSettings s = neutral(false);
        s.master[MasterField::Compressor] = 1;
        Pair run;
        run.left = test::sine(200, 44100, 44100, c.amplitude);
        run.right = run.left;
        const auto in = run.left;
        runChain(chain, run, s);
        const double gain = db(rms(run.left.data() + 22050, 22050) / rms(in.data() + 22050, 22050));
        EXPECT_GE(gain, c.low) << c.amplitude;
        EXPECT_LE(gain, c.high) << c.amplitude;
    }
}

TEST(MasterChain, FullAggroEngagesEveryStageWithKnobsAtZero) {
    MasterChain chain;
    chain.prepare(44100);
    MasterSettings s = neutral(false);
    s.aggro = 1;
    Pair run;
    run.left = test::sine(200, 44100, 8820, 0.9f);
    run.right = run.left;
    const auto in = run.left;
    runChain(chain, run, s);
    EXPECT_GT(chain.compressorReduction(), 5);
    EXPECT_GT(chain.glueReduction(), 1);
    EXPECT_NE(run.left[4000 + 65], in[4000]);
    // Turning Aggro back to neutral switches compressor and glue off and clears their envelopes.
    Pair quiet;
    quiet.left.assign(64, 0.1f);
    quiet.right = quiet.left;
    runChain(chain, quiet, neutral(false));
    EXPECT_EQ(chain.compressorReduction(), 0);
    EXPECT_EQ(chain.glueReduction(), 0);
}

TEST(MasterChain, LoudnessTrimFollowsAggroAndFxState) {
    struct Case {
        float aggro;
        int fx;
        float trim;
    };
    const Case cases[] = {{0.5f, 0, 0},       {0.5f, 3, 0},       {1, 0, -11.74f},   {1, 2, -7.78f}, {0, 0, 0},
                          {0, 1, 0.2f},       {0.05f, 0, -0.455f}, {0.65f, 0, -9.005f}, {-1, 0, 0},    {3, 1, -7.78f}};
    for (const Case& c : cases)
        EXPECT_NEAR(MasterChain::aggroTrim(c.aggro, c.fx), c.trim, 1e-4) << c.aggro << " " << c.fx;
}

TEST(MasterChain, VolumeAndStateTrimSetTheLevelWithoutAClick) {
    MasterChain chain;
    chain.prepare(44100);
    MasterSettings s = neutral(false);
    s.stateTrim = -6;
    Pair run;
    run.left.assign(1024, 0.5f);
    run.right = run.left;
    runChain(chain, run, s);
    EXPECT_NEAR(run.left.back(), 0.5f * std::pow(10.0f, -6 / 20.0f), 1e-6);
    // A jump to -60 dB ramps down over one chunk and then is exact silence.
    s.master[MasterField::Volume] = -60;
    Pair down;
    down.left.assign(1024, 0.5f);
    down.right = down.left;
    runChain(chain, down, s);
    for (int i = 1; i < 1024; ++i) ASSERT_LE(std::abs(down.left[i] - down.left[i - 1]), 0.26f / 64 + 1e-6f) << i;
    for (int i = 64 + 65; i < 1024; ++i) ASSERT_EQ(down.left[i], 0) << i;
}

TEST(MasterChain, MetersFallAndTheChainIdlesAfterHalfASecondOfSilence) {
    MasterChain chain;
    chain.prepare(48000);
    Pair loud;
    loud.left.assign(640, 0.5f);
    loud.right.assign(640, 0.25f);
    runChain(chain, loud, neutral(false));
    EXPECT_FLOAT_EQ(loud.meters[0].load(), 0.5f);
    EXPECT_FLOAT_EQ(loud.meters[1].load(), 0.25f);
    EXPECT_EQ(loud.meters[2].load(), 1);
    Pair silence;
    silence.meters[0].store(0.5f);
    silence.left.assign(192, 0.0f);  // the look-ahead still holds signal for the first 71 frames
    silence.right = silence.left;
    runChain(chain, silence, neutral(false), false);
    EXPECT_NEAR(silence.meters[0].load(), 0.5f * 0.97f, 1e-6);
    EXPECT_FALSE(chain.idle());
    // Idle once more than int(0.5 * 48000) = 24000 frames have passed since the last sounding
    // sample, counted sample by sample: the loud run left the look-ahead at frame 70 of the
    // silence, so 121 silent frames are counted already.
    silence.left.assign(24000 - 121, 0.0f);
    silence.right = silence.left;
    runChain(chain, silence, neutral(false), false);
    EXPECT_FALSE(chain.idle());
    silence.left.assign(1, 0.0f);
    silence.right = silence.left;
    runChain(chain, silence, neutral(false), false);
    EXPECT_TRUE(chain.idle());
    // A rendered pad wakes it even when it is silent.
    runChain(chain, silence, neutral(false), true);
    EXPECT_FALSE(chain.idle());
    MasterChain::restMeters(silence.meters);
    EXPECT_EQ(silence.meters[0].load(), 0);
    EXPECT_EQ(silence.meters[2].load(), 1);
}

TEST(MasterChain, OutputStaysCleanUnderExtremeSettings) {
    // Each master field at its row's minimum and maximum, over Aggro and FX state extremes.
    std::vector<float> input = test::noise(2205, 8);
    input[17] = NAN;
    input[18] = INFINITY;
    input.resize(2205 + 22050, 0.0f);
    for (float rate : {8000.0f, 44100.0f, 192000.0f}) {
        for (int field = 0; field < kMasterFieldCount; ++field) {
            for (bool top : {false, true}) {
                for (float aggro : {0.0f, 0.5f, 1.0f}) {
                    MasterChain chain;
                    chain.prepare(rate);
                    MasterSettings s;
                    s.aggro = aggro;
                    s.fxState = top ? 3 : 0;
                    s.stateTrim = top ? 12.0f : -12.0f;
                    s.master[field] = top ? kMasterFields[field].max : kMasterFields[field].min;
                    Pair run;
                    run.left = input;
                    run.right = test::noise(static_cast<int>(input.size()), 1e5f);
                    runChain(chain, run, s, false);
                    const int n = static_cast<int>(run.left.size());
                    ASSERT_TRUE(test::allClean(run.left.data(), n)) << kMasterFields[field].name << " " << top;
                    ASSERT_TRUE(test::allClean(run.right.data(), n)) << kMasterFields[field].name << " " << top;
                    if (s.master[MasterField::Limiter] > 0.5f) {
                        ASSERT_LE(peakOf(run.right), Limiter::kCeiling);
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace qv
