// Triggering: mute, velocity, choke groups, velocity ranges, the cymbal limit, stealing, note-offs.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/drums.h"
#include "tests/engine/drums_probe.h"
#include "tests/voices/voice_probe.h"

namespace qv {
namespace {

// An engine whose pads 0..3 each play one Analog layer (a long sine) with no variation. Tests
// edit `kit`; every trigger and render first hands it to the engine.
struct TriggerFixture : ::testing::Test {
    Drums drums;
    Kit kit;
    void SetUp() override {
        drums.setSampleRate(48000);
        for (int p = 0; p < 4; ++p) {
            Sound& layer = kit.pads[p].layers[0];
            layer = Sound();
            // Decay 2 keeps a voice sounding across the short renders, so counts of active voices
            // stay meaningful; Vary 0 keeps the played values exact enough to compare.
            layer[LayerField::Decay] = 2;
            layer[LayerField::Vary] = 0;
            layer[LayerField::Snap] = 0;
        }
    }
    std::span<Voice, kMaxVoices> voices() { return DrumsProbe::voices(drums); }
    int activeVoices(int pad) {
        int count = 0;
        for (const Voice& voice : voices()) count += voice.active() && voice.pad() == pad;
        return count;
    }
    // The first sounding voice of the pad in slot order, or null; a test that wants a certain hit
    // must see to it that the pad has only one voice.
    const Voice* voiceOf(int pad) {
        for (const Voice& voice : voices())
            if (voice.active() && voice.pad() == pad) return &voice;
        return nullptr;
    }
    // Edits to kit reach the engine only here and in render, so a change made between hits counts
    // from the next hit.
    void trigger(int pad, float velocity, int length) {
        drums.replaceKit(kit);
        DrumsProbe::trigger(drums, pad, velocity, length);
    }
    uint32_t lowHits() const { return static_cast<uint32_t>(drums.hitMask()); }
    uint32_t highHits() const { return static_cast<uint32_t>(drums.hitMask() >> 32); }
    void render(int frames) {
        drums.replaceKit(kit);
        static float buffers[2][8192];
        float* outputs[] = {buffers[0], buffers[1]};
        while (frames > 0) {
            const int n = std::min(frames, 8192);
            drums.render(outputs, 1, n);
            frames -= n;
        }
    }
};

TEST_F(TriggerFixture, MutedPadStartsNothingAndLeavesItsHitBitClear) {
    kit.pads[1].fx[PadField::Mute] = 1;
    trigger(1, 1, 0);
    EXPECT_EQ(activeVoices(1), 0);
    EXPECT_EQ(lowHits() & 2u, 0u);
    trigger(2, 1, 0);
    EXPECT_EQ(activeVoices(2), 1);
    EXPECT_EQ(lowHits() & 4u, 4u);
    trigger(40, 1, 0);
    EXPECT_EQ(highHits(), 1u << 8);
}

TEST_F(TriggerFixture, HitBitIsSetEvenWhenNoLayerSounds) {
    // A hit at 0.2 lies below the layer's range, so no voice starts, yet the pad counts as hit,
    // unlike a muted one.
    kit.pads[0].layers[0][LayerField::VelLow] = 0.5f;
    trigger(0, 0.2f, 0);
    EXPECT_EQ(activeVoices(0), 0);
    EXPECT_EQ(lowHits() & 1u, 1u);
}

TEST_F(TriggerFixture, ChokeGroupFadesOtherPadInFourMs) {
    kit.pads[0].fx[PadField::Choke] = 1;
    kit.pads[1].fx[PadField::Choke] = 1;
    trigger(0, 1, 0);
    trigger(1, 1, 0);
    const Voice* first = voiceOf(0);
    ASSERT_NE(first, nullptr);
    // The rate is one over the fade's length in frames: 4 ms at 48000 Hz are 192 frames, so 1/192.
    EXPECT_FLOAT_EQ(first->chokeRate(), 1 / (0.004f * 48000));
    EXPECT_EQ(voiceOf(1)->chokeRate(), 0);
    render(static_cast<int>(0.004 * 48000) + 64);
    EXPECT_EQ(activeVoices(0), 0);
    EXPECT_EQ(activeVoices(1), 1);
}

TEST_F(TriggerFixture, ChokedPadCutsItsOwnPreviousHitAndGroupZeroNeverChokes) {
    kit.pads[0].fx[PadField::Choke] = 2;
    trigger(0, 1, 0);
    trigger(0, 1, 0);
    int fading = 0;
    for (const Voice& voice : voices()) fading += voice.active() && voice.pad() == 0 && voice.chokeRate() > 0;
    EXPECT_EQ(fading, 1);

    // Pads 2 and 3 have no choke setting of their own here; hitting 2, 3, 2 covers both another
    // pad's hit and a pad's own repeat.
    trigger(2, 1, 0);
    trigger(3, 1, 0);
    trigger(2, 1, 0);
    for (const Voice& voice : voices())
        EXPECT_TRUE(!voice.active() || voice.pad() < 2 || voice.chokeRate() == 0);
}

TEST_F(TriggerFixture, VelocitySensitivityZeroPlaysEveryHitAtFullVelocity) {
    // With sensitivity 0 the hit at 0.1 is matched as 1: layer 0 ends at 0.9998 and stays silent,
    // layer 1 covers 0.9 to 1 and plays. Matched as 0.1, the choice would be the other way round.
    kit.master[MasterField::Velocity] = 0;
    kit.pads[0].layers[0][LayerField::VelHigh] = 0.9998f;  // a soft-only layer
    kit.pads[0].layers[1] = kit.pads[0].layers[0];
    kit.pads[0].layers[1][LayerField::VelLow] = 0.9f;
    kit.pads[0].layers[1][LayerField::VelHigh] = 1;
    trigger(0, 0.1f, 0);
    ASSERT_EQ(activeVoices(0), 1);
    EXPECT_EQ(voiceOf(0)->layer(), 1);
}

TEST_F(TriggerFixture, VelocityRangesPickLayers) {
    Pad& pad = kit.pads[0];
    pad.layers[1] = pad.layers[0];
    pad.layers[0][LayerField::VelHigh] = 0.5f;
    pad.layers[1][LayerField::VelLow] = 0.5f;
    // 0.5 lies on the end of both ranges and starts both layers; 0.50005 still does, although it
    // is just past layer 0's top, so the upper end has a small tolerance.
    struct Case {
        float velocity;
        int voices;
    } cases[] = {{0.2f, 1}, {0.5f, 2}, {0.50005f, 2}, {0.9f, 1}};
    for (const Case& c : cases) {
        // The long voices of the case before would otherwise be counted too.
        DrumsProbe::flushNow(drums);
        trigger(0, c.velocity, 0);
        EXPECT_EQ(activeVoices(0), c.voices) << c.velocity;
    }
}

TEST_F(TriggerFixture, FifthQuickCymbalHitFadesTheFirstOver80Ms) {
    Sound& cymbal = kit.pads[0].layers[0];
    cymbal[LayerField::Model] = Model::Cymbal;
    cymbal[LayerField::Tune] = 3000;
    for (int i = 0; i < 4; ++i) trigger(0, 1, 0);
    for (const Voice& voice : voices()) EXPECT_EQ(voice.chokeRate(), 0);
    trigger(0, 1, 0);
    int fading = 0;
    for (const Voice& voice : voices()) {
        if (!voice.active() || voice.chokeRate() == 0) continue;
        ++fading;
        // Start indices count from 1, so this is the oldest hit. Its fade lasts 0.08 * 48000 =
        // 3840 frames.
        EXPECT_EQ(voice.startIndex(), 1u);
        EXPECT_FLOAT_EQ(voice.chokeRate(), 1 / (0.08f * 48000));
    }
    EXPECT_EQ(fading, 1);
}

TEST_F(TriggerFixture, WithEveryVoiceSoundingTheQuietestIsStolen) {
    // Each trigger starts one voice, so this fills the pool slot by slot; slot 31 being the latest
    // start below relies on a pool of 32.
    for (int i = 0; i < kMaxVoices; ++i) trigger(i % 4, 1, 0);
    for (int i = 0; i < kMaxVoices; ++i) VoiceProbe::setLevel(voices()[i], 0.5f);
    VoiceProbe::setLevel(voices()[17], 0.001f);
    EXPECT_EQ(&DrumsProbe::freeVoice(drums), &voices()[17]);
    for (Voice& voice : voices()) VoiceProbe::setLevel(voice, 0.5f);  // equal levels: the latest start scores lowest
    EXPECT_EQ(&DrumsProbe::freeVoice(drums), &voices()[31]);
    VoiceProbe::setLevel(voices()[5], 0.1f);  // a tie keeps the lower index
    VoiceProbe::setLevel(voices()[9], 0.1f);
    // Slot 9 started after slot 5 and would score lower; equal start indices make the tie real.
    VoiceProbe::setStartIndex(voices()[5], 40);
    VoiceProbe::setStartIndex(voices()[9], 40);
    EXPECT_EQ(&DrumsProbe::freeVoice(drums), &voices()[5]);
    // A stopped voice is taken before sounding ones, even the quieter 5 and 9.
    voices()[3].stop();
    EXPECT_EQ(&DrumsProbe::freeVoice(drums), &voices()[3]);
}

TEST_F(TriggerFixture, PadTuneAndDecayScaleTheLayer) {
    kit.pads[0].fx[PadField::Tune] = 12;
    kit.pads[0].fx[PadField::Decay] = 2;
    trigger(0, 1, 0);
    const Voice* voice = voiceOf(0);
    ASSERT_NE(voice, nullptr);
    EXPECT_NEAR(voice->sound()[LayerField::Tune], 110, 1e-3);
    EXPECT_NEAR(voice->sound()[LayerField::Decay], 4, 1e-4);
    EXPECT_NEAR(voice->sound()[LayerField::NoiseDecay], 0.3, 1e-5);
}

TEST_F(TriggerFixture, AggroReshapesTheLayerAtNoteStart) {
    kit.aggro = 1;
    trigger(0, 1, 0);
    const Sound& hard = voiceOf(0)->sound();
    EXPECT_NEAR(hard[LayerField::Drive], 0.8f, 1e-5);
    // Snap starts at 0 in SetUp, so Aggro must add to it; a factor alone would leave it at 0.
    EXPECT_NEAR(hard[LayerField::Snap], 0.5f, 1e-5);
    EXPECT_NEAR(hard[LayerField::Pitch], 24 * 1.9f, 1e-4);
    EXPECT_NEAR(hard[LayerField::Decay], 2 * 0.65f, 1e-5);

    // voiceOf returns the first sounding voice, so the old hit has to be gone before the new one
    // is read.
    DrumsProbe::flushNow(drums);
    // 0 is the far end, not neutral: Decay grows from 2 to 2.6, where Aggro 1 shortened it to 1.3.
    kit.aggro = 0;
    trigger(0, 1, 0);
    const Sound& softer = voiceOf(0)->sound();
    EXPECT_NEAR(softer[LayerField::Attack], 0.008f, 1e-6);
    EXPECT_NEAR(softer[LayerField::Tone], 0, 1e-6);
    EXPECT_NEAR(softer[LayerField::Decay], 2 * 1.3f, 1e-5);
}

TEST_F(TriggerFixture, TriggerRestartsThePadChainTail) {
    trigger(0, 1, 0);
    EXPECT_EQ(DrumsProbe::padChains(drums)[0].tail, 14400);
}

TEST_F(TriggerFixture, NoteOffReleasesOnlyHeldVoicesOfItsNote) {
    // Posted events take effect in the next render, hence a short one after the posts. Note-ons
    // name a pad, note-offs a note: pads 0 and 1 play 60 and 61.
    drums.postNoteOn(0, 1, true);
    drums.postNoteOn(1, 1, false);
    render(64);
    ASSERT_TRUE(voiceOf(0)->held());
    EXPECT_FALSE(voiceOf(1)->held());
    drums.postNoteOff(99);  // no held voice plays note 99
    render(64);
    EXPECT_FALSE(voiceOf(0)->releasing());
    drums.postNoteOff(61);  // pad 1 is not held
    render(64);
    EXPECT_FALSE(voiceOf(1)->releasing());
    drums.postNoteOff(60);
    render(64);
    EXPECT_FALSE(voiceOf(0)->held());
    EXPECT_TRUE(voiceOf(0)->releasing());
}

TEST_F(TriggerFixture, NoteOffLeavesLongAttacksAlone) {
    kit.pads[0].layers[0][LayerField::Attack] = 0.5f;
    drums.postNoteOn(0, 1, true);
    render(64);
    drums.postNoteOff(60);
    render(64);
    EXPECT_FALSE(voiceOf(0)->releasing());
    EXPECT_FALSE(voiceOf(0)->held());
}

TEST_F(TriggerFixture, EventRingOverwritesTheOldestWhenFull) {
    // No render drains the ring between posts, so the last post finds every slot taken. The one
    // render then reads kEventSlots events, not one more.
    for (int i = 0; i < kEventSlots + 1; ++i) drums.postNoteOn(i % 2, 1, false);
    render(64);
    EXPECT_EQ(DrumsProbe::eventsRead(drums), static_cast<uint32_t>(kEventSlots));
}

}  // namespace
}  // namespace qv
