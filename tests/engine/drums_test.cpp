// The engine's lifecycle, lock-free settings, FX state switching and kit switching.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <vector>
#include <cstring>
#include <thread>

#include "dsp/denormals.h"
#include "engine/drums.h"
#include "groove/reader.h"
#include "kit/factory_kits.h"
#include "tests/engine/drums_probe.h"

namespace qv {
namespace {

// The delay matches 1.5 ms in whole frames: 72 at 48 kHz, 144 at 96 kHz. By that measure 4000 Hz
// would give 6 and 768000 Hz 1152, so the expected 8 and 511 check the lower and upper limits.
TEST(Drums, OutputDelayFollowsTheRate) {
    EXPECT_EQ(outputDelayFor(44100), 66);
    EXPECT_EQ(outputDelayFor(48000), 72);
    EXPECT_EQ(outputDelayFor(4000), 8);
    EXPECT_EQ(outputDelayFor(768000), 511);
    Drums drums;
    // Before a rate is set, the engine reports the delay for 44.1 kHz.
    EXPECT_EQ(drums.outputDelay(), 66);
    drums.setSampleRate(96000);
    EXPECT_EQ(drums.sampleRate(), 96000);
    EXPECT_EQ(drums.outputDelay(), 144);
}

TEST(Drums, SetStoresRealValuesAndIgnoresUnknownIndexes) {
    Drums drums;
    // set() takes a knob position from 0 to 1, while value() returns the setting in its own unit:
    // the top of Volume reads 6.
    drums.set(0, 1.0f);
    EXPECT_EQ(drums.value(MasterField::Volume), 6);
    drums.set(MasterField::DelayTime, 0.5f);
    EXPECT_EQ(drums.value(MasterField::DelayTime), 4);
    // Pad parameters start at 16, six to a pad, with Tune at offset 2, so this is index 126. The
    // position is held to 1, which gives the top of the range, 24.
    drums.set(16 + 6 * 18 + 2, 1.5f);  // Pad B3 Tune, position above 1
    EXPECT_EQ(drums.padValue(18, PadField::Tune), 24);
    drums.set(kAggroParam, 0.25f);
    EXPECT_EQ(liveCopy(drums).aggro, 0.25f);
    EXPECT_EQ(drums.value(kAggroParam), 0.25f);
    // Whole kits are compared byte for byte, so a stray write from a bad index would show up
    // wherever it landed.
    const Kit before = liveCopy(drums);
    drums.set(402, 1);
    drums.set(-1, 1);
    drums.set(100000, 1);
    const Kit after = liveCopy(drums);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    // Reads outside the range give 0.
    EXPECT_EQ(drums.value(402), 0);
    EXPECT_EQ(drums.padValue(kPadCount, PadField::Tune), 0);
    EXPECT_EQ(drums.layerValue(0, kLayerCount, 0), 0);
}

// The kit serial tells whether a switch took place: it stays put when the state is already live
// and goes up by one for a real change.
TEST(Drums, FxSwitchToCurrentStateChangesNothing) {
    Drums drums;
    const int serial = drums.kitSerial();
    drums.set(kFxParam, 0.5f);  // 1.5 steps round to state 2, the current one
    EXPECT_EQ(drums.value(kFxParam), 2);
    EXPECT_EQ(drums.kitSerial(), serial);
    drums.set(kFxParam, 0);
    EXPECT_EQ(drums.value(kFxParam), 0);
    EXPECT_EQ(drums.kitSerial(), serial + 1);
}

TEST(Drums, DryToBigAndBackRestoresEverySetting) {
    Drums drums;
    switchKit(drums, factoryKit(0));
    EXPECT_EQ(drums.value(kFxParam), 2);  // a factory kit enters the live state, Mix for a new engine
    drums.set(kFxParam, 0);
    // Copied after the switch to state 0, so the comparison covers one full trip out to state 3
    // and back.
    const Kit dry = liveCopy(drums);
    drums.set(kFxParam, 1.0f);
    EXPECT_EQ(drums.value(kFxParam), 3);
    // These two values show that the switch reaches both the master settings and the pads' sends,
    // so the return trip has something to undo.
    EXPECT_FLOAT_EQ(drums.value(MasterField::DelayLevel), 0.8f);
    EXPECT_FLOAT_EQ(drums.padValue(31, PadField::Delay), 0.2f);
    drums.set(kFxParam, 0.0f);
    const Kit back = liveCopy(drums);
    EXPECT_EQ(std::memcmp(dry.master, back.master, sizeof dry.master), 0);
    for (int p = 0; p < kPadCount; ++p) {
        EXPECT_EQ(dry.pads[p].fx[PadField::Reverb], back.pads[p].fx[PadField::Reverb]);
        EXPECT_EQ(dry.pads[p].fx[PadField::Delay], back.pads[p].fx[PadField::Delay]);
    }
}

// A new engine is in state 2, so the edit belongs to that state. Leaving must store it and hide it
// from state 0, and position 2/3 brings it back.
TEST(Drums, FxSwitchKeepsEditsOfTheStateItLeaves) {
    Drums drums;
    drums.set(MasterField::ReverbSize, 0.9f);
    drums.set(kFxParam, 0);
    EXPECT_NE(drums.value(MasterField::ReverbSize), 0.9f);
    drums.set(kFxParam, 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(drums.value(MasterField::ReverbSize), 0.9f);
}

TEST(SwitchKit, FactoryKitKeepsItsOwnNotesFromTheDefaultKit) {
    Drums drums;
    const int serial = drums.kitSerial();
    switchKit(drums, factoryKit(1));
    EXPECT_STREQ(drums.liveKit()->name, "Techno");
    // The default kit's note map does not count as custom, so nothing is carried over and the
    // notes run up from 60.
    for (int p = 0; p < kPadCount; ++p) EXPECT_EQ(drums.padValue(p, PadField::Note), 60 + p);
    EXPECT_EQ(drums.kitSerial(), serial + 1);
}

TEST(SwitchKit, CustomNoteMapAndRoutingSurvive) {
    Drums drums;
    switchKit(drums, factoryKit(0));
    drums.setPadValue(0, PadField::Note, 36);
    drums.setPadValue(7, PadField::Output, 3);
    switchKit(drums, factoryKit(1));
    EXPECT_EQ(drums.padValue(0, PadField::Note), 36);
    EXPECT_EQ(drums.padValue(7, PadField::Output), 3);
    EXPECT_EQ(drums.padValue(1, PadField::Note), 61);

    Drums routed;  // output routing alone makes the map custom
    routed.setPadValue(2, PadField::Output, 5);
    Kit incoming = factoryKit(2);
    // Note 99 is planted to tell the two maps apart: reading 62 afterwards proves that the
    // engine's notes were kept along with its routing.
    incoming.pads[2].fx[PadField::Note] = 99;
    switchKit(routed, incoming);
    EXPECT_EQ(routed.padValue(2, PadField::Output), 5);
    EXPECT_EQ(routed.padValue(2, PadField::Note), 62);
}

TEST(SwitchKit, FactoryKitEntersTheLiveFxState) {
    Drums drums;
    switchKit(drums, factoryKit(0));
    drums.set(kFxParam, 1.0f);  // Big
    const Kit techno = factoryKit(1);
    switchKit(drums, techno);
    EXPECT_EQ(drums.value(kFxParam), 3);
    // In a snapshot, ReverbSize sits one place below its index among the master fields.
    EXPECT_EQ(drums.value(MasterField::ReverbSize), techno.fxStates[3][MasterField::ReverbSize - 1]);
    EXPECT_EQ(drums.padValue(4, PadField::Reverb), techno.fxStates[3][FxSnapshot::reverbSend(4)]);

    Kit own = factoryKit(1);  // renamed: not a factory kit, keeps its own state
    own.setName("My Techno");
    switchKit(drums, own);
    EXPECT_EQ(drums.value(kFxParam), 0);
}

TEST(Drums, RenderZeroesEveryOutputItIsGiven) {
    Drums drums;
    float channels[6][32];
    // Filled with ones, so a channel that render() skips cannot pass for silence.
    for (auto& channel : channels) std::fill(std::begin(channel), std::end(channel), 1.0f);
    float* outputs[] = {channels[0], channels[1], nullptr, channels[3], channels[4], channels[5]};
    drums.render(outputs, 3, 32);  // the pair without a left buffer ends the pairs, but is zeroed
    // Channel 2 is left out because its pointer was not passed. Channel 3 is the partner of the
    // missing left buffer, and 4 and 5 belong to the pair after it.
    for (int c : {0, 1, 3, 4, 5})
        for (float x : channels[c]) EXPECT_EQ(x, 0) << c;
}

// While another thread holds the engine lock (a kit copy, a handover), render plays on: it
// takes the note from the ring and keeps the old pattern, and the groove handed over before
// starts at the next call that gets the lock.
TEST(Drums, RenderPlaysOnWhileTheEngineLockIsHeldAndTakesHandoversLater) {
    auto drums = std::make_unique<Drums>();
    switchKit(*drums, factoryKit(0));
    GrooveChoice choice;
    choice.grooveId = 0;  // "House Main"
    drums->setGroove(choice);
    drums->setOwnPlay(true);
    std::vector<float> left(256), right(256);
    float* outputs[] = {left.data(), right.data()};
    drums->postNoteOn(0, 1, false);
    {
        const Drums::LiveKit held = drums->liveKit();
        // The render needs a thread of its own because this one holds the lock. It is joined while
        // the lock is still held, so a render that waited for the lock would hang the test.
        std::thread([&] { drums->render(outputs, 1, 256); }).join();
    }
    float peak = 0;
    for (float x : left) peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 0.0f);
    EXPECT_EQ(DrumsProbe::eventsRead(*drums), 1u);
    EXPECT_EQ(drums->playhead(), -1);  // the groove's pattern waits for the lock
    // The lock was released at the closing brace above, so this call can take the pattern and the
    // playhead leaves -1.
    drums->render(outputs, 1, 256);
    EXPECT_GE(drums->playhead(), 0);
}

TEST(Drums, RenderRestoresTheCallersFloatingPointMode) {
    Drums drums;
    float left[8], right[8];
    float* outputs[] = {left, right};
    // The floating-point mode belongs to the thread, so it is read on the same thread that
    // renders.
    const auto before = DenormalScope::currentMode();
    drums.render(outputs, 1, 8);
    EXPECT_EQ(DenormalScope::currentMode(), before);
}

TEST(Drums, ConcurrentSetsNeverTearValues) {
    Drums drums;
    std::atomic<bool> stop{false};
    // The two values the writer can produce, worked out with knobToValue() so that they can be
    // compared exactly.
    const float a = knobToValue(kPadFields[PadField::Cutoff], 0.2f);
    const float b = knobToValue(kPadFields[PadField::Cutoff], 0.8f);
    std::thread writer([&] {
        // Index 20 is pad 0's Cutoff: 16 for the first pad parameter plus offset 4.
        for (int i = 0; i < 200000; ++i) drums.set(20, (i & 1) ? 0.2f : 0.8f);
        stop = true;
    });
    int bad = 0;
    while (!stop) {
        const float v = drums.padValue(0, PadField::Cutoff);
        // 18000 is accepted too, as the reader may look before the first write has landed.
        if (v != a && v != b && v != 18000) ++bad;
    }
    writer.join();
    EXPECT_EQ(bad, 0);
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

TEST(SwitchKit, FactoryGrooveFollowsIntoTheNewKitsStyle) {
    Drums drums;
    switchKit(drums, factoryKit(0));
    GrooveChoice choice;
    // The matching groove in the next style lies 128 ids further on: 4097 becomes 4225.
    choice.grooveId = 4097;  // "House Main Variation"
    choice.flair.on = 1;
    choice.swing = 0.2f;
    drums.setGroove(choice);
    ASSERT_STREQ(patternOf(drums).name, "House Main Variation");
    switchKit(drums, factoryKit(1));
    const Pattern techno = patternOf(drums);
    EXPECT_EQ(techno.id, 4225);
    EXPECT_STREQ(techno.name, "Techno Main Variation");
    EXPECT_GT(techno.count, 0);
    EXPECT_EQ(drums.groove().grooveId, 4225);
    EXPECT_EQ(drums.groove().swing, 0.2f);  // the shaping and flair go with it
    EXPECT_EQ(drums.groove().flair.on, 1);
    // The expected pattern is read afresh from the groove choice and the new kit's pads, to show
    // that the engine built its own from the same inputs. The comparison covers the hits in use,
    // up to `count`.
    Pattern expected;
    readPattern(drums.groove(), liveCopy(drums).padMask(), expected);
    EXPECT_EQ(std::memcmp(expected.hits, techno.hits, sizeof(GrooveHit) * static_cast<size_t>(techno.count)), 0);

    Kit own = factoryKit(2);  // not a factory kit: the groove stays
    own.setName("My Trance");
    switchKit(drums, own);
    EXPECT_EQ(patternOf(drums).id, 4225);
}

}  // namespace
}  // namespace qv
