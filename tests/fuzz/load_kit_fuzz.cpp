// Fuzz target (reader): the kit record reader. A refused record leaves the kit untouched; an
// accepted one is in range and (the sampled round trip) saves and loads back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kit/factory_kits.h"
#include "fuzz_support.h"
#include "library/kit_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qv;
    static const Kit before = factoryKit(5);
    static Kit kit;
    kit = before;
    size_t used = 0;
    if (!loadKit(kit, data, size, &used)) {
        fuzz::require(std::memcmp(&kit, &before, sizeof kit) == 0, "a refused kit record leaves the kit untouched");
        return 0;
    }
    fuzz::require(used >= 52 && used <= size, "the bytes used lie inside the input");
    fuzz::requireKitInRange(kit);
    fuzz::require(kit.fx == 2 && kit.aggro == 0.5f, "a loaded kit is in Mix with neutral Aggro");
    if (!fuzz::roundTripDue(data, size)) return 0;

    const std::vector<unsigned char> saved = saveKit(kit);
    fuzz::require(saved.size() == kKitRecordBytes, "a saved kit record is 33652 bytes");
    static Kit again;
    size_t usedAgain = 0;
    fuzz::require(loadKit(again, saved.data(), saved.size(), &usedAgain), "a saved kit loads");
    fuzz::require(usedAgain == saved.size(), "a saved kit is read whole");
    fuzz::require(fuzz::sameBytes(saveKit(again), saved), "load, save, load saves the same bytes");
    fuzz::require(std::memcmp(&again, &kit, sizeof kit) == 0, "a saved kit loads as the same kit");
    return 0;
}
