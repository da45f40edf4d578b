// The host's piano-roll note list built from a groove pattern and the kit's pad notes.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/kit.h"
#include "groove/pattern.h"

namespace qv {

constexpr int kPianoRollHeader = 20;
constexpr int kPianoRollNoteSize = 32;

// The note list: a 20-byte header (1, 0, -1, -1, note count) and 32 bytes per note (position and
// length in ticks, 0, velocity 1..128, key, 0, 0, two float zeros), little-endian. A step is a
// sixteenth: ticksPerQuarter / 4 ticks. Hits on pads outside 0..63 are left out.
std::vector<unsigned char> pianoRollNotes(const Pattern& pattern, const int (&padNotes)[kPadCount], int ticksPerQuarter);

}  // namespace qv
