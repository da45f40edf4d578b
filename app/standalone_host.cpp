// The host the panel sees in the standalone app, the app's main-menu entries (audio system, device, rate, buffer, MIDI input) and --list.
#include <algorithm>
#include <cstdio>
#include <iterator>

#include "app/standalone_app.h"
#include "app/standalone_menu.h"

namespace qv::app {


// ---- DrumHost ----

Drums& StandaloneHost::drums() { return app_.engine().drums(); }

// The parameter goes to the engine before markChanged(), so whatever reacts to the mark finds the
// new value already set.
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
// Main thread: the panel's timer, which also ticks inside its menus and message boxes.
void StandaloneHost::tick() { app_.tick(); }

// ---- The menus ----

void App::buildMenu(std::vector<MenuItem>& items) {
    // The snapshot outlives this call because pick() resolves the chosen id against it. The ids
    // are indexes into its lists, so a device plugged in while the menu is open can't shift what
    // an entry means.
    menu_ = MenuState{};
    menu_.compiled = AudioOutput::compiledSystems();
    menu_.open = audio_.isOpen();
    // With no stream open, the system comes from the settings by option name. A name that matches
    // none gives -1, and the device query below is then skipped because it needs a valid index.
    menu_.system = menu_.open ? audio_.systemIndex() : audioSystemIndex(settings_.audio);
    if (menu_.open) {
        menu_.device = audio_.deviceName();
        menu_.rate = audio_.rate();
        menu_.buffer = audio_.bufferFrames();
    }
    if (menu_.system >= 0) menu_.devices = AudioOutput::devices(menu_.system);
    if (midi_) {
        menu_.midi = midi_->selection();
        menu_.ports = midi_->ports();
    }
    std::vector<MenuItem> entries = appMenuItems(menu_);
    items.insert(items.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
}

void App::pick(int id) {
    // Reads the same menu_ that buildMenu() filled, so buildMenu() has to run before an id is
    // picked.
    const MenuChoice choice = menuChoice(menu_, settings_, id);
    if (choice.kind == MenuChoice::Audio) {
        applyAudio(choice.settings);
    } else if (choice.kind == MenuChoice::Midi && midi_) {
        midi_->select(choice.midi);
        // Both copies take the new selection, but only remembered_ is saved, so other differences
        // held in settings_ are not written out here.
        settings_.midi = remembered_.midi = choice.midi.text();
        session_.saveSettings(remembered_);
        updateStatus();
    }
}

// ---- --list ----

int listDevices() {
    // Must come before the first device query, or library messages could mix with the table.
    quietAudioLibraries();
    std::printf("kind\tsystem\tname\toutputs\trates\tdefault\n");
    for (const int system : AudioOutput::compiledSystems()) {
        for (const AudioDevice& device : AudioOutput::devices(system)) {
            // Rates are joined with commas because tabs separate the columns: 44100 and 48000
            // become "44100,48000".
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
    // MIDI rows leave the last three columns empty, so each row still has the six columns of the
    // header.
    for (const MidiPort& port : inputs.ports())
        std::printf("midi\t%s\t%s\t\t\t\n", port.system[0] == 'J' ? "jack" : "alsa", port.name.c_str());
    return 0;
}

}  // namespace qv::app
