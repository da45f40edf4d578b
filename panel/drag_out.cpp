// Files that leave the panel: the groove as a MIDI file and the selected pad as a WAV file, dragged out or saved through a dialog.
#include <filesystem>
#include <memory>

#include "files/safe_file.h"
#include "groove/midi.h"
#include "library/library_files.h"
#include "library/names.h"
#include "library/pad_render.h"
#include "library/wav.h"
#include "panel/drum_panel_impl.h"
#include "platform/services.h"

namespace qv {

namespace {

constexpr int kPadFileRate = 48000;
constexpr float kPadFileSeconds = 12;

constexpr const wchar_t* kNoTemporaryFile = L"The file to drag could not be written to the temporary folder.";
constexpr const wchar_t* kMidiNotWritten = L"The MIDI file could not be written there.";
constexpr const wchar_t* kWavNotWritten = L"The WAV file could not be written there.";

// The folder files dragged out of the panel are written to: the system's temporary folder. It is
// shared with every user of the machine, so the writes into it refuse links leading out of it.
std::string dragFolder() {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error) folder = "/tmp";
    folder /= "Quorvanta";
    std::filesystem::create_directories(folder, error);
    return folder.string();
}

// The groove as it plays, with the kit's notes, as the bytes of a MIDI file; empty without hits.
// `name` receives the pattern's name.
std::vector<uint8_t> grooveFile(PanelEngine& engine, std::string& name) {
    const auto pattern = std::make_unique<Pattern>();
    const auto kit = std::make_unique<Kit>();
    engine.copyPattern(*pattern);
    engine.copyKit(*kit);
    if (pattern->count <= 0) return {};
    int noteMap[kPadCount];
    noteMapOf(*kit, noteMap);
    pattern->name[sizeof pattern->name - 1] = 0;
    name = pattern->name;
    return grooveMidi(*pattern, noteMap, engine.tempo());
}

}  // namespace

// Main thread: the selected pad's hit dragged out as a WAV file.
void DrumPanelImpl::dragOut() {
    const auto kit = std::make_unique<Kit>();
    engine().copyKit(*kit);
    const std::string folder = dragFolder();
    const std::string path = folder + "/" + dragOutFileName(*kit, selectedPad);
    if (!writeWav(path, renderPad(*kit, selectedPad, 1.0f, kPadFileRate, kPadFileSeconds), kPadFileRate, folder)) {
        window_->message(kNoTemporaryFile);
        return;
    }
    window_->dragFile(path);
}

// Main thread: the groove dragged out as a MIDI file.
void DrumPanelImpl::dragGroove() {
    std::string name;
    const std::vector<uint8_t> bytes = grooveFile(engine(), name);
    if (bytes.empty()) return;
    const std::string folder = dragFolder();
    const std::string path = folder + "/" + safeName(name.c_str()) + ".mid";
    if (!writeFile(path, bytes.data(), bytes.size(), {folder, false}).ok()) {
        window_->message(kNoTemporaryFile);
        return;
    }
    window_->dragFile(path);
}

// Main thread: the groove's MIDI file where the user says.
void DrumPanelImpl::saveGrooveAs() {
    std::string name;
    const std::vector<uint8_t> bytes = grooveFile(engine(), name);
    if (bytes.empty()) return;
    const std::string path =
        window_->askSave(exportsFolder(platform::documents()), safeName(name.c_str()) + ".mid", "mid");
    if (path.empty()) return;
    if (!writeFile(path, bytes.data(), bytes.size()).ok()) window_->message(kMidiNotWritten);
}

// Main thread: the selected pad's WAV file where the user says.
void DrumPanelImpl::savePadAs() {
    const auto kit = std::make_unique<Kit>();
    engine().copyKit(*kit);
    const int pad = selectedPad;
    const std::string path =
        window_->askSave(exportsFolder(platform::documents()), dragOutFileName(*kit, pad), "wav");
    if (path.empty()) return;
    if (!writeWav(path, renderPad(*kit, pad, 1.0f, kPadFileRate, kPadFileSeconds), kPadFileRate))
        window_->message(kWavNotWritten);
}

}  // namespace qv
