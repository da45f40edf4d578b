// Fuzz target: typed values ("2k", "250 ms", "50 %"), as the panel's text field hands them over,
// read for every field row. A value read is a number inside the row's range, and the text a row
// writes for it reads back inside the range too.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "kit/kit.h"
#include "kit/params.h"
#include "fuzz_support.h"

namespace {

void readFor(const qv::SoundField& row, const char* text) {
    float value = -12345;
    if (!qv::parseField(row, text, value)) {
        qv::fuzz::require(value == -12345, "a refused text leaves the value alone");
        return;
    }
    qv::fuzz::require(value >= row.min && value <= row.max, "a typed value lands inside its row");
    char written[128];
    qv::formatField(row, value, written, sizeof written);
    float again = 0;
    if (qv::parseField(row, written, again))
        qv::fuzz::require(again >= row.min && again <= row.max, "a written value reads inside its row");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qv;
    const std::string text(reinterpret_cast<const char*>(data), size);  // stops at the first zero byte
    for (const SoundField& row : kMasterFields) readFor(row, text.c_str());
    for (const SoundField& row : kPadFields) readFor(row, text.c_str());
    for (const SoundField& row : kSoundFields) readFor(row, text.c_str());
    readFor(kAggroField, text.c_str());
    readFor(kFxField, text.c_str());
    return 0;
}
