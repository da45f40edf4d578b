// Host menus for one parameter: the host's entries, the added "Reset to default" and the defaults it restores.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TPlinthPlugHost;

namespace qv {

class PanelWindow;

constexpr int kMaxHostMenuEntries = 100;
constexpr int kResetToDefaultId = 1000;

// One entry the host offers for a parameter; its menu id is its position + 1.
struct HostMenuEntry {
    std::string text;
    bool greyed = false;
    bool ticked = false;
    bool separator = false;  // the host's text was exactly "-"
};

// Main thread: asks the host for the entries of parameter `index`, stopping at the first null
// entry or null text, at most kMaxHostMenuEntries. A null host offers none.
std::vector<HostMenuEntry> hostParamMenu(TPlinthPlugHost* host, intptr_t tag, int index);

// Main thread: shows the host's entries, a separator and "Reset to default" (kResetToDefaultId)
// at (x, y) in `window`; returns the chosen id, or 0 when nothing was chosen.
int popupParamMenu(PanelWindow& window, const std::vector<HostMenuEntry>& entries, int x, int y);

// The knob position (0..1) of a host parameter's default value: Aggro 0.5, FX Dry, the master
// defaults and the defaults of a new pad. Indexes outside 0..401 give 0.
float defaultPosition(int index);

}  // namespace qv
