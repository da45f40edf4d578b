// The pad command run as a program: one hit, the same samples as the pad renderer gives.
#include <gtest/gtest.h>

#include <cmath>

#include "kit/factory_kits.h"
#include "library/pad_render.h"
#include "tool_runner.h"

namespace qv::test {
namespace {

// The largest difference a 24-bit sample can add (half a step), with room for float rounding.
constexpr float kQuantum = 1.0f / 8388607.0f;

// Runs the pad command and compares the WAV it writes with renderPad called directly for the same
// pad, velocity and rate. The cases reach pads by label in either letter case and by sound name;
// labels count 16 to a bank, so B16 is 16 + 15 = 31. A second test covers a pad that makes no
// sound.
TEST(PadCommand, WritesTheSamplesOfThePadRenderer) {
    ScratchFolder folder;
    struct Case {
        std::vector<std::string> args;
        int pad;
        float velocity;
        int rate;
    };
    const Case cases[] = {
        {{"--kit", "House", "--pad", "A1"}, 0, 1, 48000},
        {{"--kit", "0", "--pad", "a3", "--velocity", "0.5"}, 2, 0.5f, 48000},
        {{"--kit", "house", "--pad", "closed hat", "--rate", "44100"}, 6, 1, 44100},
        {{"--kit", "House", "--pad", "B16"}, 31, 1, 48000},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"pad", "-o", folder / "pad.wav"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun run = runTool(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(folder / "pad.wav"), std::string::npos);
        const Wav wav = readWav(folder / "pad.wav");
        ASSERT_TRUE(wav.valid);
        EXPECT_EQ(wav.rate, static_cast<uint32_t>(c.rate));
        const std::vector<float> expected = renderPad(factoryKit(0), c.pad, c.velocity, c.rate, 12);
        // Equal lengths are required first, because the loop indexes both arrays by the expected
        // size. Element 3 of the arguments is the pad's name in each case.
        ASSERT_EQ(wav.samples.size(), expected.size()) << c.args[3];
        float worst = 0;
        for (size_t i = 0; i < expected.size(); ++i)
            worst = std::max(worst, std::fabs(wav.samples[i] - std::clamp(expected[i], -1.0f, 1.0f)));
        // The expected samples are clamped because the renderer's floats may pass full scale,
        // which the file cannot hold.
        EXPECT_LE(worst, kQuantum) << c.args[3];
    }
}

TEST(PadCommand, SilentPadWarnsAndStillWrites) {
    ScratchFolder folder;
    const ToolRun run = runTool({"pad", "-o", folder / "empty.wav", "--kit", "House", "--pad", "D16"});
    // A pad without layers is a warning, not an error: the status stays 0 and the file still gets
    // exactly 256 frames.
    ASSERT_EQ(run.status, 0);
    EXPECT_NE(run.err.find("no layer"), std::string::npos) << run.err;
    const Wav wav = readWav(folder / "empty.wav");
    EXPECT_EQ(wav.frames(), 256u);
}

}  // namespace
}  // namespace qv::test
