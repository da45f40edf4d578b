// The pad, layer and routing menus: copy, paste and clear pads and layers, sounds from the library and the factory kits, outputs.
#include <algorithm>
#include <filesystem>
#include <memory>

#include "kit/factory_kits.h"
#include "library/kit_text.h"
#include "library/library_files.h"
#include "library/names.h"
#include "panel/drum_host.h"
#include "panel/drum_panel_impl.h"

namespace qv {

namespace {

// Entry ids of the pad menu.
enum PadMenuId : int {
    // Fixed commands stay below 1000 and sound files below 10000, because the handler tells picks
    // apart by range.
    kRename = 1,
    kCopyPad = 2,
    kPastePad = 3,
    kClearPad = 4,
    kSaveSound = 5,
    kShareSound = 6,
    kCopySoundText = 7,
    kPasteSoundText = 8,
    kOpenSounds = 9,
    kSavePadWav = 10,
    kSoundFiles = 1000,    // + index into the Sounds folder's files
    kFactoryPads = 10000,  // + 64 x factory index + pad
};
// Files 0 to 1998 take the ids 1000 to 2998, well below the factory pads at 10000.
constexpr size_t kMaxListedSounds = 1999;

// Entry ids of the layer menu.
enum LayerMenuId : int { kCopyLayer = 1, kPasteLayer = 2, kSplitVelocity = 3 };

// Entry ids of the routing menu.
enum RoutingMenuId : int { kOwnOutputs = 1, kGroupedOutputs = 2, kMainOutput = 3 };
// The output of pads A1..A16 when grouped: kicks 1, snares and claps 2, ... (the factory kits' bank A order).
constexpr int kOutputGroup[kPadsPerBank] = {1, 4, 2, 3, 2, 5, 6, 5, 6, 5, 6, 5, 5, 7, 5, 7};
constexpr int kGroupedRest = 8;  // banks B to D

constexpr const wchar_t* kNoSoundText =
    L"The clipboard does not hold a Quorvanta sound. Copy the whole text that starts with QUORPAD: and try again.";
constexpr const wchar_t* kNotASound = L"This file is not a Quorvanta sound.";
constexpr const wchar_t* kSoundNotShared = L"The sound could not be saved in Documents/Quorvanta/Sounds.";
constexpr const wchar_t* kTextNotCopied = L"The sound could not be put on the clipboard.";

// On is a float used as a switch: anything above 0.5 counts as on. One such layer is enough.
bool hasLayerOn(const Pad& pad) {
    for (const Sound& layer : pad.layers)
        if (layer[LayerField::On] > 0.5f) return true;
    return false;
}

// The menu label of a pad: its name, else its place ("B07").
std::wstring padLabel(const Pad& pad, int index) {
    if (pad.name[0] != 0) return toWide(pad.name);
    // Index 22 gives 22 / 16 = 1, so the letter B, and 22 % 16 + 1 = 7, so the digits 0 and 7:
    // "B07". Two digits are enough for the 16 pads of a bank, and the final 0 ends the string.
    const wchar_t place[] = {wchar_t(L'A' + index / kPadsPerBank), wchar_t(L'0' + (index % kPadsPerBank + 1) / 10),
                             wchar_t(L'0' + (index % kPadsPerBank + 1) % 10), 0};
    return place;
}

}  // namespace

// Main thread: the menu of the selected pad, at (x, y) in view points.
void DrumPanelImpl::padMenu(float x, float y) {
    const int pad = selectedPad;
    const bool empty = !engine().padInUse(pad);

    // The ids are positions in this list, so it must stay as it is until the pick has been
    // handled.
    std::vector<LibraryFile> files = libraryFiles(soundsFolder(), kSoundExtension);
    if (files.size() > kMaxListedSounds) files.resize(kMaxListedSounds);
    std::vector<MenuItem> sounds;
    for (size_t i = 0; i < files.size(); ++i) {
        MenuItem entry(kSoundFiles + static_cast<int>(i), toWide(files[i].name));
        if (files[i].category.empty()) {
            sounds.push_back(std::move(entry));
            continue;
        }
        // A submenu opens where the category differs from that of the file before, which relies on
        // the files of a category standing next to each other. Were they scattered, the same
        // category would appear several times. The test for i == 0 keeps files[i - 1] inside the
        // list.
        if (i == 0 || files[i - 1].category != files[i].category)
            sounds.emplace_back(toWide(files[i].category), std::vector<MenuItem>{});
        // The last entry is the right submenu: it was either opened just now or holds the previous
        // file of the same category.
        sounds.back().items.push_back(std::move(entry));
    }
    if (sounds.empty()) sounds.emplace_back(0, L"Save a sound and it appears here", false, true);

    std::vector<MenuItem> fromKits;
    // -1 stands for no kit yet, so no separator is put above the first one. After that a separator
    // goes in wherever the kind changes along the display order.
    int previousKind = -1;
    for (int k : kFactoryDisplayOrder) {
        const auto kit = std::make_unique<Kit>(factoryKit(k));
        if (previousKind >= 0 && kit->kind != previousKind) fromKits.push_back(MenuItem::line());
        previousKind = kit->kind;
        std::vector<MenuItem> pads;
        for (int p = 0; p < kPadCount; ++p)
            if (kit->pads[p].inUse()) pads.emplace_back(kFactoryPads + kPadCount * k + p, padLabel(kit->pads[p], p));
        // Read before the list is moved into the entry. A kit without a pad in use is listed but
        // greyed out.
        const bool none = pads.empty();
        fromKits.emplace_back(toWide(kit->name), std::move(pads), none);
    }

    std::vector<MenuItem> items;
    items.emplace_back(kRename, L"Rename", false, empty);
    items.emplace_back(kCopyPad, L"Copy pad", false, empty);
    // Greyed out until Copy pad has filled the panel's own clip. Paste sound from text stays
    // enabled, since its clipboard text is examined only when picked.
    items.emplace_back(kPastePad, L"Paste pad", false, !padClipFull);
    items.emplace_back(kClearPad, L"Clear pad", false, empty);
    items.push_back(MenuItem::line());
    items.emplace_back(L"My sounds", std::move(sounds));
    items.emplace_back(L"Sound from a kit", std::move(fromKits));
    items.emplace_back(kSaveSound, L"Save sound as...", false, empty);
    items.emplace_back(kShareSound, L"Share this sound (shows its file)", false, empty);
    items.emplace_back(kSavePadWav, L"Save pad as WAV file...", false, empty);
    items.emplace_back(kCopySoundText, L"Copy sound as text", false, empty);
    items.emplace_back(kPasteSoundText, L"Paste sound from text");
    items.emplace_back(kOpenSounds, L"Open the sounds folder");

    const int id = window_->popup(items, static_cast<int>(x), static_cast<int>(y));

    // For the commands that write a pad directly. Picks that go through useSound get the same from
    // there.
    const auto refresh = [this] {
        waveDirty = true, waveStamp = 0;
        repaintAll();
    };
    // Pad 5 of factory kit 2 has the id 10000 + 64 x 2 + 5 = 10133. Dividing the offset 133 by 64
    // gives back kit 2, and the remainder gives pad 5.
    if (id >= kFactoryPads && id < kFactoryPads + kPadCount * kFactoryKitCount) {
        const auto kit = std::make_unique<Kit>(factoryKit((id - kFactoryPads) / kPadCount));
        useSound(kit->pads[(id - kFactoryPads) % kPadCount]);
        return;
    }
    if (id >= kSoundFiles && id < kSoundFiles + static_cast<int>(files.size())) {
        const auto sound = std::make_unique<Pad>();
        // The file is read into a separate pad, so one that cannot be read leaves the selected pad
        // untouched.
        if (loadPadFile(files[static_cast<size_t>(id - kSoundFiles)].path, *sound))
            useSound(*sound);
        else
            window_->message(kNotASound);
        return;
    }
    switch (id) {
        case kRename:
        case kSaveSound:
            // The name is typed in the pad name box, so its tab is opened and laid out before
            // startTyping is handed the box.
            tab = PadTab;
            layout();
            repaintAll();
            startTyping(id == kRename ? Typing::PadName : Typing::SoundName, toWide(engine().padName(pad)),
                        boxes[box::PadName]);
            return;
        case kCopyPad:
            engine().copyPad(pad, padClip);
            padClipFull = true;
            return;
        case kPastePad:
            // Here putPad gets false, where useSound passes true to keep the pad's Output and
            // Note: a pasted pad brings its own.
            engine().putPad(pad, padClip, false);
            host.kitChanged();
            host.stateChanged();
            refresh();
            return;
        case kClearPad: {
            auto cleared = std::make_unique<Pad>();
            // Each layer is switched off explicitly, so the pad ends up silent whatever a default
            // Pad starts with.
            for (Sound& layer : cleared->layers) layer[LayerField::On] = 0;
            engine().putPad(pad, *cleared, false);
            host.kitChanged();
            host.stateChanged();
            refresh();
            return;
        }
        case kShareSound: {
            const auto sound = std::make_unique<Pad>();
            engine().copyPad(pad, *sound);
            // The path follows from the sound's name, so sharing two sounds of the same name leads
            // to the same file.
            const std::string path = soundsFolder() + "/" + safeName(sound->name) + kSoundExtension;
            if (savePadFile(path, *sound, soundsFolder()))
                desktop.show(path, true);
            else
                window_->message(kSoundNotShared);
            return;
        }
        case kSavePadWav: savePadAs(); return;
        case kCopySoundText: {
            const auto sound = std::make_unique<Pad>();
            engine().copyPad(pad, *sound);
            if (!desktop.copyText(padToText(*sound))) window_->message(kTextNotCopied);
            return;
        }
        case kPasteSoundText: {
            const auto sound = std::make_unique<Pad>();
            // Text that parses but has no layer on is refused as well, since it would replace the
            // pad with silence.
            if (padFromText(desktop.clipboardText(), *sound) && hasLayerOn(*sound))
                useSound(*sound);
            else
                window_->message(kNoSoundText);
            return;
        }
        case kOpenSounds: {
            // Created first, as the folder may not exist before a sound has been saved. The error
            // code keeps a failure from throwing.
            std::error_code error;
            std::filesystem::create_directories(soundsFolder(), error);
            desktop.show(soundsFolder(), false);
            return;
        }
        default: return;
    }
}

// Main thread: the menu of the selected layer, at (x, y) in view points.
void DrumPanelImpl::layerMenu(float x, float y) {
    const std::vector<MenuItem> items = {MenuItem(kCopyLayer, L"Copy layer"),
                                         MenuItem(kPasteLayer, L"Paste layer", false, !layerClipFull),
                                         MenuItem(kSplitVelocity, L"Split velocity evenly between the layers")};
    const int id = window_->popup(items, static_cast<int>(x), static_cast<int>(y));
    const int pad = selectedPad;
    switch (id) {
        case kCopyLayer:
            // Takes all fields of the layer at once. Nothing in the kit changes, so this case
            // returns without telling the host.
            layerClip = engine().layerRow(pad, selectedLayer);
            layerClipFull = true;
            return;
        case kPasteLayer: {
            // Works on a copy, so the clip keeps its own On value. The pasted layer is switched on
            // even if it was off when copied.
            Sound pasted = layerClip;
            pasted[LayerField::On] = 1;
            engine().setLayerRow(pad, selectedLayer, pasted);
            break;
        }
        case kSplitVelocity: {
            // Collects the numbers of the layers that are on, in order. Those that are off get no
            // share and keep their velocity range.
            int on[kLayerCount];
            int count = 0;
            for (int l = 0; l < kLayerCount; ++l)
                if (engine().layer(pad, l, LayerField::On) > 0.5f) on[count++] = l;
            // With layers 0, 2 and 3 on, they get 0 to 1/3, 1/3 to 2/3 and 2/3 to 1. Each upper
            // end equals the next lower end, so no gap opens. With no layer on the loop does not
            // run, and nothing is divided by zero.
            for (int k = 0; k < count; ++k) {
                // The cast comes before the division; dividing the two ints would give 0 for every
                // layer.
                engine().setLayer(pad, on[k], LayerField::VelLow, static_cast<float>(k) / count);
                engine().setLayer(pad, on[k], LayerField::VelHigh, static_cast<float>(k + 1) / count);
            }
            break;
        }
        default: repaintAll(); return;
    }
    // Reached only by the cases that changed a layer; the others return inside the switch.
    host.stateChanged();
    waveDirty = true, waveStamp = 0;
    repaintAll();
}

// Main thread: where the pads play (mixer tracks or outputs), below the routing button.
void DrumPanelImpl::sendMenu() {
    // Decides only the wording, tracks or outputs. The routing itself is the same in both cases.
    const bool inside = host.insideHX();
    // Output 0 is the main one, so this is both the number of further outputs and the highest
    // number a pad can be given.
    const int extra = host.outputs() - 1;
    const bool split = extra >= 1;
    const std::vector<MenuItem> items = {
        MenuItem(kOwnOutputs,
                 inside ? L"Each pad of this bank to its own mixer track (+1 to +16)"
                        : L"Each pad of this bank to its own output (1 to 16)",
                 false, !split),
        MenuItem(kGroupedOutputs,
                 inside ? L"Kicks, snares, hats... grouped on 8 tracks" : L"Kicks, snares, hats... grouped on 8 outputs",
                 false, !split),
        MenuItem(kMainOutput, L"Every pad back to the main output")};
    const float s = panelScale();
    const Box& below = boxes[box::Routing];
    const int id = window_->popup(items, static_cast<int>(below.x * s), static_cast<int>((below.y + below.h) * s));
    if (id == kOwnOutputs && split) {
        // Touches the current bank only. Where there are fewer outputs than pads, the rest share
        // the last: with 7 further outputs, pads 1 to 7 get their own and pads 8 to 16 all go to
        // 7.
        for (int n = 0; n < kPadsPerBank; ++n)
            engine().setPad(bank * kPadsPerBank + n, PadField::Output, static_cast<float>(std::min(n + 1, extra)));
    } else if (id == kGroupedOutputs && split) {
        for (int p = 0; p < kPadCount; ++p) {
            // Covers all banks, unlike the choice above. With 4 further outputs, groups 1 to 3
            // stay apart and groups 4 to 8 meet on output 4.
            const int output = p < kPadsPerBank ? kOutputGroup[p] : kGroupedRest;
            engine().setPad(p, PadField::Output, static_cast<float>(std::min(output, extra)));
        }
    } else if (id == kMainOutput) {
        for (int p = 0; p < kPadCount; ++p) engine().setPad(p, PadField::Output, 0);
    } else {
        // A closed menu changes nothing, so the host is not told of a new state.
        return;
    }
    host.stateChanged();
    waveDirty = true, waveStamp = 0;
    repaintAll();
}

}  // namespace qv
