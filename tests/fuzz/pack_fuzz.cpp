// Fuzz target (reader): pack files ("QVPACK1"), from memory. Every kit read is in range; an
// accepted pack writes as a pack that reads back to the same bytes (the sampled round trip).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "library/names.h"
#include "library/packs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qv;
    std::string category = "untouched";
    std::vector<Kit> kits;
    const bool accepted = readPack(data, size, category, kits);
    fuzz::require(!accepted || !kits.empty(), "an accepted pack holds a kit");
    fuzz::require(kits.size() <= kMaxPackKits, "at most 2000 kits");
    if (category != "untouched") fuzz::require(safeName(category.c_str()) == category, "the category is a safe name");
    for (const Kit& kit : kits) fuzz::requireKitInRange(kit);

    if (accepted && fuzz::roundTripDue(data, size)) {
        const std::vector<unsigned char> written = packBytes(category, kits);
        std::string categoryAgain;
        std::vector<Kit> again;
        fuzz::require(readPack(written.data(), written.size(), categoryAgain, again), "a written pack reads");
        fuzz::require(categoryAgain == category && again.size() == kits.size(), "a pack reads back whole");
        fuzz::require(fuzz::sameBytes(packBytes(categoryAgain, again), written), "a pack reads back to the same bytes");
    }
    return 0;
}
