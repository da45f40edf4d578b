// The binary kit record, the FX record and kit bytes: the one stored form of a kit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kit/kit.h"

namespace qv {

// The layout version a kit record carries after its tag. saveKit writes it; loadKit reads only
// records of this version (a newer one may mean anything, so it is refused rather than misread).
constexpr uint32_t kKitRecordVersion = 1;

constexpr size_t kPadRecordBytes = 524;
constexpr size_t kKitRecordBytes = 116 + kPadCount * kPadRecordBytes;  // 33 652
constexpr size_t kFxRecordBytes = 8 + kFxStateCount * kSnapshotSize * 4;  // 2 280
constexpr size_t kKitBytesSize = kKitRecordBytes + kFxRecordBytes;  // 35 932

// Any thread: the kit record of a kit (neither its Aggro nor its FX states).
std::vector<unsigned char> saveKit(const Kit& kit);

// Any thread: reads a kit record leniently (counts honoured, values clamped, non-finite
// values skipped). On true `kit` is replaced whole, its FX states derived, Aggro 0.5, and
// `used` (when given) receives the bytes the record took; on false (not a kit record, a
// version other than kKitRecordVersion, a count too large, cut short) `kit` is untouched.
bool loadKit(Kit& kit, const unsigned char* data, size_t size, size_t* used = nullptr);

// Any thread: appends the FX record of a kit; the slot of its current state carries the
// live masters and sends. Every writer of kit bytes and of the state uses this.
void appendFxRecord(std::vector<unsigned char>& out, const Kit& kit);

// Any thread: reads an FX record into the kit's FX states and current state, leaving the
// live values alone. On false (short, wrong tag, bad state, non-finite master) `kit` is untouched.
bool getFx(Kit& kit, const unsigned char* data, size_t size);

// Any thread: kit bytes, a kit record followed by the kit's FX record.
std::vector<unsigned char> saveKitBytes(const Kit& kit);

// Any thread: reads kit bytes: the kit record, then the FX record from the bytes after it
// when there are any (a bad FX record keeps the derived states). On false `kit` is untouched.
bool loadKitBytes(Kit& kit, const unsigned char* data, size_t size);

// What is wrong with kit bytes, for messages that say why a file does not load.
enum class KitBytesFault {
    None,             // they load, FX states and all
    NotKitBytes,      // they do not start with a kit record's tag
    OtherVersion,     // a kit record of a layout version this reader does not know
    CutShort,         // a kit record that ends before its last pad
    Damaged,          // a kit record whose counts make no kit
    FxStatesLost,     // the kit loads, but the FX record after it is cut short or damaged
};

// Any thread: the fault of kit bytes (loadKitBytes fails exactly for the faults before FxStatesLost).
KitBytesFault kitBytesFault(const unsigned char* data, size_t size);

}  // namespace qv
