// A PanelEvents receiver for tests: records every call and lets a test act inside paint, timer and clicks.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/panel_window.h"

namespace qv::test {

struct Down {
    float x, y;
    bool shift, command, doubleClick;
};
struct Wheel {
    float x, y, delta;
    bool shift;
};

class RecordingEvents : public PanelEvents {
public:
    std::function<void(Gdiplus::Graphics&)> paint;  // what onPaint draws
    std::function<void(int tick)> timer;            // called on every tick with its number
    std::function<void(const Down&)> down;          // called after a press is recorded
    std::function<void(bool)> typed;

    std::vector<Down> downs;
    std::vector<std::pair<float, float>> moves, rights;
    std::vector<Wheel> wheels;
    std::vector<std::string> drops;
    std::vector<bool> typings;
    std::vector<int> searchKeys;
    std::vector<bool> fulls;  // the full flag of every paint
    int ups = 0, leaves = 0, ticks = 0, paints = 0;

    Area onPaint(Gdiplus::Graphics& g, bool full) override {
        ++paints;
        fulls.push_back(full);
        if (paint) paint(g);
        return {};
    }
    void onTimer() override {
        ++ticks;
        if (timer) timer(ticks);
    }
    void onDown(float x, float y, bool shift, bool command, bool doubleClick) override {
        downs.push_back({x, y, shift, command, doubleClick});
        if (down) down(downs.back());
    }
    void onMove(float x, float y, bool) override { moves.emplace_back(x, y); }
    void onUp() override { ++ups; }
    void onLeave() override { ++leaves; }
    void onRight(float x, float y) override { rights.emplace_back(x, y); }
    void onWheel(float x, float y, float delta, bool shift) override { wheels.push_back({x, y, delta, shift}); }
    void onDrop(const std::string& path) override { drops.push_back(path); }
    void onTyped(bool accepted) override {
        typings.push_back(accepted);
        if (typed) typed(accepted);
    }
    void onSearchKey(int key) override { searchKeys.push_back(key); }
};

}  // namespace qv::test
