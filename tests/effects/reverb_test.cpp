// The effects rack and its reverb: wet-only return, fade-in, decay, glides, low shelf, flush, robustness.
#include "effects/rack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/effects/signals.h"

namespace engine {
namespace {

using qv::test::db;
using qv::test::rms;

Patch roomPatch(float size = 0.5f, float decay = 1.5f, float tone = 0.5f, float lowCut = 0.35f) {
    return Patch{size, decay, tone, lowCut, 1};
}

// Runs the rack in chunks of 64 over a stereo signal (the same signal on both sides when right is empty).
void runRack(Effects& rack, std::vector<float>& left, std::vector<float>& right, const Patch& patch) {
    for (size_t done = 0; done < left.size(); done += 64) {
        const int n = static_cast<int>(std::min<size_t>(64, left.size() - done));
        rack.process(left.data() + done, right.data() + done, n, patch);
    }
}

// A rack whose amount has glided to 1 on silence.
void settle(Effects& rack, const Patch& patch) {
    std::vector<float> l(64 * 200, 0.0f), r = l;
    runRack(rack, l, r, patch);
}

TEST(Reverb, ReturnsTheWetSignalOnlyScaledByTheAmount) {
    Effects rack;
    rack.prepare(44100);
    const Patch patch = roomPatch();
    settle(rack, patch);
    EXPECT_NEAR(rack.amount(), 1, 1e-6);
    // An impulse: no wet can arrive before the pre-delay (at least 3 ms), and nothing dry comes back.
    std::vector<float> l(4096, 0.0f), r(4096, 0.0f);
    l[0] = 1;
    r[0] = -0.5f;
    runRack(rack, l, r, patch);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(l[i], 0) << i;
        ASSERT_EQ(r[i], 0) << i;
    }
    EXPECT_GT(rms(l.data() + 200, 3000), 1e-3);
    EXPECT_GT(rms(r.data() + 200, 3000), 1e-3);

    // The wet part scales with the amount: two racks in the same state, mixed at 1 and at 0.5.
    Effects full, half;
    full.prepare(48000);
    half.prepare(48000);
    auto a = qv::test::noise(2048, 0.5f), b = a;
    auto ra = qv::test::noise(2048, 0.5f, 7), rb = ra;
    for (int done = 0; done < 2048; done += 64) {
        full.reverb(a.data() + done, ra.data() + done, 64, 0.5f, 1.5f, 0.5f, 0.35f, 1);
        half.reverb(b.data() + done, rb.data() + done, 64, 0.5f, 1.5f, 0.5f, 0.35f, 0.5f);
    }
    EXPECT_GT(rms(a.data() + 1024, 1024), 1e-3);
    for (int i = 0; i < 2048; ++i) {
        ASSERT_NEAR(b[i], 0.5f * a[i], 1e-6) << i;
        ASSERT_NEAR(rb[i], 0.5f * ra[i], 1e-6) << i;
    }
}

TEST(Reverb, AmountFadesInOverTenMillisecondsAfterPrepare) {
    Effects rack;
    rack.prepare(44100);
    EXPECT_EQ(rack.amount(), 0);
    float l[64] = {}, r[64] = {};
    rack.process(l, r, 64, roomPatch());
    EXPECT_NEAR(rack.amount(), 1 - std::exp(-64.0 / 441), 1e-6);
    for (int chunk = 1; chunk < 35; ++chunk) rack.process(l, r, 64, roomPatch());  // about 50 ms
    EXPECT_GT(rack.amount(), 0.99);
    // A target of 0 fades out and ends at exactly 0, after which the rack returns silence.
    Patch off = roomPatch();
    off.reverbAmount = 0;
    for (int chunk = 0; chunk < 100; ++chunk) rack.process(l, r, 64, off);
    EXPECT_EQ(rack.amount(), 0);
    auto x = qv::test::noise(64), y = qv::test::noise(64, 1, 3);
    rack.process(x.data(), y.data(), 64, off);
    EXPECT_EQ(x, std::vector<float>(64, 0.0f));
    EXPECT_EQ(y, std::vector<float>(64, 0.0f));
}

TEST(Reverb, SilentTankDecaysAtTheSetTimeAndNeverGrows) {
    struct Case {
        float size, decay, tone;
    };
    const Case cases[] = {{0, 0.2f, 0.1f}, {0.5f, 1, 0.5f}, {1, 2, 0.1f}, {1, 10, 0.9f}};
    for (const Case& c : cases) {
        Effects rack;
        rack.prepare(48000);
        const Patch patch = roomPatch(c.size, c.decay, c.tone, 0);
        settle(rack, patch);
        const int window = 12000;  // 250 ms
        const int windows = static_cast<int>(std::ceil((c.decay + 1) * 4));
        std::vector<float> l = qv::test::noise(2400, 0.5f), r = qv::test::noise(2400, 0.5f, 3);
        l.resize(static_cast<size_t>(window * windows), 0.0f);
        r.resize(l.size(), 0.0f);
        runRack(rack, l, r, patch);
        std::vector<double> level;
        for (int w = 0; w < windows; ++w)
            level.push_back(db(rms(l.data() + w * window, window) + rms(r.data() + w * window, window) + 1e-30));
        for (int w = 1; w < windows; ++w)
            ASSERT_LT(level[w], level[w - 1]) << "window " << w << " size " << c.size << " decay " << c.decay;
        // Over `decay` seconds the tail falls by about 60 dB (damping makes it a little faster).
        const int span = static_cast<int>(std::lround(c.decay * 4));
        if (span >= 4) {
            const double fall = level[1] - level[1 + span];
            EXPECT_GT(fall, 52) << "size " << c.size << " decay " << c.decay;
            EXPECT_LT(fall, 75) << "size " << c.size << " decay " << c.decay;
        }
    }
}

TEST(Reverb, SizeChangesGlideTapsAndPreDelayOneFramePerChunk) {
    Effects rack;
    rack.prepare(44100);
    float l[64] = {}, r[64] = {};
    rack.reverb(l, r, 64, 0, 1, 0.5f, 0.35f, 1);
    const Reverb& state = rack.reverbState();
    EXPECT_EQ(state.preDelay(), static_cast<int>(3 * 0.001f * 44100) + 1);  // snapped after the flush
    EXPECT_NEAR(state.sizeFactor(), 0.4f, 1e-6);
    int taps[Reverb::kTaps];
    for (int t = 0; t < Reverb::kTaps; ++t) taps[t] = state.tap(t);
    const int pre = state.preDelay();
    rack.reverb(l, r, 64, 1, 1, 0.5f, 0.35f, 1);
    EXPECT_EQ(state.preDelay(), pre + 1);
    for (int t = 0; t < Reverb::kTaps; ++t) EXPECT_LE(std::abs(state.tap(t) - taps[t]), 1) << t;
    EXPECT_NEAR(state.sizeFactor(), 0.4f + 0.02f * 1.2f, 1e-6);
    // 397 frames of difference in pre-delay take 397 chunks.
    const int target = static_cast<int>(12 * 0.001f * 44100) + 1;
    for (int chunk = 2; chunk < target - pre; ++chunk) rack.reverb(l, r, 64, 1, 1, 0.5f, 0.35f, 1);
    EXPECT_EQ(state.preDelay(), target - 1);
    rack.reverb(l, r, 64, 1, 1, 0.5f, 0.35f, 1);
    EXPECT_EQ(state.preDelay(), target);
    EXPECT_NEAR(state.sizeFactor(), 1.6f, 1e-3);
    EXPECT_NEAR(state.tankLength(7), state.base(7) * state.sizeFactor(), 0.00034f * 44100 + 0.01f);
}

TEST(Reverb, LowShelfCutsTheWetBassAndBypassesBelowTheThreshold) {
    // The shelf sits after the tank, outside the feedback, so identical racks differ only by it.
    auto wetLevel = [](float lowCut, float freq) {
        Effects rack;
        rack.prepare(44100);
        auto l = qv::test::sine(freq, 44100, 44100, 0.3f), r = l;
        for (int done = 0; done < 44100; done += 64) {
            const int n = std::min(64, 44100 - done);
            rack.reverb(l.data() + done, r.data() + done, n, 0.5f, 1, 0.5f, lowCut, 1);
        }
        return std::make_pair(rms(l.data() + 22050, 22050), l);
    };
    const auto [plain, plainWet] = wetLevel(0, 40);
    const auto [shelved, shelvedWet] = wetLevel(0.35f, 40);
    EXPECT_NEAR(db(shelved / plain), -10.5, 0.7);
    const auto [high, highWet] = wetLevel(0.35f, 5000);
    const auto [highPlain, highPlainWet] = wetLevel(0, 5000);
    EXPECT_NEAR(db(high / highPlain), 0, 0.3);
    EXPECT_EQ(wetLevel(0.0009f, 40).second, plainWet);
}

TEST(Reverb, FlushSilencesTheTailAndKeepsTheAmount) {
    Effects rack;
    rack.prepare(44100);
    const Patch patch = roomPatch();
    settle(rack, patch);
    auto l = qv::test::noise(4096), r = qv::test::noise(4096, 1, 5);
    runRack(rack, l, r, patch);
    const float amount = rack.amount();
    rack.flush();
    EXPECT_EQ(rack.amount(), amount);
    std::vector<float> sl(4096, 0.0f), sr(4096, 0.0f);
    runRack(rack, sl, sr, patch);
    EXPECT_TRUE(std::all_of(sl.begin(), sl.end(), [](float x) { return x == 0; }));
    EXPECT_TRUE(std::all_of(sr.begin(), sr.end(), [](float x) { return x == 0; }));
    // Flushing marks every line clean, so flushing an idle rack again costs nothing.
    rack.flush();
    for (int i = 0; i < Reverb::kTankLines; ++i) EXPECT_FALSE(rack.reverbState().tankLine(i).touched());
    for (int s = 0; s < 3; ++s) EXPECT_FALSE(rack.reverbState().diffuser(s).touched());
}

TEST(Reverb, OutputStaysCleanUnderExtremeSettings) {
    struct Case {
        float rate, size, decay, tone, lowCut;
    };
    const Case cases[] = {{8000, 0, 0.2f, 0.1f, 0.35f},   {8000, 1, 10, 0.9f, 1},    {44100, 1, 10, 0.1f, 0},
                          {44100, 0, 0.2f, 0.9f, 0.35f},  {192000, 1, 0.2f, 0.1f, 1}, {192000, 0, 10, 0.9f, 0.35f},
                          {44100, -3, -1, -2, -1},        {44100, 7, 500, 4, 9}};
    for (const Case& c : cases) {
        Effects rack;
        rack.prepare(c.rate);
        const Patch patch{c.size, c.decay, c.tone, c.lowCut, 1};
        const int loudFrames = static_cast<int>(c.rate / 10);
        auto l = qv::test::noise(loudFrames, 20), r = qv::test::noise(loudFrames, 20, 11);
        // Then long enough silence for a short tail to sink far below the denormal range.
        const int total = loudFrames + static_cast<int>(c.rate * (c.decay <= 0.2f ? 2.5f : 0.5f));
        l.resize(static_cast<size_t>(total), 0.0f);
        r.resize(l.size(), 0.0f);
        runRack(rack, l, r, patch);
        ASSERT_TRUE(qv::test::allClean(l.data(), total)) << c.rate << " " << c.size << " " << c.decay;
        ASSERT_TRUE(qv::test::allClean(r.data(), total)) << c.rate << " " << c.size << " " << c.decay;
        EXPECT_LT(std::max(*std::max_element(l.begin(), l.end()), -*std::min_element(l.begin(), l.end())), 400);
    }
}

}  // namespace
}  // namespace engine
