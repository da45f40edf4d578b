// Reading and patching fields of a state blob at the offsets its format fixes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qv::test {

constexpr size_t kKitRecordBytes = 33652;
constexpr size_t kFxRecordBytes = 2280;
constexpr size_t kPadRecordBytes = 524;

inline size_t masterOffset(int field) { return 52 + 4 * static_cast<size_t>(field); }
inline size_t padFieldOffset(int pad, int field) { return 116 + kPadRecordBytes * static_cast<size_t>(pad) + 28 + 4 * static_cast<size_t>(field); }

inline float floatAt(const std::vector<unsigned char>& blob, size_t offset) {
    float value = 0;
    if (offset + 4 <= blob.size()) std::memcpy(&value, blob.data() + offset, 4);
    return value;
}
inline void setFloatAt(std::vector<unsigned char>& blob, size_t offset, float value) {
    if (offset + 4 <= blob.size()) std::memcpy(blob.data() + offset, &value, 4);
}
inline int32_t intAt(const std::vector<unsigned char>& blob, size_t offset) {
    int32_t value = 0;
    if (offset + 4 <= blob.size()) std::memcpy(&value, blob.data() + offset, 4);
    return value;
}
inline void setIntAt(std::vector<unsigned char>& blob, size_t offset, int32_t value) {
    if (offset + 4 <= blob.size()) std::memcpy(blob.data() + offset, &value, 4);
}

inline std::string kitNameOf(const std::vector<unsigned char>& blob) {
    if (blob.size() < 48) return {};
    return std::string(reinterpret_cast<const char*>(blob.data() + 16), strnlen(reinterpret_cast<const char*>(blob.data() + 16), 32));
}
inline float masterOf(const std::vector<unsigned char>& blob, int field) { return floatAt(blob, masterOffset(field)); }
inline float padFieldOf(const std::vector<unsigned char>& blob, int pad, int field) { return floatAt(blob, padFieldOffset(pad, field)); }
inline void setPadFieldOf(std::vector<unsigned char>& blob, int pad, int field, float value) {
    setFloatAt(blob, padFieldOffset(pad, field), value);
}
// The current FX state from the FX record at the end of the blob; -1 when there is none.
inline int fxStateOf(const std::vector<unsigned char>& blob) {
    if (blob.size() < kKitRecordBytes + kFxRecordBytes) return -1;
    return intAt(blob, blob.size() - kFxRecordBytes + 4);
}

// The tagged records after the kit record: groove id and With song, then speed, swing and feel.
inline void setGrooveOf(std::vector<unsigned char>& blob, int32_t id, bool withSong) {
    setIntAt(blob, kKitRecordBytes + 4, id);
    setIntAt(blob, kKitRecordBytes + 8, withSong ? 1 : 0);
}
inline void setGrooveShapeOf(std::vector<unsigned char>& blob, int32_t speed, float swing, float feel) {
    setIntAt(blob, kKitRecordBytes + 24, speed);
    setFloatAt(blob, kKitRecordBytes + 28, swing);
    setFloatAt(blob, kKitRecordBytes + 32, feel);
}

}  // namespace qv::test
