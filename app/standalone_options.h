// The command line of `quorvanta app`: its options, its help text, and how they meet the remembered settings.
#pragma once

#include <string>

#include "app/standalone_audio.h"
#include "app/standalone_session.h"

namespace qv::app {

struct AppOptions {
    bool help = false;
    bool list = false;         // print the systems, devices and MIDI inputs, then quit
    bool hasAudio = false, hasDevice = false, hasRate = false, hasBuffer = false, hasMidi = false;
    std::string audio;         // "jack", "alsa", "pulse" or "auto"
    std::string device;
    unsigned rate = 0;
    unsigned buffer = 0;
    std::string midi;
    std::string display;       // empty: $DISPLAY
};

// Main thread: reads argv[first..argc); a wrong command line raises the tool's usage error.
AppOptions parseAppOptions(int argc, char** argv, int first);

// What this run uses: the remembered settings, overridden by what the command line gives.
AppSettings effectiveSettings(const AppSettings& remembered, const AppOptions& options);
// The command line's system and device are the only ones that will do; remembered ones are preferences.
AudioRequest audioRequestOf(const AppSettings& settings, const AppOptions& options);

extern const char* const kAppHelp;

constexpr unsigned kMinRate = 8000, kMaxRate = 192000;
constexpr unsigned kMinBuffer = 16, kMaxBuffer = 8192;

}  // namespace qv::app
