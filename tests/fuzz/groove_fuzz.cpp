// Fuzz target (reader): readGroove with any id, speed, swing, feel, flair and pad mask, over the
// library or over a record of its own (rows text and all). The pattern is always well formed; on
// the sampled share of the inputs the same inputs give the same pattern again and its MIDI file
// reads back with one note per playable hit. Flair (eight bars generated from the pattern, far
// more work than reading it) is applied on that share only here; render_groove applies it always.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "app/midi_file.h"
#include "kit/factory_kits.h"
#include "fuzz_support.h"
#include "groove/midi.h"
#include "groove_input.h"

namespace {
qv::Pattern gPattern, gAgain;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qv;
    fuzz::GrooveInput in;
    if (!fuzz::decodeGrooveInput(data, size, in)) return 0;
    const bool roundTrip = fuzz::roundTripDue(data, size);
    if (!roundTrip) in.withFlair = 0;
    fuzz::readGrooveInput(in, gPattern);
    fuzz::requirePattern(gPattern);
    // The second reading and the MIDI file's round trip: on the sampled share of the inputs.
    if (!roundTrip) return 0;
    fuzz::readGrooveInput(in, gAgain);
    fuzz::require(std::memcmp(&gPattern, &gAgain, sizeof gPattern) == 0, "the same inputs give the same pattern");

    // The note map of the kit of the pattern's style, built once per style.
    static int noteMaps[kFactoryKitCount][kPadCount];
    static bool mapped[kFactoryKitCount] = {};
    const int style = gPattern.style >= 0 && gPattern.style < kFactoryKitCount ? gPattern.style : 0;
    if (!mapped[style]) {
        noteMapOf(factoryKit(style), noteMaps[style]);
        mapped[style] = true;
    }
    const int* noteMap = noteMaps[style];
    const std::vector<uint8_t> midi = grooveMidi(gPattern, noteMap, 120);
    MidiSong song;
    std::string error;
    fuzz::require(readMidiFile(midi.data(), midi.size(), song, error), "a groove's MIDI file reads");
    int playable = 0;
    for (int i = 0; i < gPattern.count; ++i) playable += gPattern.hits[i].pad < kPadCount;
    fuzz::require(song.noteCount == playable, "a groove's MIDI file holds one note per playable hit");
    fuzz::require(static_cast<int>(pianoRollNotes(gPattern, noteMap, 96).size()) == playable,
                  "one piano-roll note per playable hit");
    return 0;
}
