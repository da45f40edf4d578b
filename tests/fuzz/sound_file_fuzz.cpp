// Fuzz target (reader): sound files (".quorpad"). A refused file leaves the pad untouched; an
// accepted pad has a layer on and is in range. The sampled round trip reads the input from a
// file as well (both reads agree) and saves the pad as a sound that reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kit/factory_kits.h"
#include "fuzz_support.h"
#include "library/kit_record.h"
#include "library/kit_text.h"
#include "library/library_files.h"

namespace {
// The carrier kit bytes a sound file of this pad holds.
std::vector<unsigned char> soundBytes(const qv::Pad& pad) { return qv::saveKitBytes(qv::carrierKit(pad)); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qv;
    static const Pad before = factoryKit(17).pads[4];
    static Pad pad, fromFile;
    static fuzz::MemoryFile file;
    pad = before;
    const bool loaded = loadPadFileData(data, size, pad);
    const bool roundTrip = fuzz::roundTripDue(data, size);
    if (roundTrip) {
        fromFile = before;
        fuzz::require(loadPadFile(file.hold(data, size), fromFile) == loaded, "a sound file reads as its bytes do");
        fuzz::require(std::memcmp(&pad, &fromFile, sizeof pad) == 0, "a sound file gives the pad its bytes give");
    }
    if (!loaded) {
        fuzz::require(std::memcmp(&pad, &before, sizeof pad) == 0, "a refused sound file leaves the pad untouched");
        return 0;
    }
    bool sounding = false;
    for (const Sound& layer : pad.layers) sounding = sounding || layer[LayerField::On] > 0.5f;
    fuzz::require(sounding, "an accepted sound has a layer on");
    fuzz::requirePadInRange(pad);
    if (!roundTrip) return 0;
    fuzz::requireKitInRange(carrierKit(pad));

    const std::vector<unsigned char> saved = soundBytes(pad);
    static Pad reread;
    fuzz::require(loadPadFile(file.hold(saved.data(), saved.size()), reread), "a saved sound reads");
    fuzz::require(fuzz::sameBytes(soundBytes(reread), saved), "a sound reads back to the same bytes");
    return 0;
}
