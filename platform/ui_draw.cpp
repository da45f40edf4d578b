// Drawing the window's own widgets: menus, text fields, buttons, wrapped text.
#include "platform/ui_draw.h"

#include <algorithm>
#include <cmath>

#include "platform/cairo_text.h"

namespace qv::ui {

namespace {

// A layout on a tiny surface for measuring outside a paint (main thread only).
PangoLayout* scratchLayout() {
    // Created on the first call and kept for the life of the program. measure, drawWrapped and
    // fieldIndexAt share this one layout, so each has to set text and font before reading anything
    // from it.
    static cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    static cairo_t* cr = cairo_create(surface);
    static PangoLayout* layout = qv::text::makeLayout(cr);
    // A negative width turns wrapping off, whatever the previous user of the layout had set.
    pango_layout_set_width(layout, -1);
    return layout;
}

// TextEdit counts code points while Pango counts UTF-8 bytes, so this adds up one to four bytes
// per character. In "aé€" index 2 gives 1 + 2 = 3. An index past the end counts the whole text.
int byteOffset(const std::wstring& text, int index) {
    int bytes = 0;
    for (int i = 0; i < index && i < int(text.size()); ++i) {
        const uint32_t u = static_cast<uint32_t>(text[size_t(i)]);
        bytes += u < 0x80 ? 1 : u < 0x800 ? 2 : u < 0x10000 ? 3 : 4;
    }
    return bytes;
}

// The way back from byteOffset. A byte in the middle of a character gives the index after it: in
// "éa" byte 1 gives 1, as does byte 2.
int indexOfByte(const std::wstring& text, int byte) {
    int bytes = 0;
    for (int i = 0; i < int(text.size()); ++i) {
        if (bytes >= byte) return i;
        const uint32_t u = static_cast<uint32_t>(text[size_t(i)]);
        bytes += u < 0x80 ? 1 : u < 0x800 ? 2 : u < 0x10000 ? 3 : 4;
    }
    return int(text.size());
}

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    // Keeps opposite corners from overlapping: a box 10 wide and 4 high asked for radius 5 gets 2.
    r = std::min({r, w / 2, h / 2});
    // Without a new sub-path, cairo_arc would first draw a line from any current point left
    // behind. Between the arcs that same behaviour is wanted, as it draws the straight edges.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// The caret and selection positions are pixels from the text's start; adding origin turns them
// into field coordinates.
struct FieldGeometry {
    double origin;   // x of the text's start
    double textWidth;
    double caretX;   // relative to the text's start
    double selStartX;
    double selEndX;
};

// Leaves the text set in the layout, so that the caller can draw it or look up positions with the
// same layout afterwards. scrollX is both read and corrected here.
FieldGeometry fieldGeometry(PangoLayout* layout, int width, const TextEdit& edit, const FieldLook& look,
                            double& scrollX) {
    const std::string text = utf8(edit.text);
    qv::text::setText(layout, text, qv::text::kSystemFace, look.fontSize, false);
    double textWidth = 0, textHeight = 0;
    qv::text::logicalSize(layout, textWidth, textHeight);
    auto xOf = [&](int index) {
        PangoRectangle pos;
        // The rectangle belongs to the character that starts at this byte; its x is the leading
        // edge, in units of 1/PANGO_SCALE pixel.
        pango_layout_index_to_pos(layout, byteOffset(edit.text, index), &pos);
        return pos.x / double(PANGO_SCALE);
    };
    FieldGeometry g{};
    g.textWidth = textWidth;
    g.caretX = xOf(edit.caret);
    g.selStartX = xOf(edit.selectionStart());
    g.selEndX = xOf(edit.selectionEnd());
    const double margin = 4 * look.scale;
    // Text that fits has nothing to scroll, so an offset left from a longer text is dropped.
    if (look.centred && textWidth + 2 * margin <= width) {
        scrollX = 0;
        g.origin = (width - textWidth) / 2;
        return g;
    }
    const double room = std::max(width - 2 * margin, 1.0);
    // Scrolls just far enough to show the caret. At scale 1 a field 100 wide has a margin of 4 and
    // room for 92: with the caret at 150 and no scroll yet, scrollX becomes 58, origin -54, and
    // the caret shows at 96.
    if (g.caretX - scrollX > room) scrollX = g.caretX - room;
    if (g.caretX - scrollX < 0) scrollX = g.caretX;
    // After a deletion the old offset may be too large; the limit pulls the text back so that no
    // gap stays open at its right end.
    scrollX = std::clamp(scrollX, 0.0, std::max(0.0, textWidth - room));
    g.origin = margin - scrollX;
    return g;
}

}  // namespace

void setColor(cairo_t* cr, Rgba c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

std::string utf8(const std::wstring& text) { return Gdiplus::nsText(text.c_str()); }

void measure(const std::string& text, double size, bool bold, double& width, double& height) {
    PangoLayout* layout = scratchLayout();
    qv::text::setText(layout, text, qv::text::kSystemFace, size, bold);
    qv::text::logicalSize(layout, width, height);
}

void drawText(cairo_t* cr, const std::string& text, double x, double y, double size, bool bold, Rgba color) {
    PangoLayout* layout = qv::text::makeLayout(cr);
    qv::text::setText(layout, text, qv::text::kSystemFace, size, bold);
    setColor(cr, color);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    // Removes the current point set by the move above, so that it cannot become part of the
    // caller's next path.
    cairo_new_path(cr);
    g_object_unref(layout);
}

double drawWrapped(cairo_t* cr, const std::string& text, double x, double y, double width, double size, Rgba color,
                   bool measureOnly) {
    PangoLayout* layout = cr ? qv::text::makeLayout(cr) : scratchLayout();
    // The shared layout gets an extra reference to balance the unref at the end; without it the
    // static layout would be freed while still in use.
    if (!cr) g_object_ref(layout);
    qv::text::setText(layout, text, qv::text::kSystemFace, size, false);
    pango_layout_set_width(layout, int(width * PANGO_SCALE));
    // Breaks between words, and inside a word only when the word alone is wider than the line.
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    double w = 0, h = 0;
    qv::text::logicalSize(layout, w, h);
    if (!measureOnly && cr) {
        setColor(cr, color);
        cairo_move_to(cr, x, y);
        pango_cairo_show_layout(cr, layout);
        cairo_new_path(cr);
    }
    pango_layout_set_width(layout, -1);
    g_object_unref(layout);
    return h;
}

bool selectable(const MenuItem& item) { return !item.separator && !item.disabled; }

int scrollStrip(double scale) { return int(std::lround(16 * scale)); }

MenuLayout layoutMenu(const std::vector<MenuItem>& items, double scale) {
    // Pad and row heights are rounded to whole pixels one by one and then summed, so rows meet
    // without gaps. At scale 1.5 the pad is 6, a row 39 and a separator 14.
    MenuLayout layout;
    layout.scale = scale;
    layout.pad = int(std::lround(4 * scale));
    const int rowHeight = int(std::lround(26 * scale));
    const int separatorHeight = int(std::lround(9 * scale));
    const double textSize = 13 * scale;
    double widest = 0;
    int y = layout.pad;
    for (const MenuItem& item : items) {
        const int h = item.separator ? separatorHeight : rowHeight;
        layout.rows.push_back({y, h});
        y += h;
        if (!item.separator) {
            double w = 0, th = 0;
            measure(utf8(item.text), textSize, false, w, th);
            widest = std::max(widest, w);
        }
    }
    layout.height = y + layout.pad;
    const double columns = 2 * 28 * scale;  // check-mark column and submenu-arrow column
    // Text 100 pixels wide at scale 1 needs 156 and gets the minimum of 160. Above 640 the menu
    // stops growing and paintMenu shortens the text.
    layout.width = int(std::ceil(std::clamp(widest + columns, 160 * scale, 640 * scale)));
    return layout;
}

// The padding above and below belongs to no row and gives -1. Separators and disabled entries do
// give their index, so a caller has to ask selectable as well.
int menuRowAt(const MenuLayout& layout, int y) {
    for (size_t i = 0; i < layout.rows.size(); ++i)
        if (y >= layout.rows[i].y && y < layout.rows[i].y + layout.rows[i].height) return int(i);
    return -1;
}

void paintMenu(cairo_t* cr, const std::vector<MenuItem>& items, const MenuLayout& layout, int selected, int scroll,
               int visibleHeight) {
    const double s = layout.scale;
    const double w = layout.width;
    cairo_save(cr);
    setColor(cr, kMenuBack);
    cairo_paint(cr);
    // Strips exist only when the content is taller than the visible part; otherwise the rows use
    // the full height.
    const int strip = layout.height > visibleHeight ? scrollStrip(s) : 0;
    cairo_rectangle(cr, 0, strip, w, visibleHeight - 2 * strip);
    cairo_clip(cr);
    // The clip was set in surface coordinates; from here on drawing uses content coordinates, with
    // the content line at scroll landing just under the top strip.
    cairo_translate(cr, 0, strip - scroll);
    const double textSize = 13 * s;
    PangoLayout* text = qv::text::makeLayout(cr);
    for (size_t i = 0; i < items.size() && i < layout.rows.size(); ++i) {
        const MenuItem& item = items[i];
        const MenuRow& row = layout.rows[i];
        if (row.y + row.height < scroll || row.y > scroll + visibleHeight) continue;
        if (item.separator) {
            setColor(cr, kSeparator);
            cairo_rectangle(cr, 8 * s, row.y + std::floor(row.height / 2.0), w - 16 * s, std::max(1.0, std::round(s)));
            cairo_fill(cr);
            continue;
        }
        // The selected index alone is not enough: a separator or a disabled entry is never shown
        // lit.
        const bool lit = int(i) == selected && selectable(item);
        if (lit) {
            setColor(cr, kHighlight);
            roundedRect(cr, 4 * s, row.y, w - 8 * s, row.height, 4 * s);
            cairo_fill(cr);
        }
        const Rgba ink = item.disabled ? kTextDisabled : lit ? kOnHighlight : kText;
        qv::text::setText(text, utf8(item.text), qv::text::kSystemFace, textSize, false);
        double tw = 0, th = 0;
        qv::text::logicalSize(text, tw, th);
        // 56 is the two 28-pixel columns that layoutMenu added. The limit is set after the height
        // was measured, and a text wider than this ends in an ellipsis.
        pango_layout_set_width(text, int((w - 56 * s) * PANGO_SCALE));
        pango_layout_set_ellipsize(text, PANGO_ELLIPSIZE_END);
        setColor(cr, ink);
        cairo_move_to(cr, 28 * s, row.y + (row.height - th) / 2);
        pango_cairo_show_layout(cr, text);
        // The layout serves the next entry too, which has to be measured without this limit.
        pango_layout_set_width(text, -1);
        const double cy = row.y + row.height / 2.0;
        if (item.checked) {
            cairo_new_path(cr);
            cairo_move_to(cr, 10 * s, cy);
            cairo_line_to(cr, 13.5 * s, cy + 3.5 * s);
            cairo_line_to(cr, 19 * s, cy - 4 * s);
            cairo_set_line_width(cr, 1.8 * s);
            cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
            cairo_stroke(cr);
        }
        if (!item.items.empty()) {
            cairo_new_path(cr);
            cairo_move_to(cr, w - 18 * s, cy - 4 * s);
            cairo_line_to(cr, w - 14 * s, cy);
            cairo_line_to(cr, w - 18 * s, cy + 4 * s);
            cairo_set_line_width(cr, 1.6 * s);
            cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
            cairo_stroke(cr);
        }
    }
    g_object_unref(text);
    // Drops the clip and the translation, so the arrows and the border below are placed in surface
    // coordinates and do not scroll.
    cairo_restore(cr);
    if (strip) {
        // Arrows on the strips that scroll a menu taller than the screen.
        setColor(cr, kText);
        const double cx = w / 2;
        if (scroll > 0) {
            cairo_move_to(cr, cx - 5 * s, strip * 0.7);
            cairo_line_to(cr, cx + 5 * s, strip * 0.7);
            cairo_line_to(cr, cx, strip * 0.3);
            cairo_close_path(cr);
            cairo_fill(cr);
        }
        // Between the strips visibleHeight - 2 * strip pixels show. With content 500, visible
        // height 300 and strips of 16, that is 268, so the lower arrow disappears once scroll
        // reaches 232.
        if (scroll + visibleHeight - 2 * strip < layout.height) {
            const double y0 = visibleHeight - strip;
            cairo_move_to(cr, cx - 5 * s, y0 + strip * 0.3);
            cairo_line_to(cr, cx + 5 * s, y0 + strip * 0.3);
            cairo_line_to(cr, cx, y0 + strip * 0.7);
            cairo_close_path(cr);
            cairo_fill(cr);
        }
    }
    setColor(cr, kMenuBorder);
    cairo_set_line_width(cr, 1);
    // A line one pixel wide centred on half coordinates covers exactly one row of pixels instead
    // of blurring over two.
    cairo_rectangle(cr, 0.5, 0.5, w - 1, visibleHeight - 1);
    cairo_stroke(cr);
}

void paintField(cairo_t* cr, int width, int height, const TextEdit& edit, const FieldLook& look, double& scrollX) {
    const double s = look.scale;
    cairo_save(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_fill(cr);
    PangoLayout* layout = qv::text::makeLayout(cr);
    // Has to come before the size is read and the text drawn, because it is what puts the text
    // into the layout.
    const FieldGeometry g = fieldGeometry(layout, width, edit, look, scrollX);
    double tw = 0, th = 0;
    qv::text::logicalSize(layout, tw, th);
    const double top = (height - th) / 2;
    const double inset = std::max(1.0, std::round(s));
    cairo_rectangle(cr, inset, inset, width - 2 * inset, height - 2 * inset);
    // Scrolled text may reach beyond the field; the clip keeps it off the border.
    cairo_clip(cr);
    setColor(cr, kText);
    cairo_move_to(cr, g.origin, top);
    pango_cairo_show_layout(cr, layout);
    // The selected part is drawn a second time, over its own background and clipped to the
    // selection, so the ink changes exactly at its edges. The caret shows only when nothing is
    // selected.
    if (edit.hasSelection()) {
        const double x0 = g.origin + g.selStartX, x1 = g.origin + g.selEndX;
        cairo_save(cr);
        cairo_rectangle(cr, x0, top, x1 - x0, th);
        cairo_clip(cr);
        setColor(cr, look.focused ? kHighlight : Rgba{0.7, 0.7, 0.7, 1});
        cairo_paint(cr);
        setColor(cr, look.focused ? kOnHighlight : kText);
        cairo_move_to(cr, g.origin, top);
        pango_cairo_show_layout(cr, layout);
        cairo_restore(cr);
    } else if (look.focused && look.caretOn) {
        setColor(cr, kText);
        const double cw = std::max(1.0, std::round(s));
        cairo_rectangle(cr, std::round(g.origin + g.caretX), top, cw, th);
        cairo_fill(cr);
    }
    g_object_unref(layout);
    cairo_restore(cr);
    // The border lies wholly inside the box, its path half a line width from the edge. At scale 1
    // a focused border is 2 wide and runs along 1, covering pixels 0 to 2.
    cairo_set_line_width(cr, look.focused ? 2 * inset : inset);
    setColor(cr, look.focused ? kHighlight : kFieldBorder);
    const double half = (look.focused ? 2 * inset : inset) / 2;
    cairo_rectangle(cr, half, half, width - 2 * half, height - 2 * half);
    cairo_stroke(cr);
}

int fieldIndexAt(int width, const TextEdit& edit, const FieldLook& look, double scrollX, double x) {
    PangoLayout* layout = scratchLayout();
    // scrollX is this function's own copy, so a correction made here does not move the field that
    // is on screen.
    const FieldGeometry g = fieldGeometry(layout, width, edit, look, scrollX);
    int index = 0, trailing = 0;
    pango_layout_xy_to_index(layout, int((x - g.origin) * PANGO_SCALE), 0, &index, &trailing);
    int at = indexOfByte(edit.text, index);
    // trailing is above 0 when x lies in the far half of a character; the position then goes
    // behind it, by as many code points as Pango reports.
    if (trailing > 0) at = std::min(at + trailing, int(edit.text.size()));
    return at;
}

void paintButton(cairo_t* cr, double x, double y, double w, double h, const std::string& label, bool primary,
                 bool pressed, double scale) {
    roundedRect(cr, x + 0.5, y + 0.5, w - 1, h - 1, 5 * scale);
    if (primary)
        setColor(cr, pressed ? Rgba{0.16, 0.42, 0.76, 1} : kHighlight);
    else
        setColor(cr, pressed ? Rgba{0.85, 0.85, 0.84, 1} : Rgba{1, 1, 1, 1});
    // Keeps the rounded path, so the stroke below outlines the same shape.
    cairo_fill_preserve(cr);
    setColor(cr, primary ? Rgba{0.12, 0.36, 0.68, 1} : Rgba{0, 0, 0, 0.25});
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    double tw = 0, th = 0;
    measure(label, 13 * scale, false, tw, th);
    drawText(cr, label, x + (w - tw) / 2, y + (h - th) / 2, 13 * scale, false, primary ? kOnHighlight : kText);
}

}  // namespace qv::ui
