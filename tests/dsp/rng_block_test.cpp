// Block draws of the generator: the very sequence one draw at a time gives, on every instruction set.
#include "dsp/rng_block.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/instruction_sets.h"

namespace qv {
namespace {

// Runs two generators from one seed, one drawn singly and one through drawMany, and requires equal
// floats and an equal final state, so the two ways of drawing can be mixed freely.
TEST(RngBlock, DrawsTheSequenceOfSingleDrawsAndLeavesTheSameState) {
    for (const InstructionSet set : test::availableInstructionSets()) {
        test::InstructionSetScope scope(set);
        for (uint32_t seed : {1u, 12345u, 0xdeadbeefu, 0x80000000u})
            for (int count : {0, 1, 63, 64, 65, 768, 1000}) {
                Rng one(seed), many(seed);
                // The extra last slot holds a marker that must survive the call. With count 0 it
                // is the only slot, and the state must stay as seeded.
                std::vector<float> expected(static_cast<size_t>(count)), got(static_cast<size_t>(count) + 1, -5.0f);
                for (float& x : expected) x = one.next();
                drawMany(many, got.data(), count);
                for (int i = 0; i < count; ++i)
                    ASSERT_EQ(got[static_cast<size_t>(i)], expected[static_cast<size_t>(i)])
                        << seed << " " << count << " " << i << " " << instructionSetName(set);
                EXPECT_EQ(got[static_cast<size_t>(count)], -5.0f) << "nothing written past the count";
                EXPECT_EQ(many.state, one.state) << seed << " " << count;
            }
    }
}

}  // namespace
}  // namespace qv
