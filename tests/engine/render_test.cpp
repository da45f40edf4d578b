// Block rendering: routing, levels, solo, sends, alignment of the outputs, the House kit end to end.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/drums.h"
#include "groove/library.h"
#include "groove/reader.h"
#include "kit/factory_kits.h"
#include "kit/params.h"
#include "tests/engine/drums_probe.h"
#include "tests/instruction_sets.h"

namespace qv {
namespace {

// Output buffers for `pairs` stereo pairs and `frames` frames.
struct Outputs {
    // The member order matters: the channels are built first, then the pointers to their storage
    // are collected. The engine wants a plain array of channel pointers, left and right of each
    // pair in turn.
    Outputs(int pairs, int frames) : channels(2 * pairs, std::vector<float>(frames)) {
        for (auto& channel : channels) pointers.push_back(channel.data());
    }
    std::vector<std::vector<float>> channels;
    std::vector<float*> pointers;
    float* const* data() { return pointers.data(); }
    int pairs() const { return static_cast<int>(channels.size() / 2); }
};

// Renders `frames` frames in host-sized calls and returns every channel over the whole span.
std::vector<std::vector<float>> renderSpan(Drums& drums, int pairs, int frames, int blockSize = 256) {
    // The same block is overwritten by every call and its contents appended to the span. The
    // length is rounded up to whole blocks: 8192 frames in blocks of 100 give 82 calls and 8200
    // frames. The engine keeps its state, so a second call continues where the first stopped.
    Outputs block(pairs, blockSize);
    std::vector<std::vector<float>> span(2 * pairs);
    for (int done = 0; done < frames; done += blockSize) {
        drums.render(block.data(), pairs, blockSize);
        for (int c = 0; c < 2 * pairs; ++c)
            span[c].insert(span[c].end(), block.channels[c].begin(), block.channels[c].end());
    }
    return span;
}

float peakOf(const std::vector<float>& channel) {
    float peak = 0;
    for (float x : channel) peak = std::max(peak, std::fabs(x));
    return peak;
}

// Returns the index of the first sample strictly above the threshold in size, or -1 when there is
// none, so callers check for -1 before comparing two onsets.
int firstAbove(const std::vector<float>& channel, float threshold) {
    for (size_t i = 0; i < channel.size(); ++i)
        if (std::fabs(channel[i]) > threshold) return static_cast<int>(i);
    return -1;
}

// A plain engine with pads 0..2 playing a short Analog hit, limiter on, no reverb or delay.
// Tests edit `kit`; render() hands it to the engine first.
struct RenderFixture : ::testing::Test {
    Drums drums;
    Kit kit;
    void SetUp() override {
        drums.setSampleRate(48000);
        kit.master[MasterField::ReverbLevel] = 0;
        kit.master[MasterField::DelayLevel] = 0;
        for (int p = 0; p < 3; ++p) {
            // The reference is reset to a default Sound first, so the two fields set after it are
            // the only differences from the defaults.
            Sound& layer = kit.pads[p].layers[0];
            layer = Sound();
            layer[LayerField::Vary] = 0;
            layer[LayerField::Level] = 0.5f;
        }
    }
    std::vector<std::vector<float>> render(int pairs, int frames) {
        // The kit goes in again on every call, so an edit takes effect at the next render. Tests
        // post their notes beforehand, and those notes must survive the replacement.
        drums.replaceKit(kit);
        return renderSpan(drums, pairs, frames);
    }
    // A fresh engine at 48000 Hz playing `played`.
    static std::unique_ptr<Drums> engineWith(const Kit& played) {
        auto engine = std::make_unique<Drums>();
        engine->setSampleRate(48000);
        engine->replaceKit(played);
        return engine;
    }
};

TEST_F(RenderFixture, PadOnAnExtraOutputIsHeardOnlyThereAndAlignedWithTheMain) {
    kit.pads[1].fx[PadField::Output] = 1;
    kit.master[MasterField::Limiter] = 0;
    drums.postNoteOn(0, 1, false);
    drums.postNoteOn(1, 1, false);
    auto span = render(2, 4096);
    // Channel 0 is the left side of the main pair and channel 2 the left side of pair 1. Both hits
    // were posted together, so any difference between the onsets comes from the routing.
    const int mainStart = firstAbove(span[0], 1e-4f), extraStart = firstAbove(span[2], 1e-4f);
    ASSERT_GE(mainStart, 0);
    EXPECT_EQ(mainStart, extraStart);
    EXPECT_EQ(mainStart, drums.outputDelay() - 1);

    // Pad 1 alone: nothing on the main pair.
    const auto solo = engineWith(kit);
    solo->postNoteOn(1, 1, false);
    auto alone = renderSpan(*solo, 2, 4096);
    // The comparison with zero is exact: even a faint leak into the main pair fails.
    EXPECT_EQ(peakOf(alone[0]) + peakOf(alone[1]), 0);
    EXPECT_GT(peakOf(alone[2]), 0.01f);
}

TEST_F(RenderFixture, ExtraOutputCarriesItsWholeDelayedTailAfterThePadFallsSilent) {
    // A short hit on pair 3, heard again after a silence, rendered in calls that do not line up
    // with the look-ahead: the extra output is the main output the same hit gives, frame for frame.
    kit.master[MasterField::Limiter] = 0;
    // The short decay lets the pad fall silent well within the second rendered for each hit.
    kit.pads[0].layers[0][LayerField::Decay] = 0.02f;
    Kit routed = kit;
    routed.pads[0].fx[PadField::Output] = 3;
    const auto extra = engineWith(routed), main = engineWith(kit);
    std::vector<float> fromExtra, fromMain;
    // The first hit checks the tail as the pad falls silent, the second that the output starts
    // again correctly from silence. Each span is 48000 / 48 = 1000 whole calls, so both engines
    // stay in step.
    for (int hit = 0; hit < 2; ++hit) {
        extra->postNoteOn(0, 1, false);
        main->postNoteOn(0, 1, false);
        auto e = renderSpan(*extra, 4, 48000, 48);
        auto m = renderSpan(*main, 4, 48000, 48);
        // Channel 6 is the left side of pair 3, to be matched with channel 0, the left side of the
        // main pair.
        fromExtra.insert(fromExtra.end(), e[6].begin(), e[6].end());
        fromMain.insert(fromMain.end(), m[0].begin(), m[0].end());
    }
    // Without this check two silent renders would pass as equal.
    ASSERT_GT(peakOf(fromMain), 0.01f);
    for (size_t i = 0; i < fromMain.size(); ++i) ASSERT_EQ(fromExtra[i], fromMain[i]) << i;
}

TEST_F(RenderFixture, OutputBeyondTheGivenPairsFallsBackToTheMain) {
    // The render below has four pairs, numbered 0 to 3, so output 5 does not exist. The hit must
    // move to pair 0 and leave channels 2 to 7 at exactly zero.
    kit.pads[0].fx[PadField::Output] = 5;
    drums.postNoteOn(0, 1, false);
    auto span = render(4, 4096);
    EXPECT_GT(peakOf(span[0]), 0.01f);
    for (int c = 2; c < 8; ++c) EXPECT_EQ(peakOf(span[c]), 0) << c;
}

TEST_F(RenderFixture, LevelAtTheBottomOfItsRangeIsSilent) {
    struct Case {
        // Silence sets in slightly above the bottom: -59.95 must already give exact zeros, while
        // -59.8 must still be heard.
        float level;
        bool heard;
    } cases[] = {{-59.95f, false}, {-60, false}, {-59.8f, true}, {0, true}};
    for (const Case& c : cases) {
        Kit played = kit;
        played.pads[0].fx[PadField::Level] = c.level;
        played.pads[0].layers[0][LayerField::Level] = 2;
        const auto engine = engineWith(played);
        engine->postNoteOn(0, 1, false);
        auto span = renderSpan(*engine, 1, 4096);
        EXPECT_EQ(peakOf(span[0]) > 0, c.heard) << c.level;
    }
}

TEST_F(RenderFixture, SoloSilencesTheOthersAndTheirSends) {
    kit.master[MasterField::ReverbLevel] = 1;
    kit.pads[1].fx[PadField::Reverb] = 1;
    kit.pads[0].fx[PadField::Solo] = 1;
    // Pad 0 is soloed but has not been played yet, so anything heard here could only come from pad
    // 1 or its reverb send.
    drums.postNoteOn(1, 1, false);
    auto span = render(1, 8192);
    EXPECT_EQ(peakOf(span[0]) + peakOf(span[1]), 0);
    EXPECT_GT(DrumsProbe::padChains(drums)[1].tail, 0);  // its chain still runs
    EXPECT_EQ(drums.padMeter(1), 0);
    // The soloed pad itself must still sound, which shows that the silence above was not a dead
    // engine.
    drums.postNoteOn(0, 1, false);
    span = render(1, 4096);
    EXPECT_GT(peakOf(span[0]), 0.01f);
}

TEST_F(RenderFixture, PanIsConstantPowerWithUnityAtTheCentre) {
    kit.master[MasterField::Limiter] = 0;
    // Each position gets its own engine, so the two peaks belong to one hit alone.
    auto peaks = [&](float pan) {
        Kit played = kit;
        played.pads[0].fx[PadField::Pan] = pan;
        const auto engine = engineWith(played);
        engine->postNoteOn(0, 1, false);
        auto span = renderSpan(*engine, 1, 2048);
        return std::pair{peakOf(span[0]), peakOf(span[1])};
    };
    const auto [centreL, centreR] = peaks(0);
    EXPECT_GT(centreL, 0.01f);
    EXPECT_EQ(centreL, centreR);
    for (float pan : {-1.0f, -0.3f, 0.5f, 1.0f}) {
        const auto [left, right] = peaks(pan);
        // Constant power keeps the sum of the squares the same: with 0.1 on each side at the
        // centre, the sum is 0.02, and hard left then needs about 0.141 on one side. The tolerance
        // scales with the centre level.
        EXPECT_NEAR(left * left + right * right, 2 * centreL * centreL, 1e-3f * centreL * centreL) << pan;
    }
    // Hard left must leave the right side at exactly zero, while hard right may leave a trace
    // below 1e-6 on the left.
    EXPECT_EQ(peaks(-1).second, 0);
    EXPECT_LT(peaks(1).first, 1e-6f);
}

TEST_F(RenderFixture, PadChainRunsOnAfterTheLastVoiceAndThenCostsNothing) {
    kit.pads[0].layers[0][LayerField::Decay] = 0.02f;
    drums.postNoteOn(0, 1, false);
    // After 2048 frames the chain must still have a tail to run; after another second without a
    // new note it must have none, and no voice may remain active.
    render(1, 2048);
    EXPECT_GT(DrumsProbe::padChains(drums)[0].tail, 0);
    render(1, 48000);
    EXPECT_LE(DrumsProbe::padChains(drums)[0].tail, 0);
    for (const Voice& voice : DrumsProbe::voices(drums)) EXPECT_FALSE(voice.active());
}

TEST(RenderHouse, EveryPadSoundsFiniteWithinTheCeilingAndTheEngineGoesIdle) {
    Drums drums;
    drums.setSampleRate(48000);
    switchKit(drums, factoryKit(0));
    const Kit house = liveCopy(drums);
    const uint64_t used = house.padMask();
    ASSERT_NE(used, 0u);
    for (int p = 0; p < kPadCount; ++p) {
        // Bit p of the mask stands for pad p, and the shift binds tighter than the &. Pads the kit
        // leaves unused are skipped because their meter would never rise.
        if (!(used >> p & 1)) continue;
        drums.postNoteOn(p, 0.9f, false);
        // Blocks of 128 round 4800 frames up to 4864. Earlier pads may still be ringing, so the
        // ceiling is tested on the overlapping mix, while the meter shows that this pad sounds
        // itself.
        auto span = renderSpan(drums, 1, 4800, 128);
        EXPECT_GT(drums.padMeter(p), 1e-4f) << house.pads[p].name;
        for (const auto& channel : span)
            for (float x : channel) {
                ASSERT_TRUE(std::isfinite(x));
                ASSERT_FALSE(std::fpclassify(x) == FP_SUBNORMAL);
                // The bound is about 1 dB below full scale.
                ASSERT_LE(std::fabs(x), 0.8911f);
            }
    }
    // Sixteen seconds let the tails die away, after which the output must be exactly zero, not
    // merely quiet.
    renderSpan(drums, 1, 48000 * 16, 512);  // everything rings out
    for (const PadChain& chain : DrumsProbe::padChains(drums)) EXPECT_LE(chain.tail, 0);
    EXPECT_TRUE(DrumsProbe::masterChain(drums).idle());
    auto quiet = renderSpan(drums, 1, 4096);
    EXPECT_EQ(peakOf(quiet[0]) + peakOf(quiet[1]), 0);
    EXPECT_EQ(drums.meters().left, 0);
    EXPECT_EQ(drums.meters().gain, 1);
}

TEST(RenderHouse, HitsLandOnTheSameSampleWhateverTheHostBlockSize) {
    std::vector<float> reference;
    for (int blockSize : {1, 64, 100, 512, 4096}) {
        Drums drums;
        drums.setSampleRate(44100);
        switchKit(drums, factoryKit(0));  // in its Mix state, the reverb playing
        drums.postNoteOn(0, 1, false);
        auto span = renderSpan(drums, 1, 8192, blockSize);
        // A block size of 100 renders 8200 frames; cutting to 8192 gives every size the same
        // length.
        span[0].resize(8192);
        if (reference.empty()) {
            reference = span[0];
            continue;
        }
        // The onset is compared first, so a shifted hit is reported as such before the exact
        // comparison stops at its first differing frame.
        EXPECT_EQ(firstAbove(span[0], 1e-6f), firstAbove(reference, 1e-6f)) << blockSize;
        for (int i = 0; i < 8192; ++i) ASSERT_EQ(span[0][i], reference[i]) << "block " << blockSize << " frame " << i;
    }
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// A groove playing on its own starts every hit on its own sample, whatever the host's block size.
TEST(RenderGroove, OwnPlayStartsHitsOnTheirExactSamples) {
    for (int blockSize : {1, 37, 512, 4096}) {
        Drums drums;
        drums.setSampleRate(44100);
        Kit kit;
        kit.master[MasterField::Limiter] = 0;
        kit.master[MasterField::ReverbLevel] = 0;
        Sound& click = kit.pads[0].layers[0];
        click = Sound();
        // Each click must die away long before the next one, or the onset search below could not
        // tell them apart.
        click[LayerField::Decay] = 0.01f;
        click[LayerField::Vary] = 0;
        drums.replaceKit(kit);
        drums.setTempo(120);
        Pattern pattern;
        readGroove(0, pattern, 1, kOwnSetting, 0, nullptr, uint64_t{1});  // "House Main", pad 0 only, feel 0
        ASSERT_GT(pattern.count, 0);
        drums.setPattern(pattern);
        drums.setOwnPlay(true);
        // Two seconds are 88200 frames, just where the fifth hit starts. The extra 4096 leave room
        // for it to pass the output delay.
        auto span = renderSpan(drums, 1, 44100 * 2 + 4096, blockSize);

        // Onsets: the first loud sample after at least 1000 quiet ones.
        std::vector<int> onsets;
        // Starting at 1000 lets a hit near the very start count, with no silence before it. Later
        // every loud sample resets the count, so the swings within one click do not register as
        // new onsets.
        int quiet = 1000;
        for (size_t i = 0; i < span[0].size(); ++i) {
            const bool loud = std::fabs(span[0][i]) > 1e-3f;
            if (loud && quiet >= 1000) onsets.push_back(static_cast<int>(i));
            quiet = loud ? 0 : quiet + 1;
        }
        const int lag = drums.outputDelay() - 1;
        // The kick plays every four steps of 5512.5 samples: 0, 22050, 44100, 66150, 88200.
        ASSERT_GE(onsets.size(), 5u) << blockSize;
        // At 120 beats a minute and 44100 Hz a beat is 22050 whole frames, so the expected
        // positions need no rounding.
        for (int k = 0; k < 5; ++k) EXPECT_EQ(onsets[k], 22050 * k + lag) << "block " << blockSize << " hit " << k;
        EXPECT_GE(drums.playhead(), 0);
    }
}

// The kernels built for AVX2 with FMA and those for any x86-64 round differently, nothing more:
// a groove through every part (cymbals, pad chains, reverb, echo, master chain) in the Big state
// renders the same on both to within a few float steps.
TEST(RenderGroove, EveryInstructionSetRendersTheSameWithinRounding) {
    const std::vector<InstructionSet> sets = test::availableInstructionSets();
    if (sets.size() < 2) GTEST_SKIP() << "this processor runs only the baseline kernels";
    for (int kitIndex : {0, 20}) {
        std::vector<std::vector<float>> renders;
        for (const InstructionSet set : sets) {
            // The scope is built before the engine and destroyed after it, so the same kernels
            // serve the engine for its whole life.
            test::InstructionSetScope scope(set);
            Drums drums;
            drums.setSampleRate(48000);
            Kit kit = factoryKit(kitIndex);
            // Echo, compressor and tape are turned up so that their kernels shape the result too.
            kit.master[MasterField::DelayLevel] = 0.5f;
            kit.master[MasterField::Compressor] = 0.5f;
            kit.master[MasterField::Tape] = 0.4f;
            drums.switchKit(kit);
            drums.set(kFxParam, 1.0f);  // Big
            GrooveChoice choice;
            choice.grooveId = firstGrooveOfStyle(kitIndex);
            drums.setGroove(choice);
            drums.setOwnPlay(true);
            renders.push_back(renderSpan(drums, 1, 48000 * 3)[0]);
        }
        float peak = 0, worst = 0;
        double squares = 0;
        for (size_t i = 0; i < renders[0].size(); ++i) {
            const float d = std::fabs(renders[0][i] - renders[1][i]);
            // Two limits work together: the worst sample may differ by just under 2e-5, but the
            // root mean square must stay below 1e-6, so small errors spread over the whole render
            // fail as well. The peak check keeps silence from passing.
            worst = std::max(worst, d);
            squares += static_cast<double>(d) * d;
            peak = std::max(peak, std::fabs(renders[0][i]));
        }
        EXPECT_GT(peak, 0.05f) << kitIndex;
        EXPECT_LT(worst, 2e-5f) << "kit " << kitIndex;
        EXPECT_LT(std::sqrt(squares / static_cast<double>(renders[0].size())), 1e-6) << "kit " << kitIndex;
    }
}

}  // namespace
}  // namespace qv
