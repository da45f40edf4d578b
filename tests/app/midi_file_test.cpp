// The MIDI file reader on bytes built here: timing by the tempo map, merging tracks, and damaged files.
#include "app/midi_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "groove/midi.h"
#include "groove/reader.h"
#include "kit/factory_kits.h"

namespace qv::test {
namespace {

using Bytes = std::vector<unsigned char>;

void put32(Bytes& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<unsigned char>(v >> s));
}

Bytes header(int format, int tracks, int division) {
    Bytes out = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
    for (int v : {format, tracks, division}) {
        out.push_back(static_cast<unsigned char>(v >> 8));
        out.push_back(static_cast<unsigned char>(v));
    }
    return out;
}

void track(Bytes& file, const Bytes& events, bool endOfTrack = true) {
    Bytes body = events;
    if (endOfTrack) body.insert(body.end(), {0, 0xFF, 0x2F, 0});
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    put32(file, static_cast<uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
}

MidiSong read(const Bytes& bytes) {
    MidiSong song;
    std::string error;
    EXPECT_TRUE(readMidiFile(bytes.data(), bytes.size(), song, error)) << error;
    return song;
}

TEST(MidiFile, TempoMapTimesNotesAndRunningStatusCarriesOn) {
    Bytes file = header(0, 1, 480);
    // 120 BPM; a note at 0, then (running status) one a quarter later; at tick 960 the tempo
    // becomes 60 BPM (1 000 000 us), and a note a quarter after that lasts a whole second.
    track(file, {0,    0x99, 36, 100,  // note-on
                 0x83, 0x60, 38, 90,   // delta 480, running status note-on
                 0x83, 0x60, 0xFF, 0x51, 3, 0x0F, 0x42, 0x40,  // delta 480: tempo 1 000 000
                 0x83, 0x60, 0x99, 42, 80,
                 0x10, 0x89, 36, 0,    // note-off, after 16 ticks
                 0,    42, 0});        // running status: another note-off
    const MidiSong song = read(file);
    EXPECT_EQ(song.format, 0);
    EXPECT_EQ(song.ticksPerQuarter, 480);
    EXPECT_EQ(song.noteCount, 3);
    ASSERT_EQ(song.events.size(), 6u);
    EXPECT_EQ(song.events[0].kind, MidiEvent::NoteOn);
    EXPECT_EQ(song.events[0].channel, 9);
    EXPECT_DOUBLE_EQ(song.events[0].seconds, 0);
    EXPECT_DOUBLE_EQ(song.events[1].seconds, 0.5);
    EXPECT_EQ(song.events[2].kind, MidiEvent::Tempo);
    EXPECT_DOUBLE_EQ(song.events[2].seconds, 1.0);
    EXPECT_DOUBLE_EQ(song.events[2].bpm, 60);
    EXPECT_EQ(song.events[3].note, 42);
    EXPECT_DOUBLE_EQ(song.events[3].seconds, 2.0);
    EXPECT_EQ(song.events[4].kind, MidiEvent::NoteOff);
    EXPECT_EQ(song.events[5].kind, MidiEvent::NoteOff);
    EXPECT_EQ(song.lengthTicks, 1440 + 16);
    EXPECT_NEAR(song.lengthSeconds, 2.0 + 16.0 / 480, 1e-12);  // 16 ticks at 60 BPM
    // The tempo map answers where quarter notes fall: quarter 2 is at 1 s, quarter 3 at 2 s.
    EXPECT_DOUBLE_EQ(midiSecondsAt(song, 1), 0.5);
    EXPECT_DOUBLE_EQ(midiSecondsAt(song, 3), 2.0);
    EXPECT_FALSE(song.truncated);
}

TEST(MidiFile, FormatOneTracksMergeByTimeWithOffsBeforeOnsOnAShareTick) {
    Bytes file = header(1, 3, 96);
    track(file, {0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20});  // 120 BPM: tempo track
    track(file, {0, 0x90, 60, 64, 96, 0x90, 60, 0});     // channel 1: on at 0, off (velocity 0) at 96
    track(file, {0x60, 0x9F, 60, 70, 0, 0xF0, 2, 1, 0xF7, 0x30, 0x8F, 60, 0});  // channel 16: on at 96, sysex, off
    const MidiSong song = read(file);
    EXPECT_EQ(song.trackCount, 3);
    ASSERT_EQ(song.events.size(), 5u);
    EXPECT_EQ(song.events[0].kind, MidiEvent::Tempo);
    EXPECT_EQ(song.events[1].kind, MidiEvent::NoteOn);
    EXPECT_EQ(song.events[2].kind, MidiEvent::NoteOff);  // track 2's off at 96 ...
    EXPECT_EQ(song.events[2].tick, 96);
    EXPECT_EQ(song.events[3].kind, MidiEvent::NoteOn);   // ... before track 3's on at 96
    EXPECT_EQ(song.events[3].channel, 15);
    EXPECT_DOUBLE_EQ(song.events[3].seconds, 0.5);
    EXPECT_EQ(song.events[4].tick, 144);
}

TEST(MidiFile, SmpteTimingCountsFramesNotQuarters) {
    // 25 frames per second, 40 ticks per frame: 1000 ticks a second.
    Bytes file = header(0, 1, (static_cast<int>(static_cast<uint8_t>(-25)) << 8) | 40);
    track(file, {0x87, 0x68, 0x99, 36, 100});  // delta 1000
    const MidiSong song = read(file);
    EXPECT_EQ(song.ticksPerQuarter, 0);
    EXPECT_DOUBLE_EQ(song.ticksPerSecond, 1000);
    ASSERT_EQ(song.events.size(), 1u);
    EXPECT_DOUBLE_EQ(song.events[0].seconds, 1.0);
}

TEST(MidiFile, GrooveFileReadsBackAsItsHits) {
    auto pattern = std::make_unique<Pattern>();
    readGroove(0, *pattern, 1, 0.1f, 0, nullptr, ~uint64_t{0});
    ASSERT_GT(pattern->count, 0);
    int noteMap[kPadCount];
    noteMapOf(factoryKit(0), noteMap);
    const std::vector<uint8_t> bytes = grooveMidi(*pattern, noteMap, 120);
    const MidiSong song = read(Bytes(bytes.begin(), bytes.end()));
    std::vector<const MidiEvent*> ons;
    for (const MidiEvent& event : song.events)
        if (event.kind == MidiEvent::NoteOn) ons.push_back(&event);
    ASSERT_EQ(ons.size(), static_cast<size_t>(pattern->count));
    for (int i = 0; i < pattern->count; ++i) {
        const GrooveHit& hit = pattern->hits[i];
        EXPECT_NEAR(ons[i]->seconds, hit.pos * 0.125, 1e-6) << i;  // a step is 1/8 s at 120 BPM
        EXPECT_EQ(ons[i]->note, noteMap[hit.pad]) << i;
    }
    // The file ends with the pattern, or with its last note-off when that rings past the end.
    EXPECT_DOUBLE_EQ(song.lengthSeconds, std::max(pattern->steps * 0.125, song.events.back().seconds));
    EXPECT_GT(song.lengthSeconds, pattern->steps * 0.125 - 1e-9);
}

TEST(MidiFile, RefusesWhatIsNotAPlayableFile) {
    struct Case {
        Bytes bytes;
        const char* why;
    };
    Bytes format2 = header(2, 1, 480);
    track(format2, {});
    Bytes division0 = header(0, 1, 0);
    track(division0, {});
    Bytes badSmpte = header(0, 1, (static_cast<int>(static_cast<uint8_t>(-23)) << 8) | 4);
    track(badSmpte, {});
    const Case cases[] = {
        {{}, "MThd"},
        {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 0, 0}, "MThd"},
        {{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1}, "MThd"},
        {{'M', 'T', 'h', 'd', 0, 0, 1, 0, 0, 0, 0, 1, 0, 96}, "cut short"},
        {header(0, 1, 96), "missing"},
        {header(0, 0, 96), "no tracks"},
        {format2, "format 2"},
        {division0, "division"},
        {badSmpte, "SMPTE"},
    };
    for (const Case& c : cases) {
        MidiSong song;
        song.noteCount = 77;
        std::string error;
        EXPECT_FALSE(readMidiFile(c.bytes.data(), c.bytes.size(), song, error)) << c.why;
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
        EXPECT_EQ(song.noteCount, 77) << "a refused file leaves the song alone";
    }
}

TEST(MidiFile, DamagedTrackKeepsTheNotesBeforeTheDamage) {
    Bytes cut = header(0, 1, 96);
    track(cut, {0, 0x99, 36, 100, 10, 0x99, 38}, false);  // the second note lacks its velocity
    MidiSong song = read(cut);
    EXPECT_EQ(song.noteCount, 1);
    EXPECT_TRUE(song.truncated);

    Bytes longer = header(0, 1, 96);
    track(longer, {0, 0x99, 36, 100, 20, 0x89, 36, 0}, false);
    longer[21] += 50;  // the track claims more bytes than the file has
    song = read(longer);
    EXPECT_EQ(song.noteCount, 1);
    EXPECT_EQ(song.lengthTicks, 20);
    EXPECT_TRUE(song.truncated);

    Bytes noStatus = header(0, 1, 96);
    track(noStatus, {0, 36, 100});  // a data byte with no running status
    song = read(noStatus);
    EXPECT_EQ(song.noteCount, 0);
    EXPECT_TRUE(song.truncated);
}

TEST(MidiFile, RandomBytesNeverCrashOrLoop) {
    std::mt19937 random(12345);
    Bytes base = header(1, 2, 480);
    track(base, {0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20, 0, 0x99, 36, 100, 0x60, 0x89, 36, 0});
    track(base, {0, 0x90, 60, 64, 0x83, 0x60, 60, 0, 0, 0xF0, 1, 0xF7});
    for (int round = 0; round < 3000; ++round) {
        Bytes bytes = base;
        const int flips = 1 + static_cast<int>(random() % 6);
        for (int f = 0; f < flips; ++f) bytes[random() % bytes.size()] = static_cast<unsigned char>(random());
        if (random() % 4 == 0) bytes.resize(random() % bytes.size());
        MidiSong song;
        std::string error;
        if (readMidiFile(bytes.data(), bytes.size(), song, error)) {
            EXPECT_FALSE(song.tempoMap.empty());
            for (const MidiEvent& event : song.events) {
                EXPECT_LT(event.note, 128);
                EXPECT_TRUE(std::isfinite(event.seconds));
            }
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
}

}  // namespace
}  // namespace qv::test
