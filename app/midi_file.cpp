// The Standard MIDI File reader: chunks, track events, merging the tracks and timing by the tempo map.
#include "app/midi_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qv {

namespace {

// Parses a MIDI file held in memory into a MidiSong whose events carry their time in seconds.
// readMidiFile checks the header, then a TrackReader for each track chunk appends notes and tempo
// changes to one shared list, which is sorted by tick and timed in a single pass. The caller's
// song is assigned only on success; a failure leaves it alone and fills the error text. A broken
// or cut track is no failure: its events up to that point stay and the song is marked truncated.
constexpr int kDefaultTempo = 500000;  // microseconds per quarter note until a tempo event says otherwise

// Joins the bytes one by one, so neither the machine's byte order nor alignment matters: 00 00 01
// E0 gives 480. The caller makes sure four bytes are there.
uint32_t big32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
uint16_t big16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// A raw event of one track before the tracks are merged.
struct RawEvent {
    // Counted from the start of the track, with the delta times already summed.
    int64_t tick;
    MidiEvent::Kind kind;
    uint8_t channel, note, velocity;
    uint32_t tempo;  // microseconds per quarter
};

// Walks one track's bytes once, from at_ up to but not including end_. Each advance is checked
// against end_ first, so a wrong length inside the track cannot lead past its chunk.
class TrackReader {
public:
    TrackReader(const unsigned char* begin, const unsigned char* end) : at_(begin), end_(end) {}

    // Reads every event; false when the track stopped at a broken or cut event.
    bool read(std::vector<RawEvent>& out, int64_t& endTick, bool& full) {
        int64_t tick = 0;
        // Zero means no status is in force, so a data byte now would be an error.
        uint8_t running = 0;
        while (at_ < end_) {
            uint32_t delta = 0;
            if (!vlq(delta)) return stop(tick, endTick);
            tick += delta;
            if (at_ >= end_) return stop(tick, endTick);
            uint8_t status = *at_;
            // A status byte is consumed; a data byte is left in place to be read as the first data
            // byte below. In 90 24 64 00 26 64 the second event has delta 0 and reuses status 90.
            if (status >= 0x80) {
                ++at_;
            } else if (running != 0) {
                status = running;  // running status: the data byte belongs to the previous status
            } else {
                return stop(tick, endTick);
            }

            if (status == 0xFF) {
                running = 0;
                if (at_ >= end_) return stop(tick, endTick);
                const uint8_t type = *at_++;
                uint32_t length = 0;
                // Comparing with the bytes left avoids forming a pointer beyond the end.
                if (!vlq(length) || length > static_cast<size_t>(end_ - at_)) return stop(tick, endTick);
                const unsigned char* body = at_;
                // Moving past the body now lets unknown types, and tempo bodies longer than three
                // bytes, be skipped whole.
                at_ += length;
                if (type == 0x2F) {  // end of track
                    endTick = tick;
                    return true;
                }
                if (type == 0x51 && length >= 3) {
                    // 07 A1 20 gives 500000 microseconds per quarter, or 120 BPM. A zero is
                    // ignored, because the BPM is found by dividing by this value.
                    const uint32_t tempo = (uint32_t{body[0]} << 16) | (uint32_t{body[1]} << 8) | body[2];
                    if (tempo > 0 && !push(out, RawEvent{tick, MidiEvent::Tempo, 0, 0, 0, tempo}, full))
                        return stop(tick, endTick);
                }
                continue;
            }
            if (status == 0xF0 || status == 0xF7) {
                running = 0;
                uint32_t length = 0;
                if (!vlq(length) || length > static_cast<size_t>(end_ - at_)) return stop(tick, endTick);
                at_ += length;
                continue;
            }
            if (status > 0xF0) return stop(tick, endTick);  // system common and real-time bytes have no place here

            running = status;
            const int type = status & 0xF0;
            // Program change and channel pressure carry one data byte, the rest two. Events that
            // are not kept must still be consumed in full, or the next delta would be read from
            // the wrong place.
            const int dataBytes = (type == 0xC0 || type == 0xD0) ? 1 : 2;
            if (end_ - at_ < dataBytes) return stop(tick, endTick);
            const uint8_t first = at_[0] & 0x7F;
            const uint8_t second = dataBytes == 2 ? (at_[1] & 0x7F) : 0;
            at_ += dataBytes;
            const auto channel = static_cast<uint8_t>(status & 0x0F);
            // A note-on with velocity 0 means a note-off and falls through to the next branch.
            if (type == 0x90 && second > 0) {
                if (!push(out, RawEvent{tick, MidiEvent::NoteOn, channel, first, second, 0}, full))
                    return stop(tick, endTick);
            } else if (type == 0x80 || type == 0x90) {
                if (!push(out, RawEvent{tick, MidiEvent::NoteOff, channel, first, second, 0}, full))
                    return stop(tick, endTick);
            }
        }
        endTick = tick;  // a track without its end-of-track event ends at its last event
        return true;
    }

private:
    // A variable-length quantity of at most four bytes.
    bool vlq(uint32_t& value) {
        // Each byte adds seven bits, and a set top bit says another follows: 81 48 gives 1 * 128 +
        // 72 = 200. Four bytes make 28 bits, so the value cannot overflow; a fourth byte that
        // still asks for more is an error.
        value = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_ >= end_) return false;
            const uint8_t byte = *at_++;
            value = (value << 7) | (byte & 0x7F);
            if ((byte & 0x80) == 0) return true;
        }
        return false;
    }
    static bool push(std::vector<RawEvent>& out, const RawEvent& event, bool& full) {
        if (out.size() >= kMaxMidiEvents) {
            // Tells the event limit apart from a broken track: readMidiFile rejects the file for
            // the first and only marks it truncated for the second.
            full = true;
            return false;
        }
        out.push_back(event);
        return true;
    }
    static bool stop(int64_t tick, int64_t& endTick) {
        // Keeps the tick reached, so a cut track still counts towards the song's length.
        endTick = tick;
        return false;
    }

    const unsigned char* at_;
    const unsigned char* end_;
};

// SMPTE frame rates as the header stores them (negative two's complement): 29 means 29.97 (drop frame).
double smpteFramesPerSecond(int code) {
    switch (code) {
        case 24: return 24;
        case 25: return 25;
        case 29: return 30000.0 / 1001.0;
        case 30: return 30;
        default: return 0;
    }
}

}  // namespace

bool readMidiFile(const unsigned char* data, size_t size, MidiSong& song, std::string& error) {
    // Fourteen bytes are the 8-byte chunk head and the 6 header bytes read below; they also keep
    // size - 8 from wrapping.
    if (data == nullptr || size < 14 || std::memcmp(data, "MThd", 4) != 0) {
        error = "it does not start with a MIDI header (MThd)";
        return false;
    }
    const uint32_t headerLength = big32(data + 4);
    if (headerLength < 6 || headerLength > size - 8) {
        error = "its MIDI header is cut short";
        return false;
    }
    MidiSong result;
    result.format = big16(data + 8);
    const int declaredTracks = big16(data + 10);
    const uint16_t division = big16(data + 12);
    if (result.format == 2) {
        error = "it is a format 2 file (independent sequences), which cannot be played as one song";
        return false;
    }
    if (result.format > 2) {
        error = "its MIDI format " + std::to_string(result.format) + " is unknown";
        return false;
    }
    if ((division & 0x8000) != 0) {
        // The high byte is a negative frame rate and the low byte the ticks per frame: E7 28 means
        // 25 frames of 40 ticks, so 1000 ticks per second.
        const int code = -static_cast<int8_t>(division >> 8);
        const double fps = smpteFramesPerSecond(code);
        const int ticksPerFrame = division & 0xFF;
        if (fps <= 0 || ticksPerFrame == 0) {
            error = "its SMPTE time division is invalid";
            return false;
        }
        result.ticksPerSecond = fps * ticksPerFrame;
    } else {
        result.ticksPerQuarter = division;
        if (division == 0) {
            error = "its time division is 0 ticks per quarter note";
            return false;
        }
    }

    std::vector<RawEvent> raw;
    bool full = false;
    // Uses the declared length, so a header longer than 6 bytes is skipped whole.
    size_t at = 8 + static_cast<size_t>(headerLength);
    // The header check and the clipped body keep at within size, so the subtraction cannot wrap.
    while (size - at >= 8 && result.trackCount < kMaxMidiTracks && !full) {
        const uint32_t length = big32(data + at + 4);
        const bool isTrack = std::memcmp(data + at, "MTrk", 4) == 0;
        at += 8;
        const size_t available = size - at;
        const size_t body = std::min<size_t>(length, available);
        if (isTrack) {
            ++result.trackCount;
            int64_t endTick = 0;
            TrackReader reader(data + at, data + at + body);
            // The read stands first in the condition so that it runs even when the chunk is cut
            // short.
            if (!reader.read(raw, endTick, full) || body < length) result.truncated = true;
            result.lengthTicks = std::max(result.lengthTicks, endTick);
        }
        at += body;
    }
    if (result.trackCount == 0) {
        error = declaredTracks == 0 ? "it has no tracks" : "its tracks are missing";
        return false;
    }
    if (full) {
        error = "it holds more than " + std::to_string(kMaxMidiEvents) + " events";
        return false;
    }

    // Merge the tracks: by tick, tempo before note-offs before note-ons, otherwise in file order.
    std::stable_sort(raw.begin(), raw.end(), [](const RawEvent& a, const RawEvent& b) {
        // The order within a tick comes from the numeric order of the MidiEvent::Kind values, so
        // reordering them changes the merge.
        return a.tick != b.tick ? a.tick < b.tick : a.kind < b.kind;
    });

    // Time every event. Metrical files run through the tempo map; SMPTE files are timed by
    // their frames, and their tempo events only say where the quarter notes fall.
    const bool smpte = result.ticksPerQuarter == 0;
    // The tempo in force and the point where it began, as tick, seconds and quarters; the lambdas
    // below count on from there.
    double tempo = kDefaultTempo;
    int64_t segmentTick = 0;
    double segmentSeconds = 0;
    double segmentQuarters = 0;
    auto secondsAt = [&](int64_t tick) {
        if (smpte) return static_cast<double>(tick) / result.ticksPerSecond;
        // With 480 ticks per quarter at 500000, tick 960 falls at 1 s. If the tempo becomes 250000
        // there, tick 1440 falls at 1 + 480 * 250000 / 1e6 / 480 = 1.25 s.
        return segmentSeconds + static_cast<double>(tick - segmentTick) * tempo / 1e6 / result.ticksPerQuarter;
    };
    auto quartersAt = [&](int64_t tick, double seconds) {
        if (smpte) return segmentQuarters + (seconds - segmentSeconds) * 1e6 / tempo;
        return static_cast<double>(tick) / result.ticksPerQuarter;
    };
    // A first point at 0 keeps the map from being empty, so back() below is valid.
    result.tempoMap.push_back(MidiTempoPoint{0, 0, 60e6 / kDefaultTempo});
    result.events.reserve(raw.size());
    for (const RawEvent& e : raw) {
        MidiEvent event;
        event.tick = e.tick;
        event.seconds = secondsAt(e.tick);
        event.kind = e.kind;
        event.channel = e.channel;
        event.note = e.note;
        event.velocity = e.velocity;
        if (e.kind == MidiEvent::Tempo) {
            // Must come before the segment and tempo are updated: SMPTE files measure the quarters
            // since the last change at the old tempo.
            segmentQuarters = quartersAt(e.tick, event.seconds);
            segmentSeconds = event.seconds;
            segmentTick = e.tick;
            tempo = e.tempo;
            event.bpm = 60e6 / tempo;
            MidiTempoPoint point{segmentSeconds, segmentQuarters, event.bpm};
            // Exact comparison works because equal ticks give the same computed time. A tempo
            // event at tick 0 replaces the default point this way.
            if (result.tempoMap.back().seconds == point.seconds)
                result.tempoMap.back() = point;  // several changes on one tick: the last one holds
            else
                result.tempoMap.push_back(point);
        } else if (e.kind == MidiEvent::NoteOn) {
            ++result.noteCount;
        }
        result.events.push_back(event);
    }
    for (const MidiEvent& event : result.events)
        result.lengthTicks = std::max(result.lengthTicks, event.tick);
    // The last tempo runs on to the end of the longest track, so silence after the last note
    // counts.
    result.lengthSeconds = secondsAt(result.lengthTicks);
    song = std::move(result);
    return true;
}

// Finds the last tempo point at or before the position and counts on at its BPM. With 120 BPM from
// quarter 0 and 60 BPM from quarter 4, which falls at 2 s, quarter 6 gives 2 + 2 * 60 / 60 = 4 s.
// An empty map is taken as 120 BPM, half a second per quarter.
double midiSecondsAt(const MidiSong& song, double quarters) {
    if (song.tempoMap.empty()) return quarters * 0.5;
    auto point = song.tempoMap.begin();
    for (auto next = point + 1; next != song.tempoMap.end() && next->quarters <= quarters; ++next) point = next;
    return point->seconds + (quarters - point->quarters) * 60.0 / point->bpm;
}

}  // namespace qv
