// Groove export: the Standard MIDI File of a pattern and the note list for the host's piano roll.
#pragma once

#include <cstdint>
#include <vector>

#include "groove/pattern.h"
#include "kit/kit.h"

namespace qv {

constexpr int kMidiTicksPerQuarter = 480;
constexpr int kMidiTicksPerStep = kMidiTicksPerQuarter / 4;

// Main thread: the MIDI note of every pad of a kit (its Note field, truncated).
void noteMapOf(const Kit& kit, int (&noteMap)[kPadCount]);

// Main thread: a format-0 Standard MIDI File of the pattern at `tempo` BPM, every pad on the
// note noteMap[pad] (clamped to 0..127) on channel 10. Empty when noteMap is null.
std::vector<uint8_t> grooveMidi(const Pattern& pattern, const int* noteMap, double tempo);

// One note for the host's piano roll, in the host's ticks.
struct PianoRollNote {
    int32_t position;
    int32_t length;    // at least 1
    int32_t velocity;  // 1..128
    int32_t note;      // noteMap[pad], clamped to 0..127
    int32_t pad;
};

// Main thread: the pattern's hits as piano-roll notes, ticksPerQuarter / 4 ticks per step.
// Empty when noteMap is null or the pattern has no hits.
std::vector<PianoRollNote> pianoRollNotes(const Pattern& pattern, const int* noteMap, int ticksPerQuarter);

}  // namespace qv
