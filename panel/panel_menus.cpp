// Entry points of the panel's menus and drag-outs: kit browser, pad, layer, routing, main and groove menus.
//
// Each is the one place its menu is built and acted on. Until a menu is built here its button
// does nothing else, so a click can never change the kit by surprise.
#include "panel/drum_panel_impl.h"

namespace qv {

// Main thread: the kit browser below the kit name box.
void DrumPanelImpl::kitMenu() {}

// Main thread: the menu of the selected pad, at (x, y) in view points.
void DrumPanelImpl::padMenu(float x, float y) {
    (void)x;
    (void)y;
}

// Main thread: the menu of the selected layer, at (x, y) in view points.
void DrumPanelImpl::layerMenu(float x, float y) {
    (void)x;
    (void)y;
}

// Main thread: where the pads play (mixer tracks or outputs), below the routing button.
void DrumPanelImpl::sendMenu() {}

// Main thread: looks, sizes, undo, note maps and export, below the menu button.
void DrumPanelImpl::mainMenu() {}

// Main thread: every factory groove, speed, swing and feel, below the groove name.
void DrumPanelImpl::grooveMenu() {}

// Main thread: a dropped or opened pack, kit or sound file.
void DrumPanelImpl::openFile(const std::string& path, bool install) {
    (void)path;
    (void)install;
}

// Main thread: the selected pad's hit dragged out as a WAV file.
void DrumPanelImpl::dragOut() {}

// Main thread: the groove dragged out as a MIDI file.
void DrumPanelImpl::dragGroove() {}

}  // namespace qv
