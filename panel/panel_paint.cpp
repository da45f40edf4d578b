// Painting the panel: placeholder backdrop.
#include "panel/drum_panel_impl.h"

namespace qv {

Area DrumPanelImpl::onPaint(Gdiplus::Graphics& g, bool full) { return paint(g, full); }

Area DrumPanelImpl::paint(Gdiplus::Graphics& g, bool full) {
    (void)full;
    const float s = panelScale();
    g.ScaleTransform(s, s);
    g.FillVerticalGradient({0, 0, 1040, 708}, {0x3E, 0x42, 0x45}, {0x26, 0x29, 0x2B});
    fullRepaint = false;
    damage.clear();
    return {0, 0, panelWidth(), panelHeight()};
}

}  // namespace qv
