// A recording DrumHost over a real engine, and a panel in an offscreen window driven as a window would.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/drums.h"
#include "panel/drum_host.h"
#include "panel/drum_panel_impl.h"
#include "platform/offscreen_window.h"

namespace qv::paneltest {

// Everything the panel asks of its host, in order.
struct HostCall {
    enum Kind { Begin, Edit, End, State, KitChanged, Resized, Menu, PianoRoll } kind;
    int index = -1;
    float value = 0;
};

class TestHost : public DrumHost {
public:
    TestHost();
    Drums& drums() override { return *engine; }
    void beginEdit(int index) override { calls.push_back({HostCall::Begin, index}); }
    // Sets the engine as the host adapters do and records the position.
    void edit(int index, float position) override;
    void endEdit(int index) override { calls.push_back({HostCall::End, index}); }
    void stateChanged() override { calls.push_back({HostCall::State}); }
    void kitChanged() override { calls.push_back({HostCall::KitChanged}); }
    void resized(int w, int h) override { calls.push_back({HostCall::Resized, w, float(h)}); }
    bool insideHX() const override { return hx; }
    bool paramMenu(int index, PanelWindow& window, int x, int y) override;
    bool toPianoRoll() override {
        calls.push_back({HostCall::PianoRoll});
        return true;
    }
    int outputs() const override { return outs; }
    bool standalone() const override { return alone; }
    void appMenu(std::vector<MenuItem>& items) override { items.insert(items.end(), appItems.begin(), appItems.end()); }
    void appPick(int id) override { appPicks.push_back(id); }

    int count(HostCall::Kind kind) const;
    std::vector<HostCall> of(HostCall::Kind kind) const;

    std::unique_ptr<Drums> engine;
    std::vector<HostCall> calls;
    bool hx = false, alone = false, offersMenu = false;
    int outs = 17;
    std::vector<MenuItem> appItems;  // what the app adds to the main menu
    std::vector<int> appPicks;
};

// A panel on factory kit 0 (House), in an offscreen window at scale 1 unless a test sets another.
class PanelTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Opens (again) a panel over the host; the old one is destroyed.
    void open();

    // Events in panel units, turned into view points as the window would send them.
    void down(float x, float y, bool shift = false, bool ctrl = false, bool twice = false);
    void move(float x, float y, bool shift = false);
    void up();
    void right(float x, float y);
    void wheel(float x, float y, float delta, bool shift = false);
    void click(float x, float y) { down(x, y), up(); }
    void pressBox(int b);
    void drag(int ctl, float dy, bool shift = false);
    // The centre of a control's hit box and of a fixed box.
    float cx(int ctl) const;
    float cy(int ctl) const;
    // The control of the current tab bound to this target and field; -1 when none.
    int ctlOf(DrumPanelImpl::Target target, int field) const;
    void showTab(int tabBox) { pressBox(tabBox); }
    void selectPad(int pad);

    OffscreenWindow& window() { return static_cast<OffscreenWindow&>(panel->view()); }
    // A copy of the live kit, and edits of it as a host or another part of the system makes them.
    Kit kit() const;
    void setPad(int pad, int field, float value);
    void setLayer(int pad, int layer, int field, float value);
    void setMaster(int field, float value);
    void setPadName(int pad, const char* name);
    // Plays a pad through the engine (one short render), as a note from the host would.
    void hit(int pad);
    // Renders the engine for n frames (the main pair) and returns the peak.
    float render(int frames);

    TestHost host;
    DrumPanelImpl* panel = nullptr;
    float scale = 1.0f;
};

}  // namespace qv::paneltest
