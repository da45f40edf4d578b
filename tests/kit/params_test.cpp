// Knob mapping, host integers, parameter names, value texts and typed-value parsing.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kit/params.h"

namespace qv {
namespace {

const SoundField& master(int f) { return kMasterFields[f]; }
const SoundField& pad(int f) { return kPadFields[f]; }
const SoundField& layer(int f) { return kSoundFields[f]; }

// Formats one value through formatField and returns it as a std::string, so the expectations
// compare whole texts. The string is built before the local buffer goes out of scope.
std::string field(const SoundField& row, float value) {
    char text[64];
    formatField(row, value, text, sizeof text);
    return text;
}

std::string param(int index, float value) {
    char text[64];
    formatParam(index, value, text, sizeof text);
    return text;
}

TEST(KnobMapping, LinearLogAndSteppedRows) {
    // Level runs from -60 to 12, so position 0.5 gives -60 + 72 * 0.5 = -24. Cutoff is
    // logarithmic: halfway between 20 and 20000 lies the geometric mean, sqrt(20 * 20000) =
    // 632.4555. Positions outside 0..1 land on the nearest end.
    struct Case {
        const SoundField* row;
        float position;
        float expected;
    } cases[] = {
        {&pad(PadField::Level), 0.5f, -24},
        {&pad(PadField::Level), -1, -60},
        {&pad(PadField::Level), 2, 12},
        {&pad(PadField::Cutoff), 0, 20},
        {&pad(PadField::Cutoff), 1, 20000},
        {&pad(PadField::Cutoff), 0.5f, 632.4555f},
        {&master(MasterField::DelayTime), 0.5f, 4},  // 3.5 steps round away from zero
        {&master(MasterField::DelayTime), 0.49f, 3},
        {&kFxField, 0.5f, 2},
        {&pad(PadField::Note), 1, 127},
        {&layer(LayerField::Model), 0.04f, 0},
        {&layer(LayerField::Model), 0.05f, 1},  // 0.5 of a step rounds up
    };
    // The tolerance is 0.001 for expected values up to 1 in size and a thousandth of the value
    // above that, so 20000 may be off by 20 and -24 by 0.024.
    for (const Case& c : cases)
        EXPECT_NEAR(knobToValue(*c.row, c.position), c.expected, 1e-3f * std::max(1.0f, std::fabs(c.expected)))
            << c.row->name << " at " << c.position;
    // NaN has no nearest end, so the row's minimum is the agreed result.
    EXPECT_EQ(knobToValue(pad(PadField::Level), NAN), -60);
}

TEST(KnobMapping, ValueToKnobInvertsAndClamps) {
    for (const SoundField& row : kPadFields) {
        // A stepped row maps a whole span of positions to one value, so the position can't be
        // recovered from it.
        if (row.steps != 0) continue;
        for (float position : {0.0f, 0.25f, 0.5f, 0.9f, 1.0f})
            EXPECT_NEAR(valueToKnob(row, knobToValue(row, position)), position, 1e-5f) << row.name;
    }
    // Values outside the row's range give exactly 1 or 0, hence the exact comparison; a value
    // below zero has no logarithm and must be caught before the log mapping.
    EXPECT_EQ(valueToKnob(pad(PadField::Cutoff), 1e9f), 1);
    EXPECT_EQ(valueToKnob(pad(PadField::Cutoff), -5), 0);
}

TEST(KnobMapping, HostIntegerRunsTo65536) {
    const SoundField& cutoff = pad(PadField::Cutoff);
    EXPECT_EQ(knobToHost(valueToKnob(cutoff, 20000)), 65536);
    EXPECT_EQ(knobToHost(valueToKnob(cutoff, 20)), 0);
    // 632.46 is the rounded geometric mean of the range, so it lands at half of 65536, with a
    // margin of 2 for float error.
    EXPECT_NEAR(knobToHost(valueToKnob(cutoff, 632.46f)), 32768, 2);
    EXPECT_EQ(knobToHost(1.7f), 65536);
    // NaN must be caught before the conversion, because casting it to an integer is undefined.
    EXPECT_EQ(knobToHost(NAN), 0);
    EXPECT_FLOAT_EQ(hostToKnob(32768), 0.5f);
    // A host value above 65536 is limited to the knob's end instead of giving a position above 1.
    EXPECT_FLOAT_EQ(hostToKnob(70000), 1);
}

TEST(ParamNames, EveryIndexIsNamed) {
    // Pad parameters follow the 16 master ones, six to a pad: index 126 is 16 + 18 * 6 + 2, the
    // third knob of the nineteenth pad, B3. The last pad starts at 16 + 63 * 6 = 394, and Aggro
    // and FX come right after it.
    EXPECT_EQ(paramName(0), "Volume");
    EXPECT_EQ(paramName(15), "Velocity");
    EXPECT_EQ(paramName(16), "Pad A1 Level");
    EXPECT_EQ(paramName(21), "Pad A1 Reverb");
    EXPECT_EQ(paramName(126), "Pad B3 Tune");
    EXPECT_EQ(paramName(394), "Pad D16 Level");
    EXPECT_EQ(paramName(399), "Pad D16 Reverb");
    EXPECT_EQ(paramName(400), "Aggro");
    EXPECT_EQ(paramName(401), "FX");
    for (int i = 0; i < kParamCount; ++i) EXPECT_FALSE(paramName(i).empty()) << i;
}

TEST(ValueTexts, FieldUnits) {
    // The unit is chosen from the value and not from the rounded text: 999.6 stays in Hz and
    // prints as 1000 Hz, while 1000 switches to kHz. In the same way 0.9996 s prints as 1000 ms.
    struct Case {
        const SoundField* row;
        float value;
        const char* text;
    } cases[] = {
        {&pad(PadField::Level), -60, "Off"},
        {&pad(PadField::Level), -59.995f, "Off"},
        {&pad(PadField::Level), -59.9f, "-59.9 dB"},
        {&pad(PadField::Level), 3, "+3.0 dB"},
        {&pad(PadField::Cutoff), 999.6f, "1000 Hz"},
        {&pad(PadField::Cutoff), 1000, "1.00 kHz"},
        {&layer(LayerField::Decay), 0.9996f, "1000 ms"},
        {&layer(LayerField::Decay), 1, "1.00 s"},
        {&layer(LayerField::Tone), 0.5f, "50 %"},
        {&layer(LayerField::Pitch), 24, "+24.0 st"},
        {&pad(PadField::Decay), 1.5f, "x1.50"},
        {&layer(LayerField::Level), 1.25f, "1.25"},
    };
    for (const Case& c : cases) EXPECT_EQ(field(*c.row, c.value), c.text) << c.row->name;
}

TEST(ValueTexts, HostParameters) {
    EXPECT_EQ(param(MasterField::DelayTime, 4), "1/4 T");
    // A choice beyond the last step shows the last name.
    EXPECT_EQ(param(MasterField::DelayTime, 99), "1/2");
    EXPECT_EQ(param(MasterField::DelayPingPong, 1), "On");
    EXPECT_EQ(param(MasterField::Limiter, 0), "Off");
    EXPECT_EQ(param(kAggroParam, 0.5f), "50");
    // The FX value is rounded to a whole state first, 2.6 to 3, and then limited to the known
    // states, so -1 reads as the first.
    EXPECT_EQ(param(kFxParam, 2.6f), "Big");
    EXPECT_EQ(param(kFxParam, -1), "Dry");
    // Index 17 is the second knob of pad A1. 0.004 is under half a percent and rounds to the
    // centre.
    EXPECT_EQ(param(17, 0.004f), "Centre");
    EXPECT_EQ(param(17, -0.25f), "25% left");
    EXPECT_EQ(param(17, 1), "100% right");
    EXPECT_EQ(param(16, -60), "Off");
    EXPECT_EQ(param(20, 18000), "18.00 kHz");
}

TEST(ValueTexts, ResultFollowsSnprintf) {
    char tiny[4];
    // The result is the length of the whole text, "18.00 kHz", as with snprintf, so a caller can
    // detect a cut by comparing it with the buffer size. The four bytes hold three characters and
    // the terminator.
    EXPECT_EQ(formatField(pad(PadField::Cutoff), 18000, tiny, sizeof tiny), 9);
    EXPECT_STREQ(tiny, "18.");
}

TEST(ParseField, TypedValues) {
    // A number without a unit is taken in the unit the field shows: "2" for a decay is 2 s, "50"
    // for Tone is 50 % and becomes 0.5. Results outside the range are limited, so "150" gives 1.
    struct Case {
        const SoundField* row;
        const char* text;
        float expected;
    } cases[] = {
        {&pad(PadField::Cutoff), "2k", 2000},
        {&pad(PadField::Cutoff), "1.5 kHz", 1500},
        {&pad(PadField::Cutoff), "99999", 20000},
        {&layer(LayerField::Decay), "250 ms", 0.25f},
        {&layer(LayerField::Decay), "2", 2},
        {&layer(LayerField::Tone), "50", 0.5f},
        {&layer(LayerField::Tone), "50 %", 0.5f},
        {&layer(LayerField::Tone), "150", 1},
        {&pad(PadField::Level), "-3.5 dB", -3.5f},
    };
    for (const Case& c : cases) {
        // None of the cases expects -1234, so a parse that reports success without storing a value
        // fails the check below.
        float value = -1234;
        EXPECT_TRUE(parseField(*c.row, c.text, value)) << c.text;
        EXPECT_NEAR(value, c.expected, 1e-4f * std::max(1.0f, c.expected)) << c.text;
    }
}

TEST(ParseField, RejectsTextWithoutNumberAndLeavesValue) {
    // "nan" and "-nan" are listed because strtof and its relatives accept them as numbers; they
    // must be refused like plain words.
    for (const char* text : {"", "abc", "k50", "nan", "-nan"}) {
        float value = 7;
        EXPECT_FALSE(parseField(pad(PadField::Cutoff), text, value)) << text;
        EXPECT_EQ(value, 7);
    }
}

}  // namespace
}  // namespace qv
