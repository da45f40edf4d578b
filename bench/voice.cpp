// Cost of one voice of each model per second of audio, as a real-time factor, at 44.1 and 48 kHz,
// of the Analog hit with each part of the voice (noise, click, clap, drive, attack) on its own,
// and of the hits whose band-limiting oversamples.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "dsp/denormals.h"
#include "voices/voice.h"
#include "sounds.h"

namespace {

using qv::bench::hitOf;
using qv::bench::worstCymbal;

// One iteration: start the voice and render one second in 64-sample engine sub-blocks.
void renderSecond(benchmark::State& state, const qv::Sound& sound) {
    const auto rate = static_cast<float>(state.range(0));
    qv::DenormalScope flush;  // as on the engine's audio thread
    qv::Voice voice;
    voice.prepare(rate);
    constexpr int kBlock = 64;
    float out[kBlock] = {};
    const int blocks = static_cast<int>(rate) / kBlock;
    uint32_t serial = 1;
    for (auto _ : state) {
        voice.start(sound, 1, 0, 0, serial, serial);
        ++serial;
        for (int b = 0; b < blocks; ++b) {
            voice.gridPoint();  // a 64-sample block is one cell of the engine's grid
            voice.render(out, kBlock);
            benchmark::DoNotOptimize(out);
        }
        benchmark::ClobberMemory();
        if (!voice.active()) state.SkipWithError("voice ended before the second was over");
    }
    // Seconds of audio per second of processing: how many such voices one core runs in real time.
    state.counters["realtime"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void model(benchmark::State& state) { renderSecond(state, hitOf(static_cast<int>(state.range(1)))); }
void cymbalWorstCase(benchmark::State& state) { renderSecond(state, worstCymbal()); }
void fmOversampled(benchmark::State& state) { renderSecond(state, qv::bench::oversampledFm()); }
void driveOversampled(benchmark::State& state) { renderSecond(state, qv::bench::oversampledDrive()); }

// The Analog hit with one part of the voice at a time: 0 the body alone, 1 with its noise part,
// 2 with its click, 3 with the clap as its noise, 4 with drive, 5 with a four-second attack,
// 6 the body as a plain sine (no Character), 7 the body with no pitch sweep, 8 with a drive
// light enough to run at the rate.
qv::Sound analogPart(int part) {
    using F = qv::LayerField;
    qv::Sound s = hitOf(qv::Model::Analog);
    if (part == 6) s[F::Char] = 0;
    if (part == 7) s[F::Pitch] = 0;
    s[F::Noise] = part == 1 || part == 3 ? 0.3f : 0.0f;
    s[F::NoiseDecay] = 1;
    s[F::NoiseType] = part == 3 ? 3.0f : 1.0f;
    s[F::Snap] = part == 2 ? 0.4f : 0.0f;
    s[F::Drive] = part == 4 ? 0.5f : part == 8 ? 0.2f : 0.0f;
    s[F::Attack] = part == 5 ? 4.0f : 0.0f;
    return s;
}
void voicePart(benchmark::State& state) { renderSecond(state, analogPart(static_cast<int>(state.range(1)))); }

void modelArguments(benchmark::internal::Benchmark* b) {
    b->ArgNames({"rate", "model"});
    for (int rate : {44100, 48000})
        for (int m = 0; m < qv::kModelCount; ++m) b->Args({rate, m});
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(model)->Apply(modelArguments);
BENCHMARK(voicePart)->ArgNames({"rate", "part"})->ArgsProduct({{48000}, {0, 1, 2, 3, 4, 5, 6, 7, 8}})->Unit(benchmark::kMillisecond);
BENCHMARK(cymbalWorstCase)->ArgName("rate")->Arg(44100)->Arg(48000)->Arg(96000)->Unit(benchmark::kMillisecond);
BENCHMARK(fmOversampled)->ArgName("rate")->Arg(44100)->Arg(48000)->Unit(benchmark::kMillisecond);
BENCHMARK(driveOversampled)->ArgName("rate")->Arg(44100)->Arg(48000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
