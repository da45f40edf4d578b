// Eight-lane float vectors for the inner loops, and the instruction set chosen when the process starts.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

// Kernels are written once on these vector types, as always-inline bodies, and compiled twice:
// into a plain function for any x86-64 (SSE2, each vector two registers) and into one marked
// QV_TARGET_AVX2 (one AVX register, fused multiply-adds). The caller picks the variant once
// per block with useAvx2(). The vectors never cross a call that is not inlined.
#if defined(__x86_64__) || defined(__i386__)
#define QV_HAS_AVX2_PATH 1
#define QV_TARGET_AVX2 __attribute__((target("avx2,fma")))
#else
#define QV_HAS_AVX2_PATH 0
#define QV_TARGET_AVX2
#endif
#define QV_INLINE inline __attribute__((always_inline))

namespace qv {

// The instruction sets the kernels are built for.
enum class InstructionSet : int32_t { Baseline, Avx2Fma };

// Any thread: the set in use. At start-up it is the best the processor offers, unless the
// environment variable QUORVANTA_ISA says "baseline" (or "sse2").
InstructionSet instructionSet();
// Main thread, tests and benchmarks: switches the set; a set the processor lacks is refused
// (returns false and keeps the current one).
bool useInstructionSet(InstructionSet set);
// Any thread: whether the processor can run the AVX2 and FMA kernels.
bool processorHasAvx2Fma();
const char* instructionSetName(InstructionSet set);

namespace detail {
extern std::atomic<bool> gUseAvx2;
}
// Audio thread: take the AVX2 variant of a kernel (read once per block).
inline bool useAvx2() { return QV_HAS_AVX2_PATH && detail::gUseAvx2.load(std::memory_order_relaxed); }

namespace simd {

using F8 = float __attribute__((vector_size(32)));
using I8 = int32_t __attribute__((vector_size(32)));
using U8 = uint32_t __attribute__((vector_size(32)));
using F4 = float __attribute__((vector_size(16)));

QV_INLINE F8 load(const float* p) {
    F8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
QV_INLINE void store(float* p, F8 v) { std::memcpy(p, &v, sizeof v); }
// x rounded on its own: the compiler may not fuse the operation that made it into a following
// add (a multiply-add rounds once). For recursions whose rounding accumulates, to keep the steps
// of every instruction set alike.
template <class T>
QV_INLINE T rounded(T x) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    asm("" : "+x"(x));
#endif
    return x;
}

QV_INLINE F8 splat(float x) { return F8{x, x, x, x, x, x, x, x}; }
QV_INLINE U8 splatUnsigned(uint32_t x) { return U8{x, x, x, x, x, x, x, x}; }

// Transposes the 4 x 4 block r0..r3 in place.
QV_INLINE void transpose4(F4& r0, F4& r1, F4& r2, F4& r3) {
    const F4 t0 = __builtin_shufflevector(r0, r1, 0, 4, 1, 5), t1 = __builtin_shufflevector(r2, r3, 0, 4, 1, 5);
    const F4 t2 = __builtin_shufflevector(r0, r1, 2, 6, 3, 7), t3 = __builtin_shufflevector(r2, r3, 2, 6, 3, 7);
    r0 = __builtin_shufflevector(t0, t1, 0, 1, 4, 5);
    r1 = __builtin_shufflevector(t0, t1, 2, 3, 6, 7);
    r2 = __builtin_shufflevector(t2, t3, 0, 1, 4, 5);
    r3 = __builtin_shufflevector(t2, t3, 2, 3, 6, 7);
}

// Transposes the 8 x 8 block rows[0..7] in place: lane k of row j becomes lane j of row k.
// kWide: one 8-lane register per row (AVX); otherwise in four 4 x 4 quarters, two registers a row.
template <bool kWide>
QV_INLINE void transpose(F8* rows) {
    if constexpr (kWide) {
        const F8 t0 = __builtin_shufflevector(rows[0], rows[1], 0, 8, 1, 9, 4, 12, 5, 13);
        const F8 t1 = __builtin_shufflevector(rows[0], rows[1], 2, 10, 3, 11, 6, 14, 7, 15);
        const F8 t2 = __builtin_shufflevector(rows[2], rows[3], 0, 8, 1, 9, 4, 12, 5, 13);
        const F8 t3 = __builtin_shufflevector(rows[2], rows[3], 2, 10, 3, 11, 6, 14, 7, 15);
        const F8 t4 = __builtin_shufflevector(rows[4], rows[5], 0, 8, 1, 9, 4, 12, 5, 13);
        const F8 t5 = __builtin_shufflevector(rows[4], rows[5], 2, 10, 3, 11, 6, 14, 7, 15);
        const F8 t6 = __builtin_shufflevector(rows[6], rows[7], 0, 8, 1, 9, 4, 12, 5, 13);
        const F8 t7 = __builtin_shufflevector(rows[6], rows[7], 2, 10, 3, 11, 6, 14, 7, 15);
        const F8 u0 = __builtin_shufflevector(t0, t2, 0, 1, 8, 9, 4, 5, 12, 13);
        const F8 u1 = __builtin_shufflevector(t0, t2, 2, 3, 10, 11, 6, 7, 14, 15);
        const F8 u2 = __builtin_shufflevector(t1, t3, 0, 1, 8, 9, 4, 5, 12, 13);
        const F8 u3 = __builtin_shufflevector(t1, t3, 2, 3, 10, 11, 6, 7, 14, 15);
        const F8 u4 = __builtin_shufflevector(t4, t6, 0, 1, 8, 9, 4, 5, 12, 13);
        const F8 u5 = __builtin_shufflevector(t4, t6, 2, 3, 10, 11, 6, 7, 14, 15);
        const F8 u6 = __builtin_shufflevector(t5, t7, 0, 1, 8, 9, 4, 5, 12, 13);
        const F8 u7 = __builtin_shufflevector(t5, t7, 2, 3, 10, 11, 6, 7, 14, 15);
        rows[0] = __builtin_shufflevector(u0, u4, 0, 1, 2, 3, 8, 9, 10, 11);
        rows[1] = __builtin_shufflevector(u1, u5, 0, 1, 2, 3, 8, 9, 10, 11);
        rows[2] = __builtin_shufflevector(u2, u6, 0, 1, 2, 3, 8, 9, 10, 11);
        rows[3] = __builtin_shufflevector(u3, u7, 0, 1, 2, 3, 8, 9, 10, 11);
        rows[4] = __builtin_shufflevector(u0, u4, 4, 5, 6, 7, 12, 13, 14, 15);
        rows[5] = __builtin_shufflevector(u1, u5, 4, 5, 6, 7, 12, 13, 14, 15);
        rows[6] = __builtin_shufflevector(u2, u6, 4, 5, 6, 7, 12, 13, 14, 15);
        rows[7] = __builtin_shufflevector(u3, u7, 4, 5, 6, 7, 12, 13, 14, 15);
    } else {
        F4 lo[8], hi[8];
        for (int j = 0; j < 8; ++j) {
            std::memcpy(&lo[j], &rows[j], sizeof lo[j]);
            std::memcpy(&hi[j], reinterpret_cast<const float*>(&rows[j]) + 4, sizeof hi[j]);
        }
        transpose4(lo[0], lo[1], lo[2], lo[3]);
        transpose4(hi[0], hi[1], hi[2], hi[3]);
        transpose4(lo[4], lo[5], lo[6], lo[7]);
        transpose4(hi[4], hi[5], hi[6], hi[7]);
        // The quarter (rows 0-3, lanes 4-7) trades places with (rows 4-7, lanes 0-3).
        for (int j = 0; j < 4; ++j) {
            float* top = reinterpret_cast<float*>(&rows[j]);
            float* bottom = reinterpret_cast<float*>(&rows[j + 4]);
            std::memcpy(top, &lo[j], sizeof lo[j]);
            std::memcpy(top + 4, &lo[j + 4], sizeof lo[j]);
            std::memcpy(bottom, &hi[j], sizeof hi[j]);
            std::memcpy(bottom + 4, &hi[j + 4], sizeof hi[j]);
        }
    }
}

// The Hadamard transform of eight vectors, lane by lane (x[k] holds input k of eight transforms).
QV_INLINE void hadamard(F8* x) {
    for (int half = 1; half < 8; half *= 2)
        for (int k = 0; k < 8; ++k)
            if ((k & half) == 0) {
                const F8 a = x[k], b = x[k + half];
                x[k] = a + b;
                x[k + half] = a - b;
            }
}

// x where |x| >= tiny, else 0 (NaN too).
QV_INLINE F8 zeroBelow(F8 x, float tiny) {
    I8 bits;
    std::memcpy(&bits, &x, sizeof bits);
    const I8 magnitudeBits = bits & 0x7fffffff;
    F8 magnitude;
    std::memcpy(&magnitude, &magnitudeBits, sizeof magnitude);
    bits &= (magnitude >= splat(tiny));
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

}  // namespace simd
}  // namespace qv
