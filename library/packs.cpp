// Writing and reading pack files.
#include "library/packs.h"

#include <algorithm>

#include "files/safe_file.h"
#include "library/byte_io.h"
#include "library/kit_record.h"
#include "library/library_files.h"
#include "library/names.h"

namespace qv {

namespace {

// Packs several kits and their category name into one block of bytes and takes them out again. The
// block is a magic text, a length-prefixed category, a kit count and then length-prefixed kit
// entries. Saving loads the kit files, builds the whole block in memory and writes it in one go;
// loading reads the whole file and parses it from memory. Writer and reader share the same size
// limits, so these must change together.
constexpr char kPackMagic[] = "QVPACK1\n";
constexpr size_t kPackMagicBytes = 8;

// The category as stored: at most 200 bytes, never ending inside a UTF-8 character.
std::string storedCategory(const std::string& category) {
    if (category.size() <= kMaxPackCategoryBytes) return category;
    // The byte at `length` is the first one cut off; while it is a UTF-8 continuation byte, the
    // cut moves back. A three-byte character at 199 to 201 moves it from 200 to 199.
    size_t length = kMaxPackCategoryBytes;
    while (length > 0 && (static_cast<unsigned char>(category[length]) & 0xC0) == 0x80) --length;
    return category.substr(0, length);
}

}  // namespace

std::vector<unsigned char> packBytes(const std::string& category, const std::vector<Kit>& kits) {
    const std::string stored = storedCategory(category);
    const size_t count = std::min<size_t>(kits.size(), kMaxPackKits);
    Bytes out;
    // The 16 covers the magic (8) and the two 32-bit numbers for category length and kit count.
    out.reserve(16 + stored.size() + count * (4 + kKitBytesSize));
    appendRaw(out, kPackMagic, kPackMagicBytes);
    appendU32(out, static_cast<uint32_t>(stored.size()));
    appendRaw(out, stored.data(), stored.size());
    appendU32(out, static_cast<uint32_t>(count));
    for (size_t i = 0; i < count; ++i) {
        const Bytes entry = saveKitBytes(kits[i]);
        appendU32(out, static_cast<uint32_t>(entry.size()));
        appendRaw(out, entry.data(), entry.size());
    }
    return out;
}

bool savePackFile(const std::string& path, const std::string& category, const std::vector<std::string>& kitPaths,
                  const std::string& library) {
    std::vector<Kit> kits;
    for (const std::string& kitPath : kitPaths) {
        Kit kit;
        if (loadKitFile(kitPath, kit)) kits.push_back(kit);
    }
    // Too many kits are refused here because packBytes would silently drop those past the limit.
    if (kits.empty() || kits.size() > kMaxPackKits) return false;
    const Bytes bytes = packBytes(category, kits);
    return writeFile(path, bytes.data(), bytes.size(), {library, true}).ok();
}

bool readPack(const unsigned char* data, size_t size, std::string& category, std::vector<Kit>& kits) {
    if (data == nullptr || size < 16 || std::memcmp(data, kPackMagic, kPackMagicBytes) != 0) return false;
    ByteCursor in{data, size, kPackMagicBytes};
    uint32_t categoryBytes = 0;
    const unsigned char* name = nullptr;
    uint32_t count = 0;
    if (!in.u32(categoryBytes) || categoryBytes > kMaxPackCategoryBytes || !in.take(categoryBytes, name) ||
        !in.u32(count) || count > kMaxPackKits)
        return false;
    // The stored category has no terminator, so its length is given; an empty one becomes "Kit".
    category = safeName(std::string(reinterpret_cast<const char*>(name), categoryBytes).c_str());

    bool complete = true;
    // Kits are appended to what the caller already holds, so success is measured against this
    // starting count.
    const size_t before = kits.size();
    Kit kit;  // one reader's kit for every entry: each read replaces it whole or leaves it
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t entryBytes = 0;
        const unsigned char* entry = nullptr;
        if (!in.u32(entryBytes) || !in.take(entryBytes, entry)) {
            complete = false;
            break;
        }
        // The cursor is already past this entry, so one that does not load is skipped without
        // losing the place of the next.
        if (loadKitBytes(kit, entry, entryBytes)) kits.push_back(kit);
    }
    return complete && kits.size() > before;
}

bool loadPackFile(const std::string& path, std::string& category, std::vector<Kit>& kits) {
    std::vector<unsigned char> bytes;
    if (!readFile(path, bytes).ok()) return false;
    return readPack(bytes.data(), bytes.size(), category, kits);
}

}  // namespace qv
