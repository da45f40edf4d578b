// The drawing layer on Cairo and Pango: paths, fills, strokes, gradients, transforms and text.
#include "platform/gdiplus.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>
#include <unordered_map>

#include "platform/cairo_text.h"

// Draws shapes through Cairo and lays out text through Pango. A shape call checks its input,
// builds the current path of the shared cairo_t, and then has it filled by the brush, which calls
// back into fillCurrentPath, or stroked by strokeCurrentPath; both leave the path empty. Text goes
// through one cached layout: MeasureString loads it and DrawString shows what was loaded.
// GraphicsPath records its segments without Cairo and is replayed when drawn. Once ScaleTransform
// marks the context collapsed, drawing calls return early.
static_assert(sizeof(wchar_t) == 4, "wide text is UTF-32");

namespace qv::text {

namespace {

struct FamilyFaces {
    bool exists = false;
    bool bold = false;
};

// What fontconfig knows of a family; asked once per name, since listing fonts is slow.
FamilyFaces faces(const std::string& family) {
    // The answers live as long as the process, so fonts installed later go unnoticed for names
    // already asked. The lock is held during the fontconfig query too, so two threads asking for
    // the same name do not both list fonts.
    static std::mutex lock;
    static std::unordered_map<std::string, FamilyFaces> known;
    std::lock_guard<std::mutex> hold(lock);
    auto found = known.find(family);
    if (found != known.end()) return found->second;
    FamilyFaces result;
    // An empty name is remembered as a missing family without asking fontconfig.
    if (!family.empty()) {
        FcPattern* pattern = FcPatternCreate();
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
        // Only the weight is requested, as nothing else is read from the results. The typed null
        // ends the variadic argument list.
        FcObjectSet* objects = FcObjectSetBuild(FC_WEIGHT, static_cast<char*>(nullptr));
        if (FcFontSet* set = FcFontList(nullptr, pattern, objects)) {
            result.exists = set->nfont > 0;
            for (int i = 0; i < set->nfont; ++i) {
                int weight = 0;
                // Semi-bold and heavier faces count as bold; a face whose weight cannot be read as
                // an integer does not.
                if (FcPatternGetInteger(set->fonts[i], FC_WEIGHT, 0, &weight) == FcResultMatch &&
                    weight >= FC_WEIGHT_DEMIBOLD)
                    result.bold = true;
            }
            FcFontSetDestroy(set);
        }
        FcObjectSetDestroy(objects);
        FcPatternDestroy(pattern);
    }
    known.emplace(family, result);
    return result;
}

}  // namespace

bool familyExists(const std::string& family) { return faces(family).exists; }
bool familyHasBold(const std::string& family) { return faces(family).bold; }

// Makes a layout tuned for smooth scaling: with metric hinting off and glyph positions unrounded,
// advances keep their fractions and text width grows in proportion to size. The caller owns the
// result and releases it with g_object_unref.
PangoLayout* makeLayout(cairo_t* cr) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoContext* context = pango_layout_get_context(layout);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(context, FALSE);
    // The context was changed behind the layout's back, so the layout must be told to drop
    // anything it computed from the old options.
    pango_layout_context_changed(layout);
    return layout;
}

void setText(PangoLayout* layout, const std::string& utf8, const std::string& family, double size, bool bold) {
    PangoFontDescription* description = pango_font_description_new();
    pango_font_description_set_family(description, family.c_str());
    pango_font_description_set_weight(description, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    // An absolute size is in device units rather than points, counted in 1/PANGO_SCALE steps: size
    // 12 becomes 12288 with a scale of 1024. The lower bound keeps a zero or negative size from
    // reaching Pango.
    pango_font_description_set_absolute_size(description, std::max(size, 0.01) * PANGO_SCALE);
    pango_layout_set_font_description(layout, description);
    // The layout keeps its own copy of the description, so this one can be freed at once.
    pango_font_description_free(description);
    pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
}

void logicalSize(PangoLayout* layout, double& width, double& height) {
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    // Dividing by a double keeps the fraction: 1536 Pango units are 1.5, not 1.
    width = logical.width / double(PANGO_SCALE);
    height = logical.height / double(PANGO_SCALE);
}

}  // namespace qv::text

namespace Gdiplus {

namespace {

bool finite(float a) { return std::isfinite(a); }
bool finite(float a, float b) { return std::isfinite(a) && std::isfinite(b); }
bool finite(float a, float b, float c, float d) { return finite(a, b) && finite(c, d); }
bool finite(PointF p) { return finite(p.x, p.y); }

void setColor(cairo_t* cr, Color c) {
    // Cairo takes the colour channels not multiplied by alpha here and does that itself.
    cairo_set_source_rgba(cr, c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0);
}

// Four Béziers around the ellipse inscribed in (x, y, w, h); unlike a scaled arc this stays
// valid for flat ellipses.
void ellipsePath(cairo_t* cr, float x, float y, float w, float h) {
    constexpr double kappa = 0.5522847498307936;  // control distance of a quarter circle
    const double rx = w * 0.5, ry = h * 0.5, cx = x + rx, cy = y + ry;
    // Distance of the control points from the quarter points: a width of 100 gives rx = 50 and kx
    // of about 27.6.
    const double kx = rx * kappa, ky = ry * kappa;
    cairo_new_path(cr);
    // Starts at the rightmost point and runs through the bottom, left and top, as y grows
    // downwards. Each curve ends where the next begins, so the outline is one closed figure.
    cairo_move_to(cr, cx + rx, cy);
    cairo_curve_to(cr, cx + rx, cy + ky, cx + kx, cy + ry, cx, cy + ry);
    cairo_curve_to(cr, cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy);
    cairo_curve_to(cr, cx - rx, cy - ky, cx - kx, cy - ry, cx, cy - ry);
    cairo_curve_to(cr, cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy);
    cairo_close_path(cr);
}

// Turns the recorded segments into the current path, dropping whatever path was there. Coordinates
// are transformed at this point, so the same GraphicsPath follows the scale in force when it is
// drawn.
void replay(cairo_t* cr, const GraphicsPath& path) {
    cairo_new_path(cr);
    for (const GraphicsPath::Segment& s : path.segments()) {
        switch (s.step) {
        case GraphicsPath::Step::Move: cairo_move_to(cr, s.p[0].x, s.p[0].y); break;
        case GraphicsPath::Step::Line: cairo_line_to(cr, s.p[0].x, s.p[0].y); break;
        case GraphicsPath::Step::Curve:
            cairo_curve_to(cr, s.p[0].x, s.p[0].y, s.p[1].x, s.p[1].y, s.p[2].x, s.p[2].y);
            break;
        case GraphicsPath::Step::Close: cairo_close_path(cr); break;
        }
    }
}

}  // namespace

// Encodes one code point at a time into one to four bytes; U+20AC, for example, takes the
// three-byte branch and gives E2 82 AC. Null gives an empty string. A single bad code point
// empties the whole result rather than being skipped, so Pango never gets invalid UTF-8 from here.
std::string nsText(const wchar_t* text) {
    std::string out;
    if (!text) return out;
    for (const wchar_t* c = text; *c; ++c) {
        const uint32_t u = static_cast<uint32_t>(*c);
        if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return std::string();
        if (u < 0x80) {
            out += char(u);
        } else if (u < 0x800) {
            out += char(0xC0 | (u >> 6));
            out += char(0x80 | (u & 0x3F));
        } else if (u < 0x10000) {
            out += char(0xE0 | (u >> 12));
            out += char(0x80 | ((u >> 6) & 0x3F));
            out += char(0x80 | (u & 0x3F));
        } else {
            out += char(0xF0 | (u >> 18));
            out += char(0x80 | ((u >> 12) & 0x3F));
            out += char(0x80 | ((u >> 6) & 0x3F));
            out += char(0x80 | (u & 0x3F));
        }
    }
    return out;
}

// The brush supplies only the colour; the path is already in the context, and fillCurrentPath is
// reachable because SolidBrush is a friend of Graphics.
void SolidBrush::fill(Graphics& g) const { g.fillCurrentPath(color); }

bool FontFamily::IsAvailable() const { return qv::text::familyExists(name_); }

const FontFamily& FontFamily::GenericSansSerif() {
    static const FontFamily family("Helvetica");
    return family;
}

// Settles the face once, so later text calls need no font lookup. A non-finite size becomes 0,
// which setText raises to its minimum. bold_ stays set when the family is replaced, so the
// fallback face is drawn bold as well.
Font::Font(const FontFamily& family, float size, int style)
    : size_(finite(size) ? size : 0), bold_(style == FontStyleBold) {
    const std::string& name = family.name();
    // A bold request needs a bold face: a family with only regular faces is replaced instead of
    // being thickened artificially.
    const bool found = bold_ ? qv::text::familyHasBold(name) : qv::text::familyExists(name);
    face_ = found ? name : std::string(qv::text::kSystemFace);
}

// Brings the figure to p: a Move if none is open, otherwise a Line from the last point. Two
// AddLine calls in a row thus record Move, Line, Line, Line; the third has zero length when the
// second call starts where the first ended.
void GraphicsPath::reach(PointF p) {
    segments_.push_back({figureOpen_ ? Step::Line : Step::Move, {p, {}, {}}});
    figureOpen_ = true;
}

void GraphicsPath::AddLine(float x1, float y1, float x2, float y2) {
    // A segment with a bad coordinate is dropped whole, before reach can record half of it.
    if (!finite(x1, y1, x2, y2)) return;
    reach({x1, y1});
    segments_.push_back({Step::Line, {{x2, y2}, {}, {}}});
}

void GraphicsPath::AddBezier(PointF p1, PointF p2, PointF p3, PointF p4) {
    if (!finite(p1) || !finite(p2) || !finite(p3) || !finite(p4)) return;
    reach(p1);
    segments_.push_back({Step::Curve, {p2, p3, p4}});
}

void GraphicsPath::CloseFigure() {
    // Without an open figure nothing is recorded, so closing twice adds no stray Close.
    if (figureOpen_) segments_.push_back({Step::Close, {}});
    figureOpen_ = false;
}

// Goes clockwise on screen from the top left, each piece starting where the last one ended, so
// reach keeps them all in one figure. r should be at most half the shorter side; beyond that the
// straight edges run backwards.
void AddRoundedRectangle(GraphicsPath& path, float x, float y, float w, float h, float r) {
    // With x = y = 0, w = 100 and r = 10, k is 4.48: the top right corner runs from (90, 0) to
    // (100, 10) with control points (95.52, 0) and (100, 4.48).
    const float k = 0.448f * r;
    path.AddLine(x + r, y, x + w - r, y);
    path.AddBezier({x + w - r, y}, {x + w - k, y}, {x + w, y + k}, {x + w, y + r});
    path.AddLine(x + w, y + r, x + w, y + h - r);
    path.AddBezier({x + w, y + h - r}, {x + w, y + h - k}, {x + w - k, y + h}, {x + w - r, y + h});
    path.AddLine(x + w - r, y + h, x + r, y + h);
    path.AddBezier({x + r, y + h}, {x + k, y + h}, {x, y + h - k}, {x, y + h - r});
    path.AddLine(x, y + h - r, x, y + r);
    path.AddBezier({x, y + r}, {x, y + k}, {x + k, y}, {x + r, y});
    path.CloseFigure();
}

Graphics::Graphics(Context* context) : context_(context) {}

Graphics::~Graphics() {
    // The layout exists only if some text was measured or drawn. The context belongs to this
    // object and goes last, since it holds the layout pointer.
    if (context_->layout) g_object_unref(context_->layout);
    delete context_;
}

void Graphics::fillCurrentPath(Color color) {
    cairo_t* cr = context_->cr;
    setColor(cr, color);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    // Filling also clears the current path, so the next shape does not inherit this one.
    cairo_fill(cr);
}

void Graphics::strokeCurrentPath(const Pen& pen) {
    cairo_t* cr = context_->cr;
    // The negated comparison catches NaN as well as negative widths. The path is cleared here
    // because no stroke will consume it.
    if (!(pen.width >= 0) || !finite(pen.width)) {
        cairo_new_path(cr);
        return;
    }
    double width = pen.width;
    if (width == 0) {
        // A zero width is the thinnest line the device shows: one pixel.
        double dx = 1, dy = 0;
        // Maps a step of one device pixel back to user units: under a scale of 2 it becomes 0.5,
        // which the scale turns into one pixel again. hypot gives its length even when the step is
        // not horizontal in user space.
        cairo_device_to_user_distance(cr, &dx, &dy);
        width = std::hypot(dx, dy);
    }
    setColor(cr, pen.color);
    cairo_set_line_width(cr, width);
    cairo_set_line_join(cr, pen.roundJoins ? CAIRO_LINE_JOIN_ROUND : CAIRO_LINE_JOIN_MITER);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_stroke(cr);
}

void Graphics::FillRectangle(const Brush& brush, float x, float y, float w, float h) {
    // Written as a negation so that NaN sizes are refused along with zero and negative ones.
    if (context_->collapsed || !(w > 0 && h > 0) || !finite(x, y, w, h)) return;
    cairo_new_path(context_->cr);
    cairo_rectangle(context_->cr, x, y, w, h);
    brush.fill(*this);
}

void Graphics::FillPolygon(const Brush& brush, const PointF* points, int count) {
    if (context_->collapsed || count <= 0 || !points) return;
    // Every point is checked before the path is touched, so one bad point cancels the polygon
    // instead of distorting it.
    for (int i = 0; i < count; ++i)
        if (!finite(points[i])) return;
    cairo_t* cr = context_->cr;
    cairo_new_path(cr);
    cairo_move_to(cr, points[0].x, points[0].y);
    for (int i = 1; i < count; ++i) cairo_line_to(cr, points[i].x, points[i].y);
    cairo_close_path(cr);
    brush.fill(*this);
}

void Graphics::DrawLine(const Pen& pen, float x1, float y1, float x2, float y2) {
    if (context_->collapsed || !finite(x1, y1, x2, y2)) return;
    cairo_t* cr = context_->cr;
    cairo_new_path(cr);
    cairo_move_to(cr, x1, y1);
    cairo_line_to(cr, x2, y2);
    strokeCurrentPath(pen);
}

void Graphics::DrawLines(const Pen& pen, const PointF* points, int count) {
    if (context_->collapsed || count < 2 || !points) return;
    for (int i = 0; i < count; ++i)
        if (!finite(points[i])) return;
    cairo_t* cr = context_->cr;
    cairo_new_path(cr);
    cairo_move_to(cr, points[0].x, points[0].y);
    for (int i = 1; i < count; ++i) cairo_line_to(cr, points[i].x, points[i].y);
    // The whole line is stroked once, so corners get the pen's join and a translucent colour does
    // not darken where segments meet.
    strokeCurrentPath(pen);
}

void Graphics::DrawBezier(const Pen& pen, PointF p1, PointF p2, PointF p3, PointF p4) {
    if (context_->collapsed || !finite(p1) || !finite(p2) || !finite(p3) || !finite(p4)) return;
    cairo_t* cr = context_->cr;
    cairo_new_path(cr);
    cairo_move_to(cr, p1.x, p1.y);
    cairo_curve_to(cr, p2.x, p2.y, p3.x, p3.y, p4.x, p4.y);
    strokeCurrentPath(pen);
}

// Loads the cached layout with the text and font and returns its size; DrawString relies on that
// side effect. For null, empty or unencodable text it returns (0, 0) and leaves the layout holding
// its earlier text.
PointF Graphics::MeasureString(const wchar_t* text, const Font& font) {
    const std::string utf8 = nsText(text);
    if (utf8.empty()) return {};
    if (!context_->layout) context_->layout = qv::text::makeLayout(context_->cr);
    // The layout outlives single calls, so it must pick up the transform now in force before it is
    // measured.
    pango_cairo_update_layout(context_->cr, context_->layout);
    qv::text::setText(context_->layout, utf8, font.face(), font.size(), font.bold());
    double width = 0, height = 0;
    qv::text::logicalSize(context_->layout, width, height);
    return {float(width), float(height)};
}

void Graphics::DrawString(const wchar_t* text, int, const Font& font, const RectF& rect,
                          const StringFormat& format, const Brush& brush) {
    if (context_->collapsed || !finite(rect.X, rect.Y, rect.Width, rect.Height)) return;
    const PointF size = MeasureString(text, font);
    // Besides skipping empty text, the width test keeps a cached layout from showing the text of
    // an earlier call, since MeasureString does not reload it for empty input.
    if (!context_->layout || size.x <= 0) return;
    const auto* solid = dynamic_cast<const SolidBrush*>(&brush);
    // Text takes its colour from a solid brush; another kind of brush gives black.
    const Color color = solid ? solid->color : Color(0, 0, 0);
    float x = rect.X;
    // For a rect at X = 10 of width 100 and text 40 wide, near gives x = 10, centre 40 and far 70.
    // Text wider than the rect overhangs it: on both sides when centred, on the left when far.
    if (format.alignment == StringAlignmentFar)
        x = (rect.X + rect.Width) - size.x;
    else if (format.alignment != StringAlignmentNear)
        x = rect.X + (rect.Width - size.x) * 0.5f;
    float y = rect.Y;
    if (format.lineAlignment == StringAlignmentCenter) y = rect.Y + (rect.Height - size.y) * 0.5f;
    cairo_t* cr = context_->cr;
    cairo_new_path(cr);
    setColor(cr, color);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, context_->layout);
    // Drops the current point set for the text, so it does not linger in the path.
    cairo_new_path(cr);
}

void Graphics::FillEllipse(const Brush& brush, float x, float y, float w, float h) {
    if (context_->collapsed || !finite(x, y, w, h)) return;
    ellipsePath(context_->cr, x, y, w, h);
    brush.fill(*this);
}

void Graphics::DrawEllipse(const Pen& pen, float x, float y, float w, float h) {
    if (context_->collapsed || !finite(x, y, w, h)) return;
    ellipsePath(context_->cr, x, y, w, h);
    strokeCurrentPath(pen);
}

void Graphics::DrawArc(const Pen& pen, float x, float y, float w, float h, float startAngle, float sweepAngle) {
    if (context_->collapsed || !finite(x, y, w, h) || !finite(startAngle, sweepAngle)) return;
    const double radius = w * 0.5;
    if (!(radius > 0)) return;
    constexpr double toRadians = std::numbers::pi / 180.0;
    // Cairo's angles also start at the positive x axis and grow clockwise on screen, so degrees
    // only need converting. The sum is taken in double to avoid float rounding.
    const double a0 = startAngle * toRadians, a1 = (double(startAngle) + sweepAngle) * toRadians;
    cairo_t* cr = context_->cr;
    cairo_new_path(cr);
    // The direction must match the sign: cairo_arc raises an end angle below the start by full
    // turns, so a sweep of -90 would come out as the other 270 degrees.
    if (sweepAngle >= 0)
        cairo_arc(cr, x + w * 0.5, y + h * 0.5, radius, a0, a1);
    else
        cairo_arc_negative(cr, x + w * 0.5, y + h * 0.5, radius, a0, a1);
    strokeCurrentPath(pen);
}

void Graphics::FillPath(const Brush& brush, const GraphicsPath& path) {
    if (context_->collapsed) return;
    replay(context_->cr, path);
    brush.fill(*this);
}

void Graphics::DrawPath(const Pen& pen, const GraphicsPath& path) {
    if (context_->collapsed) return;
    replay(context_->cr, path);
    strokeCurrentPath(pen);
}

// A zero factor would give Cairo a matrix it cannot invert and leave the cairo_t in a lasting
// error state. The flag is set instead and the cairo_t stays usable, while the drawing methods
// return without painting. Valid factors multiply the scale already in force.
void Graphics::ScaleTransform(float sx, float sy) {
    if (!finite(sx, sy) || sx == 0 || sy == 0) {
        context_->collapsed = true;
        return;
    }
    cairo_scale(context_->cr, sx, sy);
}

void Graphics::FillVerticalGradient(const RectF& rect, Color top, Color bottom) {
    if (context_->collapsed || !finite(rect.X, rect.Y, rect.Width, rect.Height)) return;
    cairo_t* cr = context_->cr;
    // Only y varies along the axis, so each row has a single colour; the row halfway down gets the
    // even mix of top and bottom.
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, rect.Y, 0, double(rect.Y) + rect.Height);
    cairo_pattern_add_color_stop_rgba(gradient, 0, top.red / 255.0, top.green / 255.0, top.blue / 255.0,
                                      top.alpha / 255.0);
    cairo_pattern_add_color_stop_rgba(gradient, 1, bottom.red / 255.0, bottom.green / 255.0,
                                      bottom.blue / 255.0, bottom.alpha / 255.0);
    cairo_pattern_set_extend(gradient, CAIRO_EXTEND_PAD);
    // Save and restore confine the clip and the gradient source to this call; otherwise later
    // shapes would be cut to this rect.
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, rect.X, rect.Y, rect.Width, rect.Height);
    cairo_clip(cr);
    cairo_set_source(cr, gradient);
    cairo_paint(cr);
    cairo_restore(cr);
    // Drops the reference from creation; the context's own reference ended with the restore.
    cairo_pattern_destroy(gradient);
}

}  // namespace Gdiplus
