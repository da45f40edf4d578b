// The groove library's variations: each does what its name says, checked against its family's Main.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "groove/pattern.h"
#include "tests/groove/library_rows.h"

namespace qv {
namespace {

using test::RowHit;
using test::Rows;
using test::StyleParts;

struct Groove {
    const GrooveRecord* record;
    Rows rows;
    int steps() const { return record->steps; }
};

class GrooveVariations : public ::testing::Test {
protected:
    // Calls check(main, variation, parts) for every record of the variation; returns how many.
    int forEach(const std::string& variation,
                const std::function<void(const Groove&, const Groove&, const StyleParts&)>& check) {
        std::map<int, const GrooveRecord*> mains;
        for (int i = 0; i < kFactoryGrooveCount; ++i)
            if (std::string(kFactoryGrooves[i].variation) == "Main") mains[kFactoryGrooves[i].id] = &kFactoryGrooves[i];
        int n = 0;
        for (int i = 0; i < kFactoryGrooveCount; ++i) {
            const GrooveRecord& r = kFactoryGrooves[i];
            if (variation != r.variation) continue;
            const GrooveRecord& m = *mains.at(r.family);
            SCOPED_TRACE(r.name);
            const Groove main{&m, test::readRows(m.rows, m.steps)};
            const Groove var{&r, test::readRows(r.rows, r.steps)};
            EXPECT_TRUE(main.rows.ok && var.rows.ok);
            check(main, var, parts(r.style));
            ++n;
        }
        return n;
    }

    const StyleParts& parts(int style) {
        auto it = parts_.find(style);
        if (it == parts_.end()) it = parts_.emplace(style, test::partsOf(style)).first;
        return it->second;
    }

    static int countIf(const Groove& g, const std::function<bool(const RowHit&)>& pick) {
        int n = 0;
        for (const RowHit& h : g.rows.hits)
            if (pick(h)) n += h.roll ? 2 : 1;
        return n;
    }

    static std::set<int> padsIn(const Groove& g, int from, int to) {
        std::set<int> pads;
        for (const RowHit& h : g.rows.hits)
            if (h.step >= from && h.step < to) pads.insert(h.pad);
        return pads;
    }

    static bool sameRows(const Groove& a, const Groove& b) { return std::string(a.record->rows) == b.record->rows; }

    // The share of full accents that fall off the quarter-note beat.
    static float offBeatAccentShare(const Groove& g) {
        int accents = 0, off = 0;
        for (const RowHit& h : g.rows.hits) {
            if (h.velocity < 1.0f) continue;
            ++accents;
            off += h.step % 4 != 0;
        }
        return accents ? float(off) / accents : 0.0f;
    }

    std::map<int, StyleParts> parts_;
};

TEST_F(GrooveVariations, VariationIsAnotherTakeOfTheSameDensity) {
    const int n = forEach("Variation", [](const Groove& main, const Groove& v, const StyleParts&) {
        EXPECT_FALSE(sameRows(main, v));
        EXPECT_GE(v.rows.count(), 0.8 * main.rows.count());
        EXPECT_LE(v.rows.count(), 1.25 * main.rows.count());
    });
    EXPECT_EQ(n, 293);
}

TEST_F(GrooveVariations, BusyPlaysClearlyMoreHits) {
    const int n = forEach("Busy", [](const Groove& main, const Groove& v, const StyleParts&) {
        EXPECT_GE(v.rows.count(), 1.25 * main.rows.count());
    });
    EXPECT_EQ(n, 293);
}

TEST_F(GrooveVariations, SparsePlaysClearlyFewerHits) {
    const int n = forEach("Sparse", [](const Groove& main, const Groove& v, const StyleParts&) {
        EXPECT_LE(v.rows.count(), 0.75 * main.rows.count());
        EXPECT_GT(v.rows.count(), 0);
    });
    EXPECT_EQ(n, 241);
}

TEST_F(GrooveVariations, IntroBuildsUpFromFewerParts) {
    const int n = forEach("Intro", [](const Groove&, const Groove& v, const StyleParts&) {
        const int size = v.steps() == 48 ? 12 : 16;
        const auto first = padsIn(v, 0, size), last = padsIn(v, v.steps() - size, v.steps());
        EXPECT_FALSE(first.empty());
        EXPECT_LT(first.size(), last.size());
    });
    EXPECT_EQ(n, 275);
}

TEST_F(GrooveVariations, BreakDropsTheKickAndThinsTheRest) {
    const int n = forEach("Break", [](const Groove& main, const Groove& v, const StyleParts& parts) {
        EXPECT_LT(v.rows.count(), main.rows.count());
        EXPECT_EQ(countIf(v, [&](const RowHit& h) { return parts.kicks.count(h.pad) > 0; }), 0)
            << (parts.drum ? "a kick" : "a low drum") << " still plays";
    });
    EXPECT_EQ(n, 293);
}

TEST_F(GrooveVariations, FillEndsWithARunOnTheSnareAndToms) {
    const int n = forEach("Fill", [](const Groove& main, const Groove& v, const StyleParts& parts) {
        EXPECT_FALSE(sameRows(main, v));
        const int end = v.steps();
        std::set<int> lastBeat;
        int run = 0;
        for (const RowHit& h : v.rows.hits)
            if (h.step >= end - 4 && parts.fill.count(h.pad)) {
                lastBeat.insert(h.pad);
                run += h.roll ? 2 : 1;
            }
        EXPECT_GE(run, 2);
        EXPECT_GE(lastBeat.size(), 2u);
        if (parts.drum) {
            const auto tail = padsIn(v, end - 8, end);
            EXPECT_TRUE(tail.count(2)) << "no snare in the fill";
            EXPECT_TRUE(std::any_of(tail.begin(), tail.end(), [&](int p) { return parts.toms.count(p) > 0; }))
                << "no tom in the fill";
        }
    });
    EXPECT_EQ(n, 293);
}

TEST_F(GrooveVariations, CrashInOpensWithCrashAndKickAndLeavesTheRest) {
    const int n = forEach("Crash in", [](const Groove& main, const Groove& v, const StyleParts& parts) {
        EXPECT_TRUE(parts.drum);
        auto at0 = padsIn(v, 0, 1);
        EXPECT_TRUE(at0.count(13) && at0.count(0));
        std::vector<RowHit> a, b;
        for (const RowHit& h : main.rows.hits)
            if (h.step > 0) a.push_back(h);
        for (const RowHit& h : v.rows.hits)
            if (h.step > 0) b.push_back(h);
        EXPECT_TRUE(std::is_permutation(a.begin(), a.end(), b.begin(), b.end()));
    });
    EXPECT_EQ(n, 220);
}

TEST_F(GrooveVariations, HalfTimeMovesTheBackbeatToBeatThree) {
    const int n = forEach("Half time", [](const Groove& main, const Groove& v, const StyleParts& parts) {
        auto backbeat = [&](const Groove& g, std::set<int> where) {
            return countIf(g, [&](const RowHit& h) {
                return parts.backbeat.count(h.pad) && h.velocity >= 0.8f && where.count(h.step % 16);
            });
        };
        EXPECT_GT(backbeat(main, {4, 12}), 0);
        EXPECT_EQ(backbeat(v, {4, 12}), 0);
        EXPECT_GT(backbeat(v, {8}), 0);
    });
    EXPECT_EQ(n, 101);
}

TEST_F(GrooveVariations, TightPlaysTheMainWithoutFeel) {
    const int n = forEach("Tight", [](const Groove& main, const Groove& v, const StyleParts&) {
        EXPECT_TRUE(sameRows(main, v));
        EXPECT_EQ(v.record->feel, 0.0f);
    });
    EXPECT_EQ(n, 242);
}

TEST_F(GrooveVariations, LoosePlaysTheMainWithMuchMoreFeel) {
    const int n = forEach("Loose", [](const Groove& main, const Groove& v, const StyleParts&) {
        EXPECT_TRUE(sameRows(main, v));
        EXPECT_GE(v.record->feel, 1.0f);
        EXPECT_LE(v.record->feel, 1.6f);
        EXPECT_GT(v.record->feel, main.record->feel);
    });
    EXPECT_EQ(n, 293);
}

TEST_F(GrooveVariations, GhostNotesAddQuietStrokesToTheMain) {
    const int n = forEach("Ghost notes", [](const Groove& main, const Groove& v, const StyleParts& parts) {
        for (const RowHit& h : main.rows.hits)
            EXPECT_NE(std::find(v.rows.hits.begin(), v.rows.hits.end(), h), v.rows.hits.end())
                << "pad " << h.pad << " step " << h.step << " lost";
        auto ghosts = [&](const Groove& g) {
            return countIf(g, [&](const RowHit& h) { return h.pad == parts.ghost && h.velocity < 0.5f; });
        };
        EXPECT_GT(ghosts(v), ghosts(main));
    });
    EXPECT_EQ(n, 281);
}

TEST_F(GrooveVariations, OpenHatsPlayMoreOpenHats) {
    const int n = forEach("Open hats", [](const Groove& main, const Groove& v, const StyleParts& parts) {
        auto opens = [&](const Groove& g) { return countIf(g, [&](const RowHit& h) { return parts.opens.count(h.pad) > 0; }); };
        EXPECT_GT(opens(v), opens(main));
    });
    EXPECT_EQ(n, 133);
}

TEST_F(GrooveVariations, RideTakesOverTheHatPart) {
    const int n = forEach("Ride", [](const Groove& main, const Groove& v, const StyleParts& parts) {
        std::set<int> hatSteps, rideSteps;
        for (const RowHit& h : main.rows.hits)
            if (parts.hats.count(h.pad)) hatSteps.insert(h.step);
        for (const RowHit& h : v.rows.hits) {
            EXPECT_FALSE(parts.hats.count(h.pad)) << "the hat still plays at " << h.step;
            if (h.pad == 15) rideSteps.insert(h.step);
        }
        EXPECT_FALSE(hatSteps.empty());
        EXPECT_TRUE(std::includes(rideSteps.begin(), rideSteps.end(), hatSteps.begin(), hatSteps.end()));
    });
    EXPECT_EQ(n, 142);
}

TEST_F(GrooveVariations, SyncopatedMovesAccentsOffTheBeat) {
    const int n = forEach("Syncopated", [](const Groove& main, const Groove& v, const StyleParts&) {
        EXPECT_GT(offBeatAccentShare(v), offBeatAccentShare(main));
    });
    EXPECT_EQ(n, 264);
}

TEST_F(GrooveVariations, AccentsWidenTheVelocityContrast) {
    const int n = forEach("Accents", [](const Groove& main, const Groove& v, const StyleParts&) {
        EXPECT_GT(test::contrastOf(v.rows), test::contrastOf(main.rows) + 0.005f);
    });
    EXPECT_EQ(n, 257);
}

}  // namespace
}  // namespace qv
