// The plugin's run() allocates nothing and never waits, whatever a block carries.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kit/params.h"
#include "lilv_host.h"
#include "realtime_probe.h"
#include "state_bytes.h"

namespace qv::test {
namespace {

void watch(bool starting) {
    if (starting) startRealtimeWatch();
    else stopRealtimeWatch();
}

// Notes, a flood of notes on one frame, program changes, transport, moved controls (the FX state
// among them) and every block length from 1 to the bound: run() only renders and posts, and what
// must lock or allocate goes to the worker.
TEST(RunRealtime, RunNeverAllocatesOrWaits) {
    if (!realtimeProbeActive()) GTEST_SKIP() << "the sanitizer of this build owns the allocator and locks";
    PluginRun run(48000, 4096, PluginRun::Worker::Deferred);
    std::vector<unsigned char> blob = run.stateBlob();
    setGrooveOf(blob, 0, true);
    ASSERT_TRUE(run.restoreBlob(blob));
    run.run(256);  // the first call after a restore takes the ports as they are
    run.aroundPluginRun = watch;
    takeRealtimeCounts();

    const uint32_t blocks[] = {1, 37, 64, 512, 4096, 100, 3};
    uint32_t done = 0;
    for (int pass = 0; pass < 6; ++pass) {
        for (const uint32_t frames : blocks) {
            run.midi(0, {0x90, 60, 100});
            if (frames > 10) {
                for (uint8_t note = 0; note < 80; ++note) run.midi(frames / 2, {0x90, static_cast<uint8_t>(60 + note % 32), 90});
                run.midi(frames - 1, {0x80, 60, 0});
            }
            if (pass == 1 && frames == 64) run.midi(3, {0xC0, 7});
            if (frames == 512) run.position(5, {1, static_cast<double>(pass), 0.5, 4, 4, 100 + 10.0 * pass});
            run.control(kFirstPadParam + 6 * pass) = -3.0f - static_cast<float>(pass);
            run.control(MasterField::ReverbSize) = 10.0f * static_cast<float>(pass);
            run.control(kFxParam) = static_cast<float>(pass % 4);
            run.run(frames);
            run.runWork();
            done += frames;
        }
    }
    const RealtimeCounts counts = takeRealtimeCounts();
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.frees, 0);
    EXPECT_EQ(counts.blockingLocks, 0);
    EXPECT_GT(done, 20000u);
    EXPECT_EQ(kitNameOf(run.stateBlob()), "Synthwave") << "the program change reached the worker";
}

}  // namespace
}  // namespace qv::test
