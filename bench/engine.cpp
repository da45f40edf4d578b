// Real-time factors at 48000 Hz of whole engines: 32 voices of each model, busy kits with every
// effect on (with all pads hit, and with each factory kit's densest groove), and an idle engine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/drums.h"
#include "groove/library.h"
#include "groove/reader.h"
#include "kit/factory_kits.h"
#include "sounds.h"
#include "tests/engine/drums_probe.h"

namespace {

constexpr float kRate = 48000;
constexpr int kHostBlock = 512;

struct Host {
    std::vector<float> buffers = std::vector<float>(2 * qv::kMaxPairs * kHostBlock);
    std::vector<float*> outputs;
    Host() {
        for (int c = 0; c < 2 * qv::kMaxPairs; ++c) outputs.push_back(buffers.data() + c * kHostBlock);
    }
};

// Every effect on: a factory kit with each used pad's chain fully engaged (filter, grit, punch,
// EQ, both sends), in the Big state, with compressor, tape, glue, echo, Aggro's drive and the limiter.
std::unique_ptr<qv::Drums> busyEngine(int kitIndex = 0) {
    auto drums = std::make_unique<qv::Drums>();
    drums->setSampleRate(kRate);
    qv::switchKit(*drums, qv::factoryKit(kitIndex));
    drums->set(qv::kFxParam, 1.0f);
    const auto edited = std::make_unique<qv::Kit>();
    drums->copyKit(*edited);
    qv::Kit& kit = *edited;
    qv::bench::engageEveryEffect(kit);
    drums->replaceKit(kit);
    return drums;
}

// Renders the engine in host blocks, hitting `pads` pads (0..pads-1) every quarter second when
// asked, and reports the real-time factor and the voices sounding at the end.
void renderBlocks(benchmark::State& state, qv::Drums& drums, int pads) {
    Host host;
    long frames = 0;
    int call = 0;
    long voices = 0;
    for (auto _ : state) {
        if (pads > 0 && call % 24 == 0)
            for (int p = 0; p < pads; ++p) drums.postNoteOn(p, 0.9f, false);
        drums.render(host.outputs.data(), qv::kMaxPairs, kHostBlock);
        frames += kHostBlock;
        ++call;
        for (const qv::Voice& voice : qv::DrumsProbe::voices(drums)) voices += voice.active();
    }
    state.counters["voices"] = call > 0 ? static_cast<double>(voices) / call : 0.0;
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
}

// 32 voices of one model (model 11: the costliest cymbal): 32 plain pads of one layer each, all
// hit every quarter second, so that every voice of the pool sounds.
void BM_Engine32Voices(benchmark::State& state) {
    const int model = static_cast<int>(state.range(0));
    auto drums = std::make_unique<qv::Drums>();
    drums->setSampleRate(kRate);
    qv::Kit kit;
    for (int p = 0; p < 32; ++p) {
        kit.pads[p].layers[0] = model < qv::kModelCount ? qv::bench::hitOf(model) : qv::bench::worstCymbal();
        kit.pads[p].layers[0][qv::LayerField::Tune] *= 1 + 0.03f * static_cast<float>(p);
    }
    qv::switchKit(*drums, kit);
    renderBlocks(state, *drums, 32);
}
BENCHMARK(BM_Engine32Voices)->DenseRange(0, qv::kModelCount)->ArgName("model")->Unit(benchmark::kMicrosecond);

// A factory kit with every effect on playing its style's densest groove (flair on, every
// treatment but the pauses at full strength) at the groove's own tempo.
void BM_BusiestKitAndGroove(benchmark::State& state) {
    const int kitIndex = static_cast<int>(state.range(0));
    auto drums = busyEngine(kitIndex);
    qv::Flair flair;
    flair.on = 1;
    for (qv::FlairPart& part : flair.parts) part = {1, 16, 2, 1};
    flair.parts[qv::Flair::Pauses] = {0, 4, 2, 1};
    int densest = -1, mostHits = -1;
    float tempo = 120;
    qv::Pattern pattern;
    qv::Kit kit;
    drums->copyKit(kit);
    for (const qv::GrooveRecord& record : qv::factoryGrooves()) {
        if (record.style != kitIndex) continue;
        qv::readGroove(record.id, pattern, 1, qv::kOwnSetting, qv::kOwnSetting, &flair, kit.padMask());
        const float perStep = static_cast<float>(pattern.count) / static_cast<float>(std::max(pattern.steps, 1));
        if (perStep * 1000 > static_cast<float>(mostHits)) {
            mostHits = static_cast<int>(perStep * 1000);
            densest = record.id;
            tempo = record.tempo;
        }
    }
    qv::GrooveChoice choice;
    choice.grooveId = densest;
    choice.flair = flair;
    drums->setGroove(choice);
    drums->setTempo(tempo);
    drums->setOwnPlay(true);
    state.counters["hitsPerStep"] = static_cast<double>(mostHits) / 1000;
    state.counters["bpm"] = tempo;
    renderBlocks(state, *drums, 0);
}
BENCHMARK(BM_BusiestKitAndGroove)->DenseRange(0, qv::kFactoryKitCount - 1)->ArgName("kit")->Unit(benchmark::kMicrosecond);

// House with every effect on and all 32 pads hit every quarter second: the voice pool stays full.
void BM_BusyKit32Voices(benchmark::State& state) {
    auto drums = busyEngine();
    renderBlocks(state, *drums, 32);
}
BENCHMARK(BM_BusyKit32Voices)->Unit(benchmark::kMicrosecond);

void BM_IdleEngine(benchmark::State& state) {
    auto drums = busyEngine();
    Host host;
    for (int i = 0; i < 200; ++i) drums->render(host.outputs.data(), qv::kMaxPairs, kHostBlock);
    long frames = 0;
    for (auto _ : state) {
        drums->render(host.outputs.data(), qv::kMaxPairs, kHostBlock);
        frames += kHostBlock;
    }
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IdleEngine)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
