// The app's main-menu entries: audio system, device, sample rate, buffer size and MIDI input, built from what plays and read back into a choice.
#pragma once

#include <string>
#include <vector>

#include "app/standalone_audio.h"
#include "app/standalone_midi.h"
#include "app/standalone_session.h"
#include "platform/panel_window.h"

namespace qv::app {

// What the menus show: a snapshot taken when the main menu opens, kept until the pick.
struct MenuState {
    std::vector<int> compiled;      // systems this build has (indexes of kAudioSystems)
    int system = -1;                // the open stream's system, else the chosen one, else -1
    bool open = false;              // a stream plays
    std::string device;             // the open stream's device
    unsigned rate = 0, buffer = 0;  // the open stream's
    std::vector<AudioDevice> devices;  // the system's output devices
    std::vector<unsigned> rates;       // the rates the menu offers (filled by appMenuItems)
    MidiSelection midi;
    std::vector<MidiPort> ports;
};

// The entries to add to the panel's main menu (a separator, then five submenus).
std::vector<MenuItem> appMenuItems(MenuState& state);

// What a pick asks for.
struct MenuChoice {
    enum Kind { Nothing, Audio, Midi } kind = Nothing;
    AppSettings settings;   // Audio: the settings to open
    MidiSelection midi;     // Midi: the new selection
};
// The choice behind entry `id`, from the settings in force; Nothing for an entry that changes
// nothing (what already plays) or is not one of the app's.
MenuChoice menuChoice(const MenuState& state, const AppSettings& current, int id);

// Buffer sizes the menu offers, in frames.
inline constexpr unsigned kMenuBufferSizes[] = {32, 64, 128, 256, 512, 1024, 2048, 4096};

}  // namespace qv::app
