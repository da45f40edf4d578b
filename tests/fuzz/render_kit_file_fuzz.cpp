// Fuzz target (render): whatever a kit file reader accepts (kit bytes or kit text, see
// kit_file_fuzz.cpp) is in range and plays a finite pass, every pad hit and every FX state
// switched in on the way.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "library/library_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qv;
    static Kit kit;
    kit = Kit();
    if (!loadKitFileData(data, size, kit)) return 0;
    fuzz::requireKitInRange(kit);
    fuzz::Stage::get().renderKit(kit, true);
    return 0;
}
