// The kit model: defaults, FX state derivation, pads in use.
#include <gtest/gtest.h>

#include <cstring>

#include "kit/kit.h"

namespace qv {
namespace {

// A pad inside a kit differs from a bare Pad. The kit gives pad p the note 60 + p and switches its
// layers off, while a Pad on its own has note 0 and its layers on.
TEST(Kit, EmptyKitDefaults) {
    const Kit kit;
    EXPECT_STREQ(kit.name, "Empty");
    EXPECT_EQ(kit.kind, 2);
    EXPECT_EQ(kit.aggro, 0.5f);
    EXPECT_EQ(kit.fx, 2);
    for (int m = 0; m < kMasterFieldCount; ++m) EXPECT_EQ(kit.master[m], kMasterDefaults[m]);
    for (int p = 0; p < kPadCount; ++p) {
        EXPECT_EQ(kit.pads[p].fx[PadField::Note], 60 + p);
        EXPECT_FALSE(kit.pads[p].inUse());
        for (const Sound& layer : kit.pads[p].layers) EXPECT_EQ(layer[LayerField::On], 0);
    }
    const Pad pad;
    EXPECT_EQ(pad.fx[PadField::Note], 0);
    EXPECT_EQ(pad.fx[PadField::Cutoff], 18000);
    EXPECT_EQ(pad.layers[3][LayerField::On], 1);
    EXPECT_EQ(pad.layers[0][LayerField::Tune], 55);
}

TEST(Kit, FxStateReadsRoundedAndClamped) {
    Kit kit;
    for (auto [fx, state] : {std::pair{2.6f, 3}, {-1.0f, 0}, {1.49f, 1}, {1.5f, 2}, {9.0f, 3}}) {
        kit.fx = fx;
        EXPECT_EQ(kit.fxState(), state) << fx;
    }
}

TEST(Kit, PadInUseWhenNamedOrLayerOn) {
    Kit kit;
    std::strcpy(kit.pads[3].name, "Silent");
    kit.pads[5].layers[2][LayerField::On] = 0.6f;
    // Exactly 0.5 still counts as off; the value has to be above it.
    kit.pads[6].layers[2][LayerField::On] = 0.5f;
    EXPECT_TRUE(kit.pads[3].inUse());
    EXPECT_TRUE(kit.pads[5].inUse());
    EXPECT_FALSE(kit.pads[6].inUse());
    // Bit p stands for pad p, so pads 3 and 5 give 8 + 32 = 40. The 1 is widened to 64 bits before
    // the shift because pad numbers go beyond 31.
    EXPECT_EQ(kit.padMask(), (uint64_t{1} << 3) | (uint64_t{1} << 5));
}

TEST(Kit, DeriveFxBuildsFourStates) {
    Kit kit;
    kit.master[MasterField::ReverbSize] = 0.5f;
    kit.master[MasterField::ReverbDecay] = 1.0f;
    kit.master[MasterField::DelayLevel] = 0.2f;
    kit.master[MasterField::Compressor] = 0.4f;
    kit.master[MasterField::Glue] = 0.9f;
    kit.pads[0].layers[0][LayerField::On] = 1;
    kit.pads[0].fx[PadField::Reverb] = 0.5f;
    kit.pads[0].fx[PadField::Delay] = 0.01f;
    kit.pads[1].fx[PadField::Reverb] = 0.1f;  // not in use
    // Set to Dry first so that the check for 2 below shows deriveFx moving the kit to Mix.
    kit.fx = 0;
    kit.deriveFx();

    // Mix keeps the live settings and the others vary them. Dry drops the compressor and the
    // sends. Room scales the reverb sends by 0.6, so 0.5 becomes 0.3 and 0.1 becomes 0.06, and
    // drops the delay send. Big keeps the reverb sends and raises the delay send of pad 0 from
    // 0.01 to 0.06.
    const FxSnapshot &dry = kit.fxStates[0], &room = kit.fxStates[1], &mix = kit.fxStates[2], &big = kit.fxStates[3];
    const int r0 = FxSnapshot::reverbSend(0), d0 = FxSnapshot::delaySend(0), r1 = FxSnapshot::reverbSend(1),
              r2 = FxSnapshot::reverbSend(2);
    EXPECT_EQ(kit.fx, 2);
    EXPECT_EQ(mix[MasterField::ReverbSize - 1], 0.5f);
    EXPECT_EQ(mix[r0], 0.5f);
    EXPECT_EQ(dry[MasterField::Compressor - 1], 0);
    EXPECT_EQ(dry[MasterField::ReverbSize - 1], 0.5f);
    EXPECT_EQ(dry[r0], 0);
    EXPECT_EQ(room[MasterField::ReverbSize - 1], 0.3f);
    EXPECT_EQ(room[MasterField::ReverbDecay - 1], 0.7f);
    EXPECT_EQ(room[MasterField::Glue - 1], 0.9f);
    EXPECT_FLOAT_EQ(room[r0], 0.3f);
    EXPECT_FLOAT_EQ(room[r1], 0.06f);
    EXPECT_EQ(room[r2], 0);
    EXPECT_EQ(room[d0], 0);
    EXPECT_EQ(big[MasterField::ReverbSize - 1], 0.8f);
    EXPECT_EQ(big[MasterField::ReverbDecay - 1], 2.4f);
    EXPECT_EQ(big[MasterField::DelayLevel - 1], 0.7f);
    EXPECT_EQ(big[MasterField::Glue - 1], 1.0f);
    EXPECT_EQ(big[r0], 0.5f);
    EXPECT_EQ(big[d0], 0.06f);
    EXPECT_EQ(big[r1], 0.1f);
    for (const FxSnapshot& state : kit.fxStates) EXPECT_EQ(state[FxSnapshot::kTrim], 0);
}

TEST(Kit, CopyNameCutsAndTerminates) {
    char name[8];
    // Filling the buffer with x first makes a missing terminator visible. Of the 8 bytes, 7 are
    // left for text, which cuts the name after "A very " with its space.
    std::memset(name, 'x', sizeof name);
    copyName(name, sizeof name, "A very long name");
    EXPECT_STREQ(name, "A very ");
    copyName(name, sizeof name, nullptr);
    EXPECT_STREQ(name, "");
}

}  // namespace
}  // namespace qv
