// Files from outside: bounded reads of regular files only, and the one writer every saved file goes through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv {

// Largest file the library reads whole; larger files are refused rather than loaded.
constexpr size_t kMaxLibraryFileBytes = size_t{256} << 20;

// Why a read or a write did not happen.
enum class FileError {
    NoError,
    Missing,         // the path, or its folder, does not exist
    IsFolder,        // the path names a folder
    NotRegular,      // a pipe, device or socket where a file is read (or written inside a library)
    TooLarge,        // longer than the reader's limit
    OutsideLibrary,  // the path, or a link on its way, leads out of the library folder
    System,          // the system refused a step; `code` says why
};

struct FileResult {
    FileError error = FileError::NoError;
    int code = 0;       // the errno of the step that failed (System, Missing)
    unsigned kind = 0;  // the file type bits (S_IFMT) of what was found, for NotRegular
    bool ok() const { return error == FileError::NoError; }
    // Any thread: a short lower-case reason, "it is a named pipe (FIFO), not a file", "no space left on device".
    std::string reason() const;
};

// Main thread: reads a whole regular file of at most `limit` bytes (links followed). Pipes,
// devices and sockets are refused without waiting on them: the path is checked, opened
// non-blocking and checked again on the open file. `bytes` changes only on success.
FileResult readFile(const std::string& path, std::vector<unsigned char>& bytes, size_t limit = kMaxLibraryFileBytes);

// Where a write may go.
struct WritePlace {
    // Empty: a path the user gave (a command line, a dialog); links on it are followed.
    // Otherwise the folder the file belongs in (the Kits, Sounds, Shared or Exports folder): the
    // path must lie inside it, and a link below it (a category folder, the file itself) that
    // leads out of it is refused, as is anything there that is not a regular file. The folder's
    // own path may pass through links: that is where the user keeps the library.
    std::string library;
    // Creates the missing folders of the path first (only inside the library when one is set).
    bool makeFolders = false;
};

// Main thread: writes `size` bytes to `path`, the one way every file of the project is written.
// - A regular file, or a new name, is replaced atomically: the bytes go to a hidden temporary
//   (created exclusively under an unpredictable name and locked while written) in the same
//   folder, are flushed to the disk and renamed over the name, and the folder is flushed, so a
//   failure at any point leaves the old file whole and no temporary behind. The file keeps its
//   permissions (and owner, where allowed). Temporaries left by a save that died are removed
//   by the next save into their folder.
// - A device, pipe (FIFO) or the like is written into as a stream, and stays what it is.
// - A link is followed and its target written; the link stays.
FileResult writeFile(const std::string& path, const void* data, size_t size, const WritePlace& place = {});

// Main thread: a file written piece by piece that replaces a path the user gave as writeFile
// does: the pieces go to a hidden temporary beside it, and only commit() flushes it and renames
// it over the name. Until then the old file stays whole; a failed piece, abandon() or the end of
// the object without a commit removes the temporary.
class StreamedFile {
public:
    StreamedFile();
    ~StreamedFile();
    StreamedFile(const StreamedFile&) = delete;
    StreamedFile& operator=(const StreamedFile&) = delete;

    // Starts the temporary for `path` (links followed; with makeFolders its missing folders made).
    // NotRegular when the path is a device, pipe or the like, which writeFile writes as a stream.
    FileResult open(const std::string& path, bool makeFolders = false);
    bool isOpen() const { return open_ != nullptr; }
    // Appends `size` bytes.
    FileResult write(const void* data, size_t size);
    // Overwrites bytes written before (a header whose sizes are known only at the end).
    FileResult writeAt(uint64_t offset, const void* data, size_t size);
    // Flushes the file to the disk and renames it over the name; the file is closed either way.
    FileResult commit();
    void abandon();

private:
    struct Open;
    FileResult fail(int code);
    std::unique_ptr<Open> open_;
};

// Any thread: writes every byte to an open descriptor (standard output), retrying short writes.
FileResult writeAllTo(int fd, const void* data, size_t size);

// Any thread: true when `name` is a temporary of writeFile (".quorvanta-save-*.part").
bool isSaveTemporaryName(const std::string& name);

}  // namespace qv
