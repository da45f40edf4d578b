// Fuzz target (reader): kit text ("QUORVANTA:"). Refused text leaves the kit untouched; an
// accepted kit is in range and (the sampled round trip) its text reads back to the same text,
// pads and FX states exact.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "kit/factory_kits.h"
#include "fuzz_support.h"
#include "library/kit_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qv;
    static const Kit before = factoryKit(2);
    static Kit kit;
    kit = before;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (!kitFromText(text, kit)) {
        fuzz::require(std::memcmp(&kit, &before, sizeof kit) == 0, "refused kit text leaves the kit untouched");
        return 0;
    }
    fuzz::requireKitInRange(kit);
    if (!fuzz::roundTripDue(data, size)) return 0;
    const std::string written = kitToText(kit);
    static Kit again;
    fuzz::require(kitFromText(written, again), "written kit text reads");
    fuzz::require(kitToText(again) == written, "kit text reads back to the same text");
    // The text carries the pads and the FX states exactly, the current state's slot holding the
    // live settings (with its trim), as every writer of an FX record stores it.
    FxSnapshot expected[kFxStateCount];
    std::copy(std::begin(kit.fxStates), std::end(kit.fxStates), expected);
    const int current = kit.fxState();
    expected[current] = kit.liveFx();
    expected[current][FxSnapshot::kTrim] = kit.fxStates[current][FxSnapshot::kTrim];
    fuzz::require(std::memcmp(again.pads, kit.pads, sizeof kit.pads) == 0, "kit text carries the pads exactly");
    fuzz::require(std::memcmp(again.fxStates, expected, sizeof expected) == 0 && again.fx == kit.fx,
                  "kit text carries the FX states exactly");
    return 0;
}
