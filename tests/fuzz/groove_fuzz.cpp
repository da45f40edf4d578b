// Fuzz target: readGroove with any id, speed, swing, feel, flair and pad mask, over the library or
// over a record of its own (rows text and all). The pattern is always well formed, the same
// inputs give the same pattern, its MIDI file reads back with one note per playable hit, and it
// plays a finite second on the kit of its style.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "app/midi_file.h"
#include "kit/factory_kits.h"
#include "fuzz_support.h"
#include "groove/library.h"
#include "groove/midi.h"
#include "groove/reader.h"
#include "groove_input.h"

namespace {
qv::Pattern gPattern, gAgain;

void read(const qv::fuzz::GrooveInput& in, std::span<const qv::GrooveRecord> table, qv::Pattern& out) {
    if (table.empty())
        qv::readGroove(in.id, out, in.speed, in.swing, in.feel, in.withFlair ? &in.flair : nullptr, in.padMask);
    else
        qv::readGroove(table, in.id, out, in.speed, in.swing, in.feel, in.withFlair ? &in.flair : nullptr, in.padMask);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qv;
    fuzz::GrooveInput in;
    if (!fuzz::decodeGrooveInput(data, size, in)) return 0;
    std::span<const GrooveRecord> table;
    GrooveRecord record{};
    if (in.ownRecord & 1) {
        // A record of the library's own shape: its style, steps, swing and feel within the ranges
        // the library uses, its rows any text at all.
        record.id = in.id;
        record.style = static_cast<int32_t>(static_cast<uint32_t>(in.style) % kGrooveStyleCount);
        record.family = -1;
        record.name = "Fuzzed";
        record.variation = "";
        record.tempo = 120;
        record.swing = std::isfinite(in.recordSwing) ? std::clamp(in.recordSwing, -0.3334f, 0.33f) : 0.0f;
        record.feel = std::isfinite(in.recordFeel) ? std::clamp(in.recordFeel, 0.0f, 1.6f) : 0.0f;
        record.steps = in.steps;
        record.rows = in.rows.c_str();
        table = std::span<const GrooveRecord>(&record, 1);
    }
    read(in, table, gPattern);
    fuzz::requirePattern(gPattern);
    read(in, table, gAgain);
    fuzz::require(std::memcmp(&gPattern, &gAgain, sizeof gPattern) == 0, "the same inputs give the same pattern");

    const int style = gPattern.style >= 0 && gPattern.style < kFactoryKitCount ? gPattern.style : 0;
    const Kit kit = factoryKit(style);
    int noteMap[kPadCount];
    noteMapOf(kit, noteMap);
    const std::vector<uint8_t> midi = grooveMidi(gPattern, noteMap, 120);
    MidiSong song;
    std::string error;
    fuzz::require(readMidiFile(midi.data(), midi.size(), song, error), "a groove's MIDI file reads");
    int playable = 0;
    for (int i = 0; i < gPattern.count; ++i) playable += gPattern.hits[i].pad < kPadCount;
    fuzz::require(song.noteCount == playable, "a groove's MIDI file holds one note per playable hit");
    fuzz::require(static_cast<int>(pianoRollNotes(gPattern, noteMap, 96).size()) == playable,
                  "one piano-roll note per playable hit");

    fuzz::Stage& stage = fuzz::Stage::get();
    stage.load(kit);
    stage.setPattern(gPattern);
    stage.renderSecond(false, false);
    return 0;
}
