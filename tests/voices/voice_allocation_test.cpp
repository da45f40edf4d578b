// Starting and rendering voices never touches the heap (counted by the real-time probe).
#include <gtest/gtest.h>

#include "voices/voice.h"
#include "realtime_probe.h"

namespace qv {
namespace {

using F = LayerField;

// Counts the allocations made by f on this thread.
template <class Fn>
long allocationsIn(Fn&& f) {
    // Takes and drops whatever was counted earlier, so the result covers f alone.
    test::takeRealtimeCounts();
    test::startRealtimeWatch();
    f();
    test::stopRealtimeWatch();
    return static_cast<long>(test::takeRealtimeCounts().allocations);
}

// A count of zero in the next test means something only if the probe sees allocations, so one
// known allocation has to count as exactly one.
TEST(VoiceAllocation, CounterSeesAllocations) {
    if (!test::realtimeProbeActive()) GTEST_SKIP() << "the sanitizer of this build owns the allocator";
    // The operators are called directly because a compiler may drop a new-expression together with
    // its delete, but not these calls.
    EXPECT_EQ(allocationsIn([] { ::operator delete(::operator new(16)); }), 1);
}

TEST(VoiceAllocation, StartAndRenderAllocateNothing) {
    if (!test::realtimeProbeActive()) GTEST_SKIP() << "the sanitizer of this build owns the allocator";
    for (float rate : {44100.0f, 192000.0f}) {
        Voice v;
        // Preparing stays outside the counted code, so it may allocate without failing the test.
        v.prepare(rate);
        for (int model = 0; model < kModelCount; ++model) {
            Sound s;
            s[F::Model] = static_cast<float>(model);
            s[F::Noise] = 0.5f;
            s[F::NoiseType] = model % 4;
            s[F::Drive] = 0.5f;
            s[F::Char] = 0.9f;
            float out[64] = {};
            const long count = allocationsIn([&] {
                v.start(s, 0.9f, 3, 1, static_cast<uint32_t>(model + 1), 1);
                // The 100 blocks cover 6400 samples, so the release due at 2000 falls inside the
                // counted code.
                v.releaseAfter(2000);
                for (int block = 0; block < 100; ++block) {
                    v.gridPoint();
                    v.render(out, 64);
                }
                v.choke(0.01f);
                v.render(out, 64);
            });
            EXPECT_EQ(count, 0) << "model " << model << " at " << rate;
        }
    }
}

}  // namespace
}  // namespace qv
