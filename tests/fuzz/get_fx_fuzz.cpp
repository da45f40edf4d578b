// Fuzz target (reader): the FX record reader. A refused record leaves the kit untouched; an
// accepted one changes only the FX states, in range, and writes back as a record that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kit/factory_kits.h"
#include "fuzz_support.h"
#include "library/kit_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qv;
    static const Kit before = factoryKit(9);
    static Kit kit;
    kit = before;
    if (!getFx(kit, data, size)) {
        fuzz::require(std::memcmp(&kit, &before, sizeof kit) == 0, "a refused FX record leaves the kit untouched");
        return 0;
    }
    fuzz::requireKitInRange(kit);
    fuzz::require(std::memcmp(kit.master, before.master, sizeof kit.master) == 0 &&
                      std::memcmp(kit.pads, before.pads, sizeof kit.pads) == 0,
                  "an FX record leaves the live settings alone");

    // With the live settings those of the current state, the record written is the one read.
    kit.applyFx(kit.fxStates[kit.fxState()]);
    std::vector<unsigned char> record;
    appendFxRecord(record, kit);
    fuzz::require(record.size() == kFxRecordBytes, "an FX record is 2280 bytes");
    static Kit again;
    again = before;
    fuzz::require(getFx(again, record.data(), record.size()), "a written FX record reads");
    fuzz::require(std::memcmp(again.fxStates, kit.fxStates, sizeof kit.fxStates) == 0 && again.fx == kit.fx,
                  "an FX record reads back to the same states");
    return 0;
}
