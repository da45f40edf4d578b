// The shot command as a program: the picture it writes, its options, and refusals that leave nothing behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/offscreen_window.h"
#include "tool_runner.h"

namespace qv::test {
namespace {

TEST(ShotCommand, DrawsThePanelAtTheAskedSizeAndLook) {
    ScratchFolder folder;
    const std::string classic = folder / "classic.png", dark = folder / "dark.png";
    const ToolRun first = runTool({"shot", "-o", classic});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.out.find("classic.png"), std::string::npos);
    const Picture plain = readPng(classic);
    // This run passes no --scale, so 1040 by 708 is the default size that the scaled picture below
    // is measured against.
    EXPECT_EQ(plain.width, 1040);
    EXPECT_EQ(plain.height, 708);
    EXPECT_EQ(plain.at(8, 30), Gdiplus::Color(0x00, 0x68, 0x38)) << "the Classic header";

    const ToolRun second = runTool({"shot", "-q", "-o", dark, "--tab", "sound", "--kit", "Jazz", "--pad", "A3",
                                    "--skin", "dark", "--scale", "150", "--groove", "Jazz Swing"});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_TRUE(second.out.empty());
    const Picture big = readPng(dark);
    // At --scale 150 both sides grow by half: 1040 * 1.5 = 1560 and 708 * 1.5 = 1062.
    EXPECT_EQ(big.width, 1560);
    EXPECT_EQ(big.height, 1062);
    // The sampled point scales too: (8, 30) times 1.5 is (12, 45), the same spot of the header as
    // in the first picture.
    EXPECT_EQ(big.at(12, 45), Gdiplus::Color(0x18, 0x1B, 0x1A)) << "the Dark header";
    // The same command draws the same picture.
    ASSERT_EQ(runTool({"shot", "-q", "-o", folder / "again.png"}).status, 0);
    // Whole files are compared, not pixels, so anything in the PNG that varied between runs would
    // fail here as well.
    EXPECT_EQ(fileBytes(folder / "again.png"), fileBytes(classic));
    const ToolRun help = runTool({"shot", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--skin SKIN"), std::string::npos);
}

TEST(ShotCommand, RefusesBadRequestsAndWritesNothing) {
    ScratchFolder folder;
    const std::string out = folder / "out.png";
    std::filesystem::create_directory(folder / "locked");
    chmod((folder / "locked").c_str(), 0500);
    // Mode 0500 lets the owner list and enter the folder but not create files in it. Root is not
    // held back by modes, so the write is probed here and the locked case is skipped when it would
    // succeed.
    const bool rootIgnoresModes = access((folder / "locked").c_str(), W_OK) == 0;
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
        // The path that must not exist after the run. It differs from the requested output where
        // that cannot be tested: the scratch folder itself does exist, and exists() may throw on a
        // 304-character name.
        std::string path;
    };
    // Status 2 goes with a wrong command line, status 1 with a well-formed request whose file
    // cannot be written.
    const Case cases[] = {
        {{"shot"}, 2, "-o FILE.png", out},
        {{"shot", "-o", out, "--tab", "mixer"}, 2, "'quick'", out},
        {{"shot", "-o", out, "--skin", "neon"}, 2, "'classic'", out},
        {{"shot", "-o", out, "--kit", "Hose"}, 2, "'House'", out},
        {{"shot", "-o", out, "--pad", "E1"}, 2, "unknown pad 'E1'", out},
        {{"shot", "-o", out, "--scale", "99"}, 2, "--scale must be from 100", out},
        {{"shot", "-o", out, "--scale", "201"}, 2, "--scale must be from 100", out},
        {{"shot", "-o", out, "--scale", "1.5"}, 2, "--scale", out},
        {{"shot", "-o", folder / "missing/out.png"}, 1, "does not exist", folder / "missing/out.png"},
        {{"shot", "-o", folder.path()}, 1, "it is a folder", folder.path() + "/x"},
        {{"shot", "-o", folder / "locked/out.png"}, 1, "cannot write", folder / "locked/out.png"},
        {{"shot", "-o", folder / (std::string(300, 'x') + ".png")}, 1, "cannot write", out},  // no file system takes the name
    };
    for (const Case& c : cases) {
        if (c.args.back().find("locked") != std::string::npos && rootIgnoresModes) continue;
        const ToolRun run = runTool(c.args);
        EXPECT_EQ(run.status, c.status) << c.args.back() << ": " << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(c.path)) << c.path;
        EXPECT_TRUE(run.out.empty());
    }
    chmod((folder / "locked").c_str(), 0700);
    // Checking for any entry also catches a leftover under another name, which the check of c.path
    // would miss.
    EXPECT_TRUE(std::filesystem::is_empty(folder / "locked")) << "no temporary file left behind";
}

}  // namespace
}  // namespace qv::test
