// Fuzz target (render): whatever pattern a groove input reads to (see groove_fuzz.cpp) plays a
// finite pass on the kit of its style.
#include <cstddef>
#include <cstdint>

#include "kit/factory_kits.h"
#include "fuzz_support.h"
#include "groove_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qv;
    static Pattern pattern;
    fuzz::GrooveInput in;
    if (!fuzz::decodeGrooveInput(data, size, in)) return 0;
    fuzz::readGrooveInput(in, pattern);
    fuzz::requirePattern(pattern);
    const int style = pattern.style >= 0 && pattern.style < kFactoryKitCount ? pattern.style : 0;
    fuzz::Stage& stage = fuzz::Stage::get();
    stage.load(factoryKit(style));
    stage.setPattern(pattern);
    stage.renderPass(false, false);
    return 0;
}
