// Platform-internal: Graphics over a Cairo context, and the Pango text setup every drawing shares.
#pragma once

#include <cairo.h>
#include <pango/pangocairo.h>

#include <string>

#include "platform/gdiplus.h"

namespace Gdiplus {

struct Graphics::Context {
    cairo_t* cr = nullptr;
    PangoLayout* layout = nullptr;  // made on the first text of the paint, freed with it
    bool collapsed = false;         // a zero or invalid scale made everything after it invisible
};

struct GraphicsAccess {
    // Panel thread: a Graphics drawing into cr for one paint; cr stays owned by the caller.
    static Graphics make(cairo_t* cr) { return Graphics(new Graphics::Context{cr}); }
};

}  // namespace Gdiplus

namespace qv::text {

// Panel thread: a layout for cr with the text rendering every surface of this system uses
// (greyscale antialiasing, slight hinting, unhinted metrics so that text scales exactly).
PangoLayout* makeLayout(cairo_t* cr);
// Sets font and UTF-8 text on the layout; size is the em size in user units.
void setText(PangoLayout* layout, const std::string& utf8, const std::string& family, double size, bool bold);
// Logical width and height of the layout's lines in user units.
void logicalSize(PangoLayout* layout, double& width, double& height);

// The system's sans-serif family name for fontconfig.
inline constexpr const char* kSystemFace = "sans-serif";
// Any-thread-safe lookups of installed families (cached per name).
bool familyExists(const std::string& family);
bool familyHasBold(const std::string& family);

}  // namespace qv::text
