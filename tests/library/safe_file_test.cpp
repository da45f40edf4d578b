// The one writer and the reader: every kind of path, links inside and outside the library, leftovers of dead saves.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "files/printed_path.h"
#include "files/safe_file.h"
#include "format_fixtures.h"
#include "library/kit_record.h"
#include "library/library_files.h"
#include "library/packs.h"
#include "library/wav.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Directory order is unspecified, so the names are sorted to compare with a fixed list. Hidden
// files are included, which is what lets the tests notice leftover temporaries.
std::vector<std::string> folderEntries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Uses lstat so that a link reports itself and not its target. A path that does not exist gives 0,
// which matches none of the file kinds.
mode_t kindOf(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

// Lowers the file size limit for the scope, so writes fail part-way as on a full disk;
// this holds for root too, unlike permissions.
struct FileSizeLimit {
    // The limit belongs to the whole process, so nothing else may write large files while one of
    // these is in scope.
    rlimit saved{};
    void (*savedHandler)(int) = nullptr;
    explicit FileSizeLimit(rlim_t bytes) {
        // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
        // ignored, the write fails with EFBIG and the code under test can handle it.
        savedHandler = ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &saved);
        rlimit lowered = saved;
        // Lowering the soft limit alone lets the destructor raise it again without special rights.
        lowered.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    // The limit goes back first and the signal handler second, so the default handler is not in
    // force while the low limit still holds.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::signal(SIGXFSZ, savedHandler);
    }
};

// Reads a FIFO to its end on a thread of its own, as the program at the other end of a pipe does.
struct FifoReader {
    std::string path;
    // A future from std::async waits for its thread when destroyed, so a reader that never met a
    // writer would hang the test there. Each test calls take(), which ends that wait.
    std::future<std::string> read;
    // What arrived. Only a guard against a hang: a reader still waiting for a writer after two
    // minutes is let go (the write never came).
    std::string take() {
        // The rescue opens the FIFO for writing without blocking and closes it at once: the
        // reader's open then succeeds, its read finds the end, and get() below can return.
        if (read.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
            ADD_FAILURE() << "nothing opened the pipe to write";
            ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));
        }
        return read.get();
    }
    // Opening a FIFO blocks until the other end is opened too, so the reader needs its own thread.
    // The lambda copies the path and does not refer to the member.
    explicit FifoReader(const std::string& fifo)
        : path(fifo), read(std::async(std::launch::async, [path = fifo] {
              std::string got;
              const int fd = ::open(path.c_str(), O_RDONLY);
              char buffer[65536];
              // A failed open skips the loop and gives an empty string. Otherwise read returns 0
              // once the writer has closed, which marks the end of the data.
              for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
                  got.append(buffer, static_cast<size_t>(n));
              if (fd >= 0) ::close(fd);
              return got;
          })) {}
};

// A device node made in the test's own folder (major 1 is the memory devices: 3 null, 7 full).
bool makeDevice(const std::string& path, unsigned minor) {
    // Creating device nodes needs privilege, so callers check for root first; a failure returns
    // false.
    return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0;
}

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
        EXPECT_FALSE(saveKitFile(path, Kit(), root.path.string()));
        // The first 4096 of these 5000 bytes fit under the limit and the rest do not, so the
        // failure comes after data has already been written.
        const FileResult result = writeFile(path, std::string(5000, 'x').data(), 5000);
        EXPECT_EQ(result.error, FileError::System);
        EXPECT_EQ(result.code, EFBIG);
    }
    Kit loaded;
    ASSERT_TRUE(loadKitFile(path, loaded));
    Kit expected = old;
    // The surviving file is the edited kit from before the limit, with aggro back at the 0.5 that
    // a load gives.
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
        // A pack with one kit takes 16 + 3 + 4 + 35932 = 35955 bytes and would fit; the second kit
        // brings it to 71891, so the write fails part-way.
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
    // The folder has something in it, so a writer that cleared the way for its file would destroy
    // content, which the check on inside would show.
    fs::create_directories(root / "Taken.quorvanta/inside");
    EXPECT_FALSE(saveKitFile(root / "Taken.quorvanta", Kit()));
    EXPECT_EQ(writeFile(root / "Taken.quorvanta", "x", 1).error, FileError::IsFolder);
    EXPECT_EQ(writeFile(root / "Taken.quorvanta", "x", 1, {root.path.string(), true}).error, FileError::IsFolder);
    EXPECT_TRUE(fs::is_directory(root / "Taken.quorvanta/inside"));
    EXPECT_EQ(folderEntries(root.path), std::vector<std::string>{"Taken.quorvanta"});
}

TEST(SafeSaving, MissingFolderThatCannotBeMadeFails) {
    test::TempFolder root;
    std::ofstream(root / "plain") << "x";
    // A file stands where the parent folder should be, so the folder cannot be created and the
    // save has to report failure.
    EXPECT_FALSE(saveKitFile(root / "plain/Kit.quorvanta", Kit()));
    EXPECT_FALSE(writeFile("", "x", 1).ok());
    // Called without options, writeFile does not create the missing parent folder, whereas
    // saveKitFile does.
    EXPECT_EQ(writeFile(root / "missing/Kit.quorvanta", "x", 1).error, FileError::Missing);
}

TEST(SafeSaving, ReplacingKeepsPermissionsAndFollowsAGivenLink) {
    test::TempFolder root;
    const std::string target = root / "real.quorvanta", link = root / "link.quorvanta";
    ASSERT_TRUE(saveKitFile(target, test::editedKit()));
    ::chmod(target.c_str(), 0640);
    fs::create_symlink(target, link);
    Kit replacement;
    replacement.setName("Replacement");
    // Saving through the link replaces the content of its target. Replacing the link itself would
    // leave the real file out of date and turn the link into a separate copy.
    ASSERT_TRUE(saveKitFile(link, replacement));
    EXPECT_TRUE(fs::is_symlink(link));
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // A file written anew and moved into place would have its own mode, so the old 0640 has to be
    // carried over.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    Kit loaded;
    ASSERT_TRUE(loadKitFile(target, loaded));
    EXPECT_STREQ(loaded.name, "Replacement");

    // A link to a name not made yet creates its target, as a shell's redirection does.
    fs::create_symlink(root / "later.wav", root / "dangling.wav");
    ASSERT_TRUE(writeWav(root / "dangling.wav", {0.5f, -0.5f}, 48000));
    EXPECT_TRUE(fs::is_symlink(root / "dangling.wav"));
    EXPECT_EQ(fs::file_size(root / "later.wav"), 50u);
}

TEST(SafeSaving, AFileMadeReadOnlyIsNotReplaced) {
    // Root passes permission checks, so the refusal below could not be seen.
    if (::geteuid() == 0) GTEST_SKIP() << "root may write any file; needs an ordinary user";
    test::TempFolder root;
    const std::string path = root / "kept.quorvanta";
    std::ofstream(path) << "mine";
    ::chmod(path.c_str(), 0444);
    // The folder is writable, so the system would allow a new file to be moved over this one. The
    // refusal has to come from looking at the mode of the file itself.
    EXPECT_EQ(writeFile(path, "new", 3).code, EACCES);
    EXPECT_EQ(content(path), "mine");
}

TEST(SafeSaving, DevicesAndPipesAreWrittenIntoAndStayWhatTheyAre) {
    test::TempFolder root;
    const std::string bytes(100000, 'q');  // more than a pipe holds at once

    const std::string fifo = root / "pipe.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The reader must be waiting before the write starts: writeFile runs on this thread, and
    // opening the pipe for writing waits for a reader.
    FifoReader reader(fifo);
    EXPECT_TRUE(writeFile(fifo, bytes.data(), bytes.size()).ok());
    EXPECT_EQ(reader.take(), bytes);
    // Moving a finished temporary over the path would have left a regular file here, and the
    // program at the other end would have got nothing.
    EXPECT_EQ(kindOf(fifo), static_cast<mode_t>(S_IFIFO));

    // A link to the pipe is followed into it.
    fs::create_symlink(fifo, root / "to-pipe.wav");
    // The first reader ended when its writer closed, so the second write needs a new one.
    FifoReader again(fifo);
    EXPECT_TRUE(writeFile(root / "to-pipe.wav", "abc", 3).ok());
    EXPECT_EQ(again.take(), "abc");
    EXPECT_TRUE(fs::is_symlink(root / "to-pipe.wav"));

    // A socket cannot be opened as a file: refused, and left alone.
    const std::string socketPath = root / "sock";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    // Binding is what creates the socket's entry in the folder; no connection is ever made to it.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const FileResult toSocket = writeFile(socketPath, "x", 1);
    EXPECT_EQ(toSocket.error, FileError::NotRegular);
    EXPECT_EQ(toSocket.reason(), "it is a socket, not a file");
    EXPECT_EQ(kindOf(socketPath), static_cast<mode_t>(S_IFSOCK));
    ::close(listener);

    if (::geteuid() != 0) GTEST_SKIP() << "making device nodes needs root; the pipe and socket cases ran";
    const std::string null = root / "null", full = root / "full";
    ASSERT_TRUE(makeDevice(null, 3));
    ASSERT_TRUE(makeDevice(full, 7));
    EXPECT_TRUE(writeFile(null, bytes.data(), bytes.size()).ok());
    EXPECT_TRUE(writeWav(null, {0.1f, 0.2f}, 48000));
    EXPECT_EQ(kindOf(null), static_cast<mode_t>(S_IFCHR));
    // This device accepts being opened and fails each write with ENOSPC, so the error must come
    // back from the write and not from the open.
    const FileResult toFull = writeFile(full, bytes.data(), bytes.size());
    EXPECT_EQ(toFull.code, ENOSPC);
    EXPECT_EQ(toFull.reason(), "no space left on device");
    EXPECT_EQ(kindOf(full), static_cast<mode_t>(S_IFCHR));
    EXPECT_EQ(folderEntries(root.path), (std::vector<std::string>{"full", "null", "pipe.wav", "sock", "to-pipe.wav"}))
        << "nothing replaced, no temporary left";
}

TEST(LibrarySaving, LinksLeadingOutOfTheLibraryAreRefused) {
    test::TempFolder root, outside;
    const std::string kits = root / "Kits";
    fs::create_directories(kits);
    // The content of this file is the witness: it must read the same after the refused saves
    // below.
    const std::string precious = outside / "precious.txt";
    std::ofstream(precious) << "keep me";
    fs::create_directories(outside / "Elsewhere");
    Kit kit;
    kit.setName("Planted");

    // A kit file that is a link to a file outside.
    fs::create_symlink(precious, kits + "/Planted.quorvanta");
    // The path looks like an ordinary kit in the library, but writing through it would overwrite
    // the file outside. installKit answers with an empty path, and the direct call below shows the
    // reason.
    EXPECT_EQ(installKit(kits, kit, ""), "");
    const FileResult planted = writeFile(kits + "/Planted.quorvanta", "x", 1, {kits, true});
    EXPECT_EQ(planted.error, FileError::OutsideLibrary);
    EXPECT_EQ(planted.reason(), "a link in the library leads outside it");
    // A category folder that is a link to a folder outside.
    fs::create_directory_symlink(outside / "Elsewhere", kits + "/Dark");
    // Here the link is a folder in the middle of the path, so checking the last name alone would
    // not notice it. Kits, sounds and wave files all go through the same refusal.
    EXPECT_EQ(installKit(kits, kit, "Dark"), "");
    EXPECT_FALSE(savePadFile(kits + "/Dark/Snare.quorpad", Pad(), kits));
    EXPECT_FALSE(writeWav(kits + "/Dark/A01 Kick.wav", {0, 0}, 48000, kits));
    // A path that is not below the library at all.
    EXPECT_EQ(writeFile(root / "beside.quorvanta", "x", 1, {kits, true}).error, FileError::OutsideLibrary);
    // This path begins with the library's own path as text and still ends up beside it, so
    // comparing prefixes without resolving ".." would let it through.
    EXPECT_EQ(writeFile(kits + "/../beside.quorvanta", "x", 1, {kits, true}).error, FileError::OutsideLibrary);

    EXPECT_EQ(content(precious), "keep me");
    EXPECT_TRUE(fs::is_empty(outside / "Elsewhere"));
    EXPECT_TRUE(fs::is_symlink(kits + "/Planted.quorvanta"));
    EXPECT_FALSE(fs::exists(root / "beside.quorvanta"));
}

TEST(LibrarySaving, LinksThatStayInsideTheLibraryAreFollowed) {
    test::TempFolder root, elsewhere;
    // The Kits folder itself may be a link: that is where this user keeps the library.
    fs::create_directory_symlink(elsewhere.path, root / "Kits");
    const std::string kits = root / "Kits";
    fs::create_directories(elsewhere / "Techno");
    // Both ends of this link are in the library, so following it does not lead out.
    fs::create_directory_symlink(elsewhere / "Techno", elsewhere / "Dance");
    Kit kit;
    kit.setName("Mine");
    // The returned path keeps the category that was asked for, while the file itself lands in
    // Techno, where the link leads.
    EXPECT_EQ(installKit(kits, kit, "Dance"), kits + "/Dance/Mine.quorvanta");
    EXPECT_TRUE(fs::is_regular_file(elsewhere / "Techno/Mine.quorvanta"));

    // The target is relative and is resolved from the folder that holds the link, not from the
    // working directory.
    fs::create_symlink("Techno/Mine.quorvanta", elsewhere / "Alias.quorvanta");
    ASSERT_TRUE(saveKitFile(kits + "/Alias.quorvanta", Kit(), kits));
    EXPECT_TRUE(fs::is_symlink(elsewhere / "Alias.quorvanta"));
    Kit loaded;
    ASSERT_TRUE(loadKitFile(elsewhere / "Techno/Mine.quorvanta", loaded));
    // The default name in the target shows that the second save went through the alias and
    // replaced the kit called Mine.
    EXPECT_STREQ(loaded.name, Kit().name);

    // New category folders are made inside the library.
    ASSERT_TRUE(writeWav(root / "Kits/New Kit/A01 Kick.wav", {0, 0}, 48000, kits));
    EXPECT_TRUE(fs::is_regular_file(elsewhere / "New Kit/A01 Kick.wav"));
}

TEST(LibrarySaving, PipesInsideTheLibraryAreRefusedWithoutWaiting) {
    test::TempFolder root;
    const std::string kits = root / "Kits";
    fs::create_directories(kits);
    const std::string fifo = kits + "/Pipe.quorvanta";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Kit kit;
    kit.setName("Pipe");
    // Nothing reads the pipe: opening it to write would wait for ever.
    EXPECT_EQ(installKit(kits, kit, ""), "");
    // Outside a library a pipe is a valid destination, as the device test shows; once a library
    // folder is given, it is refused as not regular.
    EXPECT_EQ(writeFile(fifo, "x", 1, {kits, false}).error, FileError::NotRegular);
    EXPECT_EQ(kindOf(fifo), static_cast<mode_t>(S_IFIFO));
}

TEST(StaleTemporaries, TheNextSaveRemovesOnlyThoseOfDeadSaves) {
    test::TempFolder root;
    // With old set, the access and modification times are moved back an hour, so the file looks
    // like the leftover of a save that died long ago.
    const auto plant = [&](const std::string& name, bool old) {
        std::ofstream(root / name) << "half a kit";
        if (!old) return;
        const timespec times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        ::utimensat(AT_FDCWD, (root / name).c_str(), times, 0);
    };
    // These four differ in what should protect them: the first two are old and unlocked and must
    // go, the third is too recent, and the last is old but locked.
    const std::string dead = ".quorvanta-save-4242-7-0123456789abcdef.part";
    const std::string oldStyle = ".quorvanta-save-4242-8.part";  // from writers before the lock
    const std::string fresh = ".quorvanta-save-4243-1-00000000000000ff.part";
    const std::string busy = ".quorvanta-save-4244-1-aaaaaaaaaaaaaaaa.part";
    plant(dead, true);
    plant(oldStyle, true);
    plant(fresh, false);
    plant(busy, true);
    // Each name misses the pattern in one way, such as a lacking serial number, no leading dot, a
    // suffix after .part, a letter as serial, or 4 hex digits in place of 16. They are old as
    // well, so the name alone must keep them.
    const std::vector<std::string> foreign = {".quorvanta-save-4242.part", "quorvanta-save-1-2.part",
                                              ".quorvanta-save-1-2.part.bak", ".quorvanta-save-1-x.part",
                                              ".quorvanta-save-1-2-0123.part", "kit.part"};
    for (const std::string& name : foreign) plant(name, true);
    // The name matches and the age is made to match below, but this is a folder, and cleaning up
    // must leave it alone.
    fs::create_directory(root / ".quorvanta-save-1-3.part");
    const timespec times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ::utimensat(AT_FDCWD, (root / ".quorvanta-save-1-3.part").c_str(), times, 0);
    // Another process still writing holds the lock on its temporary.
    const int holder = ::open((root / busy).c_str(), O_RDONLY);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    // An ordinary save is what triggers the cleaning of its folder.
    ASSERT_TRUE(saveKitFile(root / "Saved.quorvanta", Kit()));
    // The dead and the old-style temporary are missing from this list; everything else planted is
    // expected to remain, next to the new kit.
    std::vector<std::string> expected = {fresh, busy, ".quorvanta-save-1-3.part", "Saved.quorvanta"};
    expected.insert(expected.end(), foreign.begin(), foreign.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folderEntries(root.path), expected);
    ::close(holder);

    // The name check looks at form alone, so it accepts the recent and the locked file too; age,
    // lock and file kind are decided elsewhere.
    for (const std::string& name : {dead, oldStyle, fresh, busy}) EXPECT_TRUE(isSaveTemporaryName(name)) << name;
    for (const std::string& name : foreign) EXPECT_FALSE(isSaveTemporaryName(name)) << name;
}

TEST(StaleTemporaries, ASaveLeavesNoneAndNamesThemUnpredictably) {
    test::TempFolder root, outside;
    ASSERT_TRUE(saveKitFile(root / "a.quorvanta", Kit()));
    // The second save goes over an existing file, so both creating and replacing are shown to
    // leave no temporary.
    ASSERT_TRUE(saveKitFile(root / "a.quorvanta", test::editedKit()));
    EXPECT_EQ(folderEntries(root.path), std::vector<std::string>{"a.quorvanta"});
    // Links planted under every temporary name one could guess from the process and a count of
    // saves neither stop a save nor lead it anywhere.
    std::ofstream(outside / "target") << "keep me";
    // The names use this process's own id, and 200 serial numbers reach well past the number of
    // saves made here.
    for (unsigned serial = 0; serial < 200; ++serial)
        fs::create_symlink(outside / "target",
                           root / (".quorvanta-save-" + std::to_string(::getpid()) + "-" + std::to_string(serial) + ".part"));
    EXPECT_TRUE(saveKitFile(root / "b.quorvanta", Kit()));
    EXPECT_EQ(fs::file_size(root / "b.quorvanta"), kKitBytesSize);
    // A save that opened one of the planted links for writing would have changed this file.
    EXPECT_EQ(content(outside / "target"), "keep me");
}

TEST(WholeFileReads, StopAtTheLimitAndReadOnlyRegularFiles) {
    test::TempFolder root;
    std::ofstream(root / "hundred", std::ios::binary) << std::string(100, 'a');
    // Three bytes are put in beforehand to show that a refused read leaves the caller's buffer as
    // it was.
    std::vector<unsigned char> bytes = {1, 2, 3};
    // The limit is inclusive: 100 bytes are too many for a limit of 99 and pass with a limit of
    // 100.
    EXPECT_EQ(readFile(root / "hundred", bytes, 99).error, FileError::TooLarge);
    EXPECT_EQ(bytes.size(), 3u);
    ASSERT_TRUE(readFile(root / "hundred", bytes, 100).ok());
    EXPECT_EQ(bytes.size(), 100u);
    EXPECT_EQ(readFile(root.path.string(), bytes).error, FileError::IsFolder);
    EXPECT_EQ(readFile(root / "missing", bytes).error, FileError::Missing);

    // A pipe nobody writes to is refused at once, never waited on.
    const std::string fifo = root / "f.quorvanta";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A plain open for reading would block here until a writer came, so the kind of file has to be
    // settled without waiting.
    const FileResult fromFifo = readFile(fifo, bytes);
    EXPECT_EQ(fromFifo.error, FileError::NotRegular);
    EXPECT_EQ(fromFifo.reason(), "it is a named pipe (FIFO), not a file");
    Kit kit = test::editedKit();
    EXPECT_FALSE(loadKitFile(fifo, kit));
    // The size still comes from the last good read, so the folder, the missing file and the pipe
    // each left the buffer alone.
    EXPECT_EQ(bytes.size(), 100u);

    if (::geteuid() != 0) GTEST_SKIP() << "making device nodes needs root; the pipe case ran";
    ASSERT_TRUE(makeDevice(root / "zero", 5));
    EXPECT_EQ(readFile(root / "zero", bytes, 1 << 20).reason(), "it is a device, not a file")
        << "an endless device is refused, not read for ever";
}

TEST(PrintedPaths, KeepTheWholeLineAndRefuseLineBreaks) {
    // One newline at the end is removed; what remains must be an absolute path without line breaks
    // or zero bytes, or the result is empty. A second newline is therefore refused, not trimmed.
    // The last case passes a length of 13 because a string built from the bare literal would stop
    // at the zero byte.
    const struct {
        std::string output, path;
    } cases[] = {
        {"/home/me/Kit.quorvanta\n", "/home/me/Kit.quorvanta"},
        {"/home/me/Kit.quorvanta", "/home/me/Kit.quorvanta"},
        {"/home/me/two words/ünïcode kit.quorvanta\n", "/home/me/two words/ünïcode kit.quorvanta"},
        {"/home/me/a\nb.quorvanta\n", ""},  // would have been cut to "/home/me/a"
        {"/home/me/a\rb.quorvanta\n", ""},
        {"/home/me/kit\n\n", ""},
        {"relative/kit\n", ""},
        {"\n", ""},
        {"", ""},
        {std::string("/home/me/k\0it\n", 13), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(printedPath(c.output), c.path) << c.output;
}

}  // namespace
}  // namespace qv
