// Bounded whole-file reads and crash-safe file replacement (temporary file, fsync, rename).
#include "library/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>

namespace qv {

// Reads whole files into memory up to a limit and replaces files in one step. The reader collects
// chunks in its own buffer and hands them over only at the end. The writer fills a new file beside
// the target, syncs it, renames it over the target and then syncs the folder. That order matters:
// a rename before the data is on disk could leave a damaged file after a power cut.
bool readWholeFile(const std::string& path, std::vector<unsigned char>& bytes, size_t limit) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::vector<unsigned char> content;
    // Read in chunks so a device or pipe without a size still stops at the limit.
    constexpr size_t kChunk = 1 << 16;
    for (;;) {
        const size_t at = content.size();
        // A file of exactly `limit` bytes passes, as one more read is needed to find its end.
        // Going over ends the loop with at most one extra chunk held.
        if (at > limit) return false;
        content.resize(at + kChunk);
        in.read(reinterpret_cast<char*>(content.data() + at), static_cast<std::streamsize>(kChunk));
        const auto got = static_cast<size_t>(in.gcount());
        content.resize(at + got);
        // A short last read sets the fail bit along with the end bit, so the end must be tested
        // first.
        if (in.eof()) break;
        if (!in) return false;
    }
    if (in.bad() || content.size() > limit) return false;
    bytes = std::move(content);
    return true;
}

namespace {

bool writeAll(int fd, const unsigned char* data, size_t size) {
    while (size > 0) {
        // A write may take only part of the data, so the loop goes on from where it stopped.
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Makes a rename inside `folder` durable.
void syncFolder(const std::filesystem::path& folder) {
    // A bare file name has an empty parent path, which stands for the current folder.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Keeps the temporary names of one process apart; the process id in the name separates processes.
std::atomic<unsigned> gTempSerial{0};

}  // namespace

bool writeFileSafely(const std::string& path, const void* data, size_t size) {
    namespace fs = std::filesystem;
    if (path.empty() || (data == nullptr && size > 0)) return false;
    std::error_code error;
    fs::path target(path);
    if (fs::is_symlink(target, error)) {
        // Renaming over the link would replace the link itself, so the file it points to becomes
        // the target.
        const fs::path resolved = fs::canonical(target, error);
        if (!error) target = resolved;
    }
    if (fs::is_directory(target, error)) return false;
    const fs::path folder = target.parent_path();

    // Hidden, and with an extension no listing looks for, so a leftover is never taken for a kit.
    fs::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        // Being in the target's folder keeps the rename within one file system, where it can
        // replace the file atomically.
        temp = folder / (".quorvanta-save-" + std::to_string(::getpid()) + "-" +
                         std::to_string(gTempSerial.fetch_add(1)) + ".part");
        // O_EXCL refuses a name already in use; the next attempt then takes a new serial, while
        // other errors end at once.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;

    struct stat existing {};
    bool ok = true;
    // With no existing file, the mode stays 0666 less the umask.
    if (::stat(target.c_str(), &existing) == 0) ok = ::fchmod(fd, existing.st_mode & 07777) == 0;
    ok = ok && writeAll(fd, static_cast<const unsigned char*>(data), size);
    ok = ok && ::fsync(fd) == 0;
    // The close comes first in the expression so that it runs even after an earlier step failed.
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    syncFolder(folder);
    return true;
}

}  // namespace qv
