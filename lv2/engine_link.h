// Every call the LV2 instrument makes into the engine, in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/drums.h"

namespace qv::lv2 {

inline constexpr int kMaxLatency = 510;  // the longest extra-output delay, minus one
inline constexpr int kNotesPerRender = kEventSlots;  // note events one render call takes in

// The kit every new instance starts with: factory kit 0.
Kit startingKit();
// Host thread, nothing rendering yet: prepares a new engine for the rate with the starting kit.
void startEngine(Drums& drums, float sampleRate);
// Build time and tests: the state blob of a new instance on factory kit `kit`; `values`
// receives that kit as the engine holds it.
std::vector<unsigned char> factoryState(int kit, Kit& values);

// Any thread: the latency the host is told, in samples.
int latencyOf(const Drums& drums);
// Any thread, lock-free: the real value of host parameter `index` (401: the FX state 0..3).
float paramNow(const Drums& drums, int index);
// Any thread, lock-free: stores host parameter `index` (0..400) from its real value.
void setParamNow(Drums& drums, int index, float value);
// Panel thread: host parameter `index` from a knob position 0..1, as the editor sets it (401
// switches the FX state).
void editParam(Drums& drums, int index, float position);
// Any thread, lock-free: the MIDI note of pad `pad`, -1 when its Note is no MIDI note.
int padNote(const Drums& drums, int pad);
int32_t kitSerialOf(const Drums& drums);

// Off the audio thread: switches the FX state (0..3), or the kit (a program change).
void switchFxState(Drums& drums, int state);
void switchToKit(Drums& drums, const Kit& kit);
// Any thread, lock-free: every voice, tail and bus falls silent at the next render call.
void silenceEngine(Drums& drums);
// Off the audio thread: prepares the engine afresh for its rate (allocates): every voice, tail,
// bus, modulation and glide as in a new engine; the kit and groove stay.
void resetEngine(Drums& drums);
// Off the audio thread: the state blob, and restoring one (false: unreadable, nothing changed).
std::vector<unsigned char> saveStateBlob(Drums& drums);
bool restoreStateBlob(Drums& drums, const unsigned char* data, size_t size);

// Audio thread: notes, tempo, the host's transport and rendering (17 pairs, overwritten).
void postNoteOn(Drums& drums, int pad, float velocity);
void postNoteOff(Drums& drums, int note);
void setTempo(Drums& drums, double bpm);
void setTransport(Drums& drums, bool playing, double quarterNotes);
void renderBlock(Drums& drums, float* const* outputs, int frames);

}  // namespace qv::lv2
