// A scope that flushes denormals to zero (and reads denormal inputs as zero), restoring the caller's mode.
#pragma once

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace qv {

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
