// Error numbers of failed writes turned into reasons and advice; the early check of an output's folder.
#include "app/cli_write_errors.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/cli_args.h"

namespace qv::cli {

namespace {

// Puts failed writes into words and refuses some outputs early. failWrite joins writeFailureReason
// and writeFailureHint into one failure, and checkWritable ends in failWrite as well, so early
// refusals and late failures read alike. Both the wording and the checks ask about the folder that
// holds the file, with "." standing in when the path is a bare name.
std::string folderOf(const std::string& path) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    return folder.empty() ? std::string(".") : folder.string();
}

// Worded to fit inside a sentence: "out/a.wav" gives "the folder 'out'", while "a.wav" gives "the
// current folder".
std::string shownFolder(const std::string& path) {
    const std::string folder = folderOf(path);
    return folder == "." ? "the current folder" : "the folder '" + folder + "'";
}

// The system's own words, starting in lower case as the rest of a message does.
std::string systemWords(int code) {
    std::string text = std::strerror(code);
    // A second capital marks an abbreviation, which keeps its case: "No such file" becomes "no
    // such file", but a text starting with "RPC" stays as it is.
    if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && !(text[1] >= 'A' && text[1] <= 'Z'))
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

std::string nameTooLong(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    errno = 0;
    const long longest = ::pathconf(folderOf(path).c_str(), _PC_NAME_MAX);
    // pathconf returns -1 both on an error and when there is no limit; either way the name is not
    // judged here. Sizes are in bytes, so an accented letter in UTF-8 counts more than once.
    if (longest > 0 && name.size() > static_cast<size_t>(longest))
        return "the file name is " + std::to_string(name.size()) + " bytes long; this file system takes names of at most " +
               std::to_string(longest);
    // PATH_MAX includes the terminating null: with a PATH_MAX of 4096, 4095 bytes pass and 4096 do
    // not.
    if (path.size() >= PATH_MAX)
        return "the path is " + std::to_string(path.size()) + " bytes long; the system takes paths of at most " +
               std::to_string(PATH_MAX - 1);
    return "the file name is too long";
}

}  // namespace

std::string writeFailureReason(int code, const std::string& path) {
    switch (code) {
        case ENAMETOOLONG: return nameTooLong(path);
        case EACCES:
        case EPERM: return "permission denied: you may not write into " + shownFolder(path);
        case EROFS: return shownFolder(path) + " is on a read-only file system";
        case ENOSPC: return "the disk is full (no space left on the device)";
        case EDQUOT: return "your disk quota is used up";
        case EFBIG: return "the file would be larger than this file system allows";
        case EIO: return "the disk reported an input/output error";
        case ENOENT: return shownFolder(path) + " does not exist";
        case ENOTDIR: return "a part of the path is not a folder";
        case EISDIR: return "it is a folder";
        case ELOOP: return "the path goes through too many symbolic links";
        // Zero is no error number, and strerror would describe it as a success.
        case 0: return "the system gave no reason";
        default: return systemWords(code);
    }
}

std::string writeFailureHint(int code) {
    switch (code) {
        case ENAMETOOLONG: return "Choose a shorter name.";
        case EACCES:
        case EPERM: return "Write it into a folder of your own, or ask for permission to write into that one.";
        case EROFS: return "Write it onto a disk that can be written to.";
        case ENOSPC:
        case EDQUOT: return "Make room on the disk, or write it onto another one.";
        case EFBIG: return "Render it in parts, or write it onto another file system.";
        default: return {};
    }
}

void failWrite(const std::string& path, int code) {
    failure("cannot write '" + path + "': " + writeFailureReason(code, path), writeFailureHint(code));
}

void checkWritable(const std::string& path) {
    namespace fs = std::filesystem;
    const std::string name = fs::path(path).filename().string();
    errno = 0;
    const long longest = ::pathconf(folderOf(path).c_str(), _PC_NAME_MAX);
    // These are the same two limits nameTooLong tests; they must stay in step, or the message
    // falls back to its general wording.
    if ((longest > 0 && name.size() > static_cast<size_t>(longest)) || path.size() >= PATH_MAX)
        failWrite(path, ENAMETOOLONG);
    // A file (or the file a link leads to) is replaced within its own folder, which takes the
    // right to write into that folder; a device or a pipe is written into as it is.
    std::error_code error;
    std::string target = path;
    if (fs::exists(path, error)) {
        if (!fs::is_regular_file(path, error)) return;
        // With "a.png" linked to "/data/b.png", the folder to test is /data. If the link cannot be
        // resolved, the path is tested as given.
        const fs::path resolved = fs::canonical(path, error);
        if (!error) target = resolved.string();
    }
    if (::access(folderOf(target).c_str(), W_OK) != 0) {
        // Saved at once, because later library calls may change errno.
        const int code = errno;
        // Other codes, such as ENOENT for a missing folder, end this check without a complaint.
        if (code == EACCES || code == EPERM || code == EROFS) failWrite(target, code);
    }
}

}  // namespace qv::cli
