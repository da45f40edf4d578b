// Platform services: the settings file and its readers, folders, the clock and the file manager.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/file_uri.h"
#include "platform/services.h"

namespace fs = std::filesystem;

namespace {

// A private home and configuration folder for one test; the environment is restored after it.
class ServicesTest : public ::testing::Test {
protected:
    // The folder name joins the process id and the test's name, so tests running at the same time
    // in other processes don't share files. Clearing it first drops anything a crashed run with
    // the same id left behind.
    void SetUp() override {
        top = fs::temp_directory_path() / ("qv_services_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(top);
        fs::create_directories(top / "home");
        fs::create_directories(top / "config");
        // All three variables are saved before the first setenv, or TearDown would restore the
        // test's values. PATH is saved too because the reveal tests replace it.
        keep("HOME");
        keep("XDG_CONFIG_HOME");
        keep("PATH");
        setenv("HOME", (top / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (top / "config").c_str(), 1);
    }
    void TearDown() override {
        // The flag tells a variable that was unset from one that was set but empty: the first is
        // unset again, the second gets its empty text back.
        for (auto& [name, value] : saved) {
            if (value.second)
                setenv(name.c_str(), value.first.c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        fs::remove_all(top);
    }
    void keep(const char* name) {
        const char* value = std::getenv(name);
        // The text is copied into a string because a later setenv may invalidate the pointer
        // getenv returned.
        saved[name] = {value ? value : "", value != nullptr};
    }
    void writeSettings(const std::string& text) {
        fs::create_directories(top / "config" / "quorvanta");
        // The stream is a temporary, so the file is closed, and its text written out, by the end
        // of the statement. Each call replaces the whole file.
        std::ofstream(top / "config" / "quorvanta" / "settings") << text;
    }
    std::string readFile(const fs::path& path) {
        // A file that can't be opened reads as an empty string, so a timed-out waitForFile fails
        // in the caller's comparison.
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Waits for a helper program started in the background to have written its file, which it
    // moves into place whole; the limit only stops a broken test on a slow, loaded machine.
    std::string waitForFile(const fs::path& path) {
        // 12000 rounds of 10 ms make a limit of about two minutes. Existence alone is enough to
        // wait for, because the fake programs rename a finished file into place.
        for (int i = 0; i < 12000 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return readFile(path);
    }
    // Writes a shell script that records its arguments, one per line, and ends with exitCode. The
    // arguments go to a .tmp file first and are then renamed, so a reader doesn't see half a
    // record. mv has an absolute path because the tests reduce PATH to the bin folder.
    void fakeProgram(const std::string& name, const fs::path& record, int exitCode = 0) {
        fs::create_directories(top / "bin");
        const fs::path program = top / "bin" / name;
        std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << record.string() << ".tmp'\n/bin/mv '"
                               << record.string() << ".tmp' '" << record.string() << "'\nexit " << exitCode << "\n";
        fs::permissions(program, fs::perms::owner_all);
    }

    fs::path top;
    std::map<std::string, std::pair<std::string, bool>> saved;
};

}  // namespace

TEST_F(ServicesTest, SettingsReadersClampAndFallBack) {
    EXPECT_EQ(platform::setting("Skin", 5), 5) << "no file: the fallback";
    EXPECT_EQ(platform::skinSetting(), 0);
    EXPECT_EQ(platform::scaleSetting(), platform::scaleDefault(platform::displayPercent()));
    struct Case {
        const char* file;
        int skin, scale;
    };
    // In order: values outside the range go to its nearest end (90 to 100, 250 to 200, skin 7 to
    // 2, -3 to 0); spaces around the equals sign and a carriage return are ignored; of two lines
    // with the same key the last counts; a word or a number too large for an int gives the
    // default.
    const Case cases[] = {
        {"Quorvanta.Scale=90\nQuorvanta.Skin=7\n", 2, 100},
        {"Quorvanta.Scale=250\nQuorvanta.Skin=-3\n", 0, 200},
        {"Quorvanta.Scale = 150\r\nQuorvanta.Skin=1\n", 1, 150},
        {"# a comment\nQuorvanta.Scale=125\nQuorvanta.Scale=200\n", 0, 200},
        {"Quorvanta.Skin=dark\nQuorvanta.Scale=99999999999\n", 0, platform::scaleDefault(platform::displayPercent())},
    };
    for (const Case& c : cases) {
        writeSettings(c.file);
        EXPECT_EQ(platform::skinSetting(), c.skin) << c.file;
        EXPECT_EQ(platform::scaleSetting(), c.scale) << c.file;
    }
}

TEST_F(ServicesTest, ScaleDefaultFollowsTheDisplay) {
    // The pairs sit on both sides of each threshold: 119 still gives 100 and 120 gives 125, and
    // likewise at 150 and 190. Above that the result stays 200.
    const std::pair<int, int> cases[] = {{100, 100}, {119, 100}, {120, 125}, {149, 125},
                                         {150, 150}, {189, 150}, {190, 200}, {300, 200}};
    for (auto [percent, scale] : cases) EXPECT_EQ(platform::scaleDefault(percent), scale) << percent;
}

TEST_F(ServicesTest, RememberReplacesItsKeyAndKeepsTheRest) {
    writeSettings("# mine\nOther.Key=4\nQuorvanta.Skin=2\n");
    platform::remember("Skin", 1);
    platform::remember("Scale", 150);
    platform::remember("Skin", 0);
    // The fallback 9 differs from the stored values, so reading 0 and 150 proves both keys were
    // found in the file.
    EXPECT_EQ(platform::setting("Skin", 9), 0);
    EXPECT_EQ(platform::setting("Scale", 9), 150);
    const std::string file = readFile(top / "config" / "quorvanta" / "settings");
    EXPECT_NE(file.find("# mine\nOther.Key=4\n"), std::string::npos);
    // The first and last occurrence coincide only when there is a single one. Skin was written
    // twice here over a line that already existed.
    EXPECT_EQ(file.find("Quorvanta.Skin"), file.rfind("Quorvanta.Skin")) << "one line per key";
    // Without a folder yet, remember makes it.
    fs::remove_all(top / "config");
    platform::remember("Skin", 2);
    EXPECT_EQ(platform::skinSetting(), 2);
}

TEST_F(ServicesTest, DocumentsFollowsTheXdgSetting) {
    const std::string home = (top / "home").string();
    EXPECT_EQ(platform::documents(), home) << "no setting and no Documents folder: home";
    fs::create_directories(top / "home" / "Documents");
    EXPECT_EQ(platform::documents(), home + "/Documents");
    // Covers three rules at once: $HOME is expanded, a backslash before a quote is removed, and
    // the slash at the end is dropped.
    std::ofstream(top / "config" / "user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                     << "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                                     << "XDG_DOCUMENTS_DIR=\"$HOME/Meine \\\"Dokumente\\\"/\"\n";
    EXPECT_EQ(platform::documents(), home + "/Meine \"Dokumente\"");
    std::ofstream(top / "config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"/srv/shared docs\"\n";
    EXPECT_EQ(platform::documents(), "/srv/shared docs");
    // The Documents folder made above still exists, so the refused setting falls back to it and
    // not to the bare home folder.
    std::ofstream(top / "config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"relative/path\"\n";
    EXPECT_EQ(platform::documents(), home + "/Documents") << "only absolute settings count";
}

TEST_F(ServicesTest, TicksCountMillisecondsOfASteadyClock) {
    const int start = platform::ticks();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // The subtraction is unsigned so that it stays right when the int counter wraps between the
    // two readings: from 2147483647 to -2147483648 counts as 1.
    const int elapsed = int(uint32_t(platform::ticks()) - uint32_t(start));
    // The bound is a little under the 30 ms slept, to allow for rounding to whole milliseconds.
    EXPECT_GE(elapsed, 25);
    EXPECT_LT(elapsed, 60000) << "milliseconds, not microseconds";
}

TEST_F(ServicesTest, RevealStartsXdgOpenWithAnAbsolutePath) {
    const fs::path record = top / "xdg-open.args";
    fakeProgram("xdg-open", record);
    // Only the fake folder is on PATH, so a real xdg-open on the machine can't be started instead.
    setenv("PATH", (top / "bin").c_str(), 1);
    const fs::path cwd = fs::current_path();
    // The relative name has to resolve against a known folder. The old working directory is put
    // back before the check, because TearDown removes this one.
    fs::current_path(top);
    platform::reveal("-n");  // a name that would read as an option
    const std::string args = waitForFile(record);
    fs::current_path(cwd);
    EXPECT_EQ(args, (top / "-n").string() + "\n");
}

TEST_F(ServicesTest, RevealFileAsksTheFileManagerElseOpensTheFolder) {
    // The folder name holds a comma and a space: dbus-send separates array elements by commas, so
    // the comma must arrive percent-encoded.
    fs::create_directories(top / "a, b");
    std::ofstream(top / "a, b" / "kit one.quorvanta") << "kit";
    const std::string file = (top / "a, b" / "kit one.quorvanta").string();
    const fs::path opened = top / "xdg-open.args", called = top / "dbus-send.args";
    fakeProgram("xdg-open", opened);
    setenv("PATH", (top / "bin").c_str(), 1);
    platform::revealFile(file);  // no D-Bus tool: the folder opens
    EXPECT_EQ(waitForFile(opened), (top / "a, b").string() + "\n");
    // The old record must go, or the later checks on this file would see the first call's result.
    fs::remove(opened);

    fakeProgram("dbus-send", called);
    platform::revealFile(file);
    const std::string args = waitForFile(called);
    EXPECT_NE(args.find("org.freedesktop.FileManager1.ShowItems\n"), std::string::npos);
    EXPECT_NE(args.find("array:string:" + qv::uri::fromPath(file) + "\n"), std::string::npos);
    EXPECT_EQ(qv::uri::fromPath(file).find(','), std::string::npos) << "a comma would split the array";
    // Proving that nothing starts needs a wait: a background xdg-open gets 100 ms to leave its
    // record before the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(opened)) << "the file manager answered, so no folder opens";

    fs::remove(called);
    // The fake still writes its record but exits with 1, so the fallback must follow from the exit
    // code and not only from a missing program.
    fakeProgram("dbus-send", called, 1);  // no file manager service
    platform::revealFile(file);
    EXPECT_EQ(waitForFile(opened), (top / "a, b").string() + "\n");
}
