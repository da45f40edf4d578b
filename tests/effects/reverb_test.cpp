// The effects rack and its reverb: wet-only return, fade-in, decay, glides, low shelf, flush, robustness.
#include "effects/rack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "tests/effects/signals.h"
#include "tests/instruction_sets.h"

namespace engine {
namespace {

using qv::test::db;
using qv::test::rms;

// The fifth value is the amount, fixed at 1 here; a test that needs another one sets reverbAmount
// on the copy it gets back.
Patch roomPatch(float size = 0.5f, float decay = 1.5f, float tone = 0.5f, float lowCut = 0.35f) {
    return Patch{size, decay, tone, lowCut, 1};
}

// Runs the rack in chunks of 64 over a stereo signal (the same signal on both sides when right is empty).
void runRack(Effects& rack, std::vector<float>& left, std::vector<float>& right, const Patch& patch) {
    // Gains, taps and lengths glide per call, so the chunk length is part of the result. Only
    // left's length bounds the loop, so right must hold at least as many frames.
    for (size_t done = 0; done < left.size(); done += 64) {
        const int n = static_cast<int>(std::min<size_t>(64, left.size() - done));
        rack.process(left.data() + done, right.data() + done, n, patch);
    }
}

// A rack whose amount has glided to 1 on silence.
void settle(Effects& rack, const Patch& patch) {
    // 200 chunks are 12800 frames, about 29 time constants of the 10 ms fade at 44100 Hz, so what
    // is missing from 1 is far below float precision. Feeding silence leaves no tail behind for
    // the test that follows.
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
    // The shortest pre-delay, 3 ms, is 132 frames at 44100 Hz, so 100 frames lie wholly before any
    // wet sound. The comparison is exact because settle sent only zeros.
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
    // Without this check two silent outputs would also pass the comparison below.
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
    // The time constant is 441 frames, 10 ms at 44100 Hz, so one chunk of 64 reaches 1 -
    // exp(-0.145), about 0.135.
    EXPECT_NEAR(rack.amount(), 1 - std::exp(-64.0 / 441), 1e-6);
    for (int chunk = 1; chunk < 35; ++chunk) rack.process(l, r, 64, roomPatch());  // about 50 ms
    EXPECT_GT(rack.amount(), 0.99);
    // A target of 0 fades out and ends at exactly 0, after which the rack returns silence.
    Patch off = roomPatch();
    off.reverbAmount = 0;
    // 6400 frames are about 14.5 time constants, which a plain exponential would end near 5e-7.
    // The exact 0 expected below therefore requires the fade to snap to its target.
    for (int chunk = 0; chunk < 100; ++chunk) rack.process(l, r, 64, off);
    EXPECT_EQ(rack.amount(), 0);
    auto x = qv::test::noise(64), y = qv::test::noise(64, 1, 3);
    // Noise goes in at amount 0 and must be overwritten with zeros; leaving the buffers untouched
    // would let the dry signal through.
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
        // One second more than the decay, in quarter seconds: a decay of 1 gives 8 windows, 0.2
        // gives 5.
        const int windows = static_cast<int>(std::ceil((c.decay + 1) * 4));
        // The burst lasts 50 ms and so ends inside window 0; the resize below pads the rest with
        // silence.
        std::vector<float> l = qv::test::noise(2400, 0.5f), r = qv::test::noise(2400, 0.5f, 3);
        l.resize(static_cast<size_t>(window * windows), 0.0f);
        r.resize(l.size(), 0.0f);
        runRack(rack, l, r, patch);
        std::vector<double> level;
        // The two sides' levels are added before taking decibels, and the tiny constant keeps the
        // logarithm finite for a silent window.
        for (int w = 0; w < windows; ++w)
            level.push_back(db(rms(l.data() + w * window, window) + rms(r.data() + w * window, window) + 1e-30));
        for (int w = 1; w < windows; ++w)
            ASSERT_LT(level[w], level[w - 1]) << "window " << w << " size " << c.size << " decay " << c.decay;
        // Over `decay` seconds the tail falls by about 60 dB (damping makes it a little faster).
        const int span = static_cast<int>(std::lround(c.decay * 4));
        // A decay of 0.2 s rounds to a span of one window, too coarse to measure a slope, so that
        // case checks only that the level keeps falling.
        if (span >= 4) {
            // Counting starts at window 1 because window 0 still contains the burst. For a decay
            // of 1 s this compares windows 1 and 5.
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
    // A reference to the live state, so the later checks see each call's effect; the starting taps
    // and pre-delay have to be copied out.
    const Reverb& state = rack.reverbState();
    EXPECT_EQ(state.preDelay(), static_cast<int>(3 * 0.001f * 44100) + 1);  // snapped after the flush
    EXPECT_NEAR(state.sizeFactor(), 0.4f, 1e-6);
    int taps[Reverb::kTaps];
    for (int t = 0; t < Reverb::kTaps; ++t) taps[t] = state.tap(t);
    const int pre = state.preDelay();
    rack.reverb(l, r, 64, 1, 1, 0.5f, 0.35f, 1);
    EXPECT_EQ(state.preDelay(), pre + 1);
    for (int t = 0; t < Reverb::kTaps; ++t) EXPECT_LE(std::abs(state.tap(t) - taps[t]), 1) << t;
    // The size factor covers 2% of the remaining way per chunk: from 0.4 towards 1.6 the first
    // step is 0.024.
    EXPECT_NEAR(state.sizeFactor(), 0.4f + 0.02f * 1.2f, 1e-6);
    // 397 frames of difference in pre-delay take 397 chunks.
    const int target = static_cast<int>(12 * 0.001f * 44100) + 1;
    // The pre-delay goes from 133 to 530 frames. The call above was the first of the 397 steps and
    // this loop makes 395 more, which leaves it one frame short.
    for (int chunk = 2; chunk < target - pre; ++chunk) rack.reverb(l, r, 64, 1, 1, 0.5f, 0.35f, 1);
    EXPECT_EQ(state.preDelay(), target - 1);
    rack.reverb(l, r, 64, 1, 1, 0.5f, 0.35f, 1);
    EXPECT_EQ(state.preDelay(), target);
    // After 397 chunks the remaining distance is 1.2 times 0.98 to the power 397, about 0.0004,
    // hence the looser tolerance.
    EXPECT_NEAR(state.sizeFactor(), 1.6f, 1e-3);
    // The line's length also wobbles by up to 0.34 ms, about 15 frames, so it can only be held to
    // its nominal length within that swing.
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
        // Only the second half is measured, after the onset has passed. The samples are returned
        // too, so that the bypass can be compared value for value.
        return std::make_pair(rms(l.data() + 22050, 22050), l);
    };
    const auto [plain, plainWet] = wetLevel(0, 40);
    const auto [shelved, shelvedWet] = wetLevel(0.35f, 40);
    // By the formulas in reference::Reverb, a low cut of 0.35 gives a bass gain of 10 to the power
    // -0.525, which is -10.5 dB. The corner lies near 275 Hz, so 40 Hz is well down on the shelf.
    EXPECT_NEAR(db(shelved / plain), -10.5, 0.7);
    const auto [high, highWet] = wetLevel(0.35f, 5000);
    const auto [highPlain, highPlainWet] = wetLevel(0, 5000);
    EXPECT_NEAR(db(high / highPlain), 0, 0.3);
    // 0.0009 lies just under the 0.001 threshold, so the filter must be skipped altogether: every
    // sample has to equal the run without a low cut.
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
    // Silence in must now give exact zeros; a single line left uncleared would sound again within
    // these 4096 frames.
    runRack(rack, sl, sr, patch);
    EXPECT_TRUE(std::all_of(sl.begin(), sl.end(), [](float x) { return x == 0; }));
    EXPECT_TRUE(std::all_of(sr.begin(), sr.end(), [](float x) { return x == 0; }));
    // Flushing marks every line clean, so flushing an idle rack again costs nothing.
    rack.flush();
    EXPECT_FALSE(rack.reverbState().tank().touched());
    for (int s = 0; s < 3; ++s) EXPECT_FALSE(rack.reverbState().diffuser(s).touched());
}

TEST(Reverb, OutputStaysCleanUnderExtremeSettings) {
    struct Case {
        float rate, size, decay, tone, lowCut;
    };
    // The last two cases lie outside the ranges used elsewhere, with negative decay and tone or
    // far too large values, and must still give clean output.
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
        // Taking the larger of the maximum and the negated minimum gives the peak magnitude, held
        // to 20 times the input level of 20.
        EXPECT_LT(std::max(*std::max_element(l.begin(), l.end()), -*std::min_element(l.begin(), l.end())), 400);
    }
}

namespace reference {

// The reverb written out a frame at a time from its definition (8 x 8 mixes as matrices, every
// line a ring of its own), to hold the lane-by-lane network to.
class Reverb {
public:
    // Each ring is far longer than any delay these tests reach, so a read never meets a frame
    // already overwritten. The stage rings interleave eight channels, giving 65536 frames each.
    explicit Reverb(float sr) : sr_(sr) {
        for (auto& line : tank_) line.assign(1 << 20, 0.0f);
        for (auto& stage : stages_) stage.assign(8 << 16, 0.0f);
        for (auto& line : pre_) line.assign(1 << 16, 0.0f);
    }

    // Settings are turned into coefficients, taps and line lengths once per call, then the loop
    // runs the network frame by frame, replacing the input with the wet signal. Glides advance per
    // call, so results match another reverb only when both get the same chunk boundaries. n and
    // decay must be above zero, as both are divided by.
    void process(float* left, float* right, int n, float size, float decay, float tone, float lowCut, float amount) {
        static const float kTank[8] = {0.0317f, 0.0373f, 0.0419f, 0.0471f, 0.0539f, 0.0593f, 0.0671f, 0.0737f};
        static const float kTapMs[24] = {0.26f,   3.36f,   1.67f,  4.82f,   2.94f,   0.935f,  4.255f,  2.205f,
                                         6.071f,  0.403f,  9.594f, 3.757f,  12.883f, 7.033f,  2.782f,  10.478f,
                                         27.094f, 12.462f, 2.573f, 21.483f, 11.501f, 29.202f, 19.127f, 4.526f};
        static const float s1[4] = {1, -1, -1, 1}, s2[4] = {-1, -1, 1, 1};
        const float shelfGain = std::pow(10.0f, -0.75f * lowCut);
        // The cap at 0.45 of the sample rate keeps the tangent's argument below its pole at half
        // the rate.
        const float g = std::tan(3.14159265f * std::min(0.45f * sr_, 200 * std::exp2(1.32f * lowCut)) / sr_) /
                        std::sqrt(shelfGain);
        // At the lowest frequencies band vanishes and low equals the input, so the shelf's gain
        // there is 1 + m2, the square of shelfGain. High up both vanish and the gain is 1.
        const float a1 = 1 / ((g + 1.4142f) * g + 1), m1 = (shelfGain - 1) * 1.4142f, m2 = shelfGain * shelfGain - 1;
        const float v = 0.4f + 1.2f * size;
        // One-pole coefficient of the damping in the feedback loop. A higher tone means a lower
        // cutoff and a darker tail: 14000 Hz at tone 0, about 4000 Hz at 0.5.
        const float kd = 1 - std::exp(-6.2831853f * 14000 * std::exp2(-3.6f * tone) / sr_);
        const float ki = 1 - std::exp(-6.2831853f * std::min(0.45f * sr_, 9000 * std::exp2(-1.9f * tone)) / sr_);
        const float kh = 219.911987f / sr_;
        // The first call takes the size at once; later ones move 2% of the way, so a jump in size
        // does not jump the line lengths.
        b_ = first_ ? v : b_ + (v - b_) * 0.02f;
        for (int t = 0; t < 24; ++t) {
            // A tap of 1 reads the frame just written, since reads go to write_ + 1 - tap. At 2000
            // Hz and size 0.2 the shortest tap truncates to 0, and a 0 would read the oldest slot
            // of the ring instead.
            const int target = std::max(1, static_cast<int>(v * kTapMs[t] * 0.001f * sr_));
            // The two comparisons subtract to +1, 0 or -1, so a tap moves one frame per call and
            // stops on its target.
            taps_[t] = first_ ? target : taps_[t] + (target > taps_[t]) - (target < taps_[t]);
        }
        const int preTarget = static_cast<int>((9 * size + 3) * 0.001f * sr_) + 1;
        pre = first_ ? preTarget : pre + (preTarget > pre) - (preTarget < pre);
        for (int k = 0; k < 2; ++k) {
            // Phases count in turns, and dropping the whole part keeps them in 0 to 1 so that
            // precision does not fade over time. They advance before use, so the wobble belongs to
            // the end of this chunk.
            phase_[k] += static_cast<float>(n) * (k == 0 ? 0.41f : 0.67f) / sr_;
            phase_[k] -= std::floor(phase_[k]);
        }
        const float sn1 = std::sin(6.2832f * phase_[0]), cs1 = std::cos(6.2832f * phase_[0]);
        const float sn2 = std::sin(6.2832f * phase_[1]), cs2 = std::cos(6.2832f * phase_[1]);
        const float wobble[8] = {sn1, cs2, -cs1, -sn2, cs1, sn2, -sn1, -cs2};
        float length[8], step[8], gain[8];
        for (int i = 0; i < 8; ++i) {
            const float next = sr_ * kTank[i] * b_ + 0.00034f * sr_ * wobble[i];
            // The length runs in a straight line from where the last chunk ended to this chunk's
            // target. Starting from last_ rather than from the summed steps keeps rounding from
            // building up.
            length[i] = first_ ? next : last_[i];
            step[i] = (next - length[i]) / static_cast<float>(n);
            last_[i] = next;
            // A pass through a line of T seconds loses 60 * T / decay decibels, so all lines die
            // away at the same rate whatever their length. A line of 0.0317 s at a decay of 1.5 s
            // loses about 1.27 dB, a gain of 0.864.
            gain[i] = std::pow(10.0f, -3 * sr_ * kTank[i] * b_ / (decay * sr_));
        }
        // Cleared only here, because the size factor, taps, pre-delay and lengths above all test
        // it to snap on the first call.
        first_ = false;
        // Multiplies by an 8 x 8 Hadamard matrix: the sign is negative where j and k share an odd
        // number of set bits, so j = 3, k = 1 gives -1 and j = 3, k = 3 gives +1. The factor 1 /
        // sqrt(8) keeps the energy unchanged, leaving the decay to the line gains. out must not be
        // the same array as c, which is read again for each output.
        auto mix = [](const float* c, const float* lo, const float* hi, float* out) {
            for (int j = 0; j < 8; ++j) {
                double sum = 0;
                for (int k = 0; k < 8; ++k) sum += ((__builtin_popcount(j & k) & 1) ? -1 : 1) * c[k];
                out[j] = static_cast<float>(sum * 0.353553385) * (j < 4 ? lo[j] : hi[j - 4]);
            }
        };
        for (int f = 0; f < n; ++f, ++write_) {
            float h[2];
            for (int ch = 0; ch < 2; ++ch) {
                pre_[ch][write_ % pre_[ch].size()] = ch == 0 ? left[f] : right[f];
                // The write comes first, so pre = 1 would return the current frame; the real delay
                // is pre - 1 frames.
                const float delayed = pre_[ch][(write_ + 1 - pre) % pre_[ch].size()];
                low_[ch] += (delayed - low_[ch]) * ki;
                high_[ch] += (low_[ch] - high_[ch]) * kh;
                // Subtracting the slow follower from the fast one leaves a band: highs are cut by
                // ki, and the lowest bass and any constant offset by kh.
                h[ch] = low_[ch] - high_[ch];
            }
            // Spreads two channels over eight with differing signs, so that the mixes do not see
            // identical inputs.
            float x[8] = {h[0], h[1], h[0], h[1], h[0], -h[1], -h[0], h[1]}, c[8], u[8], a[8], fb[8];
            const float* signs[3][2] = {{s1, s2}, {s2, s1}, {s1, s2}};
            for (int s = 0; s < 3; ++s) {
                std::vector<float>& ring = stages_[s];
                const size_t frames = ring.size() / 8;
                for (int k = 0; k < 8; ++k) ring[8 * (write_ % frames) + k] = x[k];
                // Each channel has its own tap, eight per stage. The mix then feeds the next stage
                // through x, and the last stage leaves its result in u for the tank and the
                // output.
                for (int k = 0; k < 8; ++k) c[k] = ring[8 * ((write_ + 1 - taps_[8 * s + k]) % frames) + k];
                mix(c, signs[s][0], signs[s][1], s == 2 ? u : x);
            }
            for (int i = 0; i < 8; ++i) {
                const int whole = static_cast<int>(length[i]);
                const size_t size = tank_[i].size();
                const float y0 = tank_[i][(write_ - whole) % size], y1 = tank_[i][(write_ - whole - 1) % size];
                // Reads between two frames: a length of 100.25 takes the frame 100 back and moves
                // a quarter of the way to the one 101 back. The damping follows, inside the loop,
                // so highs fade faster with every pass.
                damp_[i] += (y0 + (y1 - y0) * (length[i] - static_cast<float>(whole)) - damp_[i]) * kd;
                a[i] = gain[i] * damp_[i];
            }
            float wet[2] = {0.4f * (u[0] + u[3] - u[4] + u[7]) + (a[0] - a[2] + a[4] - a[6]),
                            0.4f * (u[1] - u[2] + u[5] + u[6]) + (a[1] - a[3] + a[5] - a[7])};
            if (lowCut > 0.001f)
                for (int ch = 0; ch < 2; ++ch) {
                    // The shelf filters only the output; fb is built from a, so the low cut does
                    // not alter how the tail decays.
                    const float band = (ic1_[ch] + g * (wet[ch] - ic2_[ch])) * a1, low = ic2_[ch] + g * band;
                    ic1_[ch] = 2 * band - ic1_[ch];
                    ic2_[ch] = 2 * low - ic2_[ch];
                    wet[ch] += m1 * band + m2 * low;
                }
            const float ones[4] = {1, 1, 1, 1};
            mix(a, ones, ones, fb);
            for (int i = 0; i < 8; ++i) {
                // The tank is written after it was read in this frame, so what goes in returns
                // only after a full line length.
                const float in = 0.5f * u[i] + fb[i];
                // Values under 1e-20 are stored as zero, so a dying tail ends in true silence
                // instead of shrinking into denormals.
                tank_[i][write_ % tank_[i].size()] = std::abs(in) >= 1e-20f ? in : 0.0f;
                length[i] += step[i];
            }
            left[f] = 0.78f * amount * wet[0];
            right[f] = 0.78f * amount * wet[1];
        }
    }

private:
    float sr_;
    bool first_ = true;
    // State carried between calls: the glided size factor, the wobble phases, the line lengths at
    // the end of the last chunk, and the filter memories.
    float b_ = 1, phase_[2] = {}, last_[8] = {}, damp_[8] = {}, low_[2] = {}, high_[2] = {}, ic1_[2] = {},
          ic2_[2] = {};
    int taps_[24] = {}, pre = 1;
    size_t write_ = size_t{1} << 40;  // far from zero, so that write - back never wraps below it
    std::vector<float> tank_[8], stages_[3], pre_[2];
};

}  // namespace reference

// The network runs lane by lane over pieces of a chunk; it must give what the frame-by-frame
// definition gives, on every instruction set, for any chunk length, also where a piece has to be
// shorter than a chunk (a low rate) and while the size glides.
TEST(Reverb, MatchesTheFrameByFrameNetworkOnEveryInstructionSet) {
    struct Case {
        float rate;
        std::vector<int> chunks;
    };
    // At 2000 Hz the shortest tank line is only about 40 frames, less than a chunk of 64, which
    // forces the split into shorter pieces.
    const Case cases[] = {{48000, {64, 64, 1, 7, 64, 33, 100, 64, 9}}, {2000, {64, 5, 64, 128, 13}},
                          {96000, {17, 64, 64, 3, 300}}};
    for (const qv::InstructionSet set : qv::test::availableInstructionSets()) {
        qv::test::InstructionSetScope scope(set);
        for (const Case& c : cases) {
            Reverb fast;
            fast.prepare(c.rate);
            reference::Reverb slow(c.rate);
            const int frames = static_cast<int>(c.rate * 1.5f);
            std::vector<float> l = qv::test::noise(frames / 3, 0.5f, 5), r = qv::test::noise(frames / 3, 0.5f, 9);
            l.resize(static_cast<size_t>(frames), 0.0f);
            r.resize(l.size(), 0.0f);
            std::vector<float> l2 = l, r2 = r;
            int done = 0, chunk = 0;
            while (done < frames) {
                const int n = std::min(c.chunks[chunk++ % c.chunks.size()], frames - done);
                // Noise fills the first third; the size jumps at the half, so the glides are
                // tested on a ringing tail.
                const float size = done < frames / 2 ? 0.2f : 0.9f;  // taps, pre-delay and lengths glide
                fast.process(l.data() + done, r.data() + done, n, size, 1.5f, 0.4f, 0.35f, 1);
                slow.process(l2.data() + done, r2.data() + done, n, size, 1.5f, 0.4f, 0.35f, 1);
                done += n;
            }
            const double level = rms(l2.data(), frames) + rms(r2.data(), frames);
            ASSERT_GT(level, 1e-3);
            double worst = 0;
            for (int i = 0; i < frames; ++i)
                worst = std::max({worst, std::abs(double(l[i]) - l2[i]), std::abs(double(r[i]) - r2[i])});
            // The error is held relative to the level and not to the byte, since the reference
            // sums its mixes in double and rounds differently.
            EXPECT_LT(worst, 1e-5 * level) << qv::instructionSetName(set) << " at " << c.rate << " Hz";
        }
    }
}

// Once its lines hold only zeros and nothing is sent, the reverb rests; whatever follows gives
// the very bytes of a reverb that always ran its network: a burst, its tail dying out, a size
// glide while resting, the low shelf on and off, uneven chunks, and the next burst.
TEST(Reverb, RestingOverSilenceChangesNoByte) {
    for (const qv::InstructionSet set : qv::test::availableInstructionSets()) {
        qv::test::InstructionSetScope scope(set);
        struct Segment {
            int frames;
            float size, lowCut;
            bool burst;
        };
        // Chunks of 4000, 37, 64, 5 and 200 frames (4306 in all): each segment starts on a chunk
        // long enough for a burst inside it to come round the tank within it.
        const std::vector<int> chunks = {4000, 37, 64, 5, 200};
        // The long silences last about 3.1 s, over ten times the 0.3 s decay, so the tail has time
        // to reach exact zeros. The third segment changes size and turns the shelf off during
        // silence.
        const std::vector<Segment> segments = {
            {4306 * 1, 0.3f, 0.35f, true},  {4306 * 35, 0.3f, 0.35f, false}, {4306 * 9, 0.8f, 0.0f, false},
            {4306 * 7, 0.8f, 0.0f, true}, {4306 * 35, 0.5f, 0.6f, false},  {4306 * 2, 0.5f, 0.6f, true}};
        Reverb resting, full;
        resting.prepare(48000);
        full.prepare(48000);
        full.setRestAllowed(false);
        // The chunk index runs on across segments; it stays aligned because every segment is a
        // multiple of 4306 frames.
        size_t chunk = 0;
        uint32_t seed = 11;
        for (const Segment& segment : segments) {
            std::vector<float> l(static_cast<size_t>(segment.frames), 0.0f), r = l;
            if (segment.burst) {  // starting inside a chunk, after pieces of it rested
                const auto a = qv::test::noise(600, 0.6f, seed++), b = qv::test::noise(600, 0.6f, seed++);
                std::copy(a.begin(), a.end(), l.begin() + 150);
                std::copy(b.begin(), b.end(), r.begin() + 150);
            }
            std::vector<float> l2 = l, r2 = r;
            for (int done = 0; done < segment.frames;) {
                const int n = std::min(chunks[chunk++ % chunks.size()], segment.frames - done);
                resting.process(l.data() + done, r.data() + done, n, segment.size, 0.3f, 0.4f, segment.lowCut, 1);
                full.process(l2.data() + done, r2.data() + done, n, segment.size, 0.3f, 0.4f, segment.lowCut, 1);
                done += n;
            }
            // Comparing bytes also tells -0 from +0, which a comparison of floats would let pass.
            ASSERT_EQ(std::memcmp(l.data(), l2.data(), l.size() * sizeof(float)), 0) << qv::instructionSetName(set);
            ASSERT_EQ(std::memcmp(r.data(), r2.data(), r.size() * sizeof(float)), 0) << qv::instructionSetName(set);
        }
        // The lengths must have kept gliding through the rests, or the next burst would start from
        // different delays.
        for (int i = 0; i < Reverb::kTankLines; ++i) ASSERT_EQ(resting.tankLength(i), full.tankLength(i));
        EXPECT_GT(resting.restedPieces(), 1000) << qv::instructionSetName(set);  // it did rest
        // Confirms that the comparison reverb really ran its network throughout; otherwise both
        // sides could share the same shortcut.
        EXPECT_EQ(full.restedPieces(), 0);
    }
}

}  // namespace
}  // namespace engine
