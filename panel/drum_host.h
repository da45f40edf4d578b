// DrumHost: the editor panel's view of whatever hosts it (a plugin host, an LV2 host or the standalone app).
#pragma once

#include <vector>

namespace qv {

class Drums;
class PanelWindow;
struct MenuItem;

// The panel holds one DrumHost and never talks to a host directly. All operations run on the
// panel's (main) thread.
class DrumHost {
public:
    virtual ~DrumHost() = default;

    // The engine the panel edits.
    virtual Drums& drums() = 0;
    // Brackets a gesture on parameter `index` (a knob drag), for hosts that record them.
    virtual void beginEdit(int index) { (void)index; }
    // Sets host parameter `index` from a knob position 0..1 and reports it to the host.
    virtual void edit(int index, float position) = 0;
    virtual void endEdit(int index) { (void)index; }
    // The saved state changed in a way no parameter shows (names, layers, grooves).
    virtual void stateChanged() = 0;
    // The whole kit was replaced: every parameter and the note names may differ.
    virtual void kitChanged() = 0;
    // The panel took a new size in points.
    virtual void resized(int width, int height) = 0;
    // True inside the plugin host that offers a piano roll and parameter menus.
    virtual bool insideHX() const = 0;
    // Offers the host's menu for parameter `index` at (x, y) in `window`; false when the host
    // has none, so the panel shows its own.
    virtual bool paramMenu(int index, PanelWindow& window, int x, int y) = 0;
    // Puts the current groove into the host's piano roll; false when nothing was sent.
    virtual bool toPianoRoll() = 0;
    // Stereo output pairs the engine renders for this host: the main pair and 16 extra pairs.
    virtual int outputs() const { return 17; }
    // True when no host menu exists and the panel runs in its own application window.
    virtual bool standalone() const { return false; }
    // Entries the application adds to the panel's main menu, and the pick of one of them.
    virtual void appMenu(std::vector<MenuItem>& items) { (void)items; }
    virtual void appPick(int id) { (void)id; }
    // Every tick of the panel's 30 Hz timer, which keeps firing while a menu, dialog or message
    // box of the panel waits: a host's own periodic work (device checks) goes on meanwhile.
    virtual void tick() {}
};

}  // namespace qv
