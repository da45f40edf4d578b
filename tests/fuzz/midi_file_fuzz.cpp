// Fuzz target: the command-line tool's Standard MIDI File reader, on memory. A refused file leaves
// the song untouched and says why; an accepted song is ordered and timed sanely. (A song carries
// no sound settings, so nothing is rendered: its notes reach the engine as any host note does.)
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/midi_file.h"
#include "fuzz_support.h"

namespace {

void requireSong(const qv::MidiSong& song) {
    using qv::fuzz::require;
    require(song.format == 0 || song.format == 1, "format 0 or 1");
    require(song.events.size() <= qv::kMaxMidiEvents, "events bounded");
    require(!song.tempoMap.empty() && song.tempoMap[0].seconds == 0, "the tempo map starts at 0 s");
    int noteOns = 0;
    for (size_t i = 0; i < song.events.size(); ++i) {
        const qv::MidiEvent& e = song.events[i];
        require(e.tick >= 0 && e.tick <= song.lengthTicks, "event inside the song");
        require(std::isfinite(e.seconds) && e.seconds >= 0, "event time finite");
        require(e.channel < 16 && e.note < 128 && e.velocity < 128, "channel, note and velocity in range");
        if (e.kind == qv::MidiEvent::NoteOn) {
            ++noteOns;
            require(e.velocity >= 1, "a note-on has a velocity");
        }
        if (e.kind == qv::MidiEvent::Tempo) require(std::isfinite(e.bpm) && e.bpm > 0, "tempo positive");
        if (i > 0) {
            const qv::MidiEvent& last = song.events[i - 1];
            require(last.tick < e.tick || (last.tick == e.tick && last.kind <= e.kind), "events in order");
            require(last.seconds <= e.seconds, "time never runs back");
        }
    }
    require(noteOns == song.noteCount, "note count");
    require(std::isfinite(song.lengthSeconds) && song.lengthSeconds >= 0, "song length finite");
    for (double quarters : {0.0, 1.0, 17.5, 1e6}) require(std::isfinite(qv::midiSecondsAt(song, quarters)), "time map finite");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qv;
    MidiSong song;
    song.format = 7;  // a marker: a refused file must leave it
    std::string error;
    if (!readMidiFile(data, size, song, error)) {
        fuzz::require(song.format == 7 && song.events.empty(), "a refused file leaves the song untouched");
        fuzz::require(!error.empty(), "a refused file says why");
        return 0;
    }
    requireSong(song);

    return 0;
}
