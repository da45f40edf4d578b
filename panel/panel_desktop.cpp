// The platform's desktop services behind PanelDesktop.
#include "panel/panel_desktop.h"

#include "platform/services.h"

namespace qv {

// Fills a PanelDesktop with lambdas that forward to the platform layer; selectFile chooses
// revealFile over reveal, and they capture nothing, so the returned value depends on no other
// object.
PanelDesktop PanelDesktop::system() {
    PanelDesktop desktop;
    desktop.show = [](const std::string& path, bool selectFile) {
        if (selectFile)
            platform::revealFile(path);
        else
            platform::reveal(path);
    };
    desktop.clipboardText = [] { return platform::clipboardText(); };
    desktop.copyText = [](const std::string& text) { return platform::copyText(text); };
    return desktop;
}

}  // namespace qv
