// Groove export: the MIDI file's bytes and events, read back by a small reader, and the piano-roll notes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "groove/midi.h"
#include "groove/reader.h"
#include "test_grooves.h"

namespace qv {
namespace {

// Exports small patterns with grooveMidi and pianoRollNotes and compares the results with values
// worked out from the hits. Where the layout matters, fixed byte runs are compared; elsewhere
// readMidi parses the bytes back into a MidiFile with notes, name, tempo and end tick. Its ok flag
// turns true only when the end-of-track event closes exactly on the last byte. A step is 120 ticks
// in the file, from 480 per quarter, while the piano roll takes its resolution from the caller.
struct MidiNote {
    long on, off;
    int note, velocity;
    bool operator==(const MidiNote&) const = default;
};

struct MidiFile {
    bool ok = false;
    int format = -1, tracks = -1, division = -1;
    std::string name;
    long tempo = -1;
    long endTick = -1;
    std::vector<MidiNote> notes;           // in note-on order
    std::vector<std::pair<long, int>> raw;  // (tick, status) of every channel event
};

// A small reader of format-0 files: header, one track, meta events and channel notes.
MidiFile readMidi(const std::vector<uint8_t>& b) {
    MidiFile f;
    auto be = [&](size_t at, int n) {
        long v = 0;
        for (int i = 0; i < n; ++i) v = (v << 8) | b.at(at + static_cast<size_t>(i));
        return v;
    };
    // 22 bytes are the 14-byte file header plus the 8 bytes that open the track chunk. The size is
    // tested first because the four-byte string after it needs those bytes to exist.
    if (b.size() < 22 || std::string(b.begin(), b.begin() + 4) != "MThd" || be(4, 4) != 6) return f;
    f.format = static_cast<int>(be(8, 2));
    f.tracks = static_cast<int>(be(10, 2));
    f.division = static_cast<int>(be(12, 2));
    if (std::string(b.begin() + 14, b.begin() + 18) != "MTrk") return f;
    const size_t end = 22 + static_cast<size_t>(be(18, 4));
    if (end != b.size()) return f;
    size_t at = 22;
    // Seven bits per byte, high bit set while more follow, four bytes at most: 0x82 0x68 gives 2 *
    // 128 + 104 = 360.
    auto vlq = [&] {
        long v = 0;
        for (int i = 0; i < 4; ++i) {
            const uint8_t c = b.at(at++);
            v = (v << 7) | (c & 0x7F);
            if (!(c & 0x80)) break;
        }
        return v;
    };
    long tick = 0;
    // Per note number, the indices in f.notes still waiting for a note-off, oldest first. Indices
    // stay valid when the vector grows; pointers would not.
    std::map<int, std::deque<size_t>> open;
    while (at < end) {
        tick += vlq();
        // Each event needs its own status byte here; with running status a note number would be
        // taken for the status.
        const uint8_t status = b.at(at++);
        if (status == 0xFF) {
            const uint8_t type = b.at(at++);
            const long length = vlq();
            if (type == 0x03) f.name.assign(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + length);
            if (type == 0x51) f.tempo = be(at, 3);
            at += static_cast<size_t>(length);
            if (type == 0x2F) {
                f.endTick = tick;
                f.ok = at == end;
                return f;
            }
            continue;
        }
        const int note = b.at(at++), velocity = b.at(at++);
        f.raw.push_back({tick, status});
        // A note-on with velocity 0 falls to the other branch, as MIDI treats it as a note-off.
        if ((status & 0xF0) == 0x90 && velocity > 0) {
            open[note].push_back(f.notes.size());
            f.notes.push_back({tick, -1, note, velocity});
        } else if (!open[note].empty()) {
            f.notes[open[note].front()].off = tick;
            open[note].pop_front();
        }
    }
    return f;
}

int identityMap[kPadCount];
const int* identity() {
    for (int p = 0; p < kPadCount; ++p) identityMap[p] = 36 + p;
    return identityMap;
}

TEST(GrooveMidi, WritesAFormatZeroFileWithNameTempoAndMeter) {
    Pattern p = test::pattern(16, {{0, 0}});
    copyName(p.name, sizeof p.name, "Beat");
    const auto bytes = grooveMidi(p, identity(), 120);
    const std::vector<uint8_t> head = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k'};
    ASSERT_GT(bytes.size(), head.size() + 4);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));
    // 07 A1 20 is 500000 microseconds per quarter, 60000000 / 120. In the meter event 04 02 means
    // 4 over 2 to the power 2.
    const std::vector<uint8_t> track = {0x00, 0xFF, 0x03, 4, 'B', 'e', 'a', 't', 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1,
                                        0x20, 0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08};
    EXPECT_TRUE(std::equal(track.begin(), track.end(), bytes.begin() + 22));
    const MidiFile f = readMidi(bytes);
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.format, 0);
    EXPECT_EQ(f.tracks, 1);
    EXPECT_EQ(f.division, 480);
    EXPECT_EQ(f.name, "Beat");
    EXPECT_EQ(f.endTick, 16 * 120);
}

TEST(GrooveMidi, HitsBecomeNotesOnChannelTenInTicks) {
    int map[kPadCount] = {};
    map[2] = 38;
    map[3] = -5;
    map[4] = 300;
    // First hit: 4.1 * 120 = 492, ending 2 * 120 later at 732. Third hit: 0.5 * 127 = 63.5 rounds
    // to velocity 64, and note 300 stops at 127.
    const Pattern p = test::pattern(16, {{4.1f, 2, 1.0f, 2}, {6, 3, 0.001f, 0.001f}, {8, 4, 0.5f, 1}});
    const MidiFile f = readMidi(grooveMidi(p, map, 120));
    ASSERT_TRUE(f.ok);
    ASSERT_EQ(f.notes.size(), 3u);
    EXPECT_EQ(f.notes[0], (MidiNote{492, 732, 38, 127}));
    EXPECT_EQ(f.notes[1], (MidiNote{720, 721, 0, 1}));  // one tick at least, notes and levels clamped
    EXPECT_EQ(f.notes[2], (MidiNote{960, 1080, 127, 64}));
    for (const auto& [tick, status] : f.raw) EXPECT_TRUE(status == 0x99 || status == 0x89);
}

TEST(GrooveMidi, NoteOffsComeBeforeNoteOnsOnTheSameTick) {
    const Pattern p = test::pattern(8, {{0, 1, 1, 2}, {2, 1, 1, 2}});
    const MidiFile f = readMidi(grooveMidi(p, identity(), 120));
    ASSERT_EQ(f.raw.size(), 4u);
    // The order has to be read from raw: readMidi closes the oldest open note, so f.notes would
    // look the same with these two events swapped. A receiver, though, could cut the new note
    // short if its note-on came first.
    EXPECT_EQ(f.raw[1], (std::pair<long, int>{240, 0x89}));
    EXPECT_EQ(f.raw[2], (std::pair<long, int>{240, 0x99}));
    ASSERT_EQ(f.notes.size(), 2u);
    EXPECT_EQ(f.notes[0].off, 240);
    EXPECT_EQ(f.notes[1].off, 480);
}

TEST(GrooveMidi, TempoIsWrittenInMicrosecondsWithinItsLimits) {
    struct Case {
        double tempo;
        uint8_t bytes[3];
    } cases[] = {
        {240, {0x03, 0xD0, 0x90}}, {5, {0x2D, 0xC6, 0xC0}}, {2000, {0x00, 0xEA, 0x9C}},  // 60060 µs: 999 BPM
        {999, {0x00, 0xEA, 0x9C}}, {20, {0x2D, 0xC6, 0xC0}}, {120, {0x07, 0xA1, 0x20}}, {NAN, {0x2D, 0xC6, 0xC0}},
    };
    Pattern p = test::pattern(16, {{0, 0}});
    // An empty name still leaves a four-byte name event, 00 FF 03 00, so the tempo event starts at
    // 22 + 4 = 26 and ends at 33.
    p.name[0] = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tempo);
        const auto bytes = grooveMidi(p, identity(), c.tempo);
        ASSERT_GT(bytes.size(), 33u);
        const std::vector<uint8_t> event = {0x00, 0xFF, 0x51, 0x03, c.bytes[0], c.bytes[1], c.bytes[2]};
        EXPECT_TRUE(std::equal(event.begin(), event.end(), bytes.begin() + 26));  // after an empty name
    }
}

TEST(GrooveMidi, EndOfTrackFillsThePatternLength) {
    // 128 steps are 15360 ticks, and 15360 - 15000 = 360 is written as 82 68. In the second case
    // the note ends at 840, past the 480 ticks of four steps, so the last delta is 0.
    struct Case {
        int steps;
        float pos, length;
        std::vector<uint8_t> tail;
    } cases[] = {
        {128, 123, 2, {0x82, 0x68, 0xFF, 0x2F, 0x00}},  // last note ends at 15000: 360 ticks to go
        {4, 3, 4, {0x00, 0xFF, 0x2F, 0x00}},           // a note past the end: no negative delta
    };
    for (const Case& c : cases) {
        const Pattern p = test::pattern(c.steps, {{c.pos, 0, 1, c.length}});
        const auto bytes = grooveMidi(p, identity(), 120);
        ASSERT_GT(bytes.size(), c.tail.size());
        EXPECT_TRUE(std::equal(c.tail.begin(), c.tail.end(), bytes.end() - static_cast<long>(c.tail.size())));
        EXPECT_TRUE(readMidi(bytes).ok);
    }
    EXPECT_TRUE(grooveMidi(test::pattern(4, {{0, 0}}), nullptr, 120).empty());
}

TEST(GrooveMidi, AGrooveReadsBackWithTheSameNotes) {
    Pattern p;
    readGroove(0, p, 1, kOwnSetting, kOwnSetting, nullptr, ~0ull);
    ASSERT_GT(p.count, 0);
    const MidiFile f = readMidi(grooveMidi(p, identity(), p.tempo));
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.name, "House Main");
    EXPECT_EQ(f.tempo, std::lround(60000000.0 / 124));
    // Expected notes in file order: ordered by start tick, hits in pattern order within a tick.
    std::vector<MidiNote> expected;
    for (int i = 0; i < p.count; ++i) {
        const GrooveHit& h = p.hits[i];
        const long on = std::lround(h.pos * 120.0);
        // The length is rounded on its own and added to the rounded start. With 1.003 for both,
        // that gives 120 + 120 = 240, while rounding the sum 2.006 * 120 would give 241.
        expected.push_back({on, on + std::max(1L, std::lround(h.length * 120.0)), 36 + h.pad,
                            static_cast<int>(std::clamp(std::lround(h.velocity * 127.0), 1L, 127L))});
    }
    std::stable_sort(expected.begin(), expected.end(), [](const MidiNote& a, const MidiNote& b) { return a.on < b.on; });
    EXPECT_EQ(f.notes, expected);
    long last = 0;
    for (const MidiNote& n : expected) last = std::max(last, n.off);
    EXPECT_EQ(f.endTick, std::max(32L * 120, last));  // notes ringing past the loop end are not cut
}

TEST(PianoRoll, NotesUseAQuarterOfTheHostTicksPerStep) {
    int map[kPadCount] = {};
    map[1] = 37;
    map[2] = 200;
    // 96 / 4 = 24 ticks per step: 4.5 * 24 = 108 and 0.25 * 24 = 6. Full velocity is 128 here,
    // against 127 in the MIDI file. Notes keep the order of the hits, so the one at 4.5 comes
    // before the one at 0.
    const Pattern p = test::pattern(16, {{4.5f, 1, 0.001f, 0.25f}, {0, 2, 1.0f, 2}, {1, 70, 1, 2}});
    const auto notes = pianoRollNotes(p, map, 96);
    ASSERT_EQ(notes.size(), 2u);  // pad 70 is no pad of a kit
    EXPECT_EQ(notes[0].position, 108);
    EXPECT_EQ(notes[0].length, 6);
    EXPECT_EQ(notes[0].velocity, 1);
    EXPECT_EQ(notes[0].note, 37);
    EXPECT_EQ(notes[0].pad, 1);
    EXPECT_EQ(notes[1].velocity, 128);
    EXPECT_EQ(notes[1].note, 127);
    EXPECT_EQ(notes[1].length, 48);
    // 98 / 4 is cut from 24.5 to 24, and 0.01 * 24 is less than a tick, so the length is raised to
    // 1.
    const auto odd = pianoRollNotes(test::pattern(16, {{1, 1, 1, 0.01f}}), map, 98);  // 24 ticks per step
    ASSERT_EQ(odd.size(), 1u);
    EXPECT_EQ(odd[0].position, 24);
    EXPECT_EQ(odd[0].length, 1);
    EXPECT_TRUE(pianoRollNotes(Pattern{}, map, 96).empty());
    EXPECT_TRUE(pianoRollNotes(p, nullptr, 96).empty());
}

TEST(PianoRoll, NoteMapComesFromThePadNotes) {
    Kit kit;
    // The note value is truncated, not rounded: 38.7 gives 38. Pads 0 and 63 keep their defaults,
    // 60 and 60 + 63 = 123.
    kit.pads[5].fx[PadField::Note] = 38.7f;
    int map[kPadCount];
    noteMapOf(kit, map);
    EXPECT_EQ(map[0], 60);
    EXPECT_EQ(map[5], 38);
    EXPECT_EQ(map[63], 123);
}

}  // namespace
}  // namespace qv
