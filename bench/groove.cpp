// Groove costs: reading with and without flair, the worst flair case, playback and MIDI export.
#include <benchmark/benchmark.h>

#include <string>

#include "groove/midi.h"
#include "groove/reader.h"
#include "groove/sequencer.h"

namespace {

// Groove reading, sequencing and MIDI export share this one pattern. The reading benchmarks refill
// it in every iteration, while playback and export fill it once before their loops, so none
// depends on which benchmark ran before it.
qv::Pattern gPattern;

void readPlain(benchmark::State& state) {
    for (auto _ : state) {
        qv::readGroove(0, gPattern, 1, qv::kOwnSetting, qv::kOwnSetting, nullptr, ~0ull);
        benchmark::DoNotOptimize(gPattern.count);
    }
}
BENCHMARK(readPlain);

void readWithFlair(benchmark::State& state) {
    qv::Flair flair;
    flair.on = 1;
    flair.parts[qv::Flair::Pauses] = {8, 4, 2, 0.5f};
    for (auto _ : state) {
        qv::readGroove(0, gPattern, 1, qv::kOwnSetting, qv::kOwnSetting, &flair, ~0ull);
        benchmark::DoNotOptimize(gPattern.count);
    }
}
BENCHMARK(readWithFlair);

// 512 hits in 16 steps with every treatment at full strength: the largest working list.
void readBusiestFlair(benchmark::State& state) {
    // Static because the library may call this function several times while it settles the
    // iteration count; the text is built once and outlives the record that points to it.
    static std::string rows;
    if (rows.empty())
        for (int pad = 0; pad < 32; ++pad) rows += std::to_string(pad) + ":XXXXXXXXXXXXXXXX;";
    const qv::GrooveRecord record{1, 0, 1, 0, "Busy", "Main", 120, 0.1f, 0.5f, 16, rows.c_str()};
    qv::Flair flair;
    flair.on = 1;
    // All parts get the same values first; Fills and Pauses are then replaced, so this loop has to
    // come before them.
    for (qv::FlairPart& part : flair.parts) part = {1, 16, 0, 0.75f};
    flair.parts[qv::Flair::Fills] = {1, 2, 2, 0.5f};
    flair.parts[qv::Flair::Pauses] = {0, 4, 2, 1};
    for (auto _ : state) {
        qv::readGroove({&record, 1}, 1, gPattern, 1, qv::kOwnSetting, qv::kOwnSetting, &flair, ~0ull);
        benchmark::DoNotOptimize(gPattern.count);
    }
}
BENCHMARK(readBusiestFlair)->Unit(benchmark::kMicrosecond);

// One 512-frame render call's sequencing (the block renderer itself not included).
void playBlock(benchmark::State& state) {
    qv::readGroove(0, gPattern, 1, qv::kOwnSetting, qv::kOwnSetting, nullptr, ~0ull);
    qv::Sequencer seq;
    // The sequencer lives outside the loop, so each iteration carries on from the state the last
    // one left.
    seq.hostPlaying = true;
    int triggered = 0;
    for (auto _ : state) {
        seq.begin(gPattern, true, false, 124, 48000);
        // Covers the 512 frames in chunks of at most 64: at least 8 passes, more when nextChunk
        // returns a shorter one. Each chunk must be advanced by the n it returned, and n must be
        // above zero for the loop to end.
        for (int done = 0; done < 512;) {
            const int n = seq.nextChunk(gPattern, std::min(64, 512 - done), [&](int, float, int) { ++triggered; });
            seq.advance(gPattern, n);
            done += n;
        }
        benchmark::DoNotOptimize(seq.end(gPattern, 512, 124, 48000));
    }
    // Using the count after the loop keeps the callback's work from being optimised away.
    benchmark::DoNotOptimize(triggered);
}
BENCHMARK(playBlock);

void writeMidi(benchmark::State& state) {
    qv::readGroove(0, gPattern, 1, qv::kOwnSetting, qv::kOwnSetting, nullptr, ~0ull);
    int notes[qv::kPadCount];
    // One note per pad, counting up from 36: pad 5 gets 41.
    for (int p = 0; p < qv::kPadCount; ++p) notes[p] = 36 + p;
    for (auto _ : state) benchmark::DoNotOptimize(qv::grooveMidi(gPattern, notes, 124).size());
}
BENCHMARK(writeMidi);

}  // namespace

BENCHMARK_MAIN();
