// Real-time factors at 48000 Hz of the pad chain, reverb, echo and master chain (audio seconds per CPU second).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#include "dsp/denormals.h"
#include "dsp/rng.h"
#include "effects/echo.h"
#include "effects/master_chain.h"
#include "effects/rack.h"
#include "voices/pad_chain.h"

namespace {

// Each benchmark builds one processor and its input before the timing loop, then pushes one second
// of audio through it in 64-frame blocks per iteration. The processors keep their state from one
// block and iteration to the next, so the loop times a running effect rather than a fresh one.
// Seeded noise or silence is the source, and where the output is written over the input, every
// block is copied from the source first. After the loop, reportRealTime turns the iteration count
// into the "realtime" counter.
constexpr float kRate = 48000;
constexpr int kBlock = 64;
// Must stay a multiple of kBlock: the loops step by whole blocks with no check for a short last
// one. 48000 / 64 gives exactly 750 blocks; a remainder would read past the end of the source.
constexpr int kFrames = 48000;  // one second of audio per iteration

std::vector<float> noise(int frames, float amplitude, uint32_t seed) {
    std::vector<float> out(static_cast<size_t>(frames));
    qv::Rng rng(seed);
    // The factor is about 2^-32, so a 32-bit draw lands in 0..1 and then in -1..1 before scaling:
    // a draw of 2^31 gives 0.5, then 0.
    for (float& x : out) x = amplitude * (static_cast<float>(rng.nextBits()) * 2.3283064e-10f * 2 - 1);
    return out;
}

// Counts processed audio as a rate: the counter reads as the real-time factor.
void reportRealTime(benchmark::State& state) {
    // Call it after the loop, when iterations() is the full count. kIsRate divides by the elapsed
    // time, which is CPU time here as no benchmark asks for UseRealTime: 200 iterations in 0.5 s
    // read as 400.
    state.counters["realtime"] = benchmark::Counter(static_cast<double>(kFrames) / kRate * state.iterations(),
                                                    benchmark::Counter::kIsRate);
}

void padChainAllStages(benchmark::State& state) {
    qv::DenormalScope denormals;
    qv::PadFx fx;
    fx[qv::PadField::Filter] = 1;
    fx[qv::PadField::Cutoff] = 3000;
    fx[qv::PadField::Reso] = 0.5f;
    // The only setting that differs between the runs; the amount below stays at 0.6 even for grit
    // 0.
    fx[qv::PadField::Grit] = static_cast<float>(state.range(0));
    fx[qv::PadField::GritAmount] = 0.6f;
    fx[qv::PadField::Punch] = 0.5f;
    fx[qv::PadField::Sustain] = -0.3f;
    fx[qv::PadField::Low] = 3;
    fx[qv::PadField::Mid] = -4;
    fx[qv::PadField::High] = 2;
    qv::PadChain chain;
    const auto source = noise(kFrames, 0.5f, 1);
    std::vector<float> buffer(kBlock);
    for (auto _ : state) {
        for (int done = 0; done < kFrames; done += kBlock) {
            // The chain works in place, so without a new copy it would process its own output
            // again and the level would drift from block to block. The copy is timed along with
            // the chain.
            std::copy_n(source.begin() + done, kBlock, buffer.begin());
            chain.process(buffer.data(), kBlock, fx, kRate);
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    reportRealTime(state);
}
BENCHMARK(padChainAllStages)->Arg(0)->Arg(1)->Arg(2)->ArgName("grit")->Unit(benchmark::kMillisecond);

void reverb(benchmark::State& state) {
    qv::DenormalScope denormals;
    engine::Effects rack;
    rack.prepare(kRate);
    const engine::Patch patch{0.6f, 2.5f, 0.5f, 0.35f, 1};
    // Different seeds keep left and right unrelated, so the reverb gets a true stereo input.
    const auto sourceL = noise(kFrames, 0.3f, 2), sourceR = noise(kFrames, 0.3f, 3);
    std::vector<float> l(kBlock), r(kBlock);
    for (auto _ : state) {
        for (int done = 0; done < kFrames; done += kBlock) {
            std::copy_n(sourceL.begin() + done, kBlock, l.begin());
            std::copy_n(sourceR.begin() + done, kBlock, r.begin());
            rack.process(l.data(), r.data(), kBlock, patch);
            benchmark::DoNotOptimize(l.data());
        }
    }
    reportRealTime(state);
}
BENCHMARK(reverb)->Unit(benchmark::kMillisecond);

void echo(benchmark::State& state) {
    qv::DenormalScope denormals;
    qv::Echo echo;
    echo.prepare(kRate);
    float master[qv::kMasterFieldCount];
    // Start from the defaults, since the array is otherwise uninitialised and the echo is handed
    // all of it.
    std::copy(std::begin(qv::kMasterDefaults), std::end(qv::kMasterDefaults), master);
    master[qv::MasterField::DelayPingPong] = static_cast<float>(state.range(0));
    const auto sendL = noise(kFrames, 0.3f, 4), sendR = noise(kFrames, 0.3f, 5);
    std::vector<float> outL(kBlock), outR(kBlock);
    for (auto _ : state) {
        for (int done = 0; done < kFrames; done += kBlock) {
            // The echo writes to buffers of its own, so the sends can be read straight from the
            // source without a copy.
            echo.process(sendL.data() + done, sendR.data() + done, outL.data(), outR.data(), kBlock, master, 120);
            benchmark::DoNotOptimize(outL.data());
        }
    }
    reportRealTime(state);
}
BENCHMARK(echo)->Arg(0)->Arg(1)->ArgName("pingpong")->Unit(benchmark::kMillisecond);

// The master chain over a stereo source in 64-frame blocks, as the engine calls it.
void runMasterChain(benchmark::State& state, qv::MasterChain& chain, const qv::MasterSettings& settings,
                    const std::vector<float>& sourceL, const std::vector<float>& sourceR) {
    std::atomic<float> meters[3] = {};
    std::vector<float> l(kBlock), r(kBlock);
    for (auto _ : state) {
        for (int done = 0; done < kFrames; done += kBlock) {
            std::copy_n(sourceL.begin() + done, kBlock, l.begin());
            std::copy_n(sourceR.begin() + done, kBlock, r.begin());
            chain.process(l.data(), r.data(), kBlock, settings, true, meters);
            benchmark::DoNotOptimize(l.data());
        }
    }
    reportRealTime(state);
}

void masterChain(benchmark::State& state) {
    qv::DenormalScope denormals;
    qv::MasterChain chain;
    chain.prepare(kRate);
    qv::MasterSettings settings;
    settings.master[qv::MasterField::Compressor] = 0.6f;
    settings.master[qv::MasterField::Tape] = 0.5f;
    settings.master[qv::MasterField::Glue] = 0.4f;
    settings.master[qv::MasterField::Limiter] = 1;
    settings.aggro = 0.7f;
    // Both noise vectors are temporaries that live until the call returns, and they are made
    // before the timing starts.
    runMasterChain(state, chain, settings, noise(kFrames, 0.9f, 6), noise(kFrames, 0.9f, 7));
}
BENCHMARK(masterChain)->Unit(benchmark::kMillisecond);

// Drum-like material: noise bursts decaying by 60 dB in 0.3 s, seven a second, at `peak`.
std::vector<float> hits(int frames, float peak, uint32_t seed) {
    std::vector<float> out = noise(frames, peak, seed);
    // 48000 / 7 truncates to 6857 frames, about 0.143 s.
    const int spacing = static_cast<int>(kRate / 7);
    // exp(-23 * 0.3) is about 0.001, which is -60 dB. Bursts start every 0.143 s, so each has only
    // fallen to about 0.037 (-28.5 dB) when the next one begins.
    for (int i = 0; i < frames; ++i) out[static_cast<size_t>(i)] *= std::exp(-23.0f * static_cast<float>(i % spacing) / kRate);
    return out;
}

// The chain as a groove meets it: hits that reach the compressor and now and then the
// limiter, then decaying tails under the threshold.
void masterChainOnHits(benchmark::State& state) {
    qv::DenormalScope denormals;
    qv::MasterChain chain;
    chain.prepare(kRate);
    qv::MasterSettings settings;
    settings.master[qv::MasterField::Compressor] = 0.3f;
    settings.master[qv::MasterField::Tape] = 0.2f;
    settings.master[qv::MasterField::Glue] = 0.3f;
    settings.master[qv::MasterField::Limiter] = 1;
    runMasterChain(state, chain, settings, hits(kFrames, 0.8f, 8), hits(kFrames, 0.8f, 9));
}
BENCHMARK(masterChainOnHits)->Unit(benchmark::kMillisecond);

// The echo with its level up and nothing sent after one early hit: once the repeats have died
// it rests.
void echoSilentSend(benchmark::State& state) {
    qv::DenormalScope denormals;
    qv::Echo echo;
    echo.prepare(kRate);
    float master[qv::kMasterFieldCount];
    std::copy(std::begin(qv::kMasterDefaults), std::end(qv::kMasterDefaults), master);
    std::vector<float> sendL(kFrames, 0.0f), sendR(kFrames, 0.0f), outL(kBlock), outR(kBlock);
    master[qv::MasterField::DelayLevel] = 0.5f;
    master[qv::MasterField::DelayFeedback] = 0.3f;
    sendL[0] = sendR[0] = 0.5f;
    // Fifteen seconds: the repeats fall below the lines' floor in about ten.
    for (int second = 0; second < 15; ++second) {
        for (int done = 0; done < kFrames; done += kBlock)
            echo.process(sendL.data() + done, sendR.data() + done, outL.data(), outR.data(), kBlock, master, 120);
        // Clears the hit once the first second has sent it. Left in place, it would sound again in
        // every later pass, the timed ones included, and the echo would never fall silent.
        sendL[0] = sendR[0] = 0;
    }
    for (auto _ : state) {
        for (int done = 0; done < kFrames; done += kBlock) {
            echo.process(sendL.data() + done, sendR.data() + done, outL.data(), outR.data(), kBlock, master, 120);
            benchmark::DoNotOptimize(outL.data());
        }
    }
    reportRealTime(state);
}
BENCHMARK(echoSilentSend)->Unit(benchmark::kMillisecond);

// An idle engine: the block renderer only asks idle() and rests the meters.
void masterChainIdle(benchmark::State& state) {
    qv::DenormalScope denormals;
    qv::MasterChain chain;
    chain.prepare(kRate);
    const qv::MasterSettings settings;
    std::atomic<float> meters[3] = {};
    std::vector<float> l(kBlock, 0.0f), r(kBlock, 0.0f);
    // A second of silence before the timing, so that settling from the prepared state is not
    // measured.
    for (int done = 0; done < kFrames; done += kBlock)
        chain.process(l.data(), r.data(), kBlock, settings, false, meters);
    for (auto _ : state) {
        for (int done = 0; done < kFrames; done += kBlock) {
            // Asked again for each block: a chain that is not yet idle processes the silence at
            // full cost, and that shows in the result.
            if (chain.idle()) {
                qv::MasterChain::restMeters(meters);
            } else {
                chain.process(l.data(), r.data(), kBlock, settings, false, meters);
            }
            benchmark::DoNotOptimize(meters);
        }
    }
    reportRealTime(state);
}
BENCHMARK(masterChainIdle)->Unit(benchmark::kMillisecond);

}  // namespace

// Runs what the BENCHMARK lines registered during static initialisation; a function without such a
// line compiles but is not run.
BENCHMARK_MAIN();
