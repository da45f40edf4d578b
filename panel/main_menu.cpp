// The main menu (the app's own entries, undo and redo, pad notes, WAV export, look, size) and the export of every pad.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>

#include "library/library_files.h"
#include "library/names.h"
#include "library/pad_render.h"
#include "library/wav.h"
#include "panel/drum_host.h"
#include "panel/drum_panel_impl.h"
#include "platform/services.h"

namespace qv {

namespace {

// Entry ids of the main menu; the app's own entries come with ids of kAppIds and above.
enum MainMenuId : int {
    kUndo = 1,
    kRedo = 2,
    kNotesFromC5 = 3,
    kNotesGeneralMidi = 4,
    kExportPads = 5,
    kLooks = 10,   // + colour scheme
    kSizes = 100,  // the size in percent
    kAppIds = 20000,
};
constexpr int kC5 = 60;        // where HX Studio's piano roll starts
constexpr int kGmKick = 36;    // General MIDI's bass drum
constexpr int kSizePercents[] = {100, 125, 150, 200};
constexpr const wchar_t* kLookNames[] = {L"Classic", L"Light", L"Dark"};

constexpr int kExportRate = 48000;
constexpr float kExportSeconds = 12;

constexpr const wchar_t* kNothingExported = L"The sounds could not be written to Documents/Quorvanta/Exports.";
constexpr const wchar_t* kNothingExportedThere = L"The sounds could not be written to that folder.";

}  // namespace

// Main thread: looks, sizes, undo, note maps and export, below the menu button.
void DrumPanelImpl::mainMenu() {
    std::vector<MenuItem> items;
    if (host.standalone()) {
        std::vector<MenuItem> app;
        host.appMenu(app);
        // The app's entries open the menu; their own leading separator would stand at its top.
        auto first = std::find_if(app.begin(), app.end(), [](const MenuItem& m) { return !m.separator; });
        if (first != app.end()) {
            items.insert(items.end(), std::make_move_iterator(first), std::make_move_iterator(app.end()));
            items.push_back(MenuItem::line());
        }
    }
    // An edit the undo watch has not seen twice yet is a step already: Undo takes exactly it back.
    watchFlush();
    items.emplace_back(kUndo, L"Undo", false, undoStack.empty());
    items.emplace_back(kRedo, L"Redo", false, redoStack.empty());
    items.push_back(MenuItem::line());

    const int a = static_cast<int>(engine().pad(0, PadField::Note));
    bool consecutive = true;
    for (int p = 0; p < kPadCount && consecutive; ++p)
        consecutive = static_cast<int>(engine().pad(p, PadField::Note)) == std::min(a + p, 127);
    items.emplace_back(L"Pad notes",
                       std::vector<MenuItem>{
                           MenuItem(kNotesFromC5, L"From C5, where HX Studio's piano roll starts (MIDI 60)",
                                    consecutive && a == kC5),
                           MenuItem(kNotesGeneralMidi, L"General MIDI drums: kick on C1 (MIDI 36)",
                                    consecutive && a == kGmKick)});
    items.emplace_back(kExportPads, L"Export every pad as a WAV file");
    items.push_back(MenuItem::line());

    std::vector<MenuItem> looks;
    for (int skin = 0; skin < 3; ++skin) looks.emplace_back(kLooks + skin, kLookNames[skin], skin == panelSkin());
    items.emplace_back(L"Look", std::move(looks));
    std::vector<MenuItem> sizes;
    const int percent = static_cast<int>(std::lround(panelScale() * 100));
    for (int size : kSizePercents) sizes.emplace_back(size, std::to_wstring(size) + L" %", size == percent);
    items.emplace_back(L"Window size", std::move(sizes));
    items.push_back(MenuItem::line());
    items.emplace_back(0, L"Quorvanta 1.0.9", false, true);

    const float s = panelScale();
    const Box& below = boxes[box::MainMenu];
    const int id = window_->popup(items, static_cast<int>(below.x * s), static_cast<int>((below.y + below.h) * s));

    if (id >= kAppIds) {
        host.appPick(id);
        repaintAll();
    } else if (id >= kSizes) {
        setPanelScale(id / 100.0f);
        platform::remember("Scale", id);
        window_->resize(panelWidth(), panelHeight());
        host.resized(panelWidth(), panelHeight());
        repaintAll();
    } else if (id >= kLooks) {
        setPanelSkin(id - kLooks);
        platform::remember("Skin", id - kLooks);
        repaintAll();
    } else if (id == kUndo) {
        step(undoStack, redoStack);
    } else if (id == kRedo) {
        step(redoStack, undoStack);
    } else if (id == kNotesFromC5 || id == kNotesGeneralMidi) {
        engine().setNotes(id == kNotesFromC5 ? kC5 : kGmKick);
        host.kitChanged();
        host.stateChanged();
        waveDirty = true, waveStamp = 0;
        repaintAll();
    } else if (id == kExportPads) {
        exportWavs();
    }
}

// Main thread: one WAV file per pad that has a layer on, into a folder the user picks (the kit's
// folder under Exports is offered). Each file is written whole or not at all.
void DrumPanelImpl::exportWavs() {
    const auto kit = std::make_unique<Kit>();
    engine().copyKit(*kit);
    const std::string exports = exportsFolder(platform::documents());
    const std::string offered = exports + "/" + safeName(kit->name);
    const std::string chosen = window_->askSave(exports, safeName(kit->name), "");
    if (chosen.empty()) return;
    std::error_code error;
    std::filesystem::create_directories(chosen, error);

    int written = 0;
    for (int p = 0; p < kPadCount; ++p) {
        bool sounding = false;
        for (const Sound& layer : kit->pads[p].layers) sounding |= layer[LayerField::On] > 0.5f;
        if (!sounding) continue;
        const std::vector<float> samples = renderPad(*kit, p, 1.0f, kExportRate, kExportSeconds);
        if (writeWav(chosen + "/" + padExportFileName(*kit, p), samples, kExportRate)) ++written;
    }
    if (written > 0)
        desktop.show(chosen, false);
    else
        window_->message(std::filesystem::path(chosen).lexically_normal() == std::filesystem::path(offered).lexically_normal()
                             ? kNothingExported
                             : kNothingExportedThere);
}

}  // namespace qv
