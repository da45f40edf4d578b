// Xlib helpers: properties, top-level windows, titles, window types and the Xft.dpi resource.
#include "platform/x11_util.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "platform/x11_errors.h"

namespace qv::x11 {

// Reads properties and the window tree, writes titles and window types, and takes the display
// scale from X resource text. readAtoms is built on readProperty, and the other functions stand on
// their own. The two that query a window directly hold an ErrorTrap while they do, and turn a
// failure into a plain result: false from readProperty, the window passed in from topLevelOf.
bool readProperty(Display* display, Window window, Atom property, std::vector<unsigned char>& data, Atom* typeOut,
                  int* formatOut, bool remove) {
    data.clear();
    ErrorTrap trap(display);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* bytes = nullptr;
    // The length counts 32-bit units, so one call reads at most 16 MiB. A missing property is not
    // an X error: it comes back as Success with type None.
    const int status = XGetWindowProperty(display, window, property, 0, 1 << 22, remove ? True : False,
                                          AnyPropertyType, &type, &format, &count, &after, &bytes);
    if (trap.failed() || status != Success || type == None) {
        if (bytes) XFree(bytes);
        return false;
    }
    // Xlib stores 32-bit items as longs, so where a long is 8 bytes three atoms take 24 bytes, not
    // 12.
    const size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
    if (bytes) data.assign(bytes, bytes + count * unit);
    if (bytes) XFree(bytes);
    if (typeOut) *typeOut = type;
    if (formatOut) *formatOut = format;
    return true;
}

std::vector<Atom> readAtoms(Display* display, Window window, Atom property) {
    std::vector<unsigned char> data;
    int format = 0;
    std::vector<Atom> atoms;
    // Other formats are not laid out as longs, so they give an empty list, just as a missing
    // property does.
    if (!readProperty(display, window, property, data, nullptr, &format) || format != 32) return atoms;
    const long* values = reinterpret_cast<const long*>(data.data());
    for (size_t i = 0; i < data.size() / sizeof(long); ++i) atoms.push_back(Atom(values[i]));
    return atoms;
}

Window topLevelOf(Display* display, Window window) {
    ErrorTrap trap(display);
    Window current = window;
    for (int depth = 0; depth < 64; ++depth) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, current, &root, &parent, &children, &count)) break;
        if (children) XFree(children);
        // A window manager may have put the window inside a frame, so the climb goes on until the
        // parent is the root. Only the root itself has no parent.
        if (parent == root || parent == None) return current;
        current = parent;
    }
    return window;
}

void setTitle(Display* display, Window window, const std::string& title) {
    XStoreName(display, window, title.c_str());
    const Atom name = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    XChangeProperty(display, window, name, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
}

void setWindowType(Display* display, Window window, const char* type) {
    const Atom property = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    const Atom value = XInternAtom(display, type, False);
    XChangeProperty(display, window, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
}

int resourcePercent(const char* resources) {
    if (!resources) return 100;
    std::istringstream in(resources);
    std::string line;
    int percent = 100;
    while (std::getline(in, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
        if (key != "Xft.dpi") continue;
        const std::string value = line.substr(colon + 1);
        char* end = nullptr;
        const double dpi = std::strtod(value.c_str(), &end);
        // The limits keep the result between 25 and 2500 percent. strtod skips the tab after the
        // colon; a value with no number leaves percent as it was, and a later valid line replaces
        // an earlier one.
        if (end != value.c_str() && std::isfinite(dpi) && dpi >= 24 && dpi <= 2400)
            percent = int(std::lround(dpi * 100.0 / 96.0));
    }
    return percent;
}

}  // namespace qv::x11
