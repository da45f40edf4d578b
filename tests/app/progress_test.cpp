// The progress bar run as a program: drawn on a terminal for a render that lasts, never in a pipe.
#include <gtest/gtest.h>
#include <pty.h>

#include <chrono>
#include <thread>

#include "tool_runner.h"

namespace qv::test {
namespace {

TEST(Progress, LongRenderDrawsABarOnATerminalAndClearsIt) {
    ScratchFolder folder;
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    std::string terminal;
    std::thread reader([&] {
        char buffer[4096];
        for (;;) {
            const ssize_t got = read(master, buffer, sizeof buffer);
            if (got <= 0) break;  // EIO once every copy of the other side is closed
            terminal.append(buffer, static_cast<size_t>(got));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    const ToolRun run = runTool({"render", "-o", folder / "long.wav", "--seconds", "120", "--fx", "big"}, {}, slave);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    close(slave);
    reader.join();
    close(master);

    ASSERT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("long.wav"), std::string::npos) << "the result goes to standard output, not the bar";
    if (took > 1.5) {
        EXPECT_NE(terminal.find("render"), std::string::npos) << terminal;
        EXPECT_NE(terminal.find('%'), std::string::npos) << terminal;
        // The last thing drawn returns to the start of a blanked line.
        ASSERT_FALSE(terminal.empty());
        EXPECT_EQ(terminal.back(), '\r');
        EXPECT_EQ(terminal.find_first_not_of(" \r", terminal.rfind('%') + 1), std::string::npos);
    } else if (took < 0.9) {
        EXPECT_TRUE(terminal.empty()) << "a render of under a second draws nothing";
    }

    // With --quiet nothing is drawn however long it takes.
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    terminal.clear();
    std::thread quietReader([&] {
        char buffer[4096];
        for (;;) {
            const ssize_t got = read(master, buffer, sizeof buffer);
            if (got <= 0) break;
            terminal.append(buffer, static_cast<size_t>(got));
        }
    });
    const ToolRun quiet = runTool({"render", "-q", "-o", folder / "q.wav", "--seconds", "60"}, {}, slave);
    close(slave);
    quietReader.join();
    close(master);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_TRUE(terminal.empty()) << terminal;
    EXPECT_TRUE(quiet.out.empty());
}

}  // namespace
}  // namespace qv::test
