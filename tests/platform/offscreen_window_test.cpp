// The offscreen window: scripted menus and dialogs, what it records, its image and its PNG files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/offscreen_window.h"
#include "recording_events.h"

using qv::MenuItem;
using qv::MenuPick;
using qv::OffscreenWindow;
using qv::test::RecordingEvents;

namespace {

// The tests rely on this order: entry 3 is the Rock submenu, and Arena is its second item. Id 0 is
// included because popup also returns 0 for "nothing chosen", so such an entry cannot be told from
// a dismissal.
std::vector<MenuItem> browser() {
    return {MenuItem(1, L"Save this kit"), MenuItem::line(), MenuItem(2, L"Paste kit from text", false, true),
            MenuItem(L"Rock", {MenuItem(101, L"Garage"), MenuItem(102, L"Arena", true)}),
            MenuItem(L"Greyed", {MenuItem(201, L"Inside")}, true), MenuItem(0, L"Id zero")};
}

std::string tempPng(const char* name) {
    return (std::filesystem::temp_directory_path() / (std::string(name) + std::to_string(getpid()) + ".png")).string();
}

}  // namespace

TEST(OffscreenWindow, ScriptAnswersMenusAsAPersonCould) {
    RecordingEvents events;
    OffscreenWindow window(200, 100, events);
    struct Case {
        MenuPick pick;
        int chosen;
    };
    const Case cases[] = {
        {MenuPick::byId(1), 1},
        {MenuPick::byLabel(L"Rock\nArena"), 102},
        {MenuPick::byId(101), 101},
        {MenuPick::byLabel(L"Paste kit from text"), 0},  // greyed
        {MenuPick::byLabel(L"Rock"), 0},                 // opens a submenu, is never chosen
        {MenuPick::byLabel(L"Greyed\nInside"), 0},       // inside a greyed submenu
        {MenuPick::byId(201), 0},
        {MenuPick::byLabel(L"Id zero"), 0},
        {MenuPick::byLabel(L"Not there"), 0},
    };
    // All the answers are queued first and then used up one per popup in the same order, so each
    // case meets its own pick. A pick that cannot be chosen is used up too; otherwise the later
    // cases would shift.
    for (const Case& c : cases) window.script().menus.push_back(c.pick);
    for (const Case& c : cases) EXPECT_EQ(window.popup(browser(), 5, 6), c.chosen);
    EXPECT_EQ(window.popup(browser(), 5, 6), 0) << "no answer left: dismissed";
    // One more than the cases, because the dismissed popup is recorded as well.
    ASSERT_EQ(window.record().menus.size(), std::size(cases) + 1);
    EXPECT_EQ(window.record().menus[1].chosen, 102);
    EXPECT_EQ(window.record().menus[1].items[3].items[1].text, L"Arena");
    EXPECT_EQ(window.record().menus[0].x, 5);
}

TEST(OffscreenWindow, ATestCanActWhileAMenuIsShown) {
    RecordingEvents events;
    OffscreenWindow window(200, 100, events);
    size_t seen = 0;
    window.script().duringMenu = [&](const std::vector<MenuItem>& items) {
        seen = items.size();
        // Runs while popup() has not yet returned, so the three ticks reach events with the menu
        // still open, as timer ticks could.
        window.tick(3);
    };
    window.script().menus.push_back(MenuPick::byId(1));
    EXPECT_EQ(window.popup(browser(), 0, 0), 1);
    EXPECT_EQ(seen, browser().size());
    EXPECT_EQ(events.ticks, 3);
}

TEST(OffscreenWindow, DialogsAndMessagesAnswerFromTheScriptAndAreRecorded) {
    RecordingEvents events;
    OffscreenWindow window(200, 100, events);
    window.script().openPaths = {"/tmp/a.quorvanta"};
    window.script().savePaths = {"/tmp/b.quorpad"};
    EXPECT_EQ(window.askOpen({"quorvanta", "quorpad", "txt"}), "/tmp/a.quorvanta");
    // The single scripted path was used up by the first call, so this one counts as cancelled. It
    // is still recorded, which is why opens holds two entries below.
    EXPECT_EQ(window.askOpen({"txt"}), "") << "cancelled once the script has no answer";
    EXPECT_EQ(window.askSave("/tmp", "Kick", "quorpad"), "/tmp/b.quorpad");
    window.message(L"The clipboard does not hold a Quorvanta kit.");
    window.dragFile("/tmp/pad.wav");
    const auto& r = window.record();
    ASSERT_EQ(r.opens.size(), 2u);
    EXPECT_EQ(r.opens[0], (std::vector<std::string>{"quorvanta", "quorpad", "txt"}));
    ASSERT_EQ(r.saves.size(), 1u);
    EXPECT_EQ(r.saves[0].name, "Kick");
    EXPECT_EQ(r.messages, std::vector<std::wstring>{L"The clipboard does not hold a Quorvanta kit."});
    EXPECT_EQ(r.drags, std::vector<std::string>{"/tmp/pad.wav"});
}

TEST(OffscreenWindow, TypingEndsThroughTheScriptAndShowsOverThePanel) {
    RecordingEvents events;
    events.paint = [](Gdiplus::Graphics& g) {
        g.FillRectangle(Gdiplus::SolidBrush(Gdiplus::Color(20, 20, 20)), 0, 0, 200, 100);
    };
    OffscreenWindow window(200, 100, events);
    // With no field open this must raise no event, and its text must not turn up in the field
    // opened next.
    window.finishTyping(L"ignored", true);
    EXPECT_TRUE(events.typings.empty()) << "no field open";
    window.typeStart(L"Old", 20, 30, 120, 22);
    EXPECT_TRUE(window.typing());
    // The field appears in the image only through a paint made while it is open.
    window.paint();
    // (24, 34) is 4 pixels inside the field's corner at (20, 30), clear of its edge, while (10,
    // 10) lies outside the field.
    EXPECT_EQ(window.pixel(24, 34), Gdiplus::Color(255, 255, 255)) << "the field is drawn over the panel";
    EXPECT_EQ(window.pixel(10, 10), Gdiplus::Color(20, 20, 20));
    window.finishTyping(L"New", true);
    // Exactly one event, carrying the flag given to finishTyping. The text is not part of the
    // event; it is fetched by typeEnd, which also closes the field.
    EXPECT_EQ(events.typings, std::vector<bool>{true});
    EXPECT_EQ(window.typeEnd(), L"New");
    EXPECT_FALSE(window.typing());
    window.searchStart(L"ja", 0, 0, 50, 20);
    // Typed text is added to what the search field already holds: "ja" and "zz" give "jazz".
    window.typeSearch(L"zz");
    EXPECT_EQ(window.searchText(), L"jazz");
    window.searchEnd();
    EXPECT_EQ(window.searchText(), L"");
}

TEST(OffscreenWindow, PaintsOnRequestAndWritesWhatItShows) {
    RecordingEvents events;
    Gdiplus::Color fill(255, 200, 10, 10);
    events.paint = [&](Gdiplus::Graphics& g) { g.FillRectangle(Gdiplus::SolidBrush(fill), 0, 0, 50, 40); };
    OffscreenWindow window(80, 60, events);
    EXPECT_EQ(window.pixel(10, 10).alpha, 0) << "transparent until painted";
    window.idle();
    EXPECT_EQ(events.paints, 1) << "a new window asks for its first paint";
    // idle() paints only when a redraw is pending. The first paint cleared the request, so the
    // count stays at 1 until redrawArea asks again.
    window.idle();
    EXPECT_EQ(events.paints, 1);
    window.redrawArea({0, 0, 10, 10});
    window.idle();
    EXPECT_EQ(events.paints, 2);
    const std::string path = tempPng("qv_offscreen_");
    ASSERT_TRUE(window.writePng(path));
    const qv::Picture picture = qv::readPng(path);
    std::filesystem::remove(path);
    EXPECT_EQ(picture.width, 80);
    EXPECT_EQ(picture.at(10, 10), fill);
    // The fill covers 50 by 40 pixels, so (70, 50) was never painted and must still be transparent
    // after the trip through the file.
    EXPECT_EQ(picture.at(70, 50).alpha, 0);
    EXPECT_TRUE(qv::readPng("/nonexistent/file.png").empty());
    EXPECT_FALSE(window.writePng("/nonexistent/folder/x.png"));

    window.resize(120, 90);
    // No paint has happened since the resize, so this pixel can only have been carried over from
    // the old image. The redraw that is now pending would fill in the new area.
    EXPECT_EQ(window.pixel(10, 10), fill) << "resizing keeps what was painted";
    EXPECT_TRUE(window.redrawPending());
    EXPECT_EQ(window.picture().width, 120);
}

TEST(OffscreenWindow, CursorAndMenuImageAreKeptForInspection) {
    RecordingEvents events;
    OffscreenWindow window(80, 60, events);
    window.cursor(qv::PanelWindow::Arrow);
    // Arrow is the cursor a new window starts with, and setting the same one again does not count
    // as a change.
    EXPECT_EQ(window.record().cursorChanges, 0);
    window.cursor(qv::PanelWindow::Crosshair);
    EXPECT_EQ(window.record().cursor, qv::PanelWindow::Crosshair);
    EXPECT_EQ(window.record().cursorChanges, 1);
    // No answer is scripted, so the menu is dismissed, but it is still recorded as number 0 and
    // can be drawn below. Number 5 does not exist, so writing it fails.
    window.popup(browser(), 0, 0);
    const std::string path = tempPng("qv_menu_");
    ASSERT_TRUE(window.writeMenuPng(0, path, 0));
    const qv::Picture menu = qv::readPng(path);
    std::filesystem::remove(path);
    EXPECT_GT(menu.width, 100);
    EXPECT_GT(menu.height, 100);
    EXPECT_FALSE(window.writeMenuPng(5, path));
}

TEST(OffscreenWindow, OpenWithoutADisplayGivesAnOffscreenWindow) {
    const char* display = std::getenv("DISPLAY");
    // Copied because setenv may invalidate the pointer getenv returned. Afterwards display only
    // tells whether the variable was set.
    const std::string saved = display ? display : "";
    setenv("DISPLAY", ":65001", 1);
    RecordingEvents events;
    auto window = qv::PanelWindow::open(nullptr, 100, 50, events);
    ASSERT_TRUE(window);
    // With no display to connect to, open() falls back to an offscreen window instead of returning
    // null.
    EXPECT_NE(dynamic_cast<OffscreenWindow*>(window.get()), nullptr);
    EXPECT_EQ(window->popup(browser(), 0, 0), 0);
    // A variable that was not set before is removed again rather than left empty, so later tests
    // in this process see the environment as it was.
    if (display)
        setenv("DISPLAY", saved.c_str(), 1);
    else
        unsetenv("DISPLAY");
}
