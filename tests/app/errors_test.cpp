// The tool's errors run as a program: exit codes, messages that say what is wrong, and no stray output.
#include <gtest/gtest.h>

#include <filesystem>

#include "kit/factory_kits.h"
#include "library/library_files.h"
#include "tool_runner.h"

namespace qv::test {
namespace {

class ToolErrors : public ::testing::Test {
protected:
    void SetUp() override {
        writeBytes(folder / "song.mid", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 1, 0xE0, 'M', 'T', 'r', 'k', 0,
                                         0, 0, 4, 0, 0xFF, 0x2F, 0});
        writeBytes(folder / "notes.txt", {'h', 'e', 'l', 'l', 'o', '\n'});
        writeBytes(folder / "broken.quorvanta", {'Q', 'U', 'O', 'R', 'V', 'A', 'N', 'T', 'A', ':', 'A', 'A', 'A', 'A'});
        writeBytes(folder / "pack.quorvanta", {'Q', 'V', 'P', 'A', 'C', 'K', '1', '\n', 0, 0, 0, 0, 0, 0, 0, 0});
        writeBytes(folder / "format2.mid", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 2, 0, 1, 1, 0xE0, 'M', 'T', 'r', 'k',
                                            0, 0, 0, 4, 0, 0xFF, 0x2F, 0});
        ASSERT_TRUE(saveKitFile(folder / "house.quorvanta", factoryKit(0)));
        std::filesystem::create_directory(folder / "dir");
    }
    ScratchFolder folder;
};

TEST_F(ToolErrors, BadCommandLinesExitWithUsageOrFailureAndSayWhy) {
    const std::string out = folder / "out.wav";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {{}, 2, "Usage: quorvanta"},
        {{"rendr"}, 2, "Did you mean 'render'"},
        {{"render"}, 2, "-o OUT.wav"},
        {{"render", "-o", out, "--colour", "red"}, 2, "unknown option '--colour'"},
        {{"render", "-o", out, "--kitt", "House"}, 2, "Did you mean '--kit'"},
        {{"render", "-o", out, "--bars"}, 2, "'--bars' needs a value"},
        {{"render", "-o", out, "--quiet=yes"}, 2, "takes no value"},
        {{"render", "-o", out, "extra"}, 2, "unexpected argument 'extra'"},
        // Unknown names name the closest matches.
        {{"render", "-o", out, "--kit", "Hose"}, 2, "'House'"},
        {{"render", "-o", out, "--kit", "Tekno"}, 2, "'Techno'"},
        {{"render", "-o", out, "--kit", "99"}, 2, "no factory kit has index 99"},
        {{"render", "-o", out, "--groove", "House Mian"}, 2, "'House Main'"},
        {{"render", "-o", out, "--groove", "99999"}, 2, "no groove has id 99999"},
        {{"pad", "-o", out, "--kit", "House", "--pad", "A17"}, 2, "no pad is at 'A17'"},
        {{"pad", "-o", out, "--kit", "House", "--pad", "Kik"}, 2, "'Kick'"},
        {{"pad", "-o", out, "--kit", "House"}, 2, "--pad"},
        {{"list", "drums"}, 2, "cannot list 'drums'"},
        {{"list", "grooves", "--style", "23"}, 2, "no groove style has number 23"},
        {{"list", "pads"}, 2, "--kit"},
        {{"kit", "--kit", "House"}, 2, "--text"},
        {{"kit", "--kit", "House", "--text", "--save", folder / "k.quorvanta"}, 2, "--text"},
        // Bad numbers.
        {{"render", "-o", out, "--bars", "0"}, 2, "--bars must be from 1"},
        {{"render", "-o", out, "--bars", "two"}, 2, "--bars needs a whole number"},
        {{"render", "-o", out, "--seconds", "-1"}, 2, "--seconds must be"},
        {{"render", "-o", out, "--seconds", "nan"}, 2, "--seconds needs a number"},
        {{"render", "-o", out, "--bpm", "5"}, 2, "--bpm must be from 20 to 999"},
        {{"render", "-o", out, "--rate", "100"}, 2, "--rate must be from 8000"},
        {{"render", "-o", out, "--swing", "0.5"}, 2, "--swing must be from 0 to 0.45"},
        {{"render", "-o", out, "--feel", "lots"}, 2, "as-written"},
        {{"render", "-o", out, "--aggro", "1.5"}, 2, "--aggro must be from 0 to 1"},
        {{"render", "-o", out, "--fx", "huge"}, 2, "'dry', 'room', 'mix' or 'big'"},
        {{"render", "-o", out, "--speed", "fast"}, 2, "'half', 'normal' or 'double'"},
        {{"pad", "-o", out, "--kit", "House", "--pad", "A1", "--velocity", "2"}, 2, "--velocity must be"},
        // Options that do not go together.
        {{"render", "-o", out, "--bars", "2", "--seconds", "3"}, 2, "give one of them"},
        {{"render", "-o", out, "--seed", "3"}, 2, "needs --flair on"},
        {{"render", "-o", out, "--midi", folder / "song.mid", "--groove", "House Main"}, 2, "--groove and --midi"},
        {{"render", "-o", out, "--midi", folder / "song.mid", "--bpm", "100"}, 2, "cannot be used with --midi"},
        {{"render", "-o", out, "--bars", "5000", "--bpm", "20"}, 1, "limited to 600.00 s"},
        // Files that are missing, folders or something else.
        {{"render", "-o", out, "--kit", folder / "missing.quorvanta"}, 1, "no such file"},
        {{"render", "-o", out, "--kit", folder / "dir"}, 1, "is a folder"},
        {{"render", "-o", out, "--kit", folder / "song.mid"}, 1, "not a Quorvanta kit file (kit bytes or kit text): it is a MIDI file"},
        {{"render", "-o", out, "--kit", folder / "notes.txt"}, 1, "it is a text file"},
        {{"render", "-o", out, "--kit", folder / "broken.quorvanta"}, 1, "damaged kit text"},
        {{"render", "-o", out, "--kit", folder / "pack.quorvanta"}, 1, "a kit pack"},
        {{"render", "-o", out, "--midi", folder / "missing.mid"}, 1, "no such file"},
        {{"render", "-o", out, "--midi", folder / "house.quorvanta"}, 1, "not a Standard MIDI File"},
        {{"render", "-o", out, "--midi", folder / "format2.mid"}, 1, "format 2"},
        {{"render", "-o", out, "--midi", folder / "song.mid"}, 1, "has no notes"},
        {{"render", "-o", folder / "nowhere/out.wav"}, 1, "does not exist"},
        {{"render", "-o", folder / "dir"}, 1, "it is a folder"},
        {{"kit", "--kit", "House", "--save", "-"}, 2, "--save needs a file name, not '-'"},
        {{"render", "-o", out, "--stems", folder / "notes.txt"}, 1, "cannot create the stems folder"},
        {{"list", "grooves", "--kit", folder / "broken.quorvanta"}, 1, "damaged kit text"},
    };
    for (const Case& c : cases) {
        const ToolRun run = runTool(c.args);
        std::string shown;
        for (const std::string& word : c.args) shown += word + " ";
        EXPECT_EQ(run.status, c.status) << shown << "\n" << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << shown << "\n" << run.err;
        EXPECT_TRUE(run.out.empty()) << shown;
        EXPECT_FALSE(std::filesystem::exists(out)) << shown;
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();
}

TEST_F(ToolErrors, FailedCommandLeavesAnOldOutputFileAlone) {
    const std::vector<unsigned char> old = {'o', 'l', 'd'};
    writeBytes(folder / "out.wav", old);
    EXPECT_EQ(runTool({"render", "-o", folder / "out.wav", "--kit", folder / "broken.quorvanta"}).status, 1);
    EXPECT_EQ(runTool({"render", "-o", folder / "out.wav", "--midi", folder / "song.mid"}).status, 1);
    EXPECT_EQ(runTool({"render", "-o", folder / "out.wav", "--bars", "x"}).status, 2);
    EXPECT_TRUE(fileBytes(folder / "out.wav") == old);
    // A successful render replaces it whole.
    EXPECT_EQ(runTool({"render", "-q", "-o", folder / "out.wav", "--seconds", "0.2"}).status, 0);
    EXPECT_TRUE(readWav(folder / "out.wav").valid);
}

}  // namespace
}  // namespace qv::test
