// Fuzz target: sound files (".quorpad"), read from a temporary file. A refused file leaves the pad
// untouched; an accepted pad has a layer on, saves as a sound that reads back the same, and
// renders a finite second.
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
    static Pad pad;
    pad = before;
    const fuzz::TempFile file(data, size, ".quorpad");
    if (!loadPadFile(file.path(), pad)) {
        fuzz::require(std::memcmp(&pad, &before, sizeof pad) == 0, "a refused sound file leaves the pad untouched");
        return 0;
    }
    bool sounding = false;
    for (const Sound& layer : pad.layers) sounding = sounding || layer[LayerField::On] > 0.5f;
    fuzz::require(sounding, "an accepted sound has a layer on");
    const Kit carrier = carrierKit(pad);
    fuzz::requireKitInRange(carrier);

    const std::vector<unsigned char> saved = soundBytes(pad);
    const fuzz::TempFile again(saved.data(), saved.size(), ".quorpad");
    static Pad reread;
    fuzz::require(loadPadFile(again.path(), reread), "a saved sound reads");
    fuzz::require(fuzz::sameBytes(soundBytes(reread), saved), "a sound reads back to the same bytes");

    fuzz::Stage::get().renderKit(carrier);
    return 0;
}
