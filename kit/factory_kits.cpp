// Reading the factory row syntax and building factory kits from their rows.
#include "kit/factory_kits.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace qv {

// Builds kits from rows of text. Bars split a row into elements, and "k=v" items inside them set
// fields by index. The readers count what they can't apply instead of failing, and factoryKit
// ignores those counts. It reads the master line and the pads first, then builds two effect states
// as variations of a third, because each variation starts from the kit's master values.
// factoryIndexOf goes the other way, from name and kind to index.
const int kFactoryDisplayOrder[kFactoryKitCount] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                                    20, 21, 22, 12, 13, 14, 15, 16, 17, 18, 19};

namespace {

bool isSpace(char c) { return c == ' '; }

// Reads "k=v" items separated by spaces from text (zero-terminated), handing each to apply,
// which returns false for an index it does not take. Stops at '|' or at the first item that
// is not an integer immediately followed by '='. Returns the items not applied, counting
// any text left where parsing stopped as one.
template <class Apply>
int readItems(const char*& text, Apply apply) {
    int skipped = 0;
    const char* p = text;
    for (;;) {
        while (isSpace(*p)) ++p;
        if (*p == 0 || *p == '|') break;
        char* end = nullptr;
        errno = 0;
        const long index = std::strtol(p, &end, 10);
        // The '=' must touch the number: "3 =1" ends the parsing here.
        if (end == p || *end != '=') {
            ++skipped;  // parsing stops here
            while (*p != 0 && *p != '|') ++p;
            break;
        }
        const char* valueText = end + 1;
        const float value = std::strtof(valueText, &end);
        if (end == valueText) {
            ++skipped;
            while (*p != 0 && *p != '|') ++p;
            break;
        }
        // A refused index is counted, but the items after it are still read.
        if (!apply(index, value)) ++skipped;
        p = end;
    }
    // The caller gets the stopping point back, which is either a bar or the end of the text.
    text = p;
    return skipped;
}

// Copies the element of a row up to the next '|' into `element` and moves past the bar.
bool nextElement(const char*& row, std::string& element) {
    if (row == nullptr || *row == 0) return false;
    const char* bar = std::strchr(row, '|');
    const size_t length = bar != nullptr ? static_cast<size_t>(bar - row) : std::strlen(row);
    element.assign(row, length);
    row += length;
    // A closing bar adds no empty element: "a|b|" gives two, while "a||b" gives three.
    if (*row == '|') ++row;
    else row = nullptr;
    return true;
}

// The returned function holds a reference to `values`, so it must not outlive them.
template <int N>
auto fieldSetter(FieldValues<N>& values) {
    return [&values](long index, float value) {
        if (index < 0 || index >= N) return false;
        values[static_cast<int>(index)] = value;
        return true;
    };
}

}  // namespace

int readMasterLine(const char* line, float (&master)[kMasterFieldCount]) {
    if (line == nullptr) return 0;
    int skipped = readItems(line, [&master](long index, float value) {
        if (index < 0 || index >= kMasterFieldCount) return false;
        master[index] = value;
        return true;
    });
    // Text can only be left over at a bar, so "1=0.5|2=1" applies the first item and returns 1.
    return skipped + (*line != 0 ? 1 : 0);
}

int readPadRow(const char* row, Pad& pad, std::string* category) {
    if (row == nullptr || *row == 0) return 0;
    int skipped = 0;
    std::string element;
    nextElement(row, element);
    copyName(pad.name, sizeof pad.name, element.c_str());
    // nextElement is called first, so the category is consumed even when the caller doesn't want
    // it.
    if (nextElement(row, element) && category != nullptr) *category = element;
    int layer = 0;
    while (nextElement(row, element)) {
        const char kind = element.empty() ? 0 : element[0];
        // The kind letter stands alone or before a space: "f 3=1" is read, "f3=1" and an empty
        // element are skipped.
        const bool spaced = element.size() == 1 || (element.size() > 1 && element[1] == ' ');
        if (!spaced || (kind != 'f' && kind != 's')) {
            ++skipped;
            continue;
        }
        const char* items = element.c_str() + 1;
        if (kind == 'f') {
            skipped += readItems(items, fieldSetter(pad.fx));
        } else if (layer < kLayerCount) {
            Sound& sound = pad.layers[layer++];
            // Resetting the layer first means fields the row leaves out get their defaults, not
            // values from an earlier sound.
            sound = Sound();
            skipped += readItems(items, fieldSetter(sound));
        } else {
            ++skipped;  // a fifth layer has nowhere to go
        }
    }
    return skipped;
}

int readFxLine(const char* line, const float (&liveMaster)[kMasterFieldCount], FxSnapshot& state) {
    float master[kMasterFieldCount];
    // Works on a copy, so the live master values stay untouched and supply every field the line
    // doesn't set.
    std::memcpy(master, liveMaster, sizeof master);
    int skipped = 0;
    const char* p = line != nullptr ? line : "";
    skipped += readItems(p, [&master](long index, float value) {
        if (index < 0 || index >= kMasterFieldCount) return false;
        master[index] = value;
        return true;
    });
    // Master fields 1 to 13 become state fields 0 to 12. In "1=0.4|3:0.2:0.5" the first item sets
    // state[0] to 0.4, and pad 3 gets reverb 0.2 and delay 0.5.
    for (int i = 0; i < 13; ++i) state[i] = master[i + 1];
    // Pads the line doesn't list end up with no sends.
    for (int pad = 0; pad < kPadCount; ++pad)
        state[FxSnapshot::reverbSend(pad)] = state[FxSnapshot::delaySend(pad)] = 0;
    if (*p == '|') ++p;
    // Pad items "p:r:d"; parsing stops at the first item of another shape.
    for (;;) {
        while (isSpace(*p)) ++p;
        if (*p == 0) break;
        char* end = nullptr;
        const long pad = std::strtol(p, &end, 10);
        if (end == p || *end != ':') break;
        const char* reverbText = end + 1;
        const float reverb = std::strtof(reverbText, &end);
        if (end == reverbText || *end != ':') break;
        const char* delayText = end + 1;
        const float delay = std::strtof(delayText, &end);
        if (end == delayText) break;
        // Moving on before the range check lets an unknown pad be skipped without ending the loop.
        p = end;
        if (pad < 0 || pad >= kPadCount) {
            ++skipped;
            continue;
        }
        state[FxSnapshot::reverbSend(static_cast<int>(pad))] = reverb;
        state[FxSnapshot::delaySend(static_cast<int>(pad))] = delay;
    }
    // A malformed item leaves `p` in front of it, so all the remaining text counts as one.
    return skipped + (*p != 0 ? 1 : 0);
}

Kit factoryKit(int index, PadCategories* categories) {
    // Out-of-range indexes give the nearest kit: -1 builds kit 0.
    index = std::clamp(index, 0, kFactoryKitCount - 1);
    const FactoryKitRow& row = kFactoryKits[index];
    Kit kit;
    kit.setName(row.name);
    kit.kind = row.kind;
    if (categories != nullptr) categories->fill(std::string());
    readMasterLine(row.master, kit.master);
    for (int p = 0; p < kFactoryPadRows; ++p) {
        readPadRow(row.pads[p], kit.pads[p], categories != nullptr ? &(*categories)[p] : nullptr);
        // Set after the row is read, so it overrides a note given there; pad 12 gets note 72.
        kit.pads[p].fx[PadField::Note] = static_cast<float>(60 + p);
    }
    kit.deriveFx();

    const FactoryFxRow& fx = kFactoryFx[index];
    // Whatever readFxLine doesn't write keeps the value of state 2.
    kit.fxStates[1] = kit.fxStates[2];
    readFxLine(fx.room, kit.master, kit.fxStates[1]);
    kit.fxStates[3] = kit.fxStates[2];
    readFxLine(fx.big, kit.master, kit.fxStates[3]);
    // Trims come after the copies above, which would otherwise overwrite those of states 1 and 3.
    for (int s = 0; s < kFxStateCount; ++s) kit.fxStates[s][FxSnapshot::kTrim] = fx.trims[s];

    kit.applyFx(kit.fxStates[0]);
    // Matches the state applied just before.
    kit.fx = 0;
    return kit;
}

int factoryIndexOf(const Kit& kit) {
    for (int i = 0; i < kFactoryKitCount; ++i) {
        // Name and kind must both match, with kind 1 expected for kits 12 to 19, so a renamed kit
        // gives -1 unless its new name is another factory kit's of the same kind.
        const int kind = (i >= 12 && i <= 19) ? 1 : 0;
        if (kit.kind == kind && std::strncmp(kit.name, kFactoryKits[i].name, sizeof kit.name) == 0) return i;
    }
    return -1;
}

}  // namespace qv
