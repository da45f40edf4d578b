// Bad input from the host: null pointers, huge indexes and odd values are clamped or ignored, never a crash.
#include <gtest/gtest.h>

#include <limits>

#include "kit/params.h"
#include "plinth_test_host.h"

namespace qv::hosttest {
namespace {

constexpr int kIntMax = std::numeric_limits<int>::max();
constexpr int kIntMin = std::numeric_limits<int>::min();

TEST(Robustness, NamesWithBadArgumentsAreEmptyOrIgnored) {
    Instance plugin;
    for (int kind : {0, 1, 2, 6, 3, -1, kIntMax}) {
        plugin->GetName(kind, 0, 0, nullptr);
        for (int index : {kIntMin, -1, 402, 1000, kIntMax})
            for (int value : {kIntMin, -1, 0, 65536, kIntMax}) {
                const std::string text = plugin.name(kind, index, value);
                if (kind == 2 && index >= 0 && index <= 127) continue;
                EXPECT_EQ(text, "") << kind << " " << index << " " << value;
            }
    }
    // In-range names with extreme values still give a bounded text.
    for (int index = 0; index < kParamCount; ++index)
        for (int value : {kIntMin, kIntMax}) EXPECT_LT(plugin.name(1, index, value).size(), 64u);
}

TEST(Robustness, DispatcherIgnoresValuesItCannotUse) {
    Instance plugin;
    plugin.host().clear();
    plugin->Dispatcher(14, 0, 0);                            // no time base
    plugin->Dispatcher(9, std::numeric_limits<intptr_t>::max(), 0);
    plugin->Dispatcher(9, std::numeric_limits<intptr_t>::min(), 0);
    plugin->Dispatcher(26, std::numeric_limits<intptr_t>::max(), 0);
    plugin->Dispatcher(0, 0, 0);                             // close an editor that is not open
    EXPECT_TRUE(plugin.host().calls().empty());
    EXPECT_STREQ(plugin.engine().liveKit()->name, "House");
    // An absurd sample rate is clamped by the engine and the latency follows it.
    plugin->Dispatcher(4, 0, std::numeric_limits<intptr_t>::max());
    EXPECT_GT(plugin.engine().sampleRate(), 0);
    ASSERT_EQ(plugin.host().dispatches(30).size(), 1u);
    EXPECT_EQ(plugin.host().dispatches(30)[0].c, plugin.engine().outputDelay() - 1);
    EXPECT_LE(plugin.engine().outputDelay(), 511);
    plugin->Dispatcher(2, 0, 0);  // flush
}

TEST(Robustness, AudioEntriesWithOddBuffersDoNothingHarmful) {
    Instance plugin;
    float sample = 0;
    int length = 1;
    plugin->Eff_Render(nullptr, nullptr, 4096);
    plugin->Eff_Render(&sample, &sample, -1);
    EXPECT_EQ(plugin->Voice_Render(12345, nullptr, length), 1);
    EXPECT_EQ(plugin->Voice_ProcessEvent(1, 2, 3, 4), 0);
    EXPECT_EQ(plugin->OutputVoice_ProcessEvent(1, 2, 3, 4), 0);
    plugin->OutputVoice_Kill(7);
    plugin->NewTick();
    plugin->MIDITick();
    plugin->MsgIn(0);
    plugin->MsgIn(-1);
    TPlinthVoiceParams params = voiceParams(1, 0);
    plugin->TriggerVoice(&params, 1);
    int frames = 2000;
    plugin->Gen_Render(nullptr, frames);  // nowhere to mix to: the block still passes
    for (int message : {0, -1, kIntMax, kIntMin, 0xC0 | (kIntMax & ~0xFF)}) plugin->MIDIIn(message);
    const std::vector<float> out = plugin.render(1024);
    EXPECT_TRUE(allFinite(out.data(), out.size()));
}

// Bad voice values never leave the output unsound.
TEST(Robustness, NotesWithBadValuesKeepTheOutputFinite) {
    Instance plugin;
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), 1e30f, -1e30f, std::numeric_limits<float>::denorm_min()};
    for (float volume : bad)
        for (float cents : {0.0f, 100.0f}) {
            TPlinthVoiceParams params = voiceParams(volume, cents);
            plugin->TriggerVoice(&params, 1);
        }
    for (float cents : bad) {
        TPlinthVoiceParams params = voiceParams(1, cents);
        plugin->TriggerVoice(&params, 1);
    }
    const std::vector<float> out = plugin.render(8192);
    EXPECT_TRUE(allFinite(out.data(), out.size()));
    EXPECT_LT(peakOf(out), 16.0f);
}

}  // namespace
}  // namespace qv::hosttest
