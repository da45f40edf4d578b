// The panel model and its texts: tab layouts, bindings, defaults, labels, value texts, hints, names.
#include <cmath>

#include "kit/params.h"
#include "panel_fixture.h"

namespace qv::paneltest {
namespace {

using Target = DrumPanelImpl::Target;

// The order of ctls is fixed here: 0 to 6 are the pad knobs, 7 is Aggro and 8 to 14 are the layer
// knobs. Other tests look controls up with ctlOf, whose result belongs to the tab on show and has
// to be fetched again after showTab.
TEST_F(PanelTest, NewPanelShowsQuickWithSevenPadKnobsAggroAndSevenLayerKnobs) {
    EXPECT_EQ(panel->tab, DrumPanelImpl::QuickTab);
    // Stops the test on a wrong count, since the lines below index up to 14.
    ASSERT_EQ(panel->ctls.size(), 15u);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(panel->ctls[i].target, Target::Pad) << i;
    EXPECT_EQ(panel->ctls[7].target, Target::Aggro);
    for (int i = 8; i < 15; ++i) EXPECT_EQ(panel->ctls[i].target, Target::Quick) << i;
    // AGGRO sits under the first row, centred on it.
    const Box& first = panel->ctls[0].hit;
    const Box& last = panel->ctls[6].hit;
    const Box& aggro = panel->ctls[7].hit;
    // The row's middle lies halfway between the left edge of its first knob and the right edge of
    // its last.
    EXPECT_FLOAT_EQ(aggro.x + aggro.w / 2, (first.x + last.x + last.w) / 2);
    EXPECT_GT(aggro.y, first.y + first.h);
    EXPECT_EQ(panel->ctls[8].hit.y, 294);
    EXPECT_EQ(panel->selectedPad, 0);
    EXPECT_EQ(panel->bank, 0);
}

TEST_F(PanelTest, TabLayoutsPlaceEveryControlOnItsGrid) {
    showTab(box::TabSound);
    ASSERT_EQ(panel->ctls.size(), 22u);  // 21 entries, the velocity range as two boxes
    const int low = ctlOf(Target::Layer, LayerField::VelLow), high = ctlOf(Target::Layer, LayerField::VelHigh);
    // Both indices go straight into ctls below, so a control that was not found must end the test
    // here.
    ASSERT_GE(low, 0);
    ASSERT_GE(high, 0);
    EXPECT_EQ(panel->ctls[low].style, 2);
    EXPECT_EQ(panel->ctls[high].style, 2);
    EXPECT_LT(panel->ctls[low].hit.y, panel->ctls[high].hit.y) << "Vel low above Vel high";
    // The two boxes share one cell of the grid and split its height, so cell is equal while hit
    // differs.
    EXPECT_EQ(panel->ctls[low].cell.x, panel->ctls[high].cell.x);
    EXPECT_EQ(panel->valueText(low), L"0");
    // The field is stored from 0 to 1 and shown as a MIDI strength: the stored 1 reads 127.
    EXPECT_EQ(panel->valueText(high), L"127");
    EXPECT_EQ(panel->ctls[ctlOf(Target::Layer, LayerField::Model)].style, 0) << "ten steps: a knob";

    showTab(box::TabPad);
    EXPECT_EQ(panel->ctls.size(), 20u);
    showTab(box::TabMaster);
    ASSERT_EQ(panel->ctls.size(), 16u);
    // Three empty cells end the first row, two the second.
    auto occupied = [&](float x, float y) {
        for (const auto& c : panel->ctls)
            if (c.cell.contains(x + 1, y + 1)) return true;
        return false;
    };
    // Columns are 75 wide from x = 495, so the seventh starts at 945. Four, five and seven filled
    // cells make up the 16 controls counted above.
    for (int col = 0; col < 7; ++col) {
        EXPECT_EQ(occupied(495 + 75 * col, 140), col < 4) << "row 1 column " << col;
        EXPECT_EQ(occupied(495 + 75 * col, 290), col < 5) << "row 2 column " << col;
        EXPECT_TRUE(occupied(495 + 75 * col, 440)) << "row 3 column " << col;
    }
    EXPECT_EQ(panel->ctls[ctlOf(Target::Master, MasterField::Limiter)].style, 1) << "a switch";
    showTab(box::TabFlair);
    // This tab keeps nothing in ctls, so ctlOf has nothing to find on it.
    EXPECT_TRUE(panel->ctls.empty());
}

TEST_F(PanelTest, HostParametersOfControls) {
    showTab(box::TabPad);
    // Parameter numbers follow the selected pad. Sixteen numbers come before the pads and each pad
    // takes six, so pad 5 starts at 16 + 5 * 6 = 46 with Level and ends at 51 with Reverb.
    selectPad(5);
    struct Case {
        int field, param;
    };
    // A result of -1 means that the host has no parameter for this control, as with Delay and
    // Note.
    for (const Case c : {Case{PadField::Level, 16 + 30}, Case{PadField::Pan, 16 + 31}, Case{PadField::Tune, 16 + 32},
                         Case{PadField::Decay, 16 + 33}, Case{PadField::Cutoff, 16 + 34}, Case{PadField::Reverb, 16 + 35},
                         Case{PadField::Delay, -1}, Case{PadField::Note, -1}})
        EXPECT_EQ(panel->paramOf(ctlOf(Target::Pad, c.field)), c.param) << c.field;
    showTab(box::TabMaster);
    EXPECT_EQ(panel->paramOf(ctlOf(Target::Master, MasterField::Volume)), 0);
    EXPECT_EQ(panel->paramOf(ctlOf(Target::Master, MasterField::Velocity)), 15);
    showTab(box::TabQuick);
    EXPECT_EQ(panel->paramOf(ctlOf(Target::Aggro, 0)), kAggroParam);
    EXPECT_EQ(panel->paramOf(ctlOf(Target::Quick, LayerField::Body)), -1);
}

TEST_F(PanelTest, NormalisedPositionsFollowTheRowCurveAndSteps) {
    showTab(box::TabPad);
    const int cutoff = ctlOf(Target::Pad, PadField::Cutoff), note = ctlOf(Target::Pad, PadField::Note);
    const int pan = ctlOf(Target::Pad, PadField::Pan);
    // The cutoff runs on a logarithmic scale that fits 20 to 20000: 18000 / 20 = 900 and 20000 /
    // 20 = 1000, which puts 18000 at about 0.985. The next line goes the opposite way and must
    // land on the same value.
    EXPECT_NEAR(panel->positionOf(cutoff, 18000), std::log(900.0f) / std::log(1000.0f), 1e-6);
    EXPECT_NEAR(panel->valueAt(cutoff, std::log(900.0f) / std::log(1000.0f)), 18000, 0.5);
    // Pan runs from -1 to 1, so its centre sits at half the travel.
    EXPECT_FLOAT_EQ(panel->positionOf(pan, 0), 0.5f);
    EXPECT_FLOAT_EQ(panel->positionOf(pan, 7), 1.0f) << "clamped";
    // NaN fails ordinary comparisons and could slip through a clamp, so it needs a defined
    // position of its own.
    EXPECT_FLOAT_EQ(panel->positionOf(pan, NAN), 0.0f);
    EXPECT_FLOAT_EQ(panel->valueAt(note, 0.5f), 64.0f) << "63.5 rounds away from zero";
    // 0.1 * 127 = 12.7, and a stepped row gives whole numbers.
    EXPECT_FLOAT_EQ(panel->valueAt(note, 0.1f), 13.0f);
}

TEST_F(PanelTest, LabelsOfCharAndSpreadFollowTheLayerModel) {
    showTab(box::TabSound);
    // Fetched once for the whole test: a new model changes what the knobs are called, not which
    // controls there are.
    const int model = ctlOf(Target::Layer, LayerField::Model);
    const int character = ctlOf(Target::Layer, LayerField::Char), spread = ctlOf(Target::Layer, LayerField::Spread);
    EXPECT_EQ(panel->labelOf(character), L"Shape");
    EXPECT_EQ(panel->labelOf(spread), L"Bend");
    // Goes through the control, so the value has to arrive in the selected layer of the selected
    // pad, both 0 here.
    panel->setReal(model, 10);  // Cymbal
    EXPECT_EQ(kit().pads[0].layers[0][LayerField::Model], 10);
    EXPECT_EQ(panel->labelOf(character), L"Wash");
    EXPECT_EQ(panel->labelOf(spread), L"Edge");
    EXPECT_EQ(panel->hintOf(character),
              L"How much the highs swell in after the stick lands: a ride's ping to the left, a crash's wash to the right.");
    EXPECT_EQ(panel->hintOf(spread), L"Where the stick lands: the bell to the left, the edge to the right.");
    // Written into the kit directly, past the control's own range. Label and text have to read it
    // as 10, the last model.
    setLayer(0, 0, LayerField::Model, 99);  // out of range: clamped, never out of the tables
    EXPECT_EQ(panel->labelOf(character), L"Wash");
    EXPECT_EQ(panel->valueText(model), L"Cymbal");
}

TEST_F(PanelTest, ValueTextsOfPadFields) {
    showTab(box::TabPad);
    struct Case {
        int field;
        float value;
        const wchar_t* text;
    };
    // Some rows hold values a knob would not give: a pan of -0.004 is less than half a percent and
    // reads Centre, and filter -3 still gets a name.
    const Case cases[] = {
        {PadField::Pan, -0.004f, L"Centre"}, {PadField::Pan, 0.5f, L"50% right"}, {PadField::Pan, -1, L"100% left"},
        {PadField::Filter, 2, L"Band pass"}, {PadField::Filter, -3, L"Off"},      {PadField::Grit, 9, L"Fold"},
        {PadField::Output, 0, L"Main"},      {PadField::Output, 3, L"Out 3"},     {PadField::Choke, 0, L"Off"},
        {PadField::Choke, 2, L"Group 2"},    {PadField::Note, 60, L"C3"},         {PadField::Note, 61, L"C#3"},
    };
    for (const Case& c : cases) {
        setPad(0, c.field, c.value);
        EXPECT_EQ(panel->valueText(ctlOf(Target::Pad, c.field)), c.text) << c.field << " " << c.value;
    }
    // Set after the table, whose texts are the ones used outside the host. The same stored values
    // now read as a track and two octaves higher.
    host.hx = true;
    setPad(0, PadField::Output, 3);
    EXPECT_EQ(panel->valueText(ctlOf(Target::Pad, PadField::Output)), L"Track +3");
    setPad(0, PadField::Note, 60);
    EXPECT_EQ(panel->valueText(ctlOf(Target::Pad, PadField::Note)), L"C5");
}

// The octave is the note divided by 12, less 2 outside the host. Note 75 = 6 * 12 + 3 is D#, in
// octave 4 outside; note 127 = 10 * 12 + 7 is G, in octave 10 inside.
TEST_F(PanelTest, NoteNamesInsideAndOutsideTheHost) {
    EXPECT_EQ(panel->noteName(60), L"C3");
    EXPECT_EQ(panel->noteName(75), L"D#4");
    EXPECT_EQ(panel->noteName(0), L"C-2");
    host.hx = true;
    EXPECT_EQ(panel->noteName(60), L"C5");
    EXPECT_EQ(panel->noteName(127), L"G10");
}

TEST(PanelText, ToWideDecodesLeniently) {
    struct Case {
        const char* utf8;
        std::wstring wide;
    };
    // Broken sequences keep the bits gathered so far: a lone C3 leaves 3, and E2 80 leaves 2 * 64
    // + 0 = 0x80. The byte that broke a sequence is not swallowed, so the z survives. The
    // four-byte row expects one wchar_t to hold the whole code point.
    const Case cases[] = {
        {"Kick", L"Kick"},
        {"Caf\xC3\xA9", L"Caf\u00E9"},
        {"\xE2\x80\xB9", L"\u2039"},
        {"\xF0\x9F\xA5\x81", std::wstring(1, wchar_t(0x1F941))},
        {"a\x80z", std::wstring(L"a") + wchar_t(0x80) + L"z"},   // stray continuation byte
        {"\xC3z", std::wstring(1, wchar_t(0x03)) + L"z"},        // missing continuation: value so far
        {"\xE2\x80", std::wstring(1, wchar_t(0x2 << 6))},         // cut short at the end
    };
    for (const Case& c : cases) EXPECT_EQ(toWide(c.utf8), c.wide) << c.utf8;
    // A null C string gives empty text instead of being read.
    EXPECT_EQ(toWide(static_cast<const char*>(nullptr)), L"");
    EXPECT_EQ(toUtf8(L"Caf\u00E9 \u2039"), "Caf\xC3\xA9 \xE2\x80\xB9");
}

TEST_F(PanelTest, HintLineExplainsWhatTheMouseIsOver) {
    struct Case {
        int hover;
        const wchar_t* starts;
    };
    // hover is one number for everything under the mouse: a control's index as it is, pads, boxes
    // and the rest from their own offsets, and -1 for nothing. The meter has no hint of its own
    // and falls back to the general one.
    const Case cases[] = {
        {kHoverPad + 3, L"Click a pad to hear and select it: higher up is harder.\nDrag it onto another pad"},
        {kHoverBox + box::Undo, L"Undo: takes back the last change to the kit, fifty steps deep."},
        {kHoverBox + box::BankA + 2, L"Four banks of 16 pads. Bank A plays notes C3 to D#4,\nB, C and D"},
        {kHoverBox + box::FlairFirst + 5, L"How long it lasts: half a beat, a beat, half a bar or the whole bar.\nClick"},
        {kHoverBox + box::FxDry + 1, L"FX states: Dry has no reverb"},
        {kHoverWave, L"The selected pad's hit.\nDrag it out of the window to get it as a WAV file."},
        {kHoverGroove, L"Grooves are drum patterns for every kit.\nClick to pick one."},
        {-1, L"Drag a knob up or down. Shift is finer, a double-click resets.\nCtrl+click types a value. Bank A plays the notes from C3 up."},
        {kHoverBox + box::Meter, L"Drag a knob up or down."},
    };
    for (const Case& c : cases) {
        panel->hover = c.hover;
        const std::wstring text = panel->hintText();
        // Compares only the beginning. A hint shorter than the expected start gives a shorter
        // string and fails.
        EXPECT_EQ(text.substr(0, std::wcslen(c.starts)), c.starts) << c.hover;
    }
    // A knob: caption, value and explanation.
    panel->hover = ctlOf(Target::Pad, PadField::Level);
    EXPECT_EQ(panel->hintText(), L"Volume: " + panel->valueText(panel->hover) + L"\nThe pad's volume.");
    panel->hover = ctlOf(Target::Aggro, 0);
    // Aggro is stored from 0 to 1 and shown in hundredths, so its default of 0.5 reads 50.
    EXPECT_EQ(panel->hintText(), L"Aggro: 50\nThe whole kit: 50 as made, down mellow, up driven and clipped.");
    showTab(box::TabMaster);
    panel->hover = ctlOf(Target::Master, MasterField::ReverbSize);
    EXPECT_EQ(panel->hintText().substr(0, 13), L"Reverb size: ");
    showTab(box::TabSound);
    panel->hover = ctlOf(Target::Layer, LayerField::VelHigh);
    // Either box of the pair is captioned as the range; the last line tells which end it sets.
    EXPECT_EQ(panel->hintText(), L"Vel range: 127\n...up to this strength.");
    panel->hover = 500;  // an index past the controls: the general hint
    EXPECT_EQ(panel->hintText().substr(0, 23), L"Drag a knob up or down.");
}

TEST_F(PanelTest, OutputHintDependsOnTheHost) {
    showTab(box::TabPad);
    const int output = ctlOf(Target::Pad, PadField::Output);
    EXPECT_EQ(panel->hintOf(output), L"The output this pad plays on.");
    host.outs = 1;
    EXPECT_EQ(panel->hintOf(output), L"The app has one output: pads play on Main.");
    // There is still a single output at this point, so the mixer text has to win over the
    // one-output text.
    host.hx = true;
    EXPECT_EQ(panel->hintOf(output), L"The mixer track this pad plays on, counted from the channel's own track.");
}

TEST_F(PanelTest, DefaultsOfEveryTarget) {
    showTab(box::TabPad);
    selectPad(16);
    // The default note depends on the pad: 60 + 16 = 76.
    EXPECT_EQ(panel->defaultOf(ctlOf(Target::Pad, PadField::Note)), 76);
    EXPECT_EQ(panel->defaultOf(ctlOf(Target::Pad, PadField::Cutoff)), 18000);
    EXPECT_EQ(panel->defaultOf(ctlOf(Target::Pad, PadField::Decay)), 1);
    showTab(box::TabSound);
    EXPECT_FLOAT_EQ(panel->defaultOf(ctlOf(Target::Layer, LayerField::Tune)), 55);
    // The stored full strength, which the box shows as 127.
    EXPECT_FLOAT_EQ(panel->defaultOf(ctlOf(Target::Layer, LayerField::VelHigh)), 1);
    showTab(box::TabMaster);
    EXPECT_FLOAT_EQ(panel->defaultOf(ctlOf(Target::Master, MasterField::ReverbDecay)), 1.6f);
    showTab(box::TabQuick);
    EXPECT_FLOAT_EQ(panel->defaultOf(ctlOf(Target::Aggro, 0)), 0.5f);
}

// Runs the panel at 125 % from the moment it opens, unlike the menu test, which changes the size
// of an open panel.
class ScaledPanelTest : public PanelTest {
protected:
    void SetUp() override {
        // Has to be set before the base opens the panel, or the window would be built at the
        // normal size.
        scale = 1.25f;
        PanelTest::SetUp();
    }
};

TEST_F(ScaledPanelTest, ViewIsScaledAndPointerPositionsMapBackToPanelUnits) {
    EXPECT_EQ(panelWidth(), 1300);
    EXPECT_EQ(panelHeight(), 885);
    EXPECT_EQ(window().width(), 1300);
    EXPECT_EQ(window().height(), 885);
    // A press at the knob's centre in view points lands on that knob.
    const int volume = ctlOf(Target::Pad, PadField::Level);
    // cx and cy are in panel units, while onDown takes view points. If the panel did not divide by
    // the scale, the press would land a quarter too far right and down, off the knob.
    panel->onDown(cx(volume) * 1.25f, cy(volume) * 1.25f, false, false, false);
    EXPECT_EQ(panel->dragCtl, volume);
    panel->onUp();
    // Redraw areas are in view points.
    const Area a = panel->device({100, 200, 10, 10});
    EXPECT_EQ(a.x, 125);
    EXPECT_EQ(a.y, 250);
    EXPECT_EQ(a.width, 13);
    EXPECT_EQ(a.height, 13);
}

}  // namespace
}  // namespace qv::paneltest
