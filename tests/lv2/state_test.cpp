// Saving and restoring through lilv's state API, refusing bad chunks, and the factory presets.
#include <gtest/gtest.h>
#include <lv2/presets/presets.h>

#include <string>
#include <vector>

#include "effects/limiter.h"
#include "kit/factory_kits.h"
#include "kit/params.h"
#include "lilv_host.h"
#include "lv2/ports.h"
#include "state_bytes.h"

namespace qv::test {
namespace {

using namespace qv::lv2;

constexpr uint8_t kNoteOn = 0x90, kProgram = 0xC0;

// The same notes into any instance: every pad of bank A in turn, a few velocities.
std::vector<float> playPhrase(PluginRun& run) {
    return run.render(run.rate() > 0 ? static_cast<uint32_t>(run.rate()) : 48000, 256, [&](uint32_t offset, uint32_t frames) {
        for (uint32_t step = 0; step < 16; ++step) {
            const uint32_t frame = 100 + step * 2500;
            if (frame >= offset && frame < offset + frames)
                run.midi(frame - offset, {kNoteOn, static_cast<uint8_t>(60 + step), static_cast<uint8_t>(40 + 5 * step)});
        }
    });
}

LilvState* throughText(LilvState* state) {
    Lv2World& world = Lv2World::shared();
    char* text = lilv_state_to_string(world.world(), world.urids().mapFeature(), world.urids().unmapFeature(), state,
                                      "urn:quorvanta:test:state", nullptr);
    LilvState* parsed = lilv_state_new_from_string(world.world(), world.urids().mapFeature(), text);
    lilv_free(text);
    return parsed;
}

// A state saved with lilv, written out as Turtle and read back, restores a new instance to the
// same bytes, and both instances then play the same notes sample for sample.
TEST(State, SavedWithLilvRestoresANewInstanceToTheSameBytesAndAudio) {
    PluginRun original(48000, 256);
    original.midi(0, {kProgram, 5});                // Hip-Hop
    original.run(256);
    original.control(kFirstPadParam + 6 * 2) = -7.5f;  // Pad A3 Level
    original.control(MasterField::ReverbSize) = 70;
    original.control(kAggroParam) = 80;
    original.control(kFxParam) = 1;                 // Room
    original.run(256);
    original.run(256);

    LilvState* saved = original.saveState();
    ASSERT_NE(saved, nullptr);
    LilvState* parsed = throughText(saved);
    ASSERT_NE(parsed, nullptr);
    EXPECT_TRUE(lilv_state_equals(saved, parsed));

    PluginRun restored(48000, 256);
    restored.restore(parsed);
    restored.run(256);
    const std::vector<unsigned char> bytes = original.stateBlob();
    EXPECT_EQ(kitNameOf(bytes), "Hip-Hop");
    EXPECT_EQ(fxStateOf(bytes), 1);
    EXPECT_EQ(restored.stateBlob(), bytes);
    for (int index = 0; index < kParamCount; ++index) EXPECT_EQ(restored.control(index), original.control(index)) << index;

    lilv_instance_activate(original.instance());
    lilv_instance_activate(restored.instance());
    const std::vector<float> a = playPhrase(original);
    const std::vector<float> b = playPhrase(restored);
    EXPECT_GT(peakOf(a), 0.05f);
    EXPECT_EQ(a, b);
    lilv_state_free(parsed);
    lilv_state_free(saved);
}

// A session can hold a control value that no longer matches the kit (the kit changed while the
// host kept its value). Restoring it keeps the kit the state holds.
TEST(State, RestoredKitWinsOverAStaleControlValueSavedBesideIt) {
    PluginRun original(48000, 128);
    const int padLevel = kFirstPadParam;  // Pad A1 Level
    original.control(padLevel) = -12;
    original.run(128);
    std::vector<unsigned char> kit = original.stateBlob();
    setPadFieldOf(kit, 0, PadField::Level, -3);
    ASSERT_TRUE(original.restoreBlob(kit));
    original.run(128);
    LilvState* saved = original.saveState();
    ASSERT_NE(saved, nullptr);

    PluginRun restored(48000, 128);
    restored.restore(saved);
    EXPECT_EQ(restored.control(padLevel), -12.0f);
    restored.run(128);
    restored.run(128);
    EXPECT_EQ(padFieldOf(restored.stateBlob(), 0, PadField::Level), -3.0f);
    // Once the host moves the control again, it applies.
    restored.control(padLevel) = -1;
    restored.run(128);
    EXPECT_EQ(padFieldOf(restored.stateBlob(), 0, PadField::Level), -1.0f);
    lilv_state_free(saved);
}

TEST(State, UnreadableChunksAreRefusedAndChangeNothing) {
    PluginRun run(44100, 128);
    const std::vector<unsigned char> before = run.stateBlob();
    ASSERT_EQ(before.size(), 36044u);
    std::vector<unsigned char> wrongMagic = before;
    wrongMagic[0] = 'X';
    const std::vector<std::vector<unsigned char>> bad = {
        {}, std::vector<unsigned char>(before.begin(), before.begin() + 40), wrongMagic,
        std::vector<unsigned char>(4 * 1024 * 1024 + 1, 0)};
    for (const auto& blob : bad) {
        EXPECT_FALSE(run.restoreBlob(blob)) << blob.size();
        run.run(128);
        EXPECT_EQ(run.stateBlob(), before);
    }
}

// Every factory preset loads as lilv loads presets for a host, sets the controls to its kit
// and plays every pad it uses.
TEST(State, EveryPresetLoadsSetsItsControlsAndSounds) {
    Lv2World& world = Lv2World::shared();
    ASSERT_NE(world.plugin(), nullptr);
    LilvNodes* presets = lilv_plugin_get_related(world.plugin(), world.uri(LV2_PRESETS__Preset));
    int loaded = 0;
    LILV_FOREACH(nodes, i, presets) {
        const LilvNode* preset = lilv_nodes_get(presets, i);
        lilv_world_load_resource(world.world(), preset);
        LilvState* state = lilv_state_new_from_world(world.world(), world.urids().mapFeature(), preset);
        ASSERT_NE(state, nullptr) << lilv_node_as_uri(preset);
        const std::string label = lilv_state_get_label(state);
        SCOPED_TRACE(label);
        PluginRun run(48000, 512);
        run.restore(state);
        lilv_state_free(state);
        const std::vector<unsigned char> blob = run.stateBlob();
        EXPECT_EQ(kitNameOf(blob), label);
        const int kit = [&] {
            for (int k = 0; k < kFactoryKitCount; ++k)
                if (label == kFactoryKits[k].name) return k;
            return -1;
        }();
        ASSERT_GE(kit, 0);
        const Kit expected = factoryKit(kit);
        for (int index = 0; index < kParamCount; ++index)
            ASSERT_EQ(run.control(index), portValueOf(index, paramValue(expected, index))) << paramName(index);

        const std::vector<float> out = run.render(48000 * 3, 512, [&](uint32_t offset, uint32_t frames) {
            for (int pad = 0; pad < 32; ++pad) {
                const auto frame = static_cast<uint32_t>(pad * 4400);
                if (expected.pads[pad].inUse() && frame >= offset && frame < offset + frames)
                    run.midi(frame - offset, {kNoteOn, static_cast<uint8_t>(60 + pad), 110});
            }
        });
        EXPECT_TRUE(allFinite(out));
        EXPECT_GT(peakOf(out), 0.05f);
        EXPECT_LE(peakOf(out), Limiter::kCeiling);
        ++loaded;
    }
    lilv_nodes_free(presets);
    EXPECT_EQ(loaded, kFactoryKitCount);
}

}  // namespace
}  // namespace qv::test
