// Platform-internal: how menus, text fields, buttons and message boxes look, drawn with Cairo.
#pragma once

#include <cairo.h>

#include <string>
#include <vector>

#include "platform/panel_window.h"
#include "platform/text_edit.h"

namespace qv::ui {

struct Rgba {
    double r, g, b, a;
};

// A light desktop look; every size below is in pixels at scale 1 and grows with the scale.
inline constexpr Rgba kMenuBack{1, 1, 1, 1};
inline constexpr Rgba kMenuBorder{0, 0, 0, 0.28};
inline constexpr Rgba kText{0.18, 0.2, 0.21, 1};
inline constexpr Rgba kTextDisabled{0.18, 0.2, 0.21, 0.42};
inline constexpr Rgba kHighlight{0.208, 0.518, 0.894, 1};
inline constexpr Rgba kOnHighlight{1, 1, 1, 1};
inline constexpr Rgba kSeparator{0, 0, 0, 0.12};
inline constexpr Rgba kDialogBack{0.965, 0.961, 0.957, 1};
inline constexpr Rgba kFieldBorder{0, 0, 0, 0.35};

void setColor(cairo_t* cr, Rgba c);

// Text in the system's sans-serif face; size is the em size in pixels.
void measure(const std::string& utf8, double size, bool bold, double& width, double& height);
void drawText(cairo_t* cr, const std::string& utf8, double x, double y, double size, bool bold, Rgba color);
// Text wrapped at width; returns the height it took.
double drawWrapped(cairo_t* cr, const std::string& utf8, double x, double y, double width, double size, Rgba color,
                   bool measureOnly = false);

std::string utf8(const std::wstring& text);

// Menu geometry: rows top to bottom in content coordinates.
struct MenuRow {
    int y = 0;
    int height = 0;
};
struct MenuLayout {
    double scale = 1;
    int width = 0;
    int height = 0;        // the whole content
    int pad = 0;           // above the first and below the last row
    std::vector<MenuRow> rows;
};
MenuLayout layoutMenu(const std::vector<MenuItem>& items, double scale);
// The row under content y, or -1.
int menuRowAt(const MenuLayout& layout, int y);
// True when the entry can be chosen or opened (not a separator, not disabled).
bool selectable(const MenuItem& item);
// Paints the menu into a surface of the given visible height; scroll moves the content up.
void paintMenu(cairo_t* cr, const std::vector<MenuItem>& items, const MenuLayout& layout, int selected, int scroll,
               int visibleHeight);
// The height of the strips that scroll a menu taller than the screen.
int scrollStrip(double scale);

// A one-line field: white box, text centred while it fits, else scrolled to show the caret.
struct FieldLook {
    double fontSize = 12;
    bool centred = true;
    bool focused = true;
    bool caretOn = true;
    double scale = 1;
};
void paintField(cairo_t* cr, int width, int height, const TextEdit& edit, const FieldLook& look, double& scrollX);
// The code point index nearest to x inside a field painted with the same look and scroll.
int fieldIndexAt(int width, const TextEdit& edit, const FieldLook& look, double scrollX, double x);

void paintButton(cairo_t* cr, double x, double y, double w, double h, const std::string& label, bool primary,
                 bool pressed, double scale);

}  // namespace qv::ui
