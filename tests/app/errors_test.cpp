// The tool's errors run as a program: exit codes, messages that say what is wrong, and no stray output.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>

#include "app/cli_write_errors.h"
#include "kit/factory_kits.h"
#include "library/kit_record.h"
#include "library/kit_text.h"
#include "library/library_files.h"
#include "tool_runner.h"

namespace qv::test {
namespace {

// Checks how the command line tool fails: the fixture fills a folder with good, wrong and damaged
// input files, and the tests pass their paths to runTool and compare the exit status and both
// output streams with what they expect. gtest builds a new fixture for each TEST_F, so SetUp
// writes its files afresh before every one of them. The case tables refer to those files by name,
// so a file renamed in SetUp must be renamed there too. WriteFailures stands apart: it uses no
// fixture and calls the wording functions directly with errno values.
class ToolErrors : public ::testing::Test {
protected:
    void SetUp() override {
        // A well-formed format 0 file at 0x01E0 = 480 ticks per quarter note, whose 4-byte track
        // holds nothing but the end-of-track event. It reads as MIDI and so reaches the "has no
        // notes" error; passed as a kit, it must be recognised as a MIDI file.
        writeBytes(folder / "song.mid", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 1, 0xE0, 'M', 'T', 'r', 'k', 0,
                                         0, 0, 4, 0, 0xFF, 0x2F, 0});
        writeBytes(folder / "notes.txt", {'h', 'e', 'l', 'l', 'o', '\n'});
        // Carries the QUORVANTA: prefix of kit text, so the expected error is "damaged kit text"
        // and not that the file is of another kind.
        writeBytes(folder / "broken.quorvanta", {'Q', 'U', 'O', 'R', 'V', 'A', 'N', 'T', 'A', ':', 'A', 'A', 'A', 'A'});
        writeBytes(folder / "pack.quorvanta", {'Q', 'V', 'P', 'A', 'C', 'K', '1', '\n', 0, 0, 0, 0, 0, 0, 0, 0});
        // Differs from song.mid only in byte 9, the low byte of the format field: 2 instead of 0.
        writeBytes(folder / "format2.mid", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 2, 0, 1, 1, 0xE0, 'M', 'T', 'r', 'k',
                                            0, 0, 0, 4, 0, 0xFF, 0x2F, 0});
        // A fatal failure in SetUp keeps gtest from running the test body, so no test goes on
        // without this file. It also serves as the file that is no MIDI file when given to --midi.
        ASSERT_TRUE(saveKitFile(folder / "house.quorvanta", factoryKit(0)));
        std::filesystem::create_directory(folder / "dir");

        // Kit files broken in each way a kit file can be: cut short inside the kit, a count that
        // makes no kit, a layout version from elsewhere, kit text cut short, and cut inside the FX states.
        const std::vector<unsigned char> bytes = saveKitBytes(factoryKit(0));
        // 20000 lies inside the 35932 bytes of the kit, and the expected message quotes both
        // numbers, so a change to the kit layout has to be followed there.
        writeBytes(folder / "short.quorvanta", std::vector<unsigned char>(bytes.begin(), bytes.begin() + 20000));
        std::vector<unsigned char> damaged = bytes;
        // Bytes 140 to 143 all become FF, which makes the count 4294967295, or -1 if read as
        // signed. The length stays as it was, so the tool has to report damage and not a file cut
        // short.
        for (int i = 0; i < 4; ++i) damaged[116 + 24 + i] = 0xFF;  // pad A1's count of values
        writeBytes(folder / "damaged.quorvanta", damaged);
        std::vector<unsigned char> newer = bytes;
        // Only the version changes; the rest is still a valid kit. The version must therefore be
        // what the tool complains about, as "version 2; it reads version 1".
        newer[4] = 2;
        writeBytes(folder / "newer.quorvanta", newer);
        const std::string text = kitToText(factoryKit(0));
        // Half the text keeps the prefix at its start, so it is still known as kit text and the
        // error can say that the end is missing.
        writeBytes(folder / "shorttext.quorvanta", std::vector<unsigned char>(text.begin(), text.begin() + text.size() / 2));
        // The last 1000 bytes belong to the FX states stored after the kit, so the kit itself
        // stays whole. Unlike the files above, this one loads with a warning and exit status 0.
        writeBytes(folder / "fxcut.quorvanta", std::vector<unsigned char>(bytes.begin(), bytes.end() - 1000));
    }
    ScratchFolder folder;
};

TEST_F(ToolErrors, BadCommandLinesExitWithUsageOrFailureAndSayWhy) {
    // Most cases name this one path as their output, and the loop below checks after each run that
    // it does not exist. A case that is meant to succeed would break that check for itself and for
    // those after it.
    const std::string out = folder / "out.wav";
    struct Case {
        std::vector<std::string> args;
        // 2 stands for a command line the tool cannot accept, 1 for a well-formed command that
        // fails on its files, on the system or on the length limit.
        int status;
        // Looked for anywhere in standard error, so a case may quote just the part that matters.
        std::string message;
        std::string absent = {};  // words the message must not hold
    };
    // 300 letters and the 4 of ".wav" make the 304 bytes that the expected message counts, above
    // the limit of 255 for one name.
    const std::string longName = folder / (std::string(300, 'n') + ".wav");
    // Not const, since the cases that depend on the user running the tests are added below. Among
    // the fixed ones, 5000 bars at 20 bpm pass the 600 s limit by far: one beat alone takes 3 s,
    // so even a single beat per bar would make 15000 s.
    std::vector<Case> cases = {
        {{}, 2, "Usage: quorvanta"},
        {{"rendr"}, 2, "Did you mean 'render'"},
        // Suggestions only for names a few edits away; otherwise the command that lists them.
        {{"bogus"}, 2, "unknown command 'bogus'\n'quorvanta --help' lists the commands.", "Did you mean"},
        {{"help", "rendr"}, 2, "Did you mean 'quorvanta help render'?"},
        {{"render", "-o", out, "--kit", "Nope"}, 2, "unknown kit 'Nope'\n'quorvanta list kits' lists", "did you mean"},
        {{"render", "-o", out, "--groove", "Nope"}, 2, "unknown groove 'Nope'\n'quorvanta list grooves'", "did you mean"},
        {{"render", "-o", out, "--colour", "red"}, 2, "'quorvanta render --help' lists the options.", "Did you mean"},
        {{"pad", "-o", out, "--kit", "House", "--pad", "Zzz"}, 2, "'quorvanta list pads --kit K'", "did you mean"},
        // An option given twice: which was meant is not for the tool to guess.
        {{"render", "-o", out, "-o", folder / "b.wav"}, 2, "option '--output' is given twice ('" + out + "' and '"},
        {{"render", "-q", "--quiet", "-o", out}, 2, "option '--quiet' is given twice"},
        {{"render", "-o", out, "--notes", "gs"}, 2, "--notes must be 'gm' or 'c5', not 'gs'"},
        {{"render", "-o", out, "--stems-master"}, 2, "--stems-master says how stems are made and needs --stems DIR"},
        // Writes the system refuses say why, before any work is done.
        {{"render", "-o", longName}, 1,
         "cannot write '" + longName + "': the file name is 304 bytes long; this file system takes names of at most 255\n"
         "Choose a shorter name."},
        {{"render", "-o", out, "--stems", folder / "notes.txt"}, 1, "a file of that name is in the way"},
        // Kit files that are cut short or damaged are called so.
        {{"render", "-o", out, "--kit", folder / "short.quorvanta"}, 1,
         "is a Quorvanta kit file that is cut short: it ends after 20000 bytes, inside the kit (a whole kit file has 35932)"},
        {{"render", "-o", out, "--kit", folder / "damaged.quorvanta"}, 1,
         "is a damaged Quorvanta kit file: its contents do not make a kit"},
        {{"render", "-o", out, "--kit", folder / "newer.quorvanta"}, 1,
         "a kit layout this version of Quorvanta does not know (version 2; it reads version 1)"},
        {{"render", "-o", out, "--kit", folder / "shorttext.quorvanta"}, 1, "holds kit text that is cut short"},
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
        {{"list", "grooves", "--kit", folder / "broken.quorvanta"}, 1, "damaged kit text"},
    };
    // Each run covers one branch only: the full disk needs root to make its device, and the
    // refused folder needs a user whom permissions bind.
    if (geteuid() == 0) {
        // A full disk, as a device that always is (only root may make one).
        const std::string full = folder / "full";
        // Major 1, minor 7 is the Linux device behind /dev/full: it opens like any file, but every
        // write to it fails with ENOSPC. The error thus arises while writing, not while opening.
        ASSERT_EQ(::mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
        cases.push_back({{"render", "-o", full, "--seconds", "0.1"}, 1,
                         "cannot write '" + full + "': the disk is full (no space left on the device)\n"
                         "Make room on the disk, or write it onto another one."});
        // The same failure through another command, to show that midi words it as render does.
        cases.push_back({{"midi", "-o", full}, 1, "cannot write '" + full + "': the disk is full"});
    } else {
        // Root may write anywhere, so only others can see this one.
        std::filesystem::create_directory(folder / "locked");
        // The given permissions replace the old ones. Read and execute remain, so the folder can
        // still be entered and listed, and the missing write permission alone stops a new file
        // from being made in it.
        std::filesystem::permissions(folder / "locked", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        cases.push_back({{"render", "-o", folder / "locked/out.wav"}, 1,
                         "permission denied: you may not write into the folder '" + folder / "locked" + "'"});
    }
    for (const Case& c : cases) {
        const ToolRun run = runTool(c.args);
        // The whole command line, put together for the failure messages, because all cases share
        // the same few assertions.
        std::string shown;
        for (const std::string& word : c.args) shown += word + " ";
        EXPECT_EQ(run.status, c.status) << shown << "\n" << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << shown << "\n" << run.err;
        // The check is needed because an empty string is found in any text, so a case without
        // forbidden words would otherwise fail.
        if (!c.absent.empty()) {
            EXPECT_EQ(run.err.find(c.absent), std::string::npos) << shown << "\n" << run.err;
        }
        // Errors belong on standard error alone; even the usage text for a run without arguments
        // must not reach standard output, where a pipe would take it for data.
        EXPECT_TRUE(run.out.empty()) << shown;
        EXPECT_FALSE(std::filesystem::exists(out)) << shown;
    }
    // Runs once after all cases and looks at the top level of the folder only. A name containing
    // ".part" there would be a partly written file that a failed command left behind.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();
}

TEST_F(ToolErrors, HelpAndWarningsThatLetTheCommandSucceed) {
    struct Case {
        std::vector<std::string> args;
        // Must stand at the very start of the output, so nothing may be printed before it.
        std::string out;  // on standard output
        // Empty means that standard error must stay empty, not that it goes unchecked.
        std::string err;  // on standard error
    };
    const Case cases[] = {
        {{"help", "--help"}, "Usage: quorvanta COMMAND", ""},
        {{"help", "-h"}, "Usage: quorvanta COMMAND", ""},
        {{"help", "help"}, "Usage: quorvanta COMMAND", ""},
        {{"help", "render"}, "Usage: quorvanta render", ""},
        // A kit file cut inside its FX states still loads, and says what it lost.
        {{"kit", "--kit", folder / "fxcut.quorvanta", "--text"}, "QUORVANTA:",
         "quorvanta: warning: '" + folder / "fxcut.quorvanta" +
             "' is cut short or damaged after the kit itself: its stored FX states are lost"},
    };
    for (const Case& c : cases) {
        const ToolRun run = runTool(c.args);
        // The message reads args[1], so each case here needs at least two arguments.
        EXPECT_EQ(run.status, 0) << c.args[0] << " " << c.args[1] << "\n" << run.err;
        EXPECT_EQ(run.out.find(c.out), 0u) << c.args[1];
        // Empty text needs its own branch: find would report it in any output, and stray warnings
        // would pass.
        if (c.err.empty())
            EXPECT_TRUE(run.err.empty()) << run.err;
        else
            EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    }
}

TEST(WriteFailures, EveryReasonTheSystemGivesHasItsWords) {
    // The reasons a write can fail for that a test cannot bring about on any machine (a read-only
    // file system, a full disk) are worded from the same table as those it can.
    struct Case {
        int code;
        // Compared in full, unlike the hint, of which only the beginning has to match.
        std::string reason;
        std::string hint;
    };
    const Case cases[] = {
        {EROFS, "the folder 'out' is on a read-only file system", "Write it onto a disk that can be written to."},
        {ENOSPC, "the disk is full (no space left on the device)", "Make room on the disk"},
        {EDQUOT, "your disk quota is used up", "Make room on the disk"},
        {EACCES, "permission denied: you may not write into the folder 'out'", "Write it into a folder of your own"},
        {EIO, "the disk reported an input/output error", ""},
        {EMLINK, "too many links", ""},
    };
    for (const Case& c : cases) {
        // The reason names the folder and not the file: from "out/a.wav" the read-only and
        // permission cases must give 'out'.
        EXPECT_EQ(cli::writeFailureReason(c.code, "out/a.wav"), c.reason) << c.code;
        // rfind with position 0 tests for a prefix, so "Make room on the disk" accepts a longer
        // sentence. An empty hint matches whatever comes back.
        EXPECT_EQ(cli::writeFailureHint(c.code).rfind(c.hint, 0), 0u) << c.code;
    }
}

// Each of the three failures stops at a different input: a kit that cannot be read, a MIDI file
// without notes and a bad number. The old three bytes must outlive them all, which holds only if
// the tool leaves the output path alone until it has something to put there.
TEST_F(ToolErrors, FailedCommandLeavesAnOldOutputFileAlone) {
    const std::vector<unsigned char> old = {'o', 'l', 'd'};
    writeBytes(folder / "out.wav", old);
    EXPECT_EQ(runTool({"render", "-o", folder / "out.wav", "--kit", folder / "broken.quorvanta"}).status, 1);
    EXPECT_EQ(runTool({"render", "-o", folder / "out.wav", "--midi", folder / "song.mid"}).status, 1);
    EXPECT_EQ(runTool({"render", "-o", folder / "out.wav", "--bars", "x"}).status, 2);
    EXPECT_TRUE(fileBytes(folder / "out.wav") == old);
    // A successful render replaces it whole.
    EXPECT_EQ(runTool({"render", "-q", "-o", folder / "out.wav", "--seconds", "0.2"}).status, 0);
    // The old bytes are no WAV file, so a valid one here proves that they were replaced.
    EXPECT_TRUE(readWav(folder / "out.wav").valid);
}

}  // namespace
}  // namespace qv::test
