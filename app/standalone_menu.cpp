// Building the app's audio and MIDI submenus from a snapshot, and turning a picked entry into new settings.
#include "app/standalone_menu.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "app/standalone_app.h"

namespace qv::app {

namespace {

// Entry ids of the app's menus, far above the panel's own.
enum MenuId : int {
    // Each entry's id is its group's base plus its list index, so 71401 is the second rate.
    // menuChoice() reverses this by subtracting the base.
    kSystemIds = 71000,    // + system index
    kDeviceIds = 71100,    // + device index
    kRateIds = 71400,      // + rate index
    kBufferIds = 71500,    // + buffer size index
    kMidiEvery = 71600,
    kMidiNone = 71601,
    kMidiPortIds = 71700,  // + port index
    // Exclusive end of the port ids: 71700 to 71999 leaves room for 300 ports, and appMenuItems()
    // lists no more than that.
    kMidiPortLimit = 72000,
};

// Offered when no device is playing or the playing one reports no rates.
constexpr unsigned kCommonRates[] = {44100, 48000, 88200, 96000, 176400, 192000};

// The time is one block's length: 256 frames at 48000 Hz give 5.3 ms. A rate of 0 shows 0.0 rather
// than dividing by zero.
std::wstring bufferLabel(unsigned frames, unsigned rate) {
    char text[64];
    std::snprintf(text, sizeof text, "%u frames (%.1f ms)", frames, rate > 0 ? 1000.0 * frames / rate : 0.0);
    return wideText(text);
}

// The end is exclusive: with first 71000 and count 3, 71002 is inside and 71003 is not. An empty
// list matches nothing.
bool inRange(int id, int first, size_t count) { return id >= first && id < first + int(count); }

}  // namespace

// Besides building the entries, this writes the offered rates into state.rates. menuChoice() must
// get the same state afterwards, or a rate id would point into a different list.
std::vector<MenuItem> appMenuItems(MenuState& state) {
    std::vector<MenuItem> systems;
    for (int i = 0; i < kAudioSystemCount; ++i) {
        // A system that isn't compiled in stays listed but greyed, so positions still equal
        // kAudioSystems indexes.
        const bool built = std::find(state.compiled.begin(), state.compiled.end(), i) != state.compiled.end();
        systems.emplace_back(kSystemIds + i, wideText(kAudioSystems[i].title), i == state.system, !built);
    }

    std::vector<MenuItem> devices;
    const AudioDevice* current = nullptr;
    for (size_t i = 0; i < state.devices.size(); ++i) {
        const AudioDevice& device = state.devices[i];
        const bool playing = state.open && device.name == state.device;
        if (playing) current = &device;
        // A device with fewer than two outputs can't carry a stereo pair, so it is shown greyed.
        devices.emplace_back(kDeviceIds + int(i), wideText(device.name), playing, device.outputs < 2);
    }
    // Id 0 lies outside every id range, so menuChoice() would treat this placeholder as no choice.
    if (devices.empty()) devices.emplace_back(0, L"No output device", false, true);

    // A JACK server sets the rate and block size of every client: the menus show them, greyed.
    const bool fixed = !state.open || state.system == 0;
    state.rates.clear();
    if (current != nullptr && !current->rates.empty()) state.rates = current->rates;
    else state.rates.assign(std::begin(kCommonRates), std::end(kCommonRates));
    std::vector<MenuItem> rates;
    for (size_t i = 0; i < state.rates.size(); ++i)
        rates.emplace_back(kRateIds + int(i), wideText(std::to_string(state.rates[i]) + " Hz"),
                           state.open && state.rates[i] == state.rate, fixed);

    std::vector<MenuItem> buffers;
    // With no stream there is no real rate, so the millisecond labels assume 48000 Hz.
    const unsigned rate = state.open ? state.rate : 48000;
    bool listed = false;
    for (size_t i = 0; i < std::size(kMenuBufferSizes); ++i) {
        const bool on = state.open && kMenuBufferSizes[i] == state.buffer;
        listed = listed || on;
        buffers.emplace_back(kBufferIds + int(i), bufferLabel(kMenuBufferSizes[i], rate), on, fixed);
    }
    // The stream may run at a block size the menu doesn't offer. It then gets its own ticked,
    // greyed entry, so the size in use is still visible.
    if (state.open && !listed) buffers.emplace_back(0, bufferLabel(state.buffer, rate), true, true);

    std::vector<MenuItem> midi;
    midi.emplace_back(kMidiEvery, L"Every input", state.midi.kind == MidiSelection::Every);
    midi.emplace_back(kMidiNone, L"None", state.midi.kind == MidiSelection::Nothing);
    if (!state.ports.empty()) midi.push_back(MenuItem::line());
    for (size_t i = 0; i < state.ports.size() && kMidiPortIds + int(i) < kMidiPortLimit; ++i) {
        const MidiPort& port = state.ports[i];
        // Ports are ticked only for a named selection. Under "Every input" that entry carries the
        // tick alone, even if ports are playing.
        const bool chosen = state.midi.kind == MidiSelection::Named && port.playing;
        midi.emplace_back(kMidiPortIds + int(i), wideText(port.name + "  (" + port.system + ")"), chosen);
    }

    std::vector<MenuItem> items;
    items.push_back(MenuItem::line());
    items.emplace_back(L"Audio system", std::move(systems));
    items.emplace_back(L"Audio device", std::move(devices));
    items.emplace_back(L"Sample rate", std::move(rates));
    items.emplace_back(L"Buffer size", std::move(buffers));
    items.emplace_back(L"MIDI input", std::move(midi));
    return items;
}

MenuChoice menuChoice(const MenuState& state, const AppSettings& current, int id) {
    MenuChoice choice;
    // Starting from the current settings means a pick changes only the fields it concerns.
    choice.settings = current;
    AppSettings& wanted = choice.settings;
    // A rate or block size is for the device that plays now.
    const auto keepStream = [&] {
        // The running system and device can differ from the settings after a fallback. Copying
        // them in keeps a new rate or block size from also moving the stream to another device.
        if (!state.open || state.system < 0) return;
        wanted.audio = kAudioSystems[state.system].option;
        wanted.device = state.device;
    };
    if (inRange(id, kSystemIds, kAudioSystemCount)) {
        const int system = id - kSystemIds;
        // Picking what already plays returns a default choice, not one marked Audio, so the stream
        // isn't reopened for nothing.
        if (state.open && state.system == system) return {};
        wanted.audio = kAudioSystems[system].option;
        // A device name belongs to its own system, so it is cleared and the new system starts on
        // its default output.
        wanted.device.clear();
    } else if (inRange(id, kDeviceIds, state.devices.size())) {
        const AudioDevice& device = state.devices[size_t(id - kDeviceIds)];
        if (state.open && device.name == state.device) return {};
        if (state.system >= 0) wanted.audio = kAudioSystems[state.system].option;
        wanted.device = device.name;
    } else if (inRange(id, kRateIds, state.rates.size())) {
        const unsigned rate = state.rates[size_t(id - kRateIds)];
        if (state.open && rate == state.rate) return {};
        keepStream();
        wanted.rate = rate;
    } else if (inRange(id, kBufferIds, std::size(kMenuBufferSizes))) {
        const unsigned frames = kMenuBufferSizes[size_t(id - kBufferIds)];
        if (state.open && frames == state.buffer) return {};
        keepStream();
        wanted.buffer = frames;
    } else if (id == kMidiEvery || id == kMidiNone || inRange(id, kMidiPortIds, state.ports.size())) {
        choice.kind = MenuChoice::Midi;
        // For kMidiEvery, choice.midi keeps its default value. A port is stored by name rather
        // than index, since its position in the list can change.
        if (id == kMidiNone) choice.midi = {MidiSelection::Nothing, {}};
        else if (id != kMidiEvery) choice.midi = {MidiSelection::Named, state.ports[size_t(id - kMidiPortIds)].name};
        return choice;
    } else {
        return {};
    }
    choice.kind = MenuChoice::Audio;
    return choice;
}

}  // namespace qv::app
