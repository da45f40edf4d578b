// Fuzz target (reader): pad text ("QUORPAD:"). Refused text leaves the pad untouched; an accepted
// pad has a layer on and (the sampled round trip) its text reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "kit/factory_kits.h"
#include "fuzz_support.h"
#include "library/kit_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qv;
    static const Pad before = factoryKit(0).pads[2];
    static Pad pad;
    pad = before;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (!padFromText(text, pad)) {
        fuzz::require(std::memcmp(&pad, &before, sizeof pad) == 0, "refused pad text leaves the pad untouched");
        return 0;
    }
    bool sounding = false;
    for (const Sound& layer : pad.layers) sounding = sounding || layer[LayerField::On] > 0.5f;
    fuzz::require(sounding, "an accepted pad has a layer on");
    fuzz::requirePadInRange(pad);
    if (!fuzz::roundTripDue(data, size)) return 0;
    fuzz::requireKitInRange(carrierKit(pad));

    const std::string written = padToText(pad);
    static Pad again;
    fuzz::require(padFromText(written, again), "written pad text reads");
    fuzz::require(padToText(again) == written, "pad text reads back to the same text");
    return 0;
}
