// Showing a parameter's host menu in the panel window.
#include <string>

#include "host/param_menu.h"
#include "platform/panel_window.h"

namespace qv {

int popupParamMenu(PanelWindow& window, const std::vector<HostMenuEntry>& entries, int x, int y) {
    std::vector<MenuItem> items;
    items.reserve(entries.size() + 2);
    for (size_t n = 0; n < entries.size(); ++n) {
        const HostMenuEntry& entry = entries[n];
        if (entry.separator) {
            items.push_back(MenuItem::line());
            continue;
        }
        // Host texts are bytes; each byte becomes one character, as the host intends them.
        std::wstring text;
        for (unsigned char byte : entry.text) text.push_back(static_cast<wchar_t>(byte));
        items.emplace_back(static_cast<int32_t>(n + 1), std::move(text), entry.ticked, entry.greyed);
    }
    items.push_back(MenuItem::line());
    items.emplace_back(kResetToDefaultId, L"Reset to default");
    return window.popup(items, x, y);
}

}  // namespace qv
