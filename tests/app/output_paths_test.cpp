// Where the tool writes and reads: standard output, pipes, devices and links, made in the test's own folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "tool_runner.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// Runs the tool on paths that are not plain files and looks at what it left behind. For output, a
// plain file written by the same command is the reference that standard output, a pipe or a link's
// target must equal. kindOf reads the type with lstat, which does not follow links, and gives 0
// for a path it cannot stat, so a replaced pipe or device is noticed. Work that could block on a
// pipe runs on a second thread with a time limit.
mode_t kindOf(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

std::vector<unsigned char> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Reads a FIFO to its end on a thread of its own, as the program at the other end of a pipe does.
std::future<std::string> drain(const std::string& fifo) {
    // The launch policy forces a real thread; a deferred call would not open the pipe until get().
    // The path is captured by value, so the thread does not depend on the caller's string. The
    // loop ends when the last writer closes, and a failed open gives an empty string.
    return std::async(std::launch::async, [fifo] {
        std::string got;
        const int fd = ::open(fifo.c_str(), O_RDONLY);
        char buffer[65536];
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<size_t>(n));
        if (fd >= 0) ::close(fd);
        return got;
    });
}

// The command lines that write one output file, with the output path last.
std::vector<std::vector<std::string>> writingCommands(const std::string& out) {
    // The tests edit these lists by position: back() must be the output path and element 1 must be
    // -q, which one test erases.
    return {
        {"render", "-q", "--kit", "Techno", "--seconds", "0.3", "-o", out},
        {"pad", "-q", "--kit", "House", "--pad", "A1", "--seconds", "0.4", "-o", out},
        {"midi", "-q", "--groove", "House Main", "-o", out},
    };
}

TEST(OutputPaths, DashWritesToStandardOutputWhatTheFileHolds) {
    ScratchFolder folder;
    for (const auto& command : writingCommands(folder / "file")) {
        SCOPED_TRACE(command[0]);
        ASSERT_EQ(runTool(command).status, 0);
        const std::vector<unsigned char> file = fileBytes(folder / "file");
        // A minimum size keeps the comparisons below from passing on two empty results.
        ASSERT_GT(file.size(), 44u);
        std::vector<std::string> toStdout = command;
        toStdout.back() = "-";
        const ToolRun quiet = runTool(toStdout);
        EXPECT_EQ(quiet.status, 0) << quiet.err;
        EXPECT_TRUE(bytesOf(quiet.out) == file) << "standard output holds exactly the file's bytes";
        EXPECT_TRUE(quiet.err.empty()) << quiet.err;
        // Without -q the report goes to standard error, leaving the data alone.
        toStdout.erase(toStdout.begin() + 1);
        const ToolRun told = runTool(toStdout);
        EXPECT_EQ(told.status, 0);
        EXPECT_TRUE(bytesOf(told.out) == file);
        // rfind with position 0 matches only at the start, so nothing may come before the report.
        EXPECT_EQ(told.err.rfind("wrote standard output (", 0), 0u) << told.err;
    }
    EXPECT_EQ(fs::exists(folder / "-"), false);
}

TEST(OutputPaths, PipesAndDevicesAreWrittenIntoAndStayWhatTheyAre) {
    ScratchFolder folder;
    const std::string fifo = folder / "pipe", null = folder / "null";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        // On Linux, character device 1, 3 is the null device. A private copy means that a tool
        // which replaced its output would not touch the system's own /dev/null.
        ASSERT_EQ(::mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    }
    for (const auto& command : writingCommands(folder / "file")) {
        SCOPED_TRACE(command[0]);
        ASSERT_EQ(runTool(command).status, 0);
        const std::vector<unsigned char> file = fileBytes(folder / "file");

        std::vector<std::string> toFifo = command;
        toFifo.back() = fifo;
        // The reader has to be started first: opening a FIFO for writing blocks until some process
        // opens it for reading, and runTool returns only when the tool is done.
        std::future<std::string> read = drain(fifo);
        const ToolRun run = runTool(toFifo);
        EXPECT_EQ(run.status, 0) << run.err;
        // Only a guard against a hang: a reader still waiting for the tool is let go.
        if (read.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
            // With O_NONBLOCK this open cannot hang in its turn when no reader is there. Closing
            // it at once gives a waiting reader its end of file, so read.get() can return.
            ADD_FAILURE() << "the tool never opened the pipe";
            ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
        }
        EXPECT_TRUE(bytesOf(read.get()) == file) << "the reader got the whole file";
        EXPECT_EQ(kindOf(fifo), static_cast<mode_t>(S_IFIFO));

        if (!root) continue;
        std::vector<std::string> toNull = command;
        toNull.back() = null;
        EXPECT_EQ(runTool(toNull).status, 0);
        EXPECT_EQ(kindOf(null), static_cast<mode_t>(S_IFCHR)) << "the device is not replaced by a file";
    }
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(folder.path())) entries.push_back(entry.path().filename().string());
    // Directory order is unspecified, so the names are sorted before they are compared.
    std::sort(entries.begin(), entries.end());
    const std::vector<std::string> expected =
        root ? std::vector<std::string>{"file", "null", "pipe"} : std::vector<std::string>{"file", "pipe"};
    EXPECT_EQ(entries, expected) << "nothing replaced, no temporary left";
    // The skip comes last so that the pipe checks run for every user; a failure recorded earlier
    // still fails the test.
    if (!root) GTEST_SKIP() << "making a null device needs root; the pipe cases ran";
}

TEST(OutputPaths, ALinkOnTheCommandLineIsFollowed) {
    ScratchFolder folder;
    fs::create_directory(folder / "real");
    // The old content differs from what any command writes, so a target left untouched cannot pass
    // the comparison.
    writeBytes(folder / "real/out", {'o', 'l', 'd'});
    fs::create_symlink(folder / "real/out", folder / "link");
    // Taken by value because the loop body changes the output path to get a reference file from
    // the same command.
    for (auto command : writingCommands(folder / "link")) {
        SCOPED_TRACE(command[0]);
        ASSERT_EQ(runTool(command).status, 0);
        EXPECT_TRUE(fs::is_symlink(folder / "link"));
        command.back() = folder / "plain";
        ASSERT_EQ(runTool(command).status, 0);
        EXPECT_TRUE(fileBytes(folder / "real/out") == fileBytes(folder / "plain")) << "the link's target was written";
    }
    // Saving a kit takes its path through --save, not -o, so it is checked separately.
    ASSERT_EQ(runTool({"kit", "-q", "--kit", "Jazz", "--save", folder / "link"}).status, 0);
    ASSERT_EQ(runTool({"kit", "-q", "--kit", "Jazz", "--save", folder / "plain"}).status, 0);
    EXPECT_TRUE(fs::is_symlink(folder / "link"));
    EXPECT_TRUE(fileBytes(folder / "real/out") == fileBytes(folder / "plain"));
}

TEST(StandardOutput, EveryFailedWriteExitsWithOneLine) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a full device (like /dev/full) needs root";
    ScratchFolder folder;
    const std::string full = folder / "full";
    // On Linux, character device 1, 7 accepts an open for writing but fails each write with
    // ENOSPC, which is the error text expected below.
    ASSERT_EQ(::mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
    const int fd = ::open(full.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // The commands cover data, listings and help text. The pad command writing kick.wav sends its
    // samples elsewhere, but without -q its report still goes to standard output, so it must fail
    // too.
    const std::vector<std::vector<std::string>> commands = {
        {"kit", "--kit", "Jazz", "--text"},
        {"list", "kits"},
        {"list", "grooves"},
        {"list", "pads", "--kit", "House"},
        {"pad", "-o", "-", "--kit", "House", "--pad", "A1", "--seconds", "0.2"},
        {"midi", "-o", "-"},
        {"pad", "-o", folder / "kick.wav", "--kit", "House", "--pad", "A1", "--seconds", "0.2"},
        {"--version"},
        {"render", "--help"},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command.size() > 1 ? command[0] + " " + command[1] : command[0]);
        const ToolRun run = runTool(command, {}, -1, fd);
        EXPECT_EQ(run.status, 1);
        // The whole text is compared, so a second message or a repeated line fails as well.
        EXPECT_EQ(run.err, "quorvanta: cannot write to standard output: no space left on device\n");
    }
    ::close(fd);
    EXPECT_EQ(kindOf(full), static_cast<mode_t>(S_IFCHR));
}

TEST(InputFiles, APipeNamedAsAnInputFailsAtOnce) {
    ScratchFolder folder;
    const std::string fifo = folder / "f.quorvanta";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::vector<std::string>> commands = {
        {"kit", "--kit", "./f.quorvanta", "--text"},
        {"render", "-o", folder / "out.wav", "--midi", "f.quorvanta"},
        {"list", "pads", "--kit", "./f.quorvanta"},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command[0]);
        // Nobody writes to this FIFO, so a plain blocking open for reading would never return; the
        // thread lets the test notice that. Capturing by reference works because running.get()
        // finishes the call before command goes out of scope.
        auto running = std::async(std::launch::async, [&] { return runTool(command, folder.path()); });
        // Only a guard against a hang: a reader stuck on the pipe gets its end of file.
        if (running.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
            ADD_FAILURE() << "the tool waited on the pipe";
            ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
        }
        const ToolRun run = running.get();
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("it is a named pipe (FIFO), not a file"), std::string::npos) << run.err;
        EXPECT_EQ(kindOf(fifo), static_cast<mode_t>(S_IFIFO));
    }
    // The refused MIDI input must not leave an output file behind.
    EXPECT_FALSE(fs::exists(folder / "out.wav"));
}

}  // namespace
}  // namespace qv::test
