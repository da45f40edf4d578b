// The choice of instruction set: the processor's features and the QUORVANTA_ISA override.
#include "dsp/simd.h"

#include <cstdlib>
#include <cstring>

namespace qv {

namespace {

bool detectAvx2Fma() {
#if QV_HAS_AVX2_PATH
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

bool startWithAvx2() {
    if (!detectAvx2Fma()) return false;
    const char* asked = std::getenv("QUORVANTA_ISA");
    return asked == nullptr || (std::strcmp(asked, "baseline") != 0 && std::strcmp(asked, "sse2") != 0);
}

}  // namespace

namespace detail {
// Written at start-up and by useInstructionSet (tests, benchmarks), read by every kernel call.
std::atomic<bool> gUseAvx2{startWithAvx2()};
}  // namespace detail

bool processorHasAvx2Fma() {
    static const bool has = detectAvx2Fma();
    return has;
}

InstructionSet instructionSet() { return useAvx2() ? InstructionSet::Avx2Fma : InstructionSet::Baseline; }

bool useInstructionSet(InstructionSet set) {
    if (set == InstructionSet::Avx2Fma && !processorHasAvx2Fma()) return false;
    detail::gUseAvx2.store(set == InstructionSet::Avx2Fma, std::memory_order_relaxed);
    return true;
}

const char* instructionSetName(InstructionSet set) {
    return set == InstructionSet::Avx2Fma ? "avx2+fma" : "baseline";
}

}  // namespace qv
