// Threads meeting on one instance as hosts drive it: run() on the audio thread while the host
// saves state and the editor edits the engine through instance access.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kit/params.h"
#include "lilv_host.h"
#include "lv2/engine_link.h"
#include "lv2/lv2_drums.h"
#include "state_bytes.h"

namespace qv::test {
namespace {

// Saving may run beside run() (the state extension says so), and the editor's edits and kit
// changes reach the engine from the UI thread meanwhile: every block stays finite and under
// the ceiling, every saved state is whole.
TEST(Lv2Concurrency, SavesAndEditorEditsBesideRunKeepAudioAndStatesWhole) {
    PluginRun run(48000, 256);
    auto& instance = *static_cast<lv2::Lv2Drums*>(lilv_instance_get_handle(run.instance()));
    std::atomic<bool> done{false};
    std::atomic<int> saves{0}, edits{0};
    std::atomic<bool> badState{false};

    std::thread host([&] {
        while (!done.load()) {
            const std::vector<unsigned char> blob = run.stateBlob();
            if (blob.size() != 36044 || kitNameOf(blob).empty()) badState = true;
            saves.fetch_add(1);
        }
    });
    std::thread editor([&] {
        for (int i = 0; !done.load(); ++i) {
            Drums& drums = instance.drums();
            lv2::editParam(drums, kFirstPadParam + 6 * (i % 16), static_cast<float>(i % 100) / 100.0f);
            lv2::editParam(drums, kAggroParam, static_cast<float>(i % 7) / 7.0f);
            if (i % 50 == 0) lv2::editParam(drums, kFxParam, static_cast<float>(i / 50 % 4) / 3.0f);
            instance.markStateChanged();
            edits.fetch_add(1);
        }
    });

    bool finite = true;
    float peak = 0;
    for (int block = 0; block < 600; ++block) {
        run.midi(0, {0x90, static_cast<uint8_t>(60 + block % 16), 110});
        if (block % 100 == 50) run.midi(10, {0xC0, static_cast<uint8_t>(block / 100)});
        run.control(MasterField::ReverbSize) = static_cast<float>(block % 100);
        run.run(256);
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 256; ++i) {
                const float sample = run.output(channel)[i];
                finite = finite && std::isfinite(sample);
                peak = std::max(peak, std::fabs(sample));
            }
    }
    done = true;
    host.join();
    editor.join();
    EXPECT_TRUE(finite);
    EXPECT_LE(peak, 0.891f);
    EXPECT_GT(peak, 0.01f);
    EXPECT_FALSE(badState.load());
    EXPECT_GT(saves.load(), 0);
    EXPECT_GT(edits.load(), 0);
    EXPECT_GT(run.takeStateChanges(), 0);
}

}  // namespace
}  // namespace qv::test
