// Little-endian byte writing and bounds-checked reading shared by the stored formats.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qv {

using Bytes = std::vector<unsigned char>;

inline void storeU32(unsigned char* p, uint32_t value) {
    p[0] = static_cast<unsigned char>(value);
    p[1] = static_cast<unsigned char>(value >> 8);
    p[2] = static_cast<unsigned char>(value >> 16);
    p[3] = static_cast<unsigned char>(value >> 24);
}
inline void appendU32(Bytes& out, uint32_t value) {
    const size_t at = out.size();
    out.resize(at + 4);
    storeU32(out.data() + at, value);
}
inline void appendI32(Bytes& out, int32_t value) { appendU32(out, static_cast<uint32_t>(value)); }
inline void appendF32(Bytes& out, float value) { appendU32(out, std::bit_cast<uint32_t>(value)); }
inline void appendRaw(Bytes& out, const void* data, size_t size) {
    if (size == 0) return;
    const size_t at = out.size();
    out.resize(at + size);
    std::memcpy(out.data() + at, data, size);
}
// A four-character tag such as "FXS1", without its terminator.
inline void appendTag(Bytes& out, const char (&tag)[5]) { appendRaw(out, tag, 4); }

// Writes forward into bytes sized beforehand for a whole record, so a record of thousands of
// values is written without growing a vector value by value. A write that would pass the end
// writes nothing and clears `ok`.
struct ByteWriter {
    unsigned char* at;
    unsigned char* end;
    bool ok = true;

    // Appends `size` bytes to `out` and writes there.
    static ByteWriter into(Bytes& out, size_t size) {
        const size_t start = out.size();
        out.resize(start + size);
        return {out.data() + start, out.data() + out.size()};
    }
    bool room(size_t count) {
        ok = ok && static_cast<size_t>(end - at) >= count;
        return ok;
    }
    void u32(uint32_t value) {
        if (!room(4)) return;
        storeU32(at, value);
        at += 4;
    }
    void i32(int32_t value) { u32(static_cast<uint32_t>(value)); }
    void f32(float value) { u32(std::bit_cast<uint32_t>(value)); }
    void raw(const void* data, size_t size) {
        if (size == 0 || !room(size)) return;
        std::memcpy(at, data, size);
        at += size;
    }
    void tag(const char (&name)[5]) { raw(name, 4); }
    // A row of floats: on a little-endian machine their memory already is the stored form.
    template <int N>
    void floats(const float (&values)[N]) {
        if constexpr (std::endian::native == std::endian::little) {
            raw(values, sizeof values);
        } else {
            for (float value : values) f32(value);
        }
    }
    // Every byte written, none left over.
    bool full() const { return ok && at == end; }
};

inline uint32_t peekU32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
inline float peekF32(const unsigned char* p) { return std::bit_cast<float>(peekU32(p)); }
inline bool hasTag(const unsigned char* p, const char (&tag)[5]) { return std::memcmp(p, tag, 4) == 0; }

// Reads forward through a buffer; every read first checks that enough bytes remain.
struct ByteCursor {
    const unsigned char* data;
    size_t size;
    size_t at = 0;

    size_t remaining() const { return size - at; }
    bool has(size_t count) const { return remaining() >= count; }
    // Points `p` at the next `count` bytes and moves past them.
    bool take(size_t count, const unsigned char*& p) {
        if (!has(count)) return false;
        p = data + at;
        at += count;
        return true;
    }
    bool u32(uint32_t& value) {
        const unsigned char* p = nullptr;
        if (!take(4, p)) return false;
        value = peekU32(p);
        return true;
    }
    bool i32(int32_t& value) {
        uint32_t bits = 0;
        if (!u32(bits)) return false;
        value = static_cast<int32_t>(bits);
        return true;
    }
    bool f32(float& value) {
        uint32_t bits = 0;
        if (!u32(bits)) return false;
        value = std::bit_cast<float>(bits);
        return true;
    }
};

}  // namespace qv
