// Library folders, category listing, kit files and sound files.
#include "library/library_files.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "files/safe_file.h"
#include "library/kit_record.h"
#include "library/kit_text.h"
#include "library/names.h"

namespace qv {

namespace fs = std::filesystem;

// Finds, reads and writes the kits and sounds a user keeps as files. Listing scans a folder and
// then its direct subfolders, whose names serve as categories. Saving turns a kit into kit bytes
// and hands them to the safe file writer; a sound takes the same path after its pad is wrapped in
// a carrier kit. Loading reads the file into memory first, so files and in-memory content share
// one parser. No state is kept between calls.
std::string kitsFolder(const std::string& documents) { return documents + "/Quorvanta/Kits"; }
std::string soundsFolder(const std::string& documents) { return documents + "/Quorvanta/Sounds"; }
std::string sharedFolder(const std::string& documents) { return documents + "/Quorvanta/Shared"; }
std::string exportsFolder(const std::string& documents) { return documents + "/Quorvanta/Exports"; }

namespace {

// One folder's files with the extension, and (when asked) its subfolders.
void scanFolder(const fs::path& folder, const std::string& extension, const std::string& category,
                std::vector<LibraryFile>& files, std::vector<fs::path>* subfolders) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    // Marks where this folder's entries begin, so the sort below leaves the folders already listed
    // in their place.
    const size_t first = files.size();
    // The error-code forms keep a missing or unreadable folder from throwing; if a step fails, the
    // entries found so far are kept.
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const fs::directory_entry& entry = *it;
        std::error_code kindError;
        if (entry.is_directory(kindError)) {
            if (subfolders != nullptr) subfolders->push_back(entry.path());
            // A folder is never listed as a file, even when its name ends in the wanted extension.
            continue;
        }
        const fs::path& path = entry.path();
        // A file named just ".quorpad" has an empty extension by the rules of std::filesystem, so
        // it is not listed. The link is followed here, and a dangling one fails the test.
        if (path.extension().string() != extension || !entry.is_regular_file(kindError)) continue;
        files.push_back({path.string(), path.stem().string(), category});
    }
    std::sort(files.begin() + static_cast<std::ptrdiff_t>(first), files.end(),
              [](const LibraryFile& a, const LibraryFile& b) { return a.name < b.name; });
}

bool saveBytes(const std::string& path, const std::vector<unsigned char>& bytes, const std::string& library) {
    return writeFile(path, bytes.data(), bytes.size(), {library, true}).ok();
}

bool hasLayerOn(const Pad& pad) {
    for (const Sound& layer : pad.layers)
        if (layer[LayerField::On] > 0.5f) return true;
    return false;
}

}  // namespace

std::vector<LibraryFile> libraryFiles(const std::string& folder, const char* extension) {
    std::vector<LibraryFile> files;
    // A null extension becomes empty, which matches only files without one.
    const std::string wanted = extension != nullptr ? extension : "";
    std::vector<fs::path> categories;
    scanFolder(folder, wanted, std::string(), files, &categories);
    std::sort(categories.begin(), categories.end(),
              [](const fs::path& a, const fs::path& b) { return a.string() < b.string(); });
    // Passing no subfolder list stops the scan one level down.
    for (const fs::path& category : categories)
        scanFolder(category, wanted, category.filename().string(), files, nullptr);
    return files;
}

std::vector<std::string> libraryCategories(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        std::error_code kindError;
        if (it->is_directory(kindError)) names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool saveKitFile(const std::string& path, const Kit& kit, const std::string& library) {
    return saveBytes(path, saveKitBytes(kit), library);
}

bool loadKitFileData(const unsigned char* data, size_t size, Kit& kit) {
    static constexpr char kPrefix[] = "QUORVANTA:";
    // The prefix is 10 characters, so 11 bytes means at least one character follows it. It must
    // open the data: text with a leading space goes to the byte reader, which refuses it for
    // lacking the record tag.
    if (data != nullptr && size >= 11 && std::memcmp(data, kPrefix, 10) == 0)
        return kitFromText(std::string(reinterpret_cast<const char*>(data), size), kit);
    return loadKitBytes(kit, data, size);
}

bool loadKitFile(const std::string& path, Kit& kit) {
    std::vector<unsigned char> bytes;
    if (!readFile(path, bytes).ok()) return false;
    return loadKitFileData(bytes.data(), bytes.size(), kit);
}

bool savePadFile(const std::string& path, const Pad& pad, const std::string& library) {
    return saveKitFile(path, carrierKit(pad), library);
}

bool loadPadFileData(const unsigned char* data, size_t size, Pad& pad) {
    Kit kit;
    // Parsing goes into a local kit, so a failed load or a silent pad leaves the caller's pad as
    // it was.
    if (!loadKitFileData(data, size, kit) || !hasLayerOn(kit.pads[0])) return false;
    pad = kit.pads[0];
    return true;
}

bool loadPadFile(const std::string& path, Pad& pad) {
    std::vector<unsigned char> bytes;
    return readFile(path, bytes).ok() && loadPadFileData(bytes.data(), bytes.size(), pad);
}

std::string installPath(const std::string& kits, const Kit& kit, const std::string& category) {
    // The extra zero byte ends the name even if the kit's own array is full.
    char name[sizeof kit.name + 1] = {};
    std::memcpy(name, kit.name, sizeof kit.name);
    std::string path = kits;
    if (!category.empty()) path.append("/").append(safeName(category.c_str()));
    return path.append("/").append(safeName(name)).append(kKitExtension);
}

std::string installKit(const std::string& kits, const Kit& kit, const std::string& category) {
    const std::string path = installPath(kits, kit, category);
    // The Kits folder goes along as the library, so the writer's link checks apply below it.
    return saveKitFile(path, kit, kits) ? path : std::string();
}

}  // namespace qv
