// Bounded reads of regular files, and the writer: atomic replacement, streams into devices, links checked.
#include "files/safe_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxLinks = 40;         // the kernel's own limit on a chain of links
constexpr time_t kStaleSeconds = 60;  // an unlocked temporary this old belongs to a save that died
constexpr size_t kReadChunk = size_t{1} << 16;
constexpr char kTempPrefix[] = ".quorvanta-save-";
constexpr char kTempSuffix[] = ".part";

// A file descriptor closed when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Closes with the result: some file systems report a failed write only here.
    int close() {
        const int fd = release();
        return fd >= 0 ? ::close(fd) : 0;
    }

private:
    int fd_;
};

FileResult fromErrno(int code) {
    if (code == ENOENT || code == ENOTDIR) return {FileError::Missing, code, 0};
    if (code == EISDIR) return {FileError::IsFolder, code, 0};
    return {FileError::System, code, 0};
}

FileResult notRegular(mode_t mode) { return {FileError::NotRegular, 0, static_cast<unsigned>(mode & S_IFMT)}; }

FileResult outsideLibrary() { return {FileError::OutsideLibrary, 0, 0}; }

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool isFolderName(const std::string& name) { return name.empty() || name == "." || name == ".."; }

// The text of a link, or empty when it cannot be read.
std::string linkText(int folder, const char* name) {
    std::string text(256, '\0');
    for (;;) {
        const ssize_t length = ::readlinkat(folder, name, text.data(), text.size());
        if (length < 0) return {};
        if (static_cast<size_t>(length) < text.size()) {
            text.resize(static_cast<size_t>(length));
            return text;
        }
        if (text.size() >= 65536) return {};
        text.resize(text.size() * 2);
    }
}

// The name a chain of links ends at (the path itself when it is no link); false for a loop.
bool endOfLinks(const std::string& path, std::string& end) {
    std::string current = path;
    for (int hop = 0; hop < kMaxLinks; ++hop) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            end = current;
            return true;
        }
        const std::string text = linkText(AT_FDCWD, current.c_str());
        if (text.empty()) return false;
        current = text[0] == '/' ? text : (fs::path(current).parent_path() / text).string();
    }
    return false;
}

// True when the folder open on `folder` is `top` or lies somewhere below it.
bool folderIsInside(int folder, const struct stat& top) {
    Descriptor current(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    for (int depth = 0; current && depth < 4096; ++depth) {
        struct stat here {};
        if (::fstat(current.get(), &here) != 0) return false;
        if (sameFile(here, top)) return true;
        Descriptor parent(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat above {};
        if (!parent || ::fstat(parent.get(), &above) != 0 || sameFile(above, here)) return false;
        current = std::move(parent);
    }
    return false;
}

bool writeEvery(int fd, const unsigned char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (written == 0) {
            errno = EIO;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

std::atomic<unsigned> gTempSerial{0};

// A name no other save (nor anyone guessing) picks: process, serial and 64 random bits.
std::string temporaryName() {
    uint64_t random = 0;
    if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        random = static_cast<uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(now.tv_sec) ^
                 reinterpret_cast<uintptr_t>(&random);
    }
    char text[96];
    std::snprintf(text, sizeof text, "%s%ld-%u-%016llx%s", kTempPrefix, static_cast<long>(::getpid()),
                  gTempSerial.fetch_add(1), static_cast<unsigned long long>(random), kTempSuffix);
    return text;
}

// Removes the temporaries of saves into this folder that died: ours by name and owner, old,
// and not locked (a save holds the lock on its temporary until the rename).
void removeStaleTemporaries(int folder) {
    DIR* listing = ::fdopendir(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (listing == nullptr) return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing))
        if (isSaveTemporaryName(entry->d_name)) names.emplace_back(entry->d_name);
    ::closedir(listing);
    const time_t now = ::time(nullptr);
    for (const std::string& name : names) {
        struct stat named {};
        if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
            named.st_uid != ::geteuid() || now - named.st_mtime < kStaleSeconds)
            continue;
        Descriptor file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!file || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
        struct stat opened {};
        if (::fstat(file.get(), &opened) == 0 && sameFile(opened, named)) ::unlinkat(folder, name.c_str(), 0);
    }
}

// Creates the hidden temporary that replaces `name` in the open folder, locked and with the old
// file's permissions and owner: the first step of an atomic replacement.
FileResult createTemporary(int folder, const std::string& name, std::string& temp, Descriptor& file) {
    if (isFolderName(name)) return {FileError::IsFolder, EISDIR, 0};
    removeStaleTemporaries(folder);
    struct stat existing {};
    const bool exists = ::fstatat(folder, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode);
    if (!exists && ::fstatat(folder, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(existing.st_mode))
        return {FileError::IsFolder, EISDIR, 0};
    // A file its owner made read-only is not replaced behind their back.
    if (exists && ::faccessat(folder, name.c_str(), W_OK, AT_EACCESS) != 0) return fromErrno(errno);

    // Created with the old file's permissions at most, so the new file is never more open than the old.
    const mode_t mode = exists ? (existing.st_mode & 0777) : 0666;
    for (int attempt = 0; attempt < 100 && !file; ++attempt) {
        temp = temporaryName();
        file = Descriptor(::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!file && errno != EEXIST) return fromErrno(errno);
    }
    if (!file) return fromErrno(EEXIST);
    // Held until the rename: a later save into this folder sees that the temporary is in use.
    ::flock(file.get(), LOCK_EX);
    if (exists) {
        if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid())
            (void)!::fchown(file.get(), existing.st_uid, existing.st_gid);
        (void)::fchmod(file.get(), existing.st_mode & 07777);
    }
    return {};
}

FileResult abandonTemporary(int folder, const std::string& temp, int code) {
    ::unlinkat(folder, temp.c_str(), 0);
    return FileResult{FileError::System, code, 0};
}

// The last step: the written temporary is flushed to the disk and renamed over `name`, and the
// folder is flushed; on a failure the temporary goes and the old file stays.
FileResult commitTemporary(int folder, const std::string& temp, const std::string& name, Descriptor& file) {
    if (::fsync(file.get()) != 0) return abandonTemporary(folder, temp, errno);
    if (::renameat(folder, temp.c_str(), folder, name.c_str()) != 0) return abandonTemporary(folder, temp, errno);
    file.reset();
    ::fsync(folder);
    return {};
}

// Replaces `name` in the open folder atomically: temporary, fsync, rename, fsync of the folder.
FileResult replaceIn(int folder, const std::string& name, const void* data, size_t size) {
    std::string temp;
    Descriptor file;
    const FileResult made = createTemporary(folder, name, temp, file);
    if (!made.ok()) return made;
    if (!writeEvery(file.get(), static_cast<const unsigned char*>(data), size))
        return abandonTemporary(folder, temp, errno);
    return commitTemporary(folder, temp, name, file);
}

// Writes into a device or pipe as a stream. `changed` is set when the path turned out to be a
// regular file by the time it was opened, which must be replaced instead.
FileResult writeStream(const std::string& path, mode_t kind, bool truncate, const void* data, size_t size,
                       bool& changed) {
    changed = false;
    if (S_ISSOCK(kind)) return notRegular(kind);
    Descriptor file(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (truncate ? O_TRUNC : 0)));
    if (!file) return fromErrno(errno);
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0) return fromErrno(errno);
    if (S_ISREG(opened.st_mode) && !truncate) {
        changed = true;
        return {};
    }
    if (!writeEvery(file.get(), static_cast<const unsigned char*>(data), size)) return fromErrno(errno);
    if (file.close() != 0) return fromErrno(errno);
    return {};
}

FileResult replaceAt(const std::string& target, const void* data, size_t size) {
    const fs::path path(target);
    const std::string name = path.filename().string();
    if (isFolderName(name)) return {FileError::IsFolder, EISDIR, 0};
    const std::string parent = path.parent_path().empty() ? std::string(".") : path.parent_path().string();
    Descriptor folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return fromErrno(errno);
    return replaceIn(folder.get(), name, data, size);
}

// A path the user gave: links followed, devices and pipes written as streams.
FileResult writeGivenPath(const std::string& path, const void* data, size_t size, bool makeFolders) {
    if (makeFolders) {
        std::error_code error;
        const fs::path parent = fs::path(path).parent_path();
        if (!parent.empty()) fs::create_directories(parent, error);
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct stat info {};
        std::string end;
        if (::stat(path.c_str(), &info) != 0) {
            if (errno != ENOENT) return fromErrno(errno);
            // Nothing there yet, or a link to a name not made yet: the end of the links is created.
            if (!endOfLinks(path, end)) return fromErrno(ELOOP);
            return replaceAt(end, data, size);
        }
        if (S_ISDIR(info.st_mode)) return {FileError::IsFolder, EISDIR, 0};
        bool changed = false;
        if (!S_ISREG(info.st_mode)) {
            const FileResult result = writeStream(path, info.st_mode, false, data, size, changed);
            if (!changed) return result;
            continue;
        }
        if (!endOfLinks(path, end)) return fromErrno(ELOOP);
        struct stat named {};
        if (::lstat(end.c_str(), &named) == 0 && S_ISREG(named.st_mode) && sameFile(named, info))
            return replaceAt(end, data, size);
        // A link only the kernel resolves (/dev/stdout open on a deleted file): written as a stream.
        return writeStream(path, info.st_mode, true, data, size, changed);
    }
    return fromErrno(EAGAIN);
}

// A path inside a library folder: every folder on the way, and every link, must stay inside it.
FileResult writeInLibrary(const std::string& path, const void* data, size_t size, const WritePlace& place) {
    std::error_code error;
    if (place.makeFolders) fs::create_directories(place.library, error);
    Descriptor top(::open(place.library.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top) return fromErrno(errno);
    struct stat topInfo {};
    if (::fstat(top.get(), &topInfo) != 0) return fromErrno(errno);

    const fs::path full = fs::absolute(path, error).lexically_normal();
    const fs::path base = fs::absolute(place.library, error).lexically_normal();
    if (error) return fromErrno(error.value());
    const fs::path relative = full.lexically_relative(base);
    std::vector<std::string> parts;
    for (const fs::path& part : relative) parts.push_back(part.string());
    if (parts.empty() || parts[0] == ".." || parts[0] == ".") return outsideLibrary();
    if (parts.back().empty()) return {FileError::IsFolder, EISDIR, 0};

    Descriptor folder(::fcntl(top.get(), F_DUPFD_CLOEXEC, 0));
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const char* part = parts[i].c_str();
        Descriptor next(::openat(folder.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next && errno == ENOENT && place.makeFolders) {
            if (::mkdirat(folder.get(), part, 0777) != 0 && errno != EEXIST) return fromErrno(errno);
            next = Descriptor(::openat(folder.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
        if (!next && (errno == ELOOP || errno == ENOTDIR)) {
            // A link to a folder: allowed while it stays inside the library.
            next = Descriptor(::openat(folder.get(), part, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (next && !folderIsInside(next.get(), topInfo)) return outsideLibrary();
        }
        if (!next) return fromErrno(errno);
        folder = std::move(next);
    }

    std::string name = parts.back();
    for (int hop = 0; hop < kMaxLinks; ++hop) {
        struct stat info {};
        if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) return fromErrno(errno);
            return replaceIn(folder.get(), name, data, size);
        }
        if (S_ISDIR(info.st_mode)) return {FileError::IsFolder, EISDIR, 0};
        if (S_ISREG(info.st_mode)) return replaceIn(folder.get(), name, data, size);
        if (!S_ISLNK(info.st_mode)) return notRegular(info.st_mode);
        // A link to a file: its target is written when it lies inside the library too.
        const std::string text = linkText(folder.get(), name.c_str());
        if (text.empty()) return fromErrno(EINVAL);
        const fs::path target(text);
        const std::string leaf = target.filename().string();
        if (isFolderName(leaf)) return {FileError::IsFolder, EISDIR, 0};
        const std::string parent = target.parent_path().string();
        Descriptor next(parent.empty() ? ::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0)
                                       : ::openat(folder.get(), parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!next) return fromErrno(errno);
        if (!folderIsInside(next.get(), topInfo)) return outsideLibrary();
        folder = std::move(next);
        name = leaf;
    }
    return fromErrno(ELOOP);
}

}  // namespace

std::string FileResult::reason() const {
    switch (error) {
        case FileError::NoError: return {};
        case FileError::Missing: return "no such file or folder";
        case FileError::IsFolder: return "it is a folder";
        case FileError::TooLarge: return "it is too large";
        case FileError::OutsideLibrary: return "a link in the library leads outside it";
        case FileError::NotRegular:
            if (kind == S_IFIFO) return "it is a named pipe (FIFO), not a file";
            if (kind == S_IFCHR || kind == S_IFBLK) return "it is a device, not a file";
            if (kind == S_IFSOCK) return "it is a socket, not a file";
            return "it is not a regular file";
        case FileError::System: break;
    }
    std::string text = std::strerror(code);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || text[1] < 'A' || text[1] > 'Z'))
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

FileResult readFile(const std::string& path, std::vector<unsigned char>& bytes, size_t limit) {
    if (path.empty()) return fromErrno(ENOENT);
    // Checked before opening, so that no device is even opened, and again on the open file.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return fromErrno(errno);
    if (S_ISDIR(info.st_mode)) return {FileError::IsFolder, EISDIR, 0};
    if (!S_ISREG(info.st_mode)) return notRegular(info.st_mode);
    if (static_cast<uint64_t>(info.st_size) > limit) return {FileError::TooLarge, EFBIG, 0};
    Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file) return fromErrno(errno);
    if (::fstat(file.get(), &info) != 0) return fromErrno(errno);
    if (S_ISDIR(info.st_mode)) return {FileError::IsFolder, EISDIR, 0};
    if (!S_ISREG(info.st_mode)) return notRegular(info.st_mode);
    if (static_cast<uint64_t>(info.st_size) > limit) return {FileError::TooLarge, EFBIG, 0};

    // The measured size and one byte more, which shows a file that grew since; then on in chunks
    // to the end, never past the limit.
    std::vector<unsigned char> content(static_cast<size_t>(info.st_size) + 1);
    size_t at = 0;
    for (;;) {
        if (at == content.size()) {
            if (at > limit) return {FileError::TooLarge, EFBIG, 0};
            content.resize(std::min(at + kReadChunk, limit + 1));
        }
        const ssize_t got = ::read(file.get(), content.data() + at, content.size() - at);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fromErrno(errno);
        }
        if (got == 0) break;
        at += static_cast<size_t>(got);
    }
    if (at > limit) return {FileError::TooLarge, EFBIG, 0};
    content.resize(at);
    bytes = std::move(content);
    return {};
}

FileResult writeFile(const std::string& path, const void* data, size_t size, const WritePlace& place) {
    if (path.empty()) return fromErrno(ENOENT);
    if (data == nullptr && size > 0) return fromErrno(EINVAL);
    if (place.library.empty()) return writeGivenPath(path, data, size, place.makeFolders);
    return writeInLibrary(path, data, size, place);
}

FileResult writeAllTo(int fd, const void* data, size_t size) {
    if (data == nullptr && size > 0) return fromErrno(EINVAL);
    if (!writeEvery(fd, static_cast<const unsigned char*>(data), size)) return fromErrno(errno);
    return {};
}

// --- StreamedFile ---

struct StreamedFile::Open {
    Descriptor folder;
    Descriptor file;
    std::string temp, name;
};

StreamedFile::StreamedFile() = default;

StreamedFile::~StreamedFile() { abandon(); }

FileResult StreamedFile::open(const std::string& path, bool makeFolders) {
    abandon();
    if (path.empty()) return fromErrno(ENOENT);
    if (makeFolders) {
        std::error_code error;
        const fs::path parent = fs::path(path).parent_path();
        if (!parent.empty()) fs::create_directories(parent, error);
    }
    // The same destinations as writeFile: a new name (the end of its links) or a regular file.
    std::string end;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno != ENOENT) return fromErrno(errno);
        if (!endOfLinks(path, end)) return fromErrno(ELOOP);
    } else {
        if (S_ISDIR(info.st_mode)) return {FileError::IsFolder, EISDIR, 0};
        if (!S_ISREG(info.st_mode)) return notRegular(info.st_mode);
        if (!endOfLinks(path, end)) return fromErrno(ELOOP);
        struct stat named {};
        // A link only the kernel resolves: such a file is written whole by writeFile.
        if (::lstat(end.c_str(), &named) != 0 || !S_ISREG(named.st_mode) || !sameFile(named, info))
            return notRegular(0);
    }
    const fs::path target(end);
    auto open = std::make_unique<Open>();
    open->name = target.filename().string();
    if (isFolderName(open->name)) return {FileError::IsFolder, EISDIR, 0};
    const std::string parent = target.parent_path().empty() ? std::string(".") : target.parent_path().string();
    open->folder = Descriptor(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!open->folder) return fromErrno(errno);
    const FileResult made = createTemporary(open->folder.get(), open->name, open->temp, open->file);
    if (!made.ok()) return made;
    open_ = std::move(open);
    return {};
}

FileResult StreamedFile::write(const void* data, size_t size) {
    if (!open_) return fromErrno(EBADF);
    if (!writeEvery(open_->file.get(), static_cast<const unsigned char*>(data), size)) return fail(errno);
    return {};
}

FileResult StreamedFile::writeAt(uint64_t offset, const void* data, size_t size) {
    if (!open_) return fromErrno(EBADF);
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t written = ::pwrite(open_->file.get(), bytes, size, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return fail(written < 0 ? errno : EIO);
        bytes += written;
        offset += static_cast<uint64_t>(written);
        size -= static_cast<size_t>(written);
    }
    return {};
}

FileResult StreamedFile::commit() {
    if (!open_) return fromErrno(EBADF);
    const std::unique_ptr<Open> open = std::move(open_);
    return commitTemporary(open->folder.get(), open->temp, open->name, open->file);
}

void StreamedFile::abandon() {
    if (open_) ::unlinkat(open_->folder.get(), open_->temp.c_str(), 0);
    open_.reset();
}

FileResult StreamedFile::fail(int code) {
    abandon();
    return {FileError::System, code, 0};
}

bool isSaveTemporaryName(const std::string& name) {
    const size_t prefix = sizeof kTempPrefix - 1, suffix = sizeof kTempSuffix - 1;
    if (name.size() < prefix + suffix + 3 || name.compare(0, prefix, kTempPrefix) != 0 ||
        name.compare(name.size() - suffix, suffix, kTempSuffix) != 0)
        return false;
    const std::string middle = name.substr(prefix, name.size() - prefix - suffix);
    // process-serial, and (from writers that lock their temporaries) -random in 16 hex digits
    size_t at = 0;
    auto digits = [&](size_t least, size_t most, bool hex) {
        const size_t start = at;
        while (at < middle.size() && at - start < most &&
               (std::isdigit(static_cast<unsigned char>(middle[at])) || (hex && middle[at] >= 'a' && middle[at] <= 'f')))
            ++at;
        return at - start >= least;
    };
    if (!digits(1, 10, false) || at >= middle.size() || middle[at++] != '-' || !digits(1, 10, false)) return false;
    if (at == middle.size()) return true;
    return middle[at++] == '-' && digits(16, 16, true) && at == middle.size();
}

}  // namespace qv
