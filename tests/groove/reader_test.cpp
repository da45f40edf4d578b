// Reading a groove into a pattern: rows, swing and feel overrides, humanising, sorting and speed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "groove/reader.h"
#include "test_grooves.h"

namespace qv {
namespace {

// Reads grooves into a Pattern with readGroove and checks the hits that come out. Some tests use
// the built-in grooves by id; others build a one-record table with test::record, so that a short
// row text such as "6:-x-o" decides each hit. The row text gives pads, steps and levels, then
// swing, feel and speed change positions, velocities and lengths, and the result must still be
// ordered by position and pad. Tests that need exact positions pass feel 0, because humanising
// moves the hits.
constexpr uint64_t kAllPads = ~0ull;

std::vector<GrooveHit> padHits(const Pattern& p, int pad) {
    std::vector<GrooveHit> out;
    for (int i = 0; i < p.count; ++i)
        if (p.hits[i].pad == pad) out.push_back(p.hits[i]);
    return out;
}

bool sortedByPosThenPad(const Pattern& p) {
    for (int i = 1; i < p.count; ++i) {
        const GrooveHit& a = p.hits[i - 1];
        const GrooveHit& b = p.hits[i];
        if (a.pos > b.pos || (a.pos == b.pos && a.pad > b.pad)) return false;
    }
    return true;
}

TEST(ReadGroove, HouseMainWithoutFeelSwingsEveryOddStep) {
    Pattern p;
    readGroove(0, p, 1, kOwnSetting, 0, nullptr, kAllPads);
    EXPECT_STREQ(p.name, "House Main");
    EXPECT_EQ(p.id, 0);
    EXPECT_EQ(p.style, 0);
    EXPECT_EQ(p.steps, 32);
    EXPECT_FLOAT_EQ(p.tempo, 124);
    EXPECT_FLOAT_EQ(p.swing, 0.1f);
    EXPECT_FLOAT_EQ(p.feel, 0);
    EXPECT_TRUE(sortedByPosThenPad(p));

    const auto every = padHits(p, 16);  // "..o...o..." has a mark on every step
    ASSERT_EQ(every.size(), 32u);
    for (int j = 0; j < 32; ++j) {
        SCOPED_TRACE(j);
        // Swing is added to odd steps as a fraction of a step, so step 3 lands on 3.1, while
        // hit.step keeps the grid column 3.
        EXPECT_FLOAT_EQ(every[j].pos, j + (j % 2 ? 0.1f : 0.0f));
        EXPECT_EQ(every[j].step, j);
        // The marks stand for levels: a dot is 0.35, o is 0.6, x is 0.8 and X is 1.
        EXPECT_FLOAT_EQ(every[j].velocity, j % 4 == 2 ? 0.6f : 0.35f);
        EXPECT_FLOAT_EQ(every[j].length, 2);
    }
    const auto kicks = padHits(p, 0);  // "X---x---" repeated: even steps, never swung
    ASSERT_EQ(kicks.size(), 8u);
    for (int k = 0; k < 8; ++k) {
        EXPECT_FLOAT_EQ(kicks[k].pos, 4.0f * k);
        EXPECT_FLOAT_EQ(kicks[k].velocity, k % 2 ? 0.8f : 1.0f);
    }
    EXPECT_EQ(padHits(p, 19).size(), 2u);
}

TEST(ReadGroove, DoubleRowsGiveASofterSecondHitThatNeverSwings) {
    // Row 102 is a double row for pad 2, 100 + 2: each mark gives a hit on its step and another
    // half a step later at 0.88 of the level, 0.8 * 0.88 = 0.704. The mark on step 1 stays at 1,
    // while the plain row moves its hit from 1 to 1.2.
    const GrooveRecord r = test::record(3, 0, 4, "102:xx--;6:-x-o", 0.2f);
    Pattern p;
    readGroove(test::one(r), 3, p, 1, kOwnSetting, kOwnSetting, nullptr, kAllPads);
    const auto snare = padHits(p, 2);
    ASSERT_EQ(snare.size(), 4u);
    const float pos[] = {0, 0.5f, 1, 1.5f};
    const float vel[] = {0.8f, 0.8f * 0.88f, 0.8f, 0.8f * 0.88f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(snare[i].pos, pos[i]);
        EXPECT_FLOAT_EQ(snare[i].velocity, vel[i]);
        EXPECT_EQ(snare[i].step, i / 2);
    }
    const auto hats = padHits(p, 6);  // the plain row on the same steps does swing
    ASSERT_EQ(hats.size(), 2u);
    EXPECT_FLOAT_EQ(hats[0].pos, 1.2f);
    EXPECT_FLOAT_EQ(hats[1].pos, 3.2f);
    EXPECT_FLOAT_EQ(hats[1].velocity, 0.6f);
}

TEST(ReadGroove, OwnSwingMayBeNegativeWhileOverridesAreClamped) {
    const GrooveRecord r = test::record(21 * 16, 21, 4, "15:-X-X", -0.3333f, 0.5f);
    // Overrides are limited to 0 to 0.45 for swing and 0 to 1.6 for feel. NaN falls back to the
    // groove's own value, which is not held to the lower limit and keeps its minus sign.
    struct Case {
        float swing, feel, expectedSwing, expectedFeel;
    } cases[] = {
        {kOwnSetting, kOwnSetting, -0.3333f, 0.5f},
        {-0.2f, 0, 0, 0},
        {0.3f, 1.0f, 0.3f, 1.0f},
        {0.9f, 2.5f, 0.45f, 1.6f},
        {0.45f, -1, 0.45f, 0},
        {NAN, NAN, -0.3333f, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.swing << " " << c.feel);
        Pattern p;
        readGroove(test::one(r), r.id, p, 1, c.swing, c.feel, nullptr, kAllPads);
        EXPECT_FLOAT_EQ(p.swing, c.expectedSwing);
        EXPECT_FLOAT_EQ(p.feel, c.expectedFeel);
        // A feel above 0 shifts the hits at random, so the exact position is compared only without
        // it.
        if (c.expectedFeel == 0) {
            ASSERT_EQ(p.count, 2);
            EXPECT_FLOAT_EQ(p.hits[0].pos, 1 + c.expectedSwing);
        }
    }
    Pattern p;
    readGroove(test::one(r), r.id, p, 1, kOwnSetting, 0, nullptr, kAllPads);
    // Negative swing makes the odd step early: 1 - 0.3333 = 0.6667.
    EXPECT_NEAR(p.hits[0].pos, 0.6667f, 1e-4);
}

TEST(ReadGroove, SpeedScalesEvenGroovesOfAtLeastEightSteps) {
    // Speed 2 halves the groove, 0 doubles it and 1 leaves it alone. 15 steps are odd and 6 are
    // fewer than 8, so both keep their length at speed 2.
    struct Case {
        int steps, speed, expectedSteps;
        float factor;
    } cases[] = {
        {16, 2, 8, 0.5f}, {15, 2, 15, 1}, {6, 2, 6, 1}, {64, 0, 128, 2}, {32, 1, 32, 1}, {16, 0, 32, 2},
        {16, 7, 8, 0.5f},  // out-of-range speeds count as the nearest one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.steps << " steps, speed " << c.speed);
        const std::string rows = "3:" + std::string(static_cast<size_t>(c.steps), 'x');
        const GrooveRecord r = test::record(1, 0, c.steps, rows.c_str(), 0.25f);
        Pattern p;
        readGroove(test::one(r), 1, p, c.speed, kOwnSetting, 0, nullptr, kAllPads);
        EXPECT_EQ(p.steps, c.expectedSteps);
        ASSERT_EQ(p.count, c.steps);
        for (int j = 0; j < c.steps; ++j) {
            const GrooveHit& hit = p.hits[j];
            // The swing is scaled along with the step: in the first case step 3 goes from 3.25 to
            // 1.625, and hit.step follows the new position and becomes 1.
            EXPECT_FLOAT_EQ(hit.pos, (j + (j % 2 ? 0.25f : 0.0f)) * c.factor);
            EXPECT_FLOAT_EQ(hit.length, 2 * c.factor);
            EXPECT_EQ(hit.step, static_cast<int>(hit.pos));
        }
    }
}

TEST(ReadGroove, FeelFollowsItsSeededGenerator) {
    // Reference values worked out by hand from the humanising rule for id 5 and feel 1.
    const GrooveRecord r = test::record(5, 0, 4, "6:XXXX", 0, 1.0f);
    Pattern p;
    readGroove(test::one(r), 5, p, 1, kOwnSetting, kOwnSetting, nullptr, kAllPads);
    ASSERT_EQ(p.count, 4);
    // The values depend on the order in which hits draw their random numbers, so adding, dropping
    // or reordering a draw changes them. The tolerance covers the hits being floats while these
    // are doubles.
    const double pos[] = {0, 1.0149732204165713, 2.0226857404440377, 2.9363923094529643};
    const double vel[] = {0.9054981307698177, 1, 0.9691117723353933, 0.9783725398641947};
    const double len[] = {1.708517586022736, 1.4491325246051727, 1.3065369649805447, 1.6963622491798276};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(p.hits[i].pos, pos[i], 1e-5);
        EXPECT_NEAR(p.hits[i].velocity, vel[i], 1e-5);
        EXPECT_NEAR(p.hits[i].length, len[i], 1e-5);
    }
}

TEST(ReadGroove, FeelLaysSnareAndClapBackOnTheBackbeatOnly) {
    // Same id and hit order in both tables, so both rows draw the same random numbers.
    const char* steps = "x-x-x-x-x-x-x-x-";
    const std::string snareRows = std::string("2:") + steps;
    const std::string tomRows = std::string("4:") + steps;
    const GrooveRecord snare = test::record(9, 0, 16, snareRows.c_str(), 0, 0.8f);
    const GrooveRecord tom = test::record(9, 0, 16, tomRows.c_str(), 0, 0.8f);
    Pattern a, b;
    readGroove(test::one(snare), 9, a, 1, kOwnSetting, kOwnSetting, nullptr, kAllPads);
    readGroove(test::one(tom), 9, b, 1, kOwnSetting, kOwnSetting, nullptr, kAllPads);
    ASSERT_EQ(a.count, 8);
    ASSERT_EQ(b.count, 8);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(a.hits[i].step);
        // Steps 4 and 12 are the backbeat, where the snare must come 0.06 * 0.8 = 0.048 step later
        // than the tom.
        const bool backbeat = a.hits[i].step % 8 == 4;
        // The jitter is at most 0.09 * 0.8 = 0.072 step, so only the hit on step 0 can end up at
        // 0, where the limit hides its real shift.
        if (a.hits[i].pos > 0 && b.hits[i].pos > 0) {
            EXPECT_NEAR(a.hits[i].pos - b.hits[i].pos, backbeat ? 0.06f * 0.8f : 0.0f, 1e-5);
        }
        EXPECT_FLOAT_EQ(a.hits[i].velocity, b.hits[i].velocity);
        EXPECT_LE(std::fabs(b.hits[i].pos - b.hits[i].step), 0.09f * 0.8f + 1e-5);
    }
    Pattern again;
    readGroove(test::one(snare), 9, again, 1, kOwnSetting, kOwnSetting, nullptr, kAllPads);
    EXPECT_TRUE(test::samePattern(a, again));
}

TEST(ReadGroove, HumanisedHitsStayInRangeAndSorted) {
    Pattern p;
    // 1.6 is the highest feel an override can set and so gives the widest spread: lengths may run
    // from 2 * 0.44 = 0.88 to 2 * 1.56 = 3.12.
    readGroove(0, p, 1, kOwnSetting, 1.6f, nullptr, kAllPads);
    ASSERT_GT(p.count, 0);
    EXPECT_TRUE(sortedByPosThenPad(p));
    for (int i = 0; i < p.count; ++i) {
        const GrooveHit& hit = p.hits[i];
        EXPECT_GE(hit.pos, 0);
        EXPECT_LE(hit.pos, p.steps - 0.01f);
        EXPECT_GE(hit.velocity, 0.05f);
        EXPECT_LE(hit.velocity, 1);
        EXPECT_GE(hit.length, 2 * (1 - 0.35f * 1.6f) - 1e-5);
        EXPECT_LE(hit.length, 2 * (1 + 0.35f * 1.6f) + 1e-5);
    }
}

TEST(ReadGroove, RowsEndAtAMissingColonAndDropHitsPastLengthOrCapacity) {
    // In the last case 199 is a double row for pad 99, so its one mark gives two hits, and the
    // plain row 064 adds one, which makes 3. Both pads are kept although the mask has only 64
    // bits.
    struct Case {
        const char* rows;
        int steps, expectedCount;
    } cases[] = {
        {"0:X-x-;3X--;6:x", 4, 2},  // "3X" ends the parse
        {"0:XXXXXXXX", 4, 4},       // marks past the length are dropped
        {"0:X?x a.o", 9, 4},        // only X x o . are marks
        {":X;0:X", 4, 0},           // a row without a number ends the parse
        {"0:X;", 4, 1},
        {"", 4, 0},
        {"0:XXXX", 0, 0},
        {"064:X;199:X", 2, 3},      // pads come from the number mod 100
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        const GrooveRecord r = test::record(2, 0, c.steps, c.rows);
        Pattern p;
        readGroove(test::one(r), 2, p, 1, kOwnSetting, 0, nullptr, kAllPads);
        EXPECT_EQ(p.count, c.expectedCount);
    }
    std::string full;
    // Nine rows of 64 marks ask for 576 hits. Rows 0 to 7 account for 512, and the pattern must be
    // full before row 8 gets a hit.
    for (int row = 0; row < 9; ++row) full += std::to_string(row) + ":" + std::string(64, 'x') + ";";
    const GrooveRecord big = test::record(2, 0, 64, full.c_str());
    Pattern p;
    readGroove(test::one(big), 2, p, 1, kOwnSetting, 0, nullptr, kAllPads);
    EXPECT_EQ(p.count, kMaxGrooveHits);
    EXPECT_EQ(padHits(p, 8).size(), 0u);
}

TEST(ReadGroove, UnknownIdLeavesTheEmptyPatternAndResetsStaleHits) {
    Pattern p;
    readGroove(0, p, 1, kOwnSetting, kOwnSetting, nullptr, kAllPads);
    ASSERT_GT(p.count, 0);
    readGroove(123456, p, 1, kOwnSetting, kOwnSetting, nullptr, kAllPads);
    EXPECT_EQ(p.id, -1);
    EXPECT_EQ(p.style, -1);
    EXPECT_EQ(p.steps, 0);
    EXPECT_EQ(p.count, 0);
    EXPECT_FLOAT_EQ(p.tempo, 120);
    EXPECT_STREQ(p.name, "No groove");
    // The loop covers the whole array and not just the first count entries, so a hit left over
    // from the groove read before would show.
    for (const GrooveHit& hit : p.hits) {
        EXPECT_FLOAT_EQ(hit.length, 2);
        EXPECT_FLOAT_EQ(hit.velocity, 0);
    }
}

TEST(ReadGroove, LongNamesAreCutToThirtyOneCharacters) {
    const GrooveRecord r = test::record(4, 0, 4, "0:X", 0, 0, "An Extremely Long Groove Name For Testing");
    Pattern p;
    readGroove(test::one(r), 4, p, 1, kOwnSetting, kOwnSetting, nullptr, kAllPads);
    EXPECT_EQ(std::strlen(p.name), 31u);
    EXPECT_EQ(std::string(p.name), std::string(r.name).substr(0, 31));
}

TEST(SortHits, OrdersByPositionThenPadKeepingEqualHitsInOrder) {
    // The two hits at position 3 on pad 1 compare equal; only their velocities, 0.1 and then 0.4,
    // show whether the sort kept their order.
    Pattern p = test::pattern(8, {{3, 1, 0.1f}, {1, 5, 0.2f}, {1, 2, 0.3f}, {3, 1, 0.4f}, {0, 9, 0.5f}});
    sortHits(p.hits, p.count);
    const float pos[] = {0, 1, 1, 3, 3};
    const int pad[] = {9, 2, 5, 1, 1};
    const float vel[] = {0.5f, 0.3f, 0.2f, 0.1f, 0.4f};
    for (int i = 0; i < 5; ++i) {
        EXPECT_FLOAT_EQ(p.hits[i].pos, pos[i]);
        EXPECT_EQ(p.hits[i].pad, pad[i]);
        EXPECT_FLOAT_EQ(p.hits[i].velocity, vel[i]);
    }
}

// A feel so small that it moves hits by less than the smallest float step: double speed halves
// those moves away, and the hits that end up together must still be in pad order.
TEST(ReadGroove, HitsThatSpeedBringsTogetherStayInPadOrder) {
    static Pattern p;
    // For example, a hit at 0 on pad 9 sorts before one at 1.4e-45, the smallest float above 0, on
    // pad 2. Halving rounds the second position to 0 as well, so an order settled before the
    // scaling would leave pad 9 ahead of pad 2.
    readGroove(4098, p, 2, 0, 9.24857e-44f, nullptr, ~0ull);
    ASSERT_GT(p.count, 0);
    for (int i = 1; i < p.count; ++i) {
        const GrooveHit& a = p.hits[i - 1];
        const GrooveHit& b = p.hits[i];
        EXPECT_TRUE(a.pos < b.pos || (a.pos == b.pos && a.pad <= b.pad)) << "hit " << i;
    }
}

}  // namespace
}  // namespace qv
