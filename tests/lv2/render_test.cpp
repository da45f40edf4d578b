// Running the plugin through lilv: note timing and latency, ceiling, program changes, ports on change.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "effects/limiter.h"
#include "engine/drums.h"
#include "kit/factory_kits.h"
#include "kit/params.h"
#include "lilv_host.h"
#include "lv2/ports.h"
#include "state_bytes.h"

namespace qv::test {
namespace {

using namespace qv::lv2;

constexpr uint8_t kNoteOn = 0x90, kNoteOff = 0x80, kProgram = 0xC0;
constexpr uint8_t kKickNote = 60;  // pad A1 of every factory kit

struct RenderCase {
    double rate;
    uint32_t block;
};

class NoteTiming : public testing::TestWithParam<RenderCase> {};

// A note on frame N is silent up to N + latency and sounds from there, below the limiter's
// ceiling, at every rate and with every block length a host may use.
TEST_P(NoteTiming, NoteSoundsFromItsFramePlusTheReportedLatency) {
    const RenderCase c = GetParam();
    PluginRun run(c.rate, 4096);
    const uint32_t noteFrame = 1000 + 7;
    const auto total = static_cast<uint32_t>(c.rate * 0.4);
    const std::vector<float> out = run.render(total, c.block, [&](uint32_t offset, uint32_t frames) {
        if (noteFrame >= offset && noteFrame < offset + frames) run.midi(noteFrame - offset, {kNoteOn, kKickNote, 127});
        const uint32_t offFrame = noteFrame + 2000;
        if (offFrame >= offset && offFrame < offset + frames) run.midi(offFrame - offset, {kNoteOff, kKickNote, 0});
    });
    const int latency = Limiter::outputDelayFor(static_cast<float>(c.rate)) - 1;
    EXPECT_EQ(run.latency(), static_cast<float>(latency));
    EXPECT_EQ(firstSound(out), static_cast<long>(noteFrame) + latency);
    EXPECT_TRUE(allFinite(out));
    EXPECT_GT(peakOf(out), 0.05f);
    EXPECT_LE(peakOf(out), Limiter::kCeiling);
}

INSTANTIATE_TEST_SUITE_P(RatesAndBlocks, NoteTiming,
                         testing::Values(RenderCase{44100, 1}, RenderCase{44100, 37}, RenderCase{44100, 64},
                                         RenderCase{44100, 512}, RenderCase{44100, 4096}, RenderCase{48000, 1},
                                         RenderCase{48000, 37}, RenderCase{48000, 64}, RenderCase{48000, 512},
                                         RenderCase{48000, 4096}, RenderCase{96000, 1}, RenderCase{96000, 37},
                                         RenderCase{96000, 64}, RenderCase{96000, 512}, RenderCase{96000, 4096}),
                         [](const testing::TestParamInfo<RenderCase>& info) {
                             return std::to_string(static_cast<int>(info.param.rate)) + "Hz_" +
                                    std::to_string(info.param.block) + "frames";
                         });

// The engine takes a bounded number of note events per render call; a frame that carries more
// still plays every one of them.
TEST(Render, NoteAfterAFloodOfEventsOnTheSameFrameStillPlays) {
    PluginRun run(48000, 512);
    for (uint8_t note = 0; note < 100; ++note) run.midi(100, {kNoteOff, note, 0});
    run.midi(100, {kNoteOn, kKickNote, 127});
    std::vector<float> out = run.render(512, 512, [](uint32_t, uint32_t) {});
    const std::vector<float> rest = run.render(4096, 512);
    out.insert(out.end(), rest.begin(), rest.end());
    const long onset = firstSound(out);
    const long expected = 100 + static_cast<long>(run.latency());
    EXPECT_GE(onset, expected);
    EXPECT_LE(onset, expected + 2);
}

TEST(Render, NotesOnAnyChannelPlayAndVelocityZeroIsANoteOff) {
    PluginRun run(44100, 256);
    run.midi(10, {0x99, kKickNote, 100});  // channel 10, where drums usually live
    const std::vector<float> loud = run.render(8192, 256);
    EXPECT_GT(peakOf(loud), 0.05f);

    PluginRun silent(44100, 256);
    silent.midi(10, {kNoteOn, kKickNote, 0});
    EXPECT_EQ(peakOf(silent.render(8192, 256)), 0.0f);
}

// All Sound Off cuts every voice and tail on its own frame; without it the kick rings on.
TEST(Render, AllSoundOffSilencesFromItsFrame) {
    for (const bool cut : {false, true}) {
        PluginRun run(48000, 4096);
        run.midi(100, {kNoteOn, kKickNote, 127});
        if (cut) run.midi(3000, {0xB0, 120, 0});
        const std::vector<float> out = run.render(4096, 4096);
        const std::vector<float> before(out.begin(), out.begin() + 2 * 3000);
        const std::vector<float> after(out.begin() + 2 * 3000, out.end());
        EXPECT_GT(peakOf(before), 0.05f);
        if (cut) EXPECT_EQ(peakOf(after), 0.0f);
        else EXPECT_GT(peakOf(after), 0.01f);
    }
}

struct ProgramCase {
    uint8_t program;
    int factoryIndex;
};

// Program changes switch factory kits as the host module does: drum kits first, then the
// percussion kits, wrapping every 23. The host is told the state changed.
TEST(Render, ProgramChangeSwitchesFactoryKits) {
    const ProgramCase cases[] = {{1, 1}, {11, 11}, {12, 20}, {14, 22}, {15, 12}, {22, 19}, {23, 0}, {24, 1}};
    for (const ProgramCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.program));
        PluginRun run(48000, 256);
        if (c.factoryIndex == 0) {  // leave House first, so that coming back shows
            run.midi(0, {kProgram, 2});
            run.run(256);
            EXPECT_EQ(kitNameOf(run.stateBlob()), "Trance");
        }
        run.takeStateChanges();
        run.midi(5, {kProgram, c.program});
        run.run(256);
        run.run(256);
        const std::vector<unsigned char> blob = run.stateBlob();
        EXPECT_EQ(kitNameOf(blob), kFactoryKits[c.factoryIndex].name);
        EXPECT_GE(run.takeStateChanges(), 1);
        // The host's controls still hold the House values; they must not overwrite the new kit.
        const Kit expected = factoryKit(c.factoryIndex);
        EXPECT_EQ(masterOf(blob, MasterField::Volume), expected.master[MasterField::Volume]);
        EXPECT_EQ(padFieldOf(blob, 0, PadField::Level), expected.pads[0].fx[PadField::Level]);
    }
}

// A control port reaches the engine when it moves, and only then: a port the host merely still
// holds never undoes a state restored behind it.
TEST(Render, ControlPortsApplyOnlyWhenTheyMove) {
    PluginRun run(48000, 128);
    const int padLevel = kFirstPadParam + 0;   // Pad A1 Level, dB
    const int reverbSize = MasterField::ReverbSize;  // a percent field: the port runs 0..100
    const int cutoff = kFirstPadParam + 6 + 4;  // Pad A2 Cutoff, Hz, logarithmic
    run.control(padLevel) = -12;
    run.control(reverbSize) = 25;
    run.control(cutoff) = 2500;
    run.run(128);
    std::vector<unsigned char> blob = run.stateBlob();
    EXPECT_EQ(padFieldOf(blob, 0, PadField::Level), -12.0f);
    EXPECT_FLOAT_EQ(masterOf(blob, MasterField::ReverbSize), 0.25f);
    EXPECT_NEAR(padFieldOf(blob, 1, PadField::Cutoff), 2500.0f, 0.01f);

    // Out-of-range and non-finite port values are clamped or ignored, never stored raw.
    run.control(padLevel) = 1000;
    run.control(reverbSize) = std::nanf("");
    run.run(128);
    blob = run.stateBlob();
    EXPECT_EQ(padFieldOf(blob, 0, PadField::Level), 12.0f);
    EXPECT_FLOAT_EQ(masterOf(blob, MasterField::ReverbSize), 0.25f);

    std::vector<unsigned char> other = blob;
    setPadFieldOf(other, 0, PadField::Level, -3);
    ASSERT_TRUE(run.restoreBlob(other));
    run.run(128);
    run.run(128);
    EXPECT_EQ(padFieldOf(run.stateBlob(), 0, PadField::Level), -3.0f);

    run.control(padLevel) = -6;
    run.run(128);
    EXPECT_EQ(padFieldOf(run.stateBlob(), 0, PadField::Level), -6.0f);
}

TEST(Render, FxStatePortSwitchesTheStateThroughTheWorker) {
    PluginRun run(48000, 128);
    EXPECT_EQ(fxStateOf(run.stateBlob()), 0);
    run.control(kFxParam) = 3;
    run.run(128);
    const std::vector<unsigned char> big = run.stateBlob();
    EXPECT_EQ(fxStateOf(big), 3);
    // Big loads its own reverb level into the live masters.
    EXPECT_EQ(masterOf(big, MasterField::ReverbLevel), 1.0f);
    run.control(kFxParam) = 0;
    run.run(128);
    EXPECT_EQ(fxStateOf(run.stateBlob()), 0);
}

TEST(Render, WithoutAWorkerProgramChangesAreDroppedAndNotesStillPlay) {
    PluginRun run(48000, 128, PluginRun::Worker::Absent);
    run.midi(0, {kProgram, 3});
    run.control(kFxParam) = 2;
    run.midi(1, {kNoteOn, kKickNote, 127});
    const std::vector<float> out = run.render(4096, 128);
    EXPECT_EQ(kitNameOf(run.stateBlob()), "House");
    EXPECT_TRUE(allFinite(out));
    EXPECT_GT(peakOf(out), 0.05f);
}

}  // namespace
}  // namespace qv::test
