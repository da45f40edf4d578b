// The host's audio thread never waits on a lock nor allocates, whatever the host's other threads do.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "plinth_test_host.h"
#include "realtime_probe.h"

namespace qv::hosttest {
namespace {

// A host whose callbacks neither lock nor allocate, so that whatever the probe counts inside
// Gen_Render is the module's own doing. It counts the voices reported finished.
class QuietHost final : public TPlinthPlugHost {
public:
    intptr_t Dispatcher(intptr_t, intptr_t, intptr_t, intptr_t) override { return 0; }
    void OnParamChanged(intptr_t, int, int) override {}
    void OnHint(intptr_t, char*) override {}
    void OnVoiceFinished(intptr_t, intptr_t) override { finished.fetch_add(1, std::memory_order_relaxed); }
    float* OutputBuffer(intptr_t, int) override { return nullptr; }
    void LockMix(intptr_t) override {}
    void UnlockMix(intptr_t) override {}

    std::atomic<long> finished{0};
};

// Host threads change the sample rate (which allocates, under the adapter lock), flush, switch
// programs, save and restore the state and open and release voices, while the audio thread
// renders: Gen_Render waits on no lock, allocates nothing and reports every released voice.
TEST(HostRealTime, GenRenderNeverWaitsWhileHostThreadsHoldTheAdapterLock) {
    QuietHost host;
    TPlinthPlug* plug = moduleEntry()(&host, 0x77);
    ASSERT_NE(plug, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<long> rateChanges{0}, released{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {  // sample rates, flushes and programs
        std::mt19937 rng(3);
        const intptr_t rates[] = {44100, 48000, 96000};
        while (!stop.load(std::memory_order_relaxed)) {
            plug->Dispatcher(4, 0, rates[rng() % 3]);
            rateChanges.fetch_add(1, std::memory_order_relaxed);
            plug->Dispatcher(2, 0, 0);
            if (rng() % 4 == 0) plug->Dispatcher(9, static_cast<intptr_t>(rng() % 23), 0);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    threads.emplace_back([&] {  // host voices
        std::mt19937 rng(5);
        while (!stop.load(std::memory_order_relaxed)) {
            TPlinthVoiceParams params = voiceParams(0.8f, static_cast<float>(rng() % 32) * 100);
            const intptr_t handle = plug->TriggerVoice(&params, static_cast<intptr_t>(rng() % 1000 + 1));
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 200));
            if (handle > 0) {
                plug->Voice_Release(handle);
                released.fetch_add(1, std::memory_order_relaxed);
            }
        }
    });

    std::vector<float> buffer(2 * 512);
    test::takeRealtimeCounts();
    long calls = 0;
    while (rateChanges.load(std::memory_order_relaxed) < 300 || calls < 2000) {
        int length = 1 + static_cast<int>(calls * 37 % 1024);
        buffer.assign(2 * static_cast<size_t>(length), 0.0f);
        test::startRealtimeWatch();
        plug->Gen_Render(buffer.data(), length);
        test::stopRealtimeWatch();
        ++calls;
    }
    stop = true;
    for (std::thread& thread : threads) thread.join();
    const test::RealtimeCounts counts = test::takeRealtimeCounts();
    // Voices released last are reported by the next block.
    int length = 64;
    buffer.assign(128, 0.0f);
    plug->Gen_Render(buffer.data(), length);
    std::printf("[host] %ld Gen_Render calls during %ld sample-rate changes and %ld voice releases; inside them: "
                "%lld allocations, %lld blocking lock calls, %lld try-locks (%lld busy); probe %s\n",
                calls, rateChanges.load(), released.load(), static_cast<long long>(counts.allocations),
                static_cast<long long>(counts.blockingLocks), static_cast<long long>(counts.tryLocks),
                static_cast<long long>(counts.busyTries),
                test::realtimeProbeActive() ? "active" : "off (the sanitizer checks instead)");
    EXPECT_EQ(host.finished.load(), released.load());
    plug->DestroyObject();
    if (!test::realtimeProbeActive()) return;
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.frees, 0);
    EXPECT_EQ(counts.blockingLocks, 0);
    EXPECT_GT(counts.tryLocks, 0);
}

}  // namespace
}  // namespace qv::hosttest
