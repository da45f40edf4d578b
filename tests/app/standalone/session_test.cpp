// The session file: its framing, a damaged file kept aside, one app saving at a time, the settings file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/standalone_engine.h"
#include "app/standalone_options.h"
#include "app/standalone_session.h"

namespace fs = std::filesystem;

namespace qv::app {
namespace {

// Exercises how a session's state and settings survive on disk: the framing around the state
// bytes, restoring from an intact, missing or damaged file, two sessions on one folder, and
// settings merged with command line options. The fixture gives each of its tests an empty folder;
// tests point Session objects at it and also write or list files there directly, behind the
// session's back. A Session holds the right to save while it lives, so tests that need several in
// turn close each in an inner scope before opening the next.
class SessionFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep parallel runs and neighbouring tests apart. Ids get
        // reused, so a folder left by a run that crashed is still cleared below.
        folder = fs::temp_directory_path() / ("qv-session-" + std::to_string(getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    // A file that cannot be opened reads as an empty vector, not as an error.
    std::vector<unsigned char> read(const fs::path& path) const {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Replaces any earlier content. The temporary stream closes at the end of the statement, so
    // the bytes are in the file before a Session looks for them.
    void write(const fs::path& path, const std::string& text) const { std::ofstream(path, std::ios::binary) << text; }
    // Matches by prefix, folders as well as files. Directory order is unspecified, so callers may
    // count or search the result but not rely on positions.
    std::vector<fs::path> damaged() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().rfind("session-damaged-", 0) == 0) found.push_back(entry.path());
        return found;
    }

    fs::path folder;
};

// These two take the place of the engine's loader: restore hands over the unframed blob, and the
// result says whether the state was accepted.
bool acceptAll(const std::vector<unsigned char>&, void*) { return true; }
bool refuseAll(const std::vector<unsigned char>&, void*) { return false; }

TEST(SessionFile, FramingRefusesEveryKindOfDamage) {
    const std::vector<unsigned char> blob = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const std::vector<unsigned char> file = sessionFileBytes(blob);
    std::vector<unsigned char> back;
    ASSERT_TRUE(sessionBlob(file, back));
    EXPECT_EQ(back, blob);

    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"truncated", {file.begin(), file.end() - 1}});
    cases.push_back({"one byte longer", file});
    cases.back().bytes.push_back(0);
    cases.push_back({"a flipped bit in the blob", file});
    // Turns the blob's fifth byte from 0x05 into 0x15. The length stays right, so only a check
    // over the content can notice.
    cases.back().bytes[kSessionHeaderBytes + 4] ^= 0x10;
    cases.push_back({"another tag", file});
    cases.back().bytes[0] = 'X';
    cases.push_back({"another version", file});
    cases.back().bytes[4] = 2;
    cases.push_back({"empty", {}});
    // The writer will frame an empty blob, but the reader must still refuse it.
    cases.push_back({"an empty blob", sessionFileBytes({})});
    for (const Case& c : cases) {
        // The 42 is a marker: a refused file must leave the caller's output untouched, not cleared
        // or half filled.
        std::vector<unsigned char> out = {42};
        EXPECT_FALSE(sessionBlob(c.bytes, out)) << c.what;
        EXPECT_EQ(out, std::vector<unsigned char>{42}) << c.what;
    }
}

TEST_F(SessionFolder, AStateSavedIsTheStateRestored) {
    auto engine = std::make_unique<AppEngine>();
    // Program 1 is the Techno kit that the other engine must show after the restore.
    engine->selectProgram(1);
    {
        Session session(folder.string());
        std::string error;
        ASSERT_TRUE(session.save(engine->saveState(), error)) << error;
    }
    auto fresh = std::make_unique<AppEngine>();
    Session session(folder.string());
    // The lambda captures nothing; the engine to fill travels through the context pointer.
    const Session::Restored restored = session.restore(
        [](const std::vector<unsigned char>& blob, void* e) { return static_cast<AppEngine*>(e)->loadState(blob); },
        fresh.get());
    EXPECT_EQ(restored.found, Session::Found::State);
    EXPECT_TRUE(restored.notice.empty());
    EXPECT_EQ(fresh->kitName(), "Techno");
    EXPECT_TRUE(damaged().empty());
}

TEST_F(SessionFolder, NoFileIsAFreshStartWithNothingToSay) {
    Session session(folder.string());
    const Session::Restored restored = session.restore(&acceptAll, nullptr);
    EXPECT_EQ(restored.found, Session::Found::Nothing);
    EXPECT_TRUE(restored.notice.empty());
    EXPECT_TRUE(session.canSave());
}

// A damaged file is moved to a name of its own, byte for byte, and the next damaged file in
// the same second never lands on it.
TEST_F(SessionFolder, DamagedFilesAreKeptBesideAndNeverOverwritten) {
    const fs::path state = folder / "session.state";
    // Plain text has no valid frame, so it counts as damaged even though acceptAll would take any
    // blob.
    write(state, "first damage");
    {
        Session session(folder.string());
        const Session::Restored restored = session.restore(&acceptAll, nullptr);
        EXPECT_EQ(restored.found, Session::Found::Damaged);
        EXPECT_FALSE(fs::exists(state));
        ASSERT_TRUE(fs::exists(restored.keptAs));
        EXPECT_NE(restored.notice.find(restored.keptAs), std::string::npos);
        EXPECT_NE(restored.notice.find("House"), std::string::npos);
        EXPECT_TRUE(session.canSave());
    }
    write(state, "second damage");
    {
        Session session(folder.string());
        EXPECT_EQ(session.restore(&acceptAll, nullptr).found, Session::Found::Damaged);
    }
    // A file whose framing holds but whose state the engine refuses is damaged too.
    const std::vector<unsigned char> framed = sessionFileBytes({'n', 'o', 't', ' ', 'a', ' ', 'k', 'i', 't'});
    // This time the frame is sound, so the refusal has to come from the loader's answer.
    std::ofstream(state, std::ios::binary).write(reinterpret_cast<const char*>(framed.data()), std::streamsize(framed.size()));
    {
        Session session(folder.string());
        EXPECT_EQ(session.restore(&refuseAll, nullptr).found, Session::Found::Damaged);
    }
    const std::vector<fs::path> kept = damaged();
    // Three restores in quick succession must give three separate names; a reused name would leave
    // fewer entries.
    ASSERT_EQ(kept.size(), 3u);
    std::vector<std::string> contents;
    for (const fs::path& path : kept) {
        const std::vector<unsigned char> bytes = read(path);
        contents.emplace_back(bytes.begin(), bytes.end());
    }
    // Looked up by content because the listing has no fixed order. The third file is covered by
    // the count alone.
    EXPECT_EQ(std::count(contents.begin(), contents.end(), "first damage"), 1);
    EXPECT_EQ(std::count(contents.begin(), contents.end(), "second damage"), 1);
}

TEST_F(SessionFolder, AFolderInThePlaceOfTheFileIsKeptAsDamaged) {
    // The inner folder makes this one non-empty, so it has to be moved whole; finding "inside"
    // under the new name shows nothing was lost. The save afterwards proves the place is free
    // again.
    fs::create_directories(folder / "session.state" / "inside");
    Session session(folder.string());
    const Session::Restored restored = session.restore(&acceptAll, nullptr);
    EXPECT_EQ(restored.found, Session::Found::Damaged);
    EXPECT_TRUE(fs::exists(fs::path(restored.keptAs) / "inside"));
    std::string error;
    EXPECT_TRUE(session.save({1, 2, 3}, error)) << error;
}

TEST_F(SessionFolder, ASecondAppOnTheSameSessionDoesNotSave) {
    Session first(folder.string());
    // Both sessions live in one process, so a lock owned per process, such as an fcntl record
    // lock, would not tell them apart.
    Session second(folder.string());
    EXPECT_TRUE(first.canSave());
    EXPECT_FALSE(second.canSave());
    std::string error;
    EXPECT_FALSE(second.save({1, 2, 3}, error));
    EXPECT_NE(error.find("another Quorvanta"), std::string::npos);
    // The refused save must leave no file behind, not even a partial one.
    EXPECT_FALSE(fs::exists(folder / "session.state"));
}

TEST_F(SessionFolder, SettingsRoundTripAndBadLinesFallBack) {
    Session session(folder.string());
    AppSettings settings;
    settings.audio = "alsa";
    // Spaces, a colon, a comma and brackets must all come back unchanged from the settings file.
    settings.device = "USB Audio: 2 (hw:1,0)";
    settings.rate = 96000;
    settings.buffer = 128;
    settings.midi = "Keystation";
    ASSERT_TRUE(session.saveSettings(settings));
    const AppSettings back = session.loadSettings();
    EXPECT_EQ(back.audio, "alsa");
    EXPECT_EQ(back.device, settings.device);
    EXPECT_EQ(back.rate, 96000u);
    EXPECT_EQ(back.buffer, 128u);
    EXPECT_EQ(back.midi, "Keystation");

    // Each bad line falls back alone: the audio system to empty, the word "fast" and the oversized
    // buffer to 0, the empty midi to "all". The line without an equals sign is passed over.
    write(folder / "app-settings", "audio=sndio\nrate=fast\nbuffer=99999999\nnonsense\nmidi=\n");
    AppOptions none;
    const AppSettings read = effectiveSettings(session.loadSettings(), none);
    EXPECT_EQ(read.audio, "");
    EXPECT_EQ(read.rate, 0u);
    EXPECT_EQ(read.buffer, 0u);
    EXPECT_EQ(read.midi, "all");
}

TEST(AppSettings, TheCommandLineOverridesForThisRun) {
    AppSettings remembered;
    remembered.audio = "alsa";
    remembered.device = "USB Audio";
    remembered.rate = 44100;
    AppOptions options;
    // The flag marks the audio system as given on the command line, which later makes it a demand.
    options.hasAudio = true;
    options.audio = "jack";
    const AppSettings settings = effectiveSettings(remembered, options);
    EXPECT_EQ(settings.audio, "jack");
    EXPECT_EQ(settings.device, "") << "an ALSA device name means nothing on JACK";
    EXPECT_EQ(settings.rate, 44100u);
    const AudioRequest request = audioRequestOf(settings, options);
    EXPECT_TRUE(request.onlySystem);
    // No device was named for this run, so none is insisted on.
    EXPECT_FALSE(request.onlyDevice);
    EXPECT_FALSE(audioRequestOf(remembered, AppOptions{}).onlySystem) << "a remembered system is a preference";
}

}  // namespace
}  // namespace qv::app
