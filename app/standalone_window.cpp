// The app's top-level window: the status line under the panel, Space for the groove, and the timer that drives the app.
#include "app/standalone_app.h"

namespace qv::app {

namespace {

constexpr Gdiplus::Color kPlainBack(34, 36, 40);
constexpr Gdiplus::Color kProblemBack(150, 38, 30);
constexpr Gdiplus::Color kText(214, 216, 220);
constexpr Gdiplus::Color kPlaceholder(26, 27, 30);

}  // namespace

Area AppWindowEvents::onPaint(Gdiplus::Graphics& g, bool) {
    const int width = app_.windowWidth();
    const int top = app_.panelHeight();
    // Until the panel covers it, the panel's place is plain.
    g.FillRectangle(Gdiplus::SolidBrush(kPlaceholder), 0, 0, float(width), float(top));
    const StatusLine& status = app_.status();
    const float height = 24;
    g.FillRectangle(Gdiplus::SolidBrush(status.problem ? kProblemBack : kPlainBack), 0, float(top), float(width), height);
    const Gdiplus::Font font(Gdiplus::FontFamily::GenericSansSerif(), 12);
    g.DrawString(status.text.c_str(), -1, font, Gdiplus::RectF(10, float(top), float(width - 20), height),
                 Gdiplus::StringFormat(Gdiplus::StringAlignmentNear, Gdiplus::StringAlignmentCenter),
                 Gdiplus::SolidBrush(kText));
    return {0, 0, width, top + int(height)};
}

void AppWindowEvents::onTimer() { app_.tick(); }

void AppWindowEvents::onKey(uint32_t character, bool shift, bool command) {
    if (character == ' ' && !shift && !command) app_.toggleGroove();
}

}  // namespace qv::app
