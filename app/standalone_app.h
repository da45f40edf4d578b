// The standalone app: its window, engine, audio, MIDI and session, the loop that drives them and the host the panel sees.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/standalone_audio.h"
#include "app/standalone_engine.h"
#include "app/standalone_events.h"
#include "app/standalone_menu.h"
#include "app/standalone_midi.h"
#include "app/standalone_options.h"
#include "app/standalone_session.h"
#include "panel/drum_host.h"
#include "platform/panel_window.h"

namespace qv {
class X11Window;
}

namespace qv::app {

class App;

// UTF-8 as wide text for the panel's menus and messages; broken sequences become U+FFFD.
std::wstring wideText(const std::string& utf8);
// Main thread: prints the audio systems, their output devices and the MIDI inputs; the exit status.
int listDevices();

// The host the panel sees: no host menus or piano roll, the app's own main-menu entries.
class StandaloneHost : public DrumHost {
public:
    explicit StandaloneHost(App& app) : app_(app) {}
    // Panel (main) thread for everything below.
    Drums& drums() override;
    void edit(int index, float position) override;
    void stateChanged() override;
    void kitChanged() override;
    void resized(int width, int height) override;
    bool insideHX() const override { return false; }
    bool paramMenu(int, PanelWindow&, int, int) override { return false; }
    bool toPianoRoll() override { return false; }
    int outputs() const override;
    bool standalone() const override { return true; }
    void appMenu(std::vector<MenuItem>& items) override;
    void appPick(int id) override;
    void tick() override;

private:
    App& app_;
};

// The top-level window's own events: the status line under the panel, Space, the timer.
class AppWindowEvents : public PanelEvents {
public:
    explicit AppWindowEvents(App& app) : app_(app) {}
    // Main thread for everything below.
    Area onPaint(Gdiplus::Graphics& g, bool full) override;
    void onTimer() override;
    void onKey(uint32_t character, bool shift, bool command) override;
    void onDown(float, float, bool, bool, bool) override {}
    void onMove(float, float, bool) override {}
    void onUp() override {}
    void onLeave() override {}
    void onRight(float, float) override {}
    void onWheel(float, float, float, bool) override {}
    void onDrop(const std::string&) override {}
    void onTyped(bool) override {}

private:
    App& app_;
};

// The audio thread's side: MIDI placed on frames, then the engine.
class AppRenderer : public AudioSink {
public:
    AppRenderer(AppEngine& engine, MidiQueue& queue) : engine_(engine), queue_(queue) {}
    // Main thread, while no stream runs: the engine at the stream's rate, a fresh time line.
    void prepare(unsigned rate, int channels, unsigned bufferFrames) override;
    // Audio thread: this block's MIDI on its frames, then the engine. Never allocates or waits.
    void render(float* const* channels, int channelCount, int frames) override;
    // Any thread: the stereo pairs of the open stream.
    int pairs() const { return pairs_.load(std::memory_order_relaxed); }

private:
    AppEngine& engine_;
    MidiQueue& queue_;
    BlockClock clock_;
    MidiScheduler scheduler_;
    double rate_ = 48000;
    std::atomic<int> pairs_{1};
};

// What the window's status line says.
struct StatusLine {
    std::wstring text;
    bool problem = false;
};

class App {
public:
    explicit App(const AppOptions& options);
    ~App();

    // Main thread: runs until the window closes or a quit signal arrives; the exit status.
    // Raises the tool's failure (status 1) when no audio output or X display can be had.
    int run();

    // Main thread, for the host, the window and the menus.
    AppEngine& engine() { return engine_; }
    void markChanged();
    void resizeFor(int panelWidth, int panelHeight);
    int outputPairs() const { return renderer_.pairs(); }
    void buildMenu(std::vector<MenuItem>& items);
    void pick(int id);
    void tick();
    void toggleGroove();
    // Main thread: a message box titled "Quorvanta" over the panel (or the bare window).
    void showMessage(const std::string& text);
    const StatusLine& status() const { return status_; }
    int panelHeight() const { return panelHeight_; }
    int windowWidth() const { return windowWidth_; }

private:
    void retryAudio();
    void applyAudio(const AppSettings& wanted);
    void restoreSession();
    void saveSession(const char* when);
    void updateStatus();
    void tell(const std::string& message);
    void loop();
    void watchQuitSignals();
    void openPanel();
    void closePanel();

    AppOptions options_;
    Session session_;
    AppSettings remembered_;
    AppSettings settings_;
    AppEngine engine_;
    MidiQueue queue_;
    AppRenderer renderer_;
    AudioOutput audio_;
    std::unique_ptr<MidiInputs> midi_;
    StandaloneHost host_;
    AppWindowEvents windowEvents_;
    std::unique_ptr<X11Window> window_;
    struct Panel;
    std::unique_ptr<Panel> panel_;

    StatusLine status_;
    std::string audioProblem_;     // why the audio is off, empty while it plays
    int64_t nextAudioTry_ = 0;
    int64_t lastTick_ = 0;  // when the app's periodic checks last ran
    static constexpr int64_t kTickNanos = 25'000'000;  // a little under the 30 Hz timers' period
    std::atomic<int64_t> changedAt_{0};   // last edit not yet saved, 0 for none
    std::atomic<int32_t> savedSerial_{0};
    std::string pendingNotice_;    // a message box to show once the window is up
    bool quit_ = false;
    std::atomic<int> quitSignal_{0};
    std::atomic<bool> quitting_{false};   // the loop has taken the quit
    std::atomic<bool> stopSignals_{false};
    std::thread signalThread_;
    int wakePipe_[2] = {-1, -1};
    std::mutex saveLock_;
    int panelWidth_ = 1040, panelHeight_ = 708, windowWidth_ = 1040;

    MenuState menu_;  // what the main menu showed, until its pick
};

}  // namespace qv::app
