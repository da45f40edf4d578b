// The state blob: round trips through the engine and each tagged record validated on its own.
#include <gtest/gtest.h>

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
constexpr size_t kTail = kKitRecordBytes;  // where the tagged records start in a written blob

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
    kit.aggro = 0.8f;
    drums->kit = kit;
    drums->speed = 2;
    drums->swingSetting = 0.2f;
    drums->feelSetting = 1.1f;
    drums->flair.on = 1;
    drums->flair.seed = -7;
    drums->flair.parts[Flair::Fills] = {8, 1, 0, 1};
    drums->flair.parts[Flair::Pauses] = {3, 16, 1, 0};
    rebuildPattern(*drums, 0);  // "House Main"
    drums->withSong = false;
    return drums;
}

TEST(StateBlob, RoundTripRestoresKitAggroGrooveShapingAndFlair) {
    auto source = shapedEngine();
    const Bytes blob = saveState(*source);
    ASSERT_EQ(blob.size(), kStateBlobBytes);
    EXPECT_EQ(0, std::memcmp(blob.data() + kTail, "GRV1", 4));
    EXPECT_EQ(0, std::memcmp(blob.data() + kTail + 112, "FXS1", 4));

    auto target = std::make_unique<Drums>();
    target->ownPlay = true;
    const int serial = target->kitSerial.load();
    ASSERT_TRUE(loadState(*target, blob.data(), blob.size()));
    test::expectSameKit(target->kit, source->kit);
    EXPECT_EQ(target->kit.aggro, 0.8f);
    EXPECT_EQ(target->pattern.id, 0);
    EXPECT_EQ(target->pattern.style, 0);
    EXPECT_GT(target->pattern.count, 0);
    EXPECT_EQ(target->pattern.count, source->pattern.count);  // rebuilt with the same shaping and flair
    EXPECT_EQ(target->speed, 2);
    EXPECT_EQ(target->swingSetting, 0.2f);
    EXPECT_EQ(target->feelSetting, 1.1f);
    expectSameFlair(target->flair, source->flair);
    EXPECT_FALSE(target->withSong.load());
    EXPECT_FALSE(target->ownPlay.load());
    EXPECT_EQ(target->kitSerial.load(), serial + 1);
}

TEST(StateBlob, EveryFactoryKitSurvives) {
    auto source = std::make_unique<Drums>();
    auto target = std::make_unique<Drums>();
    for (int i = 0; i < kFactoryKitCount; ++i) {
        SCOPED_TRACE(i);
        source->kit = factoryKit(i);
        const Bytes blob = saveState(*source);
        ASSERT_TRUE(loadState(*target, blob.data(), blob.size()));
        test::expectSameKit(target->kit, source->kit);
    }
}

struct TailCase {
    const char* name;
    std::function<void(Bytes&)> edit;
    std::function<void(const Drums&)> check;
};

TEST(StateBlob, EachTaggedRecordFallsBackOnItsOwn) {
    const auto defaults = [](const Drums& d, bool groove, bool aggro, bool shaping, bool flair) {
        if (groove) {
            EXPECT_EQ(d.pattern.id, -1);
            EXPECT_TRUE(d.withSong.load());
        }
        if (aggro) {
            EXPECT_EQ(d.kit.aggro, 0.5f);
        }
        if (shaping) {
            EXPECT_EQ(d.speed, 1);
            EXPECT_EQ(d.swingSetting, 99.0f);
            EXPECT_EQ(d.feelSetting, 99.0f);
        }
        if (flair) expectSameFlair(d.flair, Flair());
    };
    auto source = shapedEngine();
    const int32_t grooveId = source->pattern.id;
    const TailCase cases[] = {
        {"only a GRV1 record after the kit",
         [](Bytes& b) { b.resize(kTail + 12); },
         [&](const Drums& d) {
             EXPECT_EQ(d.pattern.id, grooveId);
             EXPECT_FALSE(d.withSong.load());
             defaults(d, false, true, true, true);
             Kit derived = d.kit;
             derived.deriveFx();
             test::expectSameKit(d.kit, derived);  // FX states derived, Mix selected
         }},
        {"only the kit record", [](Bytes& b) { b.resize(kTail); },
         [&](const Drums& d) { defaults(d, true, true, true, true); }},
        {"GRV1 tag differs", [](Bytes& b) { b[kTail] = 'X'; },
         [&](const Drums& d) {
             defaults(d, true, false, false, false);
             EXPECT_EQ(d.kit.aggro, 0.8f);
             EXPECT_EQ(d.speed, 2);
         }},
        {"Aggro 1.5", [](Bytes& b) { test::setF32(b, kTail + 16, 1.5f); },
         [&](const Drums& d) { defaults(d, false, true, false, false); }},
        {"NaN Aggro", [](Bytes& b) { test::setF32(b, kTail + 16, std::numeric_limits<float>::quiet_NaN()); },
         [&](const Drums& d) { defaults(d, false, true, false, false); }},
        {"GRC1 speed 3 still takes FLR1", [](Bytes& b) { test::setU32(b, kTail + 24, 3); },
         [&](const Drums& d) {
             defaults(d, false, false, true, false);
             EXPECT_EQ(d.flair.parts[Flair::Fills].howOften, 8);
             EXPECT_EQ(d.flair.seed, -7);
         }},
        {"negative swing", [](Bytes& b) { test::setF32(b, kTail + 28, -0.1f); },
         [&](const Drums& d) { defaults(d, false, false, true, false); }},
        {"Fills howLong 0 loads every flair default", [](Bytes& b) { test::setU32(b, kTail + 40 + 12, 0); },
         [&](const Drums& d) {
             defaults(d, false, false, false, true);
             EXPECT_EQ(d.speed, 2);
         }},
        {"Pauses amount 1.01", [](Bytes& b) { test::setF32(b, kTail + 40 + 8 + 3 * 16 + 12, 1.01f); },
         [&](const Drums& d) { defaults(d, false, false, false, true); }},
        {"Hits where 3", [](Bytes& b) { test::setU32(b, kTail + 40 + 8 + 2 * 16 + 8, 3); },
         [&](const Drums& d) { defaults(d, false, false, false, true); }},
        {"FLR1 tag differs", [](Bytes& b) { b[kTail + 36] = 'f'; },
         [&](const Drums& d) { defaults(d, false, false, false, true); }},
        {"FX record cut keeps the derived states", [](Bytes& b) { b.resize(b.size() - 1); },
         [&](const Drums& d) {
             EXPECT_EQ(d.kit.fx, 2.0f);
             EXPECT_EQ(d.speed, 2);
         }},
    };
    for (const TailCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes blob = saveState(*source);
        c.edit(blob);
        auto target = std::make_unique<Drums>();
        ASSERT_TRUE(loadState(*target, blob.data(), blob.size()));
        EXPECT_TRUE(test::kitIsValid(target->kit));
        c.check(*target);
    }
}

TEST(StateBlob, UnreadableKitRecordLeavesTheEngineUntouched) {
    auto source = shapedEngine();
    Bytes blob = saveState(*source);
    blob[1] = 'X';
    auto target = shapedEngine();
    target->ownPlay = true;
    const Kit before = target->kit;
    const int serial = target->kitSerial.load();
    EXPECT_FALSE(loadState(*target, blob.data(), blob.size()));
    EXPECT_FALSE(loadState(*target, nullptr, 0));
    test::expectSameKit(target->kit, before);
    EXPECT_EQ(target->kitSerial.load(), serial);
    EXPECT_TRUE(target->ownPlay.load());
    EXPECT_EQ(target->speed, 2);
}

}  // namespace
}  // namespace qv
