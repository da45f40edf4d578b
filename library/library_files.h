// The user library: its folders, listing kits and sounds by category, kit and sound files.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "kit/kit.h"

namespace qv {

// One library entry, copied by value.
struct LibraryFile {
    std::string path;      // UTF-8 full path
    std::string name;      // file name without its extension
    std::string category;  // the category folder it is in; empty at the top level
};

constexpr const char* kKitExtension = ".quorvanta";
constexpr const char* kSoundExtension = ".quorpad";

// Folders of the library under the user's documents folder.
std::string kitsFolder(const std::string& documents);     // documents + "/Quorvanta/Kits"
std::string soundsFolder(const std::string& documents);   // documents + "/Quorvanta/Sounds"
std::string sharedFolder(const std::string& documents);   // documents + "/Quorvanta/Shared"
std::string exportsFolder(const std::string& documents);  // documents + "/Quorvanta/Exports"

// Main thread: the regular files (links followed) of `folder` whose extension is exactly
// `extension` (with its dot, case-sensitive), sorted by name as bytes, then those of each
// category subfolder (one level, folders sorted by bytes). Pipes, devices and sockets are
// never listed. A missing folder lists nothing.
std::vector<LibraryFile> libraryFiles(const std::string& folder, const char* extension);

// Main thread: the names of every subfolder of `folder` (empty ones too), sorted by bytes.
std::vector<std::string> libraryCategories(const std::string& folder);

// Every writer below takes `library`: empty for a path the user chose (a dialog, a command
// line), where links are followed; otherwise the library folder the file belongs in (the
// Kits, Sounds, Shared or Exports folder), and then a link below it that leads out of it,
// or anything there that is not a regular file, makes the write fail (see files/safe_file.h).

// Main thread: writes the kit bytes of `kit` safely (the old file survives any failure),
// creating missing folders. True only when the whole file was written.
bool saveKitFile(const std::string& path, const Kit& kit, const std::string& library = {});

// Main thread: reads a kit file holding kit bytes or kit text; false leaves `kit` untouched.
bool loadKitFile(const std::string& path, Kit& kit);

// Any thread: reads a kit file's content from memory: kit text when it starts with
// "QUORVANTA:", otherwise kit bytes. False leaves `kit` untouched.
bool loadKitFileData(const unsigned char* data, size_t size, Kit& kit);

// Main thread: writes a sound file, the kit bytes of the pad's carrier kit.
bool savePadFile(const std::string& path, const Pad& pad, const std::string& library = {});

// Main thread: reads a sound file; true only when its pad has a layer that is on, then
// `pad` becomes that pad (Note 60). False leaves `pad` untouched.
bool loadPadFile(const std::string& path, Pad& pad);

// Any thread: reads a sound file's content from memory, as loadPadFile.
bool loadPadFileData(const unsigned char* data, size_t size, Pad& pad);

// Main thread: where a kit is installed: `kits` (the Kits folder), then the safe category
// folder when there is a category, then the safe kit name with ".quorvanta".
std::string installPath(const std::string& kits, const Kit& kit, const std::string& category);

// Main thread: saves a kit into the library at its install path, replacing a kit of the
// same name; `kits` is its library folder. Returns the path, or an empty text when saving
// failed (a category folder that links out of the Kits folder included).
std::string installKit(const std::string& kits, const Kit& kit, const std::string& category);

}  // namespace qv
