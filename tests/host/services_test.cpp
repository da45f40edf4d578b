// The panel's host services through the module: edits, kit and state announcements, resizing and what the host offers.
#include <gtest/gtest.h>

#include <cmath>

#include "kit/params.h"
#include "plinth_test_host.h"

namespace qv::hosttest {
namespace {

// A position runs from 0 to 1 and the host's value from 0 to 65536, so 0.5 is reported as 32768.
// The calls are cleared first so that the two left are those of the edit: the report, then the
// hint.
TEST(Services, EditStoresReportsAndHints) {
    Instance plugin;
    plugin.host().clear();
    plugin.services().edit(20, 0.5f);
    // 632.456 is sqrt(20 * 20000), the middle of a 20 Hz to 20 kHz range on a logarithmic scale; a
    // linear one would give about 10 kHz.
    EXPECT_NEAR(plugin.engine().padValue(0, PadField::Cutoff), 632.456f, 0.01f);
    const auto calls = plugin.host().calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, HostCall::ParamChanged);
    EXPECT_EQ(calls[0].a, 20);
    EXPECT_EQ(calls[0].b, 32768);
    EXPECT_EQ(calls[1].kind, HostCall::Hint);
    EXPECT_EQ(calls[1].text, "Pad A1 Cutoff: 632 Hz");
    EXPECT_EQ(plugin.getParam(20), 32768);
}

TEST(Services, EditReportsTheStoredStepNotThePosition) {
    Instance plugin;
    plugin.host().clear();
    plugin.services().edit(5, 0.5f);  // Delay time snaps to step 4 of 7
    const auto calls = plugin.host().calls();
    ASSERT_GE(calls.size(), 1u);
    // Position 0.5 lies at 0.5 * 7 = 3.5 steps and is stored as step 4, so the host gets 4 / 7 *
    // 65536, rounded to 37449, instead of 32768.
    EXPECT_EQ(calls[0].b, std::lroundf(4.0f / 7 * 65536));
    EXPECT_EQ(calls[1].text, "Delay time: 1/4 T");
    plugin.host().clear();
    plugin.services().edit(16, 7.0f);  // beyond the knob: the top of the range
    EXPECT_EQ(plugin.host().calls().at(0).b, 65536);
    plugin.host().clear();
    // 401 is the last index, so 402 and -1 lie just outside the range and must be dropped without
    // a report or a hint.
    plugin.services().edit(402, 0.5f);
    plugin.services().edit(-1, 0.5f);
    EXPECT_TRUE(plugin.host().calls().empty());
}

TEST(Services, FxStateEditAnnouncesEveryParameter) {
    Instance plugin;
    plugin.host().clear();
    plugin.services().edit(401, 1.0f);
    EXPECT_EQ(plugin.engine().value(kFxParam), 3);
    const auto calls = plugin.host().calls();
    // The edit's own report and hint come first, then one report per parameter, then one closing
    // message. Parameter 401 is therefore reported twice.
    ASSERT_EQ(calls.size(), 2u + kParamCount + 1u);
    EXPECT_EQ(calls[0].a, 401);
    EXPECT_EQ(calls[0].b, 65536);
    EXPECT_EQ(calls[1].text, "FX: Big");
    for (int i = 0; i < kParamCount; ++i) {
        EXPECT_EQ(calls[2 + i].kind, HostCall::ParamChanged);
        EXPECT_EQ(calls[2 + i].a, i);
        EXPECT_EQ(calls[2 + i].b, plugin.getParam(i));
    }
    EXPECT_EQ(calls.back().a, 3);
    EXPECT_EQ(calls.back().c, 2);
}

TEST(Services, AnnouncementsAndFixedAnswers) {
    Instance plugin;
    DrumHost& services = plugin.services();
    plugin.host().clear();
    services.stateChanged();
    services.resized(1200, 800);
    services.beginEdit(3);
    services.endEdit(3);
    const auto calls = plugin.host().calls();
    // Four services are called but two calls arrive: beginEdit and endEdit reach the host with
    // nothing.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].a, 48);
    EXPECT_EQ(calls[0].b, 0);
    EXPECT_EQ(calls[0].c, 0);
    EXPECT_EQ(calls[1].a, 2);
    EXPECT_EQ(calls[1].c, 0);
    EXPECT_TRUE(services.insideHX());
    EXPECT_EQ(services.outputs(), 17);
    EXPECT_FALSE(services.standalone());
    EXPECT_EQ(&services.drums(), &plugin.engine());
}

TEST(Services, KitChangedReportsCurrentValuesThenNoteNames) {
    Instance plugin;
    plugin->ProcessParam(30, 999, 1);
    plugin.host().clear();
    plugin.services().kitChanged();
    const auto calls = plugin.host().calls();
    ASSERT_EQ(calls.size(), static_cast<size_t>(kParamCount + 1));
    // Reports come in index order from 0, so calls[30] belongs to parameter 30. The tolerance of 1
    // leaves room for rounding between the host's integer and the stored value.
    EXPECT_NEAR(calls[30].b, 999, 1);
    EXPECT_EQ(calls.back().kind, HostCall::Dispatch);
    EXPECT_EQ(calls.back().a, 3);
    EXPECT_EQ(calls.back().c, 2);
}

}  // namespace
}  // namespace qv::hosttest
