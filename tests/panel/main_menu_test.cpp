// The main menu through the offscreen window: the app's entries, undo and redo, note layouts, looks, sizes and the WAV export.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "kit/factory_kits.h"
#include "kit/params.h"
#include "library/pad_render.h"
#include "files/safe_file.h"
#include "library/wav.h"
#include "library_fixture.h"
#include "platform/services.h"

namespace qv::paneltest {
namespace {

namespace fs = std::filesystem;

// Lets the window run idle before each test, so undo has a state to go back to before the first
// edit. The tests drive the menu by label with choose, open it without a pick with menuOf, and
// then read the live kit, the stored settings and what host and window recorded.
class MainMenuTest : public LibraryTest {
protected:
    void SetUp() override {
        // The base comes first: it builds the window that the tick below runs on.
        LibraryTest::SetUp();
        window().tick(6);  // the undo watch's reference
    }
};

// Lowers the largest file this process may write, as a full disk would stop a write part-way.
struct FileSizeLimit {
    // The limit holds for the whole process, the test's own writes included, so an object of this
    // type should live only around the action under test.
    rlimit saved{};
    void (*savedHandler)(int) = nullptr;
    explicit FileSizeLimit(rlim_t bytes) {
        // By default SIGXFSZ ends the process. Ignored, it leaves the write to fail with an error
        // the export can handle, so this has to be in place before the limit drops.
        savedHandler = ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &saved);
        // Starts from the saved pair so that only the soft limit changes. A lowered hard limit
        // could not be raised again by an ordinary user.
        rlimit lowered = saved;
        lowered.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    // Undone in reverse order: the limit goes up before the old handler returns, so no write can
    // meet the low limit with the default signal action in force.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::signal(SIGXFSZ, savedHandler);
    }
};

// Sorted names of what lies directly in a folder. Errors go into a code instead of being thrown,
// so a folder that is missing or cannot be read gives an empty list, just as an empty folder does.
std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    // Directory iteration has no defined order, and the callers compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(MainMenuTest, EntriesInOrderAndTheAppsOwnFirstWhenStandalone) {
    EXPECT_EQ(labels(menuOf(box::MainMenu)),
              (std::vector<std::wstring>{L"Undo", L"Redo", L"-", L"Pad notes", L"Export every pad as a WAV file", L"-",
                                         L"Look", L"Window size", L"-", L"Quorvanta 1.0.9"}));
    const auto& items = window().record().menus.back().items;
    EXPECT_TRUE(items[0].disabled && items[1].disabled) << "nothing to undo or redo yet";
    EXPECT_TRUE(items.back().disabled);
    const Box& button = panel->boxes[box::MainMenu];
    // The menu opens at the button's lower edge. Panel units and view points are the same here
    // because this test runs unscaled.
    EXPECT_EQ(window().record().menus.back().y, static_cast<int>(button.y + button.h));

    host.alone = true;
    // The host's list begins with a separator, yet the menu has to begin with Audio system and
    // show a line just before Undo. A copy of the list as it stands would fail here.
    host.appItems = {MenuItem::line(), MenuItem(L"Audio system", {MenuItem(71000, L"JACK"), MenuItem(71001, L"ALSA")}),
                     MenuItem(L"MIDI input", {MenuItem(71600, L"Every input")})};
    const std::vector<std::wstring> withApp = labels(menuOf(box::MainMenu));
    EXPECT_EQ(std::vector<std::wstring>(withApp.begin(), withApp.begin() + 4),
              (std::vector<std::wstring>{L"Audio system", L"MIDI input", L"-", L"Undo"}));
    choose(box::MainMenu, L"Audio system\nALSA");
    // The pick comes back to the host under the host's own id, once.
    EXPECT_EQ(host.appPicks, std::vector<int>{71001});
}

TEST_F(MainMenuTest, UndoRightAfterAnEditTakesExactlyThatEditBackAndRedoBringsItAgain) {
    // No tick stands between the edit and the menu, so undo has to notice the change by itself
    // when it is asked.
    setPad(3, PadField::Level, -9);
    choose(box::MainMenu, L"Undo");
    EXPECT_NE(kit().pads[3].fx[PadField::Level], -9);
    // find returns a pointer into the temporary menu, which lives just to the end of this
    // statement.
    EXPECT_FALSE(find(menuOf(box::MainMenu), L"Redo")->disabled);
    choose(box::MainMenu, L"Redo");
    EXPECT_EQ(kit().pads[3].fx[PadField::Level], -9);
}

TEST_F(MainMenuTest, PadNoteLayoutsAreSetAndRecognised) {
    // Opens the menu anew at each call, because the check marks are set when it is built. The menu
    // is kept in a variable since notes refers into it.
    const auto checks = [this] {
        const std::vector<MenuItem> menu = menuOf(box::MainMenu);
        const std::vector<MenuItem>& notes = find(menu, L"Pad notes")->items;
        return std::pair<bool, bool>{notes[0].checked, notes[1].checked};
    };
    EXPECT_EQ(checks(), (std::pair<bool, bool>{true, false})) << "factory kits start at C5";
    choose(box::MainMenu, L"Pad notes\nGeneral MIDI drums: kick on C1 (MIDI 36)");
    for (int p = 0; p < kPadCount; ++p) EXPECT_EQ(kit().pads[p].fx[PadField::Note], 36 + p);
    EXPECT_EQ(checks(), (std::pair<bool, bool>{false, true}));
    // Pad 40 held 36 + 40 = 76. One pad off the pattern is enough to clear both marks.
    setPad(40, PadField::Note, 20);
    EXPECT_EQ(checks(), (std::pair<bool, bool>{false, false}));
    choose(box::MainMenu, L"Pad notes\nFrom C5, where HX Studio's piano roll starts (MIDI 60)");
    for (int p = 0; p < kPadCount; ++p) EXPECT_EQ(kit().pads[p].fx[PadField::Note], 60 + p);
    EXPECT_EQ(checks(), (std::pair<bool, bool>{true, false}));
    EXPECT_GE(host.count(HostCall::KitChanged), 2);
}

TEST_F(MainMenuTest, WindowSizeAndLookAreStoredAndShown) {
    // The unscaled panel is 1040 by 708, so 125 % gives 1300 by 885. The Resized call carries the
    // width in index and the height in value.
    choose(box::MainMenu, L"Window size\n125 %");
    EXPECT_EQ(platform::setting("Scale", 0), 125);
    EXPECT_EQ(window().width(), 1300);
    EXPECT_EQ(window().height(), 885);
    ASSERT_EQ(host.of(HostCall::Resized).size(), 1u);
    EXPECT_EQ(host.of(HostCall::Resized)[0].index, 1300);
    EXPECT_EQ(host.of(HostCall::Resized)[0].value, 885);
    scale = 1.25f;  // the panel now takes events in view points of the new size
    std::vector<MenuItem> menu = menuOf(box::MainMenu);
    ASSERT_NE(find(menu, L"Window size"), nullptr);
    for (const MenuItem& size : find(menu, L"Window size")->items) EXPECT_EQ(size.checked, size.text == L"125 %");

    choose(box::MainMenu, L"Look\nDark");
    // The stored number is the entry's place in the Look menu counted from 0: Classic, Light,
    // Dark.
    EXPECT_EQ(panelSkin(), 2);
    EXPECT_EQ(platform::setting("Skin", 0), 2);
    menu = menuOf(box::MainMenu);
    EXPECT_EQ(labels(find(menu, L"Look")->items), (std::vector<std::wstring>{L"Classic", L"Light", L"Dark"}));
    EXPECT_TRUE(find(menu, L"Look\nDark")->checked);
    EXPECT_FALSE(find(menu, L"Look\nClassic")->checked);
}

// Replaces the engine's kit with one whose exported files are known. expectedFiles renders the
// same pads directly, and the tests compare those bytes with what the menu entry wrote.
class ExportTest : public MainMenuTest {
protected:
    void SetUp() override {
        MainMenuTest::SetUp();
        // Four sounding pads, short and long, and a pad that has a name but no sound.
        const Kit house = factoryKit(0);
        auto mine = std::make_unique<Kit>();
        // The slash would split a path, so the name offered for the export has to be My_Kit.
        mine->setName("My/Kit");
        for (int p : {0, 6, 13, 17}) mine->pads[p] = house.pads[p];
        copyName(mine->pads[9].name, sizeof mine->pads[9].name, "Named only");
        // A sounding pad without a name still needs a file name; the test expects B02 Kit.wav, pad
        // 17 being the second of bank B.
        mine->pads[17].name[0] = 0;
        host.engine->replaceKit(*mine);
        // Read back from the engine, so the expected files start from the same kit the panel
        // exports.
        exported = kit();
    }
    // The files an export of `exported` writes, with their bytes.
    std::vector<std::pair<std::string, std::vector<unsigned char>>> expectedFiles() const {
        std::vector<std::pair<std::string, std::vector<unsigned char>>> files;
        for (int p : {0, 6, 13, 17})
            files.emplace_back(padExportFileName(exported, p), wavBytes(renderPad(exported, p, 1.0f, 48000, 12), 48000));
        // Sorted by name, to line up with folderEntries.
        std::sort(files.begin(), files.end());
        return files;
    }
    Kit exported;
};

TEST_F(ExportTest, EveryPadThatSoundsBecomesOneWavInTheChosenFolder) {
    const std::string chosen = (root / "out" / "Mine").string();
    // Answers the next save dialog. The second export below finds no path left here, which counts
    // as cancelling.
    window().script().savePaths.push_back(chosen);
    choose(box::MainMenu, L"Export every pad as a WAV file");
    ASSERT_EQ(window().record().saves.size(), 1u);
    EXPECT_EQ(window().record().saves[0].folder, documents() + "/Quorvanta/Exports");
    EXPECT_EQ(window().record().saves[0].name, "My_Kit");

    const auto expected = expectedFiles();
    std::vector<std::string> names;
    for (const auto& [name, bytes] : expected) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"A01 Kick.wav", "A07 Closed Hat.wav", "A14 Crash.wav", "B02 Kit.wav"}));
    EXPECT_EQ(folderEntries(chosen), names);
    for (const auto& [name, bytes] : expected) {
        std::vector<unsigned char> written;
        ASSERT_TRUE(readFile(chosen + "/" + name, written).ok());
        EXPECT_TRUE(written == bytes) << name;
    }
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].path, chosen);
    EXPECT_TRUE(messages().empty());

    choose(box::MainMenu, L"Export every pad as a WAV file");  // the dialog cancelled
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_TRUE(messages().empty());
}

TEST_F(ExportTest, AFolderThatFillsUpKeepsOnlyWholeFilesAndSaysSoWhenNoneFits) {
    const auto expected = expectedFiles();
    size_t smallest = SIZE_MAX, largest = 0;
    for (const auto& [name, bytes] : expected) smallest = std::min(smallest, bytes.size()), largest = std::max(largest, bytes.size());
    // With the longest file more than twice the shortest, the midpoint lies clear of both: sizes
    // of 10000 and 30000 bytes would give a limit of 20000.
    ASSERT_LT(2 * smallest, largest) << "the fixture needs short and long sounds";
    const size_t limit = (smallest + largest) / 2;

    const std::string chosen = (root / "out" / "Full").string();
    window().script().savePaths.push_back(chosen);
    {
        // The inner block lifts the limit again before the files are read back and results
        // reported.
        FileSizeLimit full(limit);
        choose(box::MainMenu, L"Export every pad as a WAV file");
    }
    std::vector<std::string> fitting;
    for (const auto& [name, bytes] : expected) {
        if (bytes.size() > limit) continue;
        fitting.push_back(name);
        std::vector<unsigned char> written;
        ASSERT_TRUE(readFile(chosen + "/" + name, written).ok());
        EXPECT_TRUE(written == bytes) << name;
    }
    EXPECT_EQ(folderEntries(chosen), fitting) << "no half-written file, no temporary file left";
    EXPECT_TRUE(messages().empty()) << "some files were written";

    const std::string offered = documents() + "/Quorvanta/Exports/My_Kit";
    window().script().savePaths.push_back(offered);
    {
        // The test counts on each WAV being larger than 1000 bytes, so not one can be written
        // whole.
        FileSizeLimit full(1000);
        choose(box::MainMenu, L"Export every pad as a WAV file");
    }
    EXPECT_TRUE(folderEntries(offered).empty());
    EXPECT_EQ(messages(), std::vector<std::wstring>{L"The sounds could not be written to Documents/Quorvanta/Exports."});
    // Still the one from the partly successful export: a folder that got no file is not shown.
    EXPECT_EQ(shown.size(), 1u);
}

}  // namespace
}  // namespace qv::paneltest
