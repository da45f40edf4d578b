// What a live set asks of the engine: the longest 64-frame block of the heaviest moments, and
// the engine in 64-frame calls on the MIDI patterns the Debian drum players are measured with.
// Uses only the engine calls every version of it has, so the same file measures older builds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/drums.h"
#include "kit/factory_kits.h"
#include "kit/params.h"
#include "sounds.h"

namespace {

constexpr float kRate = 48000;
constexpr int kBlock = 64;

struct Outputs {
    std::vector<float> buffers = std::vector<float>(2 * qv::kMaxPairs * kBlock);
    std::vector<float*> pointers;
    Outputs() {
        for (int c = 0; c < 2 * qv::kMaxPairs; ++c) pointers.push_back(buffers.data() + c * kBlock);
    }
};

std::unique_ptr<qv::Drums> engineWith(const qv::Kit& kit) {
    auto drums = std::make_unique<qv::Drums>();
    drums->setSampleRate(kRate);
    qv::switchKit(*drums, kit);
    return drums;
}

// 32 pads of the costliest cymbal (each a little higher), as the voice benchmarks have it.
qv::Kit cymbalKit() {
    qv::Kit kit;
    for (int p = 0; p < 32; ++p) {
        kit.pads[p].layers[0] = qv::bench::worstCymbal();
        kit.pads[p].layers[0][qv::LayerField::Tune] *= 1 + 0.03f * static_cast<float>(p);
    }
    return kit;
}

double microseconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// The CPU time this thread has used, in microseconds: what a call cost without the time other
// processes held the core.
double threadMicroseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) * 1e-3;
}

// The longest 64-frame render call of many: all 32 pads hit together every third of a second
// (at the start of a call), 60 times, the engine ringing on in between. Reports the longest call
// of all ("worst_us"), the median of each round's longest ("typicalWorst_us", which a stray
// interruption of the process cannot move), the longest in this thread's CPU time ("worstCpu_us",
// which leaves out the time other processes of a shared machine held the core) and the mean call.
void measureWorstBlock(benchmark::State& state, qv::Drums& drums) {
    Outputs out;
    constexpr int kRounds = 60;
    constexpr int kCallsPerRound = 250;  // 1/3 s at 48 kHz
    // A call first, so that what the kit change handed over is taken.
    drums.render(out.pointers.data(), qv::kMaxPairs, kBlock);
    double worst = 0, worstCpu = 0, total = 0;
    long calls = 0;
    std::vector<double> roundWorst;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            for (int p = 0; p < 32; ++p) drums.postNoteOn(p, 0.9f, false);
            double longest = 0;
            for (int c = 0; c < kCallsPerRound; ++c) {
                const double startCpu = threadMicroseconds();
                const auto start = std::chrono::steady_clock::now();
                drums.render(out.pointers.data(), qv::kMaxPairs, kBlock);
                const double took = microseconds(std::chrono::steady_clock::now() - start);
                worstCpu = std::max(worstCpu, threadMicroseconds() - startCpu);
                longest = std::max(longest, took);
                total += took;
                ++calls;
            }
            roundWorst.push_back(longest);
            worst = std::max(worst, longest);
        }
    }
    std::sort(roundWorst.begin(), roundWorst.end());
    state.counters["worst_us"] = worst;
    state.counters["worstCpu_us"] = worstCpu;
    state.counters["typicalWorst_us"] = roundWorst.empty() ? 0 : roundWorst[roundWorst.size() / 2];
    state.counters["mean_us"] = calls > 0 ? total / static_cast<double>(calls) : 0;
}

void worstBlock32Cymbals(benchmark::State& state) {
    auto drums = engineWith(cymbalKit());
    measureWorstBlock(state, *drums);
}
BENCHMARK(worstBlock32Cymbals)->Iterations(1)->Unit(benchmark::kMillisecond);

// House with every effect on (as the engine benchmarks set it up), its 32 pads hit together.
void worstBlockHouse32Pads(benchmark::State& state) {
    qv::Kit kit = qv::factoryKit(0);
    qv::bench::engageEveryEffect(kit);
    auto drums = engineWith(kit);
    drums->set(qv::kFxParam, 1.0f);  // Big
    measureWorstBlock(state, *drums);
}
BENCHMARK(worstBlockHouse32Pads)->Iterations(1)->Unit(benchmark::kMillisecond);

// --- The peers' MIDI patterns ------------------------------------------------------------------

struct NoteEvent {
    int64_t frame;
    int note;
    int velocity;  // 0: note-off
};

// 120 BPM sixteenths on General MIDI drum notes, each note let go a thirty-second later, as the
// LV2 host of the peer measurements plays them: "groove" a rock beat of about 7 hits a second,
// "dense" eight notes on every sixteenth (64 hits a second).
std::vector<NoteEvent> peerPattern(bool dense, double seconds) {
    constexpr double kStep = 0.125;
    const auto hold = static_cast<int64_t>(kRate * kStep / 2);
    std::vector<NoteEvent> events;
    const int steps = static_cast<int>(seconds / kStep);
    for (int s = 0; s < steps; ++s) {
        const int st = s % 16, bar = s / 16;
        const auto frame = static_cast<int64_t>(std::llround(s * kStep * kRate));
        std::vector<std::pair<int, int>> notes;
        if (!dense) {
            if (st == 0 || st == 8 || st == 10) notes.push_back({36, st != 0 ? 96 : 118});
            if (st == 4 || st == 12) notes.push_back({38, 112});
            if (st == 12 && (bar & 1)) notes.push_back({39, 90});
            if ((st & 1) == 0 && st != 14) notes.push_back({42, (st & 3) ? 64 : 92});
            if (st == 14) notes.push_back({46, 84});
            if (st == 0 && bar % 4 == 0) notes.push_back({49, 110});
            if (bar % 4 == 3 && st >= 12) notes.push_back({50 - 2 * (st - 12), 100});
        } else {
            const int kDense[8] = {36, 38, 42, 46, 49, 51, 45, 47};
            for (int k = 0; k < 8; ++k) notes.push_back({kDense[k], 70 + ((s * 7 + k * 13) % 57)});
        }
        for (const auto& [note, velocity] : notes) {
            events.push_back({frame, note, velocity});
            events.push_back({frame + hold, note, 0});
        }
    }
    // Note-offs before note-ons on the same frame.
    std::stable_sort(events.begin(), events.end(), [](const NoteEvent& a, const NoteEvent& b) {
        return a.frame != b.frame ? a.frame < b.frame : (a.velocity == 0) > (b.velocity == 0);
    });
    return events;
}

// GM Acoustic in its own FX state (Dry), its pads on the General MIDI notes from 36 on.
qv::Kit gmKit() {
    qv::Kit kit = qv::factoryKit(20);
    for (int p = 0; p < qv::kPadCount; ++p) kit.pads[p].fx[qv::PadField::Note] = static_cast<float>(36 + p);
    return kit;
}

// Seconds of audio per second of one core, playing the pattern in calls of at most 64 frames
// into all 17 output pairs (as a host connects them), each call cut where a note falls so that
// every note lands on its frame.
void playPeerPattern(benchmark::State& state, bool dense) {
    constexpr double kSeconds = 20;
    const std::vector<NoteEvent> events = peerPattern(dense, kSeconds);
    const qv::Kit kit = gmKit();
    auto drums = engineWith(kit);
    Outputs out;
    const auto total = static_cast<int64_t>(kSeconds * kRate);
    double audio = 0;
    for (auto _ : state) {
        size_t next = 0;
        for (int64_t frame = 0; frame < total;) {
            while (next < events.size() && events[next].frame <= frame) {
                const NoteEvent& e = events[next++];
                if (e.velocity == 0)
                    drums->postNoteOff(e.note);
                else if (e.note >= 36 && e.note < 36 + qv::kPadCount)
                    drums->postNoteOn(e.note - 36, static_cast<float>(e.velocity) / 127, true);
            }
            int64_t n = std::min<int64_t>(kBlock, total - frame);
            if (next < events.size()) n = std::min(n, events[next].frame - frame);
            drums->render(out.pointers.data(), qv::kMaxPairs, static_cast<int>(n));
            frame += n;
        }
        audio += kSeconds;
    }
    state.counters["realtime"] = benchmark::Counter(audio, benchmark::Counter::kIsRate);
}

void peerGrooveMidi(benchmark::State& state) { playPeerPattern(state, false); }
void peerDenseMidi(benchmark::State& state) { playPeerPattern(state, true); }
BENCHMARK(peerGrooveMidi)->Unit(benchmark::kMillisecond);
BENCHMARK(peerDenseMidi)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
