// The app's main-menu entries: what they show for what plays, and the settings a pick asks for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/standalone_menu.h"

namespace qv::app {
namespace {

// The entry of submenu `menu` whose text starts with `label`; null when there is none.
const MenuItem* entry(const std::vector<MenuItem>& items, const std::wstring& menu, const std::wstring& label) {
    // Labels match as prefixes, so "128 frames" finds an entry that goes on with its length in
    // milliseconds. The result points into `items` and is valid only while that vector is
    // unchanged.
    for (const MenuItem& item : items)
        if (item.text == menu)
            for (const MenuItem& sub : item.items)
                if (sub.text.rfind(label, 0) == 0) return &sub;
    return nullptr;
}

// Builds the state of an open stream, with system 0 being JACK, 1 ALSA and 2 PulseAudio. The three
// devices differ in channels and rates, so a test can tell a device's own limits from those of the
// audio system.
MenuState playing(int system, const std::string& device, unsigned rate, unsigned buffer) {
    MenuState state;
    state.compiled = {0, 1, 2};
    state.system = system;
    state.open = true;
    state.device = device;
    state.rate = rate;
    state.buffer = buffer;
    state.devices = {{"system", 2, {48000}, 48000, true}, {"hw:USB", 8, {44100, 48000, 96000}, 48000, false},
                     {"mono", 1, {48000}, 48000, false}};
    state.ports = {{"keys:out", "JACK", true}, {"Pads:Pads MIDI 1 24:0", "ALSA", false}};
    return state;
}

// The current rate and block must be both checked and disabled: visible as facts, but not open to
// a pick. 256 frames at 48000 Hz last 5.33 ms, shown as 5.3.
TEST(AppMenu, OnJackTheServersRateAndBlockAreShownButNotOffered) {
    MenuState state = playing(0, "system", 48000, 256);
    const std::vector<MenuItem> items = appMenuItems(state);
    ASSERT_FALSE(items.empty());
    EXPECT_TRUE(items.front().separator);
    const MenuItem* jack = entry(items, L"Audio system", L"JACK");
    ASSERT_NE(jack, nullptr);
    EXPECT_TRUE(jack->checked);
    EXPECT_FALSE(entry(items, L"Audio system", L"ALSA")->checked);
    EXPECT_TRUE(entry(items, L"Audio device", L"system")->checked);
    EXPECT_TRUE(entry(items, L"Audio device", L"mono")->disabled) << "a mono device cannot play the stereo pair";
    const MenuItem* rate = entry(items, L"Sample rate", L"48000 Hz");
    ASSERT_NE(rate, nullptr);
    EXPECT_TRUE(rate->checked);
    EXPECT_TRUE(rate->disabled);
    const MenuItem* block = entry(items, L"Buffer size", L"256 frames (5.3 ms)");
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(block->checked);
    EXPECT_TRUE(block->disabled);
    // `playing` leaves the MIDI selection at its default, which is shown as every input.
    EXPECT_TRUE(entry(items, L"MIDI input", L"Every input")->checked);
    EXPECT_NE(entry(items, L"MIDI input", L"keys:out  (JACK)"), nullptr);
}

TEST(AppMenu, APickAsksForTheSettingItNamesAndKeepsTheRest) {
    // This device lists 44100, 48000 and 96000 Hz, so 96000 is on offer while 88200 has no entry
    // at all.
    MenuState state = playing(1, "hw:USB", 48000, 256);
    const std::vector<MenuItem> items = appMenuItems(state);
    EXPECT_FALSE(entry(items, L"Buffer size", L"128 frames")->disabled);
    EXPECT_FALSE(entry(items, L"Sample rate", L"96000 Hz")->disabled) << "the device's own rates are offered";
    EXPECT_EQ(entry(items, L"Sample rate", L"88200 Hz"), nullptr) << "rates the device lacks are not";
    AppSettings current;
    // Set to a recognisable value so that the loop can see an audio pick carry the MIDI setting
    // through unchanged.
    current.midi = "all";

    struct Case {
        std::wstring menu, label;
        MenuChoice::Kind kind;
        std::string audio, device;
        unsigned rate, buffer;
    };
    // In the Audio rows a 0 is the expected value for a rate or buffer that the pick does not
    // name: choosing 128 frames gives buffer 128 and rate 0. Changing the system also empties the
    // device, whereas changing the device keeps the system.
    const Case cases[] = {
        {L"Buffer size", L"128 frames", MenuChoice::Audio, "alsa", "hw:USB", 0, 128},
        {L"Sample rate", L"96000 Hz", MenuChoice::Audio, "alsa", "hw:USB", 96000, 0},
        {L"Audio device", L"system", MenuChoice::Audio, "alsa", "system", 0, 0},
        {L"Audio system", L"PulseAudio", MenuChoice::Audio, "pulse", "", 0, 0},
        {L"Buffer size", L"256 frames", MenuChoice::Nothing, "", "", 0, 0},  // what plays already
        {L"Audio system", L"ALSA", MenuChoice::Nothing, "", "", 0, 0},
        {L"Audio device", L"hw:USB", MenuChoice::Nothing, "", "", 0, 0},
    };
    for (const Case& c : cases) {
        const MenuItem* item = entry(items, c.menu, c.label);
        ASSERT_NE(item, nullptr);
        const MenuChoice choice = menuChoice(state, current, item->id);
        EXPECT_EQ(choice.kind, c.kind);
        // For a pick of what already plays only the kind matters, so its settings are not
        // compared.
        if (c.kind != MenuChoice::Audio) continue;
        EXPECT_EQ(choice.settings.audio, c.audio);
        EXPECT_EQ(choice.settings.device, c.device);
        EXPECT_EQ(choice.settings.rate, c.rate);
        EXPECT_EQ(choice.settings.buffer, c.buffer);
        EXPECT_EQ(choice.settings.midi, "all");
    }
    // An id that belongs to no entry must be ignored rather than taken for a nearby one.
    EXPECT_EQ(menuChoice(state, current, 12345).kind, MenuChoice::Nothing);
}

TEST(AppMenu, MidiPicksChooseOnePortNoneOrEvery) {
    MenuState state = playing(0, "system", 48000, 256);
    // The stored name is just "keys" while the port is "keys:out", so part of a port's name is
    // enough to check its entry.
    state.midi = {MidiSelection::Named, "keys"};
    const std::vector<MenuItem> items = appMenuItems(state);
    EXPECT_FALSE(entry(items, L"MIDI input", L"Every input")->checked);
    EXPECT_TRUE(entry(items, L"MIDI input", L"keys:out")->checked);
    EXPECT_FALSE(entry(items, L"MIDI input", L"Pads:Pads")->checked);

    // Ids are read back against the same state the menu was built from; a state with other ports
    // could give the id another meaning.
    const MenuChoice pads = menuChoice(state, {}, entry(items, L"MIDI input", L"Pads:Pads")->id);
    EXPECT_EQ(pads.kind, MenuChoice::Midi);
    EXPECT_EQ(pads.midi.kind, MidiSelection::Named);
    // The pick yields the port's full name, without the system suffix that the menu text adds.
    EXPECT_EQ(pads.midi.name, "Pads:Pads MIDI 1 24:0");
    EXPECT_EQ(menuChoice(state, {}, entry(items, L"MIDI input", L"None")->id).midi.kind, MidiSelection::Nothing);
    EXPECT_EQ(menuChoice(state, {}, entry(items, L"MIDI input", L"Every input")->id).midi.kind, MidiSelection::Every);
}

TEST(AppMenu, ABlockSizeOutsideTheListIsShownAsIsAndNoStreamGreysRateAndBlock) {
    // 1000 frames are not among the usual block sizes, yet what plays must still be visible and
    // checked. 1000 / 44100 s is 22.68 ms, shown as 22.7.
    MenuState odd = playing(1, "hw:USB", 44100, 1000);
    std::vector<MenuItem> items = appMenuItems(odd);
    const MenuItem* shown = entry(items, L"Buffer size", L"1000 frames (22.7 ms)");
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->checked);

    MenuState none;
    // Leaves out system 2, so PulseAudio stays in the list but is greyed. With no devices given,
    // the device menu holds a disabled placeholder instead of being empty.
    none.compiled = {0, 1};
    // Replacing the vector ends the life of the entry `shown` points to, so it must not be used
    // from here on.
    items = appMenuItems(none);
    EXPECT_TRUE(entry(items, L"Audio system", L"PulseAudio")->disabled) << "not built in";
    EXPECT_TRUE(entry(items, L"Audio device", L"No output device")->disabled);
    // Without an open stream there is nothing to apply a block size to, so the usual sizes are
    // listed but disabled.
    EXPECT_TRUE(entry(items, L"Buffer size", L"256 frames")->disabled);
}

}  // namespace
}  // namespace qv::app
