// Finding what a command line names: kits (factory or file), grooves, pads, styles, and what a file is.
#pragma once

#include <cstddef>
#include <string>

#include "kit/factory_kits.h"
#include "kit/kit.h"

namespace qv::cli {

struct KitChoice {
    Kit kit;
    int factoryIndex = -1;     // the factory kit it is (by name and kind), -1 for none
    std::string source;        // "factory kit 'House'" or "kit file 'path'"
    PadCategories categories;  // category words, known for factory kits only
    bool hasCategories = false;
    std::string warning;       // something the user should know about a kit file that loaded
};

// Main thread of the tool. A factory kit by name (exactly, then ignoring case) or by index
// 0..22, else a kit file (kit bytes or kit text). Unknown names are usage errors that name the
// closest kits; missing, unreadable and foreign files are failures that say what the file is not.
KitChoice resolveKit(const std::string& spec);
// Main thread of the tool: prints the kit's warning to standard error unless quiet.
void warnAbout(const KitChoice& choice, bool quiet);

// Main thread of the tool: a groove id from a name (exactly, then ignoring case) or an id.
int resolveGroove(const std::string& spec);

// Main thread of the tool: a pad index from a place "A1".."D16" or a pad name of the kit.
int resolvePad(const Kit& kit, const std::string& spec, const std::string& command);

// Main thread of the tool: a groove style 0..22 from its number or its factory kit's name.
int resolveStyle(const std::string& spec, const std::string& command);

// The place of a pad, "A1" .. "D16".
std::string padPlace(int pad);

// What a file's first bytes say it is, for messages: "a MIDI file", "a WAV file", "an empty file" ...
std::string describeContent(const unsigned char* data, size_t size);

// Main thread of the tool: reads a whole input file of at most `limit` bytes or raises a failure
// that says why (missing, a folder, a pipe or device, not readable, too large) at once, without
// waiting on a pipe. `what` names it: "kit file".
std::string readInputFile(const std::string& path, const std::string& what, size_t limit);

// The absolute, normalised form of a path, for messages.
std::string absolutePath(const std::string& path);

// Main thread of the tool: refuses an output path that is a folder, whose folder is missing, whose
// name is too long or that the system will not let the tool write (see checkWritable), and "-"
// (standard output) unless the command can write there.
void checkOutputPath(const std::string& path, const std::string& option, const std::string& command,
                     bool standardOutputAllowed = true);

// A fixed-size name field as text.
template <size_t N>
std::string fieldText(const char (&field)[N]) {
    size_t length = 0;
    while (length < N && field[length] != 0) ++length;
    return std::string(field, length);
}

}  // namespace qv::cli
