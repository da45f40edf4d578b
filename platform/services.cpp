// Settings file, XDG folders, display scale, clock and the file manager on Linux.
#include "platform/services.h"

#include <X11/Xlib.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "files/safe_file.h"
#include "platform/file_uri.h"
#include "platform/spawn.h"
#include "platform/x11_util.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// The lines of a small text file; nothing when it is missing, too large, or a pipe or device
// (which would otherwise stop the panel waiting on it).
std::vector<std::string> readLines(const std::string& path) {
    constexpr size_t kMaxBytes = size_t{1} << 20;
    std::vector<std::string> lines;
    std::vector<unsigned char> bytes;
    if (!qv::readFile(path, bytes, kMaxBytes).ok()) return lines;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = start;
        while (end < bytes.size() && bytes[end] != '\n') ++end;
        lines.emplace_back(reinterpret_cast<const char*>(bytes.data()) + start, end - start);
        start = end + 1;
    }
    return lines;
}

// The key of a "key=value" line, or empty for comments and other lines.
std::string_view keyOf(std::string_view line) {
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) return {};
    return trim(line.substr(0, equals));
}

std::string configHome() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return xdg;
    return home() + "/.config";
}

}  // namespace

std::string home() {
    const char* env = std::getenv("HOME");
    if (env && env[0]) return env;
    if (const passwd* entry = getpwuid(getuid())) {
        if (entry->pw_dir && entry->pw_dir[0]) return entry->pw_dir;
    }
    return "/";
}

std::string settingsPath() { return configHome() + "/quorvanta/settings"; }

int setting(const char* name, int fallback) {
    if (!name) return fallback;
    const std::string key = std::string("Quorvanta.") + name;
    int value = fallback;
    for (const std::string& line : readLines(settingsPath())) {
        if (keyOf(line) != key) continue;
        const std::string_view text = trim(std::string_view(line).substr(line.find('=') + 1));
        int parsed = 0;
        const char* first = text.data();
        if (!text.empty() && text.front() == '+') ++first;
        const auto [end, error] = std::from_chars(first, text.data() + text.size(), parsed);
        value = (error == std::errc() && end == text.data() + text.size() && first != end) ? parsed : fallback;
    }
    return value;
}

void remember(const char* name, int value) {
    if (!name) return;
    const std::string path = settingsPath();
    const std::string key = std::string("Quorvanta.") + name;
    std::vector<std::string> lines = readLines(path);
    std::erase_if(lines, [&](const std::string& line) { return keyOf(line) == key; });
    lines.push_back(key + "=" + std::to_string(value));
    std::string text;
    for (const std::string& line : lines) text.append(line).append(1, '\n');
    // The one safe writer: a crash never leaves half a settings file, nor a temporary behind.
    qv::writeFile(path, text.data(), text.size(), {{}, true});
}

int skinSetting() { return std::clamp(setting("Skin", 0), 0, 2); }

int scaleDefault(int percent) {
    if (percent > 189) return 200;
    if (percent > 149) return 150;
    if (percent < 120) return 100;
    return 125;
}

int scaleSetting() {
    // The display is asked only when no scale is stored: opening a display connection is slow.
    constexpr int kMissing = -2147483647 - 1;
    int stored = setting("Scale", kMissing);
    if (stored == kMissing) stored = scaleDefault(displayPercent());
    return std::clamp(stored, 100, 200);
}

int displayPercent() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 100;
    const int percent = qv::x11::resourcePercent(XResourceManagerString(display));
    XCloseDisplay(display);
    return percent;
}

int ticks() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 1000000;
    return static_cast<int>(static_cast<uint32_t>(ms));
}

std::string documents() {
    const std::string homeDir = home();
    for (const std::string& line : readLines(configHome() + "/user-dirs.dirs")) {
        const std::string_view text = trim(line);
        if (keyOf(text) != "XDG_DOCUMENTS_DIR") continue;
        std::string_view value = trim(text.substr(text.find('=') + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // The file is written as shell words: $HOME at the start, backslash escapes inside quotes.
        std::string path;
        if (value.starts_with("$HOME")) {
            path = homeDir;
            value.remove_prefix(5);
        } else if (value.starts_with("${HOME}")) {
            path = homeDir;
            value.remove_prefix(7);
        }
        for (size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            path += value[i];
        }
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        if (!path.empty() && path[0] == '/') return path;
    }
    std::error_code error;
    const std::string folder = homeDir + "/Documents";
    if (fs::is_directory(folder, error)) return folder;
    return homeDir;
}

namespace {

// An absolute form of the path, so that a name starting with '-' can never read as an option.
std::string absolute(const std::string& path) {
    std::error_code error;
    fs::path full = fs::absolute(path, error);
    if (error) return {};
    return full.lexically_normal().string();
}

}  // namespace

void reveal(const std::string& path) {
    if (path.empty()) return;
    const std::string full = absolute(path);
    if (!full.empty()) qv::spawn::detached({"xdg-open", full});
}

void revealFile(const std::string& path) {
    if (path.empty()) return;
    std::string full = absolute(path);
    if (full.empty()) return;
    while (full.size() > 1 && full.back() == '/') full.pop_back();
    // dbus-send splits array items at commas; the URI percent-encodes every comma.
    qv::spawn::Process call;
    if (call.start({"dbus-send", "--session", "--print-reply", "--reply-timeout=1500",
                    "--dest=org.freedesktop.FileManager1", "--type=method_call", "/org/freedesktop/FileManager1",
                    "org.freedesktop.FileManager1.ShowItems", "array:string:" + qv::uri::fromPath(full), "string:"},
                   false) &&
        call.wait(2000) == 0)
        return;
    reveal(fs::path(full).parent_path().string());
}

}  // namespace platform
