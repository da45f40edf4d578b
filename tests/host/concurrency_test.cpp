// The host module under every host thread at once: voices, parameters, tempo, programs, state,
// flushes, sample-rate changes and the panel's services, while the audio thread renders.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "plinth_test_host.h"

namespace qv::hosttest {
namespace {

// Seven threads work on one plugin instance at once: six host threads started through run(), each
// with its own seeded generator, and one audio thread that renders blocks. They share the stop
// flag, two counters and the finite flag, all atomic. The main thread only waits, for 3 seconds or
// 3000 blocks, then raises stop and joins everyone. The results are judged after the joins, when
// nothing else touches the plugin.
TEST(HostConcurrency, EveryHostThreadRacesWithRenderingAndTheModuleStaysSound) {
    Instance plugin;
    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0}, calls{0};
    std::atomic<bool> finite{true};
    std::vector<std::thread> threads;
    // run(seed, body): a host thread calling `body` until the test ends.
    auto run = [&](unsigned seed, auto body) {
        // The body is copied into the thread because run() returns while the thread is still
        // working. What the bodies capture by reference are locals of the test, which stay alive
        // because all threads are joined before it ends.
        threads.emplace_back([&, seed, body]() mutable {
            std::mt19937 rng(seed);
            while (!stop.load(std::memory_order_relaxed)) {
                body(rng);
                calls.fetch_add(1, std::memory_order_relaxed);
            }
        });
    };

    for (unsigned seed : {1u, 2u}) {  // host voices opened, released and killed from two threads
        run(seed, [&](std::mt19937& rng) {
            // The first argument runs from 0 to 1 in steps of 0.01, the second from -600 to 2599.
            TPlinthVoiceParams params = voiceParams(static_cast<float>(rng() % 101) / 100,
                                                    static_cast<float>(rng() % 3200) - 600);
            // The voice tag runs from 1 to 1000, so it is never zero.
            const intptr_t handle = plugin->TriggerVoice(&params, static_cast<intptr_t>(rng() % 1000 + 1));
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 300));
            // One voice in four is killed and the others released. Each handle is ended once, by
            // the thread that opened it.
            if (rng() % 4 == 0) plugin->Voice_Kill(handle);
            else plugin->Voice_Release(handle);
        });
    }
    run(3, [&](std::mt19937& rng) {  // parameter automation, value texts and the tempo
        const int index = static_cast<int>(rng() % kParamCount);
        // The + 1 lets the value reach kHostScale itself, so both ends of the range are exercised.
        plugin->ProcessParam(index, static_cast<int>(rng() % (kHostScale + 1)), rng() % 2 ? 1 : 3);
        char text[256];
        plugin->GetName(static_cast<int>(rng() % 3), index, static_cast<int>(rng() % (kHostScale + 1)), text);
        float bpm = 60 + static_cast<float>(rng() % 120);
        int bits = 0;
        // The event argument is an int, so the tempo travels as the bit pattern of the float and
        // not as a rounded number. A cast would send 120 as the integer 120, which is a different
        // pattern.
        std::memcpy(&bits, &bpm, sizeof bits);
        plugin->ProcessEvent(0, bits, 0);
        std::this_thread::yield();
    });
    run(4, [&](std::mt19937& rng) {  // programs, flushes, song sync, sample rates
        switch (rng() % 5) {
            case 0: plugin->Dispatcher(9, static_cast<intptr_t>(rng() % 23), 0); break;
            case 1: {
                // The shift binds tighter than the |, so the status sits in the low byte and the
                // program number in the next one: program 5 gives 0x5C0.
                int message = 0xC0 | static_cast<int>(rng() % 128) << 8;
                plugin->MIDIIn(message);
                break;
            }
            case 2: plugin->Dispatcher(2, 0, 0); break;
            case 3: plugin->Dispatcher(12, 0, static_cast<intptr_t>(rng() % 2)); break;
            default: plugin->Dispatcher(4, 0, rng() % 2 ? 44100 : 48000); break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + rng() % 3));
    });
    run(5, [&](std::mt19937& rng) {  // the host saving the project and opening it again
        MemoryStream saved;
        plugin->SaveRestoreState(&saved, 1);
        if (rng() % 2 == 0) {
            // About half the passes load the bytes just saved, so a restore meets a state taken
            // while the other threads were changing it.
            MemoryStream restored(saved.bytes);
            restored.chunk = 1 + static_cast<uint32_t>(rng() % 9000);
            plugin->SaveRestoreState(&restored, 0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + rng() % 3));
    });
    run(6, [&](std::mt19937& rng) {  // the panel's services
        DrumHost& services = plugin.services();
        services.edit(static_cast<int>(rng() % kParamCount), static_cast<float>(rng() % 101) / 100);
        // About one pass in 16 announces a changed kit and one in 32 sends to the piano roll; the
        // edits above happen on every pass.
        if (rng() % 16 == 0) services.kitChanged();
        if (rng() % 32 == 0) services.toPianoRoll();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    });

    std::thread audio([&] {
        std::mt19937 rng(7);
        std::vector<float> buffer(2 * 2048);
        while (!stop.load(std::memory_order_relaxed)) {
            // The length is at most 2048 frames, which is what the buffer holds with two floats a
            // frame.
            int length = 1 + static_cast<int>(rng() % 2048);
            // Only the part about to be rendered is cleared, so nothing from the previous block
            // can reach the check below.
            std::fill(buffer.begin(), buffer.begin() + 2 * length, 0.0f);
            plugin->Gen_Render(buffer.data(), length);
            // The flag is never set back to true, so a single bad block anywhere in the run fails
            // the test.
            if (!allFinite(buffer.data(), 2 * static_cast<size_t>(length))) finite = false;
            blocks.fetch_add(1, std::memory_order_relaxed);
        }
    });

    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < until && blocks.load() < 3000)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Each loop looks at stop only between passes, so a thread finishes its current call before it
    // ends.
    stop = true;
    audio.join();
    for (std::thread& thread : threads) thread.join();

    EXPECT_TRUE(finite.load());
    EXPECT_GT(blocks.load(), 0);
    // Guards against an empty pass: a run in which the host threads hardly got to work proves
    // nothing.
    EXPECT_GT(calls.load(), 100);
    EXPECT_TRUE(plugin.host().mixBalanced());
    // One more block with all threads gone shows that the instance still renders after the race.
    const std::vector<float> after = plugin.render(512);
    EXPECT_TRUE(allFinite(after.data(), after.size()));
}

}  // namespace
}  // namespace qv::hosttest
