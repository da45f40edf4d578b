// The pad chains of many pads in one block, as the engine runs them: the filters and equalisers
// of n chains of one kind together, and whole chains (every stage) of n pads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/denormals.h"
#include "voices/pad_chain.h"

namespace {

constexpr float kRate = 48000;
constexpr int kBlock = 64;

std::vector<float> noise(int frames, float peak, uint32_t seed) {
    std::vector<float> out(static_cast<size_t>(frames));
    for (float& x : out) {
        seed = seed * 1664525u + 1013904223u;
        x = peak * (static_cast<float>(seed >> 8) / 8388608.0f - 1);
    }
    return out;
}

// Kind 0: filter and EQ, 1: filter alone, 2: EQ alone, 3: the three kinds in turn.
qv::PadFx fxOfKind(int kind, int index) {
    qv::PadFx fx;
    const int k = kind == 3 ? index % 3 : kind;
    if (k != 2) {
        fx[qv::PadField::Filter] = static_cast<float>(1 + index % 3);
        fx[qv::PadField::Cutoff] = 800.0f + 300.0f * static_cast<float>(index);
        fx[qv::PadField::Reso] = 0.4f;
    }
    if (k != 1) {
        fx[qv::PadField::Low] = 3;
        fx[qv::PadField::Mid] = -4;
        fx[qv::PadField::High] = 2;
    }
    return fx;
}

struct Pads {
    std::unique_ptr<qv::PadChain[]> chains;
    std::vector<qv::PadFx> fx;
    std::vector<std::vector<float>> sources, buffers;
    qv::PadChain* chainPointers[qv::kPadCount] = {};
    float* bufferPointers[qv::kPadCount] = {};

    Pads(int n, int kind) : chains(std::make_unique<qv::PadChain[]>(static_cast<size_t>(n))) {
        for (int j = 0; j < n; ++j) {
            fx.push_back(fxOfKind(kind, j));
            sources.push_back(noise(kBlock, 0.5f, 7 + static_cast<uint32_t>(j)));
            buffers.push_back(sources.back());
            chainPointers[j] = &chains[static_cast<size_t>(j)];
            bufferPointers[j] = buffers.back().data();
        }
    }
    void refill() {
        for (size_t j = 0; j < buffers.size(); ++j) std::copy(sources[j].begin(), sources[j].end(), buffers[j].begin());
    }
};

// The filters and EQs of n chains (range 1) of one kind (range 0) per 64-frame block.
void padFiltersTogether(benchmark::State& state) {
    qv::DenormalScope denormals;
    const int kind = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
    Pads pads(n, kind);
    for (int j = 0; j < n; ++j) {
        pads.chainPointers[j]->beginBlock(pads.bufferPointers[j], kBlock, pads.fx[static_cast<size_t>(j)], kRate);
        pads.chainPointers[j]->setCoefficients(kRate);
    }
    for (auto _ : state) {
        pads.refill();
        qv::PadChain::runFilterAndEq(pads.chainPointers, pads.bufferPointers, n, kBlock);
        benchmark::DoNotOptimize(pads.bufferPointers[0][0]);
    }
}
BENCHMARK(padFiltersTogether)->ArgsProduct({{0, 1, 2, 3}, {1, 2, 3, 4, 6, 8}})->ArgNames({"kind", "chains"});

// Whole chains of n pads (range 0) per 64-frame block as the engine runs them, every stage on as
// the busy-kit benchmarks set them: filter, Drive, Crush or Fold at 0.3, punch, sustain and EQ.
void padChainsWhole(benchmark::State& state) {
    qv::DenormalScope denormals;
    const int n = static_cast<int>(state.range(0));
    Pads pads(n, 0);
    for (int j = 0; j < n; ++j) {
        qv::PadFx& fx = pads.fx[static_cast<size_t>(j)];
        fx[qv::PadField::Filter] = 1;
        fx[qv::PadField::Cutoff] = 6000;
        fx[qv::PadField::Grit] = static_cast<float>(j % 3);
        fx[qv::PadField::GritAmount] = 0.3f;
        fx[qv::PadField::Punch] = 0.4f;
        fx[qv::PadField::Sustain] = 0.2f;
    }
    for (auto _ : state) {
        pads.refill();
        for (int j = 0; j < n; ++j)
            pads.chainPointers[j]->beginBlock(pads.bufferPointers[j], kBlock, pads.fx[static_cast<size_t>(j)], kRate);
        qv::PadChain::removeDcs(pads.chainPointers, pads.bufferPointers, n, kBlock, kRate);
        qv::PadChain::runShapers(pads.chainPointers, pads.bufferPointers, n, kBlock, kRate);
        qv::PadChain::runGrits(pads.chainPointers, pads.bufferPointers, n, kBlock, kRate);
        for (int j = 0; j < n; ++j) pads.chainPointers[j]->setCoefficients(kRate);
        qv::PadChain::runFilterAndEq(pads.chainPointers, pads.bufferPointers, n, kBlock);
        for (int j = 0; j < n; ++j) benchmark::DoNotOptimize(pads.chainPointers[j]->finishBlock());
    }
}
BENCHMARK(padChainsWhole)->Arg(1)->Arg(3)->Arg(8)->Arg(32)->ArgName("pads");

}  // namespace

BENCHMARK_MAIN();
