// Saving never destroys the file it replaces; whole-file reads stay bounded.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>

#include "format_fixtures.h"
#include "library/kit_record.h"
#include "library/library_files.h"
#include "library/packs.h"
#include "library/safe_file.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> folderEntries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Lowers the file size limit for the scope, so writes fail part-way as on a full disk;
// this holds for root too, unlike permissions.
struct FileSizeLimit {
    rlimit saved{};
    void (*savedHandler)(int) = nullptr;
    explicit FileSizeLimit(rlim_t bytes) {
        savedHandler = ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &saved);
        rlimit lowered = saved;
        lowered.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::signal(SIGXFSZ, savedHandler);
    }
};

TEST(SafeSaving, WriteThatFailsPartWayLeavesTheOldFileWhole) {
    test::TempFolder root;
    const std::string path = root / "Mine.quorvanta";
    const Kit old = test::editedKit();
    ASSERT_TRUE(saveKitFile(path, old));
    Pad pad = old.pads[0];
    {
        FileSizeLimit limit(4096);  // far less than the 35 932 bytes of a kit
        EXPECT_FALSE(saveKitFile(path, Kit()));
        EXPECT_FALSE(savePadFile(path, pad));
        EXPECT_FALSE(writeFileSafely(path, std::string(5000, 'x').data(), 5000));
    }
    Kit loaded;
    ASSERT_TRUE(loadKitFile(path, loaded));
    Kit expected = old;
    expected.aggro = 0.5f;
    test::expectSameKit(loaded, expected);
    EXPECT_EQ(folderEntries(root.path), std::vector<std::string>{"Mine.quorvanta"}) << "no temporary file is left";
}

TEST(SafeSaving, FailedPackLeavesTheOldPackWhole) {
    test::TempFolder root;
    ASSERT_TRUE(saveKitFile(root / "one.quorvanta", Kit()));
    const std::string pack = root / "Shared/Pack.quorvanta";
    ASSERT_TRUE(savePackFile(pack, "Old", {root / "one.quorvanta"}));
    {
        FileSizeLimit limit(40000);
        EXPECT_FALSE(savePackFile(pack, "New", {root / "one.quorvanta", root / "one.quorvanta"}));
    }
    std::string category;
    std::vector<Kit> kits;
    ASSERT_TRUE(loadPackFile(pack, category, kits));
    EXPECT_EQ(category, "Old");
    EXPECT_EQ(kits.size(), 1u);
    EXPECT_EQ(folderEntries(root.path / "Shared"), std::vector<std::string>{"Pack.quorvanta"});
}

TEST(SafeSaving, DestinationThatIsAFolderIsRefused) {
    test::TempFolder root;
    fs::create_directories(root / "Taken.quorvanta/inside");
    EXPECT_FALSE(saveKitFile(root / "Taken.quorvanta", Kit()));
    EXPECT_TRUE(fs::is_directory(root / "Taken.quorvanta/inside"));
    EXPECT_EQ(folderEntries(root.path), std::vector<std::string>{"Taken.quorvanta"});
}

TEST(SafeSaving, MissingFolderThatCannotBeMadeFails) {
    test::TempFolder root;
    std::ofstream(root / "plain") << "x";
    EXPECT_FALSE(saveKitFile(root / "plain/Kit.quorvanta", Kit()));
    EXPECT_FALSE(writeFileSafely("", "x", 1));
}

TEST(SafeSaving, ReplacingKeepsPermissionsAndSymbolicLinks) {
    test::TempFolder root;
    const std::string target = root / "real.quorvanta", link = root / "link.quorvanta";
    ASSERT_TRUE(saveKitFile(target, test::editedKit()));
    ::chmod(target.c_str(), 0640);
    fs::create_symlink(target, link);
    Kit replacement;
    replacement.setName("Replacement");
    ASSERT_TRUE(saveKitFile(link, replacement));
    EXPECT_TRUE(fs::is_symlink(link));
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    Kit loaded;
    ASSERT_TRUE(loadKitFile(target, loaded));
    EXPECT_STREQ(loaded.name, "Replacement");
}

TEST(WholeFileReads, StopAtTheLimit) {
    test::TempFolder root;
    std::ofstream(root / "hundred", std::ios::binary) << std::string(100, 'a');
    std::vector<unsigned char> bytes = {1, 2, 3};
    EXPECT_FALSE(readWholeFile(root / "hundred", bytes, 99));
    EXPECT_EQ(bytes.size(), 3u);
    ASSERT_TRUE(readWholeFile(root / "hundred", bytes, 100));
    EXPECT_EQ(bytes.size(), 100u);
    EXPECT_FALSE(readWholeFile("/dev/zero", bytes, 1 << 20)) << "an endless device is refused, not read forever";
    EXPECT_FALSE(readWholeFile(root.path.string(), bytes));
}

}  // namespace
}  // namespace qv
