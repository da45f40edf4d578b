// The render command run as a program: WAV files, lengths, repeatability, stems, shaping and MIDI playback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app/cli_render.h"
#include "engine/drums.h"
#include "kit/factory_kits.h"
#include "library/pad_render.h"
#include "tool_runner.h"

namespace qv::test {
namespace {

float peakOf(const std::vector<float>& samples) {
    float peak = 0;
    for (float x : samples) peak = std::max(peak, std::fabs(x));
    return peak;
}

// Frames of 8 bars of 16 steps at `bpm` and 48 kHz, and the look-ahead frames the file leaves out.
int64_t barsFrames(int bars, double bpm) { return framesOfSteps(16.0 * bars, bpm, 48000); }

TEST(RenderCommand, WritesA24BitStereoFileOfTheGrooveAndItsTail) {
    ScratchFolder folder;
    const ToolRun run = runTool({"render", "-o", folder / "house.wav"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(folder / "house.wav"), std::string::npos) << run.out;
    EXPECT_TRUE(run.err.empty()) << "no progress bar when stderr is not a terminal: " << run.err;

    const Wav wav = readWav(folder / "house.wav");
    ASSERT_TRUE(wav.valid);
    EXPECT_EQ(wav.format, 1);
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.bits, 24);
    EXPECT_EQ(wav.rate, 48000u);
    EXPECT_EQ(wav.byteRate, 48000u * 6);
    EXPECT_EQ(wav.blockAlign, 6);
    EXPECT_EQ(wav.dataSize, wav.frames() * 6);
    EXPECT_EQ(wav.riffSize, 36 + wav.dataSize);
    EXPECT_EQ(wav.fileSize, 44 + size_t{wav.dataSize});

    // House Main at its own 124 BPM for 8 bars, then a tail of at least the 0.1 s of quiet and at most 10 s.
    const int64_t music = barsFrames(8, 124);
    EXPECT_GE(static_cast<int64_t>(wav.frames()), music + 4800);
    EXPECT_LE(static_cast<int64_t>(wav.frames()), music + 480000);
    // The first hit (kick and hat on step 0) starts on the first frame; the end has rung out.
    EXPECT_GT(std::fabs(wav.samples[0]) + std::fabs(wav.samples[2]) + std::fabs(wav.samples[4]), 0.0f);
    for (size_t i = wav.samples.size() - 2 * 4800; i < wav.samples.size(); ++i)
        ASSERT_LT(std::fabs(wav.samples[i]), 4e-5f) << "frame " << i / 2;
    EXPECT_GT(peakOf(wav.samples), 0.1f);
    EXPECT_LE(peakOf(wav.samples), 1.0f);
}

TEST(RenderCommand, RepeatedRenderIsByteIdentical) {
    ScratchFolder folder;
    const std::vector<std::string> args = {"--bars", "2", "--fx", "big", "--flair", "on", "--seed", "7", "--aggro", "0.8"};
    auto first = args, second = args;
    first.insert(first.begin(), {"render", "-o", folder / "a.wav"});
    second.insert(second.begin(), {"render", "-o", folder / "b.wav"});
    ASSERT_EQ(runTool(first).status, 0);
    ASSERT_EQ(runTool(second).status, 0);
    const auto a = fileBytes(folder / "a.wav");
    EXPECT_GT(a.size(), 44u);
    EXPECT_TRUE(a == fileBytes(folder / "b.wav"));
}

TEST(RenderCommand, LengthFollowsBarsSecondsTempoAndSpeed) {
    ScratchFolder folder;
    struct Case {
        std::vector<std::string> args;
        int64_t musicFrames;
    };
    const Case cases[] = {
        {{"--bars", "1", "--bpm", "120"}, 96000},
        {{"--bars", "3", "--bpm", "90"}, barsFrames(3, 90)},
        {{"--seconds", "1.5"}, 72000},
        {{"--bars", "2", "--bpm", "120", "--speed", "half"}, 192000},  // bars are the song's, whatever the speed
        {{"--bars", "1", "--bpm", "120", "--rate", "44100"}, 88200},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"render", "-q", "-o", folder / "x.wav"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun run = runTool(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(run.out.empty()) << "--quiet prints nothing";
        const Wav wav = readWav(folder / "x.wav");
        const int64_t rate = wav.rate;
        EXPECT_GE(static_cast<int64_t>(wav.frames()), c.musicFrames) << c.args[0] << " " << c.args[1];
        EXPECT_LE(static_cast<int64_t>(wav.frames()), c.musicFrames + 10 * rate) << c.args[0] << " " << c.args[1];
    }
}

TEST(RenderCommand, ShapingAndSoundOptionsChangeTheRender) {
    ScratchFolder folder;
    ASSERT_EQ(runTool({"render", "-o", folder / "plain.wav", "--bars", "2"}).status, 0);
    const std::vector<float> plain = readWav(folder / "plain.wav").samples;
    const std::vector<std::vector<std::string>> variants = {
        {"--fx", "big"}, {"--aggro", "1"}, {"--swing", "0.3"}, {"--feel", "0"}, {"--flair", "on"}, {"--kit", "Techno"},
    };
    for (const auto& variant : variants) {
        std::vector<std::string> args = {"render", "-o", folder / "v.wav", "--bars", "2", "--groove", "House Main"};
        args.insert(args.end(), variant.begin(), variant.end());
        ASSERT_EQ(runTool(args).status, 0) << variant[0];
        const std::vector<float> other = readWav(folder / "v.wav").samples;
        EXPECT_TRUE(other != plain) << variant[0] << " " << variant[1] << " made no difference";
        EXPECT_GT(peakOf(other), 0.05f) << variant[0];
    }
    // "as-written" and the kit's own state are the defaults themselves.
    ASSERT_EQ(runTool({"render", "-o", folder / "same.wav", "--bars", "2", "--swing", "AS-WRITTEN", "--feel",
                       "as-written", "--flair", "off", "--speed", "normal"})
                  .status,
              0);
    EXPECT_TRUE(readWav(folder / "same.wav").samples == plain);
}

TEST(RenderCommand, StemsHoldEachPadThatPlayedAloneNamedAsTheExport) {
    ScratchFolder folder;
    const ToolRun run = runTool({"render", "-o", folder / "mix.wav", "--bars", "2", "--stems", folder / "stems"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Wav mix = readWav(folder / "mix.wav");
    // House Main plays pads 0, 3, 6, 10, 16, 18 and 19 of the House kit.
    const Kit kit = factoryKit(0);
    for (int pad : {0, 3, 6, 10, 16, 18, 19}) {
        const std::string path = folder / ("stems/" + padExportFileName(kit, pad));
        const Wav stem = readWav(path);
        ASSERT_TRUE(stem.valid) << path;
        EXPECT_EQ(stem.frames(), mix.frames()) << path;
        EXPECT_GT(peakOf(stem.samples), 0.01f) << path;
        EXPECT_TRUE(stem.samples != mix.samples) << path;
        EXPECT_NE(run.out.find(path), std::string::npos) << path;
    }
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder / "stems")) ++count;
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(std::string("A01 Kick.wav"), padExportFileName(kit, 0));
}

TEST(RenderCommand, MidiFileOfAGroovePlaysTheSameHitsOnTheSameSamples) {
    ScratchFolder folder;
    // Feel 0 keeps every hit on the file's tick grid; swing 0.1 step is 12 ticks exactly.
    ASSERT_EQ(runTool({"midi", "-o", folder / "main.mid", "--bpm", "120", "--feel", "0"}).status, 0);
    ASSERT_EQ(runTool({"render", "-o", folder / "groove.wav", "--bpm", "120", "--feel", "0", "--bars", "2"}).status, 0);
    const ToolRun run = runTool({"render", "-o", folder / "notes.wav", "--midi", folder / "main.mid"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Wav groove = readWav(folder / "groove.wav");
    const Wav notes = readWav(folder / "notes.wav");
    ASSERT_TRUE(groove.valid && notes.valid);
    // The file lasts the pattern's 32 steps, which is the two bars the groove was rendered for.
    EXPECT_GE(notes.frames(), 96000u * 2);
    EXPECT_NEAR(static_cast<double>(notes.frames()), static_cast<double>(groove.frames()), 4800);
    // The same hits on the same samples: nearly no difference in place, and a large one a frame off.
    // (MIDI velocities are steps of 1/127 and note-offs end notes on their sample, hence not zero.)
    const double inPlace = relativeError(groove.samples, notes.samples);
    EXPECT_LT(inPlace, 0.01);
    EXPECT_GT(relativeError(groove.samples, notes.samples, 1), 20 * inPlace);
    EXPECT_GT(relativeError(groove.samples, notes.samples, -1), 20 * inPlace);
}

TEST(RenderCommand, MidiRenderHonoursBarsAndSecondsWithinTheFile) {
    ScratchFolder folder;
    ASSERT_EQ(runTool({"midi", "-o", folder / "main.mid", "--bpm", "120"}).status, 0);
    ASSERT_EQ(runTool({"render", "-o", folder / "one.wav", "--midi", folder / "main.mid", "--bars", "1"}).status, 0);
    ASSERT_EQ(runTool({"render", "-o", folder / "s.wav", "--midi", folder / "main.mid", "--seconds", "0.5"}).status, 0);
    EXPECT_GE(readWav(folder / "one.wav").frames(), 96000u);
    EXPECT_LT(readWav(folder / "one.wav").frames(), 96000u + 480000u);
    EXPECT_GE(readWav(folder / "s.wav").frames(), 24000u);
    EXPECT_LT(readWav(folder / "s.wav").frames(), readWav(folder / "one.wav").frames());
}

}  // namespace
}  // namespace qv::test
