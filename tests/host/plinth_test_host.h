// A recording host: loads quorvanta-hx.so with dlopen, creates instances and records every call the plugin makes.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/drums.h"
#include "host/hx_drums.h"
#include "host/plinth.h"
#include "panel/drum_host.h"

namespace qv::hosttest {

struct HostCall {
    enum Kind { Dispatch, ParamChanged, Hint, VoiceFinished, OutputBuffer, LockMix, UnlockMix };
    Kind kind;
    intptr_t tag;  // the plugin's host tag (the voice tag for VoiceFinished)
    intptr_t a = 0;  // message, parameter index, output number or kind
    intptr_t b = 0;  // dispatcher index or parameter value
    intptr_t c = 0;  // dispatcher value
    std::string text;
};

// The host side of one instance. Thread-safe: the plugin may call it from several threads.
class RecordingHost final : public TPlinthPlugHost {
public:
    intptr_t Dispatcher(intptr_t tag, intptr_t message, intptr_t index, intptr_t value) override;
    void OnParamChanged(intptr_t tag, int index, int value) override;
    void OnHint(intptr_t tag, char* text) override;
    void OnVoiceFinished(intptr_t voiceTag, intptr_t kind) override;
    float* OutputBuffer(intptr_t tag, int output) override;
    void LockMix(intptr_t tag) override;
    void UnlockMix(intptr_t tag) override;

    std::vector<HostCall> calls() const;
    void clear();
    // Recorded dispatcher calls with one message.
    std::vector<HostCall> dispatches(intptr_t message) const;
    // Outputs asked for with OutputBuffer, in order.
    std::vector<int> outputsAskedFor() const;
    // Calls other than OutputBuffer made while the mix lock was held, and whether every lock was undone.
    int callsInsideMix() const;
    bool mixBalanced() const;
    // Note lists received with message 17, copied whole.
    std::vector<std::vector<unsigned char>> pianoRolls() const;

    // Answers the host gives.
    void setOutputBuffer(int output, float* buffer);  // extra output 1..16; null: the host has none
    void setSongPosition(double quarters);
    void setMenu(std::vector<TPlinthMenuEntry> entries);  // answers to message 18

private:
    void record(HostCall call);

    mutable std::mutex lock_;
    std::vector<HostCall> calls_;
    std::vector<std::vector<unsigned char>> pianoRolls_;
    std::vector<TPlinthMenuEntry> menu_;
    float* outputs_[kMaxPairs] = {};
    double songPosition_ = 0;
    int mixDepth_ = 0;
    int callsInsideMix_ = 0;
    bool mixUnbalanced_ = false;
};

// The module's entry point, loaded once per process with dlopen.
CreatePlugInstanceFunction moduleEntry();
// The loaded module, for symbol look-ups.
void* moduleHandle();

// One plugin instance created by the module for its own recording host, destroyed with
// DestroyObject. The constructor's host calls stay recorded until the test clears them.
class Instance {
public:
    explicit Instance(intptr_t tag = 0x5150);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    TPlinthPlug& plug() { return *plug_; }
    TPlinthPlug* operator->() { return plug_; }
    RecordingHost& host() { return host_; }
    intptr_t tag() const { return tag_; }
    // The panel-facing services, reached through the module's own virtual table.
    DrumHost& services();
    // The module's engine, for observing it (and for setting up kit fields a test needs).
    Drums& engine();
    // Destroys the plugin now (the destructor then does nothing).
    void destroy();

    // Renders `frames` into a fresh main buffer (optionally pre-filled) and returns it.
    std::vector<float> render(int frames, float fill = 0);
    int getParam(int index) { return plug_->ProcessParam(index, 0, 2); }
    std::string name(int kind, int index, int value = 0);

private:
    RecordingHost host_;
    intptr_t tag_;
    TPlinthPlug* plug_;
};

// Note events posted into the engine's ring since write position `since`.
std::vector<int32_t> postedEvents(Drums& engine, uint32_t since);

// Host voice parameters with a volume and a pitch in cents.
TPlinthVoiceParams voiceParams(float volume, float cents);

// The largest absolute sample, and the first frame of an interleaved buffer (either channel)
// whose absolute value exceeds `threshold` (-1 when none).
float peakOf(const std::vector<float>& samples);
float peakOf(const float* samples, size_t count);
int onsetFrame(const float* interleaved, int frames, float threshold);
bool allFinite(const float* samples, size_t count);

// A COM-style memory stream. Reads deliver at most `chunk` bytes per call; a read can be made to fail.
class MemoryStream final : public TPlinthStream {
public:
    explicit MemoryStream(std::vector<unsigned char> bytes = {}) : bytes(std::move(bytes)) {}
    int32_t QueryInterface(const void* interfaceId, void** object) override;
    uint32_t AddRef() override { return ++references; }
    uint32_t Release() override { return --references; }
    int Read(void* buffer, uint32_t size, uint32_t* done) override;
    int Write(const void* buffer, uint32_t size, uint32_t* done) override;

    std::vector<unsigned char> bytes;
    size_t readPosition = 0;
    uint32_t chunk = 0xFFFFFFFF;
    bool failReads = false;
    int reads = 0;
    uint32_t references = 1;
};

// A state record: a 32-bit little-endian length followed by `body`.
std::vector<unsigned char> lengthPrefixed(uint32_t length, const std::vector<unsigned char>& body);

}  // namespace qv::hosttest
