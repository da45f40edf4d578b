// The MIDI file writer and the piano-roll note list of a groove.
#include "groove/midi.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qv {

namespace {

// Converts a pattern's hits into MIDI file bytes or into a note list. For the file, each usable
// hit becomes an on/off pair at absolute ticks; the pairs are sorted, written as deltas into a
// track buffer, and then placed behind a header that needs the buffer's size. The note list takes
// the same hits and note map but keeps the hits' order and uses the host's tick scale.
struct Ev {
    int32_t tick;
    int32_t order;  // 0 note-off, 1 note-on: offs first on a shared tick, so a repeated note is not cut
    uint8_t status;
    uint8_t note;
    uint8_t velocity;
};

// Splits the value into seven-bit groups, lowest first, then emits them reversed, with the high
// bit set on all but the last byte. 200 is stored as 48, 81 hex and written as 81 48. Five bytes
// cover any 32-bit value.
void putVlq(std::vector<uint8_t>& out, uint32_t value) {
    uint8_t bytes[5];
    int n = 0;
    bytes[n++] = static_cast<uint8_t>(value & 0x7F);
    while ((value >>= 7) != 0) bytes[n++] = static_cast<uint8_t>(0x80 | (value & 0x7F));
    while (n > 0) out.push_back(bytes[--n]);
}

void putBig32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

int hitCount(const Pattern& pattern) { return std::clamp<int>(pattern.count, 0, kMaxGrooveHits); }

int clampedNote(int note) { return std::clamp(note, 0, 127); }

}  // namespace

void noteMapOf(const Kit& kit, int (&noteMap)[kPadCount]) {
    for (int p = 0; p < kPadCount; ++p) {
        const float note = loadRelaxed(kit.pads[p].fx[PadField::Note]);
        // Clamping comes before the cast because converting an out-of-range float to int is
        // undefined. The cast truncates, so 36.9 becomes 36.
        noteMap[p] = std::isfinite(note) ? static_cast<int>(std::clamp(note, -1e6f, 1e6f)) : 0;
    }
}

std::vector<uint8_t> grooveMidi(const Pattern& pattern, const int* noteMap, double tempo) {
    if (noteMap == nullptr) return {};
    std::vector<Ev> events;
    events.reserve(2 * static_cast<size_t>(hitCount(pattern)));
    for (int i = 0; i < hitCount(pattern); ++i) {
        const GrooveHit& hit = pattern.hits[i];
        if (hit.pad >= kPadCount) continue;
        const int on = static_cast<int>(std::lround(hit.pos * kMidiTicksPerStep));
        const auto note = static_cast<uint8_t>(clampedNote(noteMap[hit.pad]));
        // The floor of 1 matters: a note-on with velocity 0 means note-off in MIDI.
        const auto velocity = static_cast<uint8_t>(std::clamp<long>(std::lround(hit.velocity * 127.0), 1, 127));
        // At least one tick, since offs sort first on a shared tick and a zero-length note would
        // end before it starts.
        const int length = std::max<int>(1, static_cast<int>(std::lround(hit.length * kMidiTicksPerStep)));
        events.push_back(Ev{on, 1, 0x99, note, velocity});
        events.push_back(Ev{on + length, 0, 0x89, note, 0});
    }
    std::stable_sort(events.begin(), events.end(), [](const Ev& a, const Ev& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
    });

    // 120 BPM gives 500000 microseconds per quarter. A NaN tempo fails the comparison and takes
    // the 20 BPM value.
    const uint32_t microseconds =
        tempo >= 20 ? static_cast<uint32_t>(std::lround(60000000.0 / std::min(tempo, 999.0))) : 3000000u;

    std::vector<uint8_t> track;
    // The bound covers a name that fills its array without a terminator.
    const size_t nameLength = strnlen(pattern.name, sizeof pattern.name);
    track.insert(track.end(), {0x00, 0xFF, 0x03});
    putVlq(track, static_cast<uint32_t>(nameLength));
    track.insert(track.end(), pattern.name, pattern.name + nameLength);
    track.insert(track.end(), {0x00, 0xFF, 0x51, 0x03, static_cast<uint8_t>(microseconds >> 16),
                               static_cast<uint8_t>(microseconds >> 8), static_cast<uint8_t>(microseconds)});
    track.insert(track.end(), {0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08});
    int previous = 0;
    for (const Ev& ev : events) {
        putVlq(track, static_cast<uint32_t>(std::max(0, ev.tick - previous)));
        track.insert(track.end(), {ev.status, ev.note, ev.velocity});
        previous = ev.tick;
    }
    // Stretches the track to the pattern's full length; the delta is 0 when the last note-off lies
    // beyond it.
    const long end = static_cast<long>(std::max(0, pattern.steps)) * kMidiTicksPerStep;
    putVlq(track, static_cast<uint32_t>(std::max(0L, end - previous)));
    track.insert(track.end(), {0xFF, 0x2F, 0x00});

    // The bytes 0x01, 0xE0 are 480, so they must change together with kMidiTicksPerQuarter.
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k'};
    putBig32(file, static_cast<uint32_t>(track.size()));
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

std::vector<PianoRollNote> pianoRollNotes(const Pattern& pattern, const int* noteMap, int ticksPerQuarter) {
    std::vector<PianoRollNote> notes;
    if (noteMap == nullptr) return notes;
    // Integer division drops any remainder: 98 ticks per quarter gives 24 per step.
    const float ticksPerStep = static_cast<float>(ticksPerQuarter / 4);
    notes.reserve(static_cast<size_t>(hitCount(pattern)));
    for (int i = 0; i < hitCount(pattern); ++i) {
        const GrooveHit& hit = pattern.hits[i];
        if (hit.pad >= kPadCount) continue;
        PianoRollNote note{};
        note.position = static_cast<int32_t>(std::lroundf(hit.pos * ticksPerStep));
        note.length = std::max<int32_t>(1, static_cast<int32_t>(std::lroundf(hit.length * ticksPerStep)));
        note.velocity = static_cast<int32_t>(std::clamp<long>(std::lroundf(hit.velocity * 128.0f), 1, 128));
        note.note = clampedNote(noteMap[hit.pad]);
        note.pad = hit.pad;
        notes.push_back(note);
    }
    return notes;
}

}  // namespace qv
