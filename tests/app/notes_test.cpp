// --notes run as a program: General MIDI drum files played on the right pads, the warning about notes no pad plays.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "app/midi_file.h"
#include "kit/factory_kits.h"
#include "library/kit_text.h"
#include "library/library_files.h"
#include "library/pad_render.h"
#include "tool_runner.h"

namespace qv::test {
namespace {

struct Hit {
    int tick;
    int note;
};

void appendVlq(std::vector<unsigned char>& out, uint32_t value) {
    unsigned char bytes[5];
    int count = 0;
    do {
        bytes[count++] = static_cast<unsigned char>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    for (int i = count - 1; i >= 0; --i) out.push_back(static_cast<unsigned char>(bytes[i] | (i > 0 ? 0x80 : 0)));
}

// A format-0 file at 480 ticks per quarter and 120 BPM with the hits on channel 10, each 60 ticks long.
std::vector<unsigned char> drumFile(std::vector<Hit> hits) {
    struct Event {
        int tick;
        int on;
        int note;
    };
    std::vector<Event> events;
    for (const Hit& hit : hits) {
        events.push_back({hit.tick, 1, hit.note});
        events.push_back({hit.tick + 60, 0, hit.note});
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.tick != b.tick ? a.tick < b.tick : a.on < b.on; });
    std::vector<unsigned char> track = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};  // 500000 us a quarter
    int last = 0;
    for (const Event& event : events) {
        appendVlq(track, static_cast<uint32_t>(event.tick - last));
        last = event.tick;
        track.insert(track.end(), {static_cast<unsigned char>(event.on ? 0x99 : 0x89),
                                   static_cast<unsigned char>(event.note), static_cast<unsigned char>(event.on ? 100 : 0)});
    }
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
    std::vector<unsigned char> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k'};
    const auto length = static_cast<uint32_t>(track.size());
    for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<unsigned char>(length >> shift));
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

// One bar of General MIDI drums: kick 36, snare 38, closed hat 42, open hat 46, crash 49.
const std::vector<Hit> kGmBar = {{0, 36},    {0, 49},    {0, 42},    {240, 42}, {480, 38}, {480, 42},
                                 {720, 42},  {960, 36},  {960, 42},  {1200, 42}, {1440, 38}, {1680, 46}};

// The frame at 48 kHz of a tick at 120 BPM and 480 ticks per quarter (50 frames a tick).
size_t frameOfTick(int tick) { return static_cast<size_t>(tick) * 50; }

// The first frame whose sample is not zero, or the length when there is none.
size_t firstSound(const Wav& wav) {
    for (size_t i = 0; i < wav.frames(); ++i)
        if (wav.samples[2 * i] != 0 || wav.samples[2 * i + 1] != 0) return i;
    return wav.frames();
}

TEST(Notes, GeneralMidiDrumFilePlaysKickSnareAndHatsOnTheirSamples) {
    ScratchFolder folder;
    writeBytes(folder / "gm.mid", drumFile(kGmBar));
    const ToolRun run = runTool({"render", "-o", folder / "gm.wav", "--kit", "GM Acoustic", "--midi", folder / "gm.mid",
                                 "--notes", "gm", "--stems", folder / "stems"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.err.empty()) << "every note plays a pad, so there is nothing to warn about: " << run.err;

    // Each note plays the pad General MIDI has it on, and nothing else plays: kick A1, snare A3,
    // closed hat A7, open hat A11, crash A14, each stem silent until its first note's sample.
    const Kit kit = factoryKit(20);
    const std::map<int, int> padOfNote = {{36, 0}, {38, 2}, {42, 6}, {46, 10}, {49, 13}};
    size_t stems = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder / "stems")) ++stems;
    EXPECT_EQ(stems, padOfNote.size());
    for (const auto& [note, pad] : padOfNote) {
        const Wav stem = readWav(folder / ("stems/" + padExportFileName(kit, pad)));
        ASSERT_TRUE(stem.valid) << "note " << note << " did not play " << padExportFileName(kit, pad);
        int firstTick = -1;
        for (const Hit& hit : kGmBar)
            if (hit.note == note && firstTick < 0) firstTick = hit.tick;
        EXPECT_EQ(firstSound(stem), frameOfTick(firstTick)) << "note " << note;
        float peak = 0;
        for (size_t i = 2 * frameOfTick(firstTick); i < 2 * (frameOfTick(firstTick) + 480); ++i)
            peak = std::max(peak, std::fabs(stem.samples[i]));
        EXPECT_GT(peak, 0.01f) << "note " << note;
    }
}

TEST(Notes, RenderWarnsAboutNotesThatPlayNoPadAndNamesTheLayout) {
    ScratchFolder folder;
    writeBytes(folder / "gm.mid", drumFile(kGmBar));
    std::vector<Hit> withLowKick = kGmBar;
    withLowKick.push_back({120, 35});  // General MIDI's acoustic bass drum, below the layout's first pad
    writeBytes(folder / "gm35.mid", drumFile(withLowKick));
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> said;  // in the warning
        bool silent;
    };
    const Case cases[] = {
        // The factory kits' pads start on note 60: a drum file plays nothing without --notes gm.
        {{"--midi", folder / "gm.mid"},
         {"none of the 12 notes", "whose pads are on notes 60 to", "notes 36, 38, 42, 46 and 49", "render is silent",
          "'--notes gm'", "plays all 12"},
         true},
        {{"--midi", folder / "gm.mid", "--notes", "c5"}, {"none of the 12 notes", "'--notes gm'"}, true},
        // With the layout, only the note below it is left out, and no layout plays it.
        {{"--midi", folder / "gm35.mid", "--notes", "gm"},
         {"1 note of the 13", "was ignored (note 35)", "No layout of --notes plays more",
          "'quorvanta list pads --kit \"GM Acoustic\"'"},
         false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"render", "-o", folder / "out.wav", "--kit", "GM Acoustic"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun run = runTool(args);
        EXPECT_EQ(run.status, 0) << c.args.back() << ": a warning leaves the exit status alone";
        EXPECT_EQ(run.err.rfind("quorvanta: warning: ", 0), 0u) << run.err;
        for (const std::string& words : c.said) EXPECT_NE(run.err.find(words), std::string::npos) << words << "\n" << run.err;
        const Wav wav = readWav(folder / "out.wav");
        ASSERT_TRUE(wav.valid);
        EXPECT_EQ(firstSound(wav) == wav.frames(), c.silent) << run.err;
        // Quiet is quiet.
        args.push_back("-q");
        const ToolRun quiet = runTool(args);
        EXPECT_EQ(quiet.status, 0);
        EXPECT_TRUE(quiet.err.empty()) << quiet.err;
    }
}

TEST(Notes, MidiAndKitCommandsWriteTheLayoutsNotes) {
    ScratchFolder folder;
    for (const auto& [layout, first] : {std::pair<std::string, int>{"gm", 36}, {"c5", 60}}) {
        // The groove's notes are its pads' places in the layout.
        ASSERT_EQ(runTool({"midi", "-q", "-o", folder / "g.mid", "--kit", "House", "--notes", layout}).status, 0);
        const std::vector<unsigned char> bytes = fileBytes(folder / "g.mid");
        MidiSong song;
        std::string why;
        ASSERT_TRUE(readMidiFile(bytes.data(), bytes.size(), song, why)) << why;
        std::set<int> notes;
        for (const MidiEvent& event : song.events)
            if (event.kind == MidiEvent::NoteOn) notes.insert(event.note);
        EXPECT_EQ(notes, (std::set<int>{first + 0, first + 3, first + 6, first + 10, first + 16, first + 18, first + 19}))
            << layout;

        // The kit's own pad notes, in kit text and in a kit file.
        const ToolRun text = runTool({"kit", "--kit", "Jazz", "--text", "--notes", layout});
        ASSERT_EQ(text.status, 0) << text.err;
        ASSERT_EQ(runTool({"kit", "-q", "--kit", "Jazz", "--save", folder / "jazz.quorvanta", "--notes", layout}).status, 0);
        Kit fromText, fromFile;
        ASSERT_TRUE(kitFromText(text.out, fromText));
        ASSERT_TRUE(loadKitFile(folder / "jazz.quorvanta", fromFile));
        for (int p = 0; p < kPadCount; ++p) {
            EXPECT_EQ(fromText.pads[p].fx[PadField::Note], static_cast<float>(first + p)) << layout << " pad " << p;
            EXPECT_EQ(fromFile.pads[p].fx[PadField::Note], static_cast<float>(first + p)) << layout << " pad " << p;
        }
    }
}

}  // namespace
}  // namespace qv::test
