// Programs through the module: the program list, selection by message 9 and by MIDI, and note names.
#include <gtest/gtest.h>

#include <string>

#include "kit/factory_kits.h"
#include "kit/params.h"
#include "plinth_test_host.h"

namespace qv::hosttest {
namespace {

// The position is the program number, which the tests below use as an index: 0 is House, 15 Latin
// and 22 Synthetic.
const char* const kProgramNames[kProgramCount] = {
    "House",      "Techno", "Trance",         "DnB",    "Jungle",     "Hip-Hop", "Trap",
    "Synthwave",  "Electro", "Breakbeat",     "Lo-fi Chill", "Pop Rock", "GM Acoustic", "Jazz",
    "Metal",      "Latin",  "Afro",           "Middle Eastern", "Indian", "Orchestral", "Foley",
    "Metal and Bells", "Synthetic",
};

// The host hears of a new kit as 402 parameter reports in index order with the current values,
// then "note names changed", then "state changed".
void expectKitAnnounced(Instance& plugin, const std::vector<HostCall>& calls) {
    // ASSERT leaves only this helper, before the loop could index past the end of a short list.
    // The calling test carries on.
    ASSERT_EQ(calls.size(), static_cast<size_t>(kParamCount + 2));
    for (int i = 0; i < kParamCount; ++i) {
        EXPECT_EQ(calls[i].kind, HostCall::ParamChanged);
        EXPECT_EQ(calls[i].tag, plugin.tag());
        EXPECT_EQ(calls[i].a, i);
        // Compares the reported value with the one read back now, so the kit must not change
        // between the announcement and this check. The calls are a copy, which reading parameters
        // does not alter.
        EXPECT_EQ(calls[i].b, plugin.getParam(i)) << i;
    }
    EXPECT_EQ(calls[kParamCount].kind, HostCall::Dispatch);
    EXPECT_EQ(calls[kParamCount].a, 3);
    EXPECT_EQ(calls[kParamCount].c, 2);
    EXPECT_EQ(calls[kParamCount + 1].a, 48);
}

TEST(Programs, ListDrumKitsFirstAndPercussionKitsLast) {
    Instance plugin;
    for (int p = 0; p < kProgramCount; ++p) EXPECT_EQ(plugin.name(6, p), kProgramNames[p]) << p;
    EXPECT_EQ(plugin.name(6, 23), "");
    EXPECT_EQ(plugin.name(6, -1), "");
}

TEST(Programs, MessageNineSelectsAndAnnouncesTheKit) {
    Instance plugin;
    // Program 0 comes last, so choosing it is a real change from 22.
    for (int program : {1, 12, 15, 22, 0}) {
        plugin.host().clear();
        EXPECT_EQ(plugin->Dispatcher(9, program, 0), 0);
        EXPECT_STREQ(plugin.engine().liveKit()->name, kProgramNames[program]);
        expectKitAnnounced(plugin, plugin.host().calls());
    }
}

TEST(Programs, MessageNineBeyondTheListLeavesTheKit) {
    Instance plugin;
    // Starts from program 3, so that a fallback to the first program would show as House instead
    // of DnB.
    plugin->Dispatcher(9, 3, 0);
    plugin.host().clear();
    for (intptr_t program : {23, 24, 1000, -1}) plugin->Dispatcher(9, program, 0);
    EXPECT_STREQ(plugin.engine().liveKit()->name, "DnB");
    EXPECT_TRUE(plugin.host().calls().empty());
}

TEST(Programs, MidiProgramChangesWrapEveryTwentyThree) {
    Instance plugin;  // the newest instance answers MIDI
    struct Step {
        int program;
        int expectedProgram;
    };
    // The program is cut to seven bits and then taken modulo 23. 127 - 5 * 23 = 12, and 68 - 46 =
    // 22. 255 becomes 127 first and so gives 12, where 255 modulo 23 alone would give 2.
    const Step steps[] = {{24, 1}, {23, 0}, {12, 12}, {127, 12}, {255, 12}, {46, 0}, {68, 22}, {15, 15}};
    for (const Step& step : steps) {
        plugin->Dispatcher(9, 3, 0);  // start from another kit
        plugin.host().clear();
        // The status sits in the lowest byte and the program in the next. 0xC5 is a program change
        // on a channel other than the first, so the low four bits must not matter.
        int message = 0xC5 | (step.program << 8);
        plugin->MIDIIn(message);
        EXPECT_STREQ(plugin.engine().liveKit()->name, kProgramNames[step.expectedProgram]) << step.program;
        expectKitAnnounced(plugin, plugin.host().calls());
    }
    // Other messages are not program changes.
    plugin.host().clear();
    // Note on, control change and channel pressure must leave the kit alone. The last value
    // carries 0xC0 in its second byte, which must not be taken for a status. Latin is the kit left
    // by the final step above.
    for (int message : {0x90 | (1 << 8) | (100 << 16), 0xB0 | (1 << 8), 0xD0 | (1 << 8), 0x01C0 << 8}) {
        plugin->MIDIIn(message);
        EXPECT_STREQ(plugin.engine().liveKit()->name, "Latin");
    }
    EXPECT_TRUE(plugin.host().calls().empty());
}

TEST(Programs, NoteNamesNameTheFirstPadInUseOnANote) {
    Instance plugin;
    const Kit house = factoryKit(0);
    ASSERT_TRUE(house.pads[0].inUse());
    EXPECT_EQ(plugin.name(2, 60), house.pads[0].name);
    // Expecting each pad's own name on its note holds only while no two pads of this kit share a
    // note.
    for (int p = 0; p < kPadCount; ++p) {
        const int note = static_cast<int>(house.pads[p].fx[PadField::Note]);
        const std::string expected = house.pads[p].inUse() ? house.pads[p].name : "";
        EXPECT_EQ(plugin.name(2, note), expected) << "pad " << p;
    }
    EXPECT_EQ(plugin.name(2, 20), "");   // no pad plays note 20
    EXPECT_EQ(plugin.name(2, 128), "");
    EXPECT_EQ(plugin.name(2, -1), "");

    // Two pads on one note: the first in pad order names it, unless it is unused.
    Drums& engine = plugin.engine();
    engine.setPadValue(3, PadField::Note, 36);
    engine.setPadValue(40, PadField::Note, 36);
    // Both pads now play note 36, and pad 3 names it because it comes first.
    EXPECT_EQ(plugin.name(2, 36), house.pads[3].name);
    // Moves pad 3 back to 63, which is 60 plus its number, so that pad 40 is alone on note 36.
    engine.setPadValue(3, PadField::Note, 63);
    EXPECT_EQ(plugin.name(2, 36), "");  // pad 40 is empty and unnamed
    {
        // The handle lives only inside these braces and is gone before the module is asked for the
        // name.
        Drums::LiveKit live = engine.liveKit();
        live.setName(live->pads[40].name, "Long name of twenty-three+");
    }
    // The name is cut to 23 characters. Setting it is the only change made to the pad here, and
    // that is enough for pad 40 to name the note.
    EXPECT_EQ(plugin.name(2, 36), "Long name of twenty-thr");
}

TEST(Programs, NoteNamesFollowAProgramChange) {
    Instance plugin;
    for (int program : {5, 20}) {
        plugin->Dispatcher(9, program, 0);
        // Programs and factory kits are numbered separately, so the program number goes through
        // kProgramKits first. The expected names come from the factory kit, not from the engine
        // under test.
        const Kit kit = factoryKit(kProgramKits[program]);
        for (int p = 0; p < 32; ++p) {
            // Unused pads are skipped, as only pads in use name a note.
            if (!kit.pads[p].inUse()) continue;
            EXPECT_EQ(plugin.name(2, 60 + p), kit.pads[p].name) << program << " pad " << p;
        }
    }
}

}  // namespace
}  // namespace qv::hosttest
