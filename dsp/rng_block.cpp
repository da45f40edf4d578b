// Block draws of the xorshift generator: jumps of eight steps by tables, eight lanes stepping at once.
#include "dsp/rng_block.h"

#include <array>
#include <cstdint>

#include "dsp/simd.h"

namespace qv {

namespace {

using simd::F8;
using simd::U8;

// The generator is linear over the bits, so eight steps are a fixed map of them: jump(x) is the
// exclusive or of the map of each of x's four bytes.
struct EightSteps {
    std::array<uint32_t, 256> byte[4];
    uint32_t apply(uint32_t x) const {
        return byte[0][x & 0xff] ^ byte[1][(x >> 8) & 0xff] ^ byte[2][(x >> 16) & 0xff] ^ byte[3][x >> 24];
    }
};

uint32_t step(uint32_t x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

EightSteps stepsOf(int count) {
    EightSteps t{};
    for (int b = 0; b < 4; ++b)
        for (uint32_t v = 0; v < 256; ++v) {
            uint32_t x = v << (8 * b);
            for (int s = 0; s < count; ++s) x = step(x);
            t.byte[b][v] = x;
        }
    return t;
}

// Jumps of eight steps (within a block) and of sixty-four (from block to block).
const EightSteps& eightSteps() {
    static const EightSteps table = stepsOf(8);
    return table;
}
const EightSteps& blockSteps() {
    static const EightSteps table = stepsOf(64);
    return table;
}

// Blocks of 64 draws: lane g follows the sequence from 8 g steps on, eight steps at a time.
template <bool kWide>
QV_INLINE void drawBlocks(Rng& rng, float* out, int blocks) {
    const EightSteps& jump = eightSteps();
    const EightSteps& nextBlock = blockSteps();
    uint32_t state = rng.state;
    for (int b = 0; b < blocks; ++b) {
        U8 lanes;
        uint32_t base = state;
        state = nextBlock.apply(state);
        for (int g = 0; g < 8; ++g) {
            lanes[g] = base;
            base = jump.apply(base);
        }
        F8 rows[8];
        for (int s = 0; s < 8; ++s) {
            lanes ^= lanes << 13;
            lanes ^= lanes >> 17;
            lanes ^= lanes << 5;
            rows[s] = __builtin_convertvector(reinterpret_cast<const simd::I8&>(lanes), F8) * 0x1p-31f;
        }
        // rows[s][g] is draw 8 g + s of the block.
        simd::transpose<kWide>(rows);
        for (int g = 0; g < 8; ++g) simd::store(out + 64 * b + 8 * g, rows[g]);
    }
    rng.state = state;
}

void drawBlocksBaseline(Rng& rng, float* out, int blocks) { drawBlocks<false>(rng, out, blocks); }
QV_TARGET_AVX2 void drawBlocksAvx2(Rng& rng, float* out, int blocks) { drawBlocks<true>(rng, out, blocks); }

}  // namespace

void drawMany(Rng& rng, float* out, int count) {
    eightSteps();
    blockSteps();
    const int blocks = count > 0 ? count / 64 : 0;
    if (blocks > 0) {
        if (useAvx2())
            drawBlocksAvx2(rng, out, blocks);
        else
            drawBlocksBaseline(rng, out, blocks);
    }
    for (int i = 64 * blocks; i < count; ++i) out[i] = rng.next();
}

}  // namespace qv
