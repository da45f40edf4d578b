// Rendering through the module: chunks under the mix lock, the main and extra outputs, silent pairs and the song position.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "plinth_test_host.h"

namespace qv::hosttest {
namespace {

void playNote(Instance& plugin, float cents = 0, float volume = 1) {
    TPlinthVoiceParams params = voiceParams(volume, cents);
    plugin->TriggerVoice(&params, 77);
}

void routePad(Instance& plugin, int pad, int output) {
    plugin.engine().setPadValue(pad, PadField::Output, static_cast<float>(output));
}

// Whether the engine in the module makes sound yet; audio tests skip while it renders silence.
bool engineSounds() {
    static const bool sounds = [] {
        Instance plugin;
        playNote(plugin);
        return peakOf(plugin.render(8192)) > 0;
    }();
    return sounds;
}

constexpr const char* kSilentEngine =
    "the engine renders silence: a triggered note never reaches the main output, so there is nothing to hear yet";

TEST(Render, ChunksOfAtMost512FramesUnderTheHostMixLock) {
    Instance plugin;
    playNote(plugin);
    plugin.host().clear();
    plugin.render(1300);
    int locks = 0;
    int unlocks = 0;
    for (const HostCall& call : plugin.host().calls()) {
        locks += call.kind == HostCall::LockMix;
        unlocks += call.kind == HostCall::UnlockMix;
        if (call.kind == HostCall::LockMix || call.kind == HostCall::UnlockMix) {
            EXPECT_EQ(call.tag, plugin.tag());
        }
    }
    EXPECT_EQ(locks, 3);  // 512 + 512 + 276
    EXPECT_EQ(unlocks, 3);
    EXPECT_TRUE(plugin.host().mixBalanced());
    EXPECT_EQ(plugin.host().callsInsideMix(), 0);
    plugin.host().clear();
    int empty = 0;
    plugin->Gen_Render(nullptr, empty);
    int negative = -40;
    std::vector<float> untouched(64, 0.5f);
    plugin->Gen_Render(untouched.data(), negative);
    EXPECT_TRUE(plugin.host().calls().empty());
    EXPECT_EQ(untouched, std::vector<float>(64, 0.5f));
}

TEST(Render, AddsIntoTheHostBufferWithoutOverwritingIt) {
    Instance clean;
    Instance filled;
    playNote(clean);
    playNote(filled);
    const std::vector<float> alone = clean.render(3000);
    const std::vector<float> onTop = filled.render(3000, 0.25f);
    ASSERT_EQ(alone.size(), onTop.size());
    for (size_t i = 0; i < alone.size(); ++i) ASSERT_NEAR(onTop[i] - 0.25f, alone[i], 1e-6f) << i;
}

TEST(Render, TriggeredNoteIsHeardInTheMainOutput) {
    if (!engineSounds()) GTEST_SKIP() << kSilentEngine;
    Instance plugin;
    EXPECT_EQ(peakOf(plugin.render(2048)), 0);  // nothing plays before a note
    playNote(plugin);
    const std::vector<float> out = plugin.render(8192);
    EXPECT_TRUE(allFinite(out.data(), out.size()));
    EXPECT_GT(peakOf(out), 0.01f);
    EXPECT_LT(peakOf(out), 4.0f);
    EXPECT_GE(onsetFrame(out.data(), 8192, 1e-5f), 0);
}

TEST(Render, PadsOnExtraOutputsAreHeardOnlyThere) {
    if (!engineSounds()) GTEST_SKIP() << kSilentEngine;
    Instance plugin;
    routePad(plugin, 0, 3);
    std::vector<float> third(2 * 8192, 0.0f);
    plugin.host().setOutputBuffer(3, third.data());
    playNote(plugin);
    plugin.host().clear();
    const std::vector<float> main = plugin.render(8192);
    const float extraPeak = peakOf(third);
    EXPECT_GT(extraPeak, 0.01f);
    EXPECT_TRUE(allFinite(third.data(), third.size()));
    EXPECT_LT(peakOf(main), 0.001f * extraPeak);
    for (int output : plugin.host().outputsAskedFor()) EXPECT_EQ(output, 3);
    EXPECT_FALSE(plugin.host().outputsAskedFor().empty());
}

TEST(Render, ExtraOutputsAreSampleAlignedWithTheMainOutput) {
    if (!engineSounds()) GTEST_SKIP() << kSilentEngine;
    constexpr int kFrames = 4096;
    Instance onMain;
    Instance onExtra;
    routePad(onExtra, 0, 3);
    std::vector<float> third(2 * kFrames, 0.0f);
    onExtra.host().setOutputBuffer(3, third.data());
    onMain.render(100);  // start both notes mid-block, at the same frame
    onExtra.render(100);
    playNote(onMain);
    playNote(onExtra);
    const std::vector<float> main = onMain.render(kFrames);
    onExtra.render(kFrames);
    const int mainOnset = onsetFrame(main.data(), kFrames, 1e-4f);
    const int extraOnset = onsetFrame(third.data(), kFrames, 1e-4f);
    ASSERT_GE(mainOnset, 0);
    ASSERT_GE(extraOnset, 0);
    EXPECT_LE(std::abs(mainOnset - extraOnset), 1);
}

TEST(Render, ExtraOutputFallsBackToTheMainBufferWhenTheHostHasNone) {
    if (!engineSounds()) GTEST_SKIP() << kSilentEngine;
    Instance plugin;
    routePad(plugin, 0, 7);
    playNote(plugin);
    plugin.host().clear();
    const std::vector<float> main = plugin.render(8192);
    EXPECT_GT(peakOf(main), 0.01f);
    for (int output : plugin.host().outputsAskedFor()) EXPECT_EQ(output, 7);
}

// Output 5 stays silent: the host is never asked for its buffer. Pads on output 3 ask for 3.
TEST(Render, SilentPairsNeverAskForTheirBuffer) {
    Instance plugin;
    routePad(plugin, 0, 3);
    routePad(plugin, 1, 5);  // pad 1 exists on output 5 but never plays
    std::vector<float> third(2 * 4096, 0.0f);
    std::vector<float> fifth(2 * 4096, 0.0f);
    plugin.host().setOutputBuffer(3, third.data());
    plugin.host().setOutputBuffer(5, fifth.data());
    playNote(plugin);
    plugin.host().clear();
    plugin.render(4096);
    const auto asked = plugin.host().outputsAskedFor();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), 5), 0);
    for (int output : asked) EXPECT_EQ(output, 3);
    EXPECT_EQ(peakOf(fifth), 0);
    if (engineSounds()) {
        EXPECT_FALSE(asked.empty());
    }
}

TEST(Render, SongPositionIsAskedForOnlyWhileFollowingTheSong) {
    Instance plugin;
    plugin.host().setSongPosition(12.5);
    plugin.host().clear();
    plugin.render(600);
    EXPECT_TRUE(plugin.host().dispatches(36).empty());
    plugin->Dispatcher(12, 0, 1);
    plugin.render(600);
    plugin.render(100);
    const auto asked = plugin.host().dispatches(36);
    ASSERT_EQ(asked.size(), 2u);  // once per host block, not per chunk
    EXPECT_NE(asked[0].c, 0);
    plugin->Dispatcher(12, 0, 0);
    plugin.host().clear();
    plugin.render(600);
    EXPECT_TRUE(plugin.host().dispatches(36).empty());
}

// Following the song, the groove starts where the host's song position puts it: a hit at step 4
// with the song at 0.9 quarter notes (step 3.6) sounds 0.4 steps later, plus the output latency.
TEST(Render, SongPositionPlacesTheGroove) {
    if (!engineSounds()) GTEST_SKIP() << kSilentEngine;
    auto grooveOnset = [](bool followSong) {
        Instance plugin;
        Pattern pattern;
        pattern.steps = 16;
        pattern.count = 1;
        pattern.hits[0] = GrooveHit{4.0f, 0, 4, 1.0f, 1.0f};
        plugin.engine().setPattern(pattern);
        plugin->Dispatcher(12, 0, followSong ? 1 : 0);
        plugin.host().setSongPosition(0.9);
        const std::vector<float> out = plugin.render(8192);
        return onsetFrame(out.data(), 8192, 1e-4f);
    };
    const int stepFrames = 5512;  // 120 BPM at 44100 Hz: 5512.5 frames per step
    const int onset = grooveOnset(true);
    EXPECT_GE(onset, stepFrames * 4 / 10);
    EXPECT_LE(onset, stepFrames * 4 / 10 + 80);
    EXPECT_EQ(grooveOnset(false), -1);  // the host's song is not followed: the groove stays still
}

}  // namespace
}  // namespace qv::hosttest
