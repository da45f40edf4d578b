// The panel in a real X11 window under Xvfb: the groove and a pad dragged out to an XDND target, kit text through the CLIPBOARD.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "groove/midi.h"
#include "kit/factory_kits.h"
#include "kit/params.h"
#include "library/kit_text.h"
#include "library/pad_render.h"
#include "files/safe_file.h"
#include "library/wav.h"
#include "panel/drum_panel_impl.h"
#include "panel_fixture.h"
#include "platform/clipboard.h"
#include "platform/file_uri.h"
#include "platform/x11_window.h"
// Xlib's macros (None, Bool) must come after GoogleTest's and the panel's headers.
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "tests/platform/x_server.h"

namespace qv::paneltest {
namespace {

namespace fs = std::filesystem;
using test::waitFor;
using test::XServer;

// Sends Escape from a connection of its own if a drag is still running after the hang guard:
// a failing test ends instead of hanging. The drags themselves are driven by events.
class Watchdog {
public:
    // The thread uses a copy of the display name and the object's own stop_ flag, so the
    // destructor must join it before the object goes away.
    explicit Watchdog(const std::string& display) {
        worker_ = std::thread([this, display] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(test::kHangGuardMs);
            // The wait is cut into 10 ms sleeps so that a drag that ends normally is held up by
            // about one sleep at most when the destructor joins, not by the whole guard time.
            while (!stop_ && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (stop_) return;
            // An X connection of its own lets the key reach the server while the test's thread is
            // held up in the drag. If the display cannot be opened, d is null, the loop sends
            // nothing and the thread just ends.
            Display* d = XOpenDisplay(display.c_str());
            for (int i = 0; d && i < 3; ++i) {
                XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Escape), True, CurrentTime);
                XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Escape), False, CurrentTime);
                // XSync returns once the server has handled both halves of the key press, so
                // nothing is lost when the connection closes.
                XSync(d, False);
            }
            if (d) XCloseDisplay(d);
        });
    }
    ~Watchdog() {
        // The flag must be set before the join, otherwise the join would wait for the deadline and
        // Escape would be sent after a drag that went well.
        stop_ = true;
        worker_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

// Passes every window event on to the panel and lets the test act on each timer tick, which
// also fires while the window runs a drag.
class TappedEvents : public PanelEvents {
public:
    // Every handler here dereferences this pointer unchecked, so openWindow sets it before the
    // window that delivers the events is created.
    PanelEvents* panel = nullptr;
    // Empty except while dragToTarget runs, whose local variables it captures by reference.
    std::function<void()> tick;
    Area onPaint(Gdiplus::Graphics& g, bool full) override { return panel->onPaint(g, full); }
    void onTimer() override {
        // The panel handles its own timer first, so the tick sees the state the panel has after
        // this beat.
        panel->onTimer();
        if (tick) tick();
    }
    void onDown(float x, float y, bool shift, bool command, bool twice) override { panel->onDown(x, y, shift, command, twice); }
    void onMove(float x, float y, bool shift) override { panel->onMove(x, y, shift); }
    void onUp() override { panel->onUp(); }
    void onLeave() override { panel->onLeave(); }
    void onRight(float x, float y) override { panel->onRight(x, y); }
    void onWheel(float x, float y, float delta, bool shift) override { panel->onWheel(x, y, delta, shift); }
    void onDrop(const std::string& path) override { panel->onDrop(path); }
    void onTyped(bool accepted) override { panel->onTyped(accepted); }
    void onSearchKey(int key) override { panel->onSearchKey(key); }
    void onKey(uint32_t c, bool shift, bool command) override { panel->onKey(c, shift, command); }
};

// One note-on of a MIDI file: its tick, note and velocity.
struct NoteOn {
    int tick, note, velocity;
    // Ordering by tick, then note, then velocity gives simultaneous hits one fixed order, so two
    // sorted lists can be compared element by element.
    bool operator<(const NoteOn& o) const { return std::tie(tick, note, velocity) < std::tie(o.tick, o.note, o.velocity); }
    bool operator==(const NoteOn& o) const { return tick == o.tick && note == o.note && velocity == o.velocity; }
};

// The note-ons of a format-0 Standard MIDI File; throws on anything else.
std::vector<NoteOn> readMidi(const std::vector<unsigned char>& file) {
    // Called before each read with the offset and byte count about to be used, so a truncated file
    // ends in an exception and not in a read past the vector.
    const auto need = [&](size_t at, size_t n) {
        if (at + n > file.size()) throw std::runtime_error("cut short");
    };
    // MIDI files store numbers with the high byte first: 00 00 00 06 gives 6, the header length
    // checked below.
    const auto u32 = [&](size_t at) {
        need(at, 4);
        return uint32_t(file[at]) << 24 | uint32_t(file[at + 1]) << 16 | uint32_t(file[at + 2]) << 8 | file[at + 3];
    };
    // 22 bytes are the 14-byte file header plus the 8 bytes of track name and length. The event
    // data starts right after them.
    need(0, 22);
    if (std::string(file.begin(), file.begin() + 4) != "MThd" || u32(4) != 6 || file[9] != 0 || file[11] != 1)
        throw std::runtime_error("not a format-0 file");
    // The one track has to fill the rest of the file exactly, so its stated length must be the
    // file size less those 22 bytes.
    if (std::string(file.begin() + 14, file.begin() + 18) != "MTrk" || u32(18) != file.size() - 22)
        throw std::runtime_error("bad track length");
    std::vector<NoteOn> notes;
    size_t at = 22;
    int tick = 0;
    // Reads a variable-length number: seven bits per byte, high bits first, with the top bit set
    // on all but the last byte. 83 60 gives 3 * 128 + 96 = 480. A fourth byte that still asks for
    // more is refused.
    const auto vlq = [&] {
        int value = 0;
        for (int i = 0; i < 4; ++i) {
            need(at, 1);
            const unsigned char b = file[at++];
            value = value << 7 | (b & 0x7F);
            if (!(b & 0x80)) return value;
        }
        throw std::runtime_error("bad length");
    };
    while (at < file.size()) {
        // Each event stores the time since the one before it, so the deltas of skipped events must
        // be added too or later notes would land early.
        tick += vlq();
        need(at, 1);
        // Each event must bring its own status byte. A data byte in its place, as running status
        // would have it, ends in the exception below.
        const unsigned char status = file[at++];
        if (status == 0xFF) {
            need(at, 1);
            const unsigned char type = file[at++];
            const int length = vlq();
            need(at, size_t(length));
            at += size_t(length);
            // The end-of-track event leaves the loop at once, so the check after the loop can
            // catch bytes that follow it.
            if (type == 0x2F) break;
        } else if (status == 0x99 || status == 0x89) {
            need(at, 2);
            // Only note-ons are kept. A note-off has the same two data bytes, which are stepped
            // over below.
            if (status == 0x99) notes.push_back({tick, file[at], file[at + 1]});
            at += 2;
        } else {
            throw std::runtime_error("unexpected event");
        }
    }
    if (at != file.size()) throw std::runtime_error("bytes after the end of the track");
    return notes;
}

// Gives each test a scratch directory and its own environment, and offers the window and drag
// helpers. SetUp may skip before it has changed anything, so TearDown has to cope with a null
// panel, no saved variables and an empty root.
class DesktopPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = &XServer::shared();
        if (!server->running()) GTEST_SKIP() << "Xvfb could not be started";
        std::string pattern = (fs::temp_directory_path() / "qv-panel-desktop-XXXXXX").string();
        // mkdtemp writes the generated name over the X characters in place, so pattern holds the
        // real path afterwards.
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root = pattern;
        fs::create_directories(root / "home" / "Documents");
        fs::create_directories(root / "tmp");
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "TMPDIR"}) {
            // The old value is copied into a string before setenv runs, since the pointer from
            // getenv need not survive the change. An unset variable is kept as nullopt, so
            // TearDown unsets it again and does not leave it empty.
            const char* value = std::getenv(name);
            saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        setenv("HOME", (root / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        setenv("TMPDIR", (root / "tmp").c_str(), 1);
        // dragToTarget adds panel coordinates straight to screen pixels, which is right only at
        // scale 1.
        setPanelScale(1.0f);
        setPanelSkin(0);
    }
    void TearDown() override {
        // The panel goes first, while the environment still points into the scratch directory and
        // the directory still exists.
        if (panel) panel->destroy();
        panel = nullptr;
        for (const auto& [name, value] : saved) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
        // With an error code, remove_all reports a failed cleanup without throwing out of
        // TearDown.
        std::error_code error;
        if (!root.empty()) fs::remove_all(root, error);
    }

    // The panel in a top-level X11 window, mapped and painted.
    void openWindow() {
        // The panel asks this factory for its window and passes itself as the event target. The
        // window gets tap in its place, which forwards to that target. The panel takes ownership
        // of the window, and x11 only borrows it.
        panel = new DrumPanelImpl(nullptr, host, [this](void* parent, int w, int h, PanelEvents& target) {
            tap.panel = &target;
            std::unique_ptr<X11Window> made = X11Window::create(parent, w, h, tap);
            x11 = made.get();
            return std::unique_ptr<PanelWindow>(std::move(made));
        });
        ASSERT_NE(x11, nullptr);
        // Waiting for a first paint as well as the mapping means the window can take pointer input
        // before a test presses on it.
        ASSERT_TRUE(waitFor([&] { return x11->mapped() && x11->paints() > 0; }, [&] { panel->idle(); }));
    }

    // Presses at (x, y) in panel units, moves a little (which starts the drag) and then onto a
    // window that takes XDND drops, which accepts the drop and fetches the file list. Returns
    // what it received.
    std::string dragToTarget(float x, float y) {
        // The target window belongs to the test's connection, so its messages arrive here and are
        // read in the tick below.
        Display* d = server->display();
        auto atom = [d](const char* name) { return XInternAtom(d, name, False); };
        const Window root = DefaultRootWindow(d);
        // The target covers 1100 to 1249 across and 100 to 249 down, so both pointer positions
        // used below, (1150, 150) and (1160, 150), lie inside it.
        const Window target = XCreateSimpleWindow(d, root, 1100, 100, 150, 150, 0, 0, 0);
        // Xlib takes format 32 property data as an array of long, even where a long has 64 bits,
        // so the version must have this type.
        const long version = 5;
        XChangeProperty(d, target, atom("XdndAware"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&version), 1);
        XMapWindow(d, target);
        XSync(d, False);
        const Window window = Window(reinterpret_cast<uintptr_t>(panel->window()));
        int px = 0, py = 0;
        Window child = None;
        // The fake pointer moves in screen coordinates, so the window's origin on the root window
        // is needed as an offset.
        XTranslateCoordinates(d, window, root, 0, 0, &px, &py, &child);

        bool done = false;
        // The two moves onto the target give the source two positions to report, and each position
        // is answered with a status. The second answer triggers the release.
        int moves = 0, statusSent = 0;
        std::string received;
        tap.tick = [&] {
            // Onto the target once the panel owns the drag selection, that is once it drags.
            if (moves < 2 && XGetSelectionOwner(d, atom("XdndSelection")) == window) server->move(1150 + 10 * moves++, 150);
            while (XPending(d)) {
                XEvent e;
                XNextEvent(d, &e);
                if (e.type == ClientMessage) {
                    const Atom type = e.xclient.message_type;
                    const Window source = Window(e.xclient.data.l[0]);
                    if (type == atom("XdndPosition")) {
                        XEvent s{};
                        // The reply names the target, sets the accept bit in l[1] and offers a
                        // copy. The rectangle in l[2] and l[3] stays zero, which asks for a
                        // further position message when the pointer moves again.
                        s.xclient.type = ClientMessage;
                        s.xclient.window = source;
                        s.xclient.message_type = atom("XdndStatus");
                        s.xclient.format = 32;
                        s.xclient.data.l[0] = long(target);
                        s.xclient.data.l[1] = 1;
                        s.xclient.data.l[4] = long(atom("XdndActionCopy"));
                        XSendEvent(d, source, False, NoEventMask, &s);
                        XFlush(d);
                        // The button is released only after acceptance has been sent, because a
                        // source drops only on a target that has accepted. Testing for exactly 2
                        // releases it once, even if more positions follow.
                        if (++statusSent == 2) server->button(1, false);
                    }
                    if (type == atom("XdndDrop")) {
                        // The drop message carries only a timestamp. The file list has to be
                        // requested with that time, and it arrives as a SelectionNotify once the
                        // source has written it to the QV_TEST_DROP property.
                        XConvertSelection(d, atom("XdndSelection"), atom("text/uri-list"), atom("QV_TEST_DROP"), target,
                                          Time(e.xclient.data.l[2]));
                        XFlush(d);
                    }
                }
                // A property of None means the source refused the conversion; done then stays
                // false and the wait below fails.
                if (e.type == SelectionNotify && e.xselection.property != None) {
                    Atom type;
                    int format;
                    unsigned long count, after;
                    unsigned char* data = nullptr;
                    // The length counts 32-bit units, so up to 65536 * 4 = 262144 bytes are read.
                    // True deletes the property once it has been read completely.
                    XGetWindowProperty(d, target, e.xselection.property, 0, 1 << 16, True, AnyPropertyType, &type,
                                       &format, &count, &after, &data);
                    if (data) received.assign(reinterpret_cast<char*>(data), count);
                    if (data) XFree(data);
                    // The source learns from this message that the data has been taken and the
                    // drag can end.
                    XEvent f{};
                    f.xclient.type = ClientMessage;
                    f.xclient.window = window;
                    f.xclient.message_type = atom("XdndFinished");
                    f.xclient.format = 32;
                    f.xclient.data.l[0] = long(target);
                    f.xclient.data.l[1] = 1;
                    f.xclient.data.l[2] = long(atom("XdndActionCopy"));
                    XSendEvent(d, window, False, NoEventMask, &f);
                    XFlush(d);
                    done = true;
                }
            }
        };
        {
            // The guard lives only for this block. It starts before the press, and its destructor
            // joins the thread before the target is destroyed, so no Escape can arrive after the
            // drag.
            Watchdog dog(server->name());
            server->move(px + int(x), py + int(y));
            server->button(1, true);
            // 30 pixels to the side carries the pointer past the distance at which a press becomes
            // a drag; the tick takes over from there.
            server->move(px + int(x) + 30, py + int(y));
            EXPECT_TRUE(waitFor([&] { return done; }, [&] { panel->idle(); }));
        }
        // The tick refers to locals of this call, so it must be cleared before they go out of
        // scope.
        tap.tick = nullptr;
        XDestroyWindow(d, target);
        XSync(d, False);
        return received;
    }

    // The file a received text/uri-list names.
    static std::vector<unsigned char> droppedFile(const std::string& list) {
        std::vector<unsigned char> bytes;
        const std::string path = uri::firstFile(list);
        // These checks do not stop the test. On failure the bytes stay empty, and the caller's
        // comparison fails as well.
        EXPECT_FALSE(path.empty()) << list;
        EXPECT_TRUE(readFile(path, bytes).ok()) << path;
        return bytes;
    }

    XServer* server = nullptr;
    fs::path root;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    TestHost host;
    TappedEvents tap;
    // Not owned by a smart pointer: TearDown releases it through destroy(), also when a test ends
    // early.
    DrumPanelImpl* panel = nullptr;
    X11Window* x11 = nullptr;
};

TEST_F(DesktopPanelTest, TheGrooveDraggedOutArrivesAsTheMidiFileOfThePlayingGrooveWithTheKitsNotes) {
    openWindow();
    host.engine->setPadValue(0, PadField::Note, 36);   // the kick on General MIDI's kick
    host.engine->setPadValue(6, PadField::Note, 130);  // out of range: clamped in the file
    panel->useGroove(panel->ownGroove());
    // Taken after useGroove, so this is the pattern that the drag is expected to export.
    Pattern playing;
    host.engine->copyPattern(playing);
    ASSERT_GT(playing.count, 0);
    Kit live;
    host.engine->copyKit(live);
    int notes[kPadCount];
    noteMapOf(live, notes);

    const Box& view = panel->boxes[box::GrooveView];
    const std::string list = dragToTarget(view.x + 20, view.y + view.h / 2);
    // rfind with position 0 matches only at the very start, so this is a prefix test.
    EXPECT_EQ(list.rfind("file://", 0), 0u) << list;
    EXPECT_NE(list.find("House%20Main.mid"), std::string::npos) << list;
    const std::vector<unsigned char> file = droppedFile(list);
    EXPECT_TRUE(file == grooveMidi(playing, notes, host.engine->tempo()));

    // The list is worked out from the hits without grooveMidi, so a mistake inside that function
    // shows here even though the byte comparison above passes.
    std::vector<NoteOn> expected;
    for (int i = 0; i < playing.count; ++i) {
        const GrooveHit& hit = playing.hits[i];
        // A position of 4 becomes tick 480, and a velocity of 0.5 becomes 64. The velocity never
        // drops below 1, because a MIDI note-on with velocity 0 counts as a note-off.
        expected.push_back({int(std::lround(hit.pos * 120)), std::clamp(notes[hit.pad], 0, 127),
                            std::clamp(int(std::lround(hit.velocity * 127)), 1, 127)});
    }
    std::vector<NoteOn> got = readMidi(file);
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
    // Equal lists alone would not show that the two remapped pads play in this groove. Note 36
    // proves it for pad 0, and 127 for pad 6, whose 130 was clamped.
    EXPECT_TRUE(std::any_of(got.begin(), got.end(), [](const NoteOn& n) { return n.note == 36; }));
    EXPECT_TRUE(std::any_of(got.begin(), got.end(), [](const NoteOn& n) { return n.note == 127; }));
}

TEST_F(DesktopPanelTest, APadDraggedOutArrivesAsTheWavOfItsRender) {
    openWindow();
    Kit live;
    host.engine->copyKit(live);
    const Box& wave = panel->boxes[box::Wave];
    const std::string list = dragToTarget(wave.x + 20, wave.y + wave.h / 2);
    EXPECT_NE(list.find("House%20-%20Kick.wav"), std::string::npos) << list;
    const std::vector<unsigned char> file = droppedFile(list);
    // The expected file comes from the kit copied before the drag, with pad 0 as the one the wave
    // view hands out.
    const std::vector<unsigned char> expected = wavBytes(renderPad(live, 0, 1.0f, 48000, 12), 48000);
    // Rules out a match between two files that hold little more than the 44-byte header.
    ASSERT_GT(expected.size(), 44u + 6 * 1000);
    EXPECT_TRUE(file == expected);
}

TEST_F(DesktopPanelTest, KitTextTravelsThroughTheClipboardSelection) {
    // An offscreen panel, with the desktop's own clipboard.
    auto* offscreen = static_cast<DrumPanelImpl*>(DrumPanel::createOffscreen(host));
    // Stored in the fixture so that TearDown destroys it even when an assertion ends the test
    // early.
    panel = offscreen;
    auto& window = static_cast<OffscreenWindow&>(offscreen->view());
    Kit house;
    host.engine->copyKit(house);

    // The menu choice must be queued before the press, which opens the menu and takes its answer
    // from the script.
    window.script().menus.push_back(MenuPick::byLabel(L"Copy kit as text"));
    offscreen->press(box::KitName);
    platform::Clipboard reader(server->name().c_str());  // another program on the display
    ASSERT_TRUE(reader.connected());
    EXPECT_EQ(reader.text(), kitToText(house));

    // An X selection is served by its owner on request, so the writer has to stay alive through
    // both pastes.
    platform::Clipboard writer(server->name().c_str());
    ASSERT_TRUE(writer.copy(kitToText(factoryKit(5))));
    window.script().menus.push_back(MenuPick::byLabel(L"Paste kit from text"));
    offscreen->press(box::KitName);
    EXPECT_EQ(offscreen->engine().kitName(), "Hip-Hop");

    ASSERT_TRUE(writer.copy("not a kit"));
    window.script().menus.push_back(MenuPick::byLabel(L"Paste kit from text"));
    offscreen->press(box::KitName);
    EXPECT_EQ(offscreen->engine().kitName(), "Hip-Hop");
    // A count of one also shows that the earlier copy and the valid paste raised no message.
    ASSERT_EQ(window.record().messages.size(), 1u);
    EXPECT_EQ(window.record().messages[0].rfind(L"The clipboard does not hold a Quorvanta kit.", 0), 0u);
}

}  // namespace
}  // namespace qv::paneltest
