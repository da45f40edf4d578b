// Host parameters through the module: names, value texts, get and set, hints, kind flags and tempo events.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "kit/params.h"
#include "plinth_test_host.h"

namespace qv::hosttest {
namespace {

// ProcessEvent takes its value as an int, so the float's bits are copied rather than its number
// converted: 140 travels as the pattern of 140.0f, not as the integer 140. Copying with memcpy
// also carries NaN and infinity through unchanged.
int floatBits(float value) {
    int bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Reads through ProcessParam with flag 2, in index order, so two snapshots can be compared whole
// to show that a call changed nothing.
std::vector<int> allParams(Instance& plugin) {
    std::vector<int> values;
    for (int i = 0; i < kParamCount; ++i) values.push_back(plugin.getParam(i));
    return values;
}

TEST(Params, AllFourHundredTwoNamesAndNothingBeyond) {
    Instance plugin;
    for (int i = 0; i < kParamCount; ++i) EXPECT_EQ(plugin.name(0, i), paramName(i)) << i;
    EXPECT_EQ(plugin.name(0, 0), "Volume");
    EXPECT_EQ(plugin.name(0, 16), "Pad A1 Level");
    // Pad parameters start at 16 and take six indexes per pad. 126 - 16 = 110 = 18 * 6 + 2, which
    // is the third field of pad 18, and pad 18 is B3. The last pad ends at 16 + 64 * 6 - 1 = 399.
    EXPECT_EQ(plugin.name(0, 126), "Pad B3 Tune");
    EXPECT_EQ(plugin.name(0, 399), "Pad D16 Reverb");
    EXPECT_EQ(plugin.name(0, 400), "Aggro");
    EXPECT_EQ(plugin.name(0, 401), "FX");
    for (int index : {402, -1, 100000}) EXPECT_EQ(plugin.name(0, index), "") << index;
    EXPECT_EQ(plugin.name(9, 3), "");  // unknown kinds give an empty text
}

TEST(Params, ValueTextsFollowTheHostScale) {
    Instance plugin;
    struct Case {
        int index;
        int value;
        const char* text;
    };
    const Case cases[] = {
        {20, 32768, "632 Hz"},  {20, 65536, "20.00 kHz"}, {5, 32768, "1/4 T"},    {401, 65536, "Big"},
        {401, 0, "Dry"},        {17, 32768, "Centre"},    {17, 0, "100% left"},   {400, 65536, "100"},
        {400, -100, "0"},       {400, 1000000, "100"},    {16, 0, "Off"},         {0, 65536, "+6.0 dB"},
        {9, 65536, "On"},       {9, 0, "Off"},            {402, 30000, ""},       {-3, 30000, ""},
    };
    // Inputs outside 0 to 65536 are clamped before they are formatted: for parameter 400, -100
    // reads "0" and 1000000 reads "100". Indexes 402 and -3 give an empty text.
    for (const Case& c : cases) EXPECT_EQ(plugin.name(1, c.index, c.value), c.text) << c.index << " at " << c.value;
    // Sweeps the whole table at 40000, about 0.61 of the range, and builds the expected text from
    // the kit functions, so the module has to agree with them for each parameter.
    for (int i = 0; i < kParamCount; ++i) {
        char expected[64];
        formatParam(i, knobToValue(paramField(i), 40000.0f / 65536), expected, sizeof expected);
        EXPECT_EQ(plugin.name(1, i, 40000), expected) << i;
    }
}

TEST(Params, SetAndGetOnTheHostScale) {
    Instance plugin;
    // Drops the calls recorded while the plugin was created, otherwise the check for an empty list
    // at the end of the test would fail.
    plugin.host().clear();
    EXPECT_EQ(plugin->ProcessParam(20, 32768, 1), 32768);
    // Half of the scale gives 632.456, the square root of 20 * 20000, so the knob moves in ratios
    // and not in equal steps of Hz.
    EXPECT_NEAR(plugin.engine().padValue(0, PadField::Cutoff), 632.456f, 0.01f);
    EXPECT_EQ(plugin.getParam(20), 32768);
    // Flags 3 set and return the given value unchanged.
    EXPECT_EQ(plugin->ProcessParam(21, 10000, 3), 10000);
    // The engine keeps the value in its own unit, so the way there and back may round to a
    // neighbouring number.
    EXPECT_NEAR(plugin.getParam(21), 10000, 1);
    // Stepped parameters store the step: Delay time 0.5 is step 4 of 7.
    plugin->ProcessParam(5, 32768, 1);
    EXPECT_EQ(plugin.engine().value(MasterField::DelayTime), 4);
    // 0.5 * 7 = 3.5 rounds to step 4, and 4 / 7 * 65536 reads back as 37449. A stepped parameter
    // therefore need not return the number that was set.
    EXPECT_EQ(plugin.getParam(5), std::lroundf(4.0f / 7 * 65536));
    plugin->ProcessParam(401, 65536, 1);
    EXPECT_EQ(plugin.engine().value(kFxParam), 3);
    EXPECT_EQ(plugin.getParam(401), 65536);
    // Values beyond the scale are clamped.
    plugin->ProcessParam(20, 200000, 1);
    EXPECT_EQ(plugin.getParam(20), 65536);
    plugin->ProcessParam(20, -5, 1);
    EXPECT_EQ(plugin.getParam(20), 0);
    // Parameter sets are not echoed back to the host.
    EXPECT_TRUE(plugin.host().calls().empty());
}

TEST(Params, IndexesBeyondTheTableChangeNothing) {
    Instance plugin;
    const auto before = allParams(plugin);
    // 402 is the first index past the table, and the two integer limits catch index arithmetic
    // that would overflow. The result is 0 here, not the given value, even when the hint flag is
    // added.
    for (int index : {402, 403, -1, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()}) {
        EXPECT_EQ(plugin->ProcessParam(index, 1234, 3), 0) << index;
        EXPECT_EQ(plugin->ProcessParam(index, 1234, 7), 0) << index;
    }
    EXPECT_EQ(allParams(plugin), before);
    // Neither set nor get: the given value comes back and nothing changes.
    EXPECT_EQ(plugin->ProcessParam(20, 777, 0), 777);
    EXPECT_EQ(allParams(plugin), before);
}

TEST(Params, HintFlagShowsNameAndValue) {
    Instance plugin;
    plugin->ProcessParam(20, 32768, 1);
    plugin.host().clear();
    // With flag 4 alone, 555 is returned but neither stored nor shown: the hint below still reads
    // 632 Hz, the value set before.
    EXPECT_EQ(plugin->ProcessParam(20, 555, 4), 555);
    EXPECT_EQ(plugin->ProcessParam(401, 65536, 1 | 4), 65536);
    // With the get flag the passed 0 is ignored. The result is the current pan, 32768, and the
    // hint shows that same value.
    EXPECT_EQ(plugin->ProcessParam(17, 0, 2 | 4), 32768);
    const auto calls = plugin.host().calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].kind, HostCall::Hint);
    EXPECT_EQ(calls[0].text, "Pad A1 Cutoff: 632 Hz");
    EXPECT_EQ(calls[1].text, "FX: Big");
    EXPECT_EQ(calls[2].text, "Pad A1 Pan: Centre");
    EXPECT_EQ(calls[2].tag, plugin.tag());
}

TEST(Params, KindFlagsMarkSteppedAndCentredParameters) {
    Instance plugin;
    struct Case {
        int index;
        intptr_t flags;
    };
    // Bit 1 marks parameters that move in steps, such as 5 and 401, and bit 4 marks centred ones,
    // such as pan at 17. Other continuous parameters and indexes outside the table give 0.
    const Case cases[] = {
        {0, 4},  {1, 0},  {2, 0},  {5, 1},   {9, 1},   {14, 1},  {16, 4},  {17, 4},
        {18, 4}, {19, 0}, {20, 0}, {21, 0},  {394, 4}, {400, 0}, {401, 1}, {402, 0},
        {-1, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(plugin->Dispatcher(26, c.index, 0), c.flags) << c.index;
}

TEST(Params, TempoEventsAcceptOnlyPlausibleTempos) {
    Instance plugin;
    struct Case {
        int event;
        float bpm;
        double expected;
    };
    // The order of the cases matters, since a refused event must leave the tempo last accepted. 10
    // and 1000 are refused and keep 140, while 999.5 and 10.5 are accepted. The later cases, among
    // them event kind 1, must all leave 10.5.
    const Case cases[] = {
        {0, 140, 140},    {0, 10, 140},      {0, 1000, 140},  {0, 999.5f, 999.5},
        {0, 10.5f, 10.5}, {1, 90, 10.5},     {0, -120, 10.5}, {0, std::numeric_limits<float>::quiet_NaN(), 10.5},
        {0, std::numeric_limits<float>::infinity(), 10.5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plugin->ProcessEvent(c.event, floatBits(c.bpm), 0), 0);
        // Exact comparison works because 140, 999.5 and 10.5 have exact float representations.
        EXPECT_EQ(plugin.engine().tempo(), c.expected) << c.bpm;
    }
}

}  // namespace
}  // namespace qv::hosttest
