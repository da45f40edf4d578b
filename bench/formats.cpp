// Speed of the stored formats: kit bytes, kit text and the state blob, each way.
#include <benchmark/benchmark.h>

#include <memory>

#include "engine/drums.h"
#include "kit/factory_kits.h"
#include "library/kit_record.h"
#include "library/kit_text.h"
#include "library/state_blob.h"

namespace {

// The conversions are timed on factory kit 0. Each benchmark prepares its input before the loop,
// so a one-way benchmark measures a single conversion, and the loading ones take their input from
// the matching save function. The round trips put both directions inside the loop. Results go
// through DoNotOptimize, which keeps the compiler from dropping a call whose result is otherwise
// unused.
void SaveKitBytes(benchmark::State& state) {
    const qv::Kit kit = qv::factoryKit(0);
    for (auto _ : state) benchmark::DoNotOptimize(qv::saveKitBytes(kit));
}
BENCHMARK(SaveKitBytes);

void LoadKitBytes(benchmark::State& state) {
    const auto bytes = qv::saveKitBytes(qv::factoryKit(0));
    // One target serves every iteration, so building a Kit is not part of the time.
    qv::Kit kit;
    for (auto _ : state) benchmark::DoNotOptimize(qv::loadKitBytes(kit, bytes.data(), bytes.size()));
}
BENCHMARK(LoadKitBytes);

void KitToText(benchmark::State& state) {
    const qv::Kit kit = qv::factoryKit(0);
    for (auto _ : state) benchmark::DoNotOptimize(qv::kitToText(kit));
}
BENCHMARK(KitToText);

void KitFromText(benchmark::State& state) {
    const std::string text = qv::kitToText(qv::factoryKit(0));
    qv::Kit kit;
    for (auto _ : state) benchmark::DoNotOptimize(qv::kitFromText(text, kit));
}
BENCHMARK(KitFromText);

// Kit text both ways, as a copy and paste does.
void KitTextRoundTrip(benchmark::State& state) {
    const qv::Kit kit = qv::factoryKit(0);
    qv::Kit back;
    for (auto _ : state) benchmark::DoNotOptimize(qv::kitFromText(qv::kitToText(kit), back));
}
BENCHMARK(KitTextRoundTrip);

void SaveState(benchmark::State& state) {
    auto drums = std::make_unique<qv::Drums>();
    drums->replaceKit(qv::factoryKit(0));
    for (auto _ : state) benchmark::DoNotOptimize(qv::saveState(*drums));
}
BENCHMARK(SaveState);

void LoadState(benchmark::State& state) {
    auto drums = std::make_unique<qv::Drums>();
    drums->replaceKit(qv::factoryKit(0));
    // The blob comes from the same engine that loads it below, and is made once, outside the
    // timing.
    const auto blob = qv::saveState(*drums);
    for (auto _ : state) benchmark::DoNotOptimize(qv::loadState(*drums, blob.data(), blob.size()));
}
BENCHMARK(LoadState);

// The host saving a project and opening it again.
void StateRoundTrip(benchmark::State& state) {
    auto drums = std::make_unique<qv::Drums>();
    qv::switchKit(*drums, qv::factoryKit(0));
    for (auto _ : state) {
        // Made anew in each pass, so creating and releasing the blob counts too. The load below
        // writes into the engine that the next pass saves.
        const auto blob = qv::saveState(*drums);
        benchmark::DoNotOptimize(qv::loadState(*drums, blob.data(), blob.size()));
    }
}
BENCHMARK(StateRoundTrip);

}  // namespace

BENCHMARK_MAIN();
