// The host's piano-roll note list: the record handed to the host with dispatcher message 17.
#pragma once

#include <vector>

#include "groove/midi.h"

namespace qv {

constexpr int kPianoRollHeader = 20;
constexpr int kPianoRollNoteSize = 32;

// A 20-byte header (1, 0, -1, -1, note count) and 32 bytes per note (position and length in
// ticks, 0, velocity, key, 0, 0, two float zeros), all little-endian.
std::vector<unsigned char> hostNoteList(const std::vector<PianoRollNote>& notes);

}  // namespace qv
