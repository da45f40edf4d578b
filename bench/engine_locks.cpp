// How long each non-audio operation holds the engine lock and the FX lock: groove changes with
// flair, state loads, kit switches, FX switches and panel-style kit copies, each alone and with
// an audio thread rendering a groove meanwhile. The holds are timed by the locks themselves.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/drums.h"
#include "engine/engine_lock.h"
#include "groove/library.h"
#include "kit/factory_kits.h"
#include "library/state_blob.h"

namespace {

constexpr float kRate = 48000;
constexpr int kBlock = 256;
constexpr size_t kMostHolds = 1 << 22;

// The timed holds of one lock: all of them, and those whose thread the system did not preempt.
struct LockHolds {
    std::vector<int64_t> all, steady;
    long count = 0;
    LockHolds() {
        all.reserve(kMostHolds);
        steady.reserve(kMostHolds);
    }
    void add(const qv::LockHold& hold) {
        ++count;
        if (all.size() >= kMostHolds) return;
        all.push_back(hold.nanoseconds);
        if (!hold.preempted) steady.push_back(hold.nanoseconds);
    }
};
struct Holds {
    LockHolds engine, fx;
};
Holds* gHolds = nullptr;

// The operation's thread, after its releases.
void recordHold(const char* lock, const qv::LockHold& hold) {
    if (gHolds != nullptr) (std::strcmp(lock, "fx") == 0 ? gHolds->fx : gHolds->engine).add(hold);
}

// Microseconds at fraction `q` (0..1) of the sorted times; 0 when there are none.
double quantileMicros(std::vector<int64_t>& times, double q) {
    if (times.empty()) return 0;
    std::sort(times.begin(), times.end());
    const size_t at = std::min(times.size() - 1, static_cast<size_t>(q * static_cast<double>(times.size() - 1)));
    return static_cast<double>(times[at]) / 1000.0;
}

// Per lock: holds per operation; the median, the 99th and 99.9th percentiles and the longest hold of those
// not preempted; the longest of all; and how many were preempted.
void report(benchmark::State& state, const char* name, LockHolds& holds, double iterations) {
    const std::string lock = name;
    state.counters[lock + "_holds"] = static_cast<double>(holds.count) / iterations;
    if (holds.count == 0) return;
    state.counters[lock + "_median_us"] = quantileMicros(holds.steady, 0.5);
    state.counters[lock + "_p99_us"] = quantileMicros(holds.steady, 0.99);
    state.counters[lock + "_p999_us"] = quantileMicros(holds.steady, 0.999);
    state.counters[lock + "_max_us"] = quantileMicros(holds.steady, 1.0);
    state.counters[lock + "_max_preempted_us"] = quantileMicros(holds.all, 1.0);
    state.counters[lock + "_preempted"] = static_cast<double>(holds.all.size() - holds.steady.size());
}

// A House engine in the Room state playing its first groove with flair, optionally rendered by
// an audio thread of its own for as long as the benchmark runs, block by block in real time as
// a sound card asks for them.
class Stage {
public:
    explicit Stage(bool audio) : drums_(std::make_unique<qv::Drums>()) {
        drums_->setSampleRate(kRate);
        qv::switchKit(*drums_, qv::factoryKit(0));
        drums_->set(qv::kFxParam, 1.0f / 3);
        qv::GrooveChoice choice;
        choice.grooveId = qv::grooveBaseId(0, 0);
        choice.flair.on = 1;
        drums_->setGroove(choice);
        drums_->setOwnPlay(true);
        if (audio) audio_ = std::thread([this] { play(); });
    }
    ~Stage() {
        stop_ = true;
        if (audio_.joinable()) audio_.join();
    }
    qv::Drums& drums() { return *drums_; }

private:
    void play() {
        std::vector<float> buffers(2 * qv::kMaxPairs * kBlock);
        std::vector<float*> outputs;
        for (int c = 0; c < 2 * qv::kMaxPairs; ++c) outputs.push_back(buffers.data() + c * kBlock);
        const auto period = std::chrono::nanoseconds(static_cast<int64_t>(1e9 * kBlock / kRate));
        auto due = std::chrono::steady_clock::now();
        while (!stop_.load(std::memory_order_relaxed)) {
            drums_->render(outputs.data(), qv::kMaxPairs, kBlock);
            due += period;
            std::this_thread::sleep_until(due);
        }
    }

    std::unique_ptr<qv::Drums> drums_;
    std::atomic<bool> stop_{false};
    std::thread audio_;
};

// Runs `operation` once per iteration and reports its longest and typical lock holds.
template <class Operation>
void measureHolds(benchmark::State& state, Operation operation) {
    Stage stage(state.range(0) != 0);
    operation(stage.drums(), -1);  // the first one warms the caches and the spare buffers
    Holds holds;
    gHolds = &holds;
    qv::setLockHoldObserver(recordHold);
    int64_t round = 0;
    for (auto _ : state) operation(stage.drums(), round++);
    qv::setLockHoldObserver(nullptr);
    gHolds = nullptr;
    const double iterations = static_cast<double>(std::max<int64_t>(round, 1));
    report(state, "engine", holds.engine, iterations);
    report(state, "fx", holds.fx, iterations);
}

// The groove menu: another House groove, flair on with a new seed each time.
void BM_HoldGrooveChangeWithFlair(benchmark::State& state) {
    measureHolds(state, [](qv::Drums& drums, int64_t round) {
        qv::GrooveChoice choice = drums.groove();
        choice.grooveId = qv::grooveBaseId(0, static_cast<int>(round & 3));
        choice.flair.on = 1;
        choice.flair.seed = static_cast<int32_t>(round);
        drums.setGroove(choice);
    });
}

// The host restoring a project: a House state with a flair groove.
void BM_HoldStateLoad(benchmark::State& state) {
    const auto source = std::make_unique<qv::Drums>();
    qv::switchKit(*source, qv::factoryKit(0));
    qv::GrooveChoice choice;
    choice.grooveId = qv::grooveBaseId(0, 0);
    choice.flair.on = 1;
    source->setGroove(choice);
    const std::vector<unsigned char> blob = qv::saveState(*source);
    measureHolds(state, [&blob](qv::Drums& drums, int64_t) { qv::loadState(drums, blob.data(), blob.size()); });
}

// Program changes between two factory kits: the groove follows each into its style.
void BM_HoldKitSwitch(benchmark::State& state) {
    const auto house = std::make_unique<qv::Kit>(qv::factoryKit(0));
    const auto techno = std::make_unique<qv::Kit>(qv::factoryKit(1));
    measureHolds(state, [&](qv::Drums& drums, int64_t round) { qv::switchKit(drums, round & 1 ? *house : *techno); });
}

// The FX parameter moving through the four states.
void BM_HoldFxSwitch(benchmark::State& state) {
    measureHolds(state, [](qv::Drums& drums, int64_t round) {
        drums.set(qv::kFxParam, static_cast<float>(round % 4) / 3);
    });
}

// The panel copying the live kit for undo or the clipboard.
void BM_HoldPanelKitCopy(benchmark::State& state) {
    const auto copy = std::make_unique<qv::Kit>();
    measureHolds(state, [&copy](qv::Drums& drums, int64_t) {
        drums.copyKit(*copy);
        benchmark::DoNotOptimize(copy->pads[0].fx[0]);
    });
}

// The panel pasting a pad through the live-kit accessor.
void BM_HoldPanelPadPaste(benchmark::State& state) {
    const qv::Kit source = qv::factoryKit(3);
    measureHolds(state, [&source](qv::Drums& drums, int64_t round) {
        qv::Drums::LiveKit live = drums.liveKit();
        live.store(live->pads[round & 15], source.pads[(round + 1) & 15]);
    });
}

// The floor: the engine lock and the FX lock taken and released with nothing done between. Its
// longest holds are what the machine adds to any hold (interrupts, other virtual machines);
// compare the others' longest holds with these.
void BM_HoldNothing(benchmark::State& state) {
    measureHolds(state, [](qv::Drums& drums, int64_t) { const qv::Drums::LiveKit live = drums.liveKit(); });
}

BENCHMARK(BM_HoldNothing)->ArgName("audio")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HoldGrooveChangeWithFlair)->ArgName("audio")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HoldStateLoad)->ArgName("audio")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HoldKitSwitch)->ArgName("audio")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HoldFxSwitch)->ArgName("audio")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HoldPanelKitCopy)->ArgName("audio")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HoldPanelPadPaste)->ArgName("audio")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
