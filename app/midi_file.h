// Reading Standard MIDI Files (format 0 and 1) into note and tempo events timed by the tempo map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qv {

// Bounds that keep a hostile file from taking unbounded memory or time.
constexpr size_t kMaxMidiEvents = size_t{1} << 23;
constexpr int kMaxMidiTracks = 65535;

struct MidiEvent {
    enum Kind : uint8_t { Tempo, NoteOff, NoteOn };  // the order events on one tick are played in
    int64_t tick = 0;      // absolute, in the file's ticks
    double seconds = 0;    // from the start of the song, by the tempo map
    Kind kind = NoteOn;
    uint8_t channel = 0;   // 0..15
    uint8_t note = 0;      // 0..127
    uint8_t velocity = 0;  // 1..127 for a note-on, the release velocity for a note-off
    double bpm = 0;        // for a tempo change
};

// One piece of the tempo map: from `seconds` (and `quarters` quarter notes) on, `bpm`.
struct MidiTempoPoint {
    double seconds = 0;
    double quarters = 0;
    double bpm = 120;
};

struct MidiSong {
    int format = 0;                    // 0 or 1
    int trackCount = 0;                // track chunks read
    int ticksPerQuarter = 0;           // 0 for a file timed in SMPTE frames
    double ticksPerSecond = 0;         // SMPTE timing only
    std::vector<MidiEvent> events;     // by time; on a shared tick tempo changes, then note-offs, then note-ons
    std::vector<MidiTempoPoint> tempoMap;  // at least one point, starting at 0 s
    int64_t lengthTicks = 0;           // the end of the longest track
    double lengthSeconds = 0;
    int noteCount = 0;                 // note-ons
    bool truncated = false;            // a track ran past the end of the file or held a broken event
};

// Any thread; pure, works on memory only. Reads a whole file's bytes: a header chunk, then
// track chunks (other chunks are skipped). Running status, meta and system-exclusive events
// are understood; a note-on of velocity 0 is a note-off. A track cut short or holding a broken
// event keeps the events read before it (and sets `truncated`). On false `error` says why and
// `song` is untouched.
bool readMidiFile(const unsigned char* data, size_t size, MidiSong& song, std::string& error);

// Any thread: the time in seconds at a position in quarter notes, by the song's tempo map.
double midiSecondsAt(const MidiSong& song, double quarters);

}  // namespace qv
