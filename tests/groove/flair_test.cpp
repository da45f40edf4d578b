// Flair: the eight-bar extension and the four treatments, through readGroove on small records.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <tuple>
#include <utility>

#include "groove/flair.h"
#include "groove/reader.h"
#include "test_grooves.h"

namespace qv {
namespace {

// Bit n of the mask stands for pad n, so all ones lets every pad play.
constexpr uint64_t kAllPads = ~0ull;

// Kick, snare on the backbeat, closed hats on the eighths and an open hat (and a crash in 32 steps).
const char* const kBeat16 = "0:x-------x-X---;2:----X-------X---;6:x-x-x-x-x-x-x-x-;10:-------x--------";
const char* const kBeat32 =
    "0:X-------x-X---X-------x-X-----;2:----X-------X-------X-------X---;6:x-x-x-x-x-x-x-x-x-x-x-x-x-x-x-x-;"
    "10:-------x---------------x--------;13:X-------------------------------";

// Flair is on but each part has howOften 0, which leaves only the repetition to about eight bars.
// Tests start from this and switch on one part, so any further change in the pattern comes from
// that treatment.
Flair allOff() {
    Flair f;
    f.on = 1;
    for (FlairPart& part : f.parts) part.howOften = 0;
    return f;
}

// Reads a single record at speed 1, which keeps the step count. A null flair gives the groove at
// its own length; allOff() gives the repeated groove without treatments, the baseline to compare a
// treated part with.
Pattern read(const GrooveRecord& r, const Flair* flair, uint64_t pads = kAllPads) {
    Pattern p;
    readGroove(test::one(r), r.id, p, 1, kOwnSetting, 0, flair, pads);
    return p;
}

TEST(Flair, WithEveryTreatmentOffItStillRepeatsTheGrooveToAboutEightBars) {
    // Each length is paired with the length flair gives it: 16 steps repeat 8 times and 48 steps 3
    // times, to 144, which is nine bars and not eight. The lengths 24 and 8 stay as they are, with
    // one repetition.
    struct Case {
        int steps, ext;
    } cases[] = {{16, 128}, {32, 128}, {48, 144}, {64, 128}, {24, 24}, {8, 8}};
    const Flair flair = allOff();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        // Pad 0 hits the first and the last step, so two copies meet with hits on both sides of
        // the joint. Pad 6 adds a hit on an odd step.
        const std::string rows = "0:X" + std::string(static_cast<size_t>(c.steps - 2), '-') + "x;6:-x";
        const GrooveRecord r = test::record(1, 0, c.steps, rows.c_str(), 0.1f);
        const Pattern plain = read(r, nullptr);
        const Pattern p = read(r, &flair);
        EXPECT_EQ(p.steps, c.ext);
        const int reps = c.ext / c.steps;
        // This must stop the test on a mismatch, because the loops below index p.hits by whole
        // copies of the plain groove.
        ASSERT_EQ(p.count, plain.count * reps);
        for (int k = 0; k < reps; ++k)
            for (int i = 0; i < plain.count; ++i) {
                // Copies lie one after another in the hit list, each shifted by the groove length:
                // in the 48-step case the third copy (k = 2) starts at index 2 x plain.count and
                // its positions are 96 later.
                const GrooveHit& copy = p.hits[k * plain.count + i];
                EXPECT_FLOAT_EQ(copy.pos, plain.hits[i].pos + k * c.steps);
                EXPECT_EQ(copy.step, plain.hits[i].step + k * c.steps);
                EXPECT_EQ(copy.pad, plain.hits[i].pad);
                EXPECT_FLOAT_EQ(copy.velocity, plain.hits[i].velocity);
            }
    }
    const GrooveRecord r = test::record(1, 0, 32, kBeat32);
    Flair off = allOff();
    off.on = 0;
    // This part would empty the whole groove if flair were on, as the next test shows, so any leak
    // past the switch would be plain to see.
    off.parts[Flair::Pauses] = {1, 16, 0, 1};
    const Pattern plain = read(r, nullptr);
    const Pattern unchanged = read(r, &off);
    EXPECT_TRUE(test::samePattern(plain, unchanged));
}

TEST(Flair, FullPausesEveryBarEmptyThePart) {
    Flair flair = allOff();
    flair.parts[Flair::Pauses] = {1, 16, 0, 1.0f};
    const Pattern p = read(test::record(1, 0, 32, kBeat32), &flair);
    EXPECT_EQ(p.count, 0);
    // A pause takes out hits, not time: the emptied part keeps its eight bars.
    EXPECT_EQ(p.steps, 128);
}

TEST(Flair, HalfPausesInADrumStyleKeepOnlyKicksInTheirWindows) {
    Flair flair = allOff();
    flair.parts[Flair::Pauses] = {1, 8, 2, 0.5f};  // steps 8..15 of every bar
    const GrooveRecord r = test::record(1, 0, 16, kBeat16);
    const Flair noTreatment = allOff();
    // The baseline needs the repetition too: a read without flair holds one bar, and its counts
    // could not be compared with eight.
    const Pattern plain = read(r, &noTreatment);
    const Pattern p = read(r, &flair);
    int inWindows = 0, outside = 0;
    for (int i = 0; i < p.count; ++i) {
        if (p.hits[i].step % 16 >= 8) {
            EXPECT_EQ(p.hits[i].pad, 0) << "step " << int(p.hits[i].step);
            ++inWindows;
        } else {
            ++outside;
        }
    }
    EXPECT_EQ(inWindows, 2 * 8);  // the kicks on steps 8 and 10 of every bar
    int plainOutside = 0;
    // Outside the windows nothing may go missing. The rows put 7 hits in steps 0 to 7 of a bar (a
    // kick, a snare, four closed hats and an open hat), so 56 in eight bars.
    for (int i = 0; i < plain.count; ++i) plainOutside += plain.hits[i].step % 16 < 8;
    EXPECT_EQ(outside, plainOutside);
}

TEST(Flair, HalfPausesInAPercussionStyleRemoveAboutThreeQuarters) {
    Flair flair = allOff();
    flair.parts[Flair::Pauses] = {1, 16, 0, 0.5f};
    const GrooveRecord r = test::record(13 * 16, 13, 16, "0:xxxxxxxxxxxxxxxx;1:xxxxxxxxxxxxxxxx;4:x-x-x-x-x-x-x-x-");
    const Pattern p = read(r, &flair);
    // The three rows hold 16 + 16 + 8 = 40 hits, and eight repetitions make 320. Removing three
    // quarters leaves about 80, and the bounds of 40 and 120 leave room on both sides for the
    // random choice.
    const int before = 40 * 8;
    EXPECT_GT(p.count, before / 8);
    EXPECT_LT(p.count, before * 3 / 8);
}

TEST(Flair, AFillAtTheEndOfTheLastBarLandsCrashAndKickOnStepZero) {
    Flair flair = allOff();
    // One window in eight bars, 8 steps long and at the end of its bar, covers steps 120 to 127.
    // The pattern loops, so the crash and kick that resolve the fill belong on step 0.
    flair.parts[Flair::Fills] = {8, 8, 2, 0.5f};
    const GrooveRecord r = test::record(1, 0, 16, kBeat16);
    const Pattern p = read(r, &flair);
    EXPECT_EQ(p.steps, 128);
    bool crash = false, loudKick = false;
    std::set<std::pair<int, int>> seen;
    for (int i = 0; i < p.count; ++i) {
        const GrooveHit& hit = p.hits[i];
        if (hit.step == 0 && hit.pad == 13) crash = true;
        if (hit.step == 0 && hit.pad == 0 && hit.velocity == 1.0f) loudKick = true;
        // The insert fails if the pair of step and pad is already there. The groove has its own
        // kick on step 0, so the loud kick has to take its place and not join it.
        EXPECT_TRUE(seen.insert({hit.step, hit.pad}).second) << "two hits on step " << int(hit.step);
        if (hit.step >= 120) {  // the fill window: only the snare and toms survive and play
            EXPECT_TRUE(hit.pad == 0 || hit.pad == 2 || hit.pad == 14 || hit.pad == 11 || hit.pad == 9 ||
                        hit.pad == 7 || hit.pad == 5 || hit.pad == 6)
                << int(hit.pad);
        }
    }
    EXPECT_TRUE(crash);
    EXPECT_TRUE(loudKick);
    // The last step of the run is played at full velocity.
    bool lastLoud = false;
    for (int i = 0; i < p.count; ++i)
        if (p.hits[i].step == 127 && p.hits[i].velocity == 1.0f) lastLoud = true;
    EXPECT_TRUE(lastLoud);

    flair.parts[Flair::Fills].amount = 0.4f;  // below half: no crash
    const Pattern soft = read(r, &flair);
    // The groove has no row for pad 13, so a hit there could come only from the fill.
    for (int i = 0; i < soft.count; ++i) EXPECT_FALSE(soft.hits[i].pad == 13);
    const Pattern noCrashPad = read(r, &flair, kAllPads & ~(1ull << 13));
    for (int i = 0; i < noCrashPad.count; ++i) EXPECT_FALSE(noCrashPad.hits[i].pad == 13);
}

TEST(Flair, FillsUseOnlyPadsTheKitHas) {
    Flair flair = allOff();
    flair.parts[Flair::Fills] = {1, 16, 0, 1.0f};
    const GrooveRecord r = test::record(1, 0, 16, kBeat16);
    // The groove's own pads 0, 2, 6 and 10 are all allowed, plus pad 9 for the fill, so a hit
    // outside the mask would have to come from the fill.
    const uint64_t pads = (1ull << 0) | (1ull << 2) | (1ull << 6) | (1ull << 10) | (1ull << 9);
    const Pattern p = read(r, &flair, pads);
    ASSERT_GT(p.count, 0);
    for (int i = 0; i < p.count; ++i) EXPECT_TRUE((pads >> p.hits[i].pad) & 1) << int(p.hits[i].pad);
}

TEST(Flair, VariationsInADrumStyleLeaveKicksAndTheBackbeatAlone) {
    Flair flair = allOff();
    flair.parts[Flair::Variations] = {1, 16, 0, 1.0f};
    const GrooveRecord r = test::record(1, 0, 16, kBeat16);
    const Flair noTreatment = allOff();
    const Pattern plain = read(r, &noTreatment);
    const Pattern p = read(r, &flair);
    // Collects what a variation must leave alone: every kick, and pads 2 and 3 on steps 4 and 12
    // of a bar. Velocity is part of the key, so a changed accent shows up as well.
    auto fixedHits = [](const Pattern& x) {
        std::set<std::tuple<int, int, float>> out;
        for (int i = 0; i < x.count; ++i) {
            const GrooveHit& hit = x.hits[i];
            if (hit.pad == 0 || ((hit.pad == 2 || hit.pad == 3) && hit.step % 8 == 4))
                out.insert({hit.step, hit.pad, hit.velocity});
        }
        return out;
    };
    EXPECT_EQ(fixedHits(p), fixedHits(plain));
    // Three kicks and two snares a bar make 5, so 40 in eight bars. This also shows that the
    // comparison above was not between two empty sets.
    EXPECT_EQ(fixedHits(plain).size(), 8u * 5);
    bool varied = false;  // and the hats do change
    // The counts are compared first, so plain.hits[i] is read only when both lists have the same
    // length.
    for (int i = 0; i < p.count && !varied; ++i) varied = p.count != plain.count || p.hits[i].pos != plain.hits[i].pos;
    EXPECT_TRUE(varied);

    // In a percussion style kicks off the downbeat are varied too.
    const GrooveRecord perc = test::record(13 * 16, 13, 16, "0:x-x-x-x-x-x-x-x-");
    const Pattern percPlain = read(perc, &noTreatment);
    const Pattern percVaried = read(perc, &flair);
    EXPECT_NE(fixedHits(percVaried), fixedHits(percPlain));
    for (int bar = 0; bar < 8; ++bar) {
        int downbeat = 0;
        // Exactly one hit must remain on step 0 of each bar: the downbeat may be neither dropped
        // nor doubled.
        for (int i = 0; i < percVaried.count; ++i) downbeat += percVaried.hits[i].step == bar * 16;
        EXPECT_EQ(downbeat, 1) << bar;
    }
}

TEST(Flair, ExtraHitsAreQuietAvoidKicksAndUseHitPads) {
    Flair flair = allOff();
    flair.parts[Flair::Hits] = {1, 16, 0, 1.0f};
    const GrooveRecord r = test::record(1, 0, 16, kBeat16);
    const Flair noTreatment = allOff();
    const Pattern plain = read(r, &noTreatment);
    const Pattern p = read(r, &flair);
    std::set<std::pair<int, int>> original;
    std::set<int> kickSteps;
    for (int i = 0; i < plain.count; ++i) {
        original.insert({plain.hits[i].step, plain.hits[i].pad});
        if (plain.hits[i].pad == 0) kickSteps.insert(plain.hits[i].step);
    }
    int added = 0;
    for (int i = 0; i < p.count; ++i) {
        const GrooveHit& hit = p.hits[i];
        // A hit counts as added only if the plain part has none on the same step and pad; the
        // checks below apply to those alone.
        if (original.count({hit.step, hit.pad})) continue;
        ++added;
        EXPECT_TRUE(hit.pad == 2 || hit.pad == 6 || hit.pad == 10) << int(hit.pad);
        EXPECT_GE(hit.velocity, 0.3f);
        EXPECT_LT(hit.velocity, 0.55f);
        EXPECT_EQ(kickSteps.count(hit.step), 0u);
    }
    EXPECT_GT(added, 8);
}

TEST(Flair, SameInputsGiveTheSamePartAndANewSeedAnother) {
    Flair flair;  // the default treatments
    flair.on = 1;
    flair.parts[Flair::Pauses] = {8, 4, 2, 0.5f};
    const GrooveRecord r = test::record(1, 0, 32, kBeat32);
    const Pattern a = read(r, &flair);
    const Pattern b = read(r, &flair);
    EXPECT_TRUE(test::samePattern(a, b));
    flair.seed = 2;
    const Pattern c = read(r, &flair);
    EXPECT_FALSE(test::samePattern(a, c));
    EXPECT_EQ(c.steps, 128);
    for (const Pattern* p : {&a, &c}) {
        // Hits must be in order of position, with ties allowed.
        for (int i = 1; i < p->count; ++i) EXPECT_LE(p->hits[i - 1].pos, p->hits[i].pos);
        for (int i = 0; i < p->count; ++i) {
            EXPECT_GE(p->hits[i].pos, 0);
            // The last position allowed is 127.99, so no hit lands on or past the end of the loop.
            EXPECT_LE(p->hits[i].pos, 128 - 0.01f);
            EXPECT_GE(p->hits[i].velocity, 0.05f);
            EXPECT_LE(p->hits[i].velocity, 1);
        }
    }
}

TEST(Flair, BusiestPossibleGrooveStaysWithinTheCapacity) {
    // 512 hits in 16 steps, every treatment at full strength: the working list never overflows
    // and the part keeps the first 512 hits in time.
    std::string rows;
    // 32 pads with 16 hits each fill one bar with 512 hits. Eight repetitions would make 4096, far
    // more than a pattern holds.
    for (int pad = 0; pad < 32; ++pad) rows += std::to_string(pad) + ":XXXXXXXXXXXXXXXX;";
    const GrooveRecord r = test::record(1, 0, 16, rows.c_str());
    Flair flair;
    flair.on = 1;
    flair.parts[Flair::Fills] = {1, 2, 2, 0.5f};
    flair.parts[Flair::Variations] = {1, 16, 0, 1.0f};
    flair.parts[Flair::Hits] = {1, 16, 0, 1.0f};
    const Pattern p = read(r, &flair);
    EXPECT_EQ(p.steps, 128);
    EXPECT_EQ(p.count, kMaxGrooveHits);
    for (int i = 1; i < p.count; ++i) EXPECT_LE(p.hits[i - 1].pos, p.hits[i].pos);
}

TEST(Flair, SpeedAppliesAfterFlair) {
    const Flair flair = allOff();
    const GrooveRecord r = test::record(1, 0, 16, kBeat16);
    Pattern half;
    // Calls readGroove directly because read() fixes the speed at 1. Flair first makes 16 steps
    // into 128, and then speed 0 doubles them to 256 and speed 2 halves them to 64. In the other
    // order flair would get 32 or 8 steps and end at 128 or 8.
    readGroove(test::one(r), 1, half, 0, kOwnSetting, 0, &flair, kAllPads);
    EXPECT_EQ(half.steps, 256);
    Pattern twice;
    readGroove(test::one(r), 1, twice, 2, kOwnSetting, 0, &flair, kAllPads);
    EXPECT_EQ(twice.steps, 64);
}

}  // namespace
}  // namespace qv
