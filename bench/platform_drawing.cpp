// How long one full paint of a panel-sized scene takes through the drawing layer (offscreen).
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "platform/offscreen_window.h"
#include "platform/services.h"

namespace {

using namespace Gdiplus;

// About what the editor panel draws in a full repaint: gradient, plates, pads, knobs, texts.
class PanelScene : public qv::PanelEvents {
public:
    // The font family is built once here, but onPaint makes its Font objects at each text, so
    // their cost is part of every paint.
    explicit PanelScene(float scale) : scale_(scale), family_(platform::kFonts[3]) {}
    qv::Area onPaint(Graphics& g, bool) override {
        // Everything below uses unscaled coordinates on a 1040 by 708 panel; this transform fits
        // them to the window, which is created at the scaled size.
        g.ScaleTransform(scale_, scale_);
        g.FillVerticalGradient(RectF(0, 0, 1040, 708), Color(0x3E, 0x42, 0x45), Color(0x26, 0x29, 0x2B));
        const SolidBrush plate(Color(0x1C, 0x1F, 0x20)), accent(Color(0xFF, 0xD0, 0x00)), fore(Color(0xF4, 0xF6, 0xF4));
        const Pen edge(Color(0x54, 0x5A, 0x5C), 1);
        // Three rows of eight plates: i = 10 is column 2, row 1, at x 266, y 110.
        for (int i = 0; i < 24; ++i) {
            // A new path for each plate, so that earlier outlines are not drawn again.
            GraphicsPath path;
            AddRoundedRectangle(path, 10 + (i % 8) * 128, 70 + (i / 8) * 40, 120, 34, 6);
            g.FillPath(plate, path);
            g.DrawPath(edge, path);
            g.DrawString(L"Button", 0, Font(family_, 14, FontStyleBold), RectF(10 + (i % 8) * 128, 70 + (i / 8) * 40, 120, 34),
                         StringFormat(1, 1), fore);
        }
        // A four by four grid: pad 6 is column 2, row 1, at x 240, y 310.
        for (int pad = 0; pad < 16; ++pad) {
            const float x = 20 + (pad % 4) * 110, y = 200 + (pad / 4) * 110;
            // The corners lie 0.2618 radians (15 degrees) apart, so 24 of them close a near circle
            // of radius 44.
            PointF shape[24];
            for (int k = 0; k < 24; ++k)
                shape[k] = {x + 50 + 44 * std::cos(k * 0.2618f), y + 50 + 44 * std::sin(k * 0.2618f)};
            g.FillPolygon(accent, shape, 24);
            g.DrawString(L"Kick \u2039A\u203A", 0, Font(family_, 12), RectF(x, y + 80, 100, 20), StringFormat(1, 1), fore);
        }
        // Three rows of seven: knob 9 is column 2, row 1, at x 645, y 294.
        for (int knob = 0; knob < 21; ++knob) {
            const float x = 495 + (knob % 7) * 75, y = 158 + (knob / 7) * 136;
            g.FillEllipse(plate, x + 10, y + 20, 52, 52);
            g.DrawArc(Pen(Color(0x48, 0x4E, 0x50), 4), x + 6, y + 16, 60, 60, 135, 270);
            // Drawn after the 270 degree track and on the same circle, so it covers the first 160
            // degrees of it. The pointer line starts at their common centre, x + 36, y + 46.
            g.DrawArc(Pen(Color(0xFF, 0xD0, 0x00), 4), x + 6, y + 16, 60, 60, 135, 160);
            g.DrawLine(Pen(Color(0xF4, 0xF6, 0xF4), 2.2f), x + 36, y + 46, x + 50, y + 30);
            g.DrawString(L"Decay", 0, Font(family_, 12.5f, FontStyleBold), RectF(x, y + 84, 72, 16), StringFormat(1, 0), fore);
            g.DrawString(L"0.42 s", 0, Font(family_, 12.5f), RectF(x, y + 102, 72, 16), StringFormat(1, 0), fore);
        }
        PointF wave[400];
        // A sine that dies away around y = 650: its envelope is 30 at the left and about 11 at i =
        // 100.
        for (int i = 0; i < 400; ++i) wave[i] = {600 + i * 1.0f, 650 + 30 * std::sin(i * 0.1f) * std::exp(-i * 0.01f)};
        g.DrawLines(Pen(Color(0xFF, 0xD0, 0x00), 1.5f), wave, 400);
        g.DrawString(L"Click a pad to hear it.\nDrag up or down on a knob.", 0, Font(family_, 13), RectF(20, 660, 500, 40),
                     StringFormat(), fore);
        return {};
    }
    // The scene only paints, so the other events do nothing.
    void onTimer() override {}
    void onDown(float, float, bool, bool, bool) override {}
    void onMove(float, float, bool) override {}
    void onUp() override {}
    void onLeave() override {}
    void onRight(float, float) override {}
    void onWheel(float, float, float, bool) override {}
    void onDrop(const std::string&) override {}
    void onTyped(bool) override {}

private:
    float scale_;
    FontFamily family_;
};

void FullPanelPaint(benchmark::State& state) {
    // The argument is a percentage: 150 gives a scale of 1.5 and a window of 1560 by 1062.
    const float scale = float(state.range(0)) / 100.0f;
    PanelScene scene(scale);
    // The scene is declared before the window it is passed to, so it is destroyed after it.
    qv::OffscreenWindow window(int(std::lround(1040 * scale)), int(std::lround(708 * scale)), scene);
    for (auto _ : state) window.paint();
    state.SetLabel("scale " + std::to_string(state.range(0)) + "%");
}
BENCHMARK(FullPanelPaint)->Arg(100)->Arg(150)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
