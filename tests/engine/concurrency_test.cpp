// Threads racing on one engine: settings, notes, FX state switches, kit switches, state loads and renders.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "engine/drums.h"
#include "groove/library.h"
#include "kit/factory_kits.h"
#include "library/state_blob.h"
#include "tests/engine/drums_probe.h"

namespace qv {
namespace {

// Runs `body(seed)` on `count` threads until `stop` is set by the caller's own loop.
class Crowd {
public:
    // Each thread gets its own copy of `body`, but the bodies here capture by reference, so what
    // they refer to has to live until finish() has joined the threads.
    template <class Body>
    void add(int count, Body body) {
        for (int i = 0; i < count; ++i) {
            // The size is read before the new thread is added, so the seeds differ: 1, then 7920,
            // then 15839.
            const auto seed = static_cast<unsigned>(threads_.size() * 7919 + 1);
            threads_.emplace_back([this, body, seed] {
                std::mt19937 rng(seed);
                while (!stop_.load(std::memory_order_relaxed)) body(rng);
            });
        }
    }
    // A thread leaves after the round it is in. The list is emptied so that the destructor does
    // not join again, and stop_ stays set, so a thread added later would quit without a round.
    void finish() {
        stop_ = true;
        for (std::thread& thread : threads_) thread.join();
        threads_.clear();
    }
    // Destroying a joinable std::thread terminates the program, so a Crowd that goes out of scope
    // without finish() joins here.
    ~Crowd() {
        if (!threads_.empty()) finish();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// The channels lie end to end, 512 samples apiece: channel 3 starts at sample 1536. A call must
// not exceed 512 frames, or a channel runs into the next. `outputs` points into `buffers`, so a
// copied Renderer would still write to the original's memory.
struct Renderer {
    std::vector<float> buffers = std::vector<float>(2 * kMaxPairs * 512);
    std::vector<float*> outputs;
    Renderer() {
        for (int c = 0; c < 2 * kMaxPairs; ++c) outputs.push_back(buffers.data() + c * 512);
    }
    // Renders a call and tells whether every sample is finite.
    bool render(Drums& drums, int frames) {
        drums.render(outputs.data(), kMaxPairs, frames);
        bool finite = true;
        for (int c = 0; c < 2 * kMaxPairs; ++c)
            for (int i = 0; i < frames; ++i) finite = finite && std::isfinite(outputs[static_cast<size_t>(c)][i]);
        return finite;
    }
};

// Compares bits, with no tolerance, since a switch is expected to bring settings back exactly.
// Values from kTrim on are left out.
bool sameSettings(const FxSnapshot& a, const FxSnapshot& b) {
    return std::memcmp(a.values, b.values, sizeof(float) * FxSnapshot::kTrim) == 0;
}

// Eight threads change and read the engine while a ninth renders. The outcome depends on the
// interleaving, so the checks cover what must hold in any order: finite samples and an FX state
// within 0..3.
TEST(Concurrency, EveryKindOfChangeRacesWithRenderingAndTheEngineStaysSound) {
    auto drums = std::make_unique<Drums>();
    switchKit(*drums, factoryKit(0));
    // Saved before the threads start, so the restoring thread has a fixed state to return to
    // besides those it saves mid-race.
    const std::vector<unsigned char> blob = saveState(*drums);
    Crowd crowd;
    std::atomic<long> rendered{0};
    std::atomic<bool> finite{true};

    crowd.add(2, [&](std::mt19937& rng) {  // host automation and panel edits
        drums->set(static_cast<int>(rng() % kParamCount), static_cast<float>(rng() % 1001) / 1000);
        std::this_thread::yield();
    });
    crowd.add(2, [&](std::mt19937& rng) {  // host notes
        drums->postNoteOn(static_cast<int>(rng() % kPadCount), static_cast<float>(rng() % 101) / 100, rng() % 2);
        drums->postNoteOff(static_cast<int>(rng() % 128));
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    });
    crowd.add(1, [&](std::mt19937& rng) {  // program changes and the kit browser
        switchKit(*drums, factoryKit(static_cast<int>(rng() % kFactoryKitCount)));
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    });
    crowd.add(1, [&](std::mt19937& rng) {  // the host saving and restoring its project
        const std::vector<unsigned char> saved = saveState(*drums);
        const std::vector<unsigned char>& next = rng() % 2 ? saved : blob;
        loadState(*drums, next.data(), next.size());
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    });
    crowd.add(1, [&](std::mt19937& rng) {  // groove menu, transport and the panel's timer
        GrooveChoice choice = drums->groove();
        choice.flair.on = static_cast<int32_t>(rng() % 2);
        choice.grooveId = grooveBaseId(static_cast<int>(rng() % kGrooveStyleCount), 0);
        drums->setGroove(choice);
        drums->setTransport(rng() % 2, static_cast<double>(rng() % 400) / 4);
        drums->setOwnPlay(rng() % 2);
        drums->setWithSong(rng() % 2);
        drums->takeHitMask();
        // Adding the readings up lets one check cover them: a NaN in one makes the sum NaN.
        float seen = drums->playhead() + drums->meters().left + drums->padMeter(static_cast<int>(rng() % kPadCount));
        seen += static_cast<float>(drums->kitSerial());
        EXPECT_FALSE(std::isnan(seen));
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    });
    crowd.add(1, [&](std::mt19937& rng) {  // the panel editing layers and pads, and copying the kit
        const int pad = static_cast<int>(rng() % kPadCount);
        {
            // The handle holds the engine lock until the closing brace. Copying the kit takes that
            // lock too, so liveCopy() comes after it.
            Drums::LiveKit live = drums->liveKit();
            // Reading layer 0 and writing layer 1 keeps the one per cent rise from piling up round
            // after round.
            Sound layer = loadRelaxed(live->pads[pad].layers[0]);
            layer[LayerField::Tune] *= 1.01f;
            live.store(live->pads[pad].layers[1], layer);
            if (rng() % 8 == 0) live.store(live->pads[pad], live->pads[(pad + 1) % kPadCount]);
            live.setName(live->pads[pad].name, "Edited");
        }
        const Kit copy = liveCopy(*drums);
        EXPECT_LE(copy.fxState(), 3);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    });
    // `finite` is only ever cleared, so one bad call is remembered to the end.
    crowd.add(1, [&](std::mt19937& rng) {  // the audio thread
        Renderer renderer;
        if (!renderer.render(*drums, 1 + static_cast<int>(rng() % 512))) finite = false;
        rendered.fetch_add(1, std::memory_order_relaxed);
    });

    // Ends at 4000 render calls or after three seconds, whichever comes first.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < until && rendered.load() < 4000)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    crowd.finish();
    EXPECT_TRUE(finite.load());
    EXPECT_GT(rendered.load(), 0);
    const float state = drums->value(kFxParam);
    EXPECT_GE(state, 0);
    EXPECT_LE(state, 3);
}

// FX state switches from several threads at once (host automation and the panel) must keep
// each stored state whole: with no other edits, switching only moves between the four states.
TEST(Concurrency, FxSwitchesFromSeveralThreadsKeepEveryStoredStateWhole) {
    auto drums = std::make_unique<Drums>();
    switchKit(*drums, factoryKit(3));
    drums->set(kFxParam, 0);
    const Kit start = liveCopy(*drums);
    FxSnapshot original[kFxStateCount];
    for (int s = 0; s < kFxStateCount; ++s) original[s] = start.fxStates[s];
    // State 0 is live here, so its reference comes from the live settings, not from its stored
    // slot.
    original[0] = start.liveFx();
    // If another state equalled state 0, mixing up the two would go unnoticed.
    for (int s = 1; s < kFxStateCount; ++s) ASSERT_FALSE(sameSettings(original[0], original[s])) << s;

    Crowd crowd;
    std::atomic<long> switches{0};
    crowd.add(3, [&](std::mt19937& rng) {
        // Positions 0, 1/3, 2/3 and 1 select states 0 to 3.
        drums->set(kFxParam, static_cast<float>(rng() % 4) / 3);
        switches.fetch_add(1, std::memory_order_relaxed);
    });
    crowd.add(1, [&](std::mt19937& rng) {
        Renderer renderer;
        drums->postNoteOn(static_cast<int>(rng() % 16), 1, false);
        renderer.render(*drums, 256);
    });
    while (switches.load() < 60000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    crowd.finish();

    const Kit end = liveCopy(*drums);
    // The last switch to land decides the live state, so the expected settings are looked up by
    // the state the kit reports.
    const int current = end.fxState();
    EXPECT_TRUE(sameSettings(end.liveFx(), original[current])) << "live settings of state " << current;
    for (int s = 0; s < kFxStateCount; ++s) {
        if (s == current) continue;
        EXPECT_TRUE(sameSettings(end.fxStates[s], original[s])) << "stored state " << s;
    }
}

// A kit switch racing with an FX state switch: the new kit arrives whole, in one of its own states.
TEST(Concurrency, KitSwitchesRacingWithFxSwitchesLeaveAKitInOneOfItsOwnStates) {
    auto drums = std::make_unique<Drums>();
    const Kit kits[2] = {factoryKit(1), factoryKit(7)};
    Crowd crowd;
    std::atomic<long> rounds{0};
    crowd.add(2, [&](std::mt19937& rng) { drums->set(kFxParam, static_cast<float>(rng() % 4) / 3); });
    crowd.add(1, [&](std::mt19937& rng) {
        switchKit(*drums, kits[rng() % 2]);
        // Counts kit switches alone, so the engine's initial kit is long replaced when the checks
        // run.
        rounds.fetch_add(1, std::memory_order_relaxed);
    });
    while (rounds.load() < 3000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    crowd.finish();

    const Kit end = liveCopy(*drums);
    // A name other than the first kit's is taken for the second's; the assertion then rejects one
    // that is neither.
    const int index = std::strcmp(end.name, kits[0].name) == 0 ? 0 : 1;
    ASSERT_EQ(std::strcmp(end.name, kits[index].name), 0);
    const int current = end.fxState();
    // The state may come from either side of the race, but its settings must be those of the kit
    // that arrived last.
    EXPECT_TRUE(sameSettings(end.liveFx(), kits[index].fxStates[current])) << "state " << current;
    for (int s = 0; s < kFxStateCount; ++s) {
        if (s == current) continue;
        EXPECT_TRUE(sameSettings(end.fxStates[s], kits[index].fxStates[s])) << s;
    }
}

}  // namespace
}  // namespace qv
