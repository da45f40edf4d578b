// The deterministic random generator of voices, tests and benchmarks: a 32-bit xorshift.
#pragma once

#include <cstdint>

namespace qv {

struct Rng {
    // Xorshift's one fixed point; a zero seed is replaced by 1 so the sequence never sticks.
    uint32_t state = 1;

    Rng() = default;
    explicit Rng(uint32_t seed) : state(seed == 0 ? 1u : seed) {}

    // The generator for a seed spread by Knuth's multiplicative hash plus an offset (32-bit wrap).
    static Rng hashed(uint32_t seed, uint32_t offset) { return Rng(seed * 2654435761u + offset); }

    // Any thread (owned state): advances and returns the new state.
    uint32_t nextBits() {
        uint32_t x = state;
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        state = x;
        return x;
    }

    // Any thread (owned state): advances and returns the new state as a signed int32 times 2^-31,
    // a draw in [-1, 1]. The float conversion rounds, so the 64 largest states read as exactly 1.
    float next() { return static_cast<float>(static_cast<int32_t>(nextBits())) * 0x1p-31f; }
};

}  // namespace qv
