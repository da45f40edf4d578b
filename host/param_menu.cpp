// The host's menu entries for a parameter and the parameters' default positions.
#include "host/param_menu.h"

#include <cstring>

#include "host/plinth.h"
#include "kit/kit.h"
#include "kit/params.h"

namespace qv {

// Asks the host for a parameter's menu entries one number at a time, until it answers with none,
// and works out the knob position a parameter resets to. The two functions share no state.
std::vector<HostMenuEntry> hostParamMenu(TPlinthPlugHost* host, intptr_t tag, int index) {
    std::vector<HostMenuEntry> entries;
    if (host == nullptr) return entries;
    for (int n = 0; n < kMaxHostMenuEntries; ++n) {
        const auto* entry = reinterpret_cast<const TPlinthMenuEntry*>(host->Dispatcher(tag, plinth::kParamMenuEntry, index, n));
        if (entry == nullptr || entry->text == nullptr) break;
        // The text is copied into the entry's own string, so the list doesn't depend on the host's
        // record afterwards.
        HostMenuEntry item;
        item.text = entry->text;
        item.greyed = (entry->flags & 1) != 0;
        item.ticked = (entry->flags & 2) != 0;
        item.separator = item.text == "-";
        entries.push_back(std::move(item));
    }
    return entries;
}

float defaultPosition(int index) {
    if (index < 0 || index >= kParamCount) return 0;
    if (index == kAggroParam) return 0.5f;
    if (index == kFxParam) return 0;
    if (index < kFirstPadParam) return valueToKnob(kMasterFields[index], kMasterDefaults[index]);
    static const PadFx kNewPad;
    // Pad parameters lie in consecutive blocks of kParamsPerPad, so the remainder selects the same
    // field whichever pad the index belongs to.
    const int field = kPadParamField[(index - kFirstPadParam) % kParamsPerPad];
    return valueToKnob(kPadFields[field], kNewPad[field]);
}

}  // namespace qv
