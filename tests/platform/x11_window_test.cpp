// The X11 panel window under Xvfb, driven through XTest as a person would drive it.
#include <gtest/gtest.h>
// Xlib's macros (None, Bool) must come after GoogleTest's headers.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/file_uri.h"
#include "platform/x11_window.h"
#include "recording_events.h"
#include "x_server.h"

namespace fs = std::filesystem;
using qv::MenuItem;
using qv::PanelWindow;
using qv::X11Window;
using qv::test::RecordingEvents;
using qv::test::waitFor;
using qv::test::XServer;

namespace {

// Sends Escape from a connection of its own if a modal loop is still open after ms: a failing
// test ends instead of hanging. Tests drive their modal loops by events; this only guards them.
class Watchdog {
public:
    // The worker sleeps in steps of 10 ms, so a passing test isn't held up for the whole limit
    // when the destructor joins it.
    explicit Watchdog(const std::string& display, int ms = qv::test::kHangGuardMs) {
        worker_ = std::thread([this, display, ms] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            while (!stop_ && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (stop_) return;
            // Set before any key is sent, so a test whose loop is ended by the Escape already sees
            // it when popup or message returns.
            fired = true;
            // Xlib connections aren't meant to be shared between threads without extra setup, so
            // the worker opens one for itself.
            Display* d = XOpenDisplay(display.c_str());
            // Several Escapes with a pause between them can close more than one level of nested
            // menus or dialogs. If no connection could be opened, the loop body is skipped.
            for (int i = 0; d && i < 3; ++i) {
                XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Escape), True, CurrentTime);
                XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Escape), False, CurrentTime);
                XSync(d, False);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            if (d) XCloseDisplay(d);
        });
    }
    ~Watchdog() {
        // The flag comes before the join, which would otherwise wait out the full limit. The
        // thread must be joined before its members go, since it reads them through this.
        stop_ = true;
        worker_.join();
    }
    std::atomic<bool> fired{false};

private:
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

// Tests address these entries by index, separators included: 0 saves, 1 is the line, 2 is greyed,
// 3 opens the submenu and 4 is the new kit. In the submenu 0 is Rock, 1 Jazz, 2 a line and 3 a
// greyed entry. Changing the order breaks the key sequences and menuEntry calls below.
std::vector<MenuItem> kitMenu() {
    return {MenuItem(1, L"Save this kit"), MenuItem::line(), MenuItem(2, L"Open a kit file...", false, true),
            MenuItem(L"Kits", {MenuItem(31, L"Rock"), MenuItem(32, L"Jazz", true), MenuItem::line(),
                               MenuItem(33, L"Blues", false, true)}),
            MenuItem(4, L"New kit")};
}

// The native handle carries the X window id in a pointer-sized value; it isn't an address to
// follow.
Window windowOf(const X11Window& w) { return Window(reinterpret_cast<uintptr_t>(w.native())); }

class X11WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = &XServer::shared();
        if (!server->running()) GTEST_SKIP() << "Xvfb could not be started";
        window = X11Window::create(nullptr, 320, 200, events);
        ASSERT_TRUE(window);
        // Waiting for the first paint keeps it apart from the paints a test causes and counts
        // itself.
        ASSERT_TRUE(waitFor([&] { return window->mapped() && window->paints() > 0; }, [&] { pump(); }));
    }

    // The tests have no event loop of their own: events are handled and callbacks run only inside
    // idle, or inside the loop of an open menu or dialog.
    void pump() { window->idle(); }
    // Lets everything sent so far arrive and be handled.
    // After the sync the server has handed our input to the window's connection, so the first
    // pump already reads it; the extra time lets follow-up events (crossings, exposes) arrive.
    void settle(int ms = 80) {
        server->sync();
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // The loop runs its body before looking at the time, so at least one pump happens however
        // small ms is.
        do {
            pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } while (std::chrono::steady_clock::now() < until);
    }
    // True once an open dialog's own window holds the keyboard focus, so typed keys reach it.
    bool dialogHasKeyboard() {
        const Window dialog = Window(window->dialogWindow());
        if (dialog == None) return false;
        Window focus = None;
        int revert = 0;
        // The focus may also be None or PointerRoot, values that are no window of ours, so both
        // count as not ready. While the dialog isn't open the function has returned before asking
        // the server.
        XGetInputFocus(server->display(), &focus, &revert);
        return focus == dialog;
    }
    void clickAt(int x, int y, int button = 1) {
        server->move(x, y);
        server->click(button);
    }

    XServer* server = nullptr;
    // Declared before window and therefore destroyed after it, so the receiver outlives the window
    // that reports to it.
    RecordingEvents events;
    std::unique_ptr<X11Window> window;
};

}  // namespace

TEST_F(X11WindowTest, CtrlClickIsACommandClickAndTheRightButtonARightClick) {
    server->key(XK_Control_L, true);
    clickAt(50, 40);
    // The key can be released before the window reads anything, because an X button event carries
    // the modifier state from the moment of the press.
    server->key(XK_Control_L, false);
    settle();
    server->key(XK_Shift_L, true);
    clickAt(150, 90);
    server->key(XK_Shift_L, false);
    clickAt(200, 120, 3);
    settle();
    ASSERT_EQ(events.downs.size(), 2u);
    EXPECT_FLOAT_EQ(events.downs[0].x, 50);
    EXPECT_FLOAT_EQ(events.downs[0].y, 40);
    EXPECT_TRUE(events.downs[0].command);
    EXPECT_FALSE(events.downs[0].shift);
    EXPECT_TRUE(events.downs[1].shift);
    EXPECT_FALSE(events.downs[1].command);
    // Only the two left clicks count as releases; the right click shows up in rights alone.
    EXPECT_EQ(events.ups, 2);
    ASSERT_EQ(events.rights.size(), 1u);
    EXPECT_EQ(events.rights[0], std::make_pair(200.0f, 120.0f));
}

TEST_F(X11WindowTest, RedrawAreasAskForAPartialPaintClippedToThoseAreas) {
    Gdiplus::Color colour(0, 0, 255);
    // The callback tries to fill the whole window each time. Whatever keeps the old colour was
    // therefore protected by the clipping and not by the callback. The colour is captured by
    // reference, so changing it affects the next paint.
    events.paint = [&](Gdiplus::Graphics& g) { g.FillRectangle(Gdiplus::SolidBrush(colour), 0, 0, 320, 200); };
    auto paintOnce = [&] {
        // Compares with the count at the call, so paints from before don't satisfy the wait.
        const int before = events.paints;
        return waitFor([&] { return events.paints > before; }, [&] { pump(); }, 60000);
    };
    window->redraw();
    ASSERT_TRUE(paintOnce());
    EXPECT_TRUE(events.fulls.back()) << "a whole redraw asks for a full paint";
    colour = Gdiplus::Color(255, 0, 0);
    window->redrawArea({10, 10, 20, 20});
    // The two areas lie apart on purpose. One rectangle around both would reach from 10 to 120 and
    // cover the point 60,60 that is checked below.
    window->redrawArea({100, 100, 20, 20});
    ASSERT_TRUE(paintOnce());
    EXPECT_FALSE(events.fulls.back()) << "only the panel's own areas are due";
    Display* d = server->display();
    XSync(d, False);
    auto pixelAt = [&](int x, int y) {
        XImage* image = XGetImage(d, windowOf(*window), x, y, 1, 1, AllPlanes, ZPixmap);
        // A failed read gives 0, which is black and matches neither of the colours expected, so
        // the check fails instead of using a null image.
        if (!image) return 0ul;
        // Keeps the 24 colour bits; the top byte of a 32-bit pixel has no defined content here.
        const unsigned long p = XGetPixel(image, 0, 0) & 0xFFFFFF;
        XDestroyImage(image);
        return p;
    };
    EXPECT_EQ(pixelAt(15, 15), 0xFF0000ul);
    EXPECT_EQ(pixelAt(110, 110), 0xFF0000ul);
    EXPECT_EQ(pixelAt(60, 60), 0x0000FFul) << "between the areas nothing was painted over";
}

TEST_F(X11WindowTest, DoubleClickIsReportedOnTheSecondPressOnly) {
    clickAt(60, 60);
    server->click(1);
    // Presses two and three are as close together as one and two, so a plain time comparison would
    // report a second double click here.
    server->click(1);
    settle();
    // Without the pause the fourth press would come quickly after the third and form a new pair
    // with it.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    server->click(1);
    settle();
    ASSERT_EQ(events.downs.size(), 4u);
    EXPECT_FALSE(events.downs[0].doubleClick);
    EXPECT_TRUE(events.downs[1].doubleClick);
    EXPECT_FALSE(events.downs[2].doubleClick) << "a third press is no double click";
    EXPECT_FALSE(events.downs[3].doubleClick) << "too late for a double click";
}

TEST_F(X11WindowTest, WheelDeltasAreClampedToThree) {
    server->move(100, 100);
    settle();
    // The ten clicks are queued before the window is pumped, so they are gathered into one report,
    // whose delta is held to 3 instead of 10. Buttons 4 and 5 are X's wheel up and wheel down.
    for (int i = 0; i < 10; ++i) server->click(4);
    // Separates the directions: up and down steps handled in one pass could be summed, and the
    // test counts three separate reports.
    settle(120);
    for (int i = 0; i < 10; ++i) server->click(5);
    settle(120);
    server->key(XK_Shift_L, true);
    // A single step stays below the limit and gives 1, which shows that the delta counts steps and
    // isn't fixed at 3.
    server->click(4);
    server->key(XK_Shift_L, false);
    settle();
    ASSERT_EQ(events.wheels.size(), 3u);
    EXPECT_FLOAT_EQ(events.wheels[0].delta, 3);
    EXPECT_FLOAT_EQ(events.wheels[1].delta, -3);
    EXPECT_FLOAT_EQ(events.wheels[2].delta, 1);
    EXPECT_TRUE(events.wheels[2].shift);
    EXPECT_FLOAT_EQ(events.wheels[0].x, 100);
    EXPECT_TRUE(events.downs.empty()) << "wheel clicks are no button presses";
}

TEST_F(X11WindowTest, SettingTheArrowWhileItShowsDoesNothing) {
    window->cursor(PanelWindow::Arrow);
    window->cursor(PanelWindow::Arrow);
    // The arrow shows from the start, so neither request reaches the server. The hand is set again
    // on each request, hence 2, and going back to the arrow adds just one more.
    EXPECT_EQ(window->cursorSets(), 0);
    window->cursor(PanelWindow::PointingHand);
    window->cursor(PanelWindow::PointingHand);
    EXPECT_EQ(window->cursorSets(), 2);
    window->cursor(PanelWindow::Arrow);
    window->cursor(PanelWindow::Arrow);
    EXPECT_EQ(window->cursorSets(), 3);
    window->cursor(static_cast<PanelWindow::Cursor>(9));  // unknown values show the arrow
    EXPECT_EQ(window->cursorSets(), 3);
}

TEST_F(X11WindowTest, MenuPickedWithTheKeyboardReturnsTheEntryId) {
    bool sent = false;
    // popup returns only once the menu has closed, so the keys have to be sent from the timer,
    // which fires inside the menu's own loop. The flag keeps later ticks from sending them again.
    events.timer = [&](int) {
        if (sent || window->menuDepth() == 0) return;
        sent = true;
        // Down lands on the first entry, the second Down skips the separator and the greyed entry.
        for (KeySym k : {XK_Down, XK_Down, XK_Right, XK_Down, XK_Return}) server->tap(k);
    };
    Watchdog dog(server->name());
    // The keys go to Save, then Kits, open the submenu on Rock, step down to Jazz and choose it:
    // id 32.
    EXPECT_EQ(window->popup(kitMenu(), 20, 20), 32);
    EXPECT_EQ(window->menuDepth(), 0);
    EXPECT_FALSE(dog.fired);
}

TEST_F(X11WindowTest, MenusTallerThanTheScreenScrollAndTakeTypeAhead) {
    std::vector<MenuItem> many;
    // Only entry 61 starts with Z, so the type-ahead has one possible target. Ids count from 1 and
    // indexes from 0, which makes 79 the index of the last entry.
    for (int i = 1; i <= 80; ++i) many.push_back(MenuItem(i, (i == 61 ? L"Zebra " : L"Kit ") + std::to_wstring(i)));
    int step = 0;
    qv::Area last, lastAfterEnd;
    events.timer = [&](int) {
        if (window->menuDepth() == 0) return;
        ++step;
        // The position is read before End is sent; the second reading waits until tick 3 so that
        // the menu has had time to handle the key and scroll.
        if (step == 1) {
            last = window->menuEntry(0, 79);
            server->tap(XK_End);
        } else if (step == 3) {
            lastAfterEnd = window->menuEntry(0, 79);
            server->tap(XK_z);  // type-ahead jumps to the first entry starting with the letter
            server->tap(XK_Return);
        }
    };
    Watchdog dog(server->name());
    EXPECT_EQ(window->popup(many, 20, 20), 61);
    EXPECT_GT(last.y + last.height, 1024) << "the last entry starts out below the screen";
    EXPECT_LE(lastAfterEnd.y + lastAfterEnd.height, 1024) << "End scrolled it into view";
    EXPECT_FALSE(dog.fired);
}

TEST_F(X11WindowTest, MenuPickedWithTheMouseReturnsTheEntryId) {
    int step = 0;
    events.timer = [&](int) {
        if (window->menuDepth() == 0) return;
        // Uses the area that menuEntry reports directly as the pointer position on the screen, so
        // it works wherever the menu was placed.
        auto centre = [&](int level, int index) {
            const qv::Area a = window->menuEntry(level, index);
            server->move(a.x + a.width / 2, a.y + a.height / 2);
        };
        if (step == 0) {
            // The pointer only rests here and nothing is clicked. The next step waits for depth 2,
            // however many ticks the submenu takes to open.
            centre(0, 3);  // "Kits" opens its submenu after a short rest
            step = 1;
        } else if (step == 1 && window->menuDepth() == 2) {
            // Index 0 at level 1 is Rock, so the click must return 31.
            centre(1, 0);
            server->click(1);
            step = 2;
        }
    };
    Watchdog dog(server->name());
    EXPECT_EQ(window->popup(kitMenu(), 20, 20), 31);

    step = 0;
    events.timer = [&](int) {
        // The order of the two conditions matters: ticks before the menu opens don't raise step,
        // so the first tick with an open menu is the one that clicks.
        if (window->menuDepth() == 0 || step++ != 0) return;
        const qv::Area a = window->menuEntry(0, 4);
        server->move(a.x + 20, a.y + a.height / 2);
        server->click(1);
    };
    EXPECT_EQ(window->popup(kitMenu(), 40, 30), 4);
    EXPECT_FALSE(dog.fired);
}

TEST_F(X11WindowTest, DismissedMenusReturnZero) {
    int step = 0;
    events.timer = [&](int) {
        // The depth is tested first, so step starts counting only once the menu is open and Escape
        // is sent exactly once.
        if (window->menuDepth() > 0 && step++ == 0) server->tap(XK_Escape);
    };
    Watchdog dog(server->name());
    EXPECT_EQ(window->popup(kitMenu(), 20, 20), 0);

    // A press outside every menu closes it without a choice.
    step = 0;
    events.timer = [&](int) {
        // The point lies inside the 320 by 200 panel but away from the menu, so a press passed on
        // to the panel would show up in downs at the end.
        if (window->menuDepth() > 0 && step++ == 0) clickAt(310, 190);
    };
    EXPECT_EQ(window->popup(kitMenu(), 20, 20), 0);

    // Greyed entries and separators cannot be chosen: the menu stays open until Escape.
    step = 0;
    events.timer = [&](int) {
        if (window->menuDepth() == 0) return;
        ++step;
        if (step == 1) {
            // Entry 2 is the greyed one and entry 1 the separator. They are clicked on separate
            // ticks so that each press is handled as its own attempt.
            const qv::Area greyed = window->menuEntry(0, 2);
            clickAt(greyed.x + 20, greyed.y + greyed.height / 2);
        } else if (step == 2) {
            const qv::Area line = window->menuEntry(0, 1);
            // Ten more ticks pass before the state is looked at, which gives either click time to
            // close the menu if it were going to.
            clickAt(line.x + 20, line.y + line.height / 2);
        } else if (step == 12) {
            EXPECT_EQ(window->menuDepth(), 1) << "still open";
            server->tap(XK_Escape);
        }
    };
    EXPECT_EQ(window->popup(kitMenu(), 20, 20), 0);
    // A return value of 0 alone would also fit a menu closed by one of the clicks. Reaching step
    // 12 shows that it stayed open until the Escape.
    EXPECT_GE(step, 12);
    EXPECT_FALSE(dog.fired);
    // Presses still on their way must arrive before the empty list means anything.
    settle();
    EXPECT_TRUE(events.downs.empty()) << "the presses belonged to the menu";
}

TEST_F(X11WindowTest, TimerKeepsTickingWhileAMenuIsOpen) {
    settle();
    // The timer itself closes the menu after twenty ticks with the menu open: the menu's nested
    // loop must keep it firing, at no more than thirty ticks a second.
    int during = 0;
    events.timer = [&](int) {
        if (window->menuDepth() == 0) return;
        // Compares for equality, so ticks that arrive before the menu has handled the Escape don't
        // send a second one into the panel.
        if (++during == 20) server->tap(XK_Escape);
    };
    Watchdog dog(server->name());
    // Taken before popup, so the measured time covers at least the whole period in which ticks
    // were counted.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(window->popup(kitMenu(), 20, 20), 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(dog.fired);
    EXPECT_GE(during, 20);
    // Allows a fifth more than 30 a second and two extra ticks for the ends of the interval: in
    // 0.7 seconds that is 25 + 2 = 27.
    EXPECT_LE(during, int(seconds * 30 * 1.2) + 2) << "no faster than 30 ticks a second";
}

TEST_F(X11WindowTest, ReturnInTheTextFieldReportsAcceptedOnce) {
    window->typeStart(L"Old name", 40, 40, 200, 24);
    settle();
    for (KeySym k : {XK_n, XK_e, XK_w}) server->tap(k);  // the whole old text is selected and replaced
    server->tap(XK_Return);
    // The report isn't made by the key itself but while the window is pumped, so it has to arrive
    // before the next keys test for a second one.
    settle(120);
    // The field still holds its text until typeEnd, but it has been accepted: another Return gives
    // no second report and the x isn't added to "new".
    server->tap(XK_Return);
    server->tap(XK_x);
    settle(120);
    ASSERT_EQ(events.typings, std::vector<bool>{true});
    EXPECT_EQ(window->typeEnd(), L"new");
    EXPECT_EQ(window->typeEnd(), L"") << "no field is open any more";
}

TEST_F(X11WindowTest, EscapeAndClicksElsewhereEndTheFieldUnaccepted) {
    window->typeStart(L"Kick", 40, 40, 200, 24);
    settle();
    // End drops the selection that covers the whole text on opening, so the 2 is appended instead
    // of replacing the name.
    server->tap(XK_End);
    server->tap(XK_2);
    server->tap(XK_Escape);
    settle(120);
    ASSERT_EQ(events.typings, std::vector<bool>{false});
    // The edited text is returned even after Escape. Whether to keep it is up to the caller, who
    // has the accepted flag from onTyped.
    EXPECT_EQ(window->typeEnd(), L"Kick2");

    events.typings.clear();
    window->typeStart(L"Snare", 40, 40, 200, 24);
    settle();
    // The point is outside the field, which spans 40 to 240 across and 40 to 64 down, but inside
    // the panel.
    clickAt(280, 160);
    settle(120);
    EXPECT_EQ(events.typings, std::vector<bool>{false});
    EXPECT_EQ(events.downs.size(), 1u) << "the click still reaches the panel";
    window->typeEnd();
}

TEST_F(X11WindowTest, TypeEndBeforeTheReportCancelsIt) {
    window->typeStart(L"Tom", 40, 40, 200, 24);
    settle();
    std::wstring closedWith;
    // The press reaches the panel before the field's report does. A handler that closes the field
    // itself gets the text straight from typeEnd, and the pending onTyped must not follow.
    events.down = [&](const qv::test::Down&) { closedWith = window->typeEnd(); };
    clickAt(280, 160);
    settle(150);
    EXPECT_EQ(closedWith, L"Tom");
    EXPECT_TRUE(events.typings.empty()) << "the report waited for the click and was cancelled";
}

TEST_F(X11WindowTest, TextFieldTakesUtf8ThroughTheInputMethod) {
    Display* d = server->display();
    int low = 0, high = 0;
    XDisplayKeycodes(d, &low, &high);
    // Two spare keycodes become keys for characters the virtual keyboard lacks.
    std::vector<KeyCode> spare;
    int perCode = 0;
    // The table holds perCode symbols for each keycode, one keycode after another, so symbol i of
    // a code is at (code - low) * perCode + i.
    KeySym* map = XGetKeyboardMapping(d, KeyCode(low), high - low + 1, &perCode);
    for (int code = high; code >= low && spare.size() < 2; --code) {
        bool empty = true;
        // A keycode is free only if none of its positions, shifted ones included, has a symbol.
        // Remapping a used one would break keys that other tests type.
        for (int i = 0; i < perCode; ++i) empty = empty && map[(code - low) * perCode + i] == NoSymbol;
        if (empty) spare.push_back(KeyCode(code));
    }
    XFree(map);
    ASSERT_EQ(spare.size(), 2u);
    // For characters without an older name, an X keysym is the Unicode code point plus 0x1000000,
    // here U+2039.
    KeySym umlaut = XK_udiaeresis, quote = 0x1002039;  // ü and ‹
    XChangeKeyboardMapping(d, spare[0], 1, &umlaut, 1);
    XChangeKeyboardMapping(d, spare[1], 1, &quote, 1);
    XSync(d, False);
    // Lets the window take in the notice of the changed keyboard map before the keys are pressed,
    // or it could translate them with the old one.
    settle();
    window->typeStart(L"", 40, 40, 200, 24);
    settle();
    // The events use the raw keycodes that were just remapped, in the order ü, ‹, which is the
    // order expected in the text.
    for (KeyCode code : spare) {
        XTestFakeKeyEvent(d, code, True, CurrentTime);
        XTestFakeKeyEvent(d, code, False, CurrentTime);
    }
    server->tap(XK_Return);
    settle(150);
    EXPECT_EQ(window->typeEnd(), L"\u00FC\u2039");
    KeySym none = NoSymbol;
    // The X server is shared by all tests in the process, so the borrowed keycodes are emptied
    // again.
    for (KeyCode code : spare) XChangeKeyboardMapping(d, code, 1, &none, 1);
    XSync(d, False);
}

TEST_F(X11WindowTest, SearchFieldReportsNavigationKeysAfterTheEvent) {
    window->searchStart(L"ro", 20, 20, 160, 22);
    settle();
    server->tap(XK_c);
    server->tap(XK_k);
    // The keys are reported as 1 to 6 in just this order: Up, Down, Return, Escape, Page Up, Page
    // Down. Return and Escape don't end the search field, so the text can still be read
    // afterwards.
    for (KeySym k : {XK_Up, XK_Down, XK_Return, XK_Escape, XK_Prior, XK_Next}) server->tap(k);
    settle(150);
    EXPECT_EQ(events.searchKeys, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(window->searchText(), L"rock") << "the text is not selected on open";
    EXPECT_TRUE(events.typings.empty());
    window->searchEnd();
    EXPECT_EQ(window->searchText(), L"");
}

TEST_F(X11WindowTest, DroppingTwoFilesDeliversOnlyTheFirst) {
    Display* d = server->display();
    auto atom = [d](const char* name) { return XInternAtom(d, name, False); };
    const Window target = windowOf(*window);
    // The source window is never mapped. It exists to own the selection and to be the address for
    // the target's replies.
    const Window source = XCreateSimpleWindow(d, DefaultRootWindow(d), -50, -50, 10, 10, 0, 0, 0);
    XSetSelectionOwner(d, atom("XdndSelection"), source, CurrentTime);
    // Sends one Xdnd message. The first data field holds the source window, which is where the
    // target sends its answers. With an empty event mask the event goes to the client that created
    // the target window.
    auto send = [&](const char* type, long l1, long l2, long l3, long l4) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = target;
        e.xclient.message_type = atom(type);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(source);
        e.xclient.data.l[1] = l1, e.xclient.data.l[2] = l2, e.xclient.data.l[3] = l3, e.xclient.data.l[4] = l4;
        XSendEvent(d, target, False, NoEventMask, &e);
        XFlush(d);
    };
    int status = -1, finished = -1;
    const std::string list = "file:///tmp/first%20kit.quorvanta\r\nfile:///tmp/second.quorpad\r\n";
    // Plays the dragging program. Both ends run on this one thread, so each round lets the window
    // handle its events first and then answers what it sent.
    auto serve = [&] {
        pump();
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            // Bit 0 of the second field says whether the target takes the drop; in XdndFinished
            // the same bit says whether it did.
            if (e.type == ClientMessage && e.xclient.message_type == atom("XdndStatus")) status = int(e.xclient.data.l[1] & 1);
            if (e.type == ClientMessage && e.xclient.message_type == atom("XdndFinished"))
                finished = int(e.xclient.data.l[1] & 1);
            if (e.type == SelectionRequest) {
                // The data is first stored in the property the window named, on the window's own
                // side, and then announced. In the other order the window could read the property
                // before it is there.
                const XSelectionRequestEvent& r = e.xselectionrequest;
                XChangeProperty(d, r.requestor, r.property, r.target, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(list.data()), int(list.size()));
                XEvent reply{};
                reply.xselection.type = SelectionNotify;
                reply.xselection.requestor = r.requestor;
                reply.xselection.selection = r.selection;
                reply.xselection.target = r.target;
                reply.xselection.property = r.property;
                reply.xselection.time = r.time;
                XSendEvent(d, r.requestor, False, NoEventMask, &reply);
                XFlush(d);
            }
        }
    };
    // Text alone is refused.
    send("XdndEnter", 5L << 24, long(atom("text/plain")), 0, 0);
    // The position is packed as x in the upper 16 bits and y in the lower: x 60, y 50, in screen
    // coordinates.
    send("XdndPosition", 0, (60L << 16) | 50, CurrentTime, long(atom("XdndActionCopy")));
    ASSERT_TRUE(waitFor([&] { return status >= 0; }, serve));
    EXPECT_EQ(status, 0);
    // Ends the refused offer, so the next XdndEnter starts a new one with its own list of types.
    send("XdndLeave", 0, 0, 0, 0);

    // Reset to the value for no answer yet; otherwise the wait would end at once on the 0 from the
    // refused offer.
    status = -1;
    // The top byte of the second field carries the protocol version, 5, and the types follow in
    // the next three fields, with 0 for none.
    send("XdndEnter", 5L << 24, long(atom("text/uri-list")), 0, 0);
    send("XdndPosition", 0, (60L << 16) | 50, CurrentTime, long(atom("XdndActionCopy")));
    ASSERT_TRUE(waitFor([&] { return status >= 0; }, serve));
    EXPECT_EQ(status, 1);
    send("XdndDrop", 0, CurrentTime, 0, 0);
    ASSERT_TRUE(waitFor([&] { return finished >= 0; }, serve));
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(events.drops, std::vector<std::string>{"/tmp/first kit.quorvanta"});
    XDestroyWindow(d, source);
}

TEST_F(X11WindowTest, DraggingAFileOutOffersItsUriThroughXdnd) {
    Display* d = server->display();
    auto atom = [d](const char* name) { return XInternAtom(d, name, False); };
    const Window target = XCreateSimpleWindow(d, DefaultRootWindow(d), 600, 100, 200, 200, 0, 0, 0);
    const long version = 5;
    // A window counts as a drop target only with this property on it. Xlib takes format-32 data as
    // an array of long, even where long has 64 bits, hence the type of version.
    XChangeProperty(d, target, atom("XdndAware"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&version), 1);
    XMapWindow(d, target);
    XSync(d, False);
    // The spaces in the name make sure that the offered URI has to be encoded.
    const fs::path file = fs::temp_directory_path() / ("qv drag " + std::to_string(getpid()) + ".wav");
    std::ofstream(file) << "RIFF";

    // The drag must start while the press is being handled, so it is called from inside the down
    // callback.
    events.down = [&](const qv::test::Down&) { window->dragFile(file.string()); };
    bool entered = false, dropped = false, done = false;
    int statusSent = 0, moves = 0;
    std::string received;
    Window source = None;
    // The timer plays the receiving program, so it can answer even while dragFile is still running
    // inside onDown.
    events.timer = [&](int) {
        // Two positions, 650 and then 670 across, both inside the target, which spans 600 to 800
        // by 100 to 300. A drag needs real movement before the target is entered and told the
        // position.
        if (moves < 2) server->move(650 + 20 * moves, 150), ++moves;
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == ClientMessage) {
                const Atom type = e.xclient.message_type;
                source = Window(e.xclient.data.l[0]);
                if (type == atom("XdndEnter")) entered = true;
                if (type == atom("XdndPosition")) {
                    XEvent s{};
                    s.xclient.type = ClientMessage;
                    s.xclient.window = source;
                    s.xclient.message_type = atom("XdndStatus");
                    s.xclient.format = 32;
                    s.xclient.data.l[0] = long(target);
                    // Accepts the drop; field 4 names the action. The source has to hear this
                    // before the button goes up, or the release would cancel the drag.
                    s.xclient.data.l[1] = 1;
                    s.xclient.data.l[4] = long(atom("XdndActionCopy"));
                    XSendEvent(d, source, False, NoEventMask, &s);
                    XFlush(d);
                    // Released only after the second answer, so both moves were reported and
                    // accepted. The equality keeps any further position message from releasing
                    // again.
                    if (++statusSent == 2) server->button(1, false);
                }
                if (type == atom("XdndDrop")) {
                    dropped = true;
                    // Asks for the data with the time stamp from the drop message, so that the
                    // request refers to the selection as it was owned for this drag. The reply
                    // comes as a SelectionNotify in a later round.
                    XConvertSelection(d, atom("XdndSelection"), atom("text/uri-list"), atom("QV_TEST_DROP"), target,
                                      Time(e.xclient.data.l[2]));
                    XFlush(d);
                }
            }
            // A property of None would mean that the source couldn't supply the type, so there
            // would be nothing to read.
            if (e.type == SelectionNotify && e.xselection.property != None) {
                Atom type;
                int format;
                unsigned long count, after;
                unsigned char* data = nullptr;
                // The length is counted in 4-byte units, so up to 256 KiB are read. The True
                // removes the property after reading, and the returned memory is ours to free.
                XGetWindowProperty(d, target, e.xselection.property, 0, 1 << 16, True, AnyPropertyType, &type, &format,
                                   &count, &after, &data);
                if (data) received.assign(reinterpret_cast<char*>(data), count);
                if (data) XFree(data);
                // The source waits for this message before it considers the drag complete, so it
                // is sent only after the data has been read.
                XEvent f{};
                f.xclient.type = ClientMessage;
                f.xclient.window = source;
                f.xclient.message_type = atom("XdndFinished");
                f.xclient.format = 32;
                f.xclient.data.l[0] = long(target);
                f.xclient.data.l[1] = 1;
                f.xclient.data.l[2] = long(atom("XdndActionCopy"));
                XSendEvent(d, source, False, NoEventMask, &f);
                XFlush(d);
                done = true;
            }
        }
    };
    Watchdog dog(server->name());
    server->move(100, 100);
    // Pressed and left down: the release comes from the timer once the target has accepted.
    server->button(1, true);
    ASSERT_TRUE(waitFor([&] { return done; }, [&] { pump(); }, 6000));
    settle();
    EXPECT_TRUE(entered);
    EXPECT_TRUE(dropped);
    EXPECT_EQ(received, qv::uri::fromPath(file.string()) + "\r\n");
    EXPECT_EQ(source, windowOf(*window));
    EXPECT_EQ(events.ups, 0) << "the drag took the release";
    fs::remove(file);
    XDestroyWindow(d, target);
    XSync(d, False);
}

TEST_F(X11WindowTest, DragFileOutsideAnInputEventDoesNothing) {
    window->dragFile("/tmp/whatever.wav");  // returns at once: no press is being handled
    settle();
    EXPECT_EQ(events.ticks >= 0, true);
    Display* d = server->display();
    // A started drag would have made the window the owner of the drag selection, so not owning it
    // shows that none began.
    EXPECT_NE(XGetSelectionOwner(d, XInternAtom(d, "XdndSelection", False)), windowOf(*window));
}

TEST_F(X11WindowTest, MessageBoxWaitsForOkWhileTheTimerRuns) {
    int shown = 0;
    events.timer = [&](int) {
        if (!window->dialogOpen()) return;
        // At least eight ticks with the dialog open prove that its loop keeps the timer going. If
        // the focus isn't there by then, later ticks try again; the jump to 1000 makes the range
        // fail from then on, so Return is typed once.
        if (++shown >= 8 && shown < 1000 && dialogHasKeyboard()) {
            server->tap(XK_Return);
            shown = 1000;  // typed once
        }
    };
    Watchdog dog(server->name());
    // Returns only when the dialog has closed, so everything that answers it happens in the timer
    // above.
    window->message(L"The sounds could not be written to Documents/Quorvanta/Exports.");
    EXPECT_GE(shown, 8);
    EXPECT_FALSE(dog.fired);
    EXPECT_FALSE(window->dialogOpen());
}

TEST_F(X11WindowTest, BuiltInFileDialogsChooseAndCancel) {
    setenv("QUORVANTA_DIALOG", "builtin", 1);
    const fs::path top = fs::temp_directory_path() / ("qv_dialog_" + std::to_string(getpid()));
    fs::create_directories(top / "config");
    fs::create_directories(top / "docs" / "sub");
    std::ofstream(top / "docs" / "a.quorvanta") << "kit";
    std::ofstream(top / "docs" / "b.wav") << "wav";
    // askOpen gets no folder, so the documents setting is pointed at a folder whose contents are
    // known.
    std::ofstream(top / "config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"" << (top / "docs").string() << "\"\n";
    setenv("XDG_CONFIG_HOME", (top / "config").c_str(), 1);

    // Keys are typed once the dialog's own window has the keyboard: it takes the focus when it is
    // mapped, which on a busy server comes some ticks after it opens. Between two dialogs the focus
    // can rest on the root window, so only the dialog's window counts.
    auto answer = [&](std::vector<KeySym> keys) {
        bool typed = false;
        // The lambda keeps its own copies of the keys and the flag, since it is called after
        // answer has returned. It is mutable so that the flag can change, and each new answer
        // starts with a fresh one.
        events.timer = [this, keys, typed](int) mutable {
            if (typed || !dialogHasKeyboard()) return;
            typed = true;
            for (KeySym k : keys) server->tap(k);
        };
    };
    Watchdog dog(server->name());
    answer({XK_Return});
    EXPECT_EQ(window->askSave((top / "docs").string(), "My kit", "quorvanta"), (top / "docs" / "My kit.quorvanta").string());
    answer({XK_Escape});
    // Cancelling gives an empty path, which is how a caller tells it from a choice.
    EXPECT_EQ(window->askSave((top / "docs").string(), "My kit", "quorvanta"), "");
    // The list shows the folder first, then only files of the asked types.
    answer({XK_Down, XK_Down, XK_Return});
    // The first Down lands on the folder "sub" and the second on a.quorvanta. b.wav isn't listed,
    // because wav isn't among the types asked for.
    EXPECT_EQ(window->askOpen({"quorvanta", "quorpad", "txt"}), (top / "docs" / "a.quorvanta").string());
    // Saving over an existing file needs a second confirmation.
    answer({XK_BackSpace, XK_a, XK_Return, XK_Return});
    // The name opens selected, so one BackSpace clears "Kit" and the a stands alone. With its type
    // added it matches the existing file: the first Return brings up the question and the second
    // confirms.
    EXPECT_EQ(window->askSave((top / "docs").string(), "Kit", "quorvanta"), (top / "docs" / "a.quorvanta").string());
    EXPECT_FALSE(dog.fired);
    unsetenv("QUORVANTA_DIALOG");
    unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(top);
}

TEST_F(X11WindowTest, DesktopDialogsGetTheirArgumentsWithoutAShell) {
    const fs::path top = fs::temp_directory_path() / ("qv_zenity_" + std::to_string(getpid()));
    fs::create_directories(top / "bin");
    // Folder and file name hold characters that a shell would act on. If the command line went
    // through one, "touch pwned" would run and leave a file.
    fs::create_directories(top / "kits; touch pwned");
    const fs::path record = top / "arguments";
    {
        // The inner block closes the script before it is started: Linux refuses to execute a file
        // that is still open for writing.
        std::ofstream script(top / "bin" / "zenity");
        script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << record.string() << "'\necho '" << (top / "chosen").string()
               << "'\n";
    }
    fs::permissions(top / "bin" / "zenity", fs::perms::owner_all);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin";
    // The fake comes first on PATH and so wins over an installed zenity, while the rest of PATH
    // stays usable.
    setenv("PATH", (top.string() + "/bin:" + path).c_str(), 1);
    setenv("QUORVANTA_DIALOG", "zenity", 1);
    const std::string chosen = window->askSave((top / "kits; touch pwned").string(), "-rf $(x)", "quorvanta");
    // Restored before the checks, so a failing one can't leave the changed PATH to later tests.
    setenv("PATH", path.c_str(), 1);
    unsetenv("QUORVANTA_DIALOG");
    EXPECT_EQ(chosen, (top / "chosen").string() + ".quorvanta") << "the file type is added when missing";
    std::ifstream in(record);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Folder and name must arrive as one argument, unchanged and without added quotes. Because it
    // starts with --filename=, the leading dash of the name can't be read as an option.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "--filename=" + (top / "kits; touch pwned").string() + "/-rf $(x).quorvanta"),
              lines.end());
    EXPECT_FALSE(fs::exists(top / "pwned"));
    // The touch would use the current directory, so that is searched as well as the test's own
    // folder.
    EXPECT_FALSE(fs::exists("pwned"));
    fs::remove_all(top);
}

TEST_F(X11WindowTest, RedrawPaintsAndResizeChangesTheWindow) {
    int painted = 0;
    events.paint = [&](Gdiplus::Graphics& g) {
        ++painted;
        // Larger than the window before and after the resize, so the fill reaches every pixel that
        // a paint allows.
        g.FillRectangle(Gdiplus::SolidBrush(Gdiplus::Color(255, 0, 0)), 0, 0, 1000, 1000);
    };
    window->redraw();
    settle();
    EXPECT_EQ(painted, 1);
    window->redrawArea({10, 10, 20, 20});
    window->redrawArea({50, 50, 5, 5});
    settle();
    EXPECT_EQ(painted, 2) << "damage gathered between two passes is painted once";
    window->resize(400, 300);
    settle();
    // The new size alone causes a paint; no redraw is requested here.
    EXPECT_EQ(painted, 3);
    Display* d = server->display();
    XWindowAttributes a{};
    XGetWindowAttributes(d, windowOf(*window), &a);
    EXPECT_EQ(a.width, 400);
    EXPECT_EQ(a.height, 300);
    // The point 390,290 lies outside the former 320 by 200, so red there shows that the added part
    // was painted too.
    XImage* image = XGetImage(d, windowOf(*window), 390, 290, 1, 1, AllPlanes, ZPixmap);
    ASSERT_TRUE(image);
    EXPECT_EQ(XGetPixel(image, 0, 0) & 0xFFFFFF, 0xFF0000u) << "the paint reached the screen";
    XDestroyImage(image);
}

TEST_F(X11WindowTest, LeavingTheWindowIsReported) {
    server->move(100, 100);
    settle();
    // Puts up a cursor other than the arrow, so that leaving has something to reset.
    window->cursor(PanelWindow::PointingHand);
    // Well outside the panel, so the move makes the server send a crossing event instead of
    // another motion.
    server->move(900, 700);
    settle();
    EXPECT_EQ(events.leaves, 1);
    EXPECT_FALSE(events.moves.empty());
    const int sets = window->cursorSets();
    window->cursor(PanelWindow::Arrow);
    // Setting the arrow counts only when something else shows, so an unchanged count proves that
    // the reset already happened.
    EXPECT_EQ(window->cursorSets(), sets) << "leaving already showed the arrow";
}

TEST_F(X11WindowTest, EmbedsInAParentWindow) {
    Display* d = server->display();
    const Window parent = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 300, 500, 400, 0, 0, 0);
    XMapWindow(d, parent);
    XSync(d, False);
    // A receiver of its own, so the embedded window's calls don't mix with those of the fixture's
    // window. It is declared before child and so outlives it.
    RecordingEvents inner;
    auto child = X11Window::create(reinterpret_cast<void*>(uintptr_t(parent)), 200, 100, inner);
    ASSERT_TRUE(child);
    ASSERT_TRUE(waitFor([&] { return child->mapped(); }, [&] { child->idle(); }));
    Window root, up;
    Window* children = nullptr;
    unsigned count = 0;
    // Asks the server itself for the parent, which shows that the window was really created inside
    // the given one. The list of children is allocated by Xlib and has to be freed even though it
    // isn't used.
    XQueryTree(d, windowOf(*child), &root, &up, &children, &count);
    if (children) XFree(children);
    EXPECT_EQ(up, parent);
    // Destroying a parent destroys its child windows on the server as well, while the X11Window
    // object lives on with an id that no longer exists. Xlib's default handler would end the
    // process on the resulting error.
    XDestroyWindow(d, parent);  // the host closes first: the window must not fail afterwards
    XSync(d, False);
    // Gives the window up to a second to notice. The result isn't checked, because the point is
    // what the following calls do.
    waitFor([&] { return child->closeRequested(); }, [&] { child->idle(); }, 1000);
    // Painting, pumping and destroying the object after its window has gone must all return
    // normally; getting past them is the test.
    child->redraw();
    child->idle();
    child.reset();
    SUCCEED();
}
