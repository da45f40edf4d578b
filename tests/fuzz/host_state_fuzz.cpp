// Fuzz target (render): the host module's state restore through a host stream, loaded with
// dlopen as a host loads it. The first byte sets how many bytes the stream hands over per read
// (0: all at once); the rest is the stream. A record the module refuses leaves the instance as
// it was; whatever it restores saves, restores into another instance and saves to the same
// bytes, and the instance then renders a finite pass through Gen_Render with host voices playing.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "plinth_test_host.h"

namespace {

using qv::hosttest::Instance;
using qv::hosttest::MemoryStream;

std::vector<unsigned char> save(Instance& instance) {
    MemoryStream stream;
    instance->SaveRestoreState(&stream, 1);
    return stream.bytes;
}

void restore(Instance& instance, const std::vector<unsigned char>& bytes, uint32_t chunk) {
    MemoryStream stream(bytes);
    stream.chunk = chunk;
    instance->SaveRestoreState(&stream, 0);
}

// A short pass through the host's render call: a host voice on every note a pad in use plays.
void renderPass(Instance& instance) {
    qv::Drums& engine = instance.engine();
    const uint64_t used = engine.liveKit()->padMask();
    std::vector<intptr_t> voices;
    std::vector<float> buffer(2 * 512);
    for (int block = 0; block < qv::fuzz::Stage::kPassBlocks; ++block) {
        if (block == 0)
            for (int p = 0; p < qv::kPadCount; ++p) {
                if (((used >> p) & 1u) == 0) continue;
                const float cents = (engine.padValue(p, qv::PadField::Note) - 60) * 100;
                TPlinthVoiceParams params = qv::hosttest::voiceParams(0.4f + 0.6f * static_cast<float>(p % 3) / 2, cents);
                voices.push_back(instance->TriggerVoice(&params, p + 1));
            }
        if (block == qv::fuzz::Stage::kPassBlocks / 2)
            for (intptr_t voice : voices) instance->Voice_Release(voice);
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        int length = 512;
        instance->Gen_Render(buffer.data(), length);
        if (!qv::hosttest::allFinite(buffer.data(), buffer.size())) qv::fuzz::fail("host render not finite");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static Instance plugin(0x4655), other(0x5A5A);
    static const std::vector<unsigned char> baseline = save(plugin);
    const uint32_t chunk = data[0] == 0 ? 0xFFFFFFFFu : data[0] * 97u;
    const std::vector<unsigned char> stream(data + 1, data + size);

    restore(plugin, baseline, 0xFFFFFFFFu);
    plugin->Dispatcher(2, 0, 0);  // flush: no voice or tail from the last input
    qv::fuzz::require(save(plugin) == baseline, "the baseline state restores exactly");
    restore(plugin, stream, chunk);
    const std::vector<unsigned char> restored = save(plugin);

    uint32_t length = 0;
    for (int i = 3; i >= 0 && stream.size() >= 4; --i) length = length << 8 | stream[static_cast<size_t>(i)];
    if (stream.size() < 4 || length == 0 || length > 4194304)
        qv::fuzz::require(restored == baseline, "a refused state record leaves the instance as it was");
    restore(other, restored, 0xFFFFFFFFu);
    qv::fuzz::require(save(other) == restored, "restore, save, restore saves the same bytes");
    const auto kit = std::make_unique<qv::Kit>();
    plugin.engine().copyKit(*kit);
    qv::fuzz::requireKitInRange(*kit);

    renderPass(plugin);
    return 0;
}
