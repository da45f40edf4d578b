// Operating-system services besides the window: settings, display scale, clock, folders, file manager, clipboard.
#pragma once

#include <string>

namespace platform {

// The panel's preferred font families, in order; the first one installed is used.
inline constexpr const char* kFonts[] = {"Avenir Next Condensed", "Helvetica Neue", "Helvetica",
                                         "DejaVu Sans Condensed", "Liberation Sans"};
inline constexpr int kFontCount = 5;

// Main thread, for everything below.

// The integer stored under "Quorvanta." + name, or fallback when the key has no value.
// Settings live in $XDG_CONFIG_HOME/quorvanta/settings (default ~/.config), key=value lines.
int setting(const char* name, int fallback);
// Stores the integer under "Quorvanta." + name, keeping every other line of the file.
void remember(const char* name, int value);
// The settings file's path.
std::string settingsPath();

// The colour scheme: 0 Classic, 1 Light, 2 Dark; missing gives 0, values are clamped to 0..2.
int skinSetting();
// The panel size in percent: missing gives scaleDefault(displayPercent()); clamped to 100..200.
int scaleSetting();
// The default panel size for a display scale: above 189 gives 200, above 149 gives 150,
// below 120 gives 100, otherwise 125.
int scaleDefault(int displayPercent);

// The display's scale in percent from the X server's Xft.dpi (96 dpi is 100); else 100.
int displayPercent();
// Milliseconds of a monotonic clock, truncated to 32 bits (it wraps).
int ticks();

// The user's Documents folder (XDG_DOCUMENTS_DIR of user-dirs.dirs, else ~/Documents when it
// exists, else the home folder). UTF-8, no trailing slash.
std::string documents();
// The home folder ($HOME, else the password database).
std::string home();

// Opens the file or folder with the desktop's default handler (xdg-open).
void reveal(const std::string& path);
// Shows the file manager with the file selected (FileManager1 over D-Bus), else its folder.
void revealFile(const std::string& path);

// The UTF-8 text on the CLIPBOARD selection, or empty when it holds none (waits about a second
// at most for its owner).
std::string clipboardText();
// Puts the text on the CLIPBOARD selection; true when this process now owns it.
bool copyText(const std::string& text);

}  // namespace platform
