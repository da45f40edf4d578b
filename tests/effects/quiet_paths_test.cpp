// Shortcuts the master chain's stages take through quiet passages: the very bytes of the full loops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "effects/limiter.h"
#include "effects/master_stages.h"
#include "dsp/maths.h"
#include "tests/effects/signals.h"
#include "tests/instruction_sets.h"

namespace qv {
namespace {

// A signal that moves between quiet, loud and silent passages, so a limiter reduces, releases
// and rests: noise at a level per stretch, spikes over the ceiling, one near it, and silence.
std::vector<float> passages(int rate, uint32_t seed) {
    const float levels[] = {0.3f, 0.0f, 1.6f, 0.2f, 0.0f, 0.05f, 0.95f, 0.4f, 0.0f, 0.7f};
    std::vector<float> out;
    for (float level : levels) {
        const auto stretch = test::noise(rate / 3, level, seed++);
        out.insert(out.end(), stretch.begin(), stretch.end());
    }
    out[static_cast<size_t>(rate) / 10] = 3;  // a lone spike
    out[static_cast<size_t>(rate) * 2] = 0.8905f;  // just under the ceiling
    return out;
}

TEST(QuietPaths, LimiterGivesTheLoopsBytesInEveryPassage) {
    for (const InstructionSet set : test::availableInstructionSets()) {
        const test::InstructionSetScope scope(set);
        SCOPED_TRACE(instructionSetName(set));
        struct Case {
            int rate, call;
            bool on;
        };
        for (const Case c : {Case{48000, 64, true}, Case{44100, 37, true}, Case{48000, 200, false},
                             Case{192000, 64, true}}) {
            Limiter quick, full;
            quick.prepare(static_cast<float>(c.rate));
            full.prepare(static_cast<float>(c.rate));
            full.setQuietPathAllowed(false);
            std::vector<float> left = passages(c.rate, 1), right = passages(c.rate, 40);
            std::vector<float> fullLeft = left, fullRight = right;
            for (size_t done = 0; done < left.size(); done += static_cast<size_t>(c.call)) {
                const int n = static_cast<int>(std::min(left.size() - done, static_cast<size_t>(c.call)));
                quick.process(left.data() + done, right.data() + done, n, c.on);
                full.process(fullLeft.data() + done, fullRight.data() + done, n, c.on);
                ASSERT_EQ(quick.takeMeterMin(), full.takeMeterMin()) << c.rate << " at " << done;
                ASSERT_EQ(quick.envelope(), full.envelope()) << c.rate << " at " << done;
            }
            EXPECT_EQ(std::memcmp(left.data(), fullLeft.data(), left.size() * sizeof(float)), 0) << c.rate;
            EXPECT_EQ(std::memcmp(right.data(), fullRight.data(), right.size() * sizeof(float)), 0) << c.rate;
            // The limiting did happen: the spikes were brought under the ceiling.
            if (c.on) {
                EXPECT_LE(*std::max_element(left.begin(), left.end()), Limiter::kCeiling);
            }
        }
    }
}

// The compressor's and the glue's followers skip the logs of quiet pieces and step a release
// alone where nothing overshoots: the same envelope and gains, frame for frame.
TEST(QuietPaths, DynamicsGiveTheGeneralStepsBytes) {
    for (const InstructionSet set : test::availableInstructionSets()) {
        const test::InstructionSetScope scope(set);
        SCOPED_TRACE(instructionSetName(set));
        struct Case {
            float threshold, attack, release, ratio, wet;
            int call;
        };
        for (const Case c : {Case{-30, 0.0005f, 0.12f, 0.75f, 1, 64}, Case{-12, 0.01f, 0.3f, 0.5f, 0.9f, 37},
                             Case{-4, 0.0255f, 0.12f, 0.75f, 1, 200}}) {
            const Dynamics::Settings d{c.threshold, -0.375f * c.threshold, timeConstantKeep(c.attack, 48000),
                                       timeConstantKeep(c.release, 48000), c.ratio, c.wet};
            Dynamics quick, full;
            full.setShortcutsAllowed(false);
            std::vector<float> left = passages(48000, 7), right = passages(48000, 70);
            std::vector<float> fullLeft = left, fullRight = right;
            int reduced = 0;
            for (size_t done = 0; done < left.size(); done += static_cast<size_t>(c.call)) {
                const int n = static_cast<int>(std::min(left.size() - done, static_cast<size_t>(c.call)));
                quick.process(left.data() + done, right.data() + done, n, d);
                full.process(fullLeft.data() + done, fullRight.data() + done, n, d);
                ASSERT_EQ(quick.reduction(), full.reduction()) << c.threshold << " at " << done;
                reduced += full.reduction() > 0;
                quick.settle();
                full.settle();
            }
            EXPECT_EQ(std::memcmp(left.data(), fullLeft.data(), left.size() * sizeof(float)), 0) << c.threshold;
            EXPECT_EQ(std::memcmp(right.data(), fullRight.data(), right.size() * sizeof(float)), 0) << c.threshold;
            EXPECT_GT(reduced, 100) << c.threshold;  // the follower did work
        }
    }
}

}  // namespace
}  // namespace qv
