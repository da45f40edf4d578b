// The 30 Hz poll: undo steps from any change, fifty deep; redraw areas of host changes and kit switches; the waveform.
#include <cstring>
#include <functional>
#include <memory>

#include "kit/factory_kits.h"
#include "kit/params.h"
#include "library/kit_record.h"
#include "panel_fixture.h"
#include "tests/engine/drums_probe.h"

namespace qv::paneltest {
namespace {

using Target = DrumPanelImpl::Target;

class UndoTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        // Six polls make one check of the undo watch. If no snapshot results, the fatal assertion
        // keeps the test body from running on a false premise.
        window().tick(6);  // the first check takes the reference snapshot
        ASSERT_FALSE(panel->snapshot.empty());
    }
    // Two checks of the undo watch.
    void settle() { window().tick(12); }
    // Gives a kit as bytes for exact comparison. The aggro value is appended separately, so a
    // change of it counts whether or not the saved form contains it.
    std::vector<unsigned char> bytes() {
        const Kit live = kit();
        std::vector<unsigned char> out = saveKitBytes(live);
        const auto* raw = reinterpret_cast<const unsigned char*>(&live.aggro);
        out.insert(out.end(), raw, raw + sizeof(float));
        return out;
    }
};

TEST_F(UndoTest, FiftyStepsAreKeptAndTheOldestGoesFirst) {
    // Each round makes one step, holding the kit as it was before that change: round 2 stores
    // Level -1 and round 51 stores -50. The step of round 1, with the original level, is the one
    // pushed out.
    for (int n = 1; n <= 51; ++n) {
        setPad(0, PadField::Level, static_cast<float>(-n));
        settle();
    }
    ASSERT_EQ(panel->undoStack.size(), 50u);
    EXPECT_EQ(panel->undoStack.front().pads[0].fx[PadField::Level], -1) << "the kit before change 1 was dropped";
    EXPECT_EQ(panel->undoStack.back().pads[0].fx[PadField::Level], -50);
    pressBox(box::Undo);
    EXPECT_EQ(kit().pads[0].fx[PadField::Level], -50);
    EXPECT_EQ(panel->redoStack.size(), 1u);
    // Any new change empties the redo stack.
    setMaster(MasterField::Tape, 0.77f);
    // The redo stack is emptied when the watch commits the change, so the two checks have to pass
    // first.
    settle();
    EXPECT_TRUE(panel->redoStack.empty());
}

TEST_F(UndoTest, HostChangesBecomeOneStepAfterTwoChecks) {
    const std::vector<unsigned char> house = bytes();
    // Each pad has six parameters, starting at index 16, so pad 3 begins at 16 + 18 = 34.
    host.engine->set(16 + 6 * 3, 0.2f);  // automation of pad A4's Level
    window().tick(6);
    EXPECT_TRUE(panel->undoStack.empty()) << "one check: it may still be moving";
    window().tick(6);
    EXPECT_EQ(panel->undoStack.size(), 1u);
    const std::vector<unsigned char> automated = bytes();

    const auto techno = std::make_unique<Kit>(factoryKit(1));  // a program change
    // Follows a committed step, so the switch becomes a second one, and undoing goes back through
    // the automated kit to the original.
    switchKit(*host.engine, *techno);
    settle();
    EXPECT_EQ(panel->undoStack.size(), 2u);
    pressBox(box::Undo);
    EXPECT_EQ(bytes(), automated);
    pressBox(box::Undo);
    EXPECT_EQ(bytes(), house);
    pressBox(box::Undo);  // nothing left: nothing happens
    EXPECT_EQ(bytes(), house);
    EXPECT_EQ(panel->redoStack.size(), 2u);
}

TEST_F(UndoTest, UndoAndRedoRestoreTheKitBytesExactly) {
    const std::vector<unsigned char> before = bytes();
    // Four edits of different kinds, a name, a layer switch and two parameters, fall between the
    // same two checks and so have to end up in one step.
    setPadName(2, "Renamed");
    setLayer(9, 1, LayerField::On, 1);
    host.engine->set(kAggroParam, 0.9f);
    host.engine->set(kFxParam, 1.0f);
    settle();
    ASSERT_EQ(panel->undoStack.size(), 1u);
    const std::vector<unsigned char> after = bytes();
    ASSERT_NE(after, before);
    // Cleared so that the counts below cover only what Undo itself reports to the host.
    host.calls.clear();
    pressBox(box::Undo);
    EXPECT_EQ(bytes(), before);
    EXPECT_EQ(host.count(HostCall::KitChanged), 1);
    EXPECT_EQ(host.count(HostCall::State), 1);
    // Undo changed the live kit, and these checks would take that for a new edit unless the
    // watch's reference had moved along with it.
    settle();
    EXPECT_TRUE(panel->undoStack.empty()) << "undoing makes no step of its own";
    pressBox(box::Redo);
    EXPECT_EQ(bytes(), after);
    settle();
    EXPECT_EQ(panel->undoStack.size(), 1u);
    EXPECT_TRUE(panel->redoStack.empty());
}

TEST_F(UndoTest, AKnobDragOverManyPollsIsOneStep) {
    const int body = ctlOf(Target::Quick, LayerField::Body);
    const float original = kit().pads[0].layers[0][LayerField::Body];
    down(cx(body), cy(body));
    for (int i = 1; i <= 10; ++i) {
        move(cx(body), cy(body) + 5.0f * i);
        // Seven polls are more than one check, so a watch that ignored the held knob would have
        // had ten chances to record steps in mid-drag.
        window().tick(7);
    }
    up();
    EXPECT_TRUE(panel->undoStack.empty()) << "the watch waits while a knob is held";
    settle();
    ASSERT_EQ(panel->undoStack.size(), 1u);
    // The step holds the value from before the drag, not one of the ten in between.
    EXPECT_EQ(panel->undoStack[0].pads[0].layers[0][LayerField::Body], original);
}

TEST_F(UndoTest, AChangeTakenBackBeforeTheSecondCheckMakesNoStep) {
    const float level = kit().pads[0].fx[PadField::Level];
    setPad(0, PadField::Level, level - 6);
    // This check sees the changed level and the next sees the old one again, so there is no
    // difference left to commit.
    window().tick(6);
    setPad(0, PadField::Level, level);
    window().tick(6);
    settle();
    EXPECT_TRUE(panel->undoStack.empty());
}

TEST_F(UndoTest, UndoRightAfterAnEditFirstCommitsThatEdit) {
    const std::vector<unsigned char> before = bytes();
    setPad(0, PadField::Tune, 7);
    // The edit isn't on the undo stack yet, so Undo has to commit it before stepping back.
    // Otherwise the stack would be empty, and Redo could not bring Tune 7 back.
    window().tick(1);  // younger than two checks
    pressBox(box::Undo);
    EXPECT_EQ(bytes(), before);
    pressBox(box::Redo);
    EXPECT_EQ(kit().pads[0].fx[PadField::Tune], 7);
}

class DamageTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        // Replaces the panel's time source, so the wait before a waveform is rendered depends on
        // the test's clock and not on how fast the test runs.
        panel->now = [this] { return clock; };
        // Lets the first waveform and the undo watch finish, then paints, so that redraws recorded
        // after this point come from the test itself.
        window().tick(12);
        window().paint();
        seen = window().record().redraws.size();
    }
    // Returns the redraws since the last call and moves the mark forward, so each area is reported
    // once.
    std::vector<Area> newAreas() {
        const auto& all = window().record().redraws;
        std::vector<Area> out(all.begin() + static_cast<long>(seen), all.end());
        seen = all.size();
        return out;
    }
    // Damage reaches 3 units past a box on each side: 50 by 50 at (100, 100) becomes 56 by 56 at
    // (97, 97), before conversion to device pixels.
    Area expectedArea(const Box& b) { return panel->device({b.x - 3, b.y - 3, b.w + 6, b.h + 6}); }
    uint32_t clock = 100000;
    size_t seen = 0;
};

bool sameArea(const Area& a, const Area& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

TEST_F(DamageTest, AHostChangeOfOneKnobRedrawsOnlyThatKnob) {
    const int volume = ctlOf(Target::Pad, PadField::Level);
    // Index 16 is the Level of the first pad, which is selected, so its knob is on show and has to
    // follow.
    host.engine->set(16, 0.9f);
    window().tick();
    const std::vector<Area> areas = newAreas();
    ASSERT_EQ(areas.size(), 1u);
    EXPECT_TRUE(sameArea(areas[0], expectedArea(panel->ctls[volume].cell)));
    window().paintDamage();
    EXPECT_TRUE(sameArea(window().lastPainted(), areas[0]));
    EXPECT_TRUE(panel->undoStack.empty()) << "no undo step until the value rested for two checks";
    // The pad's sound changed: its waveform follows at the next poll.
    window().tick();
    const std::vector<Area> next = newAreas();
    ASSERT_EQ(next.size(), 1u);
    EXPECT_TRUE(sameArea(next[0], expectedArea(panel->boxes[box::Wave])));
}

TEST_F(DamageTest, AMasterChangeOnAnotherTabRedrawsNothing) {
    // The knob for this field isn't on the tab shown after opening, so the new value has nothing
    // to redraw.
    host.engine->set(MasterField::Tape, 0.8f);
    window().tick();
    EXPECT_TRUE(newAreas().empty());
}

TEST_F(DamageTest, AKitSwitchRepaintsEverything) {
    const auto jazz = std::make_unique<Kit>(factoryKit(13));
    switchKit(*host.engine, *jazz);
    window().tick();
    const std::vector<Area> areas = newAreas();
    ASSERT_FALSE(areas.empty());
    // Only the last area has to be the whole panel; smaller ones may have been requested earlier
    // in the same poll.
    EXPECT_TRUE(sameArea(areas.back(), {0, 0, panelWidth(), panelHeight()}));
    EXPECT_TRUE(panel->fullRepaint);
    window().paintDamage();
    EXPECT_TRUE(sameArea(window().lastPainted(), {0, 0, panelWidth(), panelHeight()}));
    EXPECT_FALSE(panel->fullRepaint);
}

TEST_F(DamageTest, DamageIsMergedWhenThatIsCheaper) {
    struct Case {
        std::vector<Box> entries;
        size_t kept;       // entries left; 0 with full for a full repaint
        bool full;
    };
    std::vector<Box> scatteredSmall, scatteredWide;
    // The small set spans 250 by 190 units, little enough to merge into one box. The wide set
    // spans 970 by 670, so its bounding box would be nearly the whole panel.
    for (int i = 0; i < 7; ++i) {
        scatteredSmall.push_back({100.0f + 40 * i, 100.0f + 30 * i, 10, 10});
        scatteredWide.push_back({10.0f + 160 * i, 10.0f + 110 * i, 10, 10});
    }
    const Case cases[] = {
        {{{100, 100, 50, 50}, {140, 100, 50, 50}}, 1, false},  // overlapping: their bounding box
        {{{0, 0, 10, 10}, {500, 500, 10, 10}}, 2, false},       // far apart: kept
        {scatteredSmall, 1, false},                              // seven: one box over 60 % would be too much
        {scatteredWide, 0, true},
        {{{0, 0, 600, 708}, {500, 0, 540, 708}}, 0, true},     // covering more than 85 %
    };
    for (const Case& c : cases) {
        // Reset for each case, because a case that ends in a full repaint leaves the flag set for
        // the next.
        panel->fullRepaint = false;
        panel->damage = c.entries;
        panel->tidyDamage();
        EXPECT_EQ(panel->fullRepaint, c.full) << c.entries.size();
        EXPECT_EQ(panel->damage.size(), c.kept) << c.entries.size();
    }
    panel->fullRepaint = false;
    panel->damage = {{100, 100, 50, 50}, {140, 100, 50, 50}};
    panel->tidyDamage();
    // The boxes run from 100 to 150 and from 140 to 190, so the merged one is 90 wide, not the 100
    // that adding the widths would give.
    EXPECT_FLOAT_EQ(panel->damage[0].w, 90);
}

TEST_F(DamageTest, TheWaveformIsRenderedOnceEditsHaveRested) {
    // The wave keeps two values per column, hence twice kWaveColumns.
    ASSERT_EQ(panel->wave.size(), 2u * kWaveColumns) << "the first poll rendered the selected pad";
    EXPECT_GT(panel->waveSeconds, 0.05f);
    float peak = 0;
    for (float v : panel->wave) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.01f);
    const int length = ctlOf(Target::Pad, PadField::Decay);
    const float seconds = panel->waveSeconds;
    down(cx(length), cy(length));
    move(cx(length), cy(length) - 60);
    up();
    // The edit was made at the old clock value, so this poll comes 100 ms after it and the next
    // one 150 ms after, on either side of the limit.
    clock += 100;
    window().tick();
    EXPECT_TRUE(panel->waveDirty) << "still within 141 ms of the edit";
    clock += 50;
    window().tick();
    EXPECT_FALSE(panel->waveDirty);
    EXPECT_GT(panel->waveSeconds, seconds) << "a longer pad renders a longer hit";
    // An empty pad has no waveform.
    pressBox(box::BankA + 3);
    // The clock isn't moved here: a change of selection shows at the next poll and doesn't wait as
    // an edit does.
    window().tick();
    EXPECT_TRUE(panel->wave.empty());
}

}  // namespace
}  // namespace qv::paneltest

namespace qv::paneltest {
namespace {

// Pixels that differ by more than a rounding step between two pictures of the same size.
int differingPixels(const Picture& a, const Picture& b) {
    int n = 0;
    for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i) {
        const Gdiplus::Color x = a.pixels[i], y = b.pixels[i];
        // The comparison binds more loosely than the sums, so each pixel adds 0 or 1. Three
        // channels off by 2 make 6 and still count as equal.
        n += std::abs(x.red - y.red) + std::abs(x.green - y.green) + std::abs(x.blue - y.blue) > 6;
    }
    return n;
}

class PartialPaintTest : public PanelTest, public ::testing::WithParamInterface<float> {
protected:
    void SetUp() override {
        // Has to come before the base SetUp, which opens the panel at this scale.
        scale = GetParam();
        PanelTest::SetUp();
    }
};

TEST_P(PartialPaintTest, RepaintingOnlyTheDamageGivesTheSamePictureAsAFullPaint) {
    window().tick(2);
    // A partial paint leaves the rest of the picture alone, so it needs a complete one to start
    // from.
    window().paint();
    const int volume = ctlOf(Target::Pad, PadField::Level);
    // The steps run in this order and build on each other. The volume index belongs to the tab
    // shown at the start, so it is used only before the first tab change.
    const std::function<void()> steps[] = {
        [&] { move(cx(volume), cy(volume)); },                       // hover a knob
        [&] { drag(volume, 30); },                                   // turn it
        [&] { host.engine->set(16 + 2, 0.8f), window().tick(); },   // the host moves another
        [&] { hit(5), window().tick(3); },                           // a pad flashes
        [&] { move(padBox(9).x + 10, padBox(9).y + 10); },          // hover a pad
        [&] { click(padBox(9).x + 50, padBox(9).y + 100); },        // select it
        [&] { window().tick(12); },                                  // flash fades, waveform, undo step
        [&] { DrumsProbe::setMeters(*host.engine, {0.5f, 0.2f, 1.0f}), window().tick(); },
        [&] { pressBox(box::TabSound); },
        [&] { pressBox(box::Layer1 + 1); },
        [&] { pressBox(box::TabFlair); },
        [&] { pressBox(box::FlairFirst + 6); },
        [&] { pressBox(box::TabQuick); },
        [&] { pressBox(box::FxDry + 1); },
    };
    int n = 0;
    for (const auto& step : steps) {
        step();
        window().paintDamage();
        // Taken before the full paint redraws the window. That paint is also the starting picture
        // for the next step, so a fault is reported at the step that caused it.
        const Picture partial = window().picture();
        window().paint();
        EXPECT_EQ(differingPixels(partial, window().picture()), 0) << "after step " << n;
        ++n;
    }
}

// At 1.25 a box edge can fall between pixels, such as 97 at 121.25, which tests how damage areas
// are rounded.
INSTANTIATE_TEST_SUITE_P(Scales, PartialPaintTest, ::testing::Values(1.0f, 1.25f, 2.0f));

}  // namespace
}  // namespace qv::paneltest
