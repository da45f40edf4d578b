// The built-in groove library: its ids, names, families, counts, ranges and every row it holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "groove/pattern.h"
#include "tests/groove/library_rows.h"

namespace qv {
namespace {

using test::partsOf;
using test::readRows;

// Every style's slots in order; a leading '*' marks a single groove.
struct StyleSlots {
    // The place of a name in the list is its slot, and the id follows from it as style x 16 +
    // slot: Techno Fill, fifth in style 1, has id 16 + 4 = 20. A style has room for 16 slots
    // before its ids run into the next style.
    int style;
    const char* names;
};
// Add a name only at the end of its style: one put in the middle shifts the expected id of each
// name after it. The string pieces of a style are joined into one, so a '|' must stand at every
// break between them.
const StyleSlots kSlots[] = {
    {0, "House Main|House Deep|House Jackin|House Tribal|*House Fill|House Garage|"
     "House Disco|House Afro|House Minimal|House Piano|House Soulful|House Build|"
     "House French Touch|House Jack Track|House Organ Anthem|House Paradise Loft"},
    {1, "Techno Main|Techno Driving|Techno Hypnotic|Techno Broken|*Techno Fill|"
     "*Techno Rolling|Techno Industrial|Techno Dub|Techno Acid|Techno Peak|"
     "Techno Hard Groove|Techno Stripped|Techno Monday Machine|Techno Snare Storm|"
     "Techno Motor City|Techno Warehouse Loop"},
    {2, "Trance Main|Trance Uplifting|Trance Progressive|Trance Breakdown|*Trance Snare Roll|"
     "Trance Psy|Trance Tech|Trance Anthem|Trance Build|Trance Offbeat|Trance Classic|"
     "Trance Half Break|Trance Desert Storm|Trance Dream Piano|Trance Ibiza Sunrise|"
     "Trance Goa Moon"},
    {3, "DnB Two Step|*DnB Roller|DnB Liquid|DnB Half Time|*DnB Fill|DnB Jump Up|DnB Neuro|"
     "DnB Minimal|DnB Steppy|DnB Dancefloor|DnB Deep|DnB Halftime Heavy|DnB Inner Soul|"
     "DnB Brown Paper|DnB Tramen|DnB Valley Stepper"},
    {4, "Jungle Amen|Jungle Chopped|Jungle Ragga|Jungle Steppers|*Jungle Fill|Jungle Think|"
     "*Jungle Rollers|Jungle Dub|Jungle Choppage|Jungle Hardstep|Jungle Ragga Skank|"
     "Jungle Atmos|Jungle Soul Pride|Jungle Hot Pants|Jungle Sound Clash|"
     "Jungle Helicopter"},
    {5, "Hip-Hop Boom Bap|Hip-Hop Laid Back|Hip-Hop Golden|Hip-Hop Head Nod|*Hip-Hop Fill|"
     "Hip-Hop Jazzy|Hip-Hop West Coast|Hip-Hop East Coast|Hip-Hop Soul|Hip-Hop Grimy|"
     "Hip-Hop Trunk Rattle|Hip-Hop Sparse|Hip-Hop President|Hip-Hop Drunk Swing|"
     "Hip-Hop Queens Night|Hip-Hop Substitution"},
    {6, "Trap Main|Trap Bounce|Trap Dark|Trap Drill|*Trap Fill|Trap Triplet Hats|"
     "Trap Melodic|Trap Hard|Trap Lazy|Trap UK Drill|Trap Rage|Trap Bounce Back|"
     "Trap Atlanta Bando|Trap Memphis Tape|Trap Chicago Drill|Trap Cloud Float"},
    {7, "Synthwave Main|Synthwave Drive|Synthwave Outrun|Synthwave Ballad|"
     "*Synthwave Tom Fill|Synthwave Night Drive|Synthwave Gated|Synthwave Darksynth|"
     "Synthwave Pop|Synthwave Chase|Synthwave Slow Jam|Synthwave Big Toms|"
     "Synthwave Air Tonight|Synthwave Sweet Machine|Synthwave Sketch Pop|"
     "Synthwave Purple Drum"},
    {8, "Electro Main|Electro Planet|Electro Funk|Electro Breaker|*Electro Fill|Electro Bass|"
     "Electro Robot|Electro Miami|Electro Freestyle|Electro Pop|Electro Breakdance|"
     "Electro Detroit|Electro Number Count|Electro Clear Signal|Electro Soul Sonic|"
     "Electro Trans Rail"},
    {9, "Breakbeat Main|Breakbeat Funky|Breakbeat Big Beat|Breakbeat Nu Skool|"
     "*Breakbeat Fill|Breakbeat Florida|Breakbeat Funky Drummer|Breakbeat Apache|"
     "Breakbeat Think|Breakbeat Trip Hop|Breakbeat Bouncy|*Breakbeat Rolling|"
     "Breakbeat Levee Stomp|Breakbeat Funky Sixteen|Breakbeat Skull Break|"
     "Breakbeat Chemical Block"},
    {10, "Lo-fi Main|Lo-fi Dusty|Lo-fi Study|Lo-fi Rainy|*Lo-fi Fill|Lo-fi Jazzhop|"
     "Lo-fi Sunday|Lo-fi Tape|Lo-fi Snaps|Lo-fi Bedroom|Lo-fi Late Night|Lo-fi Bossa|"
     "Lo-fi Detroit Lean|Lo-fi Feather Pop|Lo-fi Cafe Loop|Lo-fi Moon Tape"},
    {11, "Rock Main|Rock Driving|Pop Four Floor|Rock Half Time|Rock Shuffle|*Rock Fill|"
     "Rock Anthem|Pop Ballad|Rock Punk|Pop Funk|Rock Indie|Rock Tom Groove|Pop Moon Step|"
     "Rock Stomp Stomp Clap|Rock Aero Funk|Pop Wall Of Sound"},
    {12, "Latin Tumbao|Latin Son Clave|Latin Samba|Latin Mambo Bell|Latin Bolero|"
     "Latin Cha Cha|Latin Bossa|Latin Bongo Martillo|Latin Cuica Samba|Latin Guiro Son"},
    {13, "Afro Main|Afro Kuku|Afrobeat|Afro Highlife|Afro Amapiano|Afro Djembe Talk|"
     "Afro Ashiko Pulse|Afro Atumpan|Afro Bata|Afro Udu Night|Afro Soukous|"
     "Afro Talking Drum"},
    {14, "Maqsum|Baladi|Saidi|Ayoub|Malfuf|Wahda|Chiftetelli|Tombak Zarb|Kasik Dance|Daf Sufi|"
     "Bendir Groove|Darbuka Pulse"},
    {15, "Keherwa|Teental|Bhangra|Bhajan|Bollywood Dance|Carnatic Adi|Tabla Groove|"
     "Dholak Folk|Pakhawaj Dhrupad|Kanjira Carnatic|Khol Kirtan|Damru Pulse"},
    {16, "Orchestral March|Orchestral Ostinato|Orchestral Epic|Orchestral Battle|"
     "*Orchestral Waltz|Orchestral Suspense|Orchestral Bolero"},
    {17, "Foley Main|Foley Kitchen|Foley Body|Foley Office|Foley Street|Foley Bar|"
     "Foley Tick Tock"},
    {18, "Bells Main|Bells Gamelan|Bells Factory|Bells Chime|Bells Steel Drum|Bells Clockwork|"
     "Bells Pressure"},
    {19, "Synthetic Main|Synthetic Glitch|Synthetic IDM|Synthetic Electro|Synthetic Minimal|"
     "Synthetic Broken|Synthetic Chip"},
    {20, "GM Pop|GM Rock|GM Funk|GM Disco|GM Motown|GM One Drop|GM Shuffle|GM Bossa Nova|"
     "GM Ballad|GM Latin Rock|*GM Fill|GM Country Train|GM Reggae Rockers|GM Samba|"
     "GM Half Time Shuffle|GM Clavinet Funk"},
    {21, "Jazz Swing|Jazz Brushes|Jazz Ballad Brushes|Jazz Up Tempo|Jazz Bossa|*Jazz Waltz|"
     "Jazz Blues Shuffle|Jazz Latin|*Jazz Fill|Jazz Two Feel|Jazz Brushes Up|Jazz Funk|"
     "Jazz Mambo|Jazz Cool Ballad|Jazz Jungle Toms|Jazz Second Line"},
    {22, "Metal Double Bass|Metal Thrash|Metal Groove|Metal Blast Beat|Metal Breakdown|"
     "Metal Gallop|Metal Djent|Metal D-Beat|*Metal Fill|Metal Power|Metal Doom|"
     "Metal Skank|Metal Half Time|Metal Tom Groove|Metal Teen Riot|Metal Battery Ram"},
};

// The order matters, since memberId() turns the index into an id. The first seven names use one
// range and the other eight a second one, so a name moved or inserted changes the ids expected of
// those after it.
const char* const kVariationNames[] = {"Variation", "Busy", "Intro", "Break", "Fill", "Crash in", "Half time",
                                       "Tight", "Loose", "Ghost notes", "Sparse", "Open hats", "Ride",
                                       "Syncopated", "Accents"};

// The id a family member has: 4096 + base x 8 + v for the first seven, 16384 + base x 16 + w after.
int memberId(int base, const std::string& variation) {
    // For base 1, Intro (index 2) gives 4096 + 8 + 3 = 4107 and Ride (index 12) gives 16384 + 16 +
    // 5 = 16405. In the first range the added number runs from 1 to 7 and in the second from 0 to
    // 7, so neighbouring bases do not collide.
    for (int i = 0; i < 15; ++i)
        if (variation == kVariationNames[i]) return i < 7 ? 4096 + base * 8 + i + 1 : 16384 + base * 16 + (i - 7);
    // No record has a negative id here, so an unknown variation name fails the caller's
    // comparison.
    return -1;
}

// A repeated id overwrites the earlier entry, so a map smaller than the table reveals duplicates.
// The pointers refer to the records in kFactoryGrooves itself.
std::map<int, const GrooveRecord*> recordsById() {
    std::map<int, const GrooveRecord*> byId;
    for (int i = 0; i < kFactoryGrooveCount; ++i) byId[kFactoryGrooves[i].id] = &kFactoryGrooves[i];
    return byId;
}

TEST(GrooveLibrary, HoldsEveryGrooveOnceUnderItsEncodedId) {
    ASSERT_EQ(kFactoryGrooveCount, 3935);
    const auto byId = recordsById();
    EXPECT_EQ(byId.size(), 3935u) << "ids repeat";
    for (int i = 0; i < kFactoryGrooveCount; ++i) {
        const GrooveRecord& r = kFactoryGrooves[i];
        SCOPED_TRACE(r.name);
        ASSERT_GE(r.style, 0);
        ASSERT_LE(r.style, 22);
        EXPECT_EQ(r.reserved, 0);
        const std::string variation = r.variation;
        // Base records are the singles, with an empty variation, and the Mains. Both have an id
        // below 4096 that encodes style and slot; a single has family -1, while a Main is its own
        // family.
        if (variation.empty() || variation == "Main") {
            EXPECT_LT(r.id, 4096);
            EXPECT_EQ(r.id / 16, r.style);
            EXPECT_EQ(r.family, variation.empty() ? -1 : r.id);
            continue;
        }
        // Has to stop the test when the family is missing, because at() on the next line would
        // throw.
        ASSERT_TRUE(byId.count(r.family)) << "family " << r.family;
        const GrooveRecord& main = *byId.at(r.family);
        // A family id must lead straight to a Main, not to another variation or a single groove.
        EXPECT_STREQ(main.variation, "Main");
        EXPECT_EQ(main.style, r.style);
        EXPECT_EQ(r.id, memberId(r.family, variation));
        // A variation's name is the full name of its Main with the variation added, such as "House
        // Main Busy".
        EXPECT_EQ(std::string(r.name), std::string(main.name) + " " + variation);
    }
}

TEST(GrooveLibrary, NamesEveryStyleSlotAsTheLibraryFixesThem) {
    const auto byId = recordsById();
    int bases = 0, singles = 0;
    for (const StyleSlots& s : kSlots) {
        std::stringstream list(s.names);
        std::string name;
        for (int slot = 0; std::getline(list, name, '|'); ++slot) {
            const bool single = name[0] == '*';
            // The '*' is a mark of this table only and is not part of the groove's name.
            if (single) name.erase(0, 1);
            const int id = s.style * 16 + slot;
            ASSERT_TRUE(byId.count(id)) << name;
            const GrooveRecord& r = *byId.at(id);
            EXPECT_EQ(r.name, name);
            EXPECT_EQ(r.style, s.style);
            EXPECT_STREQ(r.variation, single ? "" : "Main") << name;
            ++bases;
            singles += single;
        }
    }
    EXPECT_EQ(bases, 314);
    EXPECT_EQ(singles, 21);
    int libraryBases = 0;
    // The loop above finds each listed name in the library; this count covers the other direction,
    // so a base record added to the library without a name in kSlots fails here.
    for (int i = 0; i < kFactoryGrooveCount; ++i) libraryBases += kFactoryGrooves[i].id < 4096;
    EXPECT_EQ(libraryBases, bases) << "base records beyond the named slots";
}

TEST(GrooveLibrary, EveryFamilyHasTheFixedVariationsAndTheOptionalOnesInTheirCounts) {
    std::map<int, std::set<std::string>> members;
    int singles = 0;
    for (int i = 0; i < kFactoryGrooveCount; ++i) {
        const GrooveRecord& r = kFactoryGrooves[i];
        if (r.family < 0) {
            ++singles;
            continue;
        }
        // The insert reports false when a family holds the same variation twice.
        EXPECT_TRUE(members[r.family].insert(r.variation).second) << r.name;
    }
    EXPECT_EQ(singles, 21);
    // The 293 families and the 21 singles add up to the 314 bases of the slot table.
    EXPECT_EQ(members.size(), 293u);
    std::map<std::string, int> count;
    for (const auto& [family, names] : members) {
        // These six are required in each family; the other ten are optional and have their totals
        // fixed below.
        for (const char* must : {"Main", "Variation", "Busy", "Break", "Fill", "Loose"})
            EXPECT_TRUE(names.count(must)) << "family " << family << " lacks " << must;
        for (const std::string& n : names) ++count[n];
    }
    // The totals tie in with the size of the library: 293 families x 6 required members = 1758,
    // the optional ones here add 2156, and the 21 singles bring it to 3935. A record added or
    // removed therefore changes the library size and, if it is an optional variation, its total
    // here.
    const std::map<std::string, int> expected = {
        {"Ghost notes", 281}, {"Intro", 275}, {"Syncopated", 264}, {"Accents", 257}, {"Tight", 242},
        {"Sparse", 241}, {"Crash in", 220}, {"Ride", 142}, {"Open hats", 133}, {"Half time", 101}};
    for (const auto& [name, n] : expected) EXPECT_EQ(count[name], n) << name;
}

TEST(GrooveLibrary, KeepsRecordsInStyleThenSlotOrderWithEachMainFirst) {
    int lastStyle = -1, lastBase = -1;
    std::set<int> mainsSeen;
    for (int i = 0; i < kFactoryGrooveCount; ++i) {
        const GrooveRecord& r = kFactoryGrooves[i];
        // A variation is placed by the slot of its family, a Main or a single by its own id, so
        // that all records of one slot share the same number.
        const int base = r.family >= 0 ? r.family : r.id;
        ASSERT_GE(r.style, lastStyle) << r.name;
        if (r.style == lastStyle) {
            ASSERT_GE(base, lastBase) << r.name;
        }
        // A base record has to open a new slot. If its number equals the one before, the slot has
        // either a second base record or a variation ahead of its Main.
        if (r.id == base) {
            EXPECT_NE(base, lastBase) << "two records of slot " << base;
            mainsSeen.insert(base);
        } else {
            // Comparing with lastBase keeps a family in one unbroken run. The order of the
            // variations within that run is not checked.
            EXPECT_TRUE(mainsSeen.count(base) && base == lastBase) << r.name << " is not after its Main";
        }
        lastStyle = r.style;
        lastBase = base;
    }
}

TEST(GrooveLibrary, TempoSwingFeelAndLengthStayInTheirRanges) {
    const auto byId = recordsById();
    for (int i = 0; i < kFactoryGrooveCount; ++i) {
        const GrooveRecord& r = kFactoryGrooves[i];
        SCOPED_TRACE(r.name);
        EXPECT_TRUE(r.steps == 16 || r.steps == 32 || r.steps == 48 || r.steps == 64) << r.steps;
        EXPECT_GE(r.tempo, 50.0f);
        EXPECT_LE(r.tempo, 250.0f);
        // Negative swing is allowed only in style 21 and only at this exact value; the jazz test
        // below relies on it to find the swung grooves.
        if (r.swing < 0)
            EXPECT_TRUE(r.style == 21 && r.swing == -0.3333f) << "negative swing outside the jazz style";
        else
            EXPECT_LE(r.swing, 0.33f);
        EXPECT_GE(r.feel, 0.0f);
        EXPECT_LE(r.feel, 1.6f);
        // Singles and Mains have no Main to be compared with, so they end here with a feel of at
        // most 1.0. That leaves Loose the space up to 1.6.
        if (r.family < 0 || r.id == r.family) {
            EXPECT_LE(r.feel, 1.0f) << "a Main or single groove leaves room for Loose";
            continue;
        }
        const GrooveRecord& main = *byId.at(r.family);
        // Variations take tempo and swing unchanged from their Main, so an edit to either has to
        // be made across the whole family.
        EXPECT_EQ(r.tempo, main.tempo);
        EXPECT_EQ(r.swing, main.swing);
        const std::string variation = r.variation;
        if (variation == "Tight") {
            EXPECT_EQ(r.feel, 0.0f);
        } else if (variation == "Loose") {
            // Feel is the one setting that may differ, and only in two variations. House Main has
            // 0.25, so its Tight has 0, its Loose at least 1.0, and its other variations keep
            // 0.25.
            EXPECT_GE(r.feel, 1.0f);
            EXPECT_GT(r.feel, main.feel);
        } else {
            EXPECT_EQ(r.feel, main.feel);
        }
    }
}

TEST(GrooveLibrary, EveryRowParsesWithinThePatternAndTheStyleKit) {
    for (int style = 0; style < 23; ++style) {
        // The outer loop goes by style so that the parts of a kit are gathered once for all its
        // grooves.
        const auto parts = partsOf(style);
        for (int i = 0; i < kFactoryGrooveCount; ++i) {
            const GrooveRecord& r = kFactoryGrooves[i];
            if (r.style != style) continue;
            SCOPED_TRACE(r.name);
            const auto rows = readRows(r.rows, r.steps);
            // A row that does not parse stops the test here, before its hits are looked at.
            ASSERT_TRUE(rows.ok) << rows.error;
            EXPECT_FALSE(rows.hits.empty());
            EXPECT_LE(rows.count(), kMaxGrooveHits);
            for (const auto& h : rows.hits) {
                EXPECT_TRUE(parts.present.count(h.pad))
                    << "pad " << h.pad << " is not in the " << kFactoryKits[style].name << " kit";
                EXPECT_LT(h.step, r.steps);
            }
        }
    }
}

TEST(GrooveLibrary, SwungJazzPlaysTheBeatAndTheLetOrStaysStraight) {
    // The jazz swing pulls odd steps back by a third of a step: the let (step 3 of a beat) lands
    // on the last triplet, so swung grooves use steps 0 and 3 of each beat; straight ones keep to
    // even steps, which the swing leaves alone. Rolls would ignore the swing.
    int swung = 0;
    for (int i = 0; i < kFactoryGrooveCount; ++i) {
        const GrooveRecord& r = kFactoryGrooves[i];
        // Only swung grooves are checked, and the sign of the swing tells them apart. Step 3
        // pulled back by a third of a step lies at 2.667 of 4 steps, which is two thirds of the
        // beat: the last triplet.
        if (r.swing >= 0) continue;
        SCOPED_TRACE(r.name);
        ++swung;
        // Gathers the places within a beat over the whole groove, not beat by beat.
        std::set<int> inBeat;
        for (const auto& h : readRows(r.rows, r.steps).hits) {
            inBeat.insert(h.step % 4);
            EXPECT_FALSE(h.roll);
        }
        EXPECT_FALSE(inBeat.count(1));
        // A groove may use step 2 or step 3 of its beats, but not both, even in different beats:
        // that would mix straight eighths with the swung let.
        EXPECT_FALSE(inBeat.count(2) && inBeat.count(3));
    }
    // Without this the test would pass if no groove had a negative swing.
    EXPECT_GT(swung, 100);
}

TEST(GrooveLibrary, HouseMainIsTheReferenceGroove) {
    // The record is taken by its index and not by its id; the order test above is what keeps slot
    // 0 at the front of the table.
    const GrooveRecord& r = kFactoryGrooves[0];
    EXPECT_EQ(r.id, 0);
    EXPECT_STREQ(r.name, "House Main");
    EXPECT_STREQ(r.variation, "Main");
    EXPECT_EQ(r.family, 0);
    EXPECT_EQ(r.tempo, 124.0f);
    EXPECT_EQ(r.swing, 0.1f);
    EXPECT_EQ(r.feel, 0.25f);
    // The allocation test also reads groove 0 and counts on this length: 32 steps, extended to 128
    // by flair, then 256 at half speed.
    EXPECT_EQ(r.steps, 32);
    // The rows are compared as text, so a change to a single step of this groove has to be made
    // here too.
    EXPECT_STREQ(r.rows,
                 "0:X---x---X---x---X---x---X---x---;3:----x-------x-------x-------x---;"
                 "6:x-.-x-.xx-.-x-.-x-.-x-.xx-.-x-.-;10:--x---x---x---x---x---x---x---x-;"
                 "16:..o...o...o...o...o...o...o...o.;18:----------x--x-----x------x-----;"
                 "19:------x---------------x---------");
}

}  // namespace
}  // namespace qv
