// Showing a parameter's host menu in the panel window.
#include "host/param_menu.h"

namespace qv {

// The panel window is not part of the module yet, so no menu can be shown and nothing is
// chosen. Once it is: one MenuItem per entry (id n + 1, its text widened byte by byte, ticked,
// greyed, a separator for "-"), then a separator and "Reset to default" with kResetToDefaultId,
// shown with window.popup(items, x, y).
int popupParamMenu(PanelWindow& window, const std::vector<HostMenuEntry>& entries, int x, int y) {
    (void)window;
    (void)entries;
    (void)x;
    (void)y;
    return 0;
}

}  // namespace qv
