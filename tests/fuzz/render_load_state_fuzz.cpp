// Fuzz target (render): whatever state blob the engine accepts (see load_state_fuzz.cpp) leaves
// it in range, and it plays a finite pass with its groove running and every pad hit.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "library/state_blob.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qv;
    fuzz::Stage& stage = fuzz::Stage::get();
    stage.reset();
    Drums& drums = stage.drums();
    if (!loadState(drums, data, size)) return 0;
    static Kit kit;
    static Pattern pattern;
    drums.copyKit(kit);
    drums.copyPattern(pattern);
    fuzz::requireKitInRange(kit);
    fuzz::requirePattern(pattern);
    stage.renderPass();
    return 0;
}
