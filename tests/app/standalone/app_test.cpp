// `quorvanta app` as a musician meets it: on a JACK server (dummy driver) and a virtual X server, played by MIDI and the keyboard.
#include <gtest/gtest.h>
// Xlib's macros (None, Bool) must come after GoogleTest's headers.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/standalone_app.h"
#include "app/standalone_audio.h"
#include "app/standalone_engine.h"
#include "app/standalone_session.h"
#include "jack_fixture.h"
#include "tests/platform/x_server.h"

namespace fs = std::filesystem;
using qv::app::AppEngine;
using qv::test::AppProcess;
using qv::test::JackServer;
using qv::test::ProbeClient;
using qv::test::waitFor;
using qv::test::XServer;

namespace {

const std::string kOut0 = "Quorvanta:outport 0";
const std::string kOut1 = "Quorvanta:outport 1";
const std::string kMidiIn = "Quorvanta MIDI:in";
constexpr float kSilence = 1e-4f;  // -80 dBFS
constexpr float kLoud = 0.01f;     // -40 dBFS

// ---- The X side: the app's windows as the test's own connection sees them ----

// The app's windows come and go while the test looks at them: a window gone between two
// requests is no error of the test's.
int ignoreVanishedWindows(Display*, XErrorEvent*) { return 0; }

std::string nameOf(Display* d, Window w) {
    char* name = nullptr;
    std::string text;
    if (XFetchName(d, w, &name) && name) text = name;
    if (name) XFree(name);
    return text;
}

long pidOf(Display* d, Window w) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        data && count == 1)
        pid = *reinterpret_cast<long*>(data);
    if (data) XFree(data);
    return pid;
}

bool viewable(Display* d, Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

// The app's top-level window (its _NET_WM_PID), or 0.
Window appWindow(pid_t pid) {
    Display* d = XServer::shared().display();
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i)
            if (pidOf(d, children[i]) == pid && viewable(d, children[i])) found = children[i];
        XFree(children);
    }
    return found;
}

// A message box shown over the app's window, or 0.
Window dialogOver(Window app) {
    Display* d = XServer::shared().display();
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            Window owner = 0;
            if (XGetTransientForHint(d, children[i], &owner) && owner == app && viewable(d, children[i]))
                found = children[i];
        }
        XFree(children);
    }
    return found;
}

void pointAt(Window w) {
    Display* d = XServer::shared().display();
    XWindowAttributes a{};
    XGetWindowAttributes(d, w, &a);
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), a.width / 2, a.height / 2, &x, &y, &child);
    XServer::shared().move(x, y);
    XServer::shared().sync();
}

// The colour of the status line under the panel, as the screen shows it.
unsigned long statusColour(Window w) {
    Display* d = XServer::shared().display();
    XWindowAttributes a{};
    XGetWindowAttributes(d, w, &a);
    XImage* image = XGetImage(d, w, 2, a.height - 4, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0;
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
}
constexpr unsigned long kProblemColour = (150ul << 16) | (38ul << 8) | 30ul;

// ---- The app's session files ----

std::vector<unsigned char> bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The engine state in a session file, loaded into an engine of the test's own; null when unreadable.
std::unique_ptr<AppEngine> savedEngine(const fs::path& path) {
    std::vector<unsigned char> blob;
    if (!qv::app::sessionBlob(bytesOf(path), blob)) return nullptr;
    auto engine = std::make_unique<AppEngine>();
    if (!engine->loadState(blob)) return nullptr;
    return engine;
}

class StandaloneApp : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(XServer::shared().running()) << "Xvfb could not be started";
        XSetErrorHandler(ignoreVanishedWindows);
        scratch = fs::temp_directory_path() /
                  ("qv-app-" + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(scratch);
        fs::create_directories(scratch / "config");
        ASSERT_TRUE(server.start()) << "jackd (dummy driver) could not be started";
        startProbe();
    }
    void TearDown() override {
        probe.reset();
        server.stop();
        fs::remove_all(scratch);
    }

    void startProbe() {
        probe = std::make_unique<ProbeClient>(server.name());
        ASSERT_TRUE(probe->ok());
    }

    std::vector<std::string> environment() const {
        return {"JACK_DEFAULT_SERVER=" + server.name(), "DISPLAY=" + XServer::shared().name(),
                "XDG_CONFIG_HOME=" + (scratch / "config").string(), "HOME=" + scratch.string()};
    }
    fs::path sessionFile() const { return scratch / "config" / "quorvanta" / "session.state"; }

    std::unique_ptr<AppProcess> start(const std::string& log = "app.err") {
        return std::make_unique<AppProcess>(std::vector<std::string>{"--audio", "jack"}, environment(),
                                            (scratch / log).string());
    }

    // Waits until the app plays into JACK's outputs and hears the probe's MIDI, then listens to it.
    void waitUntilPlaying(AppProcess& app) {
        const bool ready = waitFor(
            [&] {
                return !app.running() ||
                       (probe->connected(kOut0, "system:playback_1") && probe->connected(kOut1, "system:playback_2") &&
                        probe->connected(probe->midiOutName(), kMidiIn) && appWindow(app.pid()) != 0);
            },
            [] {});
        ASSERT_TRUE(ready) << "outputs " << probe->connected(kOut0, "system:playback_1") << probe->connected(kOut1, "system:playback_2")
                           << ", MIDI " << probe->connected(probe->midiOutName(), kMidiIn) << ", window "
                           << appWindow(app.pid()) << "; the app said: " << app.errors();
        ASSERT_TRUE(app.running()) << app.errors();
        ASSERT_TRUE(probe->connect(kOut0, probe->inputName(0)));
        ASSERT_TRUE(probe->connect(kOut1, probe->inputName(1)));
    }

    // Listens for `cycles` JACK cycles; true when everything stayed below -80 dBFS.
    bool quietFor(uint64_t cycles) {
        probe->takePeak();
        probe->waitCycles(cycles);
        return probe->takePeak() < kSilence;
    }

    // Waits until sound comes; the cycle it came in.
    uint64_t waitForSound() {
        waitFor([&] { return probe->firstLoudCycle() != 0; }, [] {});
        return probe->firstLoudCycle();
    }

    fs::path scratch;
    JackServer server;
    std::unique_ptr<ProbeClient> probe;
};

TEST_F(StandaloneApp, AMidiNoteThroughJackComesOutOfTheAppsPortsWithinTwoBlocks) {
    auto app = start();
    waitUntilPlaying(*app);
    Window window = appWindow(app->pid());
    EXPECT_EQ(nameOf(XServer::shared().display(), window), "Quorvanta");
    EXPECT_TRUE(quietFor(40)) << "the app made sound before any note";

    for (int hit = 0; hit < 3; ++hit) {
        probe->armLoud(kLoud);
        probe->send(0x90, 60, 110);  // the House kick
        const uint64_t heard = waitForSound();
        ASSERT_NE(heard, 0u) << "the note never came out";
        // One block in the MIDI client, one in the app; the kick passes -40 dBFS at once.
        EXPECT_LE(heard - probe->sentCycle(), 3u);
        probe->send(0x80, 60, 0);
        ASSERT_TRUE(waitFor([&] { return quietFor(20); }, [] {})) << "the kick never died away";
    }
    EXPECT_EQ(app->stop(SIGTERM), 0) << app->errors();
    EXPECT_EQ(app->errors(), "");
}

// Every MIDI input plays, also one that appears later; a named input plays alone.
TEST_F(StandaloneApp, MidiInputsAreFollowedAsTheyComeAndANamedOnePlaysAlone) {
    auto app = start();
    waitUntilPlaying(*app);
    const std::string late = probe->addMidiOutput("late_keys");
    ASSERT_FALSE(late.empty());
    EXPECT_TRUE(waitFor([&] { return !app->running() || probe->connected(late, kMidiIn); }, [] {}));
    EXPECT_TRUE(probe->connected(late, kMidiIn)) << "a port that came later was not followed";
    ASSERT_EQ(app->stop(SIGTERM), 0) << app->errors();

    std::vector<std::string> env = environment();
    AppProcess named({"--audio", "jack", "--midi", "LATE_KEYS"}, env, (scratch / "named.err").string());
    ASSERT_TRUE(waitFor([&] { return !named.running() || probe->connected(late, kMidiIn); }, [] {}));
    ASSERT_TRUE(named.running()) << named.errors();
    probe->waitCycles(50);
    EXPECT_FALSE(probe->connected(probe->midiOutName(), kMidiIn)) << "an input that was not chosen plays";
    EXPECT_EQ(named.stop(SIGTERM), 0) << named.errors();
}

TEST_F(StandaloneApp, SpaceStartsTheGrooveWithoutANoteAndSpaceStopsIt) {
    auto app = start();
    waitUntilPlaying(*app);
    const Window window = appWindow(app->pid());
    ASSERT_TRUE(quietFor(40));
    pointAt(window);
    probe->armLoud(kLoud);
    XServer::shared().tap(XK_space);
    ASSERT_NE(waitForSound(), 0u) << "Space did not start the groove";
    // It keeps playing: a bar of House Main holds hits in every beat.
    probe->waitCycles(100);
    EXPECT_GT(probe->takePeak(), kLoud);

    XServer::shared().tap(XK_space);
    EXPECT_TRUE(waitFor([&] { return quietFor(100); }, [] {})) << "Space did not stop the groove";
    EXPECT_EQ(app->stop(SIGTERM), 0) << app->errors();
}

TEST_F(StandaloneApp, RestartingRestoresTheKitAndGrooveItWasClosedWith) {
    // A session as a musician left it: the Techno kit with a changed first pad parameter.
    auto prepared = std::make_unique<AppEngine>();
    prepared->selectProgram(1);
    prepared->set(16, 0.123f);
    const int groove = prepared->grooveId();
    const float changed = prepared->parameter(16);
    ASSERT_GE(groove, 0);
    std::string error;
    {
        qv::app::Session session((scratch / "config" / "quorvanta").string());
        ASSERT_TRUE(session.save(prepared->saveState(), error)) << error;
    }

    auto app = start();
    waitUntilPlaying(*app);
    ASSERT_EQ(app->stop(SIGTERM), 0) << app->errors();
    auto saved = savedEngine(sessionFile());
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->kitName(), "Techno");
    EXPECT_EQ(saved->grooveId(), groove);
    EXPECT_EQ(saved->parameter(16), changed);

    // A program change picks another kit; the session follows it on its own, then on quit.
    app = start();
    waitUntilPlaying(*app);
    const std::string third = [] {
        auto engine = std::make_unique<AppEngine>();
        engine->selectProgram(2);
        return engine->kitName();
    }();
    // The program change is sent again every eight seconds until the session holds the new kit:
    // a message that reaches the app's input before its MIDI client has settled is lost. The
    // app saves five seconds after an edit, so a change that arrived is saved before the next.
    auto lastSent = std::chrono::steady_clock::now() - std::chrono::seconds(10);
    ASSERT_TRUE(waitFor(
        [&] {
            auto now = savedEngine(sessionFile());
            return !app->running() || (now && now->kitName() == third);
        },
        [&] {
            if (std::chrono::steady_clock::now() - lastSent < std::chrono::seconds(8)) return;
            lastSent = std::chrono::steady_clock::now();
            probe->send(0xC0, 2, 0);
        }))
        << "the new kit was never saved";
    ASSERT_EQ(app->stop(SIGTERM), 0) << app->errors();

    app = start();
    waitUntilPlaying(*app);
    ASSERT_EQ(app->stop(SIGINT), 0) << app->errors();
    saved = savedEngine(sessionFile());
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->kitName(), third);
    EXPECT_EQ(app->errors(), "");
}

TEST_F(StandaloneApp, ADamagedSessionIsReportedOnceAndKeptBeside) {
    fs::create_directories(sessionFile().parent_path());
    const std::string garbage = "QVSN this is not a session any more";
    std::ofstream(sessionFile(), std::ios::binary) << garbage;

    auto app = start();
    waitUntilPlaying(*app);
    const Window window = appWindow(app->pid());
    Window box = 0;
    ASSERT_TRUE(waitFor([&] { return !app->running() || (box = dialogOver(window)) != 0; }, [] {}))
        << "no message box";
    ASSERT_NE(box, 0u);
    EXPECT_EQ(nameOf(XServer::shared().display(), box), "Quorvanta");
    const std::string said = app->errors();
    EXPECT_NE(said.find("damaged"), std::string::npos) << said;
    EXPECT_NE(said.find("House"), std::string::npos) << said;

    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(sessionFile().parent_path()))
        if (entry.path().filename().string().rfind("session-damaged-", 0) == 0) kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(qv::test::fileText(kept[0].string()), garbage);
    EXPECT_NE(said.find(kept[0].string()), std::string::npos) << "the message names where the file went";

    // The box goes with Return; the app plays on with House and saves that on quit.
    pointAt(box);
    XServer::shared().tap(XK_Return);
    ASSERT_TRUE(waitFor([&] { return dialogOver(window) == 0; }, [] {}));
    probe->armLoud(kLoud);
    probe->send(0x90, 60, 110);
    EXPECT_NE(waitForSound(), 0u);
    ASSERT_EQ(app->stop(SIGTERM), 0) << app->errors();
    auto saved = savedEngine(sessionFile());
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->kitName(), "House");
    EXPECT_EQ(qv::test::fileText(kept[0].string()), garbage);

    // Said once: the next start has nothing to say.
    app = start("second.err");
    waitUntilPlaying(*app);
    probe->waitCycles(50);
    EXPECT_EQ(dialogOver(appWindow(app->pid())), 0u);
    ASSERT_EQ(app->stop(SIGTERM), 0) << app->errors();
    EXPECT_EQ(app->errors(), "");
    size_t damagedNow = 0;
    for (const auto& entry : fs::directory_iterator(sessionFile().parent_path()))
        damagedNow += entry.path().filename().string().rfind("session-damaged-", 0) == 0;
    EXPECT_EQ(damagedNow, 1u);
}

// A quit while a message box waits for its OK still saves the session and ends the app.
TEST_F(StandaloneApp, AQuitSignalDuringAMessageBoxStillSavesAndEnds) {
    fs::create_directories(sessionFile().parent_path());
    std::ofstream(sessionFile(), std::ios::binary) << "damaged";
    auto app = start();
    waitUntilPlaying(*app);
    const Window window = appWindow(app->pid());
    ASSERT_TRUE(waitFor([&] { return !app->running() || dialogOver(window) != 0; }, [] {}));
    probe->send(0xC0, 1, 0);  // the Techno kit, while the box is up
    ASSERT_TRUE(probe->waitCycles(40));
    EXPECT_EQ(app->stop(SIGTERM), 0) << app->errors();
    auto saved = savedEngine(sessionFile());
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->kitName(), "Techno");
}

TEST_F(StandaloneApp, AStoppedJackServerIsReportedInTheWindowAndTheAppReconnects) {
    auto app = start();
    waitUntilPlaying(*app);
    const Window window = appWindow(app->pid());
    EXPECT_NE(statusColour(window), kProblemColour);

    probe.reset();
    server.stop();
    ASSERT_TRUE(waitFor([&] { return !app->running() || statusColour(window) == kProblemColour; }, [] {}))
        << "the window never said the audio stopped";
    EXPECT_TRUE(app->running()) << app->errors();
    EXPECT_NE(app->errors().find("audio stopped: the JACK server stopped"), std::string::npos) << app->errors();

    ASSERT_TRUE(server.start());
    startProbe();
    waitUntilPlaying(*app);
    ASSERT_TRUE(waitFor([&] { return statusColour(window) != kProblemColour; }, [] {}));
    probe->armLoud(kLoud);
    probe->send(0x90, 60, 110);
    EXPECT_NE(waitForSound(), 0u) << "no sound after the server came back";
    EXPECT_NE(app->errors().find("audio is back on JACK"), std::string::npos) << app->errors();
    EXPECT_EQ(app->stop(SIGTERM), 0) << app->errors();
}

// The app's audio output in this process: switching the device while the groove plays moves the
// sound to the new device, with no restart and the engine untouched.
TEST_F(StandaloneApp, ChangingTheDeviceMovesTheSoundWithoutARestart) {
    setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
    auto engine = std::make_unique<AppEngine>();
    auto queue = std::make_unique<qv::app::MidiQueue>();
    qv::app::AppRenderer renderer(*engine, *queue);
    qv::app::AudioOutput output(renderer);
    qv::app::AudioRequest request;
    request.system = "jack";
    request.device = "system";
    request.buffer = 1024;  // a JACK server's own block size wins
    request.onlySystem = request.onlyDevice = true;
    std::string error;
    ASSERT_TRUE(output.open(request, error)) << error;
    EXPECT_EQ(output.rate(), 48000u);
    EXPECT_EQ(output.bufferFrames(), 256u);
    ASSERT_TRUE(waitFor([&] { return probe->connected(kOut0, "system:playback_1"); }, [] {}));
    engine->toggleGroove();
    EXPECT_TRUE(quietFor(20)) << "the probe hears nothing before it is the device";

    request.device = "qvprobe";
    probe->armLoud(kLoud);
    ASSERT_TRUE(output.open(request, error)) << error;
    EXPECT_EQ(output.deviceName(), "qvprobe");
    EXPECT_NE(waitForSound(), 0u) << "the groove did not move to the new device";
    EXPECT_TRUE(engine->groovePlaying());
    EXPECT_FALSE(probe->connected(kOut0, "system:playback_1"));

    request.device = "nothing-like-it";
    EXPECT_FALSE(output.open(request, error));
    EXPECT_EQ(error, "cannot open audio output on JACK: no output device 'nothing-like-it' (there is 'system', 'qvprobe')");
    output.close();
    EXPECT_FALSE(probe->exists(kOut0));
}

// Every process whose command line names `word`.
std::vector<pid_t> processesNaming(const std::string& word) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string command = qv::test::fileText((entry.path() / "cmdline").string());
        for (char& c : command)
            if (c == 0) c = ' ';
        if (command.find(word) != std::string::npos) found.push_back(pid_t(std::stol(name)));
    }
    return found;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(StandaloneAppWithout, JackOrAnyOtherDeviceItExitsOneWithOneLineAndLeavesNoProcess) {
    ASSERT_TRUE(XServer::shared().running());
    const fs::path scratch = fs::temp_directory_path() / ("qv-app-nodevice-" + std::to_string(getpid()));
    fs::create_directories(scratch);
    std::ofstream(scratch / "empty-alsa.conf") << "";
    const std::string absent = "qv-absent-" + std::to_string(getpid());
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    std::vector<Case> cases = {{{"--audio", "jack"}, "quorvanta: cannot open audio output on JACK: no JACK server is running"}};
    // Letting it look everywhere proves nothing on a machine with a sound card.
    if (!fs::exists("/dev/snd"))
        cases.push_back({{}, "quorvanta: no audio output could be opened (JACK: no JACK server is running; ALSA: "});
    for (const Case& c : cases) {
        AppProcess app(c.args,
                       {"JACK_DEFAULT_SERVER=" + absent, "DISPLAY=" + XServer::shared().name(),
                        "XDG_CONFIG_HOME=" + (scratch / "config").string(), "HOME=" + scratch.string(),
                        "ALSA_CONFIG_PATH=" + (scratch / "empty-alsa.conf").string(), "PULSE_SERVER=unix:/nonexistent"},
                       (scratch / "err").string());
        EXPECT_EQ(app.wait(), 1);
        const std::vector<std::string> lines = linesOf(app.errors());
        ASSERT_EQ(lines.size(), 1u) << app.errors();
        EXPECT_EQ(lines[0].rfind(c.says, 0), 0u) << lines[0];
        // Nothing of it lives on: not in its process group, and no JACK server it started.
        EXPECT_EQ(kill(-app.pid(), 0), -1);
        EXPECT_EQ(errno, ESRCH);
        EXPECT_TRUE(processesNaming(absent).empty());
    }
    fs::remove_all(scratch);
}

TEST_F(StandaloneApp, NoXDisplayIsOneLineAndExitOneAndItsJackClientGoes) {
    struct Case {
        std::string display;
        const char* says;
    };
    const Case cases[] = {{"DISPLAY", "quorvanta: no X display to show the window on (DISPLAY is not set)"},
                          {"DISPLAY=:987", "quorvanta: cannot open the X display ':987'"}};
    for (const Case& c : cases) {
        std::vector<std::string> env = environment();
        env.push_back(c.display);
        AppProcess app({"--audio", "jack"}, env, (scratch / "err").string());
        EXPECT_EQ(app.wait(), 1);
        const std::vector<std::string> lines = linesOf(app.errors());
        ASSERT_EQ(lines.size(), 1u) << app.errors();
        EXPECT_EQ(lines[0], c.says);
        EXPECT_FALSE(probe->exists(kOut0));
        EXPECT_EQ(kill(-app.pid(), 0), -1);
    }
}

TEST(StandaloneAppCommandLine, HelpAndWrongOptionsAnswerAsTheToolDoes) {
    AppProcess help({"--help"}, {}, "/dev/null");
    EXPECT_EQ(help.wait(), 0);
    AppProcess wrong({"--audio", "sndio"}, {}, (fs::temp_directory_path() / ("qv-app-usage-" + std::to_string(getpid()))).string());
    EXPECT_EQ(wrong.wait(), 2);
    const std::string said = wrong.errors();
    EXPECT_EQ(said, "quorvanta: --audio must be 'jack', 'alsa', 'pulse' or 'auto', not 'sndio'\nTry 'quorvanta app --help'.\n");
    fs::remove(fs::temp_directory_path() / ("qv-app-usage-" + std::to_string(getpid())));
}

}  // namespace
