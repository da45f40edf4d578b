// The session file's framing, reading it at start, keeping a damaged one aside, saving it safely, and the app's settings file.
#include "app/standalone_session.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "library/byte_io.h"
#include "files/safe_file.h"
#include "platform/services.h"

namespace qv::app {

namespace {

// Keeps the session blob and the app's settings in one folder. A blob is wrapped in a 16-byte
// header (tag, version, length, checksum, four bytes each) by sessionFileBytes and unwrapped by
// sessionBlob. The constructor tries to take a lock that lasts as long as the object; restore
// should come before the first save, since it moves a file it cannot use out of the way. Finding
// the lock held or failing to move such a file clears canSave_, and save then refuses with the
// reason in whyNot_. Settings are plain key=value text and do not pass through that check.
constexpr char kTag[5] = "QVSN";
// sessionBlob accepts this number alone, so raising it makes restore set existing sessions aside
// as damaged unless older versions are handled there.
constexpr uint32_t kVersion = 1;
constexpr const char* kStateFile = "session.state";
constexpr const char* kSettingsFile = "app-settings";
// A separate file, because the state file can be renamed, and a lock on it would go with it.
constexpr const char* kLockFile = "session.lock";

std::string defaultFolder() {
    return std::filesystem::path(platform::settingsPath()).parent_path().string();
}

// Moves `from` to `to` only when nothing is called `to` yet.
bool moveWithoutReplacing(const std::string& from, const std::string& to) {
    // The check and the rename are one step, so a file created in between cannot be overwritten.
    // On failure errno is left for keepDamaged, which reads EEXIST as a reason to try another
    // name.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the no-replace rename: a hard link fails on an existing name too.
    if (link(from.c_str(), to.c_str()) != 0) return false;
    return unlink(from.c_str()) == 0;
}

std::string stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

std::string trim(const std::string& text) {
    size_t a = 0, b = text.size();
    while (a < b && (text[a] == ' ' || text[a] == '\t' || text[a] == '\r')) ++a;
    while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t' || text[b - 1] == '\r')) --b;
    return text.substr(a, b - a);
}

}  // namespace

uint32_t crc32(const unsigned char* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // The mask is all ones when the low bit is set and zero otherwise, so the polynomial is
        // applied without a branch. This is the common reflected CRC-32: "123456789" gives
        // 0xCBF43926 and empty input gives 0.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::vector<unsigned char> sessionFileBytes(const std::vector<unsigned char>& blob) {
    Bytes out;
    out.reserve(kSessionHeaderBytes + blob.size());
    appendTag(out, kTag);
    appendU32(out, kVersion);
    appendU32(out, uint32_t(blob.size()));
    appendU32(out, crc32(blob.data(), blob.size()));
    appendRaw(out, blob.data(), blob.size());
    return out;
}

bool sessionBlob(const std::vector<unsigned char>& file, std::vector<unsigned char>& blob) {
    // The size test comes first, as the reads at offsets 4, 8 and 12 rely on a whole header, and
    // the subtraction below on not wrapping.
    if (file.size() < kSessionHeaderBytes || !hasTag(file.data(), kTag)) return false;
    if (peekU32(file.data() + 4) != kVersion) return false;
    const uint32_t length = peekU32(file.data() + 8);
    // The length must equal what follows the header: a 116-byte file has to say 100. That refuses
    // both cut-off files and ones with extra bytes.
    if (length == 0 || length > kMaxSessionBlobBytes || file.size() - kSessionHeaderBytes != length) return false;
    if (crc32(file.data() + kSessionHeaderBytes, length) != peekU32(file.data() + 12)) return false;
    blob.assign(file.begin() + kSessionHeaderBytes, file.end());
    return true;
}

Session::Session(std::string folder) : folder_(folder.empty() ? defaultFolder() : std::move(folder)) {
    std::string error;
    if (!ensureFolder(error)) return;  // saving will say why
    const std::string lockPath = folder_ + "/" + kLockFile;
    // An flock lock stays with the open file, so without O_CLOEXEC a program started from the app
    // could inherit the descriptor and hold the session locked after the app quits.
    lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd_ >= 0 && flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        ::close(lockFd_);
        lockFd_ = -1;
        canSave_ = false;
        whyNot_ = "another Quorvanta app is running with this session";
    }
}

Session::~Session() {
    if (lockFd_ >= 0) ::close(lockFd_);  // closing releases the lock
}

std::string Session::statePath() const { return folder_ + "/" + kStateFile; }

bool Session::ensureFolder(std::string& error) const {
    std::error_code failed;
    std::filesystem::create_directories(folder_, failed);
    if (failed && !std::filesystem::is_directory(folder_)) {
        error = "cannot make the folder " + folder_ + ": " + failed.message();
        return false;
    }
    return true;
}

Session::Restored Session::restore(bool (*check)(const std::vector<unsigned char>&, void*), void* context) {
    Restored result;
    const std::string path = statePath();
    std::error_code missing;
    // symlink_status does not follow links, so a dangling link counts as a file that cannot be
    // read, not as a first run.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, missing))) return result;
    std::vector<unsigned char> file;
    if (!readFile(path, file, kSessionHeaderBytes + kMaxSessionBlobBytes).ok())
        return keepDamaged("could not be read");
    if (!sessionBlob(file, result.blob) || (check != nullptr && !check(result.blob, context)))
        return keepDamaged("is damaged");
    result.found = Found::State;
    return result;
}

Session::Restored Session::keepDamaged(const std::string& why) {
    Restored result;
    result.found = Found::Damaged;
    const std::string path = statePath();
    const std::string base = folder_ + "/session-damaged-" + stamp();
    // Two files kept in the same second end in .state and -2.state. Just EEXIST moves on to the
    // next number; another error would likely repeat for the other names too.
    for (int n = 1; n < 1000 && result.keptAs.empty(); ++n) {
        std::string candidate = base;
        if (n > 1) candidate.append("-").append(std::to_string(n));
        candidate.append(".state");
        if (moveWithoutReplacing(path, candidate)) result.keptAs = candidate;
        else if (errno != EEXIST) break;
    }
    if (result.keptAs.empty()) {
        // The unusable file still sits at the state path, so saving is turned off to avoid
        // replacing it.
        canSave_ = false;
        whyNot_ = "the saved session " + why + " and could not be moved aside";
        result.notice = "The saved session (" + path + ") " + why +
                        ", so Quorvanta started with the House kit. It could not be moved aside, so this session "
                        "will not be saved over it.";
    } else {
        result.notice = "The saved session " + why + ", so Quorvanta started with the House kit. The file was kept as " +
                        result.keptAs + ".";
    }
    return result;
}

bool Session::save(const std::vector<unsigned char>& blob, std::string& error) {
    if (!canSave_) {
        error = whyNot_;
        return false;
    }
    if (!ensureFolder(error)) return false;
    const std::vector<unsigned char> bytes = sessionFileBytes(blob);
    if (!writeFile(statePath(), bytes.data(), bytes.size()).ok()) {
        error = "cannot write " + statePath() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

AppSettings Session::loadSettings() const {
    AppSettings settings;
    std::vector<unsigned char> bytes;
    if (!readFile(folder_ + "/" + kSettingsFile, bytes, 64 * 1024).ok()) return settings;
    std::istringstream lines(std::string(bytes.begin(), bytes.end()));
    std::string line;
    while (std::getline(lines, line)) {
        const size_t equals = line.find('=');
        if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
        const std::string key = trim(line.substr(0, equals));
        const std::string value = trim(line.substr(equals + 1));
        char* end = nullptr;
        const unsigned long number = std::strtoul(value.c_str(), &end, 10);
        // "48000" passes; "48k" stops at the k and "-1" wraps to a huge number, so both are
        // ignored and the setting keeps its value. The limit also keeps the later cast to unsigned
        // from cutting anything off.
        const bool isNumber = !value.empty() && end != nullptr && *end == 0 && number <= 1000000;
        if (key == "audio") settings.audio = value;
        else if (key == "device") settings.device = value;
        else if (key == "rate" && isNumber) settings.rate = unsigned(number);
        else if (key == "buffer" && isNumber) settings.buffer = unsigned(number);
        else if (key == "midi") settings.midi = value.empty() ? "all" : value;
    }
    return settings;
}

bool Session::saveSettings(const AppSettings& settings) const {
    std::string error;
    if (!ensureFolder(error)) return false;
    // A name is one line of the file: line breaks in it (no device has them) become spaces.
    const auto line = [](const char* key, std::string value) {
        // Left in, a break in a device name would make the rest of it read back as a setting of
        // its own, such as rate=8000.
        for (char& c : value)
            if (c == '\n' || c == '\r') c = ' ';
        return std::string(key) + "=" + value + "\n";
    };
    std::string text = "# Quorvanta app: the audio and MIDI choices of its menus.\n";
    text += line("audio", settings.audio);
    text += line("device", settings.device);
    text += line("rate", std::to_string(settings.rate));
    text += line("buffer", std::to_string(settings.buffer));
    text += line("midi", settings.midi);
    return writeFile(folder_ + "/" + kSettingsFile, text.data(), text.size()).ok();
}

}  // namespace qv::app
