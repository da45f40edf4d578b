// Resolving kit, groove, pad and style arguments, with the closest matches when nothing fits.
#include "app/cli_lookup.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <span>
#include <filesystem>
#include <system_error>
#include <vector>

#include "app/cli_args.h"
#include "app/cli_write_errors.h"
#include "groove/library.h"
#include "library/byte_io.h"
#include "library/kit_record.h"
#include "library/kit_text.h"
#include "library/library_files.h"
#include "files/safe_file.h"

namespace qv::cli {

namespace {

// Turns the words a user types for kits, grooves, pads and styles into kits, ids and indexes, and
// reads or checks the files they name. The resolvers try names through matchName before numbers,
// except that pads try a place first and styles a number first; when nothing fits they raise an
// error with near names. resolveKit falls back to a file: readInputFile loads it up to this limit
// of 67108864 bytes, describeContent tells text from bytes, and failKitFile explains a refusal.
// The code counts on usageError and failure not returning.
constexpr size_t kMaxKitFileBytes = size_t{64} << 20;

std::string helpHint(const std::string& command) { return "Try 'quorvanta " + command + " --help'."; }

// Keeps the order of kFactoryKits, so a position found in this list is also the factory kit's
// index.
std::vector<std::string> factoryKitNames() {
    std::vector<std::string> names;
    for (const FactoryKitRow& row : kFactoryKits) names.emplace_back(row.name);
    return names;
}

// "; did you mean 'a' or 'b'?" for the names near what was typed, nothing when none is.
std::string didYouMean(std::span<const std::string> names, const std::string& wanted, size_t count) {
    const std::vector<std::string> near = nearNames(names, wanted, count);
    return near.empty() ? std::string() : "; did you mean " + listOfNames(near) + "?";
}

// The size is compared first, so data shorter than the magic is never read past its end. strlen
// stops at a zero byte, so a magic must not contain one.
bool startsWith(const unsigned char* data, size_t size, const char* magic) {
    const size_t length = std::strlen(magic);
    return size >= length && std::memcmp(data, magic, length) == 0;
}

// Only a guess from the spelling, used to choose the error message: "kits/mine" and
// "mine.quorvanta" count as paths, "Hous" does not.
bool looksLikePath(const std::string& spec) {
    return spec.find('/') != std::string::npos || spec.find('.') != std::string::npos;
}

// Says why a kit file does not load: what it is instead, or how a kit file of ours is broken.
[[noreturn]] void failKitFile(const std::string& spec, const std::string& content, bool text, KitBytesFault fault) {
    const std::string name = "'" + spec + "'";
    const std::string again = "Use a whole copy of it, or save the kit again.";
    switch (fault) {
        case KitBytesFault::CutShort:
            if (text) failure(name + " holds kit text that is cut short", again);
            failure(name + " is a Quorvanta kit file that is cut short: it ends after " + std::to_string(content.size()) +
                        " bytes, inside the kit (a whole kit file has " + std::to_string(kKitBytesSize) + ")",
                    again);
        case KitBytesFault::Damaged:
            failure(name + (text ? " holds damaged kit text: it does not make a kit"
                                 : " is a damaged Quorvanta kit file: its contents do not make a kit"),
                    again);
        case KitBytesFault::OtherVersion:
            // The version is read from the four bytes at offset 4 and is only shown for kit bytes;
            // in kit text those bytes are characters, so the number would mean nothing.
            failure(name + (text ? " holds kit text" : " is a kit file") +
                        " of a kit layout this version of Quorvanta does not know" +
                        (text ? std::string()
                              : " (version " + std::to_string(peekU32(reinterpret_cast<const unsigned char*>(content.data()) + 4)) +
                                    "; it reads version " + std::to_string(kKitRecordVersion) + ")"),
                    "Open it with the version of Quorvanta that saved it.");
        // Other faults go on to the general message, which says what the content looks like
        // instead.
        default: break;
    }
    const auto* data = reinterpret_cast<const unsigned char*>(content.data());
    failure(name + " is not a Quorvanta kit file (kit bytes or kit text): it is " + describeContent(data, content.size()));
}

}  // namespace

// Pads are numbered from 0, places from 1: pad 17 is 17 / 16 = 1, bank B, and 17 % 16 + 1 = 2, so
// "B2". A number out of range is pulled to the first or last pad.
std::string padPlace(int pad) {
    pad = std::clamp(pad, 0, kPadCount - 1);
    return std::string(1, static_cast<char>('A' + pad / kPadsPerBank)) + std::to_string(pad % kPadsPerBank + 1);
}

// Used for messages: the path need not exist, symbolic links are not followed, and if the current
// folder cannot be found the path is returned as given.
std::string absolutePath(const std::string& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.lexically_normal().string();
}

// The result is worded to follow "it is", and resolveKit compares it with "kit text" to choose how
// to check a file, so that phrase cannot be reworded here alone.
std::string describeContent(const unsigned char* data, size_t size) {
    if (size == 0) return "an empty file";
    if (startsWith(data, size, "MThd")) return "a MIDI file";
    // Has to come before the plain RIFF test, which would also accept a WAV file. The 12 bytes
    // cover the RIFF tag, the length and the WAVE tag.
    if (startsWith(data, size, "RIFF") && size >= 12 && std::memcmp(data + 8, "WAVE", 4) == 0) return "a WAV file";
    if (startsWith(data, size, "RIFF")) return "a RIFF file";
    if (startsWith(data, size, "QVPACK1\n")) return "a kit pack (a category of kits)";
    if (startsWith(data, size, "QUORPAD:")) return "a sound (pad text)";
    if (startsWith(data, size, "QUORVANTA:")) return "kit text";
    if (startsWith(data, size, "\x89PNG")) return "a PNG image";
    if (startsWith(data, size, "%PDF")) return "a PDF document";
    if (startsWith(data, size, "PK\x03\x04")) return "a zip archive";
    // The literal is split because E is a hexadecimal digit: written in one piece, the escape
    // would take it in as part of the number.
    if (startsWith(data, size, "\x7f" "ELF")) return "a program";
    if (startsWith(data, size, "fLaC")) return "a FLAC file";
    if (startsWith(data, size, "OggS")) return "an Ogg file";
    // At most the first 4096 bytes are judged, so a large file costs no more than a small one.
    // Bytes from 0x80 up count as printable, which lets UTF-8 text pass; a single other control
    // byte makes the data unknown.
    const size_t probe = std::min<size_t>(size, 4096);
    size_t printable = 0;
    for (size_t i = 0; i < probe; ++i) {
        const unsigned char c = data[i];
        if (c == '\n' || c == '\r' || c == '\t' || (c >= 0x20 && c != 0x7F)) ++printable;
    }
    if (printable == probe) return "a text file";
    return "data of an unknown kind";
}

std::string readInputFile(const std::string& path, const std::string& what, size_t limit) {
    std::vector<unsigned char> bytes;
    const FileResult read = readFile(path, bytes, limit);
    switch (read.error) {
        case FileError::NoError: return std::string(bytes.begin(), bytes.end());
        case FileError::Missing: failure("cannot read " + what + " '" + path + "': no such file");
        case FileError::IsFolder: failure("'" + path + "' is a folder, not a " + what);
        case FileError::TooLarge: {
            // The error code form does not throw, so if the size cannot be read the message simply
            // goes without it.
            std::error_code error;
            const auto size = std::filesystem::file_size(path, error);
            failure("'" + path + "' is too large for a " + what +
                    (error ? std::string() : " (" + std::to_string(size) + " bytes)"));
        }
        default: failure("cannot read " + what + " '" + path + "': " + read.reason());
    }
}

void warnAbout(const KitChoice& choice, bool quiet) {
    if (!choice.warning.empty() && !quiet) std::fprintf(stderr, "quorvanta: warning: %s\n", choice.warning.c_str());
}

// Factory names win over indexes, and both win over files. A file called "House" or "5" in the
// current folder is therefore reached as "./House" or "./5".
KitChoice resolveKit(const std::string& spec) {
    KitChoice choice;
    const std::vector<std::string> names = factoryKitNames();
    int index = matchName(names, spec);
    long long number = 0;
    // A whole number is always taken as an index, so one out of range is an error and is not tried
    // as a file name.
    if (index < 0 && parseInteger(spec, number)) {
        if (number < 0 || number >= kFactoryKitCount)
            usageError("no factory kit has index " + spec + "; indexes run from 0 to " +
                           std::to_string(kFactoryKitCount - 1),
                       "'quorvanta list kits' lists them.");
        index = static_cast<int>(number);
    }
    if (index >= 0) {
        choice.kit = factoryKit(index, &choice.categories);
        choice.hasCategories = true;
        choice.factoryIndex = index;
        choice.source = "factory kit '" + names[static_cast<size_t>(index)] + "'";
        return choice;
    }

    std::error_code error;
    // A word that is neither a file nor shaped like a path is treated as a mistyped kit name and
    // gets suggestions. Something like "kits/x.quorvanta" goes on to readInputFile, which reports
    // the missing file instead.
    if (!std::filesystem::exists(spec, error) && !looksLikePath(spec))
        usageError("unknown kit '" + spec + "'" + didYouMean(names, spec, 3),
                   "'quorvanta list kits' lists the factory kits; a kit file is named by its path.");
    const std::string content = readInputFile(spec, "kit file", kMaxKitFileBytes);
    const auto* data = reinterpret_cast<const unsigned char*>(content.data());
    const bool text = describeContent(data, content.size()) == "kit text";
    // The fault is worked out before loading because it serves twice: to explain a refusal, and to
    // notice a kit that loads but has lost its FX states.
    const KitBytesFault fault = text ? kitTextFault(content) : kitBytesFault(data, content.size());
    if (!loadKitFileData(data, content.size(), choice.kit)) failKitFile(spec, content, text, fault);
    if (fault == KitBytesFault::FxStatesLost)
        choice.warning = "'" + spec + "' is cut short or damaged after the kit itself: its stored FX states are "
                         "lost, and the kit's own settings stand in for them";
    // Lets a file whose kit is a factory kit be treated as one, for example when list grooves
    // needs its style. The categories are not filled in on this path.
    choice.factoryIndex = factoryIndexOf(choice.kit);
    choice.source = "kit file '" + spec + "'";
    return choice;
}

int resolveGroove(const std::string& spec) {
    const auto grooves = factoryGrooves();
    std::vector<std::string> names;
    names.reserve(grooves.size());
    // A groove without a name still takes a place as an empty string, so positions in names and
    // grooves stay the same.
    for (const GrooveRecord& record : grooves) names.emplace_back(record.name != nullptr ? record.name : "");
    const int index = matchName(names, spec);
    if (index >= 0) return grooves[static_cast<size_t>(index)].id;
    long long id = 0;
    if (parseInteger(spec, id)) {
        // The range is checked before the narrowing to int; without it 4294967297 would wrap to 1
        // and find the wrong groove.
        if (id >= 0 && id <= 0x7FFFFFFF && findGroove(static_cast<int>(id)) != nullptr) return static_cast<int>(id);
        usageError("no groove has id " + spec, "'quorvanta list grooves' lists every groove with its id.");
    }
    if (names.empty()) failure("the groove library is empty");
    usageError("unknown groove '" + spec + "'" + didYouMean(names, spec, 5),
               "'quorvanta list grooves' lists every groove.");
}

int resolvePad(const Kit& kit, const std::string& spec, const std::string& command) {
    // A place: bank letter A..D and number 1..16.
    if (spec.size() >= 2 && spec.size() <= 3) {
        // Only a to d are raised to capitals, so "b3" works like "B3".
        const char bank = static_cast<char>(spec[0] >= 'a' && spec[0] <= 'd' ? spec[0] - 'a' + 'A' : spec[0]);
        long long number = 0;
        // The digit test rejects a sign, so "A+1" is not read as place A1 and is tried as a pad
        // name. The same goes for a name such as "Cow", which begins with a bank letter.
        if (bank >= 'A' && bank <= 'D' && std::isdigit(static_cast<unsigned char>(spec[1])) &&
            parseInteger(spec.substr(1), number)) {
            if (number < 1 || number > kPadsPerBank)
                usageError("no pad is at '" + spec + "'; places run from A1 to D16", helpHint(command));
            // For "B3" this gives 1 * 16 + 3 - 1 = 18, the inverse of padPlace.
            return (bank - 'A') * kPadsPerBank + static_cast<int>(number) - 1;
        }
    }
    std::vector<std::string> names;
    for (const Pad& pad : kit.pads) names.push_back(fieldText(pad.name));
    const int index = matchName(names, spec);
    // Unnamed pads have empty names, so an empty argument could match one of them; it is refused
    // here.
    if (index >= 0 && !spec.empty()) return index;
    std::vector<std::string> named;
    for (const std::string& name : names)
        if (!name.empty()) named.push_back(name);
    usageError("unknown pad '" + spec + "'; a pad is a place A1..D16 or a pad name" + didYouMean(named, spec, 3),
               "'quorvanta list pads --kit K' lists the pads of a kit.");
}

// A number is tried first, so a kit name made of digits alone could not be used as a style. A name
// gives the kit's index, which is its style number.
int resolveStyle(const std::string& spec, const std::string& command) {
    long long number = 0;
    if (parseInteger(spec, number)) {
        if (number < 0 || number >= kGrooveStyleCount)
            usageError("no groove style has number " + spec + "; styles run from 0 to " +
                           std::to_string(kGrooveStyleCount - 1),
                       helpHint(command));
        return static_cast<int>(number);
    }
    const std::vector<std::string> names = factoryKitNames();
    const int index = matchName(names, spec);
    if (index >= 0) return index;
    usageError("unknown style '" + spec + "'; a style is a number 0..22 or a factory kit's name" +
                   didYouMean(names, spec, 3),
               "'quorvanta list kits' lists the kits, whose index is their style.");
}

// Meant to run before the slow work, so that a hopeless target is reported early; the later write
// can still fail.
void checkOutputPath(const std::string& path, const std::string& option, const std::string& command,
                     bool standardOutputAllowed) {
    namespace fs = std::filesystem;
    if (path.empty()) usageError(option + " needs a file name", helpHint(command));
    if (path == "-") {
        if (standardOutputAllowed) return;
        usageError(option + " needs a file name, not '-'", helpHint(command));
    }
    std::error_code error;
    if (fs::is_directory(path, error)) failure("cannot write '" + path + "': it is a folder");
    const fs::path folder = fs::path(path).parent_path();
    // A bare file name has no parent path and means the current folder, so there is no folder to
    // look for. Missing folders are reported here and not created.
    if (!folder.empty() && !fs::is_directory(folder, error))
        failure("cannot write '" + path + "': the folder '" + folder.string() + "' does not exist");
    checkWritable(path);
}

}  // namespace qv::cli
