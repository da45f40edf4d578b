// Fuzz target (reader): kit files, holding kit bytes or kit text. A refused file leaves the kit
// untouched; an accepted kit is in range. The sampled round trip reads the input from a file as
// well (both reads agree) and saves the kit as kit bytes that read back the same.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kit/factory_kits.h"
#include "fuzz_support.h"
#include "library/kit_record.h"
#include "library/library_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qv;
    static const Kit before = factoryKit(13);
    static Kit kit, fromFile;
    kit = before;
    fromFile = before;
    const bool loaded = loadKitFileData(data, size, kit);
    const bool roundTrip = fuzz::roundTripDue(data, size);
    if (roundTrip) {
        static fuzz::MemoryFile file;
        fuzz::require(loadKitFile(file.hold(data, size), fromFile) == loaded, "a kit file reads as its bytes do");
        fuzz::require(std::memcmp(&kit, &fromFile, sizeof kit) == 0, "a kit file gives the kit its bytes give");
    }
    if (!loaded) {
        fuzz::require(std::memcmp(&kit, &before, sizeof kit) == 0, "a refused kit file leaves the kit untouched");
        return 0;
    }
    fuzz::requireKitInRange(kit);
    if (!roundTrip) return 0;
    const std::vector<unsigned char> saved = saveKitBytes(kit);
    fuzz::require(saved.size() == kKitBytesSize, "kit bytes are 35932 bytes");
    static Kit again;
    fuzz::require(loadKitFileData(saved.data(), saved.size(), again), "saved kit bytes read");
    fuzz::require(fuzz::sameBytes(saveKitBytes(again), saved), "kit bytes read back to the same bytes");
    return 0;
}
