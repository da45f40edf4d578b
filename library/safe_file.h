// Whole-file reading with a size bound, and writing that never leaves a half-written file.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qv {

// Largest file the library reads whole; larger files are refused rather than loaded.
constexpr size_t kMaxLibraryFileBytes = size_t{256} << 20;

// Main thread: reads a whole file of at most `limit` bytes; false when it cannot be opened
// or read, or is longer. `bytes` is only changed on success.
bool readWholeFile(const std::string& path, std::vector<unsigned char>& bytes,
                   size_t limit = kMaxLibraryFileBytes);

// Main thread: replaces `path` with `size` bytes. The bytes go to a temporary file in the
// same folder, are flushed to the disk and renamed over the destination, so whatever
// stops the write (a full disk, a crash, a power cut) leaves the old file whole. An existing
// file keeps its permissions; a symbolic link keeps pointing at the file it names.
// True only when every step succeeded.
bool writeFileSafely(const std::string& path, const void* data, size_t size);

}  // namespace qv
