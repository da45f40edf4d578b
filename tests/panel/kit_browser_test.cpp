// The kit browser through the offscreen window: factory kits, the user's library, file commands, kit text and dropped files.
#include <filesystem>
#include <fstream>
#include <memory>

#include "kit/factory_kits.h"
#include "kit/params.h"
#include "library/kit_record.h"
#include "library/kit_text.h"
#include "library/library_files.h"
#include "library/packs.h"
#include "files/safe_file.h"
#include "library_fixture.h"

namespace qv::paneltest {
namespace {

namespace fs = std::filesystem;

// Drives the kit menu, the file and typing prompts and file drops through the offscreen window,
// then checks the outcome in the live kit, the files on disk, the messages, the desktop record and
// the calls to the host. Commands go in through choose() or onDrop(), and liveBytes() turns the
// playing kit into its file image so that before and after compare byte for byte. Messages, shown
// paths and menus pile up during a test, so counts and indices are running totals. Menu and file
// answers are queued before the command, while typed names are supplied after it.
constexpr const wchar_t* kNoKitText =
    L"The clipboard does not hold a Quorvanta kit. Copy the whole text that starts with QUORVANTA: and try again.";
constexpr const wchar_t* kNotAKitFile = L"This file is not a Quorvanta kit, category or sound.";
constexpr const wchar_t* kNotASound = L"This file is not a Quorvanta sound.";

using KitBrowserTest = LibraryTest;

// The result of readFile is not checked here; callers compare the bytes with a complete kit image,
// and that comparison exposes a failed read.
std::vector<unsigned char> fileBytes(const std::string& path) {
    std::vector<unsigned char> bytes;
    readFile(path, bytes);
    return bytes;
}

// A stream does not create folders, so the parents are made first. The temporary stream closes at
// the end of the statement, so the file is complete on return. An empty vector leaves a file of
// zero bytes.
void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// A kit of the user's own: Techno's sounds under another name.
Kit ownKit(const char* name) {
    Kit kit = factoryKit(1);
    kit.setName(name);
    // The same kind that kitKind() reports once a kit has been saved to the library.
    kit.kind = 2;
    kit.pads[3].layers[0][LayerField::Tune] = 321;
    return kit;
}

TEST_F(KitBrowserTest, TechnoFromDrumKitsSwitchesTheKitChecksItAndIsOneUndoStep) {
    window().tick(6);  // the undo watch's reference
    const std::vector<unsigned char> house = liveBytes();
    choose(box::KitName, L"Drum kits\nTechno");
    ASSERT_EQ(window().record().menus.size(), 1u);
    const Box& name = panel->boxes[box::KitName];
    EXPECT_EQ(window().record().menus[0].x, static_cast<int>(name.x));
    EXPECT_EQ(window().record().menus[0].y, static_cast<int>(name.y + name.h)) << "just below the kit name";
    EXPECT_EQ(panel->engine().kitName(), "Techno");
    EXPECT_EQ(panel->factoryIndex(), 1);
    EXPECT_EQ(host.count(HostCall::KitChanged), 1);
    EXPECT_GE(host.count(HostCall::State), 1);

    // Gives the undo watch time to notice the switch; the whole kit change has to arrive as a
    // single step.
    window().tick(12);
    EXPECT_EQ(panel->undoStack.size(), 1u);

    // Opens the menu a second time with no pick queued, to read the check marks after the switch.
    const std::vector<MenuItem> menu = menuOf(box::KitName);
    EXPECT_EQ(labels(menu), (std::vector<std::wstring>{L"Drum kits", L"Percussion kits", L"My kits", L"-",
                                                       L"Save kit as...", L"Open a kit file...",
                                                       L"Share this kit (shows its file)", L"-", L"Copy kit as text",
                                                       L"Paste kit from text", L"-", L"Open the kits folder",
                                                       L"New empty kit"}));
    // Menu order is not factory index order: Jazz is fourteenth here but has index 21, and Latin,
    // first among the percussion kits, has index 12.
    EXPECT_EQ(labels(find(menu, L"Drum kits")->items),
              (std::vector<std::wstring>{L"House", L"Techno", L"Trance", L"DnB", L"Jungle", L"Hip-Hop", L"Trap",
                                         L"Synthwave", L"Electro", L"Breakbeat", L"Lo-fi Chill", L"Pop Rock",
                                         L"GM Acoustic", L"Jazz", L"Metal"}));
    EXPECT_EQ(labels(find(menu, L"Percussion kits")->items),
              (std::vector<std::wstring>{L"Latin", L"Afro", L"Middle Eastern", L"Indian", L"Orchestral", L"Foley",
                                         L"Metal and Bells", L"Synthetic"}));
    for (const MenuItem& kit : find(menu, L"Drum kits")->items) EXPECT_EQ(kit.checked, kit.text == L"Techno");
    for (const MenuItem& kit : find(menu, L"Percussion kits")->items) EXPECT_FALSE(kit.checked);

    pressBox(box::Undo);
    EXPECT_EQ(liveBytes(), house);
}

TEST_F(KitBrowserTest, SaveKitAsListsItUnderMyKitsAndLoadsBackToTheSameBytes) {
    choose(box::KitName, L"Save kit as...");
    ASSERT_EQ(window().record().typing.size(), 1u);
    EXPECT_EQ(window().record().typing[0].text, L"House");
    // The slash splits category from name and the trailing blanks are dropped, giving category
    // "Live" and kit "My House".
    window().finishTyping(L"Live/My House  ", true);
    EXPECT_EQ(panel->engine().kitName(), "My House");
    EXPECT_EQ(panel->engine().kitKind(), 2);
    EXPECT_EQ(panel->category, "Live");
    const std::string file = kits() + "/Live/My House.quorvanta";
    // Taken after the save, because saving renames the live kit and changes its kind; the file
    // must match that new state, not the House it started from.
    const std::vector<unsigned char> saved = liveBytes();
    EXPECT_EQ(fileBytes(file), saved);

    std::vector<MenuItem> menu = menuOf(box::KitName);
    ASSERT_NE(find(menu, L"My kits\nLive\nMy House"), nullptr);
    EXPECT_TRUE(find(menu, L"My kits\nLive\nMy House")->checked);
    EXPECT_TRUE(find(menu, L"My kits\nLive")->checked);
    EXPECT_FALSE(find(menu, L"Drum kits\nHouse")->checked) << "the user's copy is no factory kit";

    choose(box::KitName, L"Drum kits\nTrance");
    EXPECT_EQ(panel->engine().kitName(), "Trance");
    EXPECT_EQ(panel->category, "Live") << "a factory kit leaves the category alone";
    // The category is still Live, so this shows that a check mark needs the kit itself to match
    // and not just its category.
    menu = menuOf(box::KitName);
    EXPECT_FALSE(find(menu, L"My kits\nLive\nMy House")->checked);

    choose(box::KitName, L"My kits\nLive\nMy House");
    EXPECT_EQ(liveBytes(), saved);
    EXPECT_EQ(panel->category, "Live");
    EXPECT_TRUE(messages().empty());
}

TEST_F(KitBrowserTest, KitTextRoundTripsThroughTheClipboardAndOtherTextChangesNothing) {
    // An edited layer sets the kit apart from factory House, so a paste that restored just the
    // kit's name or its factory sounds would not pass.
    setLayer(2, 0, LayerField::Tune, 250);
    const Kit original = kit();
    const std::vector<unsigned char> before = liveBytes();
    choose(box::KitName, L"Copy kit as text");
    EXPECT_EQ(clipboard, kitToText(original));

    choose(box::KitName, L"Drum kits\nJazz");
    // Without this guard, a paste that did nothing could still pass the comparison below.
    ASSERT_NE(liveBytes(), before);
    choose(box::KitName, L"Paste kit from text");
    EXPECT_EQ(liveBytes(), before);
    EXPECT_TRUE(messages().empty());

    // Contains the marker word but no kit after it, so finding the word alone must not count as a
    // kit.
    clipboard = "Shopping list: eggs, milk. QUORVANTA";
    choose(box::KitName, L"Paste kit from text");
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0], kNoKitText);
    EXPECT_EQ(liveBytes(), before);

    // Makes the recording desktop refuse the copy, which is how a failed clipboard reaches the
    // panel. This is the second message, after the one from the rejected paste.
    clipboardWorks = false;
    choose(box::KitName, L"Copy kit as text");
    ASSERT_EQ(messages().size(), 2u);
    EXPECT_EQ(messages()[1], L"The kit could not be put on the clipboard.");
}

TEST_F(KitBrowserTest, AnEmptyLibraryInvitesASave) {
    // The items are copied by value because find() points into the menu returned by menuOf(), a
    // temporary that is gone after this statement. Binding a reference here would dangle.
    const std::vector<MenuItem> mine = find(menuOf(box::KitName), L"My kits")->items;
    EXPECT_EQ(labels(mine), (std::vector<std::wstring>{L"Save a kit and it appears here", L"-", L"New category..."}));
    EXPECT_TRUE(mine[0].disabled);
    EXPECT_EQ(mine[0].id, 0);
}

TEST_F(KitBrowserTest, CategoriesListTheirKitsAndOnlyTheKitOfTheCurrentCategoryIsChecked) {
    // Three files with the same kit inside, so name and bytes cannot tell them apart; the current
    // category has to decide which one is checked.
    ASSERT_TRUE(saveKitFile(kits() + "/Mine.quorvanta", ownKit("Mine")));
    ASSERT_TRUE(saveKitFile(kits() + "/Studio/Mine.quorvanta", ownKit("Mine")));
    ASSERT_TRUE(saveKitFile(kits() + "/Live/Mine.quorvanta", ownKit("Mine")));
    fs::create_directories(kits() + "/Empty");
    choose(box::KitName, L"My kits\nStudio\nMine");
    EXPECT_EQ(panel->category, "Studio");

    const std::vector<MenuItem> menu = menuOf(box::KitName);
    const std::vector<MenuItem>& mine = find(menu, L"My kits")->items;
    // Kits outside a category come first, then the categories by name: Studio was created before
    // Live and Empty, yet is listed last.
    EXPECT_EQ(labels(mine), (std::vector<std::wstring>{L"Mine", L"Empty", L"Live", L"Studio", L"-", L"New category..."}));
    EXPECT_FALSE(mine[0].checked) << "the top-level kit of that name is in no category";
    EXPECT_FALSE(find(menu, L"My kits\nLive")->checked);
    EXPECT_FALSE(find(menu, L"My kits\nLive\nMine")->checked);
    EXPECT_TRUE(find(menu, L"My kits\nStudio")->checked);
    EXPECT_TRUE(find(menu, L"My kits\nStudio\nMine")->checked);
    const std::vector<MenuItem>& empty = find(menu, L"My kits\nEmpty")->items;
    EXPECT_EQ(labels(empty), (std::vector<std::wstring>{L"Save this kit here", L"Share this category (one file)"}));
    // An empty category can take a kit but has nothing to share, so just the second command is
    // disabled.
    EXPECT_FALSE(empty[0].disabled);
    EXPECT_TRUE(empty[1].disabled);
    EXPECT_EQ(labels(find(menu, L"My kits\nStudio")->items),
              (std::vector<std::wstring>{L"Mine", L"-", L"Save this kit here", L"Share this category (one file)"}));
    // Index 3 is the share command, since the separator counts as an item: Mine, separator, save,
    // share.
    EXPECT_FALSE(find(menu, L"My kits\nStudio")->items[3].disabled);
}

TEST_F(KitBrowserTest, NewCategorySaveHereAndShareTheCategoryAsOnePack) {
    choose(box::KitName, L"My kits\nNew category...");
    ASSERT_EQ(window().record().typing.size(), 1u);
    EXPECT_EQ(window().record().typing[0].text, L"New category");
    // In a category name the slash becomes a blank instead of making a nested folder. The current
    // kit is saved into the new category at once, which is why House.quorvanta appears there.
    window().finishTyping(L"a/b", true);
    EXPECT_EQ(panel->category, "a b");
    EXPECT_EQ(panel->engine().kitKind(), 2);
    EXPECT_TRUE(fs::is_regular_file(kits() + "/a b/House.quorvanta"));

    choose(box::KitName, L"Drum kits\nTechno");
    // Forgets the calls made by the earlier commands, so that the State count below belongs to
    // this save alone.
    host.calls.clear();
    choose(box::KitName, L"My kits\na b\nSave this kit here");
    EXPECT_TRUE(fs::is_regular_file(kits() + "/a b/Techno.quorvanta"));
    EXPECT_EQ(panel->engine().kitKind(), 2);
    // Saving here makes the live kit the user's own, and -1 means it no longer matches a factory
    // slot.
    EXPECT_EQ(panel->factoryIndex(), -1);
    EXPECT_EQ(host.count(HostCall::State), 1);

    choose(box::KitName, L"My kits\na b\nShare this category (one file)");
    const std::string pack = documents() + "/Quorvanta/Shared/a b.quorvanta";
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].path, pack);
    EXPECT_TRUE(shown[0].selectFile);
    // Reads the pack back rather than trusting that a file exists: it must carry the category name
    // and both kits, House before Techno.
    std::string group;
    std::vector<Kit> kits;
    ASSERT_TRUE(loadPackFile(pack, group, kits));
    EXPECT_EQ(group, "a b");
    ASSERT_EQ(kits.size(), 2u);
    EXPECT_STREQ(kits[0].name, "House");
    EXPECT_STREQ(kits[1].name, "Techno");
    EXPECT_TRUE(messages().empty());
}

TEST_F(KitBrowserTest, FailedSavesAndLoadsEachSayWhatHappened) {
    // A folder where the file would go: no save can put a kit there.
    fs::create_directories(kits() + "/Live/Jazz.quorvanta");
    // Blocks the top level too, for the share command: sharing a factory kit first saves a copy
    // there, so its failure is reported as a failed save.
    fs::create_directories(kits() + "/Jazz.quorvanta");
    // Five bytes are no kit, but the file still gets a menu entry, so both loading it and sharing
    // its category can be tried.
    writeBytes(kits() + "/Broken/Broken.quorvanta", {1, 2, 3, 4, 5});
    choose(box::KitName, L"Drum kits\nJazz");
    const std::vector<unsigned char> jazz = liveBytes();

    choose(box::KitName, L"My kits\nLive\nSave this kit here");
    choose(box::KitName, L"Share this kit (shows its file)");
    choose(box::KitName, L"My kits\nBroken\nBroken");
    choose(box::KitName, L"My kits\nBroken\nShare this category (one file)");
    EXPECT_EQ(messages(), (std::vector<std::wstring>{L"The kit could not be saved there.",
                                                     L"The kit could not be saved in Documents/Quorvanta/Kits.",
                                                     L"The kit could not be read from its file in Documents/Quorvanta/Kits.",
                                                     L"The category could not be written to Documents/Quorvanta/Shared."}));
    EXPECT_EQ(liveBytes(), jazz);
    EXPECT_EQ(panel->factoryIndex(), 21) << "nothing was saved, so the kit is still the factory's";
    EXPECT_TRUE(shown.empty());
    EXPECT_FALSE(fs::exists(documents() + "/Quorvanta/Shared"));

    // Live already exists, and the current kit's file name in it is taken by a folder. The command
    // must report the failure and leave the kit a factory one.
    choose(box::KitName, L"My kits\nNew category...");
    window().finishTyping(L"Live", true);
    EXPECT_EQ(messages().back(), L"The category could not be made in Documents/Quorvanta/Kits.");
    EXPECT_EQ(panel->factoryIndex(), 21);
    choose(box::KitName, L"Save kit as...");
    window().finishTyping(L"Live/Jazz", true);
    EXPECT_EQ(messages().back(), L"The kit could not be saved in Documents/Quorvanta/Kits.");
    // Four messages from the first round plus one for each typed name.
    EXPECT_EQ(messages().size(), 6u);
}

TEST_F(KitBrowserTest, SharingAFactoryKitShowsTheUsersCopyAndLeavesTheKitAlone) {
    choose(box::KitName, L"Share this kit (shows its file)");
    const std::string file = kits() + "/House.quorvanta";
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].path, file);
    EXPECT_TRUE(shown[0].selectFile);
    // The file holds a user kit of kind 2 while the live kit stays factory kit 0 in no category,
    // unlike after Save kit as, which changes both.
    Kit saved;
    ASSERT_TRUE(loadKitFile(file, saved));
    EXPECT_EQ(saved.kind, 2);
    EXPECT_EQ(panel->factoryIndex(), 0);
    EXPECT_EQ(panel->category, "");
}

TEST_F(KitBrowserTest, NewEmptyKitAndTheKitsFolder) {
    // Sets the undo reference to House; the ticks after the command then record the empty kit as a
    // step that Undo can take back.
    window().tick(6);
    const std::vector<unsigned char> house = liveBytes();
    choose(box::KitName, L"New empty kit");
    EXPECT_EQ(panel->engine().kitName(), "New kit");
    for (int p = 0; p < kPadCount; ++p) EXPECT_FALSE(panel->engine().padInUse(p));
    window().tick(12);
    pressBox(box::Undo);
    EXPECT_EQ(liveBytes(), house) << "a wrong click is undone";

    choose(box::KitName, L"Open the kits folder");
    // Nothing was saved in this test, so the command itself has to make the folder before showing
    // it. A folder is shown as such, with no file selected.
    EXPECT_TRUE(fs::is_directory(kits()));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].path, kits());
    EXPECT_FALSE(shown[0].selectFile);
}

TEST_F(KitBrowserTest, DroppedPackInstallsEveryKitUnderItsSafeCategory) {
    const std::string path = (root / "drop" / "pack.quorvanta").string();
    // The colon becomes an underscore, so "Ma:in" turns into Ma_in in the message as well as on
    // disk. The pack mixes factory kits 3 and 12 with a user kit, and the first of the three ends
    // up playing.
    writeBytes(path, packBytes("Ma:in", {factoryKit(3), ownKit("Mine"), factoryKit(12)}));
    panel->onDrop(path);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0], L"3 kits are now under My kits > Ma_in.");
    for (const char* name : {"DnB", "Mine", "Latin"})
        EXPECT_TRUE(fs::is_regular_file(kits() + "/Ma_in/" + name + ".quorvanta")) << name;
    EXPECT_EQ(panel->engine().kitName(), "DnB");
}

TEST_F(KitBrowserTest, AKitFileDroppedIsInstalledAndOneOpenedIsOnlyLoaded) {
    const Kit mine = ownKit("Mine");
    const std::string path = (root / "drop" / "mine.quorvanta").string();
    fs::create_directories(root / "drop");
    ASSERT_TRUE(saveKitFile(path, mine));
    // The file prompt takes its answer from this queue, so the path must be there before the
    // command runs.
    window().script().openPaths.push_back(path);
    choose(box::KitName, L"Open a kit file...");
    ASSERT_EQ(window().record().opens.size(), 1u);
    EXPECT_EQ(window().record().opens[0], (std::vector<std::string>{"quorvanta", "quorpad", "txt"}));
    EXPECT_EQ(liveBytes(), saveKitBytes(mine));
    EXPECT_FALSE(fs::exists(kits())) << "an opened file is not copied into the library";

    // Moves away from Mine first; otherwise the kit left over from opening the file would satisfy
    // the next check even if the drop loaded nothing.
    choose(box::KitName, L"Drum kits\nHouse");
    panel->onDrop(path);
    EXPECT_EQ(liveBytes(), saveKitBytes(mine));
    EXPECT_EQ(fileBytes(kits() + "/Mine.quorvanta"), saveKitBytes(mine));

    // Kit text in a text file loads as well.
    const std::string text = (root / "drop" / "kit.txt").string();
    // The line break after the kit text must not stop it from being recognised.
    std::ofstream(text) << kitToText(factoryKit(8)) << "\n";
    panel->onDrop(text);
    EXPECT_EQ(panel->engine().kitName(), "Electro");
    EXPECT_TRUE(messages().empty());
}

TEST_F(KitBrowserTest, ADroppedSoundIsSavedAndPlaysOnTheSelectedPadKeepingItsOutputAndNote) {
    Pad boom = factoryKit(1).pads[17];
    // The sound's own name differs from the file's, to show that the library file is named after
    // the sound: anything.quorpad is stored as Boom.quorpad.
    copyName(boom.name, sizeof boom.name, "Boom");
    const std::string path = (root / "drop" / "anything.quorpad").string();
    fs::create_directories(root / "drop");
    ASSERT_TRUE(savePadFile(path, boom));
    selectPad(5);
    // Output and Note belong to the pad's place in the kit, so they must outlive the new sound;
    // both are set before the drop to values the test can recognise.
    setPad(5, PadField::Output, 4);
    setPad(5, PadField::Note, 77);
    panel->onDrop(path);
    EXPECT_TRUE(messages().empty());
    EXPECT_TRUE(fs::is_regular_file(sounds() + "/Boom.quorpad"));
    const Kit live = kit();
    EXPECT_STREQ(live.pads[5].name, "Boom");
    for (int l = 0; l < kLayerCount; ++l)
        for (int f = 0; f < kSoundFieldCount; ++f) EXPECT_EQ(live.pads[5].layers[l][f], boom.layers[l][f]);
    // Checks each pad field: Output must still be 4 and Note 77, while the remaining fields must
    // come from the dropped sound.
    for (int f = 0; f < kPadFieldCount; ++f) {
        const float expected = f == PadField::Output ? 4.0f : f == PadField::Note ? 77.0f : boom.fx[f];
        EXPECT_EQ(live.pads[5].fx[f], expected) << "pad field " << f;
    }
}

TEST_F(KitBrowserTest, FilesThatAreNoKitsShowTheirMessageAndChangeNothing) {
    std::vector<unsigned char> noise(40000);
    uint32_t x = 12345;
    // A fixed seed gives the same noise on each run. The unsigned arithmetic wraps at 32 bits, and
    // the top byte is used because the low bits of such a generator repeat after short cycles.
    for (unsigned char& b : noise) b = static_cast<unsigned char>((x = x * 1664525u + 1013904223u) >> 24);
    Kit silent;  // a sound file whose pad has every layer off
    struct Case {
        const char* file;
        std::vector<unsigned char> bytes;
        const wchar_t* message;
    };
    // The extension decides the message: the same noise is refused as a kit under .quorvanta or
    // .wav and as a sound under .quorpad. The silent case is a well-formed kit image, so it is
    // refused for what it contains.
    const Case cases[] = {
        {"noise.quorvanta", noise, kNotAKitFile},
        {"noise.wav", noise, kNotAKitFile},
        {"empty.quorvanta", {}, kNotAKitFile},
        {"noise.quorpad", noise, kNotASound},
        {"silent.quorpad", saveKitBytes(silent), kNotASound},
    };
    const std::vector<unsigned char> before = liveBytes();
    for (const Case& c : cases) {
        const std::string path = (root / "drop" / c.file).string();
        writeBytes(path, c.bytes);
        // Each case must add exactly one message, so the count is taken just before the drop.
        const size_t shownBefore = messages().size();
        panel->onDrop(path);
        ASSERT_EQ(messages().size(), shownBefore + 1) << c.file;
        EXPECT_EQ(messages().back(), c.message) << c.file;
        EXPECT_EQ(liveBytes(), before) << c.file;
    }
    EXPECT_FALSE(fs::exists(documents() + "/Quorvanta")) << "nothing was installed";
}

}  // namespace
}  // namespace qv::paneltest
