// Pad notes laid out as the main menu lays them out, and the warning about MIDI notes no pad plays.
#include "app/cli_notes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "kit/kit.h"

namespace qv::cli {

namespace {

// Indexed by the value of NoteLayout, as kFirstNotes is: GeneralMidi is 0 and C5 is 1, so the enum
// and both arrays must keep the same order. NoteLayout::Kit is -1 and must be ruled out before
// either array is read.
const std::string kLayoutNames[] = {"gm", "c5"};
constexpr int kFirstNotes[] = {36, 60};  // General MIDI drums (kick on C1), the piano roll's C5
constexpr size_t kNotesShown = 8;

// A NaN or infinite Note gives -1, as neither can be converted to an int. A fraction is cut off,
// so 36.9 counts as note 36. The result may still lie outside 0 to 127, so a caller that indexes
// by it has to check.
int padNote(const Pad& pad) {
    const float note = pad.fx[PadField::Note];
    return std::isfinite(note) ? static_cast<int>(note) : -1;
}

// One layer that is on is enough.
bool sounds(const Pad& pad) {
    for (const Sound& layer : pad.layers)
        if (layer[LayerField::On] > 0.5f) return true;
    return false;
}

std::string plural(int count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// "note 35", "notes 35, 37 and 51", "notes 35, 37, ... and 4 more".
std::string noteList(const std::vector<int>& notes) {
    std::string text = notes.size() == 1 ? "note " : "notes ";
    const size_t shown = std::min(notes.size(), kNotesShown);
    for (size_t i = 0; i < shown; ++i) {
        // The last separator is " and " only when the list is complete. When it is cut at
        // kNotesShown, commas run to the end and the count below closes it: 12 notes show 8, then
        // " and 4 more".
        if (i > 0) text += i + 1 == shown && shown == notes.size() ? " and " : ", ";
        text += std::to_string(notes[i]);
    }
    if (shown < notes.size()) text += " and " + std::to_string(notes.size() - shown) + " more";
    return text;
}

// Takes GeneralMidi or C5 only, since the layout indexes kFirstNotes.
std::string layoutWords(NoteLayout layout) {
    const int first = kFirstNotes[static_cast<int>(layout)];
    const std::string range = "notes " + std::to_string(first) + " to " + std::to_string(first + kPadCount - 1);
    return layout == NoteLayout::GeneralMidi ? range + ", as General MIDI drums have them (kick on 36)"
                                             : range + ", from C5 (MIDI 60) where the piano roll starts";
}

// The --kit argument as it would be typed again.
std::string typed(const std::string& spec) {
    return spec.find_first_of(" \t'\"") == std::string::npos ? spec : "\"" + spec + "\"";
}

}  // namespace

NoteLayout noteLayoutOption(const Arguments& args) {
    // The fallback -1 is NoteLayout::Kit, and any other result is cast as it stands, which is why
    // the names follow the enum's order.
    return static_cast<NoteLayout>(choiceOption(args, "notes", kLayoutNames, -1));
}

void applyNoteLayout(Kit& kit, NoteLayout layout) {
    if (layout == NoteLayout::Kit) return;
    const int first = kFirstNotes[static_cast<int>(layout)];
    // Notes stop at 127, the highest in MIDI, so pads laid out past it would share that note.
    for (int p = 0; p < kPadCount; ++p) kit.pads[p].fx[PadField::Note] = static_cast<float>(std::min(first + p, 127));
}

// Marks the notes that sounding pads are on, then checks each note-on against the marks. A note-on
// counts once however many pads share its note, and a missed note is listed once however often it
// occurs: note-ons 35, 35, 36 with a pad only on 36 give notes 3, played 1 and missedNotes {35}.
NoteCoverage noteCoverage(const std::vector<uint8_t>& noteOns, const Kit& kit) {
    bool played[128] = {};
    for (const Pad& pad : kit.pads) {
        const int note = padNote(pad);
        if (note >= 0 && note < 128 && sounds(pad)) played[note] = true;
    }
    NoteCoverage coverage;
    bool listed[128] = {};
    for (const uint8_t raw : noteOns) {
        // The mask keeps the index inside the two 128-entry tables.
        const int note = raw & 0x7F;
        ++coverage.notes;
        if (played[note]) {
            ++coverage.played;
        } else if (!listed[note]) {
            listed[note] = true;
            coverage.missedNotes.push_back(note);
        }
    }
    std::sort(coverage.missedNotes.begin(), coverage.missedNotes.end());
    return coverage;
}

void warnAboutUnplayedNotes(const std::vector<uint8_t>& noteOns, const Kit& kit, NoteLayout layout,
                            const std::string& file, const std::string& kitSpec) {
    const NoteCoverage now = noteCoverage(noteOns, kit);
    // Also leaves when there are no note-ons at all. Past this point missedNotes holds at least
    // one note, which noteList needs to read properly.
    if (now.notes == 0 || now.played == now.notes) return;
    const int ignored = now.notes - now.played;

    // Both start outside the MIDI range; highest still being -1 after the loop means that no
    // sounding pad has a usable note.
    int lowest = 128, highest = -1;
    for (const Pad& pad : kit.pads)
        if (sounds(pad) && padNote(pad) >= 0) {
            lowest = std::min(lowest, padNote(pad));
            highest = std::max(highest, padNote(pad));
        }
    // The name may fill its field without a closing zero, so the copy has one more byte, already
    // zero, to end the string.
    char name[sizeof kit.name + 1] = {};
    std::copy(std::begin(kit.name), std::end(kit.name), name);
    std::string kitName = "'";
    kitName.append(name).append("'");
    const std::string pads = highest < 0 ? kitName + ", which has no pad that sounds"
                                         : kitName + ", whose pads are on notes " + std::to_string(lowest) + " to " +
                                               std::to_string(highest);
    std::string warning;
    if (now.played == 0)
        warning = "none of the " + std::to_string(now.notes) + " notes in '" + file + "' plays a pad of " + pads +
                  "; all were ignored (" + noteList(now.missedNotes) + "), so the render is silent";
    else
        warning = plural(ignored, "note", "notes") + " of the " + std::to_string(now.notes) + " in '" + file +
                  "' play no pad of " + pads + " and " + (ignored == 1 ? "was" : "were") + " ignored (" +
                  noteList(now.missedNotes) + ")";

    // The layout of --notes that plays the most of them, if it plays more than now.
    NoteLayout best = NoteLayout::Kit;
    // Starting from the present count, with a strict comparison below, suggests a layout only if
    // it gains notes. On a tie GeneralMidi wins, being tried first.
    int bestPlayed = now.played;
    for (const NoteLayout other : {NoteLayout::GeneralMidi, NoteLayout::C5}) {
        if (other == layout) continue;
        // Tried on a copy, as the kit itself must keep its notes.
        Kit laidOut = kit;
        applyNoteLayout(laidOut, other);
        const int played = noteCoverage(noteOns, laidOut).played;
        if (played > bestPlayed) {
            best = other;
            bestPlayed = played;
        }
    }
    std::string advice;
    if (best != NoteLayout::Kit)
        advice = "Add '--notes " + kLayoutNames[static_cast<int>(best)] + "' to put the pads on " + layoutWords(best) +
                 "; it plays " +
                 (bestPlayed == now.notes ? "all " + std::to_string(now.notes)
                                          : std::to_string(bestPlayed) + " of the " + std::to_string(now.notes)) +
                 ".";
    else
        advice = "No layout of --notes plays more of them; 'quorvanta list pads --kit " + typed(kitSpec) +
                 "' shows the note of every pad.";
    std::fprintf(stderr, "quorvanta: warning: %s\n%s\n", warning.c_str(), advice.c_str());
}

}  // namespace qv::cli
