// Lv2DrumHost: the editor panel's host inside an LV2 UI; edits become port writes with touch gestures.
#pragma once

#include <lv2/ui/ui.h>

#include <cstdint>

#include "kit/params.h"
#include "panel/drum_host.h"

namespace qv {
class DrumPanel;
}

namespace qv::lv2 {

class Lv2Drums;

// What the host gave the UI when it created it.
struct UiHostFeatures {
    LV2UI_Write_Function write = nullptr;
    LV2UI_Controller controller = nullptr;
    const LV2UI_Resize* resize = nullptr;  // null: the host cannot be asked to resize
    const LV2UI_Touch* touch = nullptr;    // null: the host records no gestures
};

// Every operation runs on the UI thread, which the host also uses for port events and idle.
class Lv2DrumHost : public DrumHost {
public:
    Lv2DrumHost(Lv2Drums& instance, const UiHostFeatures& features);
    ~Lv2DrumHost() override;

    // Opens the panel inside `parent` (an X window id; null for a top-level window) and tells
    // the host its size. False when no panel could be made.
    bool open(void* parent);
    // The panel's X window, the widget the host embeds.
    void* widget() const;
    // The host's idle callback: the panel's events and timer, and ports that a kit replaced
    // behind the editor's back (a program change, a restored state). Non-zero asks to close.
    int idle();
    // The host's value of a control port changed (a port event).
    void portEvent(uint32_t port, float value);

    Drums& drums() override;
    void beginEdit(int index) override;
    void edit(int index, float position) override;
    void endEdit(int index) override;
    void stateChanged() override;
    void kitChanged() override;
    void resized(int width, int height) override;
    bool insideHX() const override { return false; }
    bool paramMenu(int index, PanelWindow& window, int x, int y) override;
    bool toPianoRoll() override { return false; }

private:
    void writePort(int index, float portValue);
    // Writes every control port whose host value no longer shows the engine's.
    void syncPorts();

    Lv2Drums& instance_;
    UiHostFeatures features_;
    DrumPanel* panel_ = nullptr;
    int32_t kitSerial_ = 0;
    // The value the host holds for each control port, as the UI last heard or wrote it.
    float hostValues_[kParamCount];
};

}  // namespace qv::lv2
