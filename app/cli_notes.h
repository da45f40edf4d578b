// The pad-note layouts of --notes, and which notes of a MIDI file a kit's pads play.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/cli_args.h"
#include "kit/kit.h"

namespace qv::cli {

// The two layouts of the main menu's "Pad notes": pad p on note first + p.
enum class NoteLayout { Kit = -1, GeneralMidi = 0, C5 = 1 };

// The --notes option: "gm" or "c5" (a usage error lists them), NoteLayout::Kit when absent.
NoteLayout noteLayoutOption(const Arguments& args);

// Any thread: every pad's Note laid out from the layout's first note, as the menu entry does;
// NoteLayout::Kit leaves the kit's own notes.
void applyNoteLayout(Kit& kit, NoteLayout layout);

// How many of a file's note-ons play a pad of a kit (one whose layer is on and whose Note is theirs).
struct NoteCoverage {
    int notes = 0;                 // note-ons in the file
    int played = 0;                // of them, those that play a pad
    std::vector<int> missedNotes;  // the note numbers that play none, in order
};
NoteCoverage noteCoverage(const std::vector<uint8_t>& noteOns, const Kit& kit);

// Main thread of the tool: warns on standard error when none, or only some, of the note-ons
// play a pad of the kit: how many were ignored, which notes they are, and the --notes layout
// that would play more of them (or where to look when none would).
void warnAboutUnplayedNotes(const std::vector<uint8_t>& noteOns, const Kit& kit, NoteLayout layout,
                            const std::string& file, const std::string& kitSpec);

}  // namespace qv::cli
