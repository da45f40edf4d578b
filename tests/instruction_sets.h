// Running a piece of audio code once on every instruction set the processor offers.
#pragma once

#include <vector>

#include "dsp/simd.h"

namespace qv::test {

// Switches to an instruction set for a scope and back to the one in use before.
class InstructionSetScope {
public:
    explicit InstructionSetScope(InstructionSet set) : saved_(instructionSet()) { available_ = useInstructionSet(set); }
    ~InstructionSetScope() { useInstructionSet(saved_); }
    InstructionSetScope(const InstructionSetScope&) = delete;
    InstructionSetScope& operator=(const InstructionSetScope&) = delete;
    bool available() const { return available_; }

private:
    InstructionSet saved_;
    bool available_ = false;
};

// The sets this processor runs: the baseline, and AVX2 with FMA where it has them.
inline std::vector<InstructionSet> availableInstructionSets() {
    std::vector<InstructionSet> sets{InstructionSet::Baseline};
    if (processorHasAvx2Fma()) sets.push_back(InstructionSet::Avx2Fma);
    return sets;
}

}  // namespace qv::test
