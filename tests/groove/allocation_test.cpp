// The groove reader, flair and the sequencer allocate nothing (counted by the real-time probe).
#include <gtest/gtest.h>

#include "groove/reader.h"
#include "groove/sequencer.h"
#include "realtime_probe.h"
#include "test_grooves.h"

namespace qv {
namespace {

// Allocations made by `work` on this thread, counted by the real-time probe.
long allocationsDuring(auto&& work) {
    // The result of this first take is dropped, so the number returned comes only from the take
    // after the watch stops.
    test::takeRealtimeCounts();
    test::startRealtimeWatch();
    work();
    test::stopRealtimeWatch();
    return static_cast<long>(test::takeRealtimeCounts().allocations);
}

TEST(GrooveAllocation, ReadGrooveAllocatesNothingWithOrWithoutFlair) {
    if (!test::realtimeProbeActive()) GTEST_SKIP() << "the sanitizer of this build owns the allocator";
    static Pattern p;
    Flair flair;
    flair.on = 1;
    flair.parts[Flair::Pauses] = {4, 4, 2, 0.5f};
    EXPECT_EQ(allocationsDuring([&] { readGroove(0, p, 1, kOwnSetting, kOwnSetting, nullptr, ~0ull); }), 0);
    EXPECT_EQ(allocationsDuring([&] { readGroove(0, p, 0, 0.2f, 1.0f, &flair, ~0ull); }), 0);
    EXPECT_EQ(p.steps, 256);  // flair ran: 32 steps to 128, then half speed
    EXPECT_GT(p.count, 0);
    // Id 77777 lies above every id the library tests allow (slot 367, the highest, gives at most
    // 16384 + 367 x 16 + 7 = 22263), and the pad mask is empty. Only the allocations of this read
    // are checked, not the pattern it leaves.
    EXPECT_EQ(allocationsDuring([&] { readGroove(77777, p, 2, kOwnSetting, kOwnSetting, &flair, 0); }), 0);
}

TEST(GrooveAllocation, SequencerAllocatesNothing) {
    if (!test::realtimeProbeActive()) GTEST_SKIP() << "the sanitizer of this build owns the allocator";
    static Pattern p;
    readGroove(0, p, 1, kOwnSetting, kOwnSetting, nullptr, ~0ull);
    Sequencer seq;
    int triggered = 0;
    const long allocations = allocationsDuring([&] {
        // 200 blocks of 512 frames are 102400 frames, about 2.1 seconds at 48000 Hz, or a little
        // over four beats at 124 BPM.
        for (int call = 0; call < 200; ++call) {
            seq.begin(p, true, true, 124, 48000);
            for (int done = 0; done < 512;) {
                // The std::min caps the request at what is left of the block.
                const int n = seq.nextChunk(p, std::min(64, 512 - done), [&](int, float, int) { ++triggered; });
                seq.advance(p, n);
                done += n;
            }
            seq.end(p, 512, 124, 48000);
        }
    });
    EXPECT_EQ(allocations, 0);
    // Zero allocations would prove little if the sequencer had stayed silent, so hits must have
    // played.
    EXPECT_GT(triggered, 20);
}

}  // namespace
}  // namespace qv
