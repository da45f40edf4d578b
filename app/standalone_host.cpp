// The host the panel sees in the standalone app, the app's main-menu entries (audio system, device, rate, buffer, MIDI input) and --list.
#include <algorithm>
#include <cstdio>
#include <iterator>

#include "app/standalone_app.h"

namespace qv::app {

namespace {

// Entry ids of the app's menus, far above the panel's own.
enum MenuId : int {
    kSystemIds = 71000,   // + system index
    kDeviceIds = 71100,   // + device index
    kRateIds = 71400,     // + rate index
    kBufferIds = 71500,   // + buffer size index
    kMidiEvery = 71600,
    kMidiNone = 71601,
    kMidiPortIds = 71700, // + port index
    kMidiPortLimit = 72000,
};

constexpr unsigned kBufferSizes[] = {32, 64, 128, 256, 512, 1024, 2048, 4096};
constexpr unsigned kCommonRates[] = {44100, 48000, 88200, 96000, 176400, 192000};

std::wstring bufferLabel(unsigned frames, unsigned rate) {
    char text[64];
    std::snprintf(text, sizeof text, "%u frames (%.1f ms)", frames, rate > 0 ? 1000.0 * frames / rate : 0.0);
    return wideText(text);
}

}  // namespace

// ---- DrumHost ----

Drums& StandaloneHost::drums() { return app_.engine().drums(); }

void StandaloneHost::edit(int index, float position) {
    app_.engine().set(index, position);
    app_.markChanged();
}

void StandaloneHost::stateChanged() { app_.markChanged(); }

void StandaloneHost::kitChanged() { app_.markChanged(); }

void StandaloneHost::resized(int width, int height) { app_.resizeFor(width, height); }

int StandaloneHost::outputs() const { return app_.outputPairs(); }

void StandaloneHost::appMenu(std::vector<MenuItem>& items) { app_.buildMenu(items); }

void StandaloneHost::appPick(int id) { app_.pick(id); }

// ---- The menus ----

void App::buildMenu(std::vector<MenuItem>& items) {
    const int system = audio_.isOpen() ? audio_.systemIndex() : audioSystemIndex(settings_.audio);
    const std::vector<int> compiled = AudioOutput::compiledSystems();

    std::vector<MenuItem> systems;
    for (int i = 0; i < kAudioSystemCount; ++i) {
        const bool built = std::find(compiled.begin(), compiled.end(), i) != compiled.end();
        systems.emplace_back(kSystemIds + i, wideText(kAudioSystems[i].title), i == system, !built);
    }

    menuDevices_ = system >= 0 ? AudioOutput::devices(system) : std::vector<AudioDevice>{};
    std::vector<MenuItem> devices;
    const AudioDevice* current = nullptr;
    for (size_t i = 0; i < menuDevices_.size(); ++i) {
        const AudioDevice& device = menuDevices_[i];
        const bool open = audio_.isOpen() && device.name == audio_.deviceName();
        if (open) current = &device;
        devices.emplace_back(kDeviceIds + int(i), wideText(device.name), open, device.outputs < 2);
    }
    if (devices.empty()) devices.emplace_back(0, L"No output device", false, true);

    // JACK's server sets rate and block size for every client: the menus show them, greyed.
    const bool jack = audio_.isOpen() && audio_.systemIndex() == 0;
    menuRates_.clear();
    if (current != nullptr && !current->rates.empty()) menuRates_ = current->rates;
    else menuRates_.assign(std::begin(kCommonRates), std::end(kCommonRates));
    std::vector<MenuItem> rates;
    for (size_t i = 0; i < menuRates_.size(); ++i)
        rates.emplace_back(kRateIds + int(i), wideText(std::to_string(menuRates_[i]) + " Hz"),
                           audio_.isOpen() && menuRates_[i] == audio_.rate(), jack || !audio_.isOpen());

    std::vector<MenuItem> buffers;
    const unsigned rate = audio_.isOpen() ? audio_.rate() : 48000;
    bool listed = false;
    for (size_t i = 0; i < std::size(kBufferSizes); ++i) {
        const bool on = audio_.isOpen() && kBufferSizes[i] == audio_.bufferFrames();
        listed = listed || on;
        buffers.emplace_back(kBufferIds + int(i), bufferLabel(kBufferSizes[i], rate), on, jack || !audio_.isOpen());
    }
    if (audio_.isOpen() && !listed) buffers.emplace_back(0, bufferLabel(audio_.bufferFrames(), rate), true, true);

    std::vector<MenuItem> midi;
    const MidiSelection selection = midi_ ? midi_->selection() : MidiSelection{};
    midi.emplace_back(kMidiEvery, L"Every input", selection.kind == MidiSelection::Every);
    midi.emplace_back(kMidiNone, L"None", selection.kind == MidiSelection::Nothing);
    menuPorts_ = midi_ ? midi_->ports() : std::vector<MidiPort>{};
    if (!menuPorts_.empty()) midi.push_back(MenuItem::line());
    for (size_t i = 0; i < menuPorts_.size() && kMidiPortIds + int(i) < kMidiPortLimit; ++i) {
        const MidiPort& port = menuPorts_[i];
        const bool chosen = selection.kind == MidiSelection::Named && port.playing;
        midi.emplace_back(kMidiPortIds + int(i), wideText(port.name + "  (" + port.system + ")"), chosen);
    }

    items.push_back(MenuItem::line());
    items.emplace_back(L"Audio system", std::move(systems));
    items.emplace_back(L"Audio device", std::move(devices));
    items.emplace_back(L"Sample rate", std::move(rates));
    items.emplace_back(L"Buffer size", std::move(buffers));
    items.emplace_back(L"MIDI input", std::move(midi));
}

void App::pick(int id) {
    AppSettings wanted = settings_;
    if (id >= kSystemIds && id < kSystemIds + kAudioSystemCount) {
        const int system = id - kSystemIds;
        if (audio_.isOpen() && audio_.systemIndex() == system) return;
        wanted.audio = kAudioSystems[system].option;
        wanted.device.clear();
        applyAudio(wanted);
    } else if (id >= kDeviceIds && id < kDeviceIds + int(menuDevices_.size())) {
        const AudioDevice& device = menuDevices_[size_t(id - kDeviceIds)];
        if (audio_.isOpen() && device.name == audio_.deviceName()) return;
        if (audio_.isOpen()) wanted.audio = kAudioSystems[audio_.systemIndex()].option;
        wanted.device = device.name;
        applyAudio(wanted);
    } else if (id >= kRateIds && id < kRateIds + int(menuRates_.size())) {
        wanted.rate = menuRates_[size_t(id - kRateIds)];
        if (audio_.isOpen()) wanted.audio = kAudioSystems[audio_.systemIndex()].option, wanted.device = audio_.deviceName();
        applyAudio(wanted);
    } else if (id >= kBufferIds && id < kBufferIds + int(std::size(kBufferSizes))) {
        wanted.buffer = kBufferSizes[size_t(id - kBufferIds)];
        if (audio_.isOpen()) wanted.audio = kAudioSystems[audio_.systemIndex()].option, wanted.device = audio_.deviceName();
        applyAudio(wanted);
    } else if (midi_ && (id == kMidiEvery || id == kMidiNone || (id >= kMidiPortIds && id < kMidiPortIds + int(menuPorts_.size())))) {
        const MidiSelection selection = id == kMidiEvery  ? MidiSelection{}
                                        : id == kMidiNone ? MidiSelection{MidiSelection::Nothing, {}}
                                                          : MidiSelection{MidiSelection::Named, menuPorts_[size_t(id - kMidiPortIds)].name};
        midi_->select(selection);
        settings_.midi = remembered_.midi = selection.text();
        session_.saveSettings(remembered_);
        updateStatus();
    }
}

// ---- --list ----

int listDevices() {
    quietAudioLibraries();
    std::printf("kind\tsystem\tname\toutputs\trates\tdefault\n");
    for (const int system : AudioOutput::compiledSystems()) {
        for (const AudioDevice& device : AudioOutput::devices(system)) {
            std::string rates;
            for (const unsigned rate : device.rates) {
                if (!rates.empty()) rates += ',';
                rates += std::to_string(rate);
            }
            std::printf("audio\t%s\t%s\t%u\t%s\t%s\n", kAudioSystems[system].option, device.name.c_str(), device.outputs,
                        rates.c_str(), device.isDefault ? "yes" : "no");
        }
    }
    MidiQueue queue;
    MidiInputs inputs(queue);
    inputs.select(MidiSelection{MidiSelection::Nothing, {}});
    for (const MidiPort& port : inputs.ports())
        std::printf("midi\t%s\t%s\t\t\t\n", port.system[0] == 'J' ? "jack" : "alsa", port.name.c_str());
    return 0;
}

}  // namespace qv::app
