// The command-line render's speed: 32 bars of the busiest "Busy" groove, of the densest groove of the
// library and of "House Main", each with its kit in the Big state at 48 kHz.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "app/cli_render.h"
#include "groove/library.h"
#include "groove/reader.h"
#include "kit/factory_kits.h"

namespace {

// The "Busy" groove with the most hits in its own kit; "House Main" while the library has no "Busy" groove.
int busiestBusyGroove() {
    auto pattern = std::make_unique<qv::Pattern>();
    int best = 0, bestHits = -1;
    for (const qv::GrooveRecord& record : qv::factoryGrooves()) {
        if (record.variation == nullptr || std::strcmp(record.variation, "Busy") != 0) continue;
        const qv::Kit kit = qv::factoryKit(record.style);
        qv::readGroove(record.id, *pattern, 1, qv::kOwnSetting, qv::kOwnSetting, nullptr, kit.padMask());
        if (pattern->count > bestHits) {
            bestHits = pattern->count;
            best = record.id;
        }
    }
    return best;
}

// The groove with the most hits a step in its own kit, over the whole library.
int densestGroove() {
    auto pattern = std::make_unique<qv::Pattern>();
    int best = 0;
    double bestDensity = -1;
    for (const qv::GrooveRecord& record : qv::factoryGrooves()) {
        const qv::Kit kit = qv::factoryKit(record.style);
        qv::readGroove(record.id, *pattern, 1, qv::kOwnSetting, qv::kOwnSetting, nullptr, kit.padMask());
        const double density = static_cast<double>(pattern->count) / std::max(pattern->steps, 1);
        if (density > bestDensity) {
            bestDensity = density;
            best = record.id;
        }
    }
    return best;
}

qv::RenderPlan planFor(int grooveId) {
    qv::RenderPlan plan;
    const qv::GrooveRecord* record = qv::findGroove(grooveId);
    const int style = record != nullptr ? record->style : 0;
    plan.kit = qv::factoryKit(style);
    plan.sampleRate = 48000;
    plan.fxState = 3;  // Big
    plan.grooveId = grooveId;
    plan.tempo = record != nullptr ? record->tempo : 120;
    plan.playFrames = qv::framesOfSteps(32 * 16, plan.tempo, plan.sampleRate);
    return plan;
}

// Reports the real-time factor: seconds of audio written per second of wall time, on one core.
void renderGroove(benchmark::State& state, int grooveId) {
    const qv::RenderPlan plan = planFor(grooveId);
    const qv::GrooveRecord* record = qv::findGroove(grooveId);
    state.SetLabel(record != nullptr ? record->name : "none");
    double audioSeconds = 0;
    for (auto _ : state) {
        const qv::RenderResult result = qv::renderPlan(plan);
        audioSeconds += static_cast<double>(result.samples.size() / 2) / plan.sampleRate;
        benchmark::DoNotOptimize(result.samples.data());
    }
    state.counters["realtime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
}

void busiestBusyGrooveBig(benchmark::State& state) { renderGroove(state, busiestBusyGroove()); }
BENCHMARK(busiestBusyGrooveBig)->Unit(benchmark::kMillisecond)->UseRealTime();

void densestGrooveBig(benchmark::State& state) { renderGroove(state, densestGroove()); }
BENCHMARK(densestGrooveBig)->Unit(benchmark::kMillisecond)->UseRealTime();

void houseMainBig(benchmark::State& state) { renderGroove(state, 0); }
BENCHMARK(houseMainBig)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
