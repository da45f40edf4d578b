// Platform-internal: small Xlib helpers shared by the window, its menus, dialogs and drag and drop.
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <vector>

namespace qv::x11 {

// A property's bytes (32-bit items as longs, as Xlib returns them); false when it is missing.
bool readProperty(Display* display, Window window, Atom property, std::vector<unsigned char>& data, Atom* type = nullptr,
                  int* format = nullptr, bool remove = false);
// The atoms of a 32-bit ATOM property.
std::vector<Atom> readAtoms(Display* display, Window window, Atom property);
// The window's ancestor that is a child of the root (the window itself when it is one).
Window topLevelOf(Display* display, Window window);
// WM_NAME and _NET_WM_NAME in UTF-8.
void setTitle(Display* display, Window window, const std::string& title);
// Sets _NET_WM_WINDOW_TYPE to the named type ("_NET_WM_WINDOW_TYPE_DIALOG").
void setWindowType(Display* display, Window window, const char* type);
// The display scale in percent from an X resource string ("Xft.dpi:\t144" gives 150); 100 without one.
int resourcePercent(const char* resources);

}  // namespace qv::x11
