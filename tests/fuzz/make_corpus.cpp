// Writes the seed corpora of the fuzz targets from our own writers: saved kits, FX records, states,
// kit and pad texts, kit and sound files, packs and groove settings. Usage: fuzz_corpus FOLDER
// (scripts/ci-fuzz --corpus runs it into tests/fuzz/corpus). The output is deterministic.
// Seeds stay small (records of a few pads, every part of each format present) so the readers
// run fast: a record of 64 pads teaches a reader nothing one of four pads does not.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/drums.h"
#include "groove/library.h"
#include "groove/midi.h"
#include "groove/reader.h"
#include "kit/factory_kits.h"
#include "kit/params.h"
#include "groove_input.h"
#include "library/kit_record.h"
#include "library/kit_text.h"
#include "library/packs.h"
#include "library/state_blob.h"
#include "seed_inputs.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

fs::path gRoot;
int gWritten = 0;

void write(const std::string& target, const std::string& name, const void* data, size_t size) {
    const fs::path folder = gRoot / target;
    fs::create_directories(folder);
    std::FILE* file = std::fopen((folder / name).c_str(), "wb");
    if (file == nullptr || (size > 0 && std::fwrite(data, 1, size, file) != size)) {
        std::fprintf(stderr, "cannot write %s/%s\n", target.c_str(), name.c_str());
        std::exit(1);
    }
    std::fclose(file);
    ++gWritten;
}
void write(const std::string& target, const std::string& name, const Bytes& bytes) {
    write(target, name, bytes.data(), bytes.size());
}
void write(const std::string& target, const std::string& name, const std::string& text) {
    write(target, name, text.data(), text.size());
}

// A saved kit record cut to its first `pads` pad records (the pad count says so): smaller seeds.
Bytes firstPads(const qv::Kit& kit, uint32_t pads) {
    Bytes bytes = qv::saveKit(kit);
    bytes.resize(116 + pads * qv::kPadRecordBytes);
    for (int i = 0; i < 4; ++i) bytes[8 + i] = static_cast<unsigned char>(pads >> (8 * i));
    return bytes;
}

// The same with the kit's FX record behind it: small kit bytes.
Bytes firstPadsWithFx(const qv::Kit& kit, uint32_t pads) {
    Bytes bytes = firstPads(kit, pads);
    qv::appendFxRecord(bytes, kit);
    return bytes;
}

// A kit text with a line break every 76 characters, as mail and chat programs wrap it.
std::string wrapped(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i += 76) out += text.substr(i, 76) + "\n";
    return out;
}

std::string name(const char* base, int index) { return std::string(base) + "-" + std::to_string(index); }

// The text of a kit's first pads and its FX record, as kit text or (with "QUORPAD:") pad text.
std::string smallText(const qv::Kit& kit, uint32_t pads, const char* prefix = "QUORVANTA:") {
    return qv::fuzz::textOfBytes(firstPadsWithFx(kit, pads), prefix);
}

void kitRecords() {
    for (int k : {0, 16}) write("load_kit", name("factory-pads2", k), firstPads(qv::factoryKit(k), 2));
    for (int k : {4, 12, 18, 19, 21}) write("load_kit", name("factory-pads8", k), firstPads(qv::factoryKit(k), 8));
    write("load_kit", "empty-pads1", firstPads(qv::Kit(), 1));
    for (const auto& [label, bytes] : qv::fuzz::oddKitRecords()) write("load_kit", label, bytes);
}

void fxRecords() {
    for (int k : {0, 7, 13, 22}) {
        qv::Kit kit = qv::factoryKit(k);
        for (int state = 0; state < qv::kFxStateCount; state += (k % 2 == 0 ? 1 : 3)) {
            Bytes record;
            kit.applyFx(kit.fxStates[state]);
            kit.fx = static_cast<float>(state);
            qv::appendFxRecord(record, kit);
            write("get_fx", name("factory", k) + "-state" + std::to_string(state), record);
        }
    }
}

void states() {
    auto drums = std::make_unique<qv::Drums>();
    const std::span<const qv::GrooveRecord> grooves = qv::factoryGrooves();
    struct Setup {
        int kit;
        size_t groove;
        int speed;
        float swing, feel;
        bool flair;
    };
    // Flair (eight bars generated on every load) on in one of them: the fuzzer turns it on soon enough.
    const Setup setups[] = {{21, 1, 0, 0.2f, 1.2f, true}, {14, 2, 2, 99, 0, false}, {0, 0, 1, 99, 99, false}};
    for (const Setup& setup : setups) {
        qv::switchKit(*drums, qv::factoryKit(setup.kit));
        {
            qv::Drums::LiveKit live = drums->liveKit();
            live.store(live->aggro, 0.25f + 0.05f * static_cast<float>(setup.kit % 10));
        }
        qv::GrooveChoice choice;
        choice.speed = setup.speed;
        choice.swing = setup.swing;
        choice.feel = setup.feel;
        choice.flair.on = setup.flair ? 1 : 0;
        choice.flair.seed = setup.kit + 3;
        choice.grooveId = grooves[setup.groove % grooves.size()].id;
        drums->setGroove(choice);
        drums->set(qv::kFxParam, static_cast<float>(setup.kit % 4) / 3);
        // The kit record cut to its first four pads, then every tagged record of the state.
        const Bytes state = qv::saveState(*drums);
        qv::Kit live;
        drums->copyKit(live);
        Bytes blob = firstPads(live, 4);
        blob.insert(blob.end(), state.begin() + static_cast<long>(qv::kKitRecordBytes), state.end());
        write("load_state", name("factory-pads4", setup.kit), blob);
    }
    // Short blobs: a small kit record followed by only the first tagged records.
    const Bytes full = qv::saveState(*drums);
    const Bytes tail(full.begin() + static_cast<long>(qv::kKitRecordBytes), full.end());
    for (size_t keep : {size_t{0}, size_t{12}, size_t{36}, size_t{112}, tail.size()}) {
        Bytes blob = firstPads(qv::factoryKit(6), 4);
        blob.insert(blob.end(), tail.begin(), tail.begin() + static_cast<long>(keep));
        write("load_state", "pads4-tail" + std::to_string(keep), blob);
    }
}

void texts() {
    for (int k : {0, 14}) write("kit_text", name("factory-pads3", k), smallText(qv::factoryKit(k), 3));
    write("kit_text", "empty-pads1", smallText(qv::Kit(), 1));
    write("kit_text", "wrapped-9", "Here is my kit:\n" + wrapped(smallText(qv::factoryKit(9), 2)));
    const std::string cut = smallText(qv::factoryKit(3), 4);
    write("kit_text", "cut-3", cut.substr(0, cut.size() / 2));

    const struct {
        int kit, pad;
    } pads[] = {{0, 0}, {0, 6}, {12, 3}, {16, 8}, {18, 0}, {19, 5}, {22, 13}};
    for (const auto& [kit, pad] : pads)
        write("pad_text", name("factory", kit) + "-pad" + std::to_string(pad),
              smallText(qv::carrierKit(qv::factoryKit(kit).pads[pad]), 1, "QUORPAD:"));
    write("pad_text", "wrapped", "Sound:\n" + wrapped(smallText(qv::carrierKit(qv::factoryKit(20).pads[2]), 1, "QUORPAD:")));
}

void files() {
    write("kit_file", "factory-pads2-3", firstPadsWithFx(qv::factoryKit(3), 2));
    write("kit_file", "factory-pads4-15", firstPadsWithFx(qv::factoryKit(15), 4));
    write("kit_file", "text-pads3-10", smallText(qv::factoryKit(10), 3) + "\n");
    write("kit_file", "text-empty", smallText(qv::Kit(), 1));

    const struct {
        int kit, pad;
    } sounds[] = {{0, 1}, {5, 2}, {13, 7}, {17, 9}, {20, 15}};
    for (const auto& [kit, pad] : sounds)
        write("sound_file", name("factory", kit) + "-pad" + std::to_string(pad),
              firstPadsWithFx(qv::carrierKit(qv::factoryKit(kit).pads[pad]), 1));
}

void packs() {
    write("pack", "two-kits", qv::fuzz::packOf("Drums", {firstPadsWithFx(qv::factoryKit(1), 2),
                                                        firstPadsWithFx(qv::factoryKit(8), 3)}));
    // Packs of small entries: kit records of a few pads with their FX records.
    Bytes small = qv::fuzz::packOf("Percussion", {firstPadsWithFx(qv::factoryKit(12), 2),
                                                 firstPadsWithFx(qv::factoryKit(13), 1),
                                                 firstPads(qv::factoryKit(15), 1)});
    write("pack", "small-entries", small);
    write("pack", "cut", Bytes(small.begin(), small.begin() + static_cast<long>(small.size() - 100)));
    write("pack", "not-a-kit", qv::fuzz::packOf("Odd", {Bytes{'n', 'o', 't', ' ', 'a', ' ', 'k', 'i', 't'},
                                                        firstPads(qv::factoryKit(0), 1)}));
}

void grooveInputs() {
    using qv::fuzz::GrooveInput;
    const std::span<const qv::GrooveRecord> grooves = qv::factoryGrooves();
    int n = 0;
    for (size_t i = 0; i < grooves.size() && i < 6; ++i) {
        GrooveInput in;
        in.id = grooves[i].id;
        write("groove", name("library", n++), qv::fuzz::encodeGrooveInput(in));
    }
    for (int style = 0; style < qv::kGrooveStyleCount; style += 4) {
        const int id = qv::firstGrooveOfStyle(style);
        if (id < 0) continue;
        GrooveInput in;
        in.id = id;
        in.speed = style % 3;
        in.swing = style % 2 ? 0.3f : 99;
        in.feel = style % 2 ? 99 : 1.5f;
        in.withFlair = 1;
        in.flair.on = 1;
        in.flair.seed = style;
        in.flair.parts[qv::Flair::Pauses] = {2, 4, 2, 0.5f};
        in.padMask = style % 2 ? ~uint64_t{0} : 0x0000FFFFull;
        write("groove", name("flair", n++), qv::fuzz::encodeGrooveInput(in));
    }
    const char* rows[] = {
        "0:X---x---X---x---;2:----X-------X---;6:x.x.x.x.x.x.x.x.",
        "101:X-x-X-x-;114:--X---X-;0:X-------",
        "3:XxoX.-XxoX.-XxoX;99:X;63:x-x-;7:",
        "12:x--x--x--x--x--x--x--x--x--x--x--x--x--x--x--x--",
    };
    int steps[] = {16, 8, 16, 48};
    for (int r = 0; r < 4; ++r) {
        GrooveInput in;
        in.id = 1000 + r;
        in.ownRecord = 1;
        in.style = r == 3 ? 13 : r;
        in.steps = steps[r];
        in.recordSwing = r == 2 ? -0.3333f : 0.1f;
        in.recordFeel = 0.25f * static_cast<float>(r);
        in.rows = rows[r];
        in.withFlair = r % 2;
        in.flair.on = 1;
        in.speed = r % 3;
        write("groove", name("rows", n++), qv::fuzz::encodeGrooveInput(in));
    }
    if (!grooves.empty()) {
        GrooveInput in;
        in.id = grooves[0].id;
        in.ownRecord = 1;
        in.steps = grooves[0].steps;
        in.rows = grooves[0].rows;
        in.withFlair = 1;
        in.flair.on = 1;
        for (qv::FlairPart& part : in.flair.parts) part = {1, 16, 1, 1};
        write("groove", name("rows", n++), qv::fuzz::encodeGrooveInput(in));
    }
}

void midiFiles() {
    const std::span<const qv::GrooveRecord> grooves = qv::factoryGrooves();
    int notes[qv::kPadCount];
    qv::noteMapOf(qv::factoryKit(0), notes);
    qv::Pattern pattern;
    qv::Flair flair;
    flair.on = 1;
    const size_t picks[] = {0, grooves.size() / 3, grooves.size() / 2, grooves.size() - 1};
    for (size_t pick : picks) {
        if (pick >= grooves.size()) continue;
        qv::readGroove(grooves[pick].id, pattern, 1, qv::kOwnSetting, qv::kOwnSetting, pick % 2 ? &flair : nullptr,
                       ~uint64_t{0});
        write("midi_file", name("groove", static_cast<int>(pick)), qv::grooveMidi(pattern, notes, grooves[pick].tempo));
    }
    write("midi_file", "two-tracks", qv::fuzz::twoTrackMidi());
}

// The host's state record as the module writes it (a 32-bit length, then the state blob), behind
// the fuzz target's first byte, which sets how many bytes each stream read hands over.
void hostStates() {
    auto drums = std::make_unique<qv::Drums>();
    const struct {
        int kit;
        unsigned char chunk;
    } setups[] = {{0, 0}, {11, 1}, {19, 37}};
    for (const auto& [kit, chunk] : setups) {
        qv::switchKit(*drums, qv::factoryKit(kit));
        qv::GrooveChoice choice = drums->groove();
        choice.grooveId = qv::firstGrooveOfStyle(kit);
        drums->setGroove(choice);
        const Bytes state = qv::saveState(*drums);
        qv::Kit live;
        drums->copyKit(live);
        Bytes blob = firstPads(live, 3);
        blob.insert(blob.end(), state.begin() + static_cast<long>(qv::kKitRecordBytes), state.end());
        Bytes record = {chunk};
        for (int shift = 0; shift < 32; shift += 8) record.push_back(static_cast<unsigned char>(blob.size() >> shift));
        record.insert(record.end(), blob.begin(), blob.end());
        write("host_state", name("factory", kit) + "-chunk" + std::to_string(chunk), record);
    }
    write("host_state", "length-zero", Bytes{0, 0, 0, 0, 0});
    write("host_state", "length-too-long", Bytes{0, 1, 0, 0x40, 0, 'Q', 'V', 'T', 'A'});
}

// Value texts as the rows write them, and a few typed the way people type.
void typedValues() {
    int n = 0;
    const qv::SoundField* rows[] = {&qv::kMasterFields[0], &qv::kMasterFields[2], &qv::kMasterFields[5],
                                    &qv::kPadFields[5],    &qv::kPadFields[13],   &qv::kSoundFields[1],
                                    &qv::kSoundFields[15], &qv::kAggroField};
    for (const qv::SoundField* row : rows) {
        char text[64];
        qv::formatField(*row, row->min + (row->max - row->min) * 0.37f, text, sizeof text);
        write("parse_field", name("written", n++), std::string(text));
    }
    for (const char* typed : {"2k", "250 ms", "50 %", "-6 dB", "1e3", "0x1p-3", "inf", " 7"})
        write("parse_field", name("typed", n++), std::string(typed));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_corpus FOLDER\n");
        return 2;
    }
    gRoot = argv[1];
    kitRecords();
    fxRecords();
    states();
    texts();
    files();
    packs();
    grooveInputs();
    midiFiles();
    hostStates();
    typedValues();
    std::printf("fuzz_corpus: %d seeds written under %s\n", gWritten, gRoot.c_str());
    return 0;
}
