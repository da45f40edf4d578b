// The cymbal partial bank: frame sizes, seeded layout, wash, overlap-add level and spectrum edges.
#include "voices/cymbal_bank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "voices/voice.h"
#include "tests/instruction_sets.h"
#include "tests/voices/voice_probe.h"

namespace qv {
namespace {

// Drives the cymbal partial bank at two levels. Most tests start a hit from the settings below,
// pull samples and inspect the partials or the output; the spectrum tests overwrite the partials
// by hand and reset the overlap and read position, so that the sound has a known answer.
// Randomness comes from two sources that the tests keep apart: the seed in the settings fixes a
// cymbal's layout, while the Rng passed beside it makes one hit differ from the next. A bank must
// be prepared for a rate before it is started.
struct Hit {
    float tune = 400, decay = 2, tone = 0.5f, wash = 0.5f, edge = 0.5f, brightness = 0.6f, velocity = 1, vary = 0;
    uint32_t seed = 77;
};

void startBank(CymbalBank& bank, const Hit& h, Rng& rng) {
    bank.start(h.tune, h.decay, h.tone, h.wash, h.edge, h.brightness, h.velocity, h.vary, h.seed, rng);
}

// Pulling samples also moves the bank on through its frames, so some tests call this for that
// effect alone and drop the result.
std::vector<float> samples(CymbalBank& bank, int count) {
    std::vector<float> out(static_cast<size_t>(count));
    for (float& x : out) x = bank.sample();
    return out;
}

TEST(CymbalBank, FrameSizeFollowsTheSampleRate) {
    struct Case {
        float rate;
        int frame;
    };
    // Each limit is tested from both sides: 50000 still gets 1024 while 50001 gets 2048. The
    // doubling keeps a frame near the same length in time, about 23 ms at 44100 and 21 ms at both
    // 96000 and 192000.
    const Case cases[] = {{44100, 1024}, {48000, 1024}, {50000, 1024}, {50001, 2048},
                          {96000, 2048}, {100000, 2048}, {100001, 4096}, {192000, 4096}};
    for (const Case& c : cases) {
        CymbalBank bank;
        bank.prepare(c.rate);
        EXPECT_EQ(bank.frameSize, c.frame) << c.rate;
        EXPECT_EQ(bank.hop, c.frame / 2) << c.rate;
        EXPECT_EQ(bank.fft->size(), c.frame);
    }
}

TEST(CymbalBank, WashZeroGivesNoBloomModulationOrJitter) {
    CymbalBank bank;
    bank.prepare(44100);
    Rng rng(3);
    Hit h;
    h.wash = 0;
    startBank(bank, h, rng);
    EXPECT_EQ(bank.depth, 0.0f);
    for (int i = 0; i < CymbalBank::kPartials; ++i) {
        ASSERT_EQ(bank.partial(i).w, 0.0f);
        ASSERT_EQ(bank.partial(i).j, 0.0f);
    }
    // Taken after the start, so only draws made while frames are running can change it; eight hops
    // give several frames the chance.
    const uint32_t jitter = bank.lcg;
    samples(bank, 8 * bank.hop);
    EXPECT_EQ(bank.lcg, jitter);  // no jitter draws

    // The same bank is started again, so wash has to be set up anew by each start and not only by
    // the first.
    h.wash = 0.8f;
    startBank(bank, h, rng);
    EXPECT_GT(bank.depth, 0.0f);
    int blooming = 0, jittering = 0;
    for (int i = 0; i < CymbalBank::kPartials; ++i) {
        blooming += bank.partial(i).w > 0.01f;
        jittering += bank.partial(i).j > 0.02f;
    }
    EXPECT_GT(blooming, 100);
    EXPECT_GT(jittering, 100);
    samples(bank, 2 * bank.hop);
    EXPECT_NE(bank.lcg, jitter);
}

TEST(CymbalBank, TwoHitsShareTheirLayoutButNotTheirPhases) {
    CymbalBank first, second;
    first.prepare(44100);
    second.prepare(44100);
    // Different generators with the same seed stand for two hits on one cymbal.
    Rng rngA(11), rngB(12);
    Hit h;
    startBank(first, h, rngA);
    startBank(second, h, rngB);
    int samePhase = 0;
    for (int i = 0; i < CymbalBank::kPartials; ++i) {
        const CymbalBank::P a = first.partial(i);
        const CymbalBank::P b = second.partial(i);
        // Frames have already moved on twice, so compare what the hit fixed.
        ASSERT_EQ(a.k, b.k) << i;
        ASSERT_EQ(a.q, b.q) << i;
        ASSERT_EQ(a.da, b.da) << i;
        ASSERT_EQ(a.dw, b.dw) << i;
        ASSERT_EQ(a.cr, b.cr) << i;
        ASSERT_FLOAT_EQ(a.a, b.a) << i;  // vary 0: no level difference
        // Cosine and sine must both agree, since either one alone is shared by two different
        // angles.
        if (std::fabs(a.c - b.c) < 1e-3f && std::fabs(a.s - b.s) < 1e-3f) ++samePhase;
    }
    // A few of the random phases may coincide by chance, so the limit is not zero.
    EXPECT_LT(samePhase, 5);
    EXPECT_NE(first.modPhase[0], second.modPhase[0]);

    // With vary up, levels may differ from hit to hit, but the bins must still come from the seed
    // alone.
    h.vary = 1;
    startBank(first, h, rngA);
    startBank(second, h, rngB);
    EXPECT_EQ(first.partial(10).k, second.partial(10).k);
    EXPECT_NE(first.partial(10).a, second.partial(10).a);

    // Only the second bank is restarted, so the first still holds the layout of seed 77. Two
    // layouts may share some bins by chance; a quarter of 384 partials, 96, is the limit.
    h.seed = 78;
    startBank(second, h, rngB);
    int sameBin = 0;
    for (int i = 0; i < CymbalBank::kPartials; ++i)
        if (first.partial(i).k == second.partial(i).k && first.partial(i).q == second.partial(i).q) ++sameBin;
    EXPECT_LT(sameBin, CymbalBank::kPartials / 4);
}

TEST(CymbalBank, VoiceHitsOfOneCymbalShareTheSeed) {
    Sound s;
    s[LayerField::Model] = Model::Cymbal;
    s[LayerField::Vary] = 0.5f;
    Voice a, b;
    a.prepare(48000);
    b.prepare(48000);
    // The two starts differ only in their last two arguments, which must change the phases and
    // leave the layout alone.
    a.start(s, 1, 0, 0, 1, 1);
    b.start(s, 1, 0, 0, 2, 2);
    EXPECT_EQ(VoiceProbe::body(a).cymbal.frameSize, 1024);
    for (int i = 0; i < CymbalBank::kPartials; i += 7) {
        EXPECT_EQ(VoiceProbe::body(a).cymbal.partial(i).k, VoiceProbe::body(b).cymbal.partial(i).k);
        EXPECT_EQ(VoiceProbe::body(a).cymbal.partial(i).q, VoiceProbe::body(b).cymbal.partial(i).q);
    }
    EXPECT_NE(VoiceProbe::body(a).cymbal.partial(0).c, VoiceProbe::body(b).cymbal.partial(0).c);
}

// One partial alone: a steady sine of its amplitude at (k + q / 32) bins.
TEST(CymbalBank, SinglePartialOverlapAddsToASteadySine) {
    for (int q : {0, 16, 5}) {
        CymbalBank bank;
        bank.prepare(44100);
        Rng rng(1);
        Hit h;
        h.wash = 0;
        startBank(bank, h, rng);
        const double bins = 100 + q / 32.0;
        // A partial makes this many cycles in a frame, so it turns by 2 pi * bins / 2 in a hop.
        // For q = 16 that is 100.5 pi, a quarter turn beyond whole cycles.
        const double turn = std::numbers::pi * bins;  // a hop is half a frame
        for (int i = 0; i < CymbalBank::kPartials; ++i) bank.setPartial(i, CymbalBank::P{});
        bank.setPartial(0, {0.5f, 1, 0, 1, 1, 0, static_cast<float>(std::cos(turn)), static_cast<float>(std::sin(turn)), 0,
                            1, 100, q});
        // Clearing comes first, or the earlier hit would still overlap into the result. The first
        // frame then has only silence to overlap with, so a second one is added before reading
        // begins at index 0.
        bank.clearOutput();
        bank.next();
        bank.next();
        bank.readIndex = 0;
        const std::vector<float> out = samples(bank, 8 * bank.hop);
        float peak = 0, low = 1;
        // The peak is taken hop by hop, so that both a bump and a dip in the overlap-add show up;
        // one overall maximum would hide a dip.
        for (int hop = 0; hop < 8; ++hop) {
            float hopPeak = 0;
            for (int i = 0; i < bank.hop; ++i) hopPeak = std::max(hopPeak, std::fabs(out[static_cast<size_t>(hop * bank.hop + i)]));
            peak = std::max(peak, hopPeak);
            low = std::min(low, hopPeak);
        }
        EXPECT_NEAR(peak, 0.5f, q == 0 ? 0.002f : 0.02f) << q;
        EXPECT_NEAR(low, 0.5f, q == 0 ? 0.002f : 0.02f) << q;
        int crossings = 0;
        for (size_t i = 1; i < out.size(); ++i)
            if ((out[i - 1] < 0) != (out[i] < 0)) ++crossings;
        // Two crossings per cycle over eight hops, or four frames: 800 for q = 0, 801.25 for q = 5
        // and 804 for q = 16. A tolerance of 2 therefore still tells half a bin from none.
        EXPECT_NEAR(crossings, 2 * bins * out.size() / bank.frameSize, 2) << q;
    }
}

// A fresh output from the partials as they stand (a hit's start) must be the overlap-add of
// their next frames from its second hop on: its first hop is frame 0's second half and frame
// 1's first half, computed as one transform with frame 1's own left for later. Two banks in the
// same state: one restarts its output, the other clears its overlap and reads frames in turn.
// Cases: a hit's own partials (windows in order, jitter and wash running), the same with the
// bank's hook run before every sample (the deferred work done early), and partials set out of
// order with jitter.
TEST(CymbalBank, RestartedOutputIsTheOverlapOfTheNextFrames) {
    enum class Setup { Hit, HitWithHook, SetPartials };
    for (const Setup setup : {Setup::Hit, Setup::HitWithHook, Setup::SetPartials}) {
        for (const InstructionSet set : test::availableInstructionSets()) {
            test::InstructionSetScope scope(set);
            CymbalBank restarted, reference;
            restarted.prepare(48000);
            reference.prepare(48000);
            Hit h;
            h.wash = 0.9f;
            h.decay = 3;
            Rng rngA(5), rngB(5);
            startBank(restarted, h, rngA);
            startBank(reference, h, rngB);
            // The extra 17 samples leave both banks in the middle of a hop, so the restart does
            // not fall on a frame boundary.
            samples(restarted, 3 * restarted.hop + 17);
            samples(reference, 3 * reference.hop + 17);
            if (setup == Setup::SetPartials) {
                Rng values(9);
                for (int i = 0; i < CymbalBank::kPartials; ++i) {
                    CymbalBank::P p = restarted.partial(i);
                    p.k = static_cast<int32_t>((values.next() * 0.5f + 0.5f) * 500);  // any order
                    p.j = 0.5f * (values.next() * 0.5f + 0.5f);
                    // Both banks get the same altered copy, which keeps their states equal.
                    restarted.setPartial(i, p);
                    reference.setPartial(i, p);
                }
            }
            restarted.restartOutput();
            reference.clearOutput();
            // A read index at the end of the hop makes the next sample compute a new frame. The
            // reference's first hop is then frame 0 over silence, which is why the comparison
            // below starts one hop in.
            reference.readIndex = reference.hop;
            const int hop = restarted.hop;
            std::vector<float> out(static_cast<size_t>(3 * hop));
            for (float& x : out) {
                if (setup == Setup::HitWithHook) restarted.run();
                x = restarted.sample();
            }
            const std::vector<float> expected = samples(reference, 4 * hop);
            float peak = 0, worst = 0;
            for (int t = 0; t < 3 * hop; ++t) {
                peak = std::max(peak, std::fabs(expected[static_cast<size_t>(hop + t)]));
                worst = std::max(worst, std::fabs(out[static_cast<size_t>(t)] - expected[static_cast<size_t>(hop + t)]));
            }
            // Guards the next check, which is relative to the peak and would say little about a
            // near-silent output.
            EXPECT_GT(peak, 0.05f) << static_cast<int>(setup);
            // The bound is relative and not bit for bit, because one combined transform rounds
            // differently from two separate ones.
            EXPECT_LT(worst, 2e-6f * peak) << static_cast<int>(setup) << " " << instructionSetName(set);
            // Equal generator states show that the combined first hop used up as many jitter draws
            // as separate frames do.
            EXPECT_EQ(restarted.lcg, reference.lcg) << static_cast<int>(setup);
        }
    }
}

TEST(CymbalBank, PartialsAtTheSpectrumEdgesLoseTheirOuterTaps) {
    CymbalBank bank;
    bank.prepare(44100);
    const int half = bank.frameSize / 2;
    struct Case {
        int bin;
        bool silent;
    };
    // The limits fit taps reaching from bin - 2 to bin + 3. With half = 512, bin 514 still touches
    // 512 but 515 starts at 513, outside; at the bottom, -3 reaches bin 0 while -4 stops at -1.
    const Case cases[] = {{0, false}, {2, false}, {half - 3, false}, {half - 1, false}, {half + 2, false}, {half + 3, true},
                          {-3, false}, {-4, true}, {5000, true}};
    for (const Case& c : cases) {
        Rng rng(1);
        Hit h;
        h.wash = 0;
        startBank(bank, h, rng);
        for (int i = 0; i < CymbalBank::kPartials; ++i) bank.setPartial(i, CymbalBank::P{});
        bank.setPartial(0, {0.5f, 1, 0, 1, 1, 0, 1, 0, 0, 1, c.bin, 16});  // half a bin: every tap weighs
        bank.clearOutput();
        bank.readIndex = bank.hop;
        float peak = 0;
        for (float x : samples(bank, 4 * bank.hop)) {
            // Checked before the maximum, because std::max(peak, x) keeps the old peak when x is
            // NaN and would hide it.
            ASSERT_TRUE(std::isfinite(x));
            peak = std::max(peak, std::fabs(x));
        }
        if (c.silent)
            EXPECT_EQ(peak, 0.0f) << c.bin;
        else
            EXPECT_GT(peak, 0.0f) << c.bin;
        // Twice the partial's amplitude of 0.5, with a small margin.
        EXPECT_LT(peak, 1.01f) << c.bin;
    }
}

TEST(CymbalBank, HitStartsAtItsNormalisedLevel) {
    for (float rate : {44100.0f, 96000.0f, 192000.0f}) {
        CymbalBank bank;
        bank.prepare(rate);
        Rng rng(9);
        Hit h;
        h.wash = 0;
        // A long decay and no wash keep the level nearly steady over the four hops measured, about
        // 46 ms at 44100.
        h.decay = 12;
        startBank(bank, h, rng);
        const std::vector<float> out = samples(bank, 4 * bank.hop);
        double energy = 0;
        for (float x : out) energy += static_cast<double>(x) * x;
        // 384 partials whose amplitudes give a 0.32 RMS sum.
        EXPECT_NEAR(std::sqrt(energy / static_cast<double>(out.size())), 0.32, 0.05) << rate;
    }
}

TEST(CymbalBank, ExtremeTunesStayFinite) {
    for (float rate : {22050.0f, 44100.0f}) {
        // The tunes run from far below hearing to well past half of either sample rate.
        for (float tune : {1.0f, 20.0f, 32000.0f, 200000.0f}) {
            CymbalBank bank;
            bank.prepare(rate);
            Rng rng(9);
            Hit h;
            h.tune = tune;
            h.wash = 1;
            startBank(bank, h, rng);
            // Checking the amplitudes before any audio separates a failure in the hit's setup from
            // one in the synthesis.
            for (int i = 0; i < CymbalBank::kPartials; ++i) ASSERT_TRUE(std::isfinite(bank.partial(i).a)) << tune;
            for (float x : samples(bank, 4 * bank.hop)) ASSERT_TRUE(std::isfinite(x)) << tune << " at " << rate;
        }
    }
}

}  // namespace
}  // namespace qv
