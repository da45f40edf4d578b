// The kit browser: factory kits and the user's library in one menu, every kit-level file command, opened and dropped files.
#include <algorithm>
#include <filesystem>
#include <memory>

#include "kit/factory_kits.h"
#include "library/kit_text.h"
#include "library/library_files.h"
#include "library/names.h"
#include "library/packs.h"
#include "panel/drum_host.h"
#include "panel/drum_panel_impl.h"
#include "platform/services.h"

namespace qv {

namespace {

// Entry ids of the kit menu.
enum KitMenuId : int {
    // Picks are told apart by number range alone, so the ranges must not meet: fixed commands stay
    // below 100, factory kits below 1000, library files below 5000.
    kSaveAs = 1,
    kOpenFile = 2,
    kOpenFolder = 3,
    kCopyText = 4,
    kPasteText = 5,
    kNewKit = 6,
    kShareKit = 7,
    kNewCategory = 8,
    kFactoryIds = 100,   // + factory index
    kLibraryIds = 1000,  // + index into the library's files
    kCategoryIds = 5000, // + 2 x category: "Save this kit here"; + 1: "Share this category"
};
// Files 0 to 1998 take the ids 1000 to 2998, clear of the category ids that begin at 5000.
constexpr size_t kMaxListedKits = 1999;  // the menu lists the library's first files only

constexpr const wchar_t* kNotSavedThere = L"The kit could not be saved there.";
constexpr const wchar_t* kPackNotWritten = L"The category could not be written to Documents/Quorvanta/Shared.";
constexpr const wchar_t* kNoKitText =
    L"The clipboard does not hold a Quorvanta kit. Copy the whole text that starts with QUORVANTA: and try again.";
constexpr const wchar_t* kNotAKitFile = L"This file is not a Quorvanta kit, category or sound.";
constexpr const wchar_t* kNotASound = L"This file is not a Quorvanta sound.";
constexpr const wchar_t* kKitNotRead = L"The kit could not be read from its file in Documents/Quorvanta/Kits.";
constexpr const wchar_t* kKitNotShared = L"The kit could not be saved in Documents/Quorvanta/Kits.";
constexpr const wchar_t* kTextNotCopied = L"The kit could not be put on the clipboard.";

bool hasLayerOn(const Pad& pad) {
    for (const Sound& layer : pad.layers)
        if (layer[LayerField::On] > 0.5f) return true;
    return false;
}

}  // namespace

// Main thread, like everything of the library.
std::string DrumPanelImpl::folder() const { return kitsFolder(platform::documents()); }

// The qv:: is needed: inside the class the plain name finds this member, which takes no argument,
// and not the free function.
std::string DrumPanelImpl::soundsFolder() const { return qv::soundsFolder(platform::documents()); }

// An empty result means the kit was not written, and callers test for that. An empty group puts
// the kit outside the categories.
std::string DrumPanelImpl::install(const Kit& kit, const std::string& group) { return installKit(folder(), kit, group); }

// Main thread: the kit browser below the kit name box.
void DrumPanelImpl::kitMenu() {
    const int factory = factoryIndex();
    const std::string kitName = engine().kitName();

    std::vector<MenuItem> drumKits, percussionKits;
    for (int k : kFactoryDisplayOrder) {
        MenuItem entry(kFactoryIds + k, toWide(kFactoryKits[k].name), k == factory);
        (kFactoryKits[k].kind == 0 ? drumKits : percussionKits).push_back(std::move(entry));
    }

    // The menu ids are positions in this list and in the categories below, so neither may be
    // reordered or read again between building the entries and handling the pick.
    std::vector<LibraryFile> files = libraryFiles(folder(), kKitExtension);
    if (files.size() > kMaxListedKits) files.resize(kMaxListedKits);
    const std::vector<std::string> categories = libraryCategories(folder());
    // Name and category must both match, so of two kits called Rock in different categories only
    // one gets the tick. A playing factory kit rules out a tick here altogether.
    const auto isCurrent = [&](const LibraryFile& file) {
        return factory < 0 && file.name == kitName && file.category == category;
    };
    std::vector<MenuItem> mine;
    // Kits without a category come first, as plain entries. The id uses i, the position in the
    // full list, not the position in this submenu.
    for (size_t i = 0; i < files.size(); ++i)
        if (files[i].category.empty())
            mine.emplace_back(kLibraryIds + static_cast<int>(i), toWide(files[i].name), isCurrent(files[i]));
    for (size_t j = 0; j < categories.size(); ++j) {
        std::vector<MenuItem> inside;
        bool holdsCurrent = false;
        for (size_t i = 0; i < files.size(); ++i) {
            if (files[i].category != categories[j]) continue;
            holdsCurrent |= isCurrent(files[i]);
            inside.emplace_back(kLibraryIds + static_cast<int>(i), toWide(files[i].name), isCurrent(files[i]));
        }
        // Taken before the two fixed entries go in, since afterwards the submenu is never empty.
        // It greys out sharing for a category without kits.
        const bool empty = inside.empty();
        if (!empty) inside.push_back(MenuItem::line());
        // Category 3 gets 5006 for saving and 5007 for sharing. The handler finds the category by
        // halving the offset and the command by its remainder.
        const int id = kCategoryIds + 2 * static_cast<int>(j);
        inside.emplace_back(id, L"Save this kit here");
        inside.emplace_back(id + 1, L"Share this category (one file)", false, empty);
        MenuItem entry(toWide(categories[j]), std::move(inside));
        entry.checked = holdsCurrent;
        mine.push_back(std::move(entry));
    }
    // Tested before the separator and New category are added, because after them the list always
    // has entries.
    if (mine.empty()) mine.emplace_back(0, L"Save a kit and it appears here", false, true);
    mine.push_back(MenuItem::line());
    mine.emplace_back(kNewCategory, L"New category...");

    std::vector<MenuItem> items;
    items.emplace_back(L"Drum kits", std::move(drumKits));
    items.emplace_back(L"Percussion kits", std::move(percussionKits));
    items.emplace_back(L"My kits", std::move(mine));
    items.push_back(MenuItem::line());
    items.emplace_back(kSaveAs, L"Save kit as...");
    items.emplace_back(kOpenFile, L"Open a kit file...");
    items.emplace_back(kShareKit, L"Share this kit (shows its file)");
    items.push_back(MenuItem::line());
    items.emplace_back(kCopyText, L"Copy kit as text");
    items.emplace_back(kPasteText, L"Paste kit from text");
    items.push_back(MenuItem::line());
    items.emplace_back(kOpenFolder, L"Open the kits folder");
    items.emplace_back(kNewKit, L"New empty kit");

    // Boxes are laid out at scale 1 and the popup takes scaled coordinates: at 150 % a box with x
    // 40 and its bottom edge at 60 opens the menu at 60, 90.
    const float s = panelScale();
    const Box& below = boxes[box::KitName];
    const int id = window_->popup(items, static_cast<int>(below.x * s), static_cast<int>((below.y + below.h) * s));

    // An id outside these ranges that is no fixed command either, such as the 0 of a greyed
    // placeholder, ends in the default of the switch and does nothing.
    if (id >= kFactoryIds && id < kFactoryIds + kFactoryKitCount) {
        const auto kit = std::make_unique<Kit>(factoryKit(id - kFactoryIds));
        useKit(*kit);
        return;
    }
    if (id >= kLibraryIds && id < kLibraryIds + static_cast<int>(files.size())) {
        const LibraryFile& file = files[static_cast<size_t>(id - kLibraryIds)];
        const auto kit = std::make_unique<Kit>();
        // Reading goes into a fresh kit, so a file that fails leaves the playing kit alone.
        if (!loadKitFile(file.path, *kit)) {
            window_->message(kKitNotRead);
            return;
        }
        useKit(*kit);
        // Set only once the kit is in use. Together with the kit name it decides the tick in the
        // menu, and Share this kit writes into it.
        category = file.category;
        return;
    }
    if (id >= kCategoryIds && id < kCategoryIds + 2 * static_cast<int>(categories.size())) {
        const std::string& group = categories[static_cast<size_t>((id - kCategoryIds) / 2)];
        if ((id - kCategoryIds) % 2 == 0) {
            const auto kit = std::make_unique<Kit>();
            engine().copyKit(*kit);
            // Kind 2 marks a kit of the user's own. factoryIndex compares the kind as well as the
            // name, so the copy is not taken for the factory kit it came from.
            kit->kind = 2;
            if (!install(*kit, group).empty()) {
                // The playing kit takes the new kind only after the file is written, so a failed
                // save leaves it what it was.
                engine().setKitKind(2);
                category = group;
            } else {
                window_->message(kNotSavedThere);
            }
            changed();
        } else {
            std::vector<std::string> paths;
            for (const LibraryFile& file : files)
                if (file.category == group) paths.push_back(file.path);
            const std::string pack =
                sharedFolder(platform::documents()) + "/" + safeName(group.c_str()) + kKitExtension;
            if (savePackFile(pack, group, paths, sharedFolder(platform::documents())))
                desktop.show(pack, true);
            else
                window_->message(kPackNotWritten);
        }
        return;
    }
    switch (id) {
        case kNewCategory: startTyping(Typing::Category, L"New category", boxes[box::KitName]); return;
        case kSaveAs: startTyping(Typing::KitName, toWide(kitName), boxes[box::KitName]); return;
        case kOpenFile: {
            const std::string path = window_->askOpen({"quorvanta", "quorpad", "txt"});
            // An empty path means there is nothing to open. With false a single kit or sound is
            // used without being added to the library; a pack is added either way.
            if (!path.empty()) openFile(path, false);
            return;
        }
        case kOpenFolder: {
            // The folder may not exist yet, so it is created before it is shown. With the error
            // code passed in, a failure to create it does not throw.
            std::error_code error;
            std::filesystem::create_directories(folder(), error);
            desktop.show(folder(), false);
            return;
        }
        case kCopyText: {
            const auto kit = std::make_unique<Kit>();
            engine().copyKit(*kit);
            if (!desktop.copyText(kitToText(*kit))) window_->message(kTextNotCopied);
            return;
        }
        case kPasteText: {
            const auto kit = std::make_unique<Kit>();
            if (kitFromText(desktop.clipboardText(), *kit))
                useKit(*kit);
            else
                window_->message(kNoKitText);
            return;
        }
        case kNewKit: {
            const auto kit = std::make_unique<Kit>();
            kit->setName("New kit");
            useKit(*kit);
            return;
        }
        case kShareKit: {
            const auto kit = std::make_unique<Kit>();
            engine().copyKit(*kit);
            // A factory kit shared from the library is the user's own copy of it.
            if (kit->kind != 2 && factory >= 0) kit->kind = 2;
            // Sharing needs a file, so the kit is first saved into the current category and that
            // file is then shown.
            const std::string path = install(*kit, category);
            if (!path.empty())
                desktop.show(path, true);
            else
                window_->message(kKitNotShared);
            return;
        }
        default: return;
    }
}

// Main thread: a dropped or opened pack, kit or sound file.
void DrumPanelImpl::openFile(const std::string& path, bool installIt) {
    // The pack reader is tried on every file, whatever its extension. If it yields no kits, the
    // extension decides between a single sound and a kit.
    std::string group;
    std::vector<Kit> kits;
    // A pack cut short still gives the kits before the cut: they are installed like the rest.
    loadPackFile(path, group, kits);
    if (!kits.empty()) {
        int saved = 0;
        for (const Kit& kit : kits)
            if (!install(kit, group).empty()) ++saved;
        useKit(kits.front());
        const std::wstring text = std::to_wstring(saved) + L" kits are now under My kits > " + toWide(group) + L".";
        window_->message(text.c_str());
        return;
    }
    const auto kit = std::make_unique<Kit>();
    // extension() includes the dot, so the constant has to as well. Any other extension goes to
    // the kit reader, which is how a kit in a .txt file opens.
    if (std::filesystem::path(path).extension().string() != kSoundExtension) {
        if (!loadKitFile(path, *kit)) {
            window_->message(kNotAKitFile);
            return;
        }
        if (installIt) install(*kit, std::string());
        useKit(*kit);
        return;
    }
    // A sound file goes through the kit reader too, and its sound is taken from the first pad. The
    // layer test turns down a file that can be read but has every layer of that pad off.
    if (!loadKitFile(path, *kit) || !hasLayerOn(kit->pads[0])) {
        window_->message(kNotASound);
        return;
    }
    const Pad& pad = kit->pads[0];
    // Stored under the pad's own name, not under the name of the file it came from.
    if (installIt) savePadFile(soundsFolder() + "/" + safeName(pad.name) + kSoundExtension, pad, soundsFolder());
    useSound(pad);
}

// Main thread: the sound on the selected pad, which keeps its Output and Note.
void DrumPanelImpl::useSound(const Pad& pad) {
    engine().putPad(selectedPad, pad, true);
    host.kitChanged();
    host.stateChanged();
    waveDirty = true, waveStamp = 0;
    repaintAll();
}

}  // namespace qv
