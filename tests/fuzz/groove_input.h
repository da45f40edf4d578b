// The byte layout of a groove fuzz input: a groove id and every setting of readGroove, then
// optionally a groove record of its own (rows text and all), so the row parser is fuzzed too;
// and the pattern such an input reads to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <algorithm>
#include <cmath>
#include <span>

#include "groove/library.h"
#include "groove/pattern.h"
#include "groove/reader.h"

namespace qv::fuzz {

struct GrooveInput {
    int32_t id = 0;
    int32_t speed = 1;
    float swing = 99;
    float feel = 99;
    uint8_t withFlair = 0;
    Flair flair;
    uint64_t padMask = ~uint64_t{0};
    // A record of its own when ownRecord is set: these fields and `rows` (the rest of the input).
    uint8_t ownRecord = 0;
    int32_t style = 0;
    int32_t steps = 16;
    float recordSwing = 0;
    float recordFeel = 0;
    std::string rows;
};

// Bytes of the fixed part, in order: id, speed, swing, feel, withFlair, flair (on, seed, four
// parts of howOften, howLong, where, amount), padMask, ownRecord, style, steps, record swing, feel.
constexpr size_t kGrooveInputFixed = 4 + 4 + 4 + 4 + 1 + (8 + 4 * 16) + 8 + 1 + 4 + 4 + 4 + 4;

namespace detail {
template <class T>
void put(std::vector<uint8_t>& out, const T& value) {
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), p, p + sizeof value);
}
template <class T>
void take(const uint8_t*& p, T& value) {
    std::memcpy(&value, p, sizeof value);
    p += sizeof value;
}
}  // namespace detail

inline std::vector<uint8_t> encodeGrooveInput(const GrooveInput& in) {
    std::vector<uint8_t> out;
    using detail::put;
    put(out, in.id);
    put(out, in.speed);
    put(out, in.swing);
    put(out, in.feel);
    put(out, in.withFlair);
    put(out, in.flair.on);
    put(out, in.flair.seed);
    for (const FlairPart& part : in.flair.parts) {
        put(out, part.howOften);
        put(out, part.howLong);
        put(out, part.where);
        put(out, part.amount);
    }
    put(out, in.padMask);
    put(out, in.ownRecord);
    put(out, in.style);
    put(out, in.steps);
    put(out, in.recordSwing);
    put(out, in.recordFeel);
    out.insert(out.end(), in.rows.begin(), in.rows.end());
    return out;
}

// False when the input is shorter than the fixed part.
inline bool decodeGrooveInput(const uint8_t* data, size_t size, GrooveInput& in) {
    if (size < kGrooveInputFixed) return false;
    const uint8_t* p = data;
    using detail::take;
    take(p, in.id);
    take(p, in.speed);
    take(p, in.swing);
    take(p, in.feel);
    take(p, in.withFlair);
    take(p, in.flair.on);
    take(p, in.flair.seed);
    for (FlairPart& part : in.flair.parts) {
        take(p, part.howOften);
        take(p, part.howLong);
        take(p, part.where);
        take(p, part.amount);
    }
    take(p, in.padMask);
    take(p, in.ownRecord);
    take(p, in.style);
    take(p, in.steps);
    take(p, in.recordSwing);
    take(p, in.recordFeel);
    in.rows.assign(reinterpret_cast<const char*>(p), size - kGrooveInputFixed);
    return true;
}

// The pattern an input asks for, from the library or from a record of its own: its style,
// steps, swing and feel within the ranges the library uses, its rows any text at all.
inline void readGrooveInput(const GrooveInput& in, Pattern& out) {
    if ((in.ownRecord & 1) == 0) {
        readGroove(in.id, out, in.speed, in.swing, in.feel, in.withFlair ? &in.flair : nullptr, in.padMask);
        return;
    }
    GrooveRecord record{};
    record.id = in.id;
    record.style = static_cast<int32_t>(static_cast<uint32_t>(in.style) % kGrooveStyleCount);
    record.family = -1;
    record.name = "Fuzzed";
    record.variation = "";
    record.tempo = 120;
    record.swing = std::isfinite(in.recordSwing) ? std::clamp(in.recordSwing, -0.3334f, 0.33f) : 0.0f;
    record.feel = std::isfinite(in.recordFeel) ? std::clamp(in.recordFeel, 0.0f, 1.6f) : 0.0f;
    record.steps = in.steps;
    record.rows = in.rows.c_str();
    readGroove(std::span<const GrooveRecord>(&record, 1), in.id, out, in.speed, in.swing, in.feel,
               in.withFlair ? &in.flair : nullptr, in.padMask);
}

}  // namespace qv::fuzz
