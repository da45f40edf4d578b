// The standalone app's lasting session: the state blob it quits with, the audio and MIDI choices, and what happens to a damaged file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qv::app {

// The session file: "QVSN", version 1, the blob's length and its CRC-32 (all 32-bit little
// endian), then the state blob. The check sum tells a damaged file from a state the lenient
// state reader would half-load.
constexpr size_t kSessionHeaderBytes = 16;
constexpr uint32_t kMaxSessionBlobBytes = 4 * 1024 * 1024;

std::vector<unsigned char> sessionFileBytes(const std::vector<unsigned char>& blob);
// The blob of a session file; false for anything else (wrong tag, length or check sum).
bool sessionBlob(const std::vector<unsigned char>& file, std::vector<unsigned char>& blob);
uint32_t crc32(const unsigned char* data, size_t size);

// The app's audio and MIDI choices as the menus left them.
struct AppSettings {
    std::string audio;     // "jack", "alsa", "pulse"; empty: the first that opens
    std::string device;    // empty: the system's default
    unsigned rate = 0;     // 0: the device's own
    unsigned buffer = 0;   // 0: the default
    std::string midi = "all";
};

class Session {
public:
    // Main thread: the files under `folder` ($XDG_CONFIG_HOME/quorvanta when empty).
    explicit Session(std::string folder = {});
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    enum class Found { Nothing, State, Damaged };
    struct Restored {
        Found found = Found::Nothing;
        std::vector<unsigned char> blob;  // the saved state (Found::State)
        std::string keptAs;               // where a damaged file was moved (Found::Damaged)
        std::string notice;               // what to tell the musician once; empty for nothing
    };
    // Main thread: reads the saved state. A damaged or unreadable file is moved aside under a
    // name no other file has; when that fails too, the session is not saved on quit, so the
    // file is never overwritten unseen. `check` decides whether the blob is a usable state.
    Restored restore(bool (*check)(const std::vector<unsigned char>& blob, void* context), void* context);
    // Main thread: when a restored blob turns out unusable after all, keeps the file as damaged.
    Restored keepDamaged(const std::string& why);

    // Main thread: replaces the session file safely; false (with `error`) when it cannot.
    bool save(const std::vector<unsigned char>& blob, std::string& error);
    // False when another instance holds the session, or a damaged file could not be kept.
    bool canSave() const { return canSave_; }
    const std::string& whyNotSaved() const { return whyNot_; }

    AppSettings loadSettings() const;
    bool saveSettings(const AppSettings& settings) const;

    const std::string& folder() const { return folder_; }
    std::string statePath() const;

private:
    bool ensureFolder(std::string& error) const;

    std::string folder_;
    int lockFd_ = -1;
    bool canSave_ = true;
    std::string whyNot_;
};

}  // namespace qv::app
