// The standalone app's life: start-up checks, restoring the session, opening audio, MIDI and the window, the loop, quitting.
#include "app/standalone_app.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "app/cli_args.h"
#include "app/cli_commands.h"
#include "platform/x11_window.h"
#if __has_include("panel/drum_panel.h")
#include "panel/drum_panel.h"
#endif

namespace qv::app {

namespace {

constexpr int64_t kSecond = 1'000'000'000;
constexpr int64_t kAudioRetryNanos = 2 * kSecond;
constexpr int64_t kAutosaveNanos = 5 * kSecond;  // an edit is saved once it has rested this long
constexpr int kStatusHeight = 24;

constexpr int64_t kQuitGraceNanos = 3 * kSecond;  // a quit the loop has not taken by then is done here

sigset_t quitSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, number);
    return set;
}

std::wstring decodeUtf8(const std::string& utf8) {
    std::wstring text;
    size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        size_t extra = 0;
        uint32_t code = lead;
        if ((lead & 0xE0) == 0xC0) extra = 1, code = lead & 0x1Fu;
        else if ((lead & 0xF0) == 0xE0) extra = 2, code = lead & 0x0Fu;
        else if ((lead & 0xF8) == 0xF0) extra = 3, code = lead & 0x07u;
        else if (lead >= 0x80) extra = 4;  // not a lead byte
        bool valid = extra < 4 && i + extra < utf8.size();
        for (size_t k = 1; valid && k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3Fu);
        }
        text += valid ? wchar_t(code) : wchar_t(0xFFFD);
        i += valid ? extra + 1 : 1;
    }
    return text;
}

bool usableState(const std::vector<unsigned char>& blob, void* engine) {
    return static_cast<AppEngine*>(engine)->loadState(blob);
}

}  // namespace

std::wstring wideText(const std::string& utf8) { return decodeUtf8(utf8); }

// ---- The audio thread's side ----

void AppRenderer::prepare(unsigned rate, int channels, unsigned) {
    rate_ = rate;
    pairs_.store(std::max(1, channels / 2), std::memory_order_relaxed);
    clock_.reset();
    scheduler_.clear();
    engine_.prepare(float(rate));
}

void AppRenderer::render(float* const* channels, int channelCount, int frames) {
    if (frames <= 0) return;
    clock_.begin(monotonicNanos(), frames, rate_);
    const int count = scheduler_.collect(queue_, clock_, frames);
    const int pairs = std::min(channelCount / 2, kMaxOutputPairs);
    engine_.renderBlock(channels, pairs, frames, scheduler_.placed(), count);
}

// ---- The app ----

// The editor panel inside the app's window, once the panel library offers one.
#if __has_include("panel/drum_panel.h")
struct App::Panel {
    DrumPanel* panel = nullptr;
    ~Panel() {
        if (panel != nullptr) panel->destroy();
    }
    PanelWindow* view() { return &panel->view(); }
    void idle() { panel->idle(); }
};
#else
struct App::Panel {
    PanelWindow* view() { return nullptr; }
    void idle() {}
};
#endif

App::App(const AppOptions& options)
    : options_(options), renderer_(engine_, queue_), audio_(renderer_), host_(*this), windowEvents_(*this) {}

App::~App() {
    stopSignals_.store(true);
    if (signalThread_.joinable()) signalThread_.join();
    for (int& fd : wakePipe_)
        if (fd >= 0) ::close(fd), fd = -1;
    closePanel();
    midi_.reset();
    audio_.close();
    window_.reset();
}

void App::tell(const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "quorvanta: %s\n", message.c_str());
}

void App::restoreSession() {
    const Session::Restored restored = session_.restore(&usableState, &engine_);
    if (restored.found == Session::Found::Damaged) {
        engine_.startHouse();
        tell(restored.notice);
        pendingNotice_ = restored.notice;
    }
    savedSerial_ = engine_.kitSerial();
    if (!session_.canSave() && restored.found != Session::Found::Damaged) tell(session_.whyNotSaved() + "; this one will not save its session");
}

int App::run() {
    // Every connection of the process (the window's, the panel's, its dialogs') goes to one display.
    if (!options_.display.empty()) setenv("DISPLAY", options_.display.c_str(), 1);
    const char* shown = std::getenv("DISPLAY");
    if (shown == nullptr || shown[0] == 0) cli::failure("no X display to show the window on (DISPLAY is not set)");
    const std::string display = shown;
    quietAudioLibraries();
    remembered_ = session_.loadSettings();
    settings_ = effectiveSettings(remembered_, options_);
    restoreSession();
    watchQuitSignals();

    std::string error;
    if (!audio_.open(audioRequestOf(settings_, options_), error)) cli::failure(error);

    windowWidth_ = panelWidth_;
    window_ = X11Window::create(nullptr, windowWidth_, panelHeight_ + kStatusHeight, windowEvents_, display.c_str());
    if (!window_) {
        audio_.close();
        cli::failure("cannot open the X display '" + display + "'");
    }
    midi_ = std::make_unique<MidiInputs>(queue_);
    midi_->select(MidiSelection::parse(settings_.midi));
    openPanel();
    updateStatus();
    loop();
    quitting_.store(true);
    // The timer stops at a quit signal, so a kit MIDI chose just before it is taken here.
    engine_.applyProgramChange();
    saveSession("on quit");
    return cli::kExitOk;
}

// Main thread, before any other thread exists: quit signals go to a thread of their own, which
// wakes the loop. When the loop cannot take the quit in time (a modal box waits for its OK),
// that thread saves the session itself and ends the process, so no quit ever loses the kit.
void App::watchQuitSignals() {
    if (pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) wakePipe_[0] = wakePipe_[1] = -1;
    const sigset_t set = quitSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
    signalThread_ = std::thread([this, set] {
        while (!stopSignals_.load()) {
            timespec wait{0, 200'000'000};
            const int number = sigtimedwait(&set, nullptr, &wait);
            if (number <= 0) continue;
            quitSignal_.store(number);
            const char byte = 1;
            if (wakePipe_[1] >= 0) (void)!write(wakePipe_[1], &byte, 1);
            const int64_t deadline = monotonicNanos() + kQuitGraceNanos;
            while (!quitting_.load() && !stopSignals_.load() && monotonicNanos() < deadline) {
                timespec step{0, 10'000'000};
                nanosleep(&step, nullptr);
            }
            if (quitting_.load() || stopSignals_.load()) continue;
            // A kit that MIDI chose while the loop was held is the kit the musician quit with.
            engine_.applyProgramChange();
            saveSession("on quit");
            std::fflush(stderr);
            _exit(cli::kExitOk);
        }
    });
}

// Main thread: the panel as a child of the app's window, the window sized to hold it and the
// status line. Without a panel library the window shows the status line alone.
void App::openPanel() {
#if __has_include("panel/drum_panel.h")
    resizeFor(qv::panelWidth(), qv::panelHeight());
    DrumPanel* panel = DrumPanel::create(window_->native(), host_);
    if (panel == nullptr) return;
    if (panel->window() == nullptr) {  // an offscreen panel is of no use in a window
        panel->destroy();
        return;
    }
    panel_ = std::make_unique<Panel>();
    panel_->panel = panel;
#endif
}

void App::closePanel() { panel_.reset(); }

// Main thread: waits on the windows' connections and the wake-up pipe, then lets every window
// handle its events and timers.
void App::loop() {
    while (!quit_) {
        PanelWindow* view = panel_ ? panel_->view() : nullptr;
        pollfd waits[3] = {{wakePipe_[0], POLLIN, 0}, {window_->eventFd(), POLLIN, 0}, {-1, POLLIN, 0}};
        int timeout = window_->idleTimeout();
        if (view != nullptr) {
            waits[2].fd = view->eventFd();
            timeout = std::min(timeout, view->idleTimeout());
        }
        poll(waits, view != nullptr ? 3 : 2, timeout);
        if (waits[0].revents & POLLIN) {
            char drained[16];
            while (read(wakePipe_[0], drained, sizeof drained) > 0) {
            }
        }
        window_->idle();
        if (panel_) panel_->idle();
        if (quitSignal_.load() != 0 || window_->closeRequested()) quit_ = true;
        if (!quit_ && !pendingNotice_.empty()) {
            const std::string notice = pendingNotice_;
            pendingNotice_.clear();
            showMessage(notice);
        }
    }
}

void App::markChanged() {
    changedAt_.store(monotonicNanos());
}

// Main thread, or the signal thread once the main thread is stuck in a modal loop.
void App::saveSession(const char* when) {
    std::lock_guard<std::mutex> guard(saveLock_);
    std::string error;
    if (!session_.canSave()) return;
    if (!session_.save(engine_.saveState(), error)) tell("the session was not saved " + std::string(when) + ": " + error);
    changedAt_ = 0;
    savedSerial_ = engine_.kitSerial();
}

void App::toggleGroove() { engine_.toggleGroove(); }

void App::showMessage(const std::string& text) {
    const std::wstring shown = wideText(text);
    // Over the panel when there is one, so its timer keeps running while the box waits.
    if (PanelWindow* view = panel_ ? panel_->view() : nullptr) view->message(shown.c_str());
    else if (window_) window_->message(shown.c_str());
}

// Main thread, from the top-level window's timer or the panel's (which goes on inside the
// panel's menus and boxes): at most once per timer period, whichever asks.
void App::tick() {
    if (quitSignal_.load() != 0) return;
    const int64_t at = monotonicNanos();
    if (at - lastTick_ < kTickNanos) return;
    lastTick_ = at;
    if (engine_.tick()) markChanged();
    if (engine_.kitSerial() != savedSerial_ && changedAt_ == 0) markChanged();
    const int64_t now = monotonicNanos();

    std::string lost;
    if (audio_.checkLost(lost)) {
        audioProblem_ = lost;
        tell("audio stopped: " + lost + "; the app goes on and reconnects when it can");
        nextAudioTry_ = now + kAudioRetryNanos;
    } else if (!audio_.isOpen() && now >= nextAudioTry_) {
        retryAudio();
    }
    if (midi_) midi_->refresh();
    const int64_t changed = changedAt_.load();
    if (changed != 0 && now - changed > kAutosaveNanos) saveSession("after an edit");
    updateStatus();
}

void App::retryAudio() {
    std::string error;
    nextAudioTry_ = monotonicNanos() + kAudioRetryNanos;
    if (!audio_.open(audioRequestOf(settings_, options_), error)) return;
    tell("audio is back on " + std::string(kAudioSystems[audio_.systemIndex()].title) + " ('" + audio_.deviceName() + "')");
    audioProblem_.clear();
}

void App::applyAudio(const AppSettings& wanted) {
    AppSettings previous = settings_;
    settings_ = wanted;
    AppOptions chosen = options_;
    // A choice from the menu is the one wanted: no quiet fallback to another system.
    chosen.hasAudio = !wanted.audio.empty();
    chosen.audio = wanted.audio;
    chosen.hasDevice = !wanted.device.empty();
    std::string error;
    if (audio_.open(audioRequestOf(settings_, chosen), error)) {
        audioProblem_.clear();
        remembered_.audio = settings_.audio;
        remembered_.device = settings_.device;
        remembered_.rate = settings_.rate;
        remembered_.buffer = settings_.buffer;
        session_.saveSettings(remembered_);
    } else {
        settings_ = previous;
        std::string back;
        if (!audio_.open(audioRequestOf(settings_, options_), back)) {
            audioProblem_ = back;
            nextAudioTry_ = monotonicNanos() + kAudioRetryNanos;
        }
        showMessage("The audio output could not be changed: " + error + ".");
    }
    updateStatus();
}

void App::resizeFor(int width, int height) {
    panelWidth_ = width;
    panelHeight_ = height;
    windowWidth_ = width;
    if (window_) window_->resize(windowWidth_, panelHeight_ + kStatusHeight);
}

void App::updateStatus() {
    StatusLine line;
    char text[512];
    if (audio_.isOpen()) {
        const double ms = audio_.rate() > 0 ? 1000.0 * audio_.bufferFrames() / audio_.rate() : 0;
        std::snprintf(text, sizeof text, "%s  \u00b7  %s  \u00b7  %u Hz  \u00b7  %u frames (%.1f ms)",
                      kAudioSystems[audio_.systemIndex()].title, audio_.deviceName().c_str(), audio_.rate(),
                      audio_.bufferFrames(), ms);
    } else {
        std::snprintf(text, sizeof text, "No audio: %s. Reconnecting\u2026", audioProblem_.c_str());
        line.problem = true;
    }
    std::string all = text;
    if (midi_) {
        const int playing = midi_->playingCount();
        all += "  \u00b7  MIDI: ";
        all += playing == 0 ? std::string("no input") : playing == 1 ? std::string("1 input") : std::to_string(playing) + " inputs";
    }
    if (audio_.isOpen() && audio_.underruns() > 0) all += "  \u00b7  dropouts: " + std::to_string(audio_.underruns());
    if (!session_.canSave()) all += "  \u00b7  not saving: " + session_.whyNotSaved();
    line.text = wideText(all);
    if (line.text != status_.text || line.problem != status_.problem) {
        status_ = line;
        if (window_) window_->redrawArea({0, panelHeight_, windowWidth_, kStatusHeight});
    }
}

}  // namespace qv::app

namespace qv::cli {

int runApp(int argc, char** argv, int first) {
    const app::AppOptions options = app::parseAppOptions(argc, argv, first);
    if (options.help) {
        std::fputs(app::kAppHelp, stdout);
        return kExitOk;
    }
    if (options.list) return app::listDevices();
    app::App application(options);
    return application.run();
}

}  // namespace qv::cli
