// PanelDesktop: the desktop services the panel's commands use (file manager, clipboard), replaceable by tests.
#pragma once

#include <functional>
#include <string>

namespace qv {

// Main thread for every call. A panel uses system() unless its owner sets other services, as
// tests do to see what the commands ask of the desktop without opening a file manager.
struct PanelDesktop {
    // Shows a folder in the file manager, or with selectFile the file manager with the file selected.
    std::function<void(const std::string& path, bool selectFile)> show;
    // The text on the clipboard, empty when it holds none.
    std::function<std::string()> clipboardText;
    // Puts text on the clipboard; true when it is there.
    std::function<bool(const std::string& text)> copyText;

    // The platform's services (platform::reveal, revealFile, clipboardText, copyText).
    static PanelDesktop system();
};

}  // namespace qv
