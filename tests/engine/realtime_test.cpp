// The render path allocates nothing and never waits on a lock, whatever other threads do meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <span>
#include <thread>
#include <vector>

#include "engine/drums.h"
#include "groove/library.h"
#include "groove/reader.h"
#include "kit/factory_kits.h"
#include "library/state_blob.h"
#include "realtime_probe.h"

namespace qv {
namespace {

using test::RealtimeCounts;

// Output buffers for up to 17 pairs of `frames` samples, each channel its own allocation.
struct Outputs {
    // Each inner vector owns its samples on the heap, and the pointers below refer to that
    // storage. Resizing a channel or copying the struct would leave them pointing at the wrong
    // memory.
    std::vector<std::vector<float>> channels;
    std::vector<float*> pointers;
    // The channels are declared first and so are fully built before the body takes their
    // addresses. Pair p occupies channels 2p (left) and 2p + 1 (right).
    explicit Outputs(int frames) : channels(2 * kMaxPairs, std::vector<float>(static_cast<size_t>(frames))) {
        for (auto& channel : channels) pointers.push_back(channel.data());
    }
};

// Renders once with the probe watching this thread only.
void watchedRender(Drums& drums, Outputs& out, int pairs, int frames) {
    // The watch belongs to the calling thread, so it must start and stop on the thread that
    // renders. Only render() stands between the two calls, and the counts add up over calls until
    // takeRealtimeCounts() fetches them.
    test::startRealtimeWatch();
    drums.render(out.pointers.data(), pairs, frames);
    test::stopRealtimeWatch();
}

TEST(RealTime, ProbeCountsAllocationsFreesAndLocks) {
    if (!test::realtimeProbeActive()) GTEST_SKIP() << "the sanitizer of this build owns the allocator and locks";
    // Fetching also clears, so whatever an earlier test counted is dropped before the exact
    // numbers below are checked.
    test::takeRealtimeCounts();
    std::mutex mutex;
    test::startRealtimeWatch();
    // The volatile pointer makes the compiler keep the pair; an unused malloc and free may
    // otherwise be removed, and the count would come up short.
    void* volatile block = std::malloc(24);
    std::free(block);
    // One new expression makes two allocations, the vector object and its storage for 100 ints,
    // and the delete gives both back. With the malloc above that makes three of each.
    std::vector<int>* volatile object = new std::vector<int>(100);
    delete object;
    // The mutex is free here, yet the lock is expected to count as blocking: the probe counts the
    // call, not an actual wait.
    mutex.lock();
    mutex.unlock();
    const bool taken = mutex.try_lock();
    if (taken) mutex.unlock();
    test::stopRealtimeWatch();
    // The thread is created after the watch has stopped, because building a std::thread may itself
    // allocate on this thread.
    std::thread([] {
        void* volatile elsewhere = std::malloc(8);  // another thread is never counted
        std::free(elsewhere);
    }).join();
    const RealtimeCounts counts = test::takeRealtimeCounts();
    EXPECT_EQ(counts.allocations, 3);  // malloc, operator new, the vector's storage
    EXPECT_EQ(counts.frees, 3);
    EXPECT_EQ(counts.blockingLocks, 1);
    EXPECT_EQ(counts.tryLocks, 1);
    EXPECT_TRUE(taken);
}

// Returns 0 for an empty channel. A NaN sample is passed over, because std::max keeps the first
// value when the comparison is false, so this does not detect bad samples.
float peakOf(const std::vector<float>& channel) {
    float peak = 0;
    for (float x : channel) peak = std::max(peak, std::fabs(x));
    return peak;
}

TEST(RealTime, RenderTriesTheEngineLockOnceAndPlaysOnWhenItIsTaken) {
    auto drums = std::make_unique<Drums>();
    switchKit(*drums, factoryKit(0));
    Outputs out(256);
    test::takeRealtimeCounts();
    // The note is posted before the kit is held, so it is already waiting when the render that
    // cannot get the lock begins.
    drums->postNoteOn(0, 1, false);
    {
        // Holding the live kit on this thread while another one renders makes the failed try
        // certain instead of a matter of timing. The join inside the block keeps the kit held
        // until that render has returned.
        const Drums::LiveKit held = drums->liveKit();  // a panel copying the kit meanwhile
        std::thread([&] { watchedRender(*drums, out, kMaxPairs, 256); }).join();
    }
    EXPECT_GT(peakOf(out.channels[0]), 0.0f);  // the note played all the same
    // The kit is released by now, so this second render finds the lock free.
    watchedRender(*drums, out, kMaxPairs, 256);
    EXPECT_GT(peakOf(out.channels[0]), 0.0f);
    // The sound checks above hold in every build, while the counts below mean something only with
    // the probe active.
    if (!test::realtimeProbeActive()) return;
    const RealtimeCounts counts = test::takeRealtimeCounts();
    // Two renders give two tries, and only the first, made while the kit was held, is a busy one.
    EXPECT_EQ(counts.tryLocks, 2);
    EXPECT_EQ(counts.busyTries, 1);
    EXPECT_EQ(counts.blockingLocks, 0);
    EXPECT_EQ(counts.allocations, 0);
}

// Everything a host, a panel and a player do at once while the audio thread renders: notes,
// automation of every parameter from two threads, layer edits, FX state switches, kit switches,
// groove changes with shaping and flair, transport moves, tempo changes and flushes.
TEST(RealTime, SoakRendersWithoutAllocatingOrBlockingWhileEverythingChanges) {
    auto drums = std::make_unique<Drums>();
    drums->setSampleRate(48000);
    switchKit(*drums, factoryKit(0));
    GrooveChoice house;
    house.grooveId = grooveBaseId(0, 0);
    drums->setGroove(house);
    drums->setOwnPlay(true);
    const std::span<const GrooveRecord> grooves = factoryGrooves();

    // Relaxed access is enough for the flag and the counters, since no other data is handed over
    // through them. The joins below make the final counts visible.
    std::atomic<bool> stop{false};
    std::atomic<long> edits{0}, notes{0}, switches{0};
    std::vector<std::thread> threads;
    for (unsigned seed : {11u, 23u}) {
        // The seed is captured by value because the loop variable is gone before the thread ends.
        // Everything else is captured by reference and must outlive the joins.
        threads.emplace_back([&, seed] {
            std::mt19937 rng(seed);
            // The range runs past both ends of 0..1, so set() also receives values outside it,
            // such as -0.05 or 1.08.
            std::uniform_real_distribution<float> position(-0.1f, 1.1f);
            for (long burst = 1; !stop.load(std::memory_order_relaxed); ++burst) {
                // The remainder stops at kFxParam - 1; the FX state is switched by the third
                // thread instead.
                drums->set(static_cast<int>(rng() % kFxParam), position(rng));
                // A layer setting, stored the lock-free way the panel stores it.
                const int pad = static_cast<int>(rng() % 32), layer = static_cast<int>(rng() % kLayerCount);
                const int field = static_cast<int>(rng() % kSoundFieldCount);
                const SoundField& row = kSoundFields[field];
                // The position is clamped before scaling, so the stored value stays within the
                // row: for a row of -12 to 12, position 0.75 gives 6 and position 1.1 gives 12.
                drums->setLayerValue(pad, layer, field,
                                     row.min + (row.max - row.min) * std::clamp(position(rng), 0.0f, 1.0f));
                edits.fetch_add(1, std::memory_order_relaxed);
                // Bursts of automation at a few hundred thousand values a second.
                if (burst % 32 == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
    }
    threads.emplace_back([&] {
        std::mt19937 rng(5);
        while (!stop.load(std::memory_order_relaxed)) {
            const int pad = static_cast<int>(rng() % kPadCount);
            // Dividing 0..999 by 999 reaches both 0 and 1 exactly.
            drums->postNoteOn(pad, static_cast<float>(rng() % 1000) / 999, rng() % 3 == 0);
            if (rng() % 4 == 0) drums->postNoteOff(static_cast<int>(rng() % 128));
            notes.fetch_add(1, std::memory_order_relaxed);
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 400));
        }
    });
    threads.emplace_back([&] {
        std::mt19937 rng(7);
        while (!stop.load(std::memory_order_relaxed)) {
            switch (rng() % 6) {
                // The four values are 0, 1/3, 2/3 and 1, one for each FX state.
                case 0: drums->set(kFxParam, static_cast<float>(rng() % 4) / 3); break;
                case 1: switchKit(*drums, factoryKit(static_cast<int>(rng() % kFactoryKitCount))); break;
                case 2: {
                    GrooveChoice choice;
                    choice.speed = static_cast<int32_t>(rng() % 3);
                    // Half the time the choice keeps kOwnSetting; otherwise swing lies in 0..0.44
                    // and feel in 0..1.59.
                    choice.swing = rng() % 2 ? kOwnSetting : static_cast<float>(rng() % 45) / 100;
                    choice.feel = rng() % 2 ? kOwnSetting : static_cast<float>(rng() % 160) / 100;
                    choice.flair.on = static_cast<int32_t>(rng() % 2);
                    choice.flair.seed = static_cast<int32_t>(rng());
                    choice.grooveId = grooves[rng() % grooves.size()].id;
                    drums->setGroove(choice);
                    break;
                }
                case 3: {
                    const bool playing = rng() % 2 == 0;
                    // Each position is drawn afresh from 0 to 399.9, so the song jumps backwards
                    // and forwards instead of running on.
                    drums->setTransport(playing, static_cast<double>(rng() % 4000) / 10);
                    drums->setTempo(60 + static_cast<double>(rng() % 140));
                    break;
                }
                case 4:
                    drums->setOwnPlay(rng() % 4 != 0);
                    drums->setWithSong(rng() % 2 == 0);
                    break;
                default:
                    // A flush comes about once in 48 turns, one in six for this branch times one
                    // in eight here, so that most of the sound can ring on.
                    if (rng() % 8 == 0) drums->flush();
                    break;
            }
            switches.fetch_add(1, std::memory_order_relaxed);
            std::this_thread::sleep_for(std::chrono::milliseconds(1 + rng() % 4));
        }
    });

    constexpr int kMostFrames = 4096;
    Outputs out(kMostFrames);
    std::mt19937 rng(3);
    test::takeRealtimeCounts();
    long calls = 0, frames = 0, samples = 0, silentCalls = 0;
    bool finite = true;
    const long target = 48000L * 40;  // forty seconds of audio
    while (frames < target) {
        // One call in four may be as long as 4096 frames, and the others have at most 512. Both
        // start at a single frame.
        const int n = rng() % 4 == 0 ? 1 + static_cast<int>(rng() % kMostFrames) : 1 + static_cast<int>(rng() % 512);
        const int pairs = rng() % 5 == 0 ? 1 + static_cast<int>(rng() % kMaxPairs) : kMaxPairs;
        watchedRender(*drums, out, pairs, n);
        ++calls;
        frames += n;
        // Only the first 2 * pairs channels and n frames are read, since the rest of the buffers
        // still holds samples of earlier, larger calls.
        bool silent = true;
        for (int c = 0; c < 2 * pairs; ++c)
            for (int i = 0; i < n; ++i) {
                const float x = out.channels[static_cast<size_t>(c)][static_cast<size_t>(i)];
                finite = finite && std::isfinite(x);
                silent = silent && x == 0;
            }
        samples += 2L * pairs * n;
        silentCalls += silent;
    }
    // The threads use locals of this test, so they must be stopped and joined before it returns.
    // No ASSERT may come between their start and this point: it would return early and destroy
    // joinable threads, which ends the program.
    stop = true;
    for (std::thread& thread : threads) thread.join();
    const RealtimeCounts counts = test::takeRealtimeCounts();

    std::printf("[soak] real-time: %ld render calls, %ld frames, %ld samples checked; %ld edits, %ld notes, "
                "%ld switches on other threads; inside render: %lld allocations, %lld frees, %lld blocking lock "
                "calls, %lld try-locks (%lld found the lock taken); probe %s\n",
                calls, frames, samples, edits.load(), notes.load(), switches.load(),
                static_cast<long long>(counts.allocations), static_cast<long long>(counts.frees),
                static_cast<long long>(counts.blockingLocks), static_cast<long long>(counts.tryLocks),
                static_cast<long long>(counts.busyTries),
                test::realtimeProbeActive() ? "active" : "off (the sanitizer checks instead)");
    EXPECT_TRUE(finite);
    // At least one call must sound, or the finiteness check would have looked at nothing but
    // zeros.
    EXPECT_LT(silentCalls, calls);
    // The render loop is not paced to real time and could finish quickly, so this confirms that
    // enough changes really ran alongside it.
    EXPECT_GT(switches.load(), 100);
    if (!test::realtimeProbeActive()) return;
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.frees, 0);
    EXPECT_EQ(counts.blockingLocks, 0);
    EXPECT_EQ(counts.tryLocks, calls);  // exactly one try of the engine lock per call
}

// Another thread changes the groove (with flair), loads a state and switches the kit, one of
// them every millisecond, while a groove plays with the host's song. No render call comes out
// silent, whether or not it found the engine lock taken, and none waits on a lock or allocates.
TEST(RealTime, HandoversEveryMillisecondNeverSilenceAPlayingGroove) {
    constexpr float kRate = 48000;
    constexpr int kFrames = 256;
    auto drums = std::make_unique<Drums>();
    drums->setSampleRate(kRate);
    switchKit(*drums, factoryKit(0));
    drums->set(kFxParam, 1.0f / 3);  // Room: the reverb keeps every call sounding between hits
    GrooveChoice house;
    house.grooveId = grooveBaseId(0, 0);
    house.flair.on = 1;
    drums->setGroove(house);
    drums->setWithSong(true);
    // Saved once before the changes start, so each reload below brings back the same state.
    const std::vector<unsigned char> blob = saveState(*drums);
    Outputs out(kFrames);
    double song = 0;
    // Renders one call as the host adapter does, with the song's position before it.
    auto play = [&] {
        // This call runs inside the watch too, so the main loop also checks that setting the
        // transport neither allocates nor waits.
        drums->setTransport(true, song);
        drums->render(out.pointers.data(), kMaxPairs, kFrames);
        // Frames become beats: at a tempo of 120, 256 * 120 / 60 / 48000 is about 0.0107 of a beat
        // per call. The position advances without gaps, so the engine sees a song that plays
        // steadily.
        song += kFrames * drums->tempo() / 60 / kRate;
        bool quiet = true;
        for (const auto& channel : out.channels)
            for (float x : channel) quiet = quiet && x == 0;
        return quiet;
    };
    // Sixteen calls are 4096 frames, about 85 ms. The assertions after them come before the thread
    // starts, so an early return leaves nothing to join.
    for (int call = 0; call < 16; ++call) play();  // the groove is playing before the changes start
    ASSERT_FALSE(play());
    ASSERT_GE(drums->playhead(), 0);

    std::atomic<bool> stop{false};
    std::atomic<long> changes{0};
    std::thread changer([&] {
        std::mt19937 rng(17);
        while (!stop.load(std::memory_order_relaxed)) {
            // Only this thread raises the counter, so its remainder steps through groove, state
            // and kit in strict turn.
            switch (changes.load(std::memory_order_relaxed) % 3) {
                case 0: {
                    GrooveChoice choice = drums->groove();
                    choice.grooveId = grooveBaseId(0, static_cast<int>(rng() % 4));  // a House groove
                    choice.flair.on = 1;
                    choice.flair.seed = static_cast<int32_t>(rng() % 1000);
                    drums->setGroove(choice);
                    break;
                }
                case 1: loadState(*drums, blob.data(), blob.size()); break;
                default: switchKit(*drums, factoryKit(static_cast<int>(rng() % 12))); break;  // drum kits
            }
            changes.fetch_add(1, std::memory_order_relaxed);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    test::takeRealtimeCounts();
    long calls = 0, silent = 0, busy = 0, silentWhenBusy = 0, firstSilent = -1;
    // The loop ends on the number of changes, not of calls: 1500 means 500 of each kind, however
    // fast this machine renders.
    while (changes.load(std::memory_order_relaxed) < 1500) {
        test::startRealtimeWatch();
        const bool quiet = play();
        test::stopRealtimeWatch();
        // Fetching after every call ties a busy try to the very call that met it. Without the
        // probe the counts stay zero and only silence is checked.
        const RealtimeCounts counts = test::takeRealtimeCounts();
        const bool wasBusy = counts.busyTries > 0;
        // A break instead of an ASSERT lets the changer still be stopped and joined below.
        if (counts.allocations != 0 || counts.frees != 0 || counts.blockingLocks != 0) {
            ADD_FAILURE() << "render call " << calls << " allocated or waited";
            break;
        }
        ++calls;
        busy += wasBusy;
        silent += quiet;
        silentWhenBusy += quiet && wasBusy;
        // The call counter has already been raised, so the first call is reported as 1.
        if (quiet && firstSilent < 0) firstSilent = calls;
    }
    stop = true;
    changer.join();
    std::printf("[handover] %ld render calls while %ld grooves, states and kits were handed over; %ld found the "
                "engine lock taken; %ld silent calls (%ld of them with the lock taken); probe %s\n",
                calls, changes.load(), busy, silent, silentWhenBusy,
                test::realtimeProbeActive() ? "active" : "off (the sanitizer checks instead)");
    EXPECT_GT(calls, 1000);
    EXPECT_EQ(silent, 0) << "the first at call " << firstSilent;
    EXPECT_EQ(silentWhenBusy, 0);
}

}  // namespace
}  // namespace qv
