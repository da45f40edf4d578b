// The standalone app's audio output through RtAudio: systems, devices, opening with fallbacks, and noticing a lost device.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class RtAudio;

namespace qv::app {

// What an audio stream asks of the app.
class AudioSink {
public:
    virtual ~AudioSink() = default;
    // Main thread, before the stream starts: the rate, channel count and block size it runs at.
    virtual void prepare(unsigned rate, int channels, unsigned bufferFrames) = 0;
    // Audio thread: fills `channels` planar channels of `frames` frames. Never allocates or waits.
    virtual void render(float* const* channels, int channelCount, int frames) = 0;
};

// An audio system by its option name: "jack", "alsa" or "pulse".
struct AudioSystemName {
    const char* option;  // "jack"
    const char* title;   // "JACK"
};
inline constexpr AudioSystemName kAudioSystems[] = {{"jack", "JACK"}, {"alsa", "ALSA"}, {"pulse", "PulseAudio"}};
inline constexpr int kAudioSystemCount = 3;

// The index in kAudioSystems of an option name (ignoring case), -1 for none.
int audioSystemIndex(const std::string& option);

struct AudioRequest {
    std::string system;    // an option name; empty: the first system that opens, in kAudioSystems order
    std::string device;    // a device name of that system; empty: its default output
    unsigned rate = 0;     // Hz; 0: the device's preferred rate (a JACK server's own)
    unsigned buffer = 0;   // frames per block; 0: 256 (a JACK server's own)
    // Whether only the named system and device will do (the command line), or they are
    // preferences the app falls back from (the remembered menu choices).
    bool onlySystem = false;
    bool onlyDevice = false;
};

struct AudioDevice {
    std::string name;
    unsigned outputs = 0;
    std::vector<unsigned> rates;
    unsigned preferredRate = 0;
    bool isDefault = false;
};

constexpr unsigned kDefaultBufferFrames = 256;
constexpr int kMaxOutputChannels = 34;

class AudioOutput {
public:
    explicit AudioOutput(AudioSink& sink);
    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // Main thread: closes any open stream, then opens the request's system (or each in turn)
    // and starts it. On failure returns false with one line saying why for each system tried.
    bool open(const AudioRequest& request, std::string& error);
    // Main thread: stops and closes the stream.
    void close();
    bool isOpen() const { return audio_ != nullptr; }

    // Main thread, a few times a second: true once the open stream has died (a JACK server
    // that quit, a device that stopped delivering blocks); the stream is then closed and
    // `reason` says what happened.
    bool checkLost(std::string& reason);

    // Main thread: the open stream.
    int systemIndex() const { return system_; }
    const std::string& deviceName() const { return device_; }
    unsigned rate() const { return rate_; }
    unsigned bufferFrames() const { return buffer_; }
    int channels() const { return channels_; }
    // Any thread: blocks the device could not be given in time since the stream opened.
    uint32_t underruns() const { return underruns_.load(std::memory_order_relaxed); }
    uint64_t blocks() const { return blocks_.load(std::memory_order_relaxed); }

    // Main thread: the systems this build can use, as indexes of kAudioSystems.
    static std::vector<int> compiledSystems();
    // Main thread: a system's output devices (empty when the system has none or is not running).
    static std::vector<AudioDevice> devices(int system);

    // Audio thread, called by RtAudio.
    static int callback(void* output, void* input, unsigned frames, double time, unsigned status, void* self);

private:
    bool openSystem(int system, const AudioRequest& request, std::string& error);

    AudioSink& sink_;
    std::unique_ptr<RtAudio> audio_;
    int system_ = -1;
    std::string device_;
    unsigned rate_ = 0;
    unsigned buffer_ = 0;
    int channels_ = 0;
    std::atomic<uint32_t> underruns_{0};
    std::atomic<uint64_t> blocks_{0};
    uint64_t lastBlocks_ = 0;
    int64_t lastProgressNanos_ = 0;
    uint64_t windowBlocks_ = 0;
    int64_t windowStartNanos_ = 0;
};

// Main thread, once at start: keeps the audio and MIDI libraries from printing to the
// terminal; the app reports what matters itself.
void quietAudioLibraries();

}  // namespace qv::app
