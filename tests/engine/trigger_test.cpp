// Triggering: mute, velocity, choke groups, velocity ranges, the cymbal limit, stealing, note-offs.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/drums.h"
#include "tests/voices/voice_probe.h"

namespace qv {
namespace {

// An engine whose pads 0..3 each play one Analog layer (a long sine) with no variation.
struct TriggerFixture : ::testing::Test {
    Drums drums;
    void SetUp() override {
        drums.setSampleRate(48000);
        for (int p = 0; p < 4; ++p) {
            Sound& layer = drums.kit.pads[p].layers[0];
            layer = Sound();
            layer[LayerField::Decay] = 2;
            layer[LayerField::Vary] = 0;
            layer[LayerField::Snap] = 0;
        }
    }
    int activeVoices(int pad) const {
        int count = 0;
        for (const Voice& voice : drums.voices) count += voice.active() && voice.pad() == pad;
        return count;
    }
    const Voice* voiceOf(int pad) const {
        for (const Voice& voice : drums.voices)
            if (voice.active() && voice.pad() == pad) return &voice;
        return nullptr;
    }
    void render(int frames) {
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
    drums.kit.pads[1].fx[PadField::Mute] = 1;
    drums.trigger(1, 1, 0);
    EXPECT_EQ(activeVoices(1), 0);
    EXPECT_EQ(drums.hitMask[0].load() & 2u, 0u);
    drums.trigger(2, 1, 0);
    EXPECT_EQ(activeVoices(2), 1);
    EXPECT_EQ(drums.hitMask[0].load() & 4u, 4u);
    drums.trigger(40, 1, 0);
    EXPECT_EQ(drums.hitMask[1].load(), 1u << 8);
}

TEST_F(TriggerFixture, HitBitIsSetEvenWhenNoLayerSounds) {
    drums.kit.pads[0].layers[0][LayerField::VelLow] = 0.5f;
    drums.trigger(0, 0.2f, 0);
    EXPECT_EQ(activeVoices(0), 0);
    EXPECT_EQ(drums.hitMask[0].load() & 1u, 1u);
}

TEST_F(TriggerFixture, ChokeGroupFadesOtherPadInFourMs) {
    drums.kit.pads[0].fx[PadField::Choke] = 1;
    drums.kit.pads[1].fx[PadField::Choke] = 1;
    drums.trigger(0, 1, 0);
    drums.trigger(1, 1, 0);
    const Voice* first = voiceOf(0);
    ASSERT_NE(first, nullptr);
    EXPECT_FLOAT_EQ(first->chokeRate(), 1 / (0.004f * 48000));
    EXPECT_EQ(voiceOf(1)->chokeRate(), 0);
    render(static_cast<int>(0.004 * 48000) + 64);
    EXPECT_EQ(activeVoices(0), 0);
    EXPECT_EQ(activeVoices(1), 1);
}

TEST_F(TriggerFixture, ChokedPadCutsItsOwnPreviousHitAndGroupZeroNeverChokes) {
    drums.kit.pads[0].fx[PadField::Choke] = 2;
    drums.trigger(0, 1, 0);
    drums.trigger(0, 1, 0);
    int fading = 0;
    for (const Voice& voice : drums.voices) fading += voice.active() && voice.pad() == 0 && voice.chokeRate() > 0;
    EXPECT_EQ(fading, 1);

    drums.trigger(2, 1, 0);
    drums.trigger(3, 1, 0);
    drums.trigger(2, 1, 0);
    for (const Voice& voice : drums.voices)
        EXPECT_TRUE(!voice.active() || voice.pad() < 2 || voice.chokeRate() == 0);
}

TEST_F(TriggerFixture, VelocitySensitivityZeroPlaysEveryHitAtFullVelocity) {
    drums.kit.master[MasterField::Velocity] = 0;
    drums.kit.pads[0].layers[0][LayerField::VelHigh] = 0.9998f;  // a soft-only layer
    drums.kit.pads[0].layers[1] = drums.kit.pads[0].layers[0];
    drums.kit.pads[0].layers[1][LayerField::VelLow] = 0.9f;
    drums.kit.pads[0].layers[1][LayerField::VelHigh] = 1;
    drums.trigger(0, 0.1f, 0);
    ASSERT_EQ(activeVoices(0), 1);
    EXPECT_EQ(voiceOf(0)->layer(), 1);
}

TEST_F(TriggerFixture, VelocityRangesPickLayers) {
    Pad& pad = drums.kit.pads[0];
    pad.layers[1] = pad.layers[0];
    pad.layers[0][LayerField::VelHigh] = 0.5f;
    pad.layers[1][LayerField::VelLow] = 0.5f;
    struct Case {
        float velocity;
        int voices;
    } cases[] = {{0.2f, 1}, {0.5f, 2}, {0.50005f, 2}, {0.9f, 1}};
    for (const Case& c : cases) {
        drums.flushLocked();
        drums.trigger(0, c.velocity, 0);
        EXPECT_EQ(activeVoices(0), c.voices) << c.velocity;
    }
}

TEST_F(TriggerFixture, FifthQuickCymbalHitFadesTheFirstOver80Ms) {
    Sound& cymbal = drums.kit.pads[0].layers[0];
    cymbal[LayerField::Model] = 10;
    cymbal[LayerField::Tune] = 3000;
    for (int i = 0; i < 4; ++i) drums.trigger(0, 1, 0);
    for (const Voice& voice : drums.voices) EXPECT_EQ(voice.chokeRate(), 0);
    drums.trigger(0, 1, 0);
    int fading = 0;
    for (const Voice& voice : drums.voices) {
        if (!voice.active() || voice.chokeRate() == 0) continue;
        ++fading;
        EXPECT_EQ(voice.startIndex(), 1u);
        EXPECT_FLOAT_EQ(voice.chokeRate(), 1 / (0.08f * 48000));
    }
    EXPECT_EQ(fading, 1);
}

TEST_F(TriggerFixture, WithEveryVoiceSoundingTheQuietestIsStolen) {
    for (int i = 0; i < kMaxVoices; ++i) drums.trigger(i % 4, 1, 0);
    for (int i = 0; i < kMaxVoices; ++i) VoiceProbe::setLevel(drums.voices[i], 0.5f);
    VoiceProbe::setLevel(drums.voices[17], 0.001f);
    EXPECT_EQ(&drums.free(), &drums.voices[17]);
    for (Voice& voice : drums.voices) VoiceProbe::setLevel(voice, 0.5f);  // equal levels: the latest start scores lowest
    EXPECT_EQ(&drums.free(), &drums.voices[31]);
    VoiceProbe::setLevel(drums.voices[5], 0.1f);  // a tie keeps the lower index
    VoiceProbe::setLevel(drums.voices[9], 0.1f);
    VoiceProbe::setStartIndex(drums.voices[5], 40);
    VoiceProbe::setStartIndex(drums.voices[9], 40);
    EXPECT_EQ(&drums.free(), &drums.voices[5]);
    drums.voices[3].stop();
    EXPECT_EQ(&drums.free(), &drums.voices[3]);
}

TEST_F(TriggerFixture, PadTuneAndDecayScaleTheLayer) {
    drums.kit.pads[0].fx[PadField::Tune] = 12;
    drums.kit.pads[0].fx[PadField::Decay] = 2;
    drums.trigger(0, 1, 0);
    const Voice* voice = voiceOf(0);
    ASSERT_NE(voice, nullptr);
    EXPECT_NEAR(voice->sound()[LayerField::Tune], 110, 1e-3);
    EXPECT_NEAR(voice->sound()[LayerField::Decay], 4, 1e-4);
    EXPECT_NEAR(voice->sound()[LayerField::NoiseDecay], 0.3, 1e-5);
}

TEST_F(TriggerFixture, AggroReshapesTheLayerAtNoteStart) {
    drums.kit.aggro = 1;
    drums.trigger(0, 1, 0);
    const Sound& hard = voiceOf(0)->sound();
    EXPECT_NEAR(hard[LayerField::Drive], 0.8f, 1e-5);
    EXPECT_NEAR(hard[LayerField::Snap], 0.5f, 1e-5);
    EXPECT_NEAR(hard[LayerField::Pitch], 24 * 1.9f, 1e-4);
    EXPECT_NEAR(hard[LayerField::Decay], 2 * 0.65f, 1e-5);

    drums.flushLocked();
    drums.kit.aggro = 0;
    drums.trigger(0, 1, 0);
    const Sound& softer = voiceOf(0)->sound();
    EXPECT_NEAR(softer[LayerField::Attack], 0.008f, 1e-6);
    EXPECT_NEAR(softer[LayerField::Tone], 0, 1e-6);
    EXPECT_NEAR(softer[LayerField::Decay], 2 * 1.3f, 1e-5);
}

TEST_F(TriggerFixture, TriggerRestartsThePadChainTail) {
    drums.trigger(0, 1, 0);
    EXPECT_EQ(drums.padChains[0].tail, 14400);
}

TEST_F(TriggerFixture, NoteOffReleasesOnlyHeldVoicesOfItsNote) {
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
    drums.kit.pads[0].layers[0][LayerField::Attack] = 0.5f;
    drums.postNoteOn(0, 1, true);
    render(64);
    drums.postNoteOff(60);
    render(64);
    EXPECT_FALSE(voiceOf(0)->releasing());
    EXPECT_FALSE(voiceOf(0)->held());
}

TEST_F(TriggerFixture, EventRingOverwritesTheOldestWhenFull) {
    for (int i = 0; i < kEventSlots + 1; ++i) drums.postNoteOn(i % 2, 1, false);
    render(64);
    EXPECT_EQ(drums.eventRead, static_cast<uint32_t>(kEventSlots));
}

}  // namespace
}  // namespace qv
