// Keeping denormals out: a scope that flushes them in the FPU, and the flushing of tiny states by hand.
#pragma once

#include <cmath>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace qv {

// Signal states and envelopes below this are set to zero: far below audibility, far above the
// denormal range, so a decaying state never lingers there (and never costs its slow arithmetic).
inline constexpr float kTiny = 1e-20f;

// Any thread: value, or 0 when it is below kTiny in magnitude (NaN passes).
inline float flushTiny(float value) { return std::fabs(value) < kTiny ? 0.0f : value; }
inline double flushTiny(double value) { return std::fabs(value) < kTiny ? 0.0 : value; }
// Any thread: value, or 0 when it is below kTiny in magnitude or NaN, for what enters a feedback
// line, so that a bad input cannot ring for seconds.
inline float flushTinyAndNan(float value) { return std::fabs(value) >= kTiny ? value : 0.0f; }

// Flushes denormals to zero (and reads denormal inputs as zero) for its lifetime, restoring
// the caller's mode at its end.
class DenormalScope {
public:
#if defined(__SSE__) || defined(__x86_64__)
    static constexpr unsigned kFlushToZero = 0x8000;
    static constexpr unsigned kDenormalsAreZero = 0x0040;
    DenormalScope() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kFlushToZero | kDenormalsAreZero); }
    ~DenormalScope() { _mm_setcsr(saved_); }
    static unsigned currentMode() { return _mm_getcsr(); }

private:
    unsigned saved_;
#elif defined(__aarch64__)
    DenormalScope() {
        asm volatile("mrs %0, fpcr" : "=r"(saved_));
        unsigned long flushed = saved_ | (1UL << 24);
        asm volatile("msr fpcr, %0" : : "r"(flushed));
    }
    ~DenormalScope() { asm volatile("msr fpcr, %0" : : "r"(saved_)); }
    static unsigned long currentMode() {
        unsigned long mode;
        asm volatile("mrs %0, fpcr" : "=r"(mode));
        return mode;
    }

private:
    unsigned long saved_;
#else
    static unsigned currentMode() { return 0; }
#endif
public:
    DenormalScope(const DenormalScope&) = delete;
    DenormalScope& operator=(const DenormalScope&) = delete;
};

}  // namespace qv
