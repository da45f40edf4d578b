// Groove ids, variation names, lookups and the carry of a groove to another kit's style.
#include <gtest/gtest.h>

#include <cstring>

#include "groove/library.h"
#include "test_grooves.h"

namespace qv {
namespace {

TEST(GrooveLibrary, IdsEncodeStyleSlotAndVariation) {
    struct Case {
        int id, base, style, slot;
        const char* variation;
    } cases[] = {
        {0, 0, 0, 0, "Main"},
        {17, 17, 1, 1, "Main"},
        {variationId(0, 1), 0, 0, 0, "Variation"},
        {4097 + 128, 16, 1, 0, "Variation"},
        {variationId(grooveBaseId(22, 15), 7), 367, 22, 15, "Half time"},
        {variantId(0, 1), 0, 0, 0, "Loose"},
        {variantId(grooveBaseId(21, 3), 7), 339, 21, 3, "Accents"},
        {variantId(5, 9), 5, 0, 5, ""},      // outside the eight variants
        {variationId(5, 0), 5, 0, 5, ""},    // v = 0 is the base id itself
        {-1, -1, -1, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(baseOfGroove(c.id), c.base);
        EXPECT_EQ(styleOfGroove(c.id), c.style);
        EXPECT_EQ(slotOfGroove(c.id), c.slot);
        EXPECT_STREQ(variationNameOf(c.id), c.variation);
    }
    EXPECT_EQ(variationId(0, 1), 4097);
    EXPECT_STREQ(kVariationNames[6], "Crash in");
    EXPECT_STREQ(kVariantNames[2], "Ghost notes");
}

TEST(GrooveLibrary, LookupsFindRecordsAndReportMisses) {
    const GrooveRecord table[] = {test::record(16, 1, 16, "0:X"), test::record(0, 0, 16, "0:X"),
                                  test::record(4097, 0, 16, "0:X"), test::record(18, 1, 16, "0:X")};
    EXPECT_EQ(grooveIndex(table, 4097), 2);
    EXPECT_EQ(findGroove(table, 18), &table[3]);
    EXPECT_EQ(findGroove(table, 5), nullptr);
    EXPECT_EQ(grooveIndex(table, -1), -1);
    EXPECT_EQ(grooveAt(table, 1), &table[1]);
    EXPECT_EQ(grooveAt(table, 4), nullptr);
    EXPECT_EQ(grooveAt(table, -1), nullptr);
    EXPECT_EQ(firstGrooveOfStyle(table, 1), 16);
    EXPECT_EQ(firstGrooveOfStyle(table, 0), 0);
    EXPECT_EQ(firstGrooveOfStyle(table, 7), -1);
}

TEST(GrooveLibrary, BuiltInLibraryStartsWithHouseMain) {
    ASSERT_GE(factoryGrooves().size(), 1u);
    const GrooveRecord* house = findGroove(0);
    ASSERT_NE(house, nullptr);
    EXPECT_STREQ(house->name, "House Main");
    EXPECT_EQ(grooveAt(0), house);
    EXPECT_EQ(firstGrooveOfStyle(0), 0);
}

TEST(GrooveLibrary, CarryKeepsSlotAndVariationOrFallsBack) {
    const GrooveRecord table[] = {
        test::record(0, 0, 16, "0:X"),                       // House Main
        test::record(4097, 0, 16, "0:X"),                    // House Main Variation
        test::record(variantId(0, 1), 0, 16, "0:X"),         // House Main Loose
        test::record(1, 0, 16, "0:X"),                       // House Deep
        test::record(variationId(1, 3), 0, 16, "0:X"),       // House Deep Intro
        test::record(16, 1, 16, "0:X"),                      // Techno Main
        test::record(4225, 1, 16, "0:X"),                    // Techno Main Variation
        test::record(variantId(16, 1), 1, 16, "0:X"),        // Techno Main Loose
        test::record(17, 1, 16, "0:X"),                      // Techno Driving, without an Intro
        test::record(37, 2, 16, "0:X"),                      // style 2 has only slot 5
    };
    struct Case {
        int id, from, to, expected;
    } cases[] = {
        {4097, 0, 1, 4225},
        {variantId(0, 1), 0, 1, variantId(16, 1)},
        {0, 0, 1, 16},
        {variationId(1, 3), 0, 1, 17},   // no Intro in the new style: the family's Main
        {4097, 0, 2, 37},                // neither: the style's first groove
        {0, 0, 3, 0},                    // a style without grooves keeps the current one
        {4225, 1, 0, 4097},
        {16, 0, 1, 16},                  // the groove is not of the old kit's style
        {-1, 0, 1, -1},
        {999, 0, 1, 999},                // not in the library
        {0, -1, 1, 0},                   // the old kit is no factory kit
        {0, 0, -1, 0},
        {0, 0, 23, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " " << c.from << "->" << c.to);
        EXPECT_EQ(carriedGrooveId(table, c.id, c.from, c.to), c.expected);
    }
}

}  // namespace
}  // namespace qv
