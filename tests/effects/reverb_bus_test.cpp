// Reverb bus routing: wet-only return, the fade-in after a rate change, idling, frozen tail, patch values.
#include "effects/reverb_bus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/effects/signals.h"

namespace qv {
namespace {

struct Bus {
    ReverbBus bus;
    MasterSettings settings;
    explicit Bus(float rate = 44100) {
        bus.prepare(rate);
        settings.master[MasterField::ReverbLevel] = 1;
    }
    // One chunk of send; returns what the bus added to an empty main pair.
    std::vector<float> chunk(const std::vector<float>& sendL, const std::vector<float>& sendR) {
        std::vector<float> mainL(sendL.size(), 0.0f), mainR(sendL.size(), 0.0f);
        bus.process(sendL.data(), sendR.data(), mainL.data(), mainR.data(), static_cast<int>(sendL.size()), settings);
        return mainL;
    }
    int rackCalls() const { return bus.rack()->reverbState().preDelayLine(0).writeIndex(); }
};

TEST(ReverbBus, ReturnsTheWetSignalOnlyAlsoWhileTheAmountFadesIn) {
    const std::vector<float> silence(64, 0.0f);
    std::vector<float> hit(64, 0.0f);
    hit[0] = 1;
    // Right after preparing, the amount is still fading in: the hit is not heard before its reverb.
    Bus fresh;
    EXPECT_EQ(fresh.chunk(hit, silence), silence);
    // A silent send keeps the bus running for a quarter second, long enough for the fade-in. Two
    // buses in the same state, one hit: the hit adds nothing before its reverb arrives.
    Bus a, b;
    for (int i = 0; i < 150; ++i) {
        a.chunk(silence, silence);
        b.chunk(silence, silence);
    }
    EXPECT_GT(a.bus.rack()->amount(), 0.9999f);
    const auto withHit = a.chunk(hit, hit);
    const auto without = b.chunk(silence, silence);
    for (int i = 0; i < 64; ++i) ASSERT_NEAR(withHit[i], without[i], 1e-6) << i;
    double later = 0;
    for (int i = 0; i < 40; ++i) later += qv::test::rms(a.chunk(silence, silence).data(), 64);
    EXPECT_GT(later, 1e-3);
}

TEST(ReverbBus, StopsCallingTheRackAQuarterSecondAfterTheTailDies) {
    Bus b;
    b.settings.master[MasterField::ReverbDecay] = 0.2f;
    const std::vector<float> silence(64, 0.0f);
    b.chunk(qv::test::noise(64), qv::test::noise(64, 1, 3));
    int chunks = 0;
    while (b.bus.idleFrames() < static_cast<int>(0.25f * 44100) && chunks < 2000) {
        b.chunk(silence, silence);
        ++chunks;
    }
    ASSERT_LT(chunks, 2000);
    EXPECT_GT(chunks, 0.25 * 44100 / 64);  // the tail rang for a while before the count began
    const int calls = b.rackCalls();
    b.chunk(silence, silence);
    EXPECT_EQ(b.rackCalls(), calls);
    // A new send wakes it at once.
    b.chunk(qv::test::noise(64), silence);
    EXPECT_NE(b.rackCalls(), calls);
    EXPECT_EQ(b.bus.idleFrames(), 0);
}

TEST(ReverbBus, LevelZeroFreezesTheTailUntilRaised) {
    // Two buses with the same history; one is muted for a chunk and must resume where it stopped.
    Bus frozen, running;
    const std::vector<float> silence(64, 0.0f);
    const auto l = qv::test::noise(64), r = qv::test::noise(64, 1, 3);
    for (Bus* b : {&frozen, &running}) {
        b->chunk(l, r);
        for (int i = 0; i < 30; ++i) b->chunk(silence, silence);
    }
    frozen.settings.master[MasterField::ReverbLevel] = 0;
    const int calls = frozen.rackCalls();
    const auto muted = frozen.chunk(qv::test::noise(64, 1, 8), silence);
    EXPECT_TRUE(std::all_of(muted.begin(), muted.end(), [](float x) { return x == 0; }));
    EXPECT_EQ(frozen.rackCalls(), calls);
    frozen.settings.master[MasterField::ReverbLevel] = 0.5f;
    running.settings.master[MasterField::ReverbLevel] = 0.5f;
    const auto resumed = frozen.chunk(silence, silence);
    EXPECT_EQ(resumed, running.chunk(silence, silence));
    EXPECT_GT(qv::test::rms(resumed.data(), 64), 1e-3);
}

TEST(ReverbBus, PatchFollowsTheMasterFieldsAndSoftAggro) {
    struct Case {
        float size, tone, aggro;
        float patchSize, patchTone;
    };
    const Case cases[] = {{0.45f, 0.5f, 0.5f, 0.45f, 0.5f}, {0.45f, 1, 0, 0.65f, 0.1f}, {0.9f, 0, 0.25f, 1, 0.9f},
                          {0.2f, 0.25f, 1, 0.2f, 0.7f}};
    for (const Case& c : cases) {
        Bus b;
        b.settings.master[MasterField::ReverbSize] = c.size;
        b.settings.master[MasterField::ReverbTone] = c.tone;
        b.settings.master[MasterField::ReverbDecay] = 3;
        b.settings.aggro = c.aggro;
        b.chunk(std::vector<float>(64, 0.0f), std::vector<float>(64, 0.0f));
        EXPECT_NEAR(b.bus.patch().reverbSize, c.patchSize, 1e-6);
        EXPECT_NEAR(b.bus.patch().reverbTone, c.patchTone, 1e-6);
        EXPECT_EQ(b.bus.patch().reverbDecay, 3);
        EXPECT_EQ(b.bus.patch().reverbLowCut, 0.35f);
        EXPECT_EQ(b.bus.patch().reverbAmount, 1);
    }
}

TEST(ReverbBus, LongChunksAndBadSendsAreHandled) {
    Bus b;
    std::vector<float> sendL = qv::test::noise(1000), sendR = qv::test::noise(1000, 1, 2);
    sendL[5] = NAN;
    sendR[6] = INFINITY;
    std::vector<float> mainL(1000, 0.0f), mainR(1000, 0.0f);
    b.bus.process(sendL.data(), sendR.data(), mainL.data(), mainR.data(), 1000, b.settings);
    EXPECT_TRUE(qv::test::allClean(mainL.data(), 1000));
    EXPECT_TRUE(qv::test::allClean(mainR.data(), 1000));
    EXPECT_EQ(b.rackCalls(), 1000);
}

}  // namespace
}  // namespace qv
