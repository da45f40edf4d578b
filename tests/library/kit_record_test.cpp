// Kit records, FX records and kit bytes: round trips, lenient reading and refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "kit/factory_kits.h"
#include "format_fixtures.h"
#include "library/kit_record.h"

namespace qv {
namespace {

using test::Bytes;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// 116 is the 48-byte header, the master count and 16 masters of four bytes. 28 is the pad's
// 24-byte name and its field count.
constexpr size_t kPadFieldsAt = 116 + 28;  // pad 0's first effect value in a written record

TEST(KitRecord, RoundTripKeepsValuesAndDerivesFx) {
    const Kit original = test::editedKit();
    const Bytes bytes = saveKit(original);
    ASSERT_EQ(bytes.size(), kKitRecordBytes);
    // 116 bytes come before the pads, and each of the 64 pads takes 524: 24 for the name, 4 + 23 *
    // 4 for effects, 4 for the layer count and 4 * (4 + 24 * 4) for layers. That makes 116 + 64 *
    // 524 = 33652.
    EXPECT_EQ(kKitRecordBytes, 33652u);
    EXPECT_EQ(test::getU32(bytes, 4), 1u);  // the version after the tag: version 1 is the only layout

    Kit loaded;
    // Gives the target a name of its own, so a name that isn't replaced shows in the comparison.
    loaded.setName("Untouched");
    size_t used = 0;
    ASSERT_TRUE(loadKit(loaded, bytes.data(), bytes.size(), &used));
    EXPECT_EQ(used, 33652u);

    // The kit record carries neither the Aggro nor the FX states. The loader sets the Aggro to 0.5
    // and derives the states from the values it read, which the next lines repeat on a copy.
    Kit expected = original;
    expected.aggro = 0.5f;
    expected.deriveFx();  // also selects Mix
    EXPECT_EQ(loaded.fx, 2.0f);
    test::expectSameKit(loaded, expected);
}

TEST(KitRecord, NamesAreWrittenAsWholeArrays) {
    Kit kit;
    std::memset(kit.name, 'x', sizeof kit.name);  // no terminator at all
    kit.pads[7].name[0] = 'A';
    kit.pads[7].name[5] = 'Z';  // a byte behind the terminator
    const Bytes bytes = saveKit(kit);
    // The name begins behind tag, version, pad count and kind, four bytes each.
    EXPECT_EQ(0, std::memcmp(bytes.data() + 16, kit.name, 32));
    // Pad 7 starts after 116 bytes and seven pads of 524 bytes each, and its name comes first.
    EXPECT_EQ(bytes[116 + 7 * 524 + 5], 'Z');
    Kit loaded;
    ASSERT_TRUE(loadKit(loaded, bytes.data(), bytes.size()));
    EXPECT_EQ(std::string(loaded.name), std::string(31, 'x'));  // byte 31 is cut to the terminator
}

TEST(KitRecord, KitBytesCarryTheFxRecord) {
    const Kit original = test::editedKit();
    const Bytes bytes = saveKitBytes(original);
    ASSERT_EQ(bytes.size(), kKitBytesSize);
    // The FX record adds 2280 bytes: tag and state number take 8, and four snapshots of 142 floats
    // take 2272.
    EXPECT_EQ(kKitBytesSize, 35932u);
    EXPECT_EQ(0, std::memcmp(bytes.data() + kKitRecordBytes, "FXS1", 4));
    // The number after the tag is the selected state, here Room, as set by editedKit.
    EXPECT_EQ(test::getU32(bytes, kKitRecordBytes + 4), 1u);
    Kit loaded;
    ASSERT_TRUE(loadKitBytes(loaded, bytes.data(), bytes.size()));
    // Only the Aggro is lost here. The FX states come from their own record, so the hand-set trims
    // and send survive and nothing is derived in the expected kit.
    Kit expected = original;
    expected.aggro = 0.5f;
    test::expectSameKit(loaded, expected);
}

TEST(KitRecord, FxRecordSlotOfTheCurrentStateCarriesLiveValues) {
    Kit kit;
    kit.fx = 2.5f;  // rounds away from zero to Big
    // Only the live values are changed, not the stored slot 3, so finding them in the record shows
    // that they were taken from the live kit.
    kit.master[MasterField::ReverbSize] = 0.9f;
    kit.pads[4].fx[PadField::Delay] = 0.7f;
    kit.fxStates[3][FxSnapshot::kTrim] = 4;
    Bytes record;
    appendFxRecord(record, kit);
    ASSERT_EQ(record.size(), kFxRecordBytes);
    EXPECT_EQ(test::getU32(record, 4), 3u);
    // Snapshots follow the 8-byte head one after another. memcpy is used because the byte vector
    // holds no float objects.
    const auto element = [&](int state, int i) {
        float v;
        std::memcpy(&v, record.data() + 8 + (state * kSnapshotSize + i) * 4, 4);
        return v;
    };
    EXPECT_EQ(element(3, 0), 0.9f);
    EXPECT_EQ(element(3, FxSnapshot::delaySend(4)), 0.7f);
    // The trim has no live counterpart among the masters and pads, so it comes from the stored
    // slot.
    EXPECT_EQ(element(3, FxSnapshot::kTrim), 4.0f);
    EXPECT_EQ(element(2, 0), kit.fxStates[2][0]);  // the others as stored
}

TEST(KitRecord, EveryFactoryKitSurvivesKitBytes) {
    for (int i = 0; i < kFactoryKitCount; ++i) {
        SCOPED_TRACE(i);
        const Kit kit = factoryKit(i);
        const Bytes bytes = saveKitBytes(kit);
        Kit loaded;
        ASSERT_TRUE(loadKitBytes(loaded, bytes.data(), bytes.size()));
        // Nothing is adjusted before comparing, so a factory kit must already have an Aggro of
        // 0.5, and the stored slot of its current state must equal its live values. A new factory
        // kit that breaks either rule fails here.
        test::expectSameKit(loaded, kit);
    }
}

// bytes builds the record when the case runs. check also gets the number of bytes the reader used
// and the record's size, so a case can demand that the whole record was consumed.
struct LenientCase {
    const char* name;
    std::function<Bytes()> bytes;
    std::function<void(const Kit&, size_t used, size_t size)> check;
};

TEST(KitRecord, LenientReaderTakesWhatItKnows) {
    // The lambdas below capture these lists by reference, so they must be declared before the
    // cases and outlive them.
    const std::vector<float> masters = test::ramp(16, 0.1f, 0.01f);
    const std::vector<float> layer = test::ramp(24, 0.3f, 0.001f);
    const LenientCase cases[] = {
        {"pad count 0",
         [&] { return test::RecordBuilder(0, 1, "No Pads").values(masters).bytes; },
         [&](const Kit& kit, size_t used, size_t size) {
             EXPECT_STREQ(kit.name, "No Pads");
             EXPECT_EQ(kit.kind, 1);
             EXPECT_EQ(kit.master[MasterField::Tape], masters[MasterField::Tape]);
             EXPECT_EQ(used, size);
             // With no pad records, the pads must be those of a default kit, bit for bit.
             const Kit empty;
             for (int p = 0; p < kPadCount; ++p)
                 EXPECT_EQ(0, std::memcmp(&kit.pads[p], &empty.pads[p], sizeof(Pad))) << p;
         }},
        {"30 effect values keep the first 23",
         [&] {
             // The second pad proves that the reader steps over the seven surplus values. If it
             // stopped after 23, the name "Next" would be read from the middle of the floats.
             return test::RecordBuilder(2).values(masters).pad("Long", test::ramp(30, 0.5f, 0.01f), {layer})
                 .pad("Next", {}, {}).bytes;
         },
         [&](const Kit& kit, size_t used, size_t size) {
             EXPECT_EQ(kit.pads[0].fx[PadField::Reso], 0.5f + 0.01f * 6);
             // Width is field 22, the last one known; the values behind it are dropped.
             EXPECT_EQ(kit.pads[0].fx[PadField::Width], 0.5f + 0.01f * 22);
             EXPECT_EQ(kit.pads[0].layers[0][LayerField::Tone], layer[3]);
             EXPECT_STREQ(kit.pads[1].name, "Next");
             EXPECT_EQ(used, size);
         }},
        {"10 effect values leave the rest at the record pad's values",
         [&] { return test::RecordBuilder(1).values(masters).pad("Short", test::ramp(10, 0.5f, 0.01f), {}).bytes; },
         [&](const Kit& kit, size_t, size_t) {
             EXPECT_EQ(kit.pads[0].fx[PadField::Punch], 0.5f + 0.01f * 9);
             // Fields a stored pad doesn't supply come from a neutral record pad and not from the
             // empty kit: Note is 0 here, while pad 1, which has no record, keeps 61.
             EXPECT_EQ(kit.pads[0].fx[PadField::Sustain], 0.0f);
             EXPECT_EQ(kit.pads[0].fx[PadField::Note], 0.0f);
             EXPECT_EQ(kit.pads[0].fx[PadField::Width], 1.0f);
             EXPECT_EQ(kit.pads[1].fx[PadField::Note], 61.0f);  // not reached: the empty kit's pad
         }},
        {"6 layer records keep the first 4",
         [&] {
             std::vector<std::vector<float>> layers;
             // Layer l is filled with 0.1 * (l + 1), so the fourth must read 0.4, and a value of
             // 0.5 or 0.6 would betray one of the two surplus layers.
             for (int l = 0; l < 6; ++l) layers.push_back(test::ramp(24, 0.1f * (l + 1), 0));
             return test::RecordBuilder(2).values(masters).pad("Six", {}, layers).pad("After", {}, {layer}).bytes;
         },
         [&](const Kit& kit, size_t used, size_t size) {
             EXPECT_EQ(kit.pads[0].layers[3][LayerField::Tone], 0.4f);
             // The following pad is read correctly only if both surplus layers were skipped in
             // full.
             EXPECT_STREQ(kit.pads[1].name, "After");
             EXPECT_EQ(kit.pads[1].layers[0][LayerField::Tone], layer[3]);
             EXPECT_EQ(used, size);
         }},
        {"1 layer record leaves layers 1..3 off",
         [&] { return test::RecordBuilder(1).values(masters).pad("One", {}, {{0, 200}}).bytes; },
         [&](const Kit& kit, size_t, size_t) {
             EXPECT_EQ(kit.pads[0].layers[0][LayerField::Tune], 200.0f);
             EXPECT_EQ(kit.pads[0].layers[0][LayerField::On], 1.0f);  // a stored layer starts from the defaults
             // Layers without a record are switched off, although the stored layer above starts
             // with On at 1.
             for (int l = 1; l < kLayerCount; ++l) EXPECT_EQ(kit.pads[0].layers[l][LayerField::On], 0.0f);
         }},
        {"Volume 1000 loads as 6, a NaN pad Level as 0",
         [&] {
             Bytes bytes = saveKit(Kit());
             // Offset 52 is the first master value: 48 bytes of header and 4 for the count.
             test::setF32(bytes, 52, 1000);
             test::setF32(bytes, kPadFieldsAt, kNaN);
             test::setF32(bytes, kPadFieldsAt + 4, -7);  // Pan below its range
             return bytes;
         },
         [&](const Kit& kit, size_t, size_t) {
             EXPECT_EQ(kit.master[MasterField::Volume], 6.0f);
             // NaN becomes 0, not the minimum of -60, while a finite value outside the range goes
             // to its nearest end, as the Pan of -7 does.
             EXPECT_EQ(kit.pads[0].fx[PadField::Level], 0.0f);
             EXPECT_EQ(kit.pads[0].fx[PadField::Pan], -1.0f);
         }},
        {"unknown kind and extra masters",
         [&] { return test::RecordBuilder(0, 9).values(test::ramp(20, 0.2f, 0)).bytes; },
         [&](const Kit& kit, size_t used, size_t size) {
             // Kind 9 is outside 0..2 and becomes 2; it is no reason to refuse the record.
             EXPECT_EQ(kit.kind, 2);
             // Velocity is the sixteenth master and the last one known. The four values behind it
             // are skipped.
             EXPECT_EQ(kit.master[MasterField::Velocity], 0.2f);
             EXPECT_EQ(used, size);
         }},
        {"more than 64 pad records are read and dropped",
         [&] {
             test::RecordBuilder record(66);
             record.values(masters);
             for (int p = 0; p < 66; ++p) record.pad(p == 65 ? "Last" : "", {}, {});
             return record.bytes;
         },
         [&](const Kit& kit, size_t used, size_t size) {
             EXPECT_EQ(used, size);
             // The last record's name must not end up in the last pad: records 64 and 65 are read
             // to find the end, but not stored.
             EXPECT_STREQ(kit.pads[63].name, "");
         }},
    };
    for (const LenientCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = c.bytes();
        Kit kit;
        size_t used = 0;
        ASSERT_TRUE(loadKit(kit, bytes.data(), bytes.size(), &used));
        // A kit record says nothing about the selected state, so each load ends in Mix, whatever
        // the case.
        EXPECT_EQ(kit.fx, 2.0f);
        EXPECT_TRUE(test::kitIsValid(kit));
        c.check(kit, used, bytes.size());
    }
}

TEST(KitRecord, RefusedRecordsLeaveTheKitUntouched) {
    const Bytes good = saveKit(test::editedKit());
    const std::vector<float> masters = test::ramp(16, 0.1f, 0);
    // The offsets follow the record's layout: version at 4, pad count at 8, master count at 48,
    // and in pad 0, at 116, the field count at 24 and the layer count at 120. 47 bytes is one
    // short of the header. A version is refused if it is anything but 1, even when the rest is
    // well formed.
    const std::pair<const char*, Bytes> cases[] = {
        {"empty", {}},
        {"47 bytes", Bytes(good.begin(), good.begin() + 47)},
        {"magic", [&] { Bytes b = good; b[0] = 'q'; return b; }()},
        {"version 2", [&] { Bytes b = good; test::setU32(b, 4, 2); return b; }()},
        {"version 0", [&] { Bytes b = good; test::setU32(b, 4, 0); return b; }()},
        {"version 2^32 - 1", [&] { Bytes b = good; test::setU32(b, 4, 0xffffffffu); return b; }()},
        {"built as version 2", test::RecordBuilder(0, 0, "Later", 2).values(masters).bytes},
        {"pad count 1025", [&] { Bytes b = good; test::setU32(b, 8, 1025); return b; }()},
        {"master count 4097", [&] { Bytes b = good; test::setU32(b, 48, 4097); return b; }()},
        {"field count 4097", [&] { Bytes b = good; test::setU32(b, 116 + 24, 4097); return b; }()},
        {"layer count 65", [&] { Bytes b = good; test::setU32(b, 116 + 120, 65); return b; }()},
        {"cut inside the last pad", Bytes(good.begin(), good.end() - 1)},
        {"pad record missing", test::RecordBuilder(1).values(masters).bytes},
        {"cut inside the master count", [] { Bytes b = test::RecordBuilder(0).bytes; b.insert(b.end(), {16, 0}); return b; }()},
        {"cut inside the masters", Bytes(good.begin(), good.begin() + 60)},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        Kit kit = test::editedKit();
        const Kit before = kit;
        // A refused load must leave the byte count alone too, so it starts with a value no record
        // would give.
        size_t used = 12345;
        EXPECT_FALSE(loadKit(kit, bytes.data(), bytes.size(), &used));
        // Kit bytes start with the kit record, so whatever loadKit refuses has to be refused here
        // as well.
        EXPECT_FALSE(loadKitBytes(kit, bytes.data(), bytes.size()));
        EXPECT_EQ(used, 12345u);
        // The kit already holds edited values, so a reader that fills it in before finding the
        // error fails this comparison.
        test::expectSameKit(kit, before);
    }
}

// Offset of element i of snapshot s in an FX record.
size_t fxAt(int s, int i) { return 8 + (static_cast<size_t>(s) * kSnapshotSize + static_cast<size_t>(i)) * 4; }

TEST(FxRecord, ValuesAreCheckedAndClamped) {
    Kit source = test::editedKit();
    Bytes good;
    appendFxRecord(good, source);
    // Sends and trims that aren't finite load as 0, and finite values go to the nearest end of
    // their range. ReverbDecay is lowered by one because a snapshot starts at master field 1.
    struct Case {
        const char* name;
        int state, element;
        float stored, loaded;
    };
    const Case cases[] = {
        {"send 2 loads as 1", 0, FxSnapshot::reverbSend(3), 2, 1},
        {"negative send loads as 0", 1, FxSnapshot::delaySend(9), -0.5f, 0},
        {"NaN send loads as 0", 2, FxSnapshot::reverbSend(63), kNaN, 0},
        {"trim 30 dB loads as 12", 3, FxSnapshot::kTrim, 30, 12},
        {"trim -30 dB loads as -12", 0, FxSnapshot::kTrim, -30, -12},
        {"infinite trim loads as 0", 2, FxSnapshot::kTrim, std::numeric_limits<float>::infinity(), 0},
        {"reverb decay 50 s loads as 10", 1, MasterField::ReverbDecay - 1, 50, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case damages its own copy, so exactly one element differs from the good record.
        Bytes bytes = good;
        test::setF32(bytes, fxAt(c.state, c.element), c.stored);
        Kit kit;
        const Kit live = kit;
        ASSERT_TRUE(getFx(kit, bytes.data(), bytes.size()));
        EXPECT_EQ(kit.fxStates[c.state][c.element], c.loaded);
        // The state number comes from the record, where editedKit put Room; a default target
        // therefore changes its selection.
        EXPECT_EQ(kit.fx, 1.0f);
        EXPECT_EQ(0, std::memcmp(kit.master, live.master, sizeof kit.master));  // live values stay
        EXPECT_TRUE(test::kitIsValid(kit));
    }
}

// Found by fuzzing kit text: a live send of -0 written into the current state's slot must read
// back as it was, so that kit text carries every in-range value bit for bit.
TEST(FxRecord, ZeroSendsOfEitherSignTravelExactly) {
    Bytes bytes;
    appendFxRecord(bytes, test::editedKit());
    test::setF32(bytes, fxAt(2, FxSnapshot::delaySend(63)), -0.0f);
    test::setF32(bytes, fxAt(2, FxSnapshot::reverbSend(63)), 0.0f);
    Kit kit;
    ASSERT_TRUE(getFx(kit, bytes.data(), bytes.size()));
    // 0 and -0 compare equal, so only the sign bit can tell them apart.
    EXPECT_TRUE(std::signbit(kit.fxStates[2][FxSnapshot::delaySend(63)]));
    EXPECT_FALSE(std::signbit(kit.fxStates[2][FxSnapshot::reverbSend(63)]));
    kit.applyFx(kit.fxStates[kit.fxState()]);
    Bytes written;
    appendFxRecord(written, kit);
    // Compares all 142 elements of the slot as bytes, which catches a lost sign that a float
    // comparison would miss.
    EXPECT_EQ(0, std::memcmp(written.data() + fxAt(2, 0), bytes.data() + fxAt(2, 0), kSnapshotSize * 4));
}

TEST(FxRecord, RefusedRecordsLeaveTheKitUntouched) {
    Bytes good;
    appendFxRecord(good, test::editedKit());
    // The first 13 elements, the master fields, must be finite or the whole record is refused,
    // unlike a send or trim, which is replaced by 0. The state number must be 0 to 3, and the
    // length has to cover all four snapshots.
    const std::pair<const char*, Bytes> cases[] = {
        {"NaN reverb size in the Big state", [&] { Bytes b = good; test::setF32(b, fxAt(3, 0), kNaN); return b; }()},
        {"infinite glue in the Dry state",
         [&] { Bytes b = good; test::setF32(b, fxAt(0, 12), std::numeric_limits<float>::infinity()); return b; }()},
        {"state 4", [&] { Bytes b = good; test::setU32(b, 4, 4); return b; }()},
        {"state -1", [&] { Bytes b = good; test::setU32(b, 4, 0xFFFFFFFF); return b; }()},
        {"tag", [&] { Bytes b = good; b[3] = '2'; return b; }()},
        {"one byte short", Bytes(good.begin(), good.end() - 1)},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        Kit kit;
        const Kit before = kit;
        EXPECT_FALSE(getFx(kit, bytes.data(), bytes.size()));
        test::expectSameKit(kit, before);
    }
}

TEST(FxRecord, BadFxRecordInKitBytesKeepsTheDerivedStates) {
    const Kit original = test::editedKit();
    Bytes bytes = saveKitBytes(original);
    // The FX record follows the kit record directly, so its offsets are shifted by the kit
    // record's size. The element hit is the first one of the Mix state.
    test::setF32(bytes, kKitRecordBytes + fxAt(2, 0), kNaN);
    Kit loaded;
    // A refused FX record doesn't make the load fail, since the kit record before it is complete.
    ASSERT_TRUE(loadKitBytes(loaded, bytes.data(), bytes.size()));
    Kit expected = original;
    expected.aggro = 0.5f;
    // loadKit has already derived the states and selected Mix, and the refused record leaves that
    // result in place.
    expected.deriveFx();
    test::expectSameKit(loaded, expected);
}

}  // namespace
}  // namespace qv
