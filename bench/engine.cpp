// Real-time factors of whole engines: a busy kit with every stage on, and an idle engine.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/drums.h"
#include "engine/factory_kits.h"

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

// Every effect on: House with each used pad's chain fully engaged, in the Big state.
std::unique_ptr<qv::Drums> busyEngine() {
    auto drums = std::make_unique<qv::Drums>();
    drums->setSampleRate(kRate);
    qv::switchKit(*drums, qv::factoryKit(0));
    drums->set(qv::kFxParam, 1.0f);
    qv::Kit& kit = drums->kit;
    kit.master[qv::MasterField::Compressor] = 0.6f;
    kit.master[qv::MasterField::Tape] = 0.5f;
    kit.master[qv::MasterField::Glue] = 0.5f;
    kit.master[qv::MasterField::DelayLevel] = 0.6f;
    for (int p = 0; p < 32; ++p) {
        qv::PadFx& fx = kit.pads[p].fx;
        fx[qv::PadField::Filter] = 1;
        fx[qv::PadField::Cutoff] = 6000;
        fx[qv::PadField::Grit] = p % 3;
        fx[qv::PadField::GritAmount] = 0.3f;
        fx[qv::PadField::Punch] = 0.4f;
        fx[qv::PadField::Sustain] = 0.2f;
        fx[qv::PadField::Low] = 2;
        fx[qv::PadField::Mid] = -2;
        fx[qv::PadField::High] = 3;
        fx[qv::PadField::Reverb] = 0.3f;
        fx[qv::PadField::Delay] = 0.2f;
        fx[qv::PadField::Choke] = 0;
    }
    return drums;
}

void BM_BusyKit32Voices(benchmark::State& state) {
    auto drums = busyEngine();
    Host host;
    long frames = 0;
    int call = 0;
    for (auto _ : state) {
        // Keep all 32 voices sounding: one hit on every used pad each quarter second.
        if (call % 24 == 0)
            for (int p = 0; p < 32; ++p) drums->postNoteOn(p, 0.9f, false);
        drums->render(host.outputs.data(), qv::kMaxPairs, kHostBlock);
        frames += kHostBlock;
        ++call;
    }
    int active = 0;
    for (const qv::Voice& voice : drums->voices) active += voice.active;
    state.counters["voices"] = active;
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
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
