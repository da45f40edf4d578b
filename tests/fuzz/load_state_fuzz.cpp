// Fuzz target (reader): the state blob reader. A refused blob leaves the engine as it was; an
// accepted one gives an engine in range whose state (the sampled round trip) saves, loads into
// another engine and saves to the same bytes. (render_load_state plays what it accepts.)
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz_support.h"
#include "library/state_blob.h"

namespace {

std::unique_ptr<qv::Drums> preparedEngine() {
    auto drums = std::make_unique<qv::Drums>();
    drums->setSampleRate(qv::fuzz::Stage::kRate);
    return drums;
}

// What of an engine the state carries, and the pattern it plays, copied as they are, so that a
// refused state can be shown to have changed none of it without writing the state out for
// every input. The kit is copied whole through the engine's scoped access (nothing renders here).
struct Carried {
    qv::Kit kit;
    qv::GrooveChoice groove;
    bool withSong = true;
    qv::Pattern pattern;

    void take(qv::Drums& drums) {
        {
            const qv::Drums::LiveKit live = drums.liveKit();
            kit = *live;
        }
        groove = drums.groove();
        withSong = drums.withSong();
        drums.copyPattern(pattern);
    }
    bool sameAs(qv::Drums& drums) const {
        static Carried now;
        now.take(drums);
        return std::memcmp(&kit, &now.kit, sizeof kit) == 0 && std::memcmp(&groove, &now.groove, sizeof groove) == 0 &&
               withSong == now.withSong && std::memcmp(&pattern, &now.pattern, sizeof pattern) == 0;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qv;
    // One engine carries on from input to input; what it held before each input is kept.
    static std::unique_ptr<Drums> engine = preparedEngine(), other = preparedEngine();
    static std::unique_ptr<Carried> before = [] {
        auto carried = std::make_unique<Carried>();
        carried->take(*engine);
        return carried;
    }();
    Drums& drums = *engine;
    const int32_t serial = drums.kitSerial();
    if (!loadState(drums, data, size)) {
        fuzz::require(before->sameAs(drums), "a refused state leaves the engine as it was");
        fuzz::require(drums.kitSerial() == serial, "a refused state changes no kit serial");
        return 0;
    }
    before->take(drums);
    fuzz::require(drums.kitSerial() == serial + 1, "a loaded state counts as one kit change");
    fuzz::requireKitInRange(before->kit);
    fuzz::requirePattern(before->pattern);
    const int32_t speed = before->groove.speed;
    fuzz::require(speed >= 0 && speed <= 2, "speed 0..2");
    fuzz::require(!drums.ownPlay(), "a loaded state stops the groove's own play");
    if (!fuzz::roundTripDue(data, size)) return 0;

    const std::vector<unsigned char> saved = saveState(drums);
    fuzz::require(saved.size() == kStateBlobBytes, "a saved state is 36044 bytes");
    fuzz::require(loadState(*other, saved.data(), saved.size()), "a saved state loads");
    fuzz::require(fuzz::sameBytes(saveState(*other), saved), "load, save, load saves the same bytes");
    return 0;
}
