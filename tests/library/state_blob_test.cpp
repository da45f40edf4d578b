// The state blob: round trips through the engine and each tagged record validated on its own.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <memory>

#include "engine/drums.h"
#include "kit/factory_kits.h"
#include "format_fixtures.h"
#include "library/kit_record.h"
#include "library/state_blob.h"

namespace qv {
namespace {

using test::Bytes;
// The offsets in these tests fix the layout of the tail. GRV1 takes bytes 0 to 11, and the Aggro
// value sits at 16. GRC1 has its speed at 24 and swing at 28. The FLR1 tag is at 36 with its
// values from 40, and FXS1 starts at 112. A change to the size of one record moves the ones behind
// it, so the edits below must move too.
constexpr size_t kTail = kKitRecordBytes;  // where the tagged records start in a written blob

// Compares with exact equality, floats included, because a blob must give back the same bits. The
// streamed index names the part that differs.
void expectSameFlair(const Flair& a, const Flair& b) {
    EXPECT_EQ(a.on, b.on);
    EXPECT_EQ(a.seed, b.seed);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(a.parts[i].howOften, b.parts[i].howOften) << i;
        EXPECT_EQ(a.parts[i].howLong, b.parts[i].howLong) << i;
        EXPECT_EQ(a.parts[i].where, b.parts[i].where) << i;
        EXPECT_EQ(a.parts[i].amount, b.parts[i].amount) << i;
    }
}

// An engine with every stored setting away from its default.
std::unique_ptr<Drums> shapedEngine() {
    auto drums = std::make_unique<Drums>();
    Kit kit = test::editedKit();
    // The default is 0.5, so a lost Aggro record shows up as a changed value.
    kit.aggro = 0.8f;
    drums->replaceKit(kit);
    GrooveChoice choice;
    choice.grooveId = 0;  // "House Main"
    choice.speed = 2;
    choice.swing = 0.2f;
    choice.feel = 1.1f;
    choice.flair.on = 1;
    choice.flair.seed = -7;
    // The values run howOften, howLong, where, amount, the order in which the parts lie in the
    // blob.
    choice.flair.parts[Flair::Fills] = {8, 1, 0, 1};
    choice.flair.parts[Flair::Pauses] = {3, 16, 1, 0};
    drums->setGroove(choice);
    drums->setWithSong(false);
    return drums;
}

// What an engine shows of its stored state, its pattern and its play switch.
struct Seen {
    Kit kit;
    Pattern pattern;
    bool withSong = true;
    bool ownPlay = false;
    int32_t speed = 1;
    float swing = 0, feel = 0;
    Flair flair;
    int32_t serial = 0;
};

// Kit, withSong and groove choice come from the state the engine saves. Pattern, play switch and
// serial are asked of the engine itself, so a check on the pattern covers what the engine built
// from the choice and not just the stored numbers.
std::unique_ptr<Seen> seen(const Drums& drums) {
    auto state = std::make_unique<EngineState>();
    drums.saveState(*state);
    auto out = std::make_unique<Seen>();
    out->kit = state->kit;
    drums.copyPattern(out->pattern);
    out->withSong = state->withSong;
    out->ownPlay = drums.ownPlay();
    out->speed = state->groove.speed;
    out->swing = state->groove.swing;
    out->feel = state->groove.feel;
    out->flair = state->groove.flair;
    out->serial = drums.kitSerial();
    return out;
}

TEST(StateBlob, RoundTripRestoresKitAggroGrooveShapingAndFlair) {
    auto source = shapedEngine();
    const Bytes blob = saveState(*source);
    // Asserted first because the tag checks below read at fixed offsets into the blob.
    ASSERT_EQ(blob.size(), kStateBlobBytes);
    EXPECT_EQ(0, std::memcmp(blob.data() + kTail, "GRV1", 4));
    EXPECT_EQ(0, std::memcmp(blob.data() + kTail + 112, "FXS1", 4));

    auto engine = std::make_unique<Drums>();
    // Switched on before loading so that the later check proves a successful load turns it off.
    engine->setOwnPlay(true);
    const int serial = engine->kitSerial();
    ASSERT_TRUE(loadState(*engine, blob.data(), blob.size()));
    const auto target = seen(*engine), from = seen(*source);
    test::expectSameKit(target->kit, from->kit);
    EXPECT_EQ(target->kit.aggro, 0.8f);
    EXPECT_EQ(target->pattern.id, 0);
    EXPECT_EQ(target->pattern.style, 0);
    EXPECT_GT(target->pattern.count, 0);
    EXPECT_EQ(target->pattern.count, from->pattern.count);  // rebuilt with the same shaping and flair
    // Compares raw bytes, so timing and every other member of a hit must match bit for bit. The
    // count check above says how many hits are in use.
    EXPECT_EQ(std::memcmp(target->pattern.hits, from->pattern.hits, sizeof(GrooveHit) * static_cast<size_t>(from->pattern.count)), 0);
    EXPECT_EQ(target->speed, 2);
    EXPECT_EQ(target->swing, 0.2f);
    EXPECT_EQ(target->feel, 1.1f);
    expectSameFlair(target->flair, from->flair);
    EXPECT_FALSE(target->withSong);
    EXPECT_FALSE(target->ownPlay);
    // One load counts as one kit change, even though it restores groove, shaping and flair as
    // well.
    EXPECT_EQ(target->serial, serial + 1);
    // Saved again, the blob is the same bytes.
    EXPECT_EQ(saveState(*engine), blob);
}

// The same target takes one kit after another, so a value left over from the previous kit would
// show as a difference.
TEST(StateBlob, EveryFactoryKitSurvives) {
    auto source = std::make_unique<Drums>();
    auto target = std::make_unique<Drums>();
    for (int i = 0; i < kFactoryKitCount; ++i) {
        SCOPED_TRACE(i);
        source->replaceKit(factoryKit(i));
        const Bytes blob = saveState(*source);
        ASSERT_TRUE(loadState(*target, blob.data(), blob.size()));
        test::expectSameKit(seen(*target)->kit, seen(*source)->kit);
    }
}

// One damaged blob: edit changes a freshly saved blob in place, and check looks at the engine that
// loaded it.
struct TailCase {
    const char* name;
    std::function<void(Bytes&)> edit;
    std::function<void(const Seen&)> check;
};

TEST(StateBlob, EachTaggedRecordFallsBackOnItsOwn) {
    // Each flag set to true demands the defaults of one record. A false flag checks nothing, so a
    // case that needs a neighbouring record to survive tests that itself, as the GRV1 case does
    // with Aggro 0.8 and speed 2.
    const auto defaults = [](const Seen& d, bool groove, bool aggro, bool shaping, bool flair) {
        if (groove) {
            EXPECT_EQ(d.pattern.id, -1);
            EXPECT_TRUE(d.withSong);
        }
        if (aggro) {
            EXPECT_EQ(d.kit.aggro, 0.5f);
        }
        if (shaping) {
            EXPECT_EQ(d.speed, 1);
            EXPECT_EQ(d.swing, 99.0f);
            EXPECT_EQ(d.feel, 99.0f);
        }
        if (flair) expectSameFlair(d.flair, Flair());
    };
    auto source = shapedEngine();
    // The source plays groove 0 while an engine without one reports -1, so a kept groove and a
    // dropped one can be told apart.
    const int32_t grooveId = seen(*source)->pattern.id;
    const TailCase cases[] = {
        {"only a GRV1 record after the kit",
         [](Bytes& b) { b.resize(kTail + 12); },
         [&](const Seen& d) {
             EXPECT_EQ(d.pattern.id, grooveId);
             EXPECT_FALSE(d.withSong);
             defaults(d, false, true, true, true);
             // Deriving the FX states again on a copy must change nothing, which shows that the
             // loaded kit already holds the derived ones.
             Kit derived = d.kit;
             derived.deriveFx();
             test::expectSameKit(d.kit, derived);  // FX states derived, Mix selected
         }},
        {"only the kit record", [](Bytes& b) { b.resize(kTail); },
         [&](const Seen& d) { defaults(d, true, true, true, true); }},
        {"GRV1 tag differs", [](Bytes& b) { b[kTail] = 'X'; },
         [&](const Seen& d) {
             // A wrong tag costs the groove and withSong, yet the records behind it are still
             // found, so their positions do not depend on the first tag being right.
             defaults(d, true, false, false, false);
             EXPECT_EQ(d.kit.aggro, 0.8f);
             EXPECT_EQ(d.speed, 2);
         }},
        {"Aggro 1.5", [](Bytes& b) { test::setF32(b, kTail + 16, 1.5f); },
         [&](const Seen& d) { defaults(d, false, true, false, false); }},
        {"NaN Aggro", [](Bytes& b) { test::setF32(b, kTail + 16, std::numeric_limits<float>::quiet_NaN()); },
         [&](const Seen& d) { defaults(d, false, true, false, false); }},
        {"GRC1 speed 3 still takes FLR1", [](Bytes& b) { test::setU32(b, kTail + 24, 3); },
         [&](const Seen& d) {
             // The bad speed also discards the swing and feel of its record, though both were in
             // range, while the flair record behind it is read as usual.
             defaults(d, false, false, true, false);
             EXPECT_EQ(d.flair.parts[Flair::Fills].howOften, 8);
             EXPECT_EQ(d.flair.seed, -7);
         }},
        {"negative swing", [](Bytes& b) { test::setF32(b, kTail + 28, -0.1f); },
         [&](const Seen& d) { defaults(d, false, false, true, false); }},
        {"Fills howLong 0 loads every flair default", [](Bytes& b) { test::setU32(b, kTail + 40 + 12, 0); },
         [&](const Seen& d) {
             // Offset 40 + 12 is the second value of the first part: eight bytes come ahead of the
             // parts, then howOften takes four. One value out of range drops the whole flair, seed
             // and switch included.
             defaults(d, false, false, false, true);
             EXPECT_EQ(d.speed, 2);
         }},
        {"Pauses amount 1.01", [](Bytes& b) { test::setF32(b, kTail + 40 + 8 + 3 * 16 + 12, 1.01f); },
         [&](const Seen& d) { defaults(d, false, false, false, true); }},
        {"Hits where 3", [](Bytes& b) { test::setU32(b, kTail + 40 + 8 + 2 * 16 + 8, 3); },
         [&](const Seen& d) { defaults(d, false, false, false, true); }},
        {"FLR1 tag differs", [](Bytes& b) { b[kTail + 36] = 'f'; },
         [&](const Seen& d) { defaults(d, false, false, false, true); }},
        {"FX record cut keeps the derived states", [](Bytes& b) { b.resize(b.size() - 1); },
         [&](const Seen& d) {
             // Losing one byte makes the FX record incomplete, so the selection is 2, which is
             // Mix, as for a blob that has no FX record. The speed shows that the earlier records
             // were still taken.
             EXPECT_EQ(d.kit.fx, 2.0f);
             EXPECT_EQ(d.speed, 2);
         }},
    };
    for (const TailCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Blob and engine are new for each case, so neither an edit nor a loaded value carries
        // over to the next.
        Bytes blob = saveState(*source);
        c.edit(blob);
        auto engine = std::make_unique<Drums>();
        // A damaged tail does not make the load fail. It reports success as long as the kit record
        // can be read.
        ASSERT_TRUE(loadState(*engine, blob.data(), blob.size()));
        const auto target = seen(*engine);
        EXPECT_TRUE(test::kitIsValid(target->kit));
        c.check(*target);
    }
}

TEST(StateBlob, UnreadableKitRecordLeavesTheEngineUntouched) {
    auto source = shapedEngine();
    Bytes blob = saveState(*source);
    // The second byte belongs to the kit record, and damage there refuses the whole blob, tail
    // included.
    blob[1] = 'X';
    auto engine = shapedEngine();
    // The engine has the same shape as the source, so equal kits alone would not rule out a load.
    // The serial and this switch would, since a successful load raises one and clears the other.
    engine->setOwnPlay(true);
    const auto before = seen(*engine);
    EXPECT_FALSE(loadState(*engine, blob.data(), blob.size()));
    EXPECT_FALSE(loadState(*engine, nullptr, 0));
    const auto after = seen(*engine);
    test::expectSameKit(after->kit, before->kit);
    EXPECT_EQ(after->serial, before->serial);
    EXPECT_TRUE(after->ownPlay);
    EXPECT_EQ(after->speed, 2);
}

}  // namespace
}  // namespace qv
