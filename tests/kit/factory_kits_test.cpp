// Factory kits built from their rows, and the reader of the row syntax.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kit/factory_kits.h"

namespace qv {
namespace {

// An index outside the table gives the nearest kit and not an error. With 23 kits, 30 becomes 22,
// which is Metal, and -3 becomes 0, which is House; 12 lies inside and stays as it is.
TEST(FactoryKits, IndexIsClamped) {
    EXPECT_STREQ(factoryKit(30).name, "Metal");
    EXPECT_STREQ(factoryKit(-3).name, "House");
    EXPECT_STREQ(factoryKit(12).name, "Latin");
}

// Goes there and back: a kit built from index i has to be recognised as factory kit i again.
TEST(FactoryKits, NamesKindsAndIndexesAgree) {
    for (int i = 0; i < kFactoryKitCount; ++i) {
        const Kit kit = factoryKit(i);
        EXPECT_EQ(kit.kind, (i >= 12 && i <= 19) ? 1 : 0) << i;
        EXPECT_EQ(factoryIndexOf(kit), i);
        // Covers the unused pads too, so every pad has its note whether it has a row or not.
        for (int p = 0; p < kPadCount; ++p) EXPECT_EQ(kit.pads[p].fx[PadField::Note], 60 + p);
    }
    // The name is still House, yet changing the kind alone makes the lookup return -1. The name by
    // itself does not make a kit a factory kit.
    Kit house = factoryKit(0);
    house.kind = 2;
    EXPECT_EQ(factoryIndexOf(house), -1);
    EXPECT_EQ(factoryIndexOf(Kit()), -1);
}

// Counting the visits per kit finds both faults at once: a repeated kit gives 2 and a forgotten
// one 0. The entries are used as indexes into seen, so they must lie between 0 and 22.
TEST(FactoryKits, DisplayOrderListsEveryKitOnce) {
    int seen[kFactoryKitCount] = {};
    for (int i : kFactoryDisplayOrder) ++seen[i];
    for (int count : seen) EXPECT_EQ(count, 1);
    // The display order differs from the table order. GM Acoustic, index 20, is shown at place 12,
    // which moves Latin, index 12, back to place 15.
    EXPECT_EQ(kFactoryDisplayOrder[12], 20);
    EXPECT_EQ(kFactoryDisplayOrder[15], 12);
}

// Follows single items of the House rows into the built kit: f 0=-5.2 becomes the pad's Level, s
// 1=52 the Tune of its first layer and 13=2 the NoiseType.
TEST(FactoryKits, HouseIsBuiltFromItsRows) {
    PadCategories categories;
    const Kit kit = factoryKit(0, &categories);
    EXPECT_STREQ(kit.name, "House");
    EXPECT_FLOAT_EQ(kit.pads[0].fx[PadField::Level], -5.2f);
    EXPECT_EQ(kit.pads[0].layers[0][LayerField::Tune], 52);
    EXPECT_EQ(kit.pads[0].layers[0][LayerField::NoiseType], 2);
    EXPECT_EQ(kit.pads[0].layers[0][LayerField::On], 1);
    // The kick row has one s part, so the first layer is on and the second stays off.
    EXPECT_EQ(kit.pads[0].layers[1][LayerField::On], 0);
    EXPECT_STREQ(kit.pads[13].name, "Crash");
    // Crash has two s parts, and 19=0.4 stands in the second one, so the value has to arrive in
    // layer 1.
    EXPECT_EQ(kit.pads[13].layers[1][LayerField::Level], 0.4f);
    EXPECT_STREQ(kit.pads[31].name, "Noise Riser");
    EXPECT_FALSE(kit.pads[32].inUse());
    EXPECT_EQ(categories[0], "kick");
    EXPECT_EQ(categories[31], "riser");
    // Pads without a row get an empty category.
    EXPECT_EQ(categories[40], "");

    // Factory kits start in the Dry state, whose settings are live.
    EXPECT_EQ(kit.fx, 0);
    const FxSnapshot& dry = kit.fxStates[0];
    for (int i = 0; i < 13; ++i) EXPECT_EQ(kit.master[i + 1], dry[i]) << i;
    EXPECT_EQ(kit.master[MasterField::ReverbLevel], 0);
    // State 2 is Mix and carries the values of the kit's master line, 1=0.4 and 13=0.35, although
    // the live masters show Dry.
    EXPECT_FLOAT_EQ(kit.fxStates[2][MasterField::ReverbSize - 1], 0.4f);
    EXPECT_FLOAT_EQ(kit.fxStates[2][MasterField::Glue - 1], 0.35f);

    const FxSnapshot& room = kit.fxStates[1];
    EXPECT_FLOAT_EQ(room[MasterField::ReverbSize - 1], 0.3f);
    EXPECT_FLOAT_EQ(room[MasterField::Compressor - 1], 0.09f);
    EXPECT_FLOAT_EQ(room[FxSnapshot::reverbSend(3)], 0.24f);
    EXPECT_EQ(room[FxSnapshot::reverbSend(40)], 0);
    const FxSnapshot& big = kit.fxStates[3];
    EXPECT_FLOAT_EQ(big[MasterField::DelayLevel - 1], 0.8f);
    EXPECT_FLOAT_EQ(big[FxSnapshot::delaySend(31)], 0.2f);

    const float trims[] = {2.42f, 0.19f, 0, 0.23f};
    for (int s = 0; s < kFxStateCount; ++s) EXPECT_FLOAT_EQ(kit.fxStates[s][FxSnapshot::kTrim], trims[s]);
}

TEST(FactoryRows, PadRowFieldsLayersAndSkippedItems) {
    struct Case {
        const char* row;
        int layersOn;
        int skipped;
    } cases[] = {
        {"Kick|kick|s 1=40", 1, 0},
        {"Four|perc|s 1=40|s 1=50|s 1=60|s 1=70|s 1=80", 4, 1},  // a fifth layer has no slot
        {"Odd|perc|x 1=2|s 99=1 2=0.3", 1, 2},                    // unknown element, index 99
        {"Stop|perc|s 2=0.3 oops 3=0.4", 1, 1},                   // parsing stops at "oops"
        {"Named only|perc", 0, 0},
    };
    for (const Case& c : cases) {
        // The pads of a new Kit start with their layers off, while those of a bare Pad start on,
        // so the count below sees only what the row switched on.
        Kit kit;
        std::string category;
        EXPECT_EQ(readPadRow(c.row, kit.pads[0], &category), c.skipped) << c.row;
        int on = 0;
        for (const Sound& layer : kit.pads[0].layers) on += layer[LayerField::On] > 0.5f;
        EXPECT_EQ(on, c.layersOn) << c.row;
    }
    Kit kit;
    // The category argument may be left out. Decay was read before the bad item and is kept; Tone
    // still has its default of 0.5, so the 3=0.4 behind it was not applied.
    readPadRow("Stop|perc|s 2=0.3 oops 3=0.4", kit.pads[0]);
    EXPECT_FLOAT_EQ(kit.pads[0].layers[0][LayerField::Decay], 0.3f);
    EXPECT_EQ(kit.pads[0].layers[0][LayerField::Tone], 0.5f);
}

TEST(FactoryRows, NoteItemIsOverriddenByThePadIndex) {
    Pad pad;
    readPadRow("Moved|perc|f 19=30 0=-3|s 1=100", pad);
    EXPECT_EQ(pad.fx[PadField::Note], 30);  // the row reader takes it ...
    const Kit kit = factoryKit(0);          // ... and the kit builder puts every pad back on 60 + p
    for (int p = 0; p < 32; ++p) EXPECT_EQ(kit.pads[p].fx[PadField::Note], 60 + p);
}

TEST(FactoryRows, MasterAndFxLines) {
    float master[kMasterFieldCount] = {};
    // An index beyond the table, here 16, is skipped and counted, and reading goes on with
    // 10=0.15. An item that is no number pair, such as x=1 below, ends the reading instead.
    EXPECT_EQ(readMasterLine("1=0.4   2=1.2 16=3 10=0.15", master), 1);
    EXPECT_FLOAT_EQ(master[1], 0.4f);
    EXPECT_FLOAT_EQ(master[10], 0.15f);
    EXPECT_EQ(readMasterLine("3=0.5 x=1 4=0.9", master), 1);
    EXPECT_FLOAT_EQ(master[3], 0.5f);
    EXPECT_EQ(master[4], 0);

    float live[kMasterFieldCount];
    // Each live master holds its own index divided by 100, so a value found in the state tells
    // which master it came from: 0.02 can only be master 2.
    for (int i = 0; i < kMasterFieldCount; ++i) live[i] = static_cast<float>(i) / 100;
    FxSnapshot state;
    // Set beforehand so that the check further down proves the reader clears old sends and does
    // not merely leave them alone.
    state[FxSnapshot::reverbSend(5)] = 0.9f;
    EXPECT_EQ(readFxLine("1=0.7 0=9 14=9|0:0.05:0 70:1:1 2:0.3:0.1 bad 3:1:1", live, state), 2);
    EXPECT_FLOAT_EQ(state[0], 0.7f);
    EXPECT_FLOAT_EQ(state[1], 0.02f);  // master 2 from the live masters
    EXPECT_FLOAT_EQ(state[FxSnapshot::reverbSend(0)], 0.05f);
    EXPECT_FLOAT_EQ(state[FxSnapshot::delaySend(2)], 0.1f);
    EXPECT_EQ(state[FxSnapshot::reverbSend(5)], 0);  // unlisted pads send nothing
    EXPECT_EQ(state[FxSnapshot::reverbSend(3)], 0);  // after the bad item parsing stopped
}

}  // namespace
}  // namespace qv
