// Fuzz target: the state blob reader. A refused blob leaves the engine as it was; an accepted one
// gives an engine whose state saves, loads into another engine and saves to the same bytes, and
// which renders a finite second with its groove playing.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz_support.h"
#include "library/state_blob.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qv;
    fuzz::Stage& stage = fuzz::Stage::get();
    stage.reset();
    Drums& drums = stage.drums();
    const std::vector<unsigned char> before = saveState(drums);
    const int32_t serial = drums.kitSerial();
    if (!loadState(drums, data, size)) {
        fuzz::require(fuzz::sameBytes(saveState(drums), before), "a refused state leaves the engine as it was");
        fuzz::require(drums.kitSerial() == serial, "a refused state changes no kit serial");
        return 0;
    }
    fuzz::require(drums.kitSerial() == serial + 1, "a loaded state counts as one kit change");
    const auto kit = std::make_unique<Kit>();
    drums.copyKit(*kit);
    fuzz::requireKitInRange(*kit);
    const auto pattern = std::make_unique<Pattern>();
    drums.copyPattern(*pattern);
    fuzz::requirePattern(*pattern);
    const int32_t speed = drums.groove().speed;
    fuzz::require(speed >= 0 && speed <= 2, "speed 0..2");
    fuzz::require(!drums.ownPlay(), "a loaded state stops the groove's own play");

    const std::vector<unsigned char> saved = saveState(drums);
    fuzz::require(saved.size() == kStateBlobBytes, "a saved state is 36044 bytes");
    static std::unique_ptr<Drums> other = std::make_unique<Drums>();
    fuzz::require(loadState(*other, saved.data(), saved.size()), "a saved state loads");
    fuzz::require(fuzz::sameBytes(saveState(*other), saved), "load, save, load saves the same bytes");

    stage.renderSecond();
    return 0;
}
