// Building the piano-roll note list.
#include "host/piano_roll.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qv {

namespace {

void putInt(unsigned char* at, int32_t value) {
    const auto bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(bits >> (8 * i));
}

void putShort(unsigned char* at, uint16_t value) {
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

// Rounds a tick count, keeping stray values (NaN, huge) inside the int32 range.
int32_t ticksOf(float value) {
    if (!std::isfinite(value)) return 0;
    return static_cast<int32_t>(std::lround(std::clamp(static_cast<double>(value), -2.0e9, 2.0e9)));
}

}  // namespace

std::vector<unsigned char> pianoRollNotes(const Pattern& pattern, const int (&padNotes)[kPadCount], int ticksPerQuarter) {
    const int count = std::clamp(pattern.count, 0, kMaxGrooveHits);
    const auto ticksPerStep = static_cast<float>(std::max(ticksPerQuarter, 0) / 4);
    std::vector<unsigned char> list(kPianoRollHeader + static_cast<size_t>(count) * kPianoRollNoteSize, 0);
    putInt(&list[0], 1);
    putInt(&list[4], 0);
    putInt(&list[8], -1);
    putInt(&list[12], -1);
    int written = 0;
    for (int i = 0; i < count; ++i) {
        const GrooveHit& hit = pattern.hits[i];
        if (hit.pad >= kPadCount) continue;
        unsigned char* note = &list[kPianoRollHeader + static_cast<size_t>(written) * kPianoRollNoteSize];
        putInt(note, ticksOf(hit.pos * ticksPerStep));
        putInt(note + 4, std::max<int32_t>(1, ticksOf(hit.length * ticksPerStep)));
        putInt(note + 12, std::clamp<int32_t>(ticksOf(hit.velocity * 128), 1, 128));
        putShort(note + 16, static_cast<uint16_t>(std::clamp(padNotes[hit.pad], 0, 127)));
        ++written;
    }
    putInt(&list[16], written);
    list.resize(kPianoRollHeader + static_cast<size_t>(written) * kPianoRollNoteSize);
    return list;
}

}  // namespace qv
