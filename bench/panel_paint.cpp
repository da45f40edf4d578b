// How long the editor panel takes to repaint: everything, and one knob changed by the host, at three scales.
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>

#include "engine/drums.h"
#include "kit/factory_kits.h"
#include "groove/library.h"
#include "panel/drum_host.h"
#include "panel/drum_panel_impl.h"
#include "platform/offscreen_window.h"

namespace {

class BenchHost : public qv::DrumHost {
public:
    BenchHost() {
        const auto house = std::make_unique<qv::Kit>(qv::factoryKit(0));
        qv::switchKit(engine, *house);
    }
    qv::Drums& drums() override { return engine; }
    void edit(int index, float position) override { engine.set(index, position); }
    void stateChanged() override {}
    void kitChanged() override {}
    void resized(int, int) override {}
    bool insideHX() const override { return false; }
    bool paramMenu(int, qv::PanelWindow&, int, int) override { return false; }
    bool toPianoRoll() override { return false; }
    qv::Drums engine;
};

struct Panel {
    explicit Panel(float scale) {
        qv::setPanelScale(scale);
        panel = static_cast<qv::DrumPanelImpl*>(qv::DrumPanel::createOffscreen(host));
        panel->useGroove(qv::firstGrooveOfStyle(0));
        panel->onTimer();  // the waveform
        window().paint();
    }
    ~Panel() { panel->destroy(); }
    qv::OffscreenWindow& window() { return static_cast<qv::OffscreenWindow&>(panel->view()); }
    BenchHost host;
    qv::DrumPanelImpl* panel;
};

void FullRepaint(benchmark::State& state) {
    Panel p(static_cast<float>(state.range(0)) / 100);
    for (auto _ : state) p.window().paint();
}

// The host automates pad A1's Level: the poll damages the QUICK tab's Volume knob (control 6)
// and the window repaints only that.
void OneKnobRepaint(benchmark::State& state) {
    Panel p(static_cast<float>(state.range(0)) / 100);
    float position = 0.2f;
    for (auto _ : state) {
        position = position > 0.8f ? 0.2f : position + 0.01f;
        p.host.engine.set(16, position);
        p.panel->hurt(p.panel->ctls[6].cell);
        p.panel->show();
        p.window().paintDamage();
    }
}

BENCHMARK(FullRepaint)->Arg(100)->Arg(150)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(OneKnobRepaint)->Arg(100)->Arg(150)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
