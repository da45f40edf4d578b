// Pictures of the panel without a screen: a kit drawn through an offscreen window into PNG bytes.
#pragma once

#include <string>
#include <vector>

#include "kit/kit.h"

namespace qv {

struct PanelPicture {
    int tab = 3;          // 0 SOUND, 1 PAD, 2 MASTER, 3 QUICK, 4 FLAIR
    int pad = 0;          // the selected pad 0..63 (its bank is shown)
    int skin = 0;         // 0 Classic, 1 Light, 2 Dark
    int scalePercent = 100;
    int grooveId = -1;    // a groove to show in the strip; -1 for none
};

// Main thread: the panel as a person would see it with `kit` loaded (a host outside HX Studio,
// not the standalone app, the waveform of the selected pad drawn), as PNG bytes; empty when it
// cannot be encoded. Sets the process-wide scale and skin to the picture's.
std::vector<unsigned char> drawPanelPicture(const Kit& kit, const PanelPicture& picture);

}  // namespace qv
