// The midi command run as a program: the groove's file exactly as the MIDI writer makes it.
#include <gtest/gtest.h>

#include <memory>

#include "groove/midi.h"
#include "groove/reader.h"
#include "kit/factory_kits.h"
#include "tool_runner.h"

namespace qv::test {
namespace {

// Runs the tool's midi command and requires its output file to match, byte for byte, what the
// library gives for the same settings. expectedFile builds those bytes in the test's own process:
// it reads the groove into a pattern under the kit's pad mask, then turns pads into notes with the
// kit's note map. A wrong default or a misread option therefore shows up as a difference.
std::vector<uint8_t> expectedFile(const Kit& kit, int id, int speed, float swing, float feel, const Flair* flair,
                                  double bpm) {
    auto pattern = std::make_unique<Pattern>();
    readGroove(id, *pattern, speed, swing, feel, flair, kit.padMask());
    int noteMap[kPadCount];
    noteMapOf(kit, noteMap);
    return grooveMidi(*pattern, noteMap, bpm);
}

TEST(MidiCommand, WritesTheGrooveAsTheMidiWriterDoes) {
    ScratchFolder folder;
    Flair flair;
    flair.on = 1;
    flair.seed = 5;
    struct Case {
        std::vector<std::string> args;
        std::vector<uint8_t> bytes;
    };
    const Kit house = factoryKit(0);
    // The empty command line pins the defaults: kit 0, groove 0, speed 1 and 124 BPM. Both
    // spellings of the groove's name must find id 0.
    const Case cases[] = {
        {{}, expectedFile(house, 0, 1, kOwnSetting, kOwnSetting, nullptr, 124)},
        {{"--groove", "0", "--bpm", "98.5", "--speed", "double", "--swing", "0.2", "--feel", "1.2"},
         expectedFile(house, 0, 2, 0.2f, 1.2f, nullptr, 98.5)},
        {{"--groove", "house main", "--flair", "on", "--seed", "5"},
         expectedFile(house, 0, 1, kOwnSetting, kOwnSetting, &flair, 124)},
        {{"--kit", "Techno", "--groove", "House Main"},
         expectedFile(factoryKit(1), 0, 1, kOwnSetting, kOwnSetting, nullptr, 124)},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"midi", "-o", folder / "g.mid"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun run = runTool(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(folder / "g.mid"), std::string::npos);
        // The 14-byte file header and the track's 8 opening bytes make 22, so a longer result
        // holds track data.
        ASSERT_GT(c.bytes.size(), 22u);
        EXPECT_TRUE(fileBytes(folder / "g.mid") == std::vector<unsigned char>(c.bytes.begin(), c.bytes.end()))
            << (c.args.empty() ? "defaults" : c.args[0] + " " + c.args[1]);
    }
}

}  // namespace
}  // namespace qv::test
