// An interrupted render run as a program: it dies of the signal and takes back the stems folder and files it made.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "files/safe_file.h"
#include "tool_runner.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// Waits until `ready` holds, polling; false after two minutes, the guard against a hang.
template <typename Ready>
bool waitFor(Ready ready) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

size_t entriesIn(const std::string& folder) {
    std::error_code error;
    size_t count = 0;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) ++count;
    return count;
}

TEST(Interrupt, RenderStopsAndRemovesTheStemsFolderItMade) {
    struct Case {
        int signal;
        bool afterAStem;  // signalled once a stem is written, else once the folder exists
        const char* name;
    };
    const Case cases[] = {{SIGINT, true, "SIGINT"}, {SIGTERM, false, "SIGTERM"}};
    for (const Case& c : cases) {
        ScratchFolder folder;
        const std::string stems = folder / "new/stems";
        // Long enough that the signal comes while it renders: 40 bars of a groove with its stems.
        const pid_t pid = startTool({"render", "-o", folder / "mix.wav", "--bars", "40", "--fx", "big", "--stems", stems},
                                    folder / "out.txt", folder / "err.txt");
        ASSERT_GT(pid, 0);
        const bool ready = waitFor([&] { return c.afterAStem ? entriesIn(stems) > 0 : fs::exists(stems); });
        if (!ready) kill(pid, SIGKILL);
        ASSERT_TRUE(ready) << c.name;
        ASSERT_EQ(kill(pid, c.signal), 0);
        EXPECT_EQ(waitTool(pid), 128 + c.signal) << c.name << ": the tool dies of the signal";

        const std::vector<unsigned char> errBytes = fileBytes(folder / "err.txt");
        const std::string err(errBytes.begin(), errBytes.end());
        EXPECT_NE(err.find(std::string("quorvanta: interrupted by ") + c.name + "; removed"), std::string::npos) << err;
        EXPECT_NE(err.find("the folder '" + folder / "new" + "' it made"), std::string::npos) << err;
        // Nothing of the render is left: no stems, no folders it made, no main file, no temporaries.
        EXPECT_FALSE(fs::exists(folder / "new")) << c.name;
        EXPECT_FALSE(fs::exists(folder / "mix.wav")) << c.name;
        EXPECT_EQ(entriesIn(folder.path()), 2u) << c.name << ": only the two logs";
    }
}

TEST(Interrupt, FolderThatWasThereStaysWithTheFilesItHeld) {
    ScratchFolder folder;
    const std::string stems = folder / "stems";
    fs::create_directory(stems);
    writeBytes(stems + "/notes.txt", {'k', 'e', 'e', 'p'});
    const pid_t pid = startTool({"render", "-o", folder / "mix.wav", "--bars", "40", "--stems", stems},
                                folder / "out.txt", folder / "err.txt");
    ASSERT_GT(pid, 0);
    const bool ready = waitFor([&] { return entriesIn(stems) > 1; });
    if (!ready) kill(pid, SIGKILL);
    ASSERT_TRUE(ready);
    kill(pid, SIGINT);
    EXPECT_EQ(waitTool(pid), 128 + SIGINT);
    // The stems it wrote are gone, the user's file and the folder stay.
    EXPECT_EQ(entriesIn(stems), 1u);
    EXPECT_TRUE(fileBytes(stems + "/notes.txt") == std::vector<unsigned char>({'k', 'e', 'e', 'p'}));
}

// The mix is written while it renders, into a temporary beside the old file: a render stopped
// then leaves the old file as it was, and no temporary.
TEST(Interrupt, OldMixFileStaysWholeWhileTheNewOneIsWritten) {
    ScratchFolder folder;
    const std::vector<unsigned char> old = {'o', 'l', 'd', ' ', 'm', 'i', 'x'};
    writeBytes(folder / "mix.wav", old);
    const pid_t pid = startTool({"render", "-o", folder / "mix.wav", "--bars", "200", "--fx", "big"},
                                folder / "out.txt", folder / "err.txt");
    ASSERT_GT(pid, 0);
    const auto temporaryThere = [&] {
        std::error_code error;
        for (fs::directory_iterator it(folder.path(), error), end; !error && it != end; it.increment(error)) {
            const bool temporary = isSaveTemporaryName(it->path().filename().string());
            if (temporary && fs::file_size(it->path(), error) > 44) return true;
        }
        return false;
    };
    const bool ready = waitFor(temporaryThere);
    if (!ready) kill(pid, SIGKILL);
    ASSERT_TRUE(ready) << "the render writes into a temporary as it goes";
    EXPECT_TRUE(fileBytes(folder / "mix.wav") == old) << "the old file stays while the new one is written";
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(waitTool(pid), 128 + SIGTERM);
    EXPECT_TRUE(fileBytes(folder / "mix.wav") == old);
    EXPECT_EQ(entriesIn(folder.path()), 3u) << "the old file and the two logs, no temporary";
}

}  // namespace
}  // namespace qv::test
