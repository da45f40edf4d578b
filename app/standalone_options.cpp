// Parsing `quorvanta app`'s options, its help text, and merging them with the remembered settings.
#include "app/standalone_options.h"

#include "app/cli_args.h"

namespace qv::app {

// Turns the command line into an AppOptions, then combines it with the settings kept from earlier
// runs. The order is parseAppOptions, effectiveSettings, then audioRequestOf, which takes the
// merged settings together with the same options. The has flags link these steps: they tell a
// value given for this run from one merely remembered, since empty text and zero have meanings of
// their own (automatic system, no fixed rate).
const char* const kAppHelp =
    R"(Usage: quorvanta app [OPTIONS]

Plays Quorvanta on its own, without a host: the editor panel in a window titled
"Quorvanta", audio out through JACK, ALSA or PulseAudio, notes in from MIDI inputs. Space
starts and stops the groove, which plays at its own tempo. Every MIDI note plays the pads
whose Note it is, on its exact frame. The kit, groove and FX you quit with (closing the
window, Ctrl+C or a TERM signal) are there the next time; the audio and MIDI choices made in
the main menu are remembered too. Both live in $XDG_CONFIG_HOME/quorvanta (~/.config/quorvanta).

Audio:
      --audio SYSTEM     jack, alsa, pulse, or auto: the first of them that opens (default,
                         or the system chosen in the menu last time)
      --device NAME      the output device of that system, by name or a part of it (see
                         --list); default the system's default output
      --rate HZ          sample rate, 8000 to 192000; default the device's own (a JACK
                         server's rate always wins)
      --buffer FRAMES    frames per audio block, 16 to 8192; default 256 (a JACK server's
                         block size always wins)
MIDI:
      --midi PORT        the MIDI input to play from: a port name or a part of it, 'all'
                         (every input, followed as they come and go; the default) or 'none'.
                         On JACK the app also has the port "Quorvanta MIDI:in" to connect by hand
Other:
      --display NAME     the X display to open; default $DISPLAY
      --list             print the audio systems, their output devices and the MIDI inputs,
                         then quit
  -h, --help             show this help

The command line applies to this run only. With no audio output at all, or no X display, the
app says so in one line and exits with status 1; a device that disappears while it plays is
reported in the window, and the app reconnects once it is back.

Examples:
  quorvanta app
  quorvanta app --audio alsa --device "USB Audio" --rate 48000 --buffer 128
  quorvanta app --midi "Keystation"
)";

namespace {

// The third field says whether the option takes a value; the names must match the ones looked up
// in parseAppOptions.
constexpr cli::OptionSpec kOptions[] = {
    {"audio", 0, true},  {"device", 0, true},  {"rate", 0, true},     {"buffer", 0, true},
    {"midi", 0, true},   {"display", 0, true}, {"list", 0, false},    {"help", 'h', false},
};

}  // namespace

AppOptions parseAppOptions(int argc, char** argv, int first) {
    const cli::Arguments args = cli::parseArguments(argc, argv, first, kOptions, "app");
    cli::expectWords(args, 0);
    AppOptions options;
    options.help = args.has("help");
    options.list = args.has("list");
    if (const std::string* audio = args.value("audio")) {
        if (cli::lowerCase(*audio) != "auto" && audioSystemIndex(*audio) < 0)
            cli::usageError("--audio must be 'jack', 'alsa', 'pulse' or 'auto', not '" + *audio + "'",
                            "Try 'quorvanta app --help'.");
        options.hasAudio = true;
        // 'auto' is stored as an empty name with hasAudio set, so it still overrides a remembered
        // system. Other names take the spelling of the table entry.
        options.audio = cli::lowerCase(*audio) == "auto" ? std::string() : kAudioSystems[audioSystemIndex(*audio)].option;
    }
    if (const std::string* device = args.value("device")) {
        options.hasDevice = true;
        options.device = *device;
    }
    if (args.has("rate")) {
        options.hasRate = true;
        options.rate = unsigned(cli::intOption(args, "rate", kMinRate, kMaxRate, 0));
    }
    if (args.has("buffer")) {
        options.hasBuffer = true;
        options.buffer = unsigned(cli::intOption(args, "buffer", kMinBuffer, kMaxBuffer, 0));
    }
    if (const std::string* midi = args.value("midi")) {
        // Refused here because MidiSelection::parse would take empty text to mean every input.
        if (midi->empty()) cli::usageError("--midi needs a port name, 'all' or 'none'", "Try 'quorvanta app --help'.");
        options.hasMidi = true;
        options.midi = *midi;
    }
    if (const std::string* display = args.value("display")) options.display = *display;
    return options;
}

AppSettings effectiveSettings(const AppSettings& remembered, const AppOptions& options) {
    AppSettings settings = remembered;
    // Remembered alsa with "USB Audio" and --audio jack gives jack with no device; --audio alsa
    // keeps the device, and --device replaces it in either case.
    if (options.hasAudio) {
        settings.audio = options.audio;
        // A device name belongs to its system.
        if (!options.hasDevice && options.audio != remembered.audio) settings.device.clear();
    }
    if (options.hasDevice) settings.device = options.device;
    if (options.hasRate) settings.rate = options.rate;
    if (options.hasBuffer) settings.buffer = options.buffer;
    if (options.hasMidi) settings.midi = options.midi;
    // These checks matter for the settings file, whose reader accepts numbers up to 1000000: a
    // remembered rate of 400000 becomes 0, as does a buffer of 8. Zero itself means no choice and
    // is left alone.
    if (settings.rate != 0 && (settings.rate < kMinRate || settings.rate > kMaxRate)) settings.rate = 0;
    if (settings.buffer != 0 && (settings.buffer < kMinBuffer || settings.buffer > kMaxBuffer)) settings.buffer = 0;
    // An unknown system name from the file falls back to the automatic choice instead of failing.
    if (!settings.audio.empty() && audioSystemIndex(settings.audio) < 0) settings.audio.clear();
    return settings;
}

AudioRequest audioRequestOf(const AppSettings& settings, const AppOptions& options) {
    AudioRequest request;
    // Strictness comes from the options, the values from the merged settings. A remembered alsa
    // gives system alsa with onlySystem false, --audio alsa makes it true, and --audio auto leaves
    // it false as it names no system.
    request.onlySystem = options.hasAudio && !options.audio.empty();
    request.onlyDevice = options.hasDevice;
    request.system = settings.audio;
    request.device = settings.device;
    request.rate = settings.rate;
    request.buffer = settings.buffer;
    return request;
}

}  // namespace qv::app
