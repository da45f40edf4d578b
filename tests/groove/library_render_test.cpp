// Every family's "Main", played through the engine with its style's own factory kit.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/drums.h"
#include "groove/library.h"
#include "groove/reader.h"
#include "kit/factory_kits.h"

namespace qv {
namespace {

// Builds each factory kit once, then reads every groove against the pad mask of its own style's
// kit, since a record's style doubles as the index of its kit.
TEST(LibraryRender, EveryGrooveUsesOnlyPadsItsKitHas) {
    Kit kits[kFactoryKitCount];
    for (int i = 0; i < kFactoryKitCount; ++i) kits[i] = factoryKit(i);
    for (const GrooveRecord& record : factoryGrooves()) {
        ASSERT_GE(record.style, 0);
        ASSERT_LT(record.style, kFactoryKitCount);
        const uint64_t inUse = kits[record.style].padMask();
        auto pattern = std::make_unique<Pattern>();
        readGroove(record.id, *pattern, 1, 99, 99, nullptr, inUse);
        // An empty pattern would skip the loop below and pass without checking a pad.
        ASSERT_GT(pattern->count, 0) << record.name;
        for (int h = 0; h < pattern->count; ++h)
            EXPECT_TRUE(inUse >> pattern->hits[h].pad & 1)
                << record.name << " plays pad " << int(pattern->hits[h].pad) << ", which its kit does not have";
    }
}

TEST(LibraryRender, EveryMainPlaysWithItsKitWithoutClippingTheLimiter) {
    constexpr int kRate = 48000, kBlock = 512;
    std::vector<float> left(kBlock), right(kBlock);
    float* outputs[] = {left.data(), right.data()};
    int mains = 0;
    for (const GrooveRecord& record : factoryGrooves()) {
        if (record.family != record.id) continue;  // families' "Main" only
        ++mains;
        // A new engine for each groove, so no ringing voice or hit from the previous one reaches
        // this peak or mask.
        auto drums = std::make_unique<Drums>();
        drums->setSampleRate(kRate);
        drums->replaceKit(factoryKit(record.style));
        drums->setTempo(record.tempo);
        GrooveChoice choice;
        choice.grooveId = record.id;
        drums->setGroove(choice);
        drums->setOwnPlay(true);
        // A step is a quarter of a beat, 60 / tempo / 4 = 15 / tempo seconds: 16 steps at tempo
        // 120 last 2 s, or 96000 frames, which makes 187 + 1 = 188 blocks. The extra block covers
        // the part cut off by the cast.
        const double seconds = record.steps * 15.0 / record.tempo;
        const int blocks = static_cast<int>(seconds * kRate / kBlock) + 1;
        float peak = 0;
        uint64_t heard = 0;
        for (int b = 0; b < blocks; ++b) {
            drums->render(outputs, 1, kBlock);
            for (int i = 0; i < kBlock; ++i) {
                // Must come before the peak is taken: comparisons with NaN are false, so std::max
                // would pass over one.
                ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i])) << record.name;
                peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
            }
            heard |= drums->takeHitMask();
        }
        EXPECT_LE(peak, 0.8911f) << record.name;
        // The lower bound catches a nearly silent render, which the upper bound alone would
        // accept.
        EXPECT_GT(peak, 0.01f) << record.name;
        // Every pad the groove plays was hit.
        const auto pattern = std::make_unique<Pattern>();
        drums->copyPattern(*pattern);
        for (int h = 0; h < pattern->count; ++h)
            EXPECT_TRUE(heard >> pattern->hits[h].pad & 1) << record.name << " pad " << int(pattern->hits[h].pad);
    }
    // Fails if the family filter skips grooves; adding or removing a family means changing this
    // count.
    EXPECT_EQ(mains, 293);
}

}  // namespace
}  // namespace qv
