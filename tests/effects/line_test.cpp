// Delay line rings: power-of-two sizing, reuse and clearing, read positions.
#include "effects/line.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace engine {
namespace {

TEST(Line, SizeRoundsLengthPlusHeadroomUpToAPowerOfTwo) {
    struct Case {
        int length, lineCapacity, lanesCapacity;
    };
    // A line keeps 4 spare samples, lanes keep 2 spare frames.
    const Case cases[] = {{-5, 4, 2}, {0, 4, 2}, {1, 8, 4}, {60, 64, 64}, {61, 128, 64}, {62, 128, 64},
                          {63, 128, 128}, {1000, 1024, 1024}, {1021, 2048, 1024}};
    for (const Case& c : cases) {
        Line line;
        line.size(c.length);
        EXPECT_EQ(line.capacity(), c.lineCapacity) << c.length;
        Lanes lanes;
        lanes.size(c.length);
        EXPECT_EQ(lanes.capacity(), c.lanesCapacity) << c.length;
    }
}

TEST(Line, ReadsBackFromTheNewestSampleAndWraps) {
    Line line;
    line.size(12);  // capacity 16
    for (int i = 1; i <= 40; ++i) line.write(static_cast<float>(i));
    EXPECT_EQ(line.at(1), 40);
    EXPECT_EQ(line.at(5), 36);
    EXPECT_EQ(line.at(16), 25);
    Lanes lanes;
    lanes.size(6);  // capacity 8
    for (int i = 0; i < 20; ++i) {
        const float frame[8] = {float(i), float(i) + 0.1f, 0, 0, 0, 0, 0, float(-i)};
        lanes.write(frame);
    }
    EXPECT_EQ(lanes.at(1, 0), 19);
    EXPECT_FLOAT_EQ(lanes.at(3, 1), 17.1f);
    EXPECT_EQ(lanes.at(8, 7), -12);
}

TEST(Line, RunsOfFramesReadAndWriteAcrossTheRingEnd) {
    // Written a run at a time, read back as runs and as single frames; runs that cross the end
    // of the ring come back whole.
    Line line;
    line.size(12);  // capacity 16
    Lanes lanes;
    lanes.size(14);  // capacity 16
    float value = 0;
    for (int count : {5, 7, 16, 3, 9, 11}) {
        float samples[16], lane[8][16];
        const float* lanePointers[8];
        for (int i = 0; i < count; ++i) {
            samples[i] = ++value;
            for (int k = 0; k < 8; ++k) lane[k][i] = value + 0.125f * static_cast<float>(k);
        }
        for (int k = 0; k < 8; ++k) lanePointers[k] = lane[k];
        line.writeRun(samples, count);
        lanes.writeRun(lanePointers, count);
        float scratch[16 + Lanes::kOverRead];
        const float* back = line.run(count, count, scratch);
        for (int i = 0; i < count; ++i) ASSERT_EQ(back[i], samples[i]) << count << " " << i;
        for (int k = 0; k < 8; ++k) {
            const float* run = lanes.run(k, 16, 16, scratch);
            for (int i = 0; i < 16; ++i) ASSERT_EQ(run[i], lanes.at(16 - i, k)) << count << " " << k << " " << i;
            ASSERT_EQ(run[15], value + 0.125f * static_cast<float>(k));
        }
    }
    EXPECT_EQ(line.at(1), value);
}

// Frames written in place (span and commit) or for the first lanes only (writeLanes) hold what
// a writeRun of the same values holds; a span that would run past the ring's end is refused.
TEST(Line, LanesWrittenInPlaceOrInPartMatchAWholeWrite) {
    Lanes inPlace, partly, whole;
    inPlace.size(14);  // capacity 16
    partly.size(14);
    whole.size(14);
    float value = 0;
    for (int count : {8, 5, 8, 3, 8, 8, 16}) {
        float lane[8][16];
        const float* lanePointers[8];
        for (int k = 0; k < 8; ++k) {
            for (int i = 0; i < count; ++i) lane[k][i] = ++value;
            lanePointers[k] = lane[k];
        }
        whole.writeRun(lanePointers, count);
        partly.writeLanes(lanePointers, 2, count);
        const bool fits = inPlace.writeIndex() + count <= inPlace.capacity();
        ASSERT_EQ(inPlace.span(0, count) != nullptr, fits) << count;
        if (fits) {
            for (int k = 0; k < 8; ++k) std::copy(lane[k], lane[k] + count, inPlace.span(k, count));
            inPlace.commit(count);
        } else {
            inPlace.writeRun(lanePointers, count);
        }
        ASSERT_EQ(inPlace.writeIndex(), whole.writeIndex());
        ASSERT_EQ(partly.writeIndex(), whole.writeIndex());
        for (int back = 1; back <= 16; ++back) {
            for (int k = 0; k < 8; ++k) ASSERT_EQ(inPlace.at(back, k), whole.at(back, k)) << back << " " << k;
            ASSERT_EQ(partly.at(back, 0), whole.at(back, 0));
            ASSERT_EQ(partly.at(back, 1), whole.at(back, 1));
            for (int k = 2; k < 8; ++k) ASSERT_EQ(partly.at(back, k), 0) << back << " " << k;
        }
    }
    EXPECT_TRUE(inPlace.touched());
    EXPECT_TRUE(partly.touched());
}

TEST(Line, ResizingToTheSameCapacityClearsOnlyWrittenMemory) {
    Line line;
    line.size(100);
    const float* memory = line.data();
    line.write(3);
    line.write(4);
    EXPECT_TRUE(line.touched());
    line.size(120);  // same capacity of 128: the buffer is kept and cleared
    EXPECT_EQ(line.data(), memory);
    EXPECT_FALSE(line.touched());
    EXPECT_EQ(line.writeIndex(), 0);
    for (int back = 1; back <= 128; ++back) ASSERT_EQ(line.at(back), 0);
    line.write(1);
    line.clear();
    EXPECT_FALSE(line.touched());
    EXPECT_EQ(line.at(127), 0);
    line.size(300);
    EXPECT_EQ(line.capacity(), 512);
}

}  // namespace
}  // namespace engine
