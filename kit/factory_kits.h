// The 23 factory kits: their rows, the reader of the row syntax, and the kits built from them.
#pragma once

#include <array>
#include <string>

#include "kit/kit.h"

namespace qv {

constexpr int kFactoryPadRows = 32;

struct FactoryKitRow {
    const char* name;
    int32_t kind;        // 0 drum kit, 1 percussion kit
    const char* master;  // "k=v" items for the master fields
    const char* pads[kFactoryPadRows];  // pads 0..31; null or empty leaves a pad empty
};

struct FactoryFxRow {
    const char* room;  // "k=v ...|p:reverb:delay ..." for the Room state
    const char* big;   // the same for the Big state
    float trims[kFxStateCount];  // output trims in dB of Dry, Room, Mix, Big
};

extern const FactoryKitRow kFactoryKits[kFactoryKitCount];
extern const FactoryFxRow kFactoryFx[kFactoryKitCount];
// Factory indexes in the order menus list them: drum kits first, percussion kits last.
extern const int kFactoryDisplayOrder[kFactoryKitCount];

using PadCategories = std::array<std::string, kPadCount>;

// Builds factory kit `index` (clamped to 0..22), in its Dry state; `categories` receives
// each pad's category word when given.
Kit factoryKit(int index, PadCategories* categories = nullptr);

// The factory index whose name and kind match the kit's; -1 when none.
int factoryIndexOf(const Kit& kit);

// Readers of the row syntax. Each returns the number of items it could not apply (skipped
// indexes, unknown elements, text left after parsing stopped), so tables can be checked whole.
int readMasterLine(const char* line, float (&master)[kMasterFieldCount]);
int readPadRow(const char* row, Pad& pad, std::string* category = nullptr);
// Builds an FX state from a Room or Big line over `base` (the Mix state): masters 1..13 from
// `liveMaster` overridden by the line, every send from the pad items (unlisted pads send 0).
int readFxLine(const char* line, const float (&liveMaster)[kMasterFieldCount], FxSnapshot& state);

}  // namespace qv
