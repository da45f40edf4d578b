// The drawing layer the panel paints through: colours, pens, brushes, fonts, paths and Graphics.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Named after the drawing interface the panel code is written against; a thin binding onto
// Cairo and Pango. Nothing here names a Cairo or Pango type, so panel code stays portable.
namespace Gdiplus {

// A colour as alpha, red, green, blue bytes; the lowest byte of its 32-bit word is alpha.
struct Color {
    uint8_t alpha = 255;
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;

    constexpr Color() = default;
    constexpr Color(uint8_t r, uint8_t g, uint8_t b) : red(r), green(g), blue(b) {}
    constexpr Color(uint8_t a, uint8_t r, uint8_t g, uint8_t b) : alpha(a), red(r), green(g), blue(b) {}
    constexpr uint8_t GetA() const { return alpha; }
    constexpr uint8_t GetR() const { return red; }
    constexpr uint8_t GetG() const { return green; }
    constexpr uint8_t GetB() const { return blue; }
    constexpr bool operator==(const Color&) const = default;
};

struct PointF {
    float x = 0;
    float y = 0;
    constexpr PointF() = default;
    constexpr PointF(float px, float py) : x(px), y(py) {}
};

struct RectF {
    float X = 0;
    float Y = 0;
    float Width = 0;
    float Height = 0;
    constexpr RectF() = default;
    constexpr RectF(float x, float y, float w, float h) : X(x), Y(y), Width(w), Height(h) {}
};

// Stroke colour and width; round joins on request, otherwise mitre joins. Caps are butt.
struct Pen {
    Color color;
    float width = 1;
    bool roundJoins = false;
    constexpr Pen() = default;
    constexpr Pen(Color c, float w = 1, bool round = false) : color(c), width(w), roundJoins(round) {}
};

class Graphics;

// Fills the path that Graphics has just built.
class Brush {
public:
    virtual ~Brush() = default;
    // Panel thread, inside a paint: fill the current path of g (non-zero winding).
    virtual void fill(Graphics& g) const = 0;
};

class SolidBrush : public Brush {
public:
    constexpr explicit SolidBrush(Color c) : color(c) {}
    void fill(Graphics& g) const override;
    Color color;
};

// A font family by name. The name is kept as given; faces are resolved when a Font is made.
class FontFamily {
public:
    FontFamily() = default;
    explicit FontFamily(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }
    // Panel thread: true when the system has at least one face of this family.
    bool IsAvailable() const;
    // The family the panel uses when none of its preferred families exists.
    static const FontFamily& GenericSansSerif();

private:
    std::string name_;
};

enum FontStyle : int { FontStyleRegular = 0, FontStyleBold = 1 };

// A face of a family at a size in panel units. A family the system lacks (or a bold face it
// lacks) falls back to the system's sans-serif face of the same style.
class Font {
public:
    Font(const FontFamily& family, float size, int style = FontStyleRegular);
    float size() const { return size_; }
    bool bold() const { return bold_; }
    // The family the text is drawn with, after the fallback.
    const std::string& face() const { return face_; }

private:
    std::string face_;
    float size_;
    bool bold_;
};

enum StringAlignment : int { StringAlignmentNear = 0, StringAlignmentCenter = 1, StringAlignmentFar = 2 };

struct StringFormat {
    int alignment = StringAlignmentNear;
    int lineAlignment = StringAlignmentNear;
    constexpr StringFormat() = default;
    constexpr StringFormat(int horizontal, int vertical) : alignment(horizontal), lineAlignment(vertical) {}
    void SetAlignment(int a) { alignment = a; }
    void SetLineAlignment(int a) { lineAlignment = a; }
};

// An outline of lines and cubic Béziers in figures, filled or stroked as one shape.
class GraphicsPath {
public:
    // Opens a figure at (x1, y1) or continues the open one there, then draws to (x2, y2).
    void AddLine(float x1, float y1, float x2, float y2);
    void AddBezier(PointF p1, PointF p2, PointF p3, PointF p4);
    // Closes the open figure back to its start; the next Add starts a new figure.
    void CloseFigure();

    enum class Step : uint8_t { Move, Line, Curve, Close };
    struct Segment {
        Step step;
        PointF p[3];
    };
    const std::vector<Segment>& segments() const { return segments_; }

private:
    void reach(PointF p);
    std::vector<Segment> segments_;
    bool figureOpen_ = false;
};

// Appends the outline of a box with rounded corners: four lines and four corner Béziers whose
// control points sit 0.448 x radius from each corner, then closes the figure.
void AddRoundedRectangle(GraphicsPath& path, float x, float y, float w, float h, float radius);

// UTF-32 text, NUL-terminated, as UTF-8; empty when any code point cannot be encoded
// (a surrogate or a value beyond U+10FFFF).
std::string nsText(const wchar_t* text);

// The drawing target of the paint in progress. Only the platform windows make one.
class Graphics {
public:
    ~Graphics();
    Graphics(const Graphics&) = delete;
    Graphics& operator=(const Graphics&) = delete;

    // Panel thread, inside a paint, for every operation below.
    void FillRectangle(const Brush& brush, float x, float y, float w, float h);
    void FillPolygon(const Brush& brush, const PointF* points, int count);
    void DrawLine(const Pen& pen, float x1, float y1, float x2, float y2);
    void DrawLines(const Pen& pen, const PointF* points, int count);
    void DrawBezier(const Pen& pen, PointF p1, PointF p2, PointF p3, PointF p4);
    // length is ignored: text ends at its NUL. Aligned inside rect, never wrapped or clipped.
    void DrawString(const wchar_t* text, int length, const Font& font, const RectF& rect,
                    const StringFormat& format, const Brush& brush);
    void FillEllipse(const Brush& brush, float x, float y, float w, float h);
    void DrawEllipse(const Pen& pen, float x, float y, float w, float h);
    // Circular arc around the rectangle's centre with radius w / 2; degrees, clockwise on screen.
    void DrawArc(const Pen& pen, float x, float y, float w, float h, float startAngle, float sweepAngle);
    void FillPath(const Brush& brush, const GraphicsPath& path);
    void DrawPath(const Pen& pen, const GraphicsPath& path);
    void ScaleTransform(float sx, float sy);
    // Vertical linear gradient from top at rect.Y to bottom at rect.Y + rect.Height, clipped to rect.
    void FillVerticalGradient(const RectF& rect, Color top, Color bottom);

    // The size DrawString would give the text (width, height of its line boxes).
    PointF MeasureString(const wchar_t* text, const Font& font);

    struct Context;  // the platform's drawing context (opaque outside platform/)

private:
    friend class SolidBrush;
    friend struct GraphicsAccess;
    explicit Graphics(Context* context);
    void fillCurrentPath(Color color);
    void strokeCurrentPath(const Pen& pen);
    Context* context_;
};

}  // namespace Gdiplus
