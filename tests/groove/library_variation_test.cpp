// The groove library's variations: every family's members do what their names promise, measured
// against the family's Main, with one check per variation name over the whole library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "groove/pattern.h"
#include "tests/groove/library_rows.h"

namespace qv {
namespace {

using test::RowHit;
using test::StyleParts;

// The measures. tools/grooves/generate.py checks the same promises by the same definitions
// before it writes the table.
//
// A hit: one per mark; a mark on a double row (a roll: the stroke and its echo half a step
// later) is two hits.
int hitsOf(const RowHit& h) { return h.roll ? 2 : 1; }

// Quiet: below velocity 0.5, that is the "." mark (0.35); "o" (0.6) is a normal stroke.
constexpr float kQuiet = 0.5f;

// An accent: a hit at full velocity, the "X" mark.
bool isAccent(const RowHit& h) { return h.velocity >= 1.0f; }

// The crash: pad 13 in every drum kit.
constexpr int kCrash = 13;

// The meter: 16 steps a bar and 4 a beat, except the families written in 12/8 (twelve pulses
// a bar, three a beat) and in 3/4 (twelve steps a bar of three beats).
struct Meter {
    int bar = 16;
    int beat = 4;
};
Meter meterOf(const std::string& family) {
    static const std::map<std::string, Meter> kMeters = {
        {"Afro Main", {12, 3}}, {"Afro Bata", {12, 3}}, {"Tombak Zarb", {12, 3}}, {"Orchestral Bolero", {12, 4}}};
    const auto it = kMeters.find(family);
    return it == kMeters.end() ? Meter{} : it->second;
}

// A pattern as a grid of cells: (pad, step) -> the written hit.
using Cell = std::pair<int, int>;
struct Grid {
    int steps = 0;
    Meter meter;
    std::map<Cell, RowHit> cells;

    int hits() const {
        return countIf([](const RowHit&) { return true; });
    }
    template <class Pick>
    int countIf(Pick pick) const {
        int n = 0;
        for (const auto& [cell, h] : cells)
            if (pick(h)) n += hitsOf(h);
        return n;
    }
    std::set<int> padsIn(int from, int to) const {
        std::set<int> pads;
        for (const auto& [cell, h] : cells)
            if (h.step >= from && h.step < to) pads.insert(h.pad);
        return pads;
    }
    const RowHit* at(int pad, int step) const {
        const auto it = cells.find({pad, step});
        return it == cells.end() ? nullptr : &it->second;
    }
    // The last half bar starts here.
    int halfBar() const { return steps - meter.bar / 2; }
    int bars() const { return (steps + meter.bar - 1) / meter.bar; }
    // The pattern repeated to `length` steps.
    Grid extended(int length) const {
        Grid g{length, meter, {}};
        for (int k = 0; k < length; k += steps)
            for (const auto& [cell, h] : cells) {
                RowHit r = h;
                r.step += k;
                g.cells[{r.pad, r.step}] = r;
            }
        return g;
    }
};

Grid gridOf(const char* rows, int steps, Meter meter) {
    Grid g{steps, meter, {}};
    for (const RowHit& h : test::readRows(rows, steps).hits) g.cells[{h.pad, h.step}] = h;
    return g;
}

bool same(const RowHit& a, const RowHit& b) { return test::operator==(a, b); }

// Whether a and b hold the same hits on the cells that `where(pad, step)` picks.
template <class Where>
bool sameWhere(const Grid& a, const Grid& b, Where where) {
    std::vector<RowHit> x, y;
    for (const auto& [cell, h] : a.cells)
        if (where(h.pad, h.step)) x.push_back(h);
    for (const auto& [cell, h] : b.cells)
        if (where(h.pad, h.step)) y.push_back(h);
    return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), same);
}

// Snare and tom hits: in a drum kit, hits on its snares and toms (categories snare and tom);
// in a percussion kit, hits on the drums its section fills on. Counted in the last half bar.
int fillHits(const Grid& g, const StyleParts& parts) {
    return g.countIf([&](const RowHit& h) { return h.step >= g.halfBar() && parts.fill.count(h.pad); });
}

double deviation(const std::vector<double>& v) {
    double mean = 0, var = 0;
    for (double x : v) mean += x;
    mean /= v.size();
    for (double x : v) var += (x - mean) * (x - mean);
    return std::sqrt(var / v.size());
}

// Velocity contrast of a part (one pad): how far its strokes spread around their mean level,
// the standard deviation of its marks' velocities: 0 for a part played at one level, 0.325 for
// half accents and half ghost strokes. Of a groove: the mean over its parts of two hits or more.
std::map<int, double> partContrasts(const Grid& g) {
    std::map<int, std::vector<double>> byPad;
    for (const auto& [cell, h] : g.cells) byPad[h.pad].push_back(h.velocity);
    std::map<int, double> out;
    for (const auto& [pad, v] : byPad)
        if (v.size() >= 2) out[pad] = deviation(v);
    return out;
}
double contrast(const Grid& g) {
    const auto parts = partContrasts(g);
    double sum = 0;
    for (const auto& [pad, c] : parts) sum += c;
    return parts.empty() ? 0 : sum / parts.size();
}

// The velocity spread of the whole groove: the standard deviation of all its marks'
// velocities, every part together.
double spread(const Grid& g) {
    std::vector<double> v;
    for (const auto& [cell, h] : g.cells) v.push_back(h.velocity);
    return deviation(v);
}

// Accents off the beat (a beat starts every fourth step, every third in 12/8), counted by
// mark, and their share of all accents.
int offBeatAccents(const Grid& g) {
    int n = 0;
    for (const auto& [cell, h] : g.cells) n += isAccent(h) && h.step % g.meter.beat != 0;
    return n;
}
double offBeatAccentShare(const Grid& g) {
    int accents = 0;
    for (const auto& [cell, h] : g.cells) accents += isAccent(h);
    return accents ? double(offBeatAccents(g)) / accents : 0.0;
}

// One member of a family with its Main.
struct Member {
    std::string name;
    float feel, mainFeel;
    Grid main, v;
    const StyleParts& parts;
};

// Each check returns what breaks the promise, or nothing.
using Check = std::string (*)(const Member&);

// Returns from a check with the streamed description of what breaks its promise.
#define BROKEN(what)           \
    do {                       \
        std::ostringstream s_; \
        s_ << what;            \
        return s_.str();       \
    } while (0)

// Variation: another take of the same groove: it changes, keeps the density (0.8 to 1.25 times
// the Main's hits) and opens with the Main's first half bar.
std::string anotherTake(const Member& m) {
    const int n = m.main.hits(), nv = m.v.hits();
    if (sameWhere(m.main, m.v, [](int, int) { return true; })) BROKEN("plays the Main unchanged");
    if (nv < 0.8 * n || nv > 1.25 * n) BROKEN(nv << " hits against the Main's " << n);
    if (!sameWhere(m.main, m.v, [&](int, int s) { return s < m.v.meter.bar / 2; }))
        BROKEN("the first half bar differs from the Main");
    return {};
}

// Busy: at least 1.25 times the Main's hits, every hit of the Main still there.
std::string busier(const Member& m) {
    if (m.v.hits() < 1.25 * m.main.hits()) BROKEN(m.v.hits() << " hits against the Main's " << m.main.hits());
    for (const auto& [cell, h] : m.main.cells)
        if (!m.v.at(h.pad, h.step)) BROKEN("drops the Main's pad " << h.pad << " step " << h.step);
    return {};
}

// Sparse: at most 0.75 times the Main's hits, and only hits of the Main, none louder (a roll
// may become a single stroke).
std::string sparser(const Member& m) {
    const int n = m.main.hits(), nv = m.v.hits();
    if (nv == 0 || nv > 0.75 * n) BROKEN(nv << " hits against the Main's " << n);
    for (const auto& [cell, h] : m.v.cells) {
        const RowHit* was = m.main.at(h.pad, h.step);
        if (!was || h.velocity > was->velocity || (h.roll && !was->roll))
            BROKEN("pad " << h.pad << " step " << h.step << " is no hit of the Main");
    }
    return {};
}

// Intro: the Main's own hits (the Main repeated to the intro's length), built up bar by bar:
// the first bar plays some but fewer of the parts (pads) than the Main's first bar, a part
// that has come in plays on wherever the Main plays it, and the last bar is the Main's.
std::string buildsUp(const Member& m) {
    const Grid full = m.main.extended(m.v.steps);
    for (const auto& [cell, h] : m.v.cells) {
        const RowHit* was = full.at(h.pad, h.step);
        if (!was || !same(*was, h)) BROKEN("pad " << h.pad << " step " << h.step << " is no hit of the Main");
    }
    const int bar = m.v.meter.bar;
    const auto first = m.v.padsIn(0, bar);
    if (first.empty() || first.size() >= full.padsIn(0, bar).size())
        BROKEN("starts with " << first.size() << " of the Main's " << full.padsIn(0, bar).size() << " parts");
    std::set<int> entered = first;
    for (int lo = bar; lo < m.v.steps; lo += bar) {
        for (const auto& [cell, h] : full.cells)
            if (h.step >= lo && h.step < lo + bar && entered.count(h.pad) && !m.v.at(h.pad, h.step))
                BROKEN("pad " << h.pad << " drops out again at step " << h.step);
        const auto now = m.v.padsIn(lo, lo + bar);
        entered.insert(now.begin(), now.end());
    }
    const int last = (m.v.bars() - 1) * bar;
    if (!sameWhere(m.v, full, [&](int, int s) { return s >= last; })) BROKEN("the last bar is not the Main's");
    return {};
}

// Break: the kick (in a percussion kit the low drums) drops out; fewer hits, but not none.
std::string breaksDown(const Member& m) {
    for (const auto& [cell, h] : m.v.cells)
        if (m.parts.kicks.count(h.pad)) BROKEN("pad " << h.pad << " still plays at step " << h.step);
    if (m.v.hits() == 0 || m.v.hits() >= m.main.hits())
        BROKEN(m.v.hits() << " hits against the Main's " << m.main.hits());
    return {};
}

// Fill: the last half bar ends with a run of at least four snare and tom hits, more than the
// Main has there; the pattern before it is the Main's; the last beat moves across two drums or
// more; in a drum kit the run is on a snare and the toms.
std::string fillsTheEnd(const Member& m) {
    const int f = fillHits(m.v, m.parts), fm = fillHits(m.main, m.parts);
    if (f < 4 || f <= fm) BROKEN(f << " snare and tom hits in the last half bar, the Main " << fm);
    if (!sameWhere(m.main, m.v, [&](int, int s) { return s < m.v.halfBar(); }))
        BROKEN("changes the pattern before the last half bar");
    std::set<int> lastBeat, tail;
    for (const auto& [cell, h] : m.v.cells) {
        if (!m.parts.fill.count(h.pad)) continue;
        if (h.step >= m.v.steps - m.v.meter.beat) lastBeat.insert(h.pad);
        if (h.step >= m.v.halfBar()) tail.insert(h.pad);
    }
    if (lastBeat.size() < 2) BROKEN("the run does not move across the drums in the last beat");
    const auto any = [&](const std::set<int>& of) {
        return std::any_of(tail.begin(), tail.end(), [&](int p) { return of.count(p) > 0; });
    };
    if (m.parts.drum && !(any(m.parts.snares) && any(m.parts.toms)))
        BROKEN("the fill is not on the snare and the toms");
    return {};
}

// Crash in: the crash at full velocity and a kick on step 0, where the hand leaves the hat
// part and the ride for the crash; every later hit is the Main's.
std::string crashesIn(const Member& m) {
    const RowHit* crash = m.v.at(kCrash, 0);
    const bool kick =
        std::any_of(m.parts.kicks.begin(), m.parts.kicks.end(), [&](int k) { return m.v.at(k, 0) != nullptr; });
    if (!crash || !isAccent(*crash) || !kick) BROKEN("no crash and kick on step 0");
    for (int p : m.v.padsIn(0, 1))
        if (m.parts.hats.count(p) || m.parts.rides.count(p)) BROKEN("the hand stays on pad " << p << " on step 0");
    if (!sameWhere(m.main, m.v, [](int, int s) { return s != 0; })) BROKEN("changes more than step 0");
    return {};
}

// Half time: the backbeat (snares and claps at velocity 0.8 or more) leaves beats two and four
// of the Main and plays on beat three of every bar.
std::string halvesTheTime(const Member& m) {
    const auto backbeat = [&](const Grid& g, std::set<int> offsets) {
        std::set<int> steps;
        for (const auto& [cell, h] : g.cells)
            if (m.parts.backbeat.count(h.pad) && h.velocity >= 0.8f && offsets.count(h.step % 16)) steps.insert(h.step);
        return steps.size();
    };
    if (backbeat(m.main, {4, 12}) == 0) BROKEN("the Main has no backbeat on two and four");
    if (backbeat(m.v, {4, 12}) > 0) BROKEN("the backbeat still plays on two or four");
    if (backbeat(m.v, {8}) < size_t(m.v.bars())) BROKEN("the backbeat is not on three in every bar");
    return {};
}

// Tight: the Main's rows without feel.
std::string tight(const Member& m) {
    if (!sameWhere(m.main, m.v, [](int, int) { return true; })) BROKEN("rows differ from the Main");
    if (m.feel != 0.0f) BROKEN("feel " << m.feel);
    return {};
}

// Loose: the Main's rows with much more feel (1.0 to 1.6, above the Main's).
std::string loose(const Member& m) {
    if (!sameWhere(m.main, m.v, [](int, int) { return true; })) BROKEN("rows differ from the Main");
    if (m.feel < 1.0f || m.feel > 1.6f || m.feel <= m.mainFeel)
        BROKEN("feel " << m.feel << ", the Main " << m.mainFeel);
    return {};
}

// Ghost notes: the Main unchanged, plus quiet single strokes on the kit's ghost pad (its ghost
// snare where it has one, else the snare; a percussion kit's ghost drum), none where a snare or
// clap already plays, at least one a bar on average.
std::string addsGhosts(const Member& m) {
    for (const auto& [cell, h] : m.main.cells) {
        const RowHit* now = m.v.at(h.pad, h.step);
        if (!now || !same(*now, h)) BROKEN("changes the Main's pad " << h.pad << " step " << h.step);
    }
    int added = 0;
    for (const auto& [cell, h] : m.v.cells) {
        if (m.main.at(h.pad, h.step)) continue;
        ++added;
        if (h.pad != m.parts.ghost || h.velocity >= kQuiet || h.roll)
            BROKEN("pad " << h.pad << " step " << h.step << " is no quiet stroke on the ghost pad " << m.parts.ghost);
        for (int p : m.parts.backbeat)
            if (m.main.at(p, h.step)) BROKEN("a ghost stroke on step " << h.step << ", where pad " << p << " plays");
    }
    if (added < m.v.bars()) BROKEN(added << " ghost strokes in " << m.v.bars() << " bars");
    return {};
}

// Open hats: more open-hat hits, the added ones off the beat and in place of the closed hat
// (pad 6), never with it; only the hat part changes.
std::string opensTheHats(const Member& m) {
    const auto opens = [&](const Grid& g) {
        return g.countIf([&](const RowHit& h) { return m.parts.opens.count(h.pad) > 0; });
    };
    if (opens(m.v) <= opens(m.main)) BROKEN(opens(m.v) << " open hats, the Main " << opens(m.main));
    for (const auto& [cell, h] : m.v.cells) {
        if (!m.parts.opens.count(h.pad) || m.main.at(h.pad, h.step)) continue;
        if (h.step % m.v.meter.beat == 0) BROKEN("an open hat added on the beat at step " << h.step);
        if (m.v.at(6, h.step)) BROKEN("an open hat added where the closed hat still plays, at step " << h.step);
    }
    if (!sameWhere(m.main, m.v, [&](int p, int) { return !m.parts.hats.count(p); }))
        BROKEN("changes more than the hats");
    return {};
}

// Ride: the hat part (the hand's hi-hats, closed and open) leaves for the ride: no hat-part
// hit remains, the ride (or its bell) plays on every step the Main's hat part played, and only
// the hats, the ride and the foot's hat (pad 8) change.
std::string ridesTheHats(const Member& m) {
    std::set<int> hatSteps, rideSteps;
    for (const auto& [cell, h] : m.main.cells)
        if (m.parts.hats.count(h.pad)) hatSteps.insert(h.step);
    if (hatSteps.empty()) BROKEN("the Main has no hat part");
    for (const auto& [cell, h] : m.v.cells) {
        if (m.parts.hats.count(h.pad)) BROKEN("the hat still plays at step " << h.step);
        if (m.parts.rides.count(h.pad)) rideSteps.insert(h.step);
    }
    for (int s : hatSteps)
        if (!rideSteps.count(s)) BROKEN("the ride does not play the hat part's step " << s);
    if (!sameWhere(m.main, m.v,
                   [&](int p, int) { return !m.parts.hats.count(p) && !m.parts.rides.count(p) && p != 8; }))
        BROKEN("changes more than the hats, the ride and the foot");
    return {};
}

// Syncopated: more accents off the beat, and their share of the accents up by 0.1 or more.
std::string syncopates(const Member& m) {
    const double a = offBeatAccentShare(m.main), b = offBeatAccentShare(m.v);
    if (offBeatAccents(m.v) <= offBeatAccents(m.main) || b < a + 0.1)
        BROKEN("accents off the beat: " << b << " of them, the Main " << a);
    return {};
}

// Accents: the Main's hits at other velocities, with a wider velocity contrast: no part's
// narrower, the groove's up by 0.03 or more, and the whole groove's spread wider too.
std::string accents(const Member& m) {
    if (m.v.cells.size() != m.main.cells.size()) BROKEN("plays other hits than the Main");
    for (const auto& [cell, h] : m.main.cells) {
        const RowHit* now = m.v.at(h.pad, h.step);
        if (!now || now->roll != h.roll) BROKEN("plays other hits than the Main");
    }
    const auto before = partContrasts(m.main), after = partContrasts(m.v);
    for (const auto& [pad, c] : before)
        if (after.at(pad) < c - 1e-6)
            BROKEN("pad " << pad << "'s contrast narrows from " << c << " to " << after.at(pad));
    if (contrast(m.v) < contrast(m.main) + 0.03)
        BROKEN("velocity contrast " << contrast(m.v) << ", the Main " << contrast(m.main));
    if (spread(m.v) <= spread(m.main))
        BROKEN("the groove's velocity spread " << spread(m.v) << ", the Main " << spread(m.main));
    return {};
}

struct Promise {
    const char* variation;
    int families;  // how many families have it
    Check check;
};

void PrintTo(const Promise& p, std::ostream* os) { *os << '"' << p.variation << '"'; }

const Promise kPromises[] = {
    {"Variation", 293, anotherTake},   {"Busy", 293, busier},           {"Intro", 275, buildsUp},
    {"Break", 293, breaksDown},        {"Fill", 293, fillsTheEnd},      {"Crash in", 220, crashesIn},
    {"Half time", 101, halvesTheTime}, {"Tight", 242, tight},           {"Loose", 293, loose},
    {"Ghost notes", 281, addsGhosts},  {"Sparse", 241, sparser},        {"Open hats", 133, opensTheHats},
    {"Ride", 142, ridesTheHats},       {"Syncopated", 264, syncopates}, {"Accents", 257, accents},
};

// Every member of the library that has this variation name, with its Main.
std::vector<Member> membersOf(const std::string& variation) {
    static std::map<int, StyleParts> parts;
    std::map<int, const GrooveRecord*> mains;
    for (int i = 0; i < kFactoryGrooveCount; ++i)
        if (std::string(kFactoryGrooves[i].variation) == "Main") mains[kFactoryGrooves[i].id] = &kFactoryGrooves[i];
    std::vector<Member> out;
    for (int i = 0; i < kFactoryGrooveCount; ++i) {
        const GrooveRecord& r = kFactoryGrooves[i];
        if (variation != r.variation) continue;
        const GrooveRecord& main = *mains.at(r.family);
        if (!parts.count(r.style)) parts.emplace(r.style, test::partsOf(r.style));
        const Meter meter = meterOf(main.name);
        out.push_back(Member{r.name, r.feel, main.feel, gridOf(main.rows, main.steps, meter),
                             gridOf(r.rows, r.steps, meter), parts.at(r.style)});
    }
    return out;
}

class VariationPromise : public ::testing::TestWithParam<Promise> {};

TEST_P(VariationPromise, HoldsInEveryFamily) {
    const Promise& p = GetParam();
    const auto members = membersOf(p.variation);
    EXPECT_EQ(int(members.size()), p.families);
    std::vector<std::string> broken;
    for (const Member& m : members)
        if (std::string why = p.check(m); !why.empty()) broken.push_back(m.name + ": " + why);
    std::ostringstream list;
    for (const std::string& b : broken) list << "\n  " << b;
    EXPECT_TRUE(broken.empty()) << broken.size() << " of " << members.size() << " families break it:" << list.str();
}

// Each check catches the variation that does nothing: the family's Main under the
// variation's name (with the Main's feel) breaks every promise.
TEST_P(VariationPromise, RejectsTheMainPlayedUnderItsName) {
    const Promise& p = GetParam();
    int rejected = 0, tried = 0;
    for (Member m : membersOf(p.variation)) {
        m.v = m.main;
        m.feel = m.mainFeel;
        if (std::string(p.variation) == "Tight" && m.mainFeel == 0.0f) continue;  // the Main is tight already
        ++tried;
        rejected += !p.check(m).empty();
    }
    EXPECT_GT(tried, 0);
    EXPECT_EQ(rejected, tried);
}

std::string testName(const ::testing::TestParamInfo<Promise>& info) {
    std::string name;
    for (const char* c = info.param.variation; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
    return name;
}

INSTANTIATE_TEST_SUITE_P(Library, VariationPromise, ::testing::ValuesIn(kPromises), testName);

// The faults the checks are there for, each made from a real member of the library.
Member memberNamed(const std::string& variation, const std::string& name) {
    for (const Member& m : membersOf(variation))
        if (m.name == name) return m;
    ADD_FAILURE() << "no " << name;
    return membersOf(variation).front();
}

TEST(VariationPromiseFaults, EachCheckNamesTheFaultItFinds) {
    struct Fault {
        const char* variation;
        const char* groove;
        void (*breakIt)(Member&);
        const char* expect;  // a piece of the check's answer
    };
    const Fault kFaults[] = {
        // a fill that ends with only three snare and tom hits (the last two notes dropped)
        {"Fill", "Jazz Swing Fill",
         [](Member& m) {
             for (int p : {9, 5}) m.v.cells.erase({p, 31});
         },
         "snare and tom hits in the last half bar"},
        // a fill that adds nothing beyond its Main's own run at the end
        {"Fill", "Jungle Helicopter Fill", [](Member& m) { m.v = m.main; }, "the Main 12"},
        {"Crash in", "House Main Crash in",
         [](Member& m) {
             m.v.cells.erase({kCrash, 0});
         },
         "no crash and kick"},
        {"Ride", "DnB Neuro Ride",
         [](Member& m) {
             const RowHit hat = m.main.cells.at({22, 0});
             m.v.cells[{22, 0}] = hat;
         },
         "the hat still plays"},
        // accents that only raise the hat on the one of each bar
        {"Accents", "Jazz Blues Shuffle Accents",
         [](Member& m) {
             m.v = m.main;
             for (auto& [cell, h] : m.v.cells)
                 if (cell.first == 6 && h.step % 16 == 0) h.velocity = 1.0f;
         },
         "contrast"},
        {"Ghost notes", "DnB Two Step Ghost notes",
         [](Member& m) {
             for (auto& [cell, h] : m.v.cells)
                 if (!m.main.at(h.pad, h.step)) h.velocity = 0.6f;
         },
         "no quiet stroke"},
    };
    for (const Fault& f : kFaults) {
        SCOPED_TRACE(f.groove);
        Member m = memberNamed(f.variation, f.groove);
        const Promise& p = *std::find_if(std::begin(kPromises), std::end(kPromises),
                                         [&](const Promise& q) { return std::string(q.variation) == f.variation; });
        EXPECT_EQ(p.check(m), "") << "the library's own member keeps the promise";
        f.breakIt(m);
        const std::string why = p.check(m);
        EXPECT_NE(why.find(f.expect), std::string::npos) << "check said: \"" << why << "\"";
    }
}

// The meters the checks read bars and beats from: the 12/8 and 3/4 families are 48 steps
// long, four bars of twelve.
TEST(VariationPromiseFaults, MetersBelongToFamiliesOfFourBarsOfTwelve) {
    int found = 0;
    for (int i = 0; i < kFactoryGrooveCount; ++i) {
        const GrooveRecord& r = kFactoryGrooves[i];
        if (std::string(r.variation) != "Main" || meterOf(r.name).bar == 16) continue;
        ++found;
        EXPECT_EQ(r.steps, 48) << r.name;
    }
    EXPECT_EQ(found, 4);
}

}  // namespace
}  // namespace qv
