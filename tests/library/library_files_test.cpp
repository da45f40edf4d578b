// The user library: listing by category, kit files, sound files and the install path.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "format_fixtures.h"
#include "library/kit_record.h"
#include "library/kit_text.h"
#include "library/library_files.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// The parent folders are made first because an ofstream does not create them. The stream is a
// temporary that closes at the end of its statement, so the content is on disk when the call
// returns; with the default content the file is empty.
void touch(const std::string& path, const std::string& content = "") {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// A path that cannot be opened reads as an empty string, so a missing file and an empty one look
// alike here.
std::string fileContent(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(LibraryListing, SortsByBytesWithOneLevelOfCategories) {
    test::TempFolder root, elsewhere;
    const std::string kits = root / "Kits";
    // Near misses sit among the matches: Kick.QUORVANTA differs from the extension in case alone,
    // a.quorpad is another kind of file, and Dark/Deep/y.quorvanta lies two folders down, one
    // level too deep to be listed.
    for (const char* name : {"b.quorvanta", "A.quorvanta", "Z.quorvanta", "Dark/x.quorvanta", "Dark/w.quorvanta",
                             "Dark/Deep/y.quorvanta", "Kick.QUORVANTA", "a.quorpad", "Alpha/k.quorvanta",
                             "Dark/notes.txt"})
        touch(kits + "/" + name);
    // An empty folder adds nothing to the file list, yet it still has to appear among the
    // categories.
    fs::create_directories(kits + "/Bright");
    touch(elsewhere / "s.quorvanta");
    fs::create_directory_symlink(elsewhere.path, kits + "/Linked");

    std::vector<std::string> listed;
    for (const LibraryFile& file : libraryFiles(kits, ".quorvanta")) {
        listed.push_back(file.category + "|" + file.name);
        const std::string folder = file.category.empty() ? kits : kits + "/" + file.category;
        EXPECT_EQ(file.path, folder + "/" + file.name + ".quorvanta");
    }
    // Root files come first with an empty category. Byte order puts capitals before small letters,
    // so Z (0x5A) precedes b (0x62), where an alphabetical sort that ignores case would give A, b,
    // Z.
    const std::vector<std::string> expected = {"|A", "|Z", "|b", "Alpha|k", "Dark|w", "Dark|x", "Linked|s"};
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(libraryCategories(kits), (std::vector<std::string>{"Alpha", "Bright", "Dark", "Linked"}));

    const auto sounds = libraryFiles(kits, ".quorpad");
    ASSERT_EQ(sounds.size(), 1u);
    EXPECT_EQ(sounds[0].name, "a");
}

TEST(LibraryListing, ListsOnlyRegularFiles) {
    test::TempFolder root, elsewhere;
    const std::string kits = root / "Kits";
    touch(kits + "/Kit.quorvanta");
    touch(elsewhere / "real.quorvanta");
    // A link is judged by what it points to: this one reaches a regular file and is listed, while
    // the next one has no target and is left out.
    fs::create_symlink(elsewhere / "real.quorvanta", kits + "/Linked.quorvanta");
    fs::create_symlink(elsewhere / "gone.quorvanta", kits + "/Dangling.quorvanta");
    fs::create_directories(kits + "/Dark");
    // FIFOs carry the right extension here, at the root and in a category, so a listing that went
    // by name alone would offer them as kits.
    ASSERT_EQ(::mkfifo((kits + "/Fifo.quorvanta").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((kits + "/Dark/Pipe.quorvanta").c_str(), 0600), 0);
    // A folder whose name ends in the kit extension counts as a category under its full name, not
    // as a kit.
    fs::create_directories(kits + "/Folder.quorvanta");
    std::vector<std::string> listed;
    for (const LibraryFile& file : libraryFiles(kits, ".quorvanta")) listed.push_back(file.category + "|" + file.name);
    EXPECT_EQ(listed, (std::vector<std::string>{"|Kit", "|Linked"}));
    EXPECT_EQ(libraryCategories(kits), (std::vector<std::string>{"Dark", "Folder.quorvanta"}));
}

TEST(LibraryListing, MissingFolderListsNothing) {
    test::TempFolder root;
    EXPECT_TRUE(libraryFiles(root / "nothing", ".quorvanta").empty());
    EXPECT_TRUE(libraryCategories(root / "nothing").empty());
    // A plain file in the place of the folder gives the same empty list as a missing folder, not
    // an exception.
    touch(root / "file");
    EXPECT_TRUE(libraryFiles(root / "file", ".quorvanta").empty());
}

TEST(LibraryFolders, LiveUnderTheDocumentsFolder) {
    EXPECT_EQ(kitsFolder("/home/me/Documents"), "/home/me/Documents/Quorvanta/Kits");
    EXPECT_EQ(soundsFolder("/d"), "/d/Quorvanta/Sounds");
    EXPECT_EQ(sharedFolder("/d"), "/d/Quorvanta/Shared");
    EXPECT_EQ(exportsFolder("/d"), "/d/Quorvanta/Exports");
}

TEST(KitFiles, SaveWritesKitBytesIntoNewFolders) {
    test::TempFolder root;
    const Kit kit = test::editedKit();
    const std::string path = root / "Kits/Dark/Edited.quorvanta";
    ASSERT_TRUE(saveKitFile(path, kit));
    const Bytes expected = saveKitBytes(kit);
    EXPECT_EQ(fileContent(path), std::string(expected.begin(), expected.end()));
    Kit loaded;
    ASSERT_TRUE(loadKitFile(path, loaded));
    // The aggro value does not survive a save: a loaded kit comes back with 0.5, so the expected
    // copy is set to that before comparing.
    Kit withoutAggro = kit;
    withoutAggro.aggro = 0.5f;
    test::expectSameKit(loaded, withoutAggro);
}

TEST(KitFiles, KitTextFilesLoad) {
    test::TempFolder root;
    const Kit kit = test::editedKit();
    // The newline after the text must be tolerated, as text files commonly end in one.
    touch(root / "text.quorvanta", kitToText(kit) + "\n");
    Kit loaded;
    ASSERT_TRUE(loadKitFile(root / "text.quorvanta", loaded));
    EXPECT_EQ(0, std::memcmp(loaded.pads, kit.pads, sizeof kit.pads));
    EXPECT_EQ(loaded.fx, kit.fx);
}

TEST(KitFiles, UnreadableFilesLeaveTheKitUntouched) {
    test::TempFolder root;
    touch(root / "spaced.quorvanta", std::string(" ").append(kitToText(test::editedKit())));  // read as kit bytes
    touch(root / "empty.quorvanta");
    touch(root / "prefix.quorvanta", "QUORVANTA:");
    // Four bytes are dropped from the end, so the start of the data is still well formed and the
    // reader must notice the missing tail.
    const Bytes cut = saveKit(Kit());
    touch(root / "cut.quorvanta", std::string(cut.begin(), cut.end() - 4));
    fs::create_directories(root / "folder.quorvanta");
    for (const char* name : {"spaced", "empty", "prefix", "cut", "folder", "missing"}) {
        SCOPED_TRACE(name);
        // The kit starts out with edited values rather than defaults, so a reader that reset or
        // partly filled it before failing would be caught by the comparison with the copy.
        Kit kit = test::editedKit();
        const Kit before = kit;
        EXPECT_FALSE(loadKitFile(root / (std::string(name) + ".quorvanta"), kit));
        test::expectSameKit(kit, before);
    }
}

TEST(SoundFiles, CarryOnePadOnNote60) {
    test::TempFolder root;
    Pad pad = test::editedKit().pads[6];
    std::snprintf(pad.name, sizeof pad.name, "Hat");
    // The pad is saved with note 42 but must load with note 60, which is why the same field is set
    // to 60 before the comparison below.
    pad.fx[PadField::Note] = 42;
    const std::string path = root / "Sounds/Hat.quorpad";
    ASSERT_TRUE(savePadFile(path, pad));
    // A sound file has the size of a whole kit file and loads as a kit too, named after its pad.
    EXPECT_EQ(fs::file_size(path), kKitBytesSize);
    Kit asKit;
    ASSERT_TRUE(loadKitFile(path, asKit));
    EXPECT_STREQ(asKit.name, "Hat");

    Pad loaded;
    ASSERT_TRUE(loadPadFile(path, loaded));
    pad.fx[PadField::Note] = 60;
    // The comparison covers the whole Pad, including the bytes behind the end of the name, so the
    // pad has to be carried over byte for byte.
    EXPECT_EQ(0, std::memcmp(&loaded, &pad, sizeof(Pad)));

    Pad silent = pad;
    // With each layer switched off the pad can still be saved, but loading it as a sound is
    // refused.
    for (Sound& layer : silent.layers) layer[LayerField::On] = 0;
    ASSERT_TRUE(savePadFile(root / "Sounds/Silent.quorpad", silent));
    Pad untouched = pad;
    EXPECT_FALSE(loadPadFile(root / "Sounds/Silent.quorpad", untouched));
    EXPECT_FALSE(loadPadFile(root / "Sounds/Missing.quorpad", untouched));
    EXPECT_EQ(0, std::memcmp(&untouched, &pad, sizeof(Pad)));
}

TEST(InstallKit, PathIsMadeOfSafeNames) {
    Kit kit;
    // The slash in the name turns into an underscore, so the name cannot add a folder: "a/b" gives
    // a_b. An empty category puts the kit straight into the kits folder.
    kit.setName("a/b");
    EXPECT_EQ(installPath("/k", kit, ""), "/k/a_b.quorvanta");
    kit.setName("..");
    // A category is a single folder name, so Dark/Deep becomes Dark_Deep rather than two levels.
    // The name ".." has nothing left once its dots are trimmed and falls back to Kit; the category
    // ".." below does the same, so neither climbs out of /k.
    EXPECT_EQ(installPath("/k", kit, "Dark/Deep"), "/k/Dark_Deep/Kit.quorvanta");
    kit.setName("Kick. ");
    EXPECT_EQ(installPath("/k", kit, ".."), "/k/Kit/Kick.quorvanta");
}

TEST(InstallKit, SavesAndReplacesAKitOfTheSameName) {
    test::TempFolder root;
    const std::string kits = root / "Quorvanta/Kits";
    Kit first = test::editedKit();
    first.setName("Mine");
    const std::string path = installKit(kits, first, "Techno");
    EXPECT_EQ(path, kits + "/Techno/Mine.quorvanta");
    // The second kit shares the name but not the edited content, so loading the path afterwards
    // shows which of the two was kept.
    Kit second;
    second.setName("Mine");
    EXPECT_EQ(installKit(kits, second, "Techno"), path);
    Kit loaded;
    ASSERT_TRUE(loadKitFile(path, loaded));
    test::expectSameKit(loaded, second);
    EXPECT_EQ(libraryFiles(kits, ".quorvanta").size(), 1u);

    touch(root / "plain");  // a file where the Kits folder should be
    // The kits folder cannot be created where a file already stands; installKit reports that
    // failure with an empty path.
    EXPECT_EQ(installKit(root / "plain", first, ""), "");
}

}  // namespace
}  // namespace qv
