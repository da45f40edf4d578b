// The groove menu: every factory groove by style and family (the kit's own style first), speed, swing and feel.
#include <algorithm>
#include <unordered_map>

#include "groove/library.h"
#include "groove/reader.h"
#include "kit/factory_kits.h"
#include "panel/drum_host.h"
#include "panel/drum_panel_impl.h"

namespace qv {

namespace {

// Command codes of the groove menu.
enum GrooveMenuCode : int {
    kNoGroove = 1,
    kSaveMidi = 2,
    kSpeeds = 10,   // + speed
    kSwings = 20,   // + index into kSwingChoices
    kFeels = 30,    // + index into kFeelChoices
    kGrooves = 100, // + the record's index in the library
};

struct Choice {
    const wchar_t* label;
    float value;
};
constexpr const wchar_t* kSpeedNames[] = {L"Half speed", L"Normal", L"Double speed"};
// Swing in steps: a light shuffle, a medium one and full triplets.
constexpr Choice kSwingChoices[] = {
    {L"As written", kOwnSetting}, {L"Straight", 0}, {L"Light", 0.12f}, {L"Medium", 0.22f}, {L"Heavy (triplets)", 0.33333334f}};
// Feel: how far the hits move from the grid.
constexpr Choice kFeelChoices[] = {{L"As written", kOwnSetting}, {L"Tight (machine)", 0}, {L"Human", 0.6f}, {L"Loose", 1.3f}};

// The entries of one style: single grooves as items, each family as a submenu of its records.
std::vector<MenuItem> styleEntries(int style, int current,
                                   const std::unordered_map<int, std::vector<int>>& familyRecords) {
    const std::span<const GrooveRecord> library = factoryGrooves();
    std::vector<MenuItem> entries;
    for (size_t i = 0; i < library.size(); ++i) {
        const GrooveRecord& record = library[i];
        if (record.style != style) continue;
        const int code = kGrooves + static_cast<int>(i);
        if (record.family < 0) {
            entries.emplace_back(code, toWide(record.name), record.id == current);
            continue;
        }
        if (record.family != record.id) continue;  // listed inside its family's submenu
        std::vector<MenuItem> members;
        bool holdsCurrent = false;
        const auto found = familyRecords.find(record.id);
        if (found == familyRecords.end()) continue;
        for (int index : found->second) {
            const GrooveRecord& member = library[static_cast<size_t>(index)];
            holdsCurrent |= member.id == current;
            members.emplace_back(kGrooves + index, toWide(member.variation), member.id == current);
        }
        MenuItem family(toWide(record.name), std::move(members));
        family.checked = holdsCurrent;
        entries.push_back(std::move(family));
    }
    return entries;
}

}  // namespace

// Main thread: every factory groove, speed, swing and feel, below the groove name.
void DrumPanelImpl::grooveMenu() {
    const std::span<const GrooveRecord> library = factoryGrooves();
    const int current = engine().pattern().id;
    const bool hasHits = engine().pattern().count > 0;
    const int speed = engine().speed();
    const float swing = engine().swing(), feel = engine().feel();

    std::unordered_map<int, std::vector<int>> familyRecords;
    for (size_t i = 0; i < library.size(); ++i)
        if (library[i].family >= 0) familyRecords[library[i].family].push_back(static_cast<int>(i));

    std::vector<MenuItem> items;
    items.emplace_back(kNoGroove, L"No groove", current < 0);
    std::vector<MenuItem> speeds, swings, feels;
    for (int i = 0; i < 3; ++i) speeds.emplace_back(kSpeeds + i, kSpeedNames[i], speed == i);
    for (int i = 0; i < 5; ++i) swings.emplace_back(kSwings + i, kSwingChoices[i].label, swing == kSwingChoices[i].value);
    for (int i = 0; i < 4; ++i) feels.emplace_back(kFeels + i, kFeelChoices[i].label, feel == kFeelChoices[i].value);
    items.emplace_back(L"Speed", std::move(speeds));
    items.emplace_back(L"Swing", std::move(swings));
    items.emplace_back(L"Feel", std::move(feels));
    // Beside the drag-out: hosts that take no file dragged out of a plugin window get it this way.
    items.emplace_back(kSaveMidi, L"Save groove as MIDI file...", false, !hasHits);
    items.push_back(MenuItem::line());

    const int own = factoryIndex();
    if (own >= 0) {
        std::vector<MenuItem> entries = styleEntries(own, current, familyRecords);
        items.insert(items.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
        items.push_back(MenuItem::line());
    }
    int previousKind = -1;
    for (int style : kFactoryDisplayOrder) {
        const int kind = kFactoryKits[style].kind;
        if (previousKind >= 0 && kind != previousKind) items.push_back(MenuItem::line());
        previousKind = kind;
        if (style == own) continue;
        std::vector<MenuItem> entries = styleEntries(style, current, familyRecords);
        bool holdsCurrent = false;
        for (const MenuItem& entry : entries) holdsCurrent |= entry.checked;
        MenuItem submenu(toWide(kFactoryKits[style].name), std::move(entries));
        submenu.checked = holdsCurrent;
        items.push_back(std::move(submenu));
    }

    const float s = panelScale();
    const Box& below = boxes[box::GrooveName];
    const int code = window_->popup(items, static_cast<int>(below.x * s), static_cast<int>((below.y + below.h) * s));

    if (code == kNoGroove) {
        useGroove(-1);
    } else if (code == kSaveMidi) {
        saveGrooveAs();
    } else if (code >= kGrooves && code < kGrooves + static_cast<int>(library.size())) {
        useGroove(library[static_cast<size_t>(code - kGrooves)].id);
    } else if (code >= kSpeeds && code < kSpeeds + 3) {
        shapeGroove(code - kSpeeds, swing, feel);
    } else if (code >= kSwings && code < kSwings + 5) {
        shapeGroove(speed, kSwingChoices[code - kSwings].value, feel);
    } else if (code >= kFeels && code < kFeels + 4) {
        shapeGroove(speed, swing, kFeelChoices[code - kFeels].value);
    }
}

// Main thread: speed, swing and feel of the current groove.
void DrumPanelImpl::shapeGroove(int speed, float swing, float feel) {
    engine().shapeGroove(std::clamp(speed, 0, 2), swing, feel);
    host.stateChanged();
    for (int b : {box::Play, box::PrevGroove, box::GrooveName, box::NextGroove, box::GrooveView, box::TabFlair})
        hurt(boxes[b]);
    if (tab == FlairTab) hurt(kPadSide);
    show();
}

}  // namespace qv
