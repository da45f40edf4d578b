// Pack files: a whole category of kits in one file ("QVPACK1").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kit/kit.h"

namespace qv {

constexpr size_t kMaxPackCategoryBytes = 200;
constexpr uint32_t kMaxPackKits = 2000;

// Any thread: the bytes of a pack holding `kits` under `category`. The category is cut to
// 200 bytes (at a UTF-8 character boundary) and at most the first 2000 kits are stored, so
// every pack written can be read back.
std::vector<unsigned char> packBytes(const std::string& category, const std::vector<Kit>& kits);

// Main thread: writes a pack of the kit files in `kitPaths` (files that do not load are
// skipped; kit text files are stored as kit bytes), safely, creating missing folders.
// False, writing nothing, when no kit loaded or more than 2000 did. `library` as for
// saveKitFile (the Shared folder for "Share this category").
bool savePackFile(const std::string& path, const std::string& category, const std::vector<std::string>& kitPaths,
                  const std::string& library = {});

// Any thread: reads pack bytes. Entries that are not kits are skipped; a pack cut short
// keeps the kits read so far but reports false. True when at least one kit was read.
// `category` becomes the safe category name once the header has been read.
bool readPack(const unsigned char* data, size_t size, std::string& category, std::vector<Kit>& kits);

// Main thread: reads a pack file, as readPack.
bool loadPackFile(const std::string& path, std::string& category, std::vector<Kit>& kits);

}  // namespace qv
