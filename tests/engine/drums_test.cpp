// The engine's lifecycle, lock-free settings, FX state switching and kit switching.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "dsp/denormals.h"
#include "engine/drums.h"
#include "groove/reader.h"
#include "kit/factory_kits.h"

namespace qv {
namespace {

TEST(Drums, OutputDelayFollowsTheRate) {
    EXPECT_EQ(outputDelayFor(44100), 66);
    EXPECT_EQ(outputDelayFor(48000), 72);
    EXPECT_EQ(outputDelayFor(4000), 8);
    EXPECT_EQ(outputDelayFor(768000), 511);
    Drums drums;
    EXPECT_EQ(drums.outputDelay, 66);
    drums.setSampleRate(96000);
    EXPECT_EQ(drums.sampleRate, 96000);
    EXPECT_EQ(drums.outputDelay, 144);
}

TEST(Drums, SetStoresRealValuesAndIgnoresUnknownIndexes) {
    Drums drums;
    drums.set(0, 1.0f);
    EXPECT_EQ(drums.kit.master[MasterField::Volume], 6);
    drums.set(MasterField::DelayTime, 0.5f);
    EXPECT_EQ(drums.kit.master[MasterField::DelayTime], 4);
    drums.set(16 + 6 * 18 + 2, 1.5f);  // Pad B3 Tune, position above 1
    EXPECT_EQ(drums.kit.pads[18].fx[PadField::Tune], 24);
    drums.set(kAggroParam, 0.25f);
    EXPECT_EQ(drums.kit.aggro, 0.25f);
    const Kit before = drums.kit;
    drums.set(402, 1);
    drums.set(-1, 1);
    drums.set(100000, 1);
    EXPECT_EQ(std::memcmp(&before, &drums.kit, sizeof before), 0);
}

TEST(Drums, FxSwitchToCurrentStateChangesNothing) {
    Drums drums;
    const int serial = drums.kitSerial.load();
    drums.set(kFxParam, 0.5f);  // 1.5 steps round to state 2, the current one
    EXPECT_EQ(drums.kit.fx, 2);
    EXPECT_EQ(drums.kitSerial.load(), serial);
    drums.set(kFxParam, 0);
    EXPECT_EQ(drums.kit.fx, 0);
    EXPECT_EQ(drums.kitSerial.load(), serial + 1);
}

TEST(Drums, DryToBigAndBackRestoresEverySetting) {
    Drums drums;
    switchKit(drums, factoryKit(0));
    EXPECT_EQ(drums.kit.fx, 2);  // a factory kit enters the live state, Mix for a new engine
    drums.set(kFxParam, 0);
    const Kit dry = drums.kit;
    drums.set(kFxParam, 1.0f);
    EXPECT_EQ(drums.kit.fx, 3);
    EXPECT_FLOAT_EQ(drums.kit.master[MasterField::DelayLevel], 0.8f);
    EXPECT_FLOAT_EQ(drums.kit.pads[31].fx[PadField::Delay], 0.2f);
    drums.set(kFxParam, 0.0f);
    EXPECT_EQ(std::memcmp(dry.master, drums.kit.master, sizeof dry.master), 0);
    for (int p = 0; p < kPadCount; ++p) {
        EXPECT_EQ(dry.pads[p].fx[PadField::Reverb], drums.kit.pads[p].fx[PadField::Reverb]);
        EXPECT_EQ(dry.pads[p].fx[PadField::Delay], drums.kit.pads[p].fx[PadField::Delay]);
    }
}

TEST(Drums, FxSwitchKeepsEditsOfTheStateItLeaves) {
    Drums drums;
    drums.set(MasterField::ReverbSize, 0.9f);
    drums.set(kFxParam, 0);
    EXPECT_NE(drums.kit.master[MasterField::ReverbSize], 0.9f);
    drums.set(kFxParam, 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(drums.kit.master[MasterField::ReverbSize], 0.9f);
}

TEST(SwitchKit, FactoryKitKeepsItsOwnNotesFromTheDefaultKit) {
    Drums drums;
    const int serial = drums.kitSerial.load();
    switchKit(drums, factoryKit(1));
    EXPECT_STREQ(drums.kit.name, "Techno");
    for (int p = 0; p < kPadCount; ++p) EXPECT_EQ(drums.kit.pads[p].fx[PadField::Note], 60 + p);
    EXPECT_EQ(drums.kitSerial.load(), serial + 1);
}

TEST(SwitchKit, CustomNoteMapAndRoutingSurvive) {
    Drums drums;
    switchKit(drums, factoryKit(0));
    drums.kit.pads[0].fx[PadField::Note] = 36;
    drums.kit.pads[7].fx[PadField::Output] = 3;
    switchKit(drums, factoryKit(1));
    EXPECT_EQ(drums.kit.pads[0].fx[PadField::Note], 36);
    EXPECT_EQ(drums.kit.pads[7].fx[PadField::Output], 3);
    EXPECT_EQ(drums.kit.pads[1].fx[PadField::Note], 61);

    Drums routed;  // output routing alone makes the map custom
    routed.kit.pads[2].fx[PadField::Output] = 5;
    Kit incoming = factoryKit(2);
    incoming.pads[2].fx[PadField::Note] = 99;
    switchKit(routed, incoming);
    EXPECT_EQ(routed.kit.pads[2].fx[PadField::Output], 5);
    EXPECT_EQ(routed.kit.pads[2].fx[PadField::Note], 62);
}

TEST(SwitchKit, FactoryKitEntersTheLiveFxState) {
    Drums drums;
    switchKit(drums, factoryKit(0));
    drums.set(kFxParam, 1.0f);  // Big
    const Kit techno = factoryKit(1);
    switchKit(drums, techno);
    EXPECT_EQ(drums.kit.fx, 3);
    EXPECT_EQ(drums.kit.master[MasterField::ReverbSize], techno.fxStates[3][MasterField::ReverbSize - 1]);
    EXPECT_EQ(drums.kit.pads[4].fx[PadField::Reverb], techno.fxStates[3][FxSnapshot::reverbSend(4)]);

    Kit own = factoryKit(1);  // renamed: not a factory kit, keeps its own state
    own.setName("My Techno");
    switchKit(drums, own);
    EXPECT_EQ(drums.kit.fx, 0);
}

TEST(Drums, RenderZeroesEveryOutputAndKeepsEventsWhenLocked) {
    Drums drums;
    float left[32], right[32];
    std::fill(std::begin(left), std::end(left), 1.0f);
    std::fill(std::begin(right), std::end(right), 1.0f);
    float* outputs[] = {left, right};
    drums.postNoteOn(0, 1, false);
    {
        std::lock_guard<std::mutex> busy(drums.lock);
        drums.render(outputs, 1, 32);
    }
    for (int i = 0; i < 32; ++i) EXPECT_EQ(left[i] + right[i], 0);
    EXPECT_EQ(drums.eventRead, 0u);
    drums.render(outputs, 1, 32);
    EXPECT_EQ(drums.eventRead, 1u);
}

TEST(Drums, RenderRestoresTheCallersFloatingPointMode) {
    Drums drums;
    float left[8], right[8];
    float* outputs[] = {left, right};
    const auto before = DenormalScope::currentMode();
    drums.render(outputs, 1, 8);
    EXPECT_EQ(DenormalScope::currentMode(), before);
}

TEST(Drums, ConcurrentSetsNeverTearValues) {
    Drums drums;
    std::atomic<bool> stop{false};
    const float a = knobToValue(kPadFields[PadField::Cutoff], 0.2f);
    const float b = knobToValue(kPadFields[PadField::Cutoff], 0.8f);
    std::thread writer([&] {
        for (int i = 0; i < 200000; ++i) drums.set(20, (i & 1) ? 0.2f : 0.8f);
        stop = true;
    });
    int bad = 0;
    while (!stop) {
        const float v = loadRelaxed(drums.kit.pads[0].fx[PadField::Cutoff]);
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
    {
        std::lock_guard<std::mutex> guard(drums.lock);
        readGroove(4097, drums.pattern, 1, 99, 99, nullptr, drums.kit.padMask());  // "House Main Variation"
    }
    ASSERT_STREQ(drums.pattern.name, "House Main Variation");
    switchKit(drums, factoryKit(1));
    EXPECT_EQ(drums.pattern.id, 4225);
    EXPECT_STREQ(drums.pattern.name, "Techno Main Variation");
    EXPECT_GT(drums.pattern.count, 0);

    Kit own = factoryKit(2);  // not a factory kit: the groove stays
    own.setName("My Trance");
    switchKit(drums, own);
    EXPECT_EQ(drums.pattern.id, 4225);
}

}  // namespace
}  // namespace qv
