// Writing renders as WAV files: a minute of stereo noise to 24-bit bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "library/wav.h"

namespace {

// Times the conversion alone: the noise is generated before the loop from a fixed seed, so every
// run converts the same samples.
void wavBytesOfAMinute(benchmark::State& state) {
    constexpr int kRate = 48000;
    std::vector<float> samples(static_cast<size_t>(2 * 60 * kRate));
    uint32_t seed = 1;
    for (float& x : samples) {
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits over 2^23, less 1, span -1 to just under 1; the factor 1.1 puts some
        // samples beyond that range.
        x = 1.1f * (static_cast<float>(seed >> 8) / 8388608.0f - 1);
    }
    for (auto _ : state) {
        const std::vector<unsigned char> bytes = qv::wavBytes(samples, kRate);
        benchmark::DoNotOptimize(bytes.data());
    }
    const double converted = static_cast<double>(samples.size()) * static_cast<double>(state.iterations());
    state.counters["samples"] = benchmark::Counter(converted, benchmark::Counter::kIsRate);
}
BENCHMARK(wavBytesOfAMinute)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
