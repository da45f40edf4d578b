// Audio output through RtAudio: picking a system and device, opening the stream, the callback and lost-device checks.
#include "app/standalone_audio.h"

#include <RtAudio.h>
#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <algorithm>
#include <cstdarg>
#include <iostream>
#include <streambuf>

#include "app/standalone_events.h"

namespace qv::app {

namespace {

// Opens one output stream through RtAudio and keeps watch on whether it still plays. An open
// request becomes an ordered list of systems, and each is tried in turn until one yields a running
// stream; the failures are gathered into one error text. The sink is prepared before the stream
// starts, and from then on the callback hands it every block and counts them. The periodic lost
// check compares that count with the clock and closes a dead stream, so the caller can open again.
// Block and underrun counts cross threads as relaxed atomics.
constexpr int64_t kStallNanos = 3'000'000'000;     // no block for this long: the device is gone
constexpr int64_t kRaceWindowNanos = 1'000'000'000;  // how often the block rate is checked

// The system number is an index into kAudioSystems, so these cases must stay in that table's
// order; any number but 0 and 1 ends up as PulseAudio.
RtAudio::Api apiOf(int system) {
    switch (system) {
        case 0: return RtAudio::UNIX_JACK;
        case 1: return RtAudio::LINUX_ALSA;
        default: return RtAudio::LINUX_PULSE;
    }
}

// Folds A to Z alone, so the bytes of accented UTF-8 letters stay as they are and must match
// exactly.
std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

// Why a system offers no device, in the words a musician knows.
const char* noDeviceReason(int system) {
    switch (system) {
        case 0: return "no JACK server is running";
        case 1: return "no ALSA output device";
        default: return "no PulseAudio server is running";
    }
}

std::vector<AudioDevice> listDevices(RtAudio& audio) {
    std::vector<AudioDevice> found;
    const unsigned count = audio.getDeviceCount();
    // The default is asked for only when there is a device at all.
    const unsigned fallback = count > 0 ? audio.getDefaultOutputDevice() : 0;
    for (unsigned i = 0; i < count; ++i) {
        RtAudio::DeviceInfo info;
        try {
            info = audio.getDeviceInfo(i);
        } catch (const RtAudioError&) {
            continue;
        }
        AudioDevice device;
        device.name = info.name;
        device.outputs = info.outputChannels;
        device.rates = info.sampleRates;
        device.preferredRate = info.preferredSampleRate;
        device.isDefault = info.isDefaultOutput || i == fallback;
        found.push_back(device);
    }
    return found;
}

// A device by its name: exactly, then ignoring case, then the first whose name contains it.
int findDevice(const std::vector<AudioDevice>& devices, const std::string& wanted) {
    for (size_t i = 0; i < devices.size(); ++i)
        if (devices[i].name == wanted) return int(i);
    const std::string folded = lower(wanted);
    for (size_t i = 0; i < devices.size(); ++i)
        if (lower(devices[i].name) == folded) return int(i);
    for (size_t i = 0; i < devices.size(); ++i)
        if (lower(devices[i].name).find(folded) != std::string::npos) return int(i);
    return -1;
}

// The wanted rate wins if the device lists it or lists no rates; 0 means no wish. Next come the
// device's preferred rate, 48000, 44100 and the last one listed. Wanting 96000 from a device with
// 44100 and 48000 that prefers 48000 gives 48000.
unsigned chooseRate(const AudioDevice& device, unsigned wanted) {
    const auto offers = [&](unsigned rate) {
        return std::find(device.rates.begin(), device.rates.end(), rate) != device.rates.end();
    };
    if (wanted != 0 && (device.rates.empty() || offers(wanted))) return wanted;
    if (device.preferredRate != 0) return device.preferredRate;
    for (const unsigned rate : {48000u, 44100u})
        if (offers(rate)) return rate;
    return device.rates.empty() ? 48000 : device.rates.back();
}

// Discards what the libraries would print.
class NullBuffer : public std::streambuf {
protected:
    // With no buffer set, each character comes here. Returning anything but EOF reports success;
    // EOF would put the stream into a failed state.
    int overflow(int c) override { return c == EOF ? 0 : c; }
};

void silentAlsa(const char*, int, const char*, int, const char*, ...) {}
void silentJack(const char*) {}

}  // namespace

int audioSystemIndex(const std::string& option) {
    const std::string folded = lower(option);
    for (int i = 0; i < kAudioSystemCount; ++i)
        if (folded == kAudioSystems[i].option || folded == lower(kAudioSystems[i].title)) return i;
    return -1;
}

void quietAudioLibraries() {
    // Static because std::cerr keeps the pointer after this function returns. App::tell writes to
    // C's stderr, so its messages still appear.
    static NullBuffer nothing;
    std::cerr.rdbuf(&nothing);  // RtAudio and RtMidi write their warnings to std::cerr
    snd_lib_error_set_handler(silentAlsa);
    jack_set_error_function(silentJack);
    jack_set_info_function(silentJack);
}

AudioOutput::AudioOutput(AudioSink& sink) : sink_(sink) {}

AudioOutput::~AudioOutput() { close(); }

// The result follows the table's order, which is also the order open() tries systems in when none
// is asked for.
std::vector<int> AudioOutput::compiledSystems() {
    std::vector<RtAudio::Api> apis;
    RtAudio::getCompiledApi(apis);
    std::vector<int> systems;
    for (int i = 0; i < kAudioSystemCount; ++i)
        if (std::find(apis.begin(), apis.end(), apiOf(i)) != apis.end()) systems.push_back(i);
    return systems;
}

// Uses an RtAudio of its own for the listing, apart from any open stream; a system that fails to
// answer gives an empty list.
std::vector<AudioDevice> AudioOutput::devices(int system) {
    try {
        RtAudio audio(apiOf(system));
        audio.showWarnings(false);
        return listDevices(audio);
    } catch (const RtAudioError&) {
        return {};
    }
}

bool AudioOutput::open(const AudioRequest& request, std::string& error) {
    // The old stream goes first, even if the request then fails, so a caller that wants it back
    // must open it again, as App::applyAudio does.
    close();
    const std::vector<int> compiled = compiledSystems();
    std::vector<int> order;
    if (!request.system.empty() && lower(request.system) != "auto") {
        const int wanted = audioSystemIndex(request.system);
        if (wanted < 0) {
            error = "there is no audio system called '" + request.system + "' (jack, alsa or pulse)";
            return false;
        }
        // The asked system leads and the others follow unless onlySystem is set: asking for alsa
        // with all three built in gives the order 1, 0, 2.
        order.push_back(wanted);
        if (!request.onlySystem)
            for (const int system : compiled)
                if (system != wanted) order.push_back(system);
    } else {
        order = compiled;
    }
    std::string reasons;
    for (const int system : order) {
        std::string reason;
        if (std::find(compiled.begin(), compiled.end(), system) == compiled.end()) reason = "not built in";
        else if (openSystem(system, request, reason)) return true;
        if (!reasons.empty()) reasons += "; ";
        reasons += std::string(kAudioSystems[system].title) + ": " + reason;
    }
    error = order.size() == 1 ? "cannot open audio output on " + reasons : "no audio output could be opened (" + reasons + ")";
    return false;
}

bool AudioOutput::openSystem(int system, const AudioRequest& request, std::string& error) {
    try {
        auto audio = std::make_unique<RtAudio>(apiOf(system));
        audio->showWarnings(false);
        const std::vector<AudioDevice> found = listDevices(*audio);
        std::vector<unsigned> ids;
        std::vector<AudioDevice> outputs;
        for (size_t i = 0; i < found.size(); ++i)
            if (found[i].outputs >= 2) {
                ids.push_back(unsigned(i));
                outputs.push_back(found[i]);
            }
        if (outputs.empty()) {
            error = found.empty() ? noDeviceReason(system) : "no stereo output device";
            return false;
        }
        int chosen = -1;
        // A remembered device belongs to the system it was chosen on.
        const bool named = !request.device.empty() && (request.onlyDevice || audioSystemIndex(request.system) == system);
        // The search covers stereo devices only. A name that matches nothing is an error under
        // onlyDevice; otherwise the default device is taken, or failing that the first.
        if (named) chosen = findDevice(outputs, request.device);
        if (named && chosen < 0) {
            if (request.onlyDevice) {
                std::string names;
                for (const AudioDevice& d : outputs) names += (names.empty() ? "'" : ", '") + d.name + "'";
                error = "no output device '" + request.device + "' (there is " + names + ")";
                return false;
            }
        }
        for (size_t i = 0; i < outputs.size() && chosen < 0; ++i)
            if (outputs[i].isDefault) chosen = int(i);
        if (chosen < 0) chosen = 0;
        const AudioDevice& device = outputs[size_t(chosen)];
        // Clearing the lowest bit keeps whole stereo pairs: a device with 3 outputs is opened with
        // 2.
        const int channels = int(std::min<unsigned>(device.outputs, kMaxOutputChannels)) & ~1;
        unsigned rate = chooseRate(device, request.rate);
        unsigned buffer = request.buffer != 0 ? request.buffer : kDefaultBufferFrames;

        RtAudio::StreamParameters parameters;
        parameters.deviceId = ids[size_t(chosen)];
        parameters.nChannels = unsigned(channels);
        RtAudio::StreamOptions options;
        options.flags = RTAUDIO_NONINTERLEAVED | RTAUDIO_SCHEDULE_REALTIME;
        options.streamName = "Quorvanta";
        // RtAudio may change the buffer size through the pointer, and the real rate is read back
        // below, so both can differ from the request.
        audio->openStream(&parameters, nullptr, RTAUDIO_FLOAT32, rate, &buffer, &AudioOutput::callback, this, &options);
        rate = audio->getStreamSampleRate();
        channels_ = channels;  // the callback reads these from the first block on
        rate_ = rate;
        buffer_ = buffer;
        // The engine is prepared for what the stream really runs at before the first block.
        sink_.prepare(rate, channels, buffer);
        // Counters and clocks restart before startStream, while no callback can be counting yet.
        blocks_.store(0, std::memory_order_relaxed);
        underruns_.store(0, std::memory_order_relaxed);
        lastBlocks_ = windowBlocks_ = 0;
        lastProgressNanos_ = windowStartNanos_ = monotonicNanos();
        audio->startStream();
        // Ownership moves only once the stream has started; if an earlier call throws, the local
        // object is destroyed and audio_ stays empty.
        audio_ = std::move(audio);
        system_ = system;
        device_ = device.name;
        return true;
    } catch (const RtAudioError& failure) {
        // A throw from startStream comes after these were set, so they are cleared again to match
        // having no stream.
        channels_ = 0;
        rate_ = buffer_ = 0;
        error = failure.getMessage();
        // RtAudio's messages start with the class and function that raised them.
        const size_t colon = error.find(": ");
        // "RtApiAlsa::probeDeviceOpen: some text." becomes "some text": the first colon followed
        // by a space ends the prefix, and the loop below drops closing dots and newlines.
        if (error.rfind("RtApi", 0) == 0 && colon != std::string::npos) error = error.substr(colon + 2);
        while (!error.empty() && (error.back() == '\n' || error.back() == '.')) error.pop_back();
        return false;
    }
}

void AudioOutput::close() {
    if (!audio_) return;
    // Stopping and closing are tried separately, so a failed stop does not skip the close. The
    // fields are cleared after the stream is gone, since the callback reads them.
    try {
        if (audio_->isStreamRunning()) audio_->stopStream();
    } catch (const RtAudioError&) {
    }
    try {
        if (audio_->isStreamOpen()) audio_->closeStream();
    } catch (const RtAudioError&) {
    }
    audio_.reset();
    system_ = -1;
    device_.clear();
    rate_ = buffer_ = 0;
    channels_ = 0;
}

// Reports a loss once: it closes the stream, so later calls return false until the next open.
// App::tick then does the retrying.
bool AudioOutput::checkLost(std::string& reason) {
    if (!audio_) return false;
    const int64_t now = monotonicNanos();
    const uint64_t blocks = blocks_.load(std::memory_order_relaxed);
    // Progress is noted before the stall test, so a check that comes late, after blocks have gone
    // on arriving, does not count as a stall.
    if (blocks != lastBlocks_) {
        lastBlocks_ = blocks;
        lastProgressNanos_ = now;
    }
    // A device whose writes fail at once (unplugged) makes the stream's thread run on without
    // waiting for it: blocks far faster than the rate allows.
    bool racing = false;
    if (now - windowStartNanos_ >= kRaceWindowNanos) {
        // Measured over the time really elapsed, so a late check does not look like a race. At
        // 48000 Hz with 256 frames, one second expects 187.5 blocks, and more than 758 counts as
        // racing.
        const double expected = double(now - windowStartNanos_) * 1e-9 * rate_ / std::max(buffer_, 1u);
        racing = double(blocks - windowBlocks_) > 4 * expected + 8;
        windowStartNanos_ = now;
        windowBlocks_ = blocks;
    }
    // A JACK server that shuts down makes RtAudio close the stream on a thread of its own.
    if (!audio_->isStreamOpen()) {
        reason = system_ == 0 ? "the JACK server stopped" : "the audio device closed";
    } else if (now - lastProgressNanos_ > kStallNanos || racing) {
        reason = "the audio device '" + device_ + "' stopped playing";
    } else {
        return false;
    }
    // Closing comes after the reason is written, because it clears the device name and system
    // number used there.
    close();
    return true;
}

int AudioOutput::callback(void* output, void*, unsigned frames, double, unsigned status, void* self) {
    auto& out = *static_cast<AudioOutput*>(self);
    float* planar = static_cast<float*>(output);
    float* channels[kMaxOutputChannels];
    const int count = std::min(out.channels_, kMaxOutputChannels);
    // Non-interleaved output holds one channel's whole block after another: with 256 frames,
    // channel 1 starts at sample 256.
    for (int c = 0; c < count; ++c) channels[c] = planar + size_t(c) * frames;
    const uint64_t block = out.blocks_.load(std::memory_order_relaxed);
    // The stream's first half second settles (a JACK graph takes the new client in): a dropout
    // reported then is no fault of the playing.
    const bool settled = double(block) * frames > 0.5 * out.rate_;
    if ((status & RTAUDIO_OUTPUT_UNDERFLOW) != 0 && settled) out.underruns_.fetch_add(1, std::memory_order_relaxed);
    out.sink_.render(channels, count, int(frames));
    // Counted after rendering, so a render that hangs shows up as a stall. A plain store is
    // enough, as only the callback writes this while the stream runs.
    out.blocks_.store(block + 1, std::memory_order_relaxed);
    return 0;
}

}  // namespace qv::app
