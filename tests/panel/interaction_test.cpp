// Driving the panel with window events: knob drags, resets, typed values, pads, swaps, wheel, buttons, menus.
#include <cmath>
#include <mutex>

#include "kit/factory_kits.h"
#include "kit/params.h"
#include "panel_fixture.h"
#include "tests/engine/drums_probe.h"

namespace qv::paneltest {
namespace {

using Target = DrumPanelImpl::Target;

// The velocity of the last note event posted into the engine's ring, or -1 when none was.
float lastPostedVelocity(Drums& engine, uint32_t since) {
    // The caller notes eventsWritten before its action and passes it as since, so older events do
    // not count. The result -1 cannot be mistaken for a velocity, as those run from 0 to 1.
    const std::vector<int32_t> posted = DrumsProbe::postedEvents(engine, since);
    if (posted.empty()) return -1;
    // The low 16 bits carry the velocity as a share of 65535; 16384 there reads as about 0.25. The
    // upper bits are masked off.
    return static_cast<float>(static_cast<uint32_t>(posted.back()) & 0xFFFF) / 65535;
}

TEST_F(PanelTest, KnobDragChangesItsFieldAndTheHostSeesOneGesture) {
    const int volume = ctlOf(Target::Pad, PadField::Level);  // host parameter 16: pad A1's Level
    ASSERT_GE(volume, 0);
    const float start = panel->positionOf(volume, kit().pads[0].fx[PadField::Level]);
    down(cx(volume), cy(volume));
    // The pointer goes up in eight moves of 5 units, and the host must see one edit for each. The
    // press and the release add only the begin and the end.
    for (int dy = 5; dy <= 40; dy += 5) move(cx(volume), cy(volume) - dy);
    up();
    // A drag works on the knob's position from 0 to 1, not on the value: 40 of 170 units add about
    // 0.235, and valueAt turns the result into the field's value. The host is sent the position
    // itself.
    const float expected = panel->valueAt(volume, start + 40 / 170.0f);
    EXPECT_NEAR(kit().pads[0].fx[PadField::Level], expected, 1e-4);
    ASSERT_GE(host.calls.size(), 3u);
    EXPECT_EQ(host.calls.front().kind, HostCall::Begin);
    EXPECT_EQ(host.calls.front().index, 16);
    EXPECT_EQ(host.calls.back().kind, HostCall::End);
    EXPECT_EQ(host.calls.back().index, 16);
    const auto edits = host.of(HostCall::Edit);
    EXPECT_EQ(edits.size(), 8u);
    for (const HostCall& e : edits) EXPECT_EQ(e.index, 16);
    EXPECT_NEAR(edits.back().value, start + 40 / 170.0f, 1e-3);
    EXPECT_EQ(host.count(HostCall::State), 0) << "the host learns of a parameter through the edit";
}

TEST_F(PanelTest, DragTravelCoversTheRangeIn170UnitsOrSixTimesThatWithShift) {
    const int body = ctlOf(Target::Quick, LayerField::Body);
    struct Case {
        float dy;
        bool shift;
        float value;
    };
    // The plain drags divide by 170, so 85 units give 0.5. With Shift the divisor is 1020: 510
    // units give 0.5 and 170 give one sixth. The last case drags down from 0 and stays at 0.
    for (const Case c : {Case{170, false, 1}, Case{85, false, 0.5f}, Case{1020, true, 1}, Case{510, true, 0.5f},
                         Case{170, true, 1.0f / 6}, Case{-50, false, 0}}) {
        // A drag adds to the value it starts from, so the field goes back to 0 before each case.
        setLayer(0, 0, LayerField::Body, 0);
        drag(body, c.dy, c.shift);
        EXPECT_NEAR(kit().pads[0].layers[0][LayerField::Body], c.value, 1e-4) << c.dy << " shift " << c.shift;
    }
    showTab(box::TabSound);
    const int model = ctlOf(Target::Layer, LayerField::Model);  // ten steps: 19.2 units for the range
    setLayer(0, 0, LayerField::Model, 0);
    // Half of the 19.2 units, so half of the ten steps.
    drag(model, 9.6f);
    EXPECT_EQ(kit().pads[0].layers[0][LayerField::Model], 5);
    showTab(box::TabPad);
    const int note = ctlOf(Target::Pad, PadField::Note);  // 127 steps: about 1.5 units for the range
    // Comes to about 1.51 units, one whole range. Starting from note 60 that would pass the top,
    // so the note stops at 127.
    drag(note, 3.2f / 127 * 60);
    EXPECT_EQ(kit().pads[0].fx[PadField::Note], 127);
}

TEST_F(PanelTest, DoubleClickResetsToTheDefault) {
    showTab(box::TabPad);
    selectPad(16);  // B1
    const int note = ctlOf(Target::Pad, PadField::Note);
    setPad(16, PadField::Note, 40);
    // The last flag makes the press a double click; the one before it stands for Ctrl.
    down(cx(note), cy(note), false, false, true);
    up();
    // The default note depends on the pad's place, 60 plus its index: pad 16 goes back to 76, not
    // to a value shared by all pads.
    EXPECT_EQ(kit().pads[16].fx[PadField::Note], 76);

    selectPad(0);
    const int cutoff = ctlOf(Target::Pad, PadField::Cutoff);
    setPad(0, PadField::Cutoff, 300);
    host.calls.clear();
    down(cx(cutoff), cy(cutoff), false, false, true);
    up();
    EXPECT_NEAR(kit().pads[0].fx[PadField::Cutoff], 18000, 1);
    const auto edits = host.of(HostCall::Edit);
    ASSERT_EQ(edits.size(), 1u);
    // The parameters of pad A1 start at 16, where Level is, and Cutoff comes four places later.
    EXPECT_EQ(edits[0].index, 16 + 4);
    // Cutoff has a logarithmic scale from 20 to 20000. The default of 18000 is 900 times the
    // bottom and the top is 1000 times the bottom, which puts the position at about 0.985.
    EXPECT_NEAR(edits[0].value, std::log(900.0f) / std::log(1000.0f), 1e-5);
}

TEST_F(PanelTest, CtrlClickTypesAValue) {
    showTab(box::TabPad);
    const int cutoff = ctlOf(Target::Pad, PadField::Cutoff);
    down(cx(cutoff), cy(cutoff), false, true);
    up();
    ASSERT_TRUE(window().typing());
    ASSERT_EQ(window().record().typing.size(), 1u);
    // The field opens with the text the knob shows, so confirming at once starts from the current
    // value.
    EXPECT_EQ(window().record().typing[0].text, panel->valueText(cutoff));
    window().finishTyping(L"2k", true);
    EXPECT_FALSE(window().typing());
    EXPECT_NEAR(kit().pads[0].fx[PadField::Cutoff], 2000, 0.5);

    // Nonsense leaves the value alone or clamps it; nothing becomes NaN.
    struct Case {
        const wchar_t* text;
        bool accepted;
        float value;
    };
    // Text without a usable number keeps 2000, and so does a valid 500 when the field is
    // cancelled. Numbers out of range go to the nearer end, 20 or 20000; 1e40 is even beyond what
    // a float can hold. A unit after the number does no harm.
    for (const Case c : {Case{L"abc", true, 2000}, Case{L"nan", true, 2000}, Case{L"", true, 2000},
                         Case{L"-nan", true, 2000}, Case{L"500", false, 2000}, Case{L"1e40", true, 20000},
                         Case{L"-1e40", true, 20}, Case{L"inf", true, 20000}, Case{L"750 Hz", true, 750}}) {
        // Set again for each case, so that a kept value cannot be confused with one typed in the
        // case before.
        setPad(0, PadField::Cutoff, 2000);
        down(cx(cutoff), cy(cutoff), false, true);
        window().finishTyping(c.text, c.accepted);
        const float v = kit().pads[0].fx[PadField::Cutoff];
        EXPECT_FALSE(std::isnan(v)) << std::wstring(c.text).size();
        EXPECT_NEAR(v, c.value, 0.5) << "typed " << c.accepted;
    }
}

TEST_F(PanelTest, TypedVelocityRangeIsCountedIn127ths) {
    showTab(box::TabSound);
    const int high = ctlOf(Target::Layer, LayerField::VelHigh), low = ctlOf(Target::Layer, LayerField::VelLow);
    down(cx(high), cy(high), false, true);
    window().finishTyping(L"64", true);
    // The field stores a share of 1 while the user types MIDI steps: 64 becomes 64 / 127, about
    // 0.504.
    EXPECT_FLOAT_EQ(kit().pads[0].layers[0][LayerField::VelHigh], 64.0f / 127);
    down(cx(high), cy(high), false, true);
    window().finishTyping(L"lots", true);
    EXPECT_FLOAT_EQ(kit().pads[0].layers[0][LayerField::VelHigh], 64.0f / 127);
    // Vel low can never pass Vel high.
    down(cx(low), cy(low), false, true);
    window().finishTyping(L"100", true);
    // 100 would be about 0.787, above the high end of 0.504 typed earlier in this test, so the low
    // end stops at 0.504. The high end has to be set first for this case to mean anything.
    EXPECT_FLOAT_EQ(kit().pads[0].layers[0][LayerField::VelLow], 64.0f / 127);
}

TEST_F(PanelTest, CtrlClickOnSteppedFieldsAndSwitchesOpensNoField) {
    showTab(box::TabSound);
    for (int f : {LayerField::Model, LayerField::NoiseType}) {
        const int c = ctlOf(Target::Layer, f);
        down(cx(c), cy(c), false, true);
        up();
    }
    showTab(box::TabMaster);
    const int limiter = ctlOf(Target::Master, MasterField::Limiter);
    const float before = kit().master[MasterField::Limiter];
    down(cx(limiter), cy(limiter), false, true);
    up();
    // The record runs from the start of the test, so this one check covers both stepped knobs and
    // the switch. It has to come before the Ctrl double click below, which does open a field.
    EXPECT_TRUE(window().record().typing.empty());
    EXPECT_NE(kit().master[MasterField::Limiter], before) << "a click on a switch flips it";
    // A double click with Ctrl types instead of resetting.
    showTab(box::TabPad);
    const int level = ctlOf(Target::Pad, PadField::Level);
    down(cx(level), cy(level), false, true, true);
    EXPECT_EQ(window().record().typing.size(), 1u);
}

TEST_F(PanelTest, ASwitchFlipsAsOneGesture) {
    showTab(box::TabMaster);
    const int limiter = ctlOf(Target::Master, MasterField::Limiter);
    // Fixes the starting side, so the first click must lead to 0 whatever the kit holds.
    setMaster(MasterField::Limiter, 1);
    click(cx(limiter), cy(limiter));
    EXPECT_EQ(kit().master[MasterField::Limiter], 0);
    // A switch has no drag to wait for: the begin, a single edit with the new value and the end
    // all come from one click.
    ASSERT_EQ(host.calls.size(), 3u);
    EXPECT_EQ(host.calls[0].kind, HostCall::Begin);
    EXPECT_EQ(host.calls[1].kind, HostCall::Edit);
    EXPECT_EQ(host.calls[1].value, 0);
    EXPECT_EQ(host.calls[2].kind, HostCall::End);
    click(cx(limiter), cy(limiter));
    EXPECT_EQ(kit().master[MasterField::Limiter], 1);
}

TEST_F(PanelTest, HigherOnAPadPlaysHarder) {
    Drums& engine = *host.engine;
    const Box a1 = padBox(0);
    struct Case {
        float below;
        float velocity;
    };
    float peaks[2] = {};
    int n = 0;
    // The velocity is 1.15 minus the share of the pad's height below its top edge, held between
    // 0.25 and 1. On a pad 108 units high, 16 down would give 1.002 and becomes 1, and 100 down
    // would give 0.224 and becomes 0.25.
    for (const Case c : {Case{16, 1.0f}, Case{100, 0.25f}}) {
        // Clears what the previous case left behind. Without this its hit could pass for the new
        // one in the mask or in the measured peak.
        DrumsProbe::flushNow(engine);
        engine.takeHitMask();
        const uint32_t since = DrumsProbe::eventsWritten(engine);
        click(a1.x + 54, a1.y + c.below);
        EXPECT_NEAR(lastPostedVelocity(engine, since), c.velocity, 1e-4) << c.below;
        EXPECT_EQ(panel->flash[0], 1) << "the pad lights";
        // The click only posts an event. The engine plays it while rendering, so the hit mask is
        // read after this line.
        peaks[n++] = render(4096);
        EXPECT_TRUE(engine.hitMask() & 1u) << "the engine played pad A1";
    }
    EXPECT_GT(peaks[0], 1.5f * peaks[1]) << "a hit at the top is louder";
    // The middle of the pad falls in between, linearly.
    const uint32_t since = DrumsProbe::eventsWritten(engine);
    click(a1.x + 54, a1.y + 54);
    EXPECT_NEAR(lastPostedVelocity(engine, since), 1.15f - 0.5f, 1e-4);
}

TEST_F(PanelTest, AnEmptyPadIsSelectedButNotPlayed) {
    Drums& engine = *host.engine;
    pressBox(box::BankA + 3);  // bank D is empty in House
    const uint32_t since = DrumsProbe::eventsWritten(engine);
    click(padBox(5).x + 50, padBox(5).y + 20);
    // The click lands on place 5 of the bank shown, and bank D starts at pad 48. The selection and
    // the flash use the index over all banks, here 53.
    EXPECT_EQ(panel->selectedPad, 48 + 5);
    EXPECT_EQ(DrumsProbe::eventsWritten(engine), since);
    EXPECT_EQ(panel->flash[48 + 5], 0);
}

TEST_F(PanelTest, DraggingAPadOntoAnotherSwapsThemAndEachPlaceKeepsItsNote) {
    const Box a1 = padBox(0), a2 = padBox(1), a5 = padBox(4);
    down(a1.x + 50, a1.y + 50);
    // A press turns into a drag once the pointer has gone far enough. These 20 units are enough,
    // while the 5 across and 3 down at the end of this test are not.
    move(a1.x + 70, a1.y + 50);
    move(a2.x + 50, a2.y + 50);
    // The target is known while the button is still held, and the release acts on it. Afterwards
    // it is back at -1, so the next press starts without one.
    EXPECT_EQ(panel->dropPad, 1);
    EXPECT_EQ(window().record().cursor, PanelWindow::OpenHand);
    up();
    EXPECT_STREQ(kit().pads[0].name, "Side Stick");
    EXPECT_STREQ(kit().pads[1].name, "Kick");
    EXPECT_EQ(kit().pads[0].fx[PadField::Note], 60);
    EXPECT_EQ(kit().pads[1].fx[PadField::Note], 61);
    EXPECT_EQ(kit().pads[1].layers[0][LayerField::Model], 0) << "the kick's sound moved with it";
    // The selection follows the dragged sound to its new place instead of staying on A1.
    EXPECT_EQ(panel->selectedPad, 1);
    EXPECT_EQ(host.count(HostCall::KitChanged), 1);
    EXPECT_GE(host.count(HostCall::State), 1);
    EXPECT_EQ(panel->dropPad, -1);
    EXPECT_EQ(window().record().cursor, PanelWindow::Arrow);

    // A1 (now Side Stick) onto A5 (Snare 2, note 64).
    down(a1.x + 50, a1.y + 50);
    move(a5.x + 50, a5.y + 50);
    up();
    EXPECT_STREQ(kit().pads[4].name, "Side Stick");
    EXPECT_EQ(kit().pads[0].fx[PadField::Note], 60);
    EXPECT_EQ(kit().pads[4].fx[PadField::Note], 64);

    // A press that hardly moves swaps nothing.
    down(a1.x + 50, a1.y + 50);
    move(a1.x + 55, a1.y + 53);
    up();
    EXPECT_STREQ(kit().pads[0].name, "Snare 2");
}

TEST_F(PanelTest, TheWheelStepsAKnob) {
    const int body = ctlOf(Target::Quick, LayerField::Body);
    setLayer(0, 0, LayerField::Body, 0.5f);
    // One notch is 0.02 of the range and with Shift a fifth of that: 0.5 goes to 0.52, back by
    // 0.004 to 0.516, then three notches down to 0.456. Each result is the start of the next step.
    wheel(cx(body), cy(body), 1);
    EXPECT_NEAR(kit().pads[0].layers[0][LayerField::Body], 0.52f, 1e-5);
    wheel(cx(body), cy(body), -1, true);
    EXPECT_NEAR(kit().pads[0].layers[0][LayerField::Body], 0.516f, 1e-5);
    wheel(cx(body), cy(body), -3);
    EXPECT_NEAR(kit().pads[0].layers[0][LayerField::Body], 0.456f, 1e-5);

    showTab(box::TabPad);
    const int note = ctlOf(Target::Pad, PadField::Note), level = ctlOf(Target::Pad, PadField::Level);
    wheel(cx(note), cy(note), 1);
    EXPECT_EQ(kit().pads[0].fx[PadField::Note], 61) << "one notch is one step";
    host.calls.clear();
    wheel(cx(level), cy(level), 1);
    // A notch has no press or release around it, so the wheel sends the begin and the end itself.
    // A notch over nothing must add no call.
    ASSERT_EQ(host.calls.size(), 3u);
    EXPECT_EQ(host.calls[0].kind, HostCall::Begin);
    EXPECT_EQ(host.calls[2].kind, HostCall::End);
    wheel(1, 1, 1);  // over nothing
    EXPECT_EQ(host.calls.size(), 3u);
}

TEST_F(PanelTest, QuickKnobsMoveEverySwitchedOnLayerAlike) {
    selectPad(13);  // Crash: layers 1 and 2 on
    setLayer(13, 0, LayerField::Drive, 0.2f);
    setLayer(13, 1, LayerField::Drive, 0.9f);
    setLayer(13, 2, LayerField::Drive, 0.1f);  // off: untouched
    const int dirt = ctlOf(Target::Quick, LayerField::Drive);
    host.calls.clear();
    // 17 of 170 units add 0.1 to each layer's own value: 0.2 becomes 0.3 and 0.9 becomes 1. The
    // layers keep their distance until one reaches an end.
    drag(dirt, 17);
    const Pad crash = kit().pads[13];
    EXPECT_NEAR(crash.layers[0][LayerField::Drive], 0.3f, 1e-5);
    EXPECT_NEAR(crash.layers[1][LayerField::Drive], 1.0f, 1e-5) << "clamped at the top";
    EXPECT_FLOAT_EQ(crash.layers[2][LayerField::Drive], 0.1f);
    EXPECT_GE(host.count(HostCall::State), 1) << "a direct edit tells the host the state changed";
}

TEST_F(PanelTest, RightClickOffersResetAndTyping) {
    showTab(box::TabPad);
    const int delay = ctlOf(Target::Pad, PadField::Delay), note = ctlOf(Target::Pad, PadField::Note);
    setPad(0, PadField::Delay, 0.7f);
    // The scripted window takes its answer from this queue, so the pick has to be there before the
    // right click opens the menu.
    window().script().menus.push_back(MenuPick::byLabel(L"Reset to default"));
    right(cx(delay), cy(delay));
    ASSERT_EQ(window().record().menus.size(), 1u);
    const auto& items = window().record().menus[0].items;
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].text, L"Reset to default");
    EXPECT_EQ(items[1].text, L"Type a value");
    EXPECT_FALSE(items[1].disabled);
    EXPECT_EQ(kit().pads[0].fx[PadField::Delay], 0);
    // The menu's position is in view points.
    EXPECT_EQ(window().record().menus[0].x, static_cast<int>(cx(delay)));

    window().script().menus.push_back(MenuPick::byId(2));
    right(cx(note), cy(note));
    // Id 2 is the entry for typing. The same scripted pick opens a field on Delay below, so the
    // difference comes from the control and not from the script.
    EXPECT_TRUE(window().record().menus[1].items[1].disabled) << "a stepped field is not typed";
    EXPECT_FALSE(window().typing());

    window().script().menus.push_back(MenuPick::byId(2));
    right(cx(delay), cy(delay));
    EXPECT_TRUE(window().typing());
    window().finishTyping(L"25", true);
    // Delay is typed in percent and stored as a share of 1.
    EXPECT_NEAR(kit().pads[0].fx[PadField::Delay], 0.25f, 1e-6);
}

TEST_F(PanelTest, RightClickOnAHostParameterShowsTheHostsMenuWhenItHasOne) {
    showTab(box::TabPad);
    const int level = ctlOf(Target::Pad, PadField::Level), delay = ctlOf(Target::Pad, PadField::Delay);
    host.offersMenu = true;
    right(cx(level), cy(level));
    ASSERT_EQ(host.count(HostCall::Menu), 1);
    EXPECT_EQ(host.of(HostCall::Menu)[0].index, 16);
    // The host's menu is recorded in the same list as the panel's, so a count of one shows that
    // the panel did not open its own as well.
    ASSERT_EQ(window().record().menus.size(), 1u);
    EXPECT_EQ(window().record().menus[0].items[0].text, L"Automate") << "the host's menu, not the panel's";
    right(cx(delay), cy(delay));  // no host parameter: the panel's own menu
    EXPECT_EQ(host.count(HostCall::Menu), 1);
    EXPECT_EQ(window().record().menus.back().items[0].text, L"Reset to default");
}

TEST_F(PanelTest, BankAndTabButtons) {
    selectPad(3);
    pressBox(box::BankA + 1);
    EXPECT_EQ(panel->bank, 1);
    EXPECT_EQ(panel->selectedPad, 16 + 3) << "the same place in the other bank";
    struct Case {
        int box, tab;
        size_t controls;
    };
    // The last number is how many controls the tab lays out, and it has to change along with the
    // tab. Flair has none because its settings are boxes.
    for (const Case c : {Case{box::TabSound, DrumPanelImpl::SoundTab, 22}, Case{box::TabPad, DrumPanelImpl::PadTab, 20},
                         Case{box::TabMaster, DrumPanelImpl::MasterTab, 16}, Case{box::TabFlair, DrumPanelImpl::FlairTab, 0},
                         Case{box::TabQuick, DrumPanelImpl::QuickTab, 15}}) {
        pressBox(c.box);
        EXPECT_EQ(panel->tab, c.tab);
        EXPECT_EQ(panel->ctls.size(), c.controls);
    }
}

TEST_F(PanelTest, LayerButtonsAndSwitchingALayerOnAnEmptyPad) {
    pressBox(box::BankA + 2);
    selectPad(32 + 4);  // C5, empty
    showTab(box::TabSound);
    pressBox(box::Layer1 + 2);
    EXPECT_EQ(panel->selectedLayer, 2);
    // A leftover value on a layer that is off. It makes the switch visible: if the layer were only
    // turned on, 900 would remain instead of the default 55.
    setLayer(36, 2, LayerField::Tune, 900);
    host.calls.clear();
    pressBox(box::LayerOn);
    // The name counts from 1 within the bank: pad 36 is place 4 of bank C, so it becomes Pad 5.
    EXPECT_STREQ(kit().pads[36].name, "Pad 5");
    EXPECT_EQ(kit().pads[36].layers[2][LayerField::On], 1);
    EXPECT_EQ(kit().pads[36].layers[2][LayerField::Tune], 55) << "a new layer starts from the defaults";
    EXPECT_EQ(host.count(HostCall::State), 1);
    pressBox(box::LayerOn);
    EXPECT_EQ(kit().pads[36].layers[2][LayerField::On], 0);
    EXPECT_STREQ(kit().pads[36].name, "Pad 5") << "switching off keeps the name";
}

TEST_F(PanelTest, MuteSoloAndFxStateButtons) {
    pressBox(box::Mute);
    EXPECT_EQ(kit().pads[0].fx[PadField::Mute], 1);
    pressBox(box::Solo);
    pressBox(box::Mute);
    EXPECT_EQ(kit().pads[0].fx[PadField::Mute], 0);
    EXPECT_EQ(kit().pads[0].fx[PadField::Solo], 1);
    // One notice for each of the three presses, whether it switches on or off.
    EXPECT_EQ(host.count(HostCall::State), 3);
    host.calls.clear();
    pressBox(box::FxDry + 3);  // Big
    EXPECT_EQ(kit().fxState(), 3);
    const auto edits = host.of(HostCall::Edit);
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0].index, kFxParam);
    // The highest state, 3, reaches the host as 1.0, the top of the parameter's range.
    EXPECT_FLOAT_EQ(edits[0].value, 1.0f);
    host.calls.clear();
    pressBox(box::FxDry + 3);  // already Big: nothing for the host
    EXPECT_TRUE(host.calls.empty());
    showTab(box::TabPad);
    const size_t before = host.calls.size();
    pressBox(box::FxDry);  // not shown on PAD: the click lands on nothing
    EXPECT_EQ(host.calls.size(), before);
}

TEST_F(PanelTest, KitArrowsStepThroughTheFactoryKitsInDisplayOrder) {
    pressBox(box::NextKit);
    EXPECT_STREQ(kit().name, kFactoryKits[stepKit(0, 1)].name);
    EXPECT_EQ(host.count(HostCall::KitChanged), 1);
    pressBox(box::PrevKit);
    // The first step back returns to the starting kit, the second goes on to the one before it.
    pressBox(box::PrevKit);
    EXPECT_STREQ(kit().name, kFactoryKits[stepKit(0, -1)].name);
    // Display order is not number order: kits 20 to 22 stand between 11 and 12, and 19 is the
    // last, so stepping on from it leads to 0. An index of -1, which is no kit, also leads to 0.
    EXPECT_EQ(stepKit(11, 1), 20);
    EXPECT_EQ(stepKit(22, 1), 12);
    EXPECT_EQ(stepKit(19, 1), 0);
    EXPECT_EQ(stepKit(0, -1), 19);
    EXPECT_EQ(stepKit(-1, 1), 0);
}

TEST_F(PanelTest, RenamingAPadKeepsLeadingSpacesAndDropsTrailingOnes) {
    pressBox(box::PadName);
    ASSERT_TRUE(window().typing());
    EXPECT_EQ(window().record().typing[0].text, L"Kick");
    window().finishTyping(L"  Big Kick  ", true);
    EXPECT_STREQ(kit().pads[0].name, "  Big Kick");
    // Naming an empty pad gives it a sound to start from.
    pressBox(box::BankA + 3);
    selectPad(48);
    pressBox(box::PadName);
    window().finishTyping(L"\u00DCber long name that does not fit", true);
    // The limit counts UTF-8 bytes, not characters: the first letter takes two, and the name is
    // cut at 23 bytes in all. The literal is split after \x9C because the b and e that follow are
    // hex digits and would be read as part of the escape.
    EXPECT_EQ(std::string(kit().pads[48].name), "\xC3\x9C" "ber long name that do");
    EXPECT_EQ(kit().pads[48].layers[0][LayerField::On], 1);
    // Escape changes nothing; a click elsewhere confirms.
    pressBox(box::PadName);
    window().finishTyping(L"Gone", false);
    EXPECT_EQ(std::string(kit().pads[48].name).substr(0, 4), "\xC3\x9C" "be");
    pressBox(box::PadName);
    ASSERT_TRUE(window().typing());
    // A spot away from the name field. The window's field and the panel's own typing state both
    // have to end, so both are checked.
    click(5, 5);
    EXPECT_FALSE(window().typing()) << "a click elsewhere confirms the field";
    EXPECT_EQ(panel->typing, DrumPanelImpl::Typing::None);
}

TEST_F(PanelTest, HoverSetsTheCursorAndTheHint) {
    const int volume = ctlOf(Target::Pad, PadField::Level);
    move(cx(volume), cy(volume));
    EXPECT_EQ(panel->hover, volume);
    EXPECT_EQ(window().record().cursor, PanelWindow::PointingHand);
    move(padBox(2).x + 5, padBox(2).y + 5);
    // One number covers whatever can lie under the pointer: a control by its plain index, pads,
    // the wave and boxes from their own constants, and -1 for nothing.
    EXPECT_EQ(panel->hover, kHoverPad + 2);
    EXPECT_EQ(window().record().cursor, PanelWindow::Arrow);
    move(panel->boxes[box::Wave].x + 20, panel->boxes[box::Wave].y + 20);
    EXPECT_EQ(panel->hover, kHoverWave);
    EXPECT_EQ(window().record().cursor, PanelWindow::OpenHand);
    move(panel->boxes[box::Undo].x + 5, panel->boxes[box::Undo].y + 5);
    EXPECT_EQ(panel->hover, kHoverBox + box::Undo);
    EXPECT_EQ(panel->hintText(), L"Undo: takes back the last change to the kit, fifty steps deep.");
    panel->onLeave();
    EXPECT_EQ(panel->hover, -1);
}

}  // namespace
}  // namespace qv::paneltest
