// Packing piano-roll notes into the host's note list.
#include "host/piano_roll.h"

#include <algorithm>

namespace qv {

namespace {

// Serialises notes into one flat byte buffer, shifting each number out low byte first, so the
// layout depends on neither the machine's byte order nor struct padding.
void putInt(unsigned char* at, int32_t value) {
    const auto bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(bits >> (8 * i));
}

void putShort(unsigned char* at, uint16_t value) {
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

}  // namespace

std::vector<unsigned char> hostNoteList(const std::vector<PianoRollNote>& notes) {
    // Bytes 8 to 11 and 18 to 31 of each note are never written below and rely on this zero fill.
    std::vector<unsigned char> list(kPianoRollHeader + notes.size() * kPianoRollNoteSize, 0);
    putInt(&list[0], 1);
    putInt(&list[4], 0);
    putInt(&list[8], -1);
    putInt(&list[12], -1);
    putInt(&list[16], static_cast<int32_t>(notes.size()));
    unsigned char* at = list.data() + kPianoRollHeader;
    for (const PianoRollNote& note : notes) {
        putInt(at, note.position);
        putInt(at + 4, note.length);
        putInt(at + 12, note.velocity);
        // Clamped before narrowing: -1 becomes 0 instead of 65535.
        putShort(at + 16, static_cast<uint16_t>(std::clamp(note.note, 0, 127)));
        at += kPianoRollNoteSize;
    }
    return list;
}

}  // namespace qv
