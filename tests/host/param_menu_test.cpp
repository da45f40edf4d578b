// A parameter's host menu shown in the panel window: the host's entries, "Reset to default" and the host's own actions.
#include <gtest/gtest.h>

#include "host/param_menu.h"
#include "kit/params.h"
#include "platform/offscreen_window.h"
#include "plinth_test_host.h"

namespace qv::hosttest {
namespace {

// Shows a parameter's menu in an offscreen window and checks both what was displayed and what a
// choice does. The test host supplies the entries, the window's script holds the choice to make,
// and its record keeps the menus shown. A choice must be queued before paramMenu is called, since
// it is taken during that call. NoEvents only gives the window a handler that ignores all input.
struct NoEvents : PanelEvents {
    Area onPaint(Gdiplus::Graphics&, bool) override { return {}; }
    void onTimer() override {}
    void onDown(float, float, bool, bool, bool) override {}
    void onMove(float, float, bool) override {}
    void onUp() override {}
    void onLeave() override {}
    void onRight(float, float) override {}
    void onWheel(float, float, float, bool) override {}
    void onDrop(const std::string&) override {}
    void onTyped(bool) override {}
};

// The window is constructed with events, so events must be declared before it; it then also
// outlives the window on destruction.
struct ParamMenu : ::testing::Test {
    Instance plugin;
    NoEvents events;
    OffscreenWindow window{200, 100, events};
    void offer() {
        // The entry with the null name ends the list and "-" stands for a separator. The flags
        // value 3 makes an entry both disabled and checked, as the next test expects.
        plugin.host().setMenu({{"Automate", 0}, {"-", 0}, {"Linked", 3}, {nullptr, 0}});
    }
};

TEST_F(ParamMenu, HostWithoutEntriesShowsNothing) {
    // With no host entries there is no menu at all, not even one with just "Reset to default".
    EXPECT_FALSE(plugin.services().paramMenu(20, window, 5, 5));
    EXPECT_TRUE(window.record().menus.empty());
}

TEST_F(ParamMenu, EntriesBecomeMenuItemsFollowedByResetToDefault) {
    offer();
    // Id 0 belongs to no item, since ids start at 1. The call still returns true because a menu
    // was shown.
    window.script().menus.push_back(MenuPick::byId(0));
    EXPECT_TRUE(plugin.services().paramMenu(20, window, 7, 9));
    ASSERT_EQ(window.record().menus.size(), 1u);
    const auto& menu = window.record().menus[0];
    EXPECT_EQ(menu.x, 7);
    EXPECT_EQ(menu.y, 9);
    // Three host entries, a separator and the reset item. Ids follow the position in the host's
    // list, counted from 1, so the separator uses up 2 and "Linked" gets 3.
    ASSERT_EQ(menu.items.size(), 5u);
    EXPECT_EQ(menu.items[0].id, 1);
    EXPECT_EQ(menu.items[0].text, L"Automate");
    EXPECT_TRUE(menu.items[1].separator);
    EXPECT_EQ(menu.items[2].id, 3);
    EXPECT_TRUE(menu.items[2].disabled);
    EXPECT_TRUE(menu.items[2].checked);
    EXPECT_TRUE(menu.items[3].separator);
    EXPECT_EQ(menu.items[4].id, kResetToDefaultId);
    EXPECT_EQ(menu.items[4].text, L"Reset to default");
}

TEST_F(ParamMenu, ResetToDefaultRestoresTheDefaultAndReportsIt) {
    offer();
    plugin->ProcessParam(20, 1000, 1);  // A1 Cutoff far from its default
    // Drops the report of the change above, so that only what the reset sends is checked.
    plugin.host().clear();
    window.script().menus.push_back(MenuPick::byId(kResetToDefaultId));
    EXPECT_TRUE(plugin.services().paramMenu(20, window, 0, 0));
    EXPECT_FLOAT_EQ(plugin.engine().padValue(0, PadField::Cutoff), 18000);
    bool reported = false;
    for (const HostCall& call : plugin.host().calls())
        if (call.kind == HostCall::ParamChanged && call.a == 20) reported = call.b == 64536;
    EXPECT_TRUE(reported);
}

TEST_F(ParamMenu, HostEntryIsRunByTheHost) {
    offer();
    plugin.host().clear();
    window.script().menus.push_back(MenuPick::byId(1));
    EXPECT_TRUE(plugin.services().paramMenu(400, window, 0, 0));
    const auto runs = plugin.host().dispatches(0);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].b, 400);
    // The item with id 1 is the host's first entry and goes back to the host as 0, together with
    // the parameter's index.
    EXPECT_EQ(runs[0].c, 0);
}

}  // namespace
}  // namespace qv::hosttest
