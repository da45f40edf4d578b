// The drawing layer, checked on the pixels of PNG files painted by the offscreen window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "platform/offscreen_window.h"
#include "platform/services.h"
#include "recording_events.h"

using namespace Gdiplus;
using qv::Picture;

namespace {

// Paints with fn into a fresh transparent window, writes the PNG and reads it back.
Picture draw(int w, int h, const std::function<void(Graphics&)>& fn) {
    // The window is given events by reference, so events is declared first and destroyed last.
    qv::test::RecordingEvents events;
    events.paint = fn;
    qv::OffscreenWindow window(w, h, events);
    window.paint();
    // The process id keeps test programs running side by side from overwriting each other's file.
    // Calls within one process share the name, which works because each call removes its file
    // before returning.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("qv_drawing_" + std::to_string(getpid()) + ".png")).string();
    // ASSERT_TRUE cannot be used in a function that returns a value, so after a failed write the
    // test is marked failed but the code still goes on to read the file.
    EXPECT_TRUE(window.writePng(path));
    Picture picture = qv::readPng(path);
    std::filesystem::remove(path);
    return picture;
}

// The bounding box of the inked pixels, edges included. It starts inside out, so the first pixel
// found sets all four sides. With no ink, left stays at 1 << 30 and right at -1, so check empty()
// before using the bounds.
struct Ink {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1, count = 0;
    bool empty() const { return count == 0; }
};

// Counts pixels whose alpha is strictly above the threshold. The default of 60 leaves out the
// faint rim of antialiased shapes, while a threshold of 0 counts even a pixel of alpha 1.
Ink inkOf(const Picture& p, int threshold = 60) {
    Ink ink;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if (p.at(x, y).alpha > threshold) {
                ink.left = std::min(ink.left, x), ink.right = std::max(ink.right, x);
                ink.top = std::min(ink.top, y), ink.bottom = std::max(ink.bottom, y);
                ++ink.count;
            }
    return ink;
}

// An alpha above 100 means that opaque ink covers roughly 40 percent of the pixel or more, so a
// half-covered edge pixel counts as inked.
bool inked(const Picture& p, int x, int y) { return p.at(x, y).alpha > 100; }

const Color kBlack(0, 0, 0);
const FontFamily kFace("DejaVu Sans");

}  // namespace

TEST(Drawing, AlphaZeroDrawsNothingAndAlphaFullIsOpaque) {
    const SolidBrush clear(Color(0, 200, 30, 40));
    const Pen clearPen(Color(0, 200, 30, 40), 6);
    const Picture nothing = draw(120, 80, [&](Graphics& g) {
        g.FillRectangle(clear, 0, 0, 120, 80);
        g.FillEllipse(clear, 10, 10, 50, 50);
        g.DrawLine(clearPen, 0, 0, 120, 80);
        g.DrawString(L"Kick", 0, Font(kFace, 20), RectF(0, 0, 120, 80), StringFormat(), clear);
        g.FillVerticalGradient(RectF(0, 0, 120, 80), Color(0, 1, 2, 3), Color(0, 4, 5, 6));
    });
    // Threshold 0 makes this strict: a single pixel with an alpha of 1 from any of the five calls
    // would fail it.
    EXPECT_TRUE(inkOf(nothing, 0).empty());

    const Picture solid = draw(40, 40, [](Graphics& g) { g.FillRectangle(SolidBrush(Color(255, 200, 30, 40)), 0, 0, 40, 40); });
    const Color c = solid.at(20, 20);
    EXPECT_EQ(c, Color(255, 200, 30, 40));
}

TEST(Drawing, FillRectangleSkipsZeroAndNegativeSizes) {
    struct Case {
        float w, h;
        bool draws;
    };
    // The 0.5 wide case separates "too small to fill a pixel" from "no size": it can leave only
    // partly covered pixels, but it has to leave something.
    const Case cases[] = {{0, 20, false}, {20, 0, false}, {-10, 20, false}, {20, -10, false}, {0.5f, 20, true}, {20, 20, true}};
    for (const Case& c : cases) {
        const Picture p = draw(60, 60, [&](Graphics& g) { g.FillRectangle(SolidBrush(kBlack), 20, 20, c.w, c.h); });
        EXPECT_EQ(!inkOf(p, 0).empty(), c.draws) << c.w << " x " << c.h;
    }
}

TEST(Drawing, StringAlignmentPlacesTheLineBox) {
    const RectF box(20, 20, 200, 80);
    const Font font(kFace, 20);
    struct Case {
        int horizontal, vertical;
    };
    // Far line alignment is treated as near; any horizontal value but 0 and 2 centres.
    const Case cases[] = {{0, 0}, {1, 1}, {2, 2}, {7, 1}, {2, 0}};
    for (const Case& c : cases) {
        // Filled in by the paint callback, because measuring needs a Graphics. It is valid only
        // after draw() has returned.
        PointF size;
        const Picture p = draw(240, 120, [&](Graphics& g) {
            size = g.MeasureString(L"Snare", font);
            g.DrawString(L"Snare", -1, font, box, StringFormat(c.horizontal, c.vertical), SolidBrush(kBlack));
        });
        const Ink ink = inkOf(p);
        ASSERT_FALSE(ink.empty());
        // Stops the case if the measured width is implausibly small, since the line height used
        // further down comes from the same measurement.
        ASSERT_GT(size.x, 40);
        const float right = box.X + box.Width;
        if (c.horizontal == 2) {
            EXPECT_LE(ink.right, right) << "far text ends on the right edge";
            // The box ends at 20 + 200 = 220, so the last inked column must lie from 216 to 220.
            // The slack allows for the blank margin beside the last letter.
            EXPECT_GE(ink.right, right - 4);
        } else if (c.horizontal == 0) {
            EXPECT_GE(ink.left, box.X);
            EXPECT_LE(ink.left, box.X + 4);
        } else {
            // The middle of the ink is compared with the middle of the box, 20 + 200 / 2 = 120.
            // The tolerance is there because the blank margins on the two sides of the text need
            // not be equal.
            EXPECT_NEAR((ink.left + ink.right) / 2.0, box.X + box.Width / 2, 3);
        }
        const float lineTop = c.vertical == 1 ? box.Y + (box.Height - size.y) / 2 : box.Y;
        EXPECT_GE(ink.top, lineTop) << c.vertical;
        EXPECT_LE(ink.bottom, lineTop + size.y) << c.vertical;
        if (c.vertical != 1) {
            EXPECT_LT(ink.bottom, box.Y + box.Height / 2) << "far sits at the top";
        }
    }
}

TEST(Drawing, TextAboveU07FFDrawsAsGlyphsNotBoxes) {
    const FontFamily panelFace("DejaVu Sans Condensed");
    ASSERT_TRUE(panelFace.IsAvailable());
    // Draws one character large, bold and centred both ways, so that its outline spans enough
    // pixels for the shape checks below.
    auto glyph = [&](const wchar_t* text) {
        return draw(80, 80, [&](Graphics& g) {
            g.DrawString(text, 1, Font(panelFace, 56, FontStyleBold), RectF(0, 0, 80, 80), StringFormat(1, 1),
                         SolidBrush(kBlack));
        });
    };
    // A missing glyph is drawn as a box: its outline inks the whole top row and left column.
    auto boxed = [](const Picture& p, const Ink& ink) {
        int top = 0, left = 0;
        for (int x = ink.left; x <= ink.right; ++x) top += inked(p, x, ink.top);
        for (int y = ink.top; y <= ink.bottom; ++y) left += inked(p, ink.left, y);
        // Both edges must be inked for more than 60 percent of their length. Asking for both
        // matters: the top bar of U+2261 fills the top row of a perfectly good glyph, but the left
        // column has gaps between the bars.
        return top > 0.6 * (ink.right - ink.left + 1) && left > 0.6 * (ink.bottom - ink.top + 1);
    };
    for (const wchar_t* text : {L"\u2039", L"\u203A", L"\u2261"}) {
        const Picture p = glyph(text);
        const Ink ink = inkOf(p);
        ASSERT_FALSE(ink.empty());
        // The cast prints the code point as a number, for example 8249 for U+2039.
        EXPECT_FALSE(boxed(p, ink)) << int(text[0]);
    }
    // The angle quotes point the right way: the tip column is inked only near the middle.
    for (bool left : {true, false}) {
        const Picture p = glyph(left ? L"\u2039" : L"\u203A");
        const Ink ink = inkOf(p);
        // U+2039 points left, so its tip is the leftmost inked column and its two open ends reach
        // the rightmost one. U+203A is the mirror image.
        const int tip = left ? ink.left : ink.right;
        const int away = left ? ink.right : ink.left;
        int tipRows = 0, awayRows = 0;
        for (int y = ink.top; y <= ink.bottom; ++y) tipRows += inked(p, tip, y), awayRows += inked(p, away, y);
        EXPECT_LT(tipRows, awayRows) << (left ? "left" : "right");
    }
    // Three bars: three separate runs of ink down the middle column.
    const Picture bars = glyph(L"\u2261");
    const Ink ink = inkOf(bars);
    int runs = 0;
    bool in = false;
    for (int y = ink.top; y <= ink.bottom; ++y) {
        const bool now = inked(bars, (ink.left + ink.right) / 2, y);
        // Adds one only where ink begins, that is, where this row is inked and the row above was
        // not. Rows of 1 1 0 1 therefore count as two runs. Because in starts out false, a run
        // that begins on the very first row is counted too.
        runs += now && !in;
        in = now;
    }
    EXPECT_EQ(runs, 3);
}

TEST(Drawing, NsTextEncodesUtf8AndRefusesWhatCannotBeEncoded) {
    EXPECT_EQ(nsText(L"Kick"), "Kick");
    EXPECT_EQ(nsText(L"\u00E9"), "\xC3\xA9");
    EXPECT_EQ(nsText(L"\u2039\u2261"), "\xE2\x80\xB9\xE2\x89\xA1");
    EXPECT_EQ(nsText(L"\U0001F941"), "\xF0\x9F\xA5\x81");
    const wchar_t beyond[] = {L'a', wchar_t(0x110000), 0};
    const wchar_t surrogate[] = {L'a', wchar_t(0xD800), 0};
    EXPECT_EQ(nsText(beyond), "");
    EXPECT_EQ(nsText(surrogate), "");
    EXPECT_EQ(nsText(nullptr), "");
    const Picture p = draw(100, 40, [&](Graphics& g) {
        g.DrawString(beyond, 2, Font(kFace, 20), RectF(0, 0, 100, 40), StringFormat(), SolidBrush(kBlack));
    });
    EXPECT_TRUE(inkOf(p, 0).empty()) << "unencodable text draws as nothing";
}

TEST(Drawing, AddLineAfterCloseFigureStartsANewFigure) {
    // Two right triangles of the same shape, the second 90 pixels further right. Neither draws its
    // diagonal itself, so the diagonal can come only from CloseFigure.
    auto twoTriangles = [] {
        GraphicsPath path;
        path.AddLine(10, 10, 60, 10);
        path.AddLine(60, 10, 60, 60);
        path.CloseFigure();
        path.AddLine(100, 10, 150, 10);
        path.AddLine(150, 10, 150, 60);
        path.CloseFigure();
        return path;
    };
    const Picture stroked = draw(160, 70, [&](Graphics& g) { g.DrawPath(Pen(kBlack, 2), twoTriangles()); });
    EXPECT_TRUE(inked(stroked, 35, 10));
    // (35, 35) lies on the diagonal from (60, 60) back to (10, 10), which no AddLine covers.
    EXPECT_TRUE(inked(stroked, 35, 35)) << "the close draws back to the figure's start";
    EXPECT_TRUE(inked(stroked, 125, 10));
    // x = 80 lies in the gap between the first figure's right end at 60 and the second one's start
    // at 100. The same point is inked in the joined path below.
    EXPECT_FALSE(inked(stroked, 80, 10)) << "no line joins the two figures";
    const Picture filled = draw(160, 70, [&](Graphics& g) { g.FillPath(SolidBrush(kBlack), twoTriangles()); });
    EXPECT_TRUE(inked(filled, 50, 20));
    // A fill that treated both triangles as one outline could spill into this gap.
    EXPECT_FALSE(inked(filled, 80, 30));

    // Without CloseFigure the next AddLine continues the open figure from where it ended.
    const Picture joined = draw(160, 70, [&](Graphics& g) {
        GraphicsPath path;
        path.AddLine(10, 10, 60, 10);
        path.AddLine(100, 10, 150, 10);
        g.DrawPath(Pen(kBlack, 2), path);
    });
    EXPECT_TRUE(inked(joined, 80, 10));
}

TEST(Drawing, RoundedRectangleFollowsItsCornerBeziers) {
    GraphicsPath path;
    AddRoundedRectangle(path, 10, 20, 100, 60, 10);
    const auto& s = path.segments();
    ASSERT_EQ(s.size(), 17u);  // a move, four lines, four Béziers each reached by a line, the close
    EXPECT_EQ(s[0].step, GraphicsPath::Step::Move);
    EXPECT_FLOAT_EQ(s[0].p[0].x, 20);
    EXPECT_FLOAT_EQ(s[0].p[0].y, 20);
    EXPECT_EQ(s[3].step, GraphicsPath::Step::Curve);
    // 4.48 is 10 * (1 - 0.552), the usual distance of a Bézier control point from the corner when
    // a quarter circle of radius 10 is approximated. The corner is at (110, 20), so the control
    // points lie at x = 105.52 and y = 24.48, and the curve ends at (110, 30).
    EXPECT_FLOAT_EQ(s[3].p[0].x, 110 - 4.48f);
    EXPECT_FLOAT_EQ(s[3].p[1].y, 20 + 4.48f);
    EXPECT_FLOAT_EQ(s[3].p[2].x, 110);
    EXPECT_FLOAT_EQ(s[3].p[2].y, 30);
    EXPECT_EQ(s.back().step, GraphicsPath::Step::Close);
    const Picture p = draw(120, 90, [&](Graphics& g) { g.FillPath(SolidBrush(kBlack), path); });
    EXPECT_TRUE(inked(p, 60, 50));
    EXPECT_TRUE(inked(p, 11, 50));
    EXPECT_TRUE(inked(p, 60, 21));
    // The middle of this pixel is (11.5, 21.5) and the corner's circle is centred on (20, 30). The
    // distance is about 12, outside the radius of 10. Pixel (108, 78) is the same case at the
    // opposite corner.
    EXPECT_FALSE(inked(p, 11, 21)) << "the corner is cut";
    EXPECT_FALSE(inked(p, 108, 78));
}

TEST(Drawing, ArcsRunClockwiseFromTheXAxis) {
    const Picture p = draw(100, 100, [](Graphics& g) { g.DrawArc(Pen(kBlack, 3), 10, 10, 80, 80, 0, 90); });
    // The 80 by 80 box at (10, 10) holds a circle of radius 40 around (50, 50). Its points at 45
    // degrees are about 28.3 away on each axis, which gives pixel 78 on the far side and 21 on the
    // near side.
    const double r = 40, c = 50, d = r / std::sqrt(2.0);
    EXPECT_TRUE(inked(p, int(c + d), int(c + d))) << "45 degrees is down and right";
    EXPECT_FALSE(inked(p, int(c + d), int(c - d)));
    EXPECT_FALSE(inked(p, int(c - d), int(c + d)));
    const Picture back = draw(100, 100, [](Graphics& g) { g.DrawArc(Pen(kBlack, 3), 10, 10, 80, 80, 0, -90); });
    // From the right-hand end of the x axis the arc now runs up to the top, so its middle is at
    // (78, 21), where the first picture had no ink.
    EXPECT_TRUE(inked(back, int(c + d), int(c - d))) << "a negative sweep turns the other way";
}

TEST(Drawing, ScaleTransformOfOneAndAQuarterScalesEverything) {
    auto scene = [](float scale) {
        return draw(300, 120, [scale](Graphics& g) {
            g.ScaleTransform(scale, scale);
            g.FillRectangle(SolidBrush(kBlack), 8, 8, 40, 16);
            g.DrawLine(Pen(kBlack, 4), 100, 10, 100, 50);
            g.DrawString(L"Quorvanta", 0, Font(kFace, 16), RectF(120, 0, 200, 40), StringFormat(), SolidBrush(kBlack));
        });
    };
    const Picture one = scene(1), scaled = scene(1.25f);
    // The rectangle from (8, 8) to (48, 24) becomes (10, 10) to (60, 30). Two pixels just inside
    // opposite corners must be inked and two just outside must not; (8, 8) would be inked if the
    // position were left unscaled.
    EXPECT_TRUE(inked(scaled, 11, 11));
    EXPECT_TRUE(inked(scaled, 59, 29));
    EXPECT_FALSE(inked(scaled, 8, 8));
    EXPECT_FALSE(inked(scaled, 61, 31));
    // The line's centre moves from 100 to 125 and its width grows from 4 to 5, so it covers 122.5
    // to 127.5. Columns 123 to 126 are fully covered. The half-covered columns 122 and 127 are not
    // checked.
    for (int x : {123, 124, 125, 126}) EXPECT_TRUE(inked(scaled, x, 40)) << x;
    EXPECT_FALSE(inked(scaled, 121, 40));
    EXPECT_FALSE(inked(scaled, 129, 40));
    // Like inkOf, but starts at column from so that the rectangle and the line are left out. The
    // text box begins at 120, or 150 when scaled, while the line ends at 102 or 127.5, so 118 and
    // 145 fall between the two.
    auto textInk = [](const Picture& p, int from) {
        Ink ink;
        for (int y = 0; y < p.height; ++y)
            for (int x = from; x < p.width; ++x)
                if (p.at(x, y).alpha > 60) {
                    ink.left = std::min(ink.left, x), ink.right = std::max(ink.right, x);
                    ink.top = std::min(ink.top, y), ink.bottom = std::max(ink.bottom, y);
                    ++ink.count;
                }
        return ink;
    };
    const Ink a = textInk(one, 118), b = textInk(scaled, 145);
    const double ratio = double(b.right - b.left) / (a.right - a.left);
    // The ratio is not exactly 1.25 because both widths are measured in whole pixels.
    EXPECT_NEAR(ratio, 1.25, 0.04);
    EXPECT_NEAR(b.left, a.left * 1.25, 2);
}

TEST(Drawing, MissingFamilyFallsBackToTheSystemFaceInBothStyles) {
    const FontFamily missing("No Such Family Anywhere");
    EXPECT_FALSE(missing.IsAvailable());
    EXPECT_TRUE(FontFamily("DejaVu Sans Condensed").IsAvailable());
    EXPECT_TRUE(FontFamily("Liberation Sans").IsAvailable());
    const Font regular(missing, 20), bold(missing, 20, FontStyleBold);
    // The font must report the face it really uses, not the name that was asked for.
    EXPECT_NE(regular.face(), missing.name());
    auto inkCount = [](const Font& f) {
        return inkOf(draw(200, 40, [&](Graphics& g) {
                   g.DrawString(L"Hi-hat", 0, f, RectF(0, 0, 200, 40), StringFormat(), SolidBrush(kBlack));
               }))
            .count;
    };
    const int thin = inkCount(regular), thick = inkCount(bold);
    // Makes sure that real text was drawn; with no ink in either picture the comparison below
    // would say nothing about weight.
    EXPECT_GT(thin, 50);
    EXPECT_GT(thick, thin * 1.15) << "bold stays bold after the fallback";
    // The generic family has a name, and draws whether or not that family is installed.
    EXPECT_EQ(FontFamily::GenericSansSerif().name(), "Helvetica");
    EXPECT_GT(inkCount(Font(FontFamily::GenericSansSerif(), 20)), 50);
}

TEST(Drawing, PenWidthsScaleAndZeroIsOneDevicePixel) {
    // Rows of pixels a horizontal line covers; centre is in device pixels, on a pixel edge for
    // even device widths and in a pixel's middle for odd ones.
    auto widthAt = [](float scale, float width, float centre = 10.5f) {
        const Picture p = draw(100, 60, [&](Graphics& g) {
            g.ScaleTransform(scale, scale);
            // The centre is divided by the scale because the transform multiplies it back. At
            // scale 2, 10.5 is passed as 5.25 and lands on device row 10.5 again. The line is at
            // least 100 device pixels long in each case, so it crosses the column that is counted.
            g.DrawLine(Pen(kBlack, width), 0, centre / scale, 100, centre / scale);
        });
        int rows = 0;
        for (int y = 0; y < 60; ++y) rows += p.at(50, y).alpha > 100;
        return rows;
    };
    EXPECT_EQ(widthAt(1, 3), 3);
    // The line is 3 * 2 = 6 device pixels wide and covers rows 7 to 13 when centred on 10. Centred
    // on 10.5 it would half cover a row on each side, and those rows, with an alpha near 127,
    // would make the count 7.
    EXPECT_EQ(widthAt(2, 3, 10), 6);
    EXPECT_EQ(widthAt(1, 0), 1);
    EXPECT_EQ(widthAt(2, 0), 1) << "a hairline stays one pixel under any scale";
    EXPECT_EQ(widthAt(1, -2), 0);
}

TEST(Drawing, VerticalGradientRunsTopToBottomInsideItsRectangle) {
    const Picture p = draw(60, 120, [](Graphics& g) {
        g.FillVerticalGradient(RectF(10, 10, 40, 100), Color(255, 0, 0), Color(0, 0, 255));
    });
    // The rectangle spans rows 10 up to but not including 110, so 10 and 109 are its first and
    // last rows and 60 is halfway, where red has dropped to about half of 255.
    const Color top = p.at(30, 10), bottom = p.at(30, 109), middle = p.at(30, 60);
    EXPECT_GT(top.red, 240);
    EXPECT_LT(top.blue, 15);
    EXPECT_GT(bottom.blue, 240);
    EXPECT_LT(bottom.red, 15);
    EXPECT_NEAR(middle.red, 127, 10);
    EXPECT_EQ(p.at(5, 60).alpha, 0) << "clipped to the rectangle";
    EXPECT_EQ(p.at(30, 115).alpha, 0);
}

TEST(Drawing, DegenerateInputLeavesTheRestOfThePaintIntact) {
    const Picture p = draw(60, 60, [](Graphics& g) {
        g.FillEllipse(SolidBrush(kBlack), 10, 10, 0, 30);   // flat ellipse
        g.DrawArc(Pen(kBlack, 2), 10, 10, -20, 20, 0, 90);  // negative radius
        g.FillPolygon(SolidBrush(kBlack), nullptr, 0);
        g.DrawLine(Pen(kBlack, 2), NAN, 0, 10, 10);
        // This valid rectangle comes after the bad calls on purpose: it can appear only if none of
        // them stopped the painting. Keep it last when adding cases.
        g.FillRectangle(SolidBrush(Color(255, 0, 200, 0)), 30, 30, 20, 20);
    });
    EXPECT_EQ(p.at(40, 40), Color(255, 0, 200, 0));
    const Picture gone = draw(60, 60, [](Graphics& g) {
        // A scale of zero on one axis cannot be inverted, which makes it a harder case than a very
        // small scale.
        g.ScaleTransform(0, 1);
        g.FillRectangle(SolidBrush(kBlack), 0, 0, 60, 60);
    });
    EXPECT_TRUE(inkOf(gone, 0).empty()) << "a zero scale makes what follows invisible";
}

// A card of every operation, for people to look at: build/platform_test_card.png.
TEST(Drawing, WritesTheTestCard) {
    // Without QV_BUILD_DIR the card goes to the current directory. Unlike the files made by
    // draw(), it is left in place after the test.
    const char* dir = std::getenv("QV_BUILD_DIR");
    const std::string path = std::string(dir ? dir : ".") + "/platform_test_card.png";
    qv::test::RecordingEvents events;
    const FontFamily family(platform::kFonts[3]);
    events.paint = [&](Graphics& g) {
        g.FillVerticalGradient(RectF(0, 0, 640, 480), Color(0x3E, 0x42, 0x45), Color(0x26, 0x29, 0x2B));
        const SolidBrush fore(Color(0xF4, 0xF6, 0xF4)), accent(Color(0xFF, 0xD0, 0x00)), dim(Color(0xA8, 0xB0, 0xAC));
        const Font label(family, 11), title(family, 18, FontStyleBold);
        auto caption = [&](const wchar_t* text, float x, float y) {
            g.DrawString(text, 0, label, RectF(x, y, 140, 14), StringFormat(), dim);
        };
        g.DrawString(L"Quorvanta drawing layer \u2039 \u203A \u2261", 0, title, RectF(0, 6, 640, 30), StringFormat(1, 0), fore);
        caption(L"FillRectangle / alpha", 20, 44);
        g.FillRectangle(accent, 20, 60, 60, 40);
        g.FillRectangle(SolidBrush(Color(128, 0xE8, 0x48, 0x28)), 50, 80, 60, 40);
        // Fully transparent white laid over both rectangles. It must not change them, and the
        // pixel check on the yellow one at the end lies beneath it.
        g.FillRectangle(SolidBrush(Color(0, 255, 255, 255)), 20, 60, 90, 60);
        caption(L"FillPolygon", 160, 44);
        const PointF star[] = {{190, 60}, {200, 90}, {230, 92}, {205, 108}, {215, 130}, {190, 116}, {165, 130}, {175, 108}, {150, 92}, {180, 90}};
        g.FillPolygon(accent, star, 10);
        caption(L"DrawLine / DrawLines", 300, 44);
        g.DrawLine(Pen(Color(0xF4, 0xF6, 0xF4), 1), 300, 60, 420, 60);
        g.DrawLine(Pen(Color(0xF4, 0xF6, 0xF4), 3.2f), 300, 72, 420, 72);
        const PointF zig[] = {{300, 130}, {330, 90}, {360, 125}, {390, 85}, {420, 120}};
        g.DrawLines(Pen(Color(0xFF, 0xD0, 0x00), 4), zig, 5);
        const PointF zag[] = {{300, 140}, {330, 100}, {360, 135}, {390, 95}, {420, 130}};
        // The same zigzag moved down by 10, with the pen's third argument set, so the two kinds of
        // pen can be compared side by side.
        g.DrawLines(Pen(Color(0xE8, 0x48, 0x28), 4, true), zag, 5);
        caption(L"DrawBezier", 460, 44);
        g.DrawBezier(Pen(Color(0xF4, 0xF6, 0xF4), 2), {460, 130}, {480, 40}, {580, 160}, {620, 60});
        caption(L"FillEllipse / DrawEllipse", 20, 160);
        g.FillEllipse(accent, 20, 176, 70, 50);
        g.DrawEllipse(Pen(Color(0xF4, 0xF6, 0xF4), 2), 60, 190, 60, 60);
        caption(L"DrawArc", 160, 160);
        // Starts at the lower left (135 degrees) and sweeps 270 clockwise over the top to the
        // lower right, which leaves the gap at the bottom.
        g.DrawArc(Pen(Color(0xFF, 0xD0, 0x00), 4), 160, 176, 70, 70, 135, 270);
        g.DrawArc(Pen(Color(0xF4, 0xF6, 0xF4), 2.2f), 180, 196, 30, 30, 250, 110);
        caption(L"FillPath / DrawPath", 300, 160);
        GraphicsPath plate;
        AddRoundedRectangle(plate, 300, 176, 120, 70, 12);
        g.FillPath(SolidBrush(Color(0x1C, 0x1F, 0x20)), plate);
        g.DrawPath(Pen(Color(0x54, 0x5A, 0x5C), 1), plate);
        GraphicsPath figures;
        figures.AddLine(320, 190, 350, 190);
        figures.AddLine(350, 190, 335, 230);
        figures.CloseFigure();
        figures.AddLine(370, 190, 400, 190);
        figures.AddBezier({400, 190}, {410, 210}, {390, 240}, {370, 230});
        figures.CloseFigure();
        g.FillPath(accent, figures);
        caption(L"ScaleTransform 1.25", 460, 160);
        caption(L"StringFormat: near / centre / far", 20, 270);
        for (int h = 0; h < 3; ++h)
            for (int v = 0; v < 3; ++v) {
                // Cells are 124 by 50 on a grid of 130 by 56, which leaves a gap of 6 both ways.
                // Column h is the horizontal alignment and row v the vertical one.
                const RectF cell(20 + h * 130, 288 + v * 56, 124, 50);
                g.FillRectangle(SolidBrush(Color(0x2E, 0x32, 0x34)), cell.X, cell.Y, cell.Width, cell.Height);
                const wchar_t* names[] = {L"near", L"centre", L"far"};
                std::wstring text = std::wstring(names[h]) + L"/" + names[v];
                g.DrawString(text.c_str(), 0, Font(family, 13, v == 1 ? FontStyleBold : FontStyleRegular), cell,
                             StringFormat(h, v), fore);
            }
        caption(L"Fonts", 420, 270);
        int row = 0;
        for (int i = 0; i < platform::kFontCount; ++i) {
            const FontFamily f(platform::kFonts[i]);
            std::wstring name;
            // Widening byte by byte is right only for ASCII font names.
            for (char c : std::string(platform::kFonts[i])) name += wchar_t(c);
            name += f.IsAvailable() ? L"" : L" (system face)";
            g.DrawString(name.c_str(), 0, Font(f, 13), RectF(420, 288 + row * 18, 220, 18), StringFormat(), fore);
            ++row;
        }
        // row now equals the number of fonts, so this sample moves down by itself when a font is
        // added to the list.
        g.DrawString(L"Bold \u00E9\u00FC\u00DF \u2039\u203A\u2261 \U0001D400", 0, Font(family, 15, FontStyleBold),
                     RectF(420, 288 + row * 18 + 6, 220, 20), StringFormat(), accent);
        g.DrawString(L"Two lines\nof text", 0, Font(family, 12), RectF(420, 400, 220, 40), StringFormat(), dim);
        // The scale applies to everything drawn after it, so this part has to stay last. The
        // rectangle at (370, 140) lands at (462.5, 175), just below its caption at (460, 160).
        g.ScaleTransform(1.25f, 1.25f);
        GraphicsPath small;
        AddRoundedRectangle(small, 370, 140, 100, 50, 8);
        g.FillPath(accent, small);
        g.DrawString(L"x 1.25", 0, Font(family, 14, FontStyleBold), RectF(370, 140, 100, 50), StringFormat(1, 1),
                     SolidBrush(Color(0x10, 0x12, 0x11)));
    };
    qv::OffscreenWindow window(640, 480, events);
    window.paint();
    ASSERT_TRUE(window.writePng(path));
    const Picture card = qv::readPng(path);
    EXPECT_EQ(card.width, 640);
    // (50, 75) is above the half-transparent rectangle, which starts at y = 80, so only the opaque
    // yellow and the fully transparent white cover it.
    EXPECT_EQ(card.at(50, 75), Color(0xFF, 0xD0, 0x00)) << "the opaque rectangle";
    // This is the near/near cell, from (20, 288) to (144, 338). Its text sits at the top, so row
    // 330 shows plain background.
    EXPECT_EQ(card.at(80, 330), Color(0x2E, 0x32, 0x34)) << "a cell of the alignment grid";
}
