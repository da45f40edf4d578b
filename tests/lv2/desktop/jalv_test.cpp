// A real host: jalv runs the plugin on a JACK server with the dummy driver; notes from JACK's
// sequencer come back as audio recorded from the plugin's main pair.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "lv2/ports.h"
// Xlib last: its macros would rename what the headers above declare.
#include "tests/platform/x_server.h"
#include <X11/Xutil.h>

namespace qv::test {
namespace {

using std::chrono::seconds;

// Peak magnitude of a 16-bit PCM WAV file, and its frame count; peak -1 when unreadable.
struct WavSummary {
    float peak = -1;
    long frames = 0;
};

WavSummary summarise(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    WavSummary summary;
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) return summary;
    int channels = 0, bits = 0;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        uint32_t length = 0;
        std::memcpy(&length, bytes.data() + at + 4, 4);
        const char* id = bytes.data() + at;
        if (std::memcmp(id, "fmt ", 4) == 0 && at + 24 <= bytes.size()) {
            uint16_t value = 0;
            std::memcpy(&value, bytes.data() + at + 10, 2);
            channels = value;
            std::memcpy(&value, bytes.data() + at + 22, 2);
            bits = value;
        } else if (std::memcmp(id, "data", 4) == 0 && bits == 16 && channels > 0) {
            const size_t end = std::min(bytes.size(), at + 8 + length);
            summary.peak = 0;
            for (size_t s = at + 8; s + 2 <= end; s += 2) {
                int16_t sample = 0;
                std::memcpy(&sample, bytes.data() + s, 2);
                summary.peak = std::max(summary.peak, std::fabs(sample / 32768.0f));
            }
            summary.frames = static_cast<long>((end - at - 8) / (2 * static_cast<size_t>(channels)));
        }
        at += 8 + length + (length & 1);
    }
    return summary;
}

// jalv is a program of the system's, so it can only load a plugin built without sanitizers.
#ifdef QV_SANITIZED_BUILD
constexpr bool kPluginLoadsInJalv = false;
#else
constexpr bool kPluginLoadsInJalv = true;
#endif

// A JACK server of the test's own on the dummy driver, and the environment its clients need.
class OwnJackServer {
public:
    explicit OwnJackServer(const std::string& tag)
        : name_("qvtest-" + tag + "-" + std::to_string(getpid())),
          environment_{"JACK_DEFAULT_SERVER=" + name_, "LV2_PATH=" QV_LV2_PATH, "JACK_NO_START_SERVER=1",
                       "JACK_NO_AUDIO_RESERVATION=1"},
          process_({"jackd", "--no-realtime", "-n", name_, "-d", "dummy", "-r", "48000", "-p", "256"}, environment_) {}
    // Waits until clients can connect; false (with the reason in `why`) when it never comes up.
    bool ready(std::string& why) {
        if (!process_.started()) {
            why = "jackd (Debian package jackd2) is missing";
            return false;
        }
        std::string waited;
        if (runProgram({"jack_wait", "-w", "-t", "60"}, environment_, seconds(120), &waited) == 0) return true;
        why = waited + process_.output();
        return false;
    }
    const std::vector<std::string>& environment() const { return environment_; }
    ChildProcess& process() { return process_; }

private:
    std::string name_;
    std::vector<std::string> environment_;
    ChildProcess process_;
};

// The server, jalv and the sequencer all run as long as the test; each is stopped by its own
// process id, jalv with a hard limit because it can hang on its way out with this many ports.
TEST(RealHost, JalvRunsThePluginOnJackAndNotesComeBackAsAudio) {
    if (!kPluginLoadsInJalv) GTEST_SKIP() << "a sanitizer build's plugin loads only into sanitized programs";
    OwnJackServer server("console");
    std::string why;
    ASSERT_TRUE(server.ready(why)) << why;
    const std::vector<std::string>& environment = server.environment();
    ChildProcess& jack = server.process();

    // Line-buffered, so that its console shows up as it prints.
    ChildProcess jalv({"stdbuf", "-oL", "jalv", "-n", "qvjalv", "-x", lv2::kPluginUri}, environment);
    ASSERT_TRUE(jalv.started()) << "jalv (Debian package jalv) is missing";
    // The console lists the controls once the plugin runs; the last one is the FX state.
    ASSERT_TRUE(jalv.waitForOutput("fx_state = 0.000000", seconds(120))) << jalv.output();

    ChildProcess sequencer({"jack_midiseq", "qvseq", "24000", "0", "60", "4000", "12000", "62", "4000"}, environment);
    ASSERT_TRUE(sequencer.started());
    std::string ports;
    ASSERT_TRUE(eventually([&] {
        runProgram({"jack_lsp"}, environment, seconds(60), &ports);
        return ports.find("qvseq:out") != std::string::npos && ports.find("qvjalv:main_l") != std::string::npos;
    }, seconds(120))) << ports;
    for (int pair = 0; pair < lv2::kOutputPairs; ++pair)
        EXPECT_NE(ports.find("qvjalv:" + lv2::outputSymbol(pair, 1)), std::string::npos) << pair;
    ASSERT_EQ(runProgram({"jack_connect", "qvseq:out", "qvjalv:events"}, environment, seconds(60)), 0);

    const std::string recording = testing::TempDir() + "qv-jalv-" + std::to_string(getpid()) + ".wav";
    std::string recorded;
    ASSERT_EQ(runProgram({"jack_rec", "-f", recording, "-d", "3", "qvjalv:main_l", "qvjalv:main_r"}, environment,
                         seconds(120), &recorded),
              0)
        << recorded;
    const WavSummary summary = summarise(recording);
    std::remove(recording.c_str());
    EXPECT_GE(summary.frames, 3 * 48000 - 256);
    EXPECT_GT(summary.peak, 0.05f) << "the plugin played no note";
    EXPECT_LE(summary.peak, 0.891f + 1.0f / 32768);

    EXPECT_TRUE(jalv.running()) << jalv.output();
    std::string text = jalv.output();
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_EQ(text.find("error"), std::string::npos) << jalv.output();
    EXPECT_EQ(text.find("failed"), std::string::npos) << jalv.output();

    sequencer.stop(seconds(1));  // JACK's sequencer does not end on SIGTERM
    jalv.stop(seconds(2));  // jalv can hang on its way out with this many ports
    jack.stop(seconds(10));
    EXPECT_FALSE(jalv.running());
    EXPECT_FALSE(jack.running());
}

// X gives every client's resources ids from a base of its own.
bool sameClient(Window a, Window b) { return ((a ^ b) & ~static_cast<Window>(0x1FFFFF)) == 0; }

// A viewable window of the given size below `window` that another X client made: the editor,
// which opens a display connection of its own, inside the host's window.
bool findForeignWindow(Display* display, Window window, Window host, int width, int height) {
    XWindowAttributes attributes;
    if (!sameClient(window, host) && XGetWindowAttributes(display, window, &attributes) != 0 &&
        attributes.map_state == IsViewable && attributes.width == width && attributes.height == height)
        return true;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return false;
    bool found = false;
    for (unsigned int i = 0; i < count && !found; ++i) found = findForeignWindow(display, children[i], host, width, height);
    if (children != nullptr) XFree(children);
    return found;
}

// jalv's GTK front end makes and destroys windows while the tree is walked, so a window can
// vanish between listing and asking about it. Such errors only mean "not this one": each request
// below is a round trip that then reports failure, which the walk already handles.
int ignoreVanishedWindow(Display*, XErrorEvent*) { return 0; }

class VanishedWindowsIgnored {
public:
    VanishedWindowsIgnored() : previous_(XSetErrorHandler(ignoreVanishedWindow)) {}
    ~VanishedWindowsIgnored() { XSetErrorHandler(previous_); }
    VanishedWindowsIgnored(const VanishedWindowsIgnored&) = delete;
    VanishedWindowsIgnored& operator=(const VanishedWindowsIgnored&) = delete;

private:
    XErrorHandler previous_;
};

// jalv's top-level windows, and whether one of them holds the editor.
bool jalvShowsEditor(Display* display) {
    const VanishedWindowsIgnored ignored;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return false;
    bool found = false;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XClassHint hint{};
        if (XGetClassHint(display, children[i], &hint) == 0) continue;
        const bool isJalv = hint.res_name != nullptr && std::string(hint.res_name) == "jalv.gtk3";
        if (hint.res_name != nullptr) XFree(hint.res_name);
        if (hint.res_class != nullptr) XFree(hint.res_class);
        if (isJalv) found = findForeignWindow(display, children[i], children[i], 1040, 708);
    }
    if (children != nullptr) XFree(children);
    return found;
}

// jalv's GTK front end shows the plugin's X11 UI, embedded through suil, the library most LV2
// hosts embed UIs with.
TEST(RealHost, JalvShowsTheEditorEmbeddedInItsWindow) {
    if (!kPluginLoadsInJalv) GTEST_SKIP() << "a sanitizer build's plugin loads only into sanitized programs";
    XServer& x = XServer::shared();
    ASSERT_TRUE(x.running()) << "Xvfb did not start";
    OwnJackServer server("gtk");
    std::string why;
    ASSERT_TRUE(server.ready(why)) << why;
    std::vector<std::string> environment = server.environment();
    environment.push_back("DISPLAY=" + x.name());
    const std::string config = testing::TempDir() + "qv-jalv-gtk-config";
    environment.push_back("XDG_CONFIG_HOME=" + config);
    ChildProcess jalv({"jalv.gtk3", "-n", "qvjalvgtk", "-x", lv2::kPluginUri}, environment);
    ASSERT_TRUE(jalv.started()) << "jalv.gtk3 (Debian package jalv) is missing";
    Display* display = x.display();
    EXPECT_TRUE(eventually([&] { return jalvShowsEditor(display) || !jalv.running(); }, seconds(120))) << jalv.output();
    EXPECT_TRUE(jalvShowsEditor(display)) << jalv.output();
    EXPECT_TRUE(jalv.running()) << jalv.output();
    jalv.stop(seconds(2));
    server.process().stop(seconds(10));
}

}  // namespace
}  // namespace qv::test
