// DrumPanel: the editor panel as a host creates, embeds, drives and closes it; the panel's process-wide look.
#pragma once

namespace qv {

class DrumHost;
class PanelWindow;

// The panel a host holds. Everything here runs on the host's main (user-interface) thread; the
// panel never touches the audio thread except through the engine's lock-free paths.
class DrumPanel {
public:
    virtual ~DrumPanel() = default;
    // The native view to embed: the panel's X window id (null for an offscreen panel).
    virtual void* window() const = 0;
    // Ends typing without accepting it, closes the window and deletes the panel.
    virtual void destroy() = 0;
    // Handles the window's pending events, fires the 30 Hz timer when it is due and paints.
    // Never blocks; a host calls it from its idle callback or its own event loop, at least
    // every idleTimeout() of view() milliseconds for a steady timer.
    virtual void idle() = 0;
    // The window the panel lives in, for event loops: eventFd(), idleTimeout(), closeRequested().
    virtual PanelWindow& view() = 0;

    // Opens a panel for `host` inside `parent` (an X window id; null makes a top-level window)
    // at panelWidth() x panelHeight() view points. Without an X display it paints offscreen.
    static DrumPanel* create(void* parent, DrumHost& host);
    // A panel painting into an offscreen window (an OffscreenWindow behind view()).
    static DrumPanel* createOffscreen(DrumHost& host);
};

// The panel measures 1040 x 708 panel units; its view is that times the panel scale.
constexpr int kPanelUnitsWide = 1040;
constexpr int kPanelUnitsHigh = 708;

// The process-wide panel scale (1.0 .. 2.0): the "Scale" setting, or the display's default,
// read once on first use.
float panelScale();
// Sets the scale for panels opened from now on (clamped to 1.0 .. 2.0); does not store it.
void setPanelScale(float scale);
// The view size at the current scale: round(1040 x s) by round(708 x s) points.
int panelWidth();
int panelHeight();

// The process-wide colour scheme: 0 Classic, 1 Light, 2 Dark; the "Skin" setting read once.
int panelSkin();
// Sets the colour scheme (clamped to 0..2) for every following paint; does not store it.
void setPanelSkin(int skin);

}  // namespace qv
