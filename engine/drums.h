// The engine: the live kit, lock-free settings, FX states, kit switching and rendering.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "effects/echo.h"
#include "effects/master_chain.h"
#include "effects/reverb_bus.h"
#include "groove/pattern.h"
#include "groove/sequencer.h"
#include "kit/kit.h"
#include "kit/params.h"
#include "voices/pad_chain.h"
#include "voices/voice.h"

namespace qv {

constexpr int kMaxVoices = 32;
constexpr int kMaxBlock = 64;      // the longest sub-block the engine renders at once
constexpr int kEventSlots = 64;    // note events pending between two render calls
constexpr int kMaxPairs = 17;      // the main output and 16 extra outputs
constexpr int kOutputRing = 512;   // the extra outputs' alignment delay line

class Drums {
public:
    // Host or main thread: builds the engine with the empty kit, prepared for 44100 Hz.
    Drums();
    // Host or main thread, once nothing renders any more.
    ~Drums();
    Drums(const Drums&) = delete;
    Drums& operator=(const Drums&) = delete;

    // Host or main thread; takes the engine lock. Prepares every part for the rate and flushes.
    void setSampleRate(float rate);
    // Caller holds the engine lock: silences every voice, tail and bus.
    void flushLocked();
    // Any thread, without the lock: one host parameter from its knob position (0..1).
    // 401 switches the FX state; indexes above 401 do nothing.
    void set(int index, float position);

    // Any thread: posts a pad hit (velocity 0..1) or a note-off into the event ring.
    void postNoteOn(int pad, float velocity, bool held);
    void postNoteOff(int note);

    // Audio thread: renders n frames into `pairs` stereo pairs (2 x pairs channel pointers).
    // Never waits for the engine lock: when it is taken the block is silence. Marked non-blocking
    // for clang, whose RealtimeSanitizer then checks everything it calls.
#if defined(__clang__) && __clang_major__ >= 20
    void render(float* const* outputs, int pairs, int n) [[clang::nonblocking]];
#else
    void render(float* const* outputs, int pairs, int n);
#endif

    // Any thread, for offline renders (the tool), never part of a kit or a stored state. With the
    // master chain bypassed the main pair leaves before it: the pads and the reverb and delay
    // returns, delayed by outputDelay - 1 frames as ever, so renders of single pads add up to
    // the mix before the master chain. True-peak limiting holds the peaks between samples
    // (4x oversampled) at the limiter's ceiling as well.
    void setMasterChainBypass(bool on) { masterBypass_.store(on, std::memory_order_relaxed); }
    void setTruePeakLimiting(bool on) { truePeak_.store(on, std::memory_order_relaxed); }
    // Main thread, offline renders: records into or follows a schedule of the chunks that run the
    // reverb (see RackSchedule), so single-pad renders of the music add up to the whole mix's
    // reverb; null (the default) for none. Takes the engine lock.
    void setReverbSchedule(RackSchedule* schedule);

    // Rendering thread, engine lock held: plays a pad (velocity 0..1); `length` samples until an
    // automatic release, 0 for none.
    void trigger(int pad, float velocity, int length);
    // Rendering thread, engine lock held: the voice a new hit takes (free, else the quietest).
    Voice& free();

    Kit kit;
    std::mutex lock;
    // Serialises FX state switches with each other and with whole-kit replacements and copies,
    // which take it inside the engine lock; the audio thread never takes it.
    std::mutex fxLock;
    std::atomic<int32_t> kitSerial{0};
    std::atomic<uint32_t> hitMask[2] = {};
    std::atomic<float> padMeters[kPadCount] = {};
    // Output peaks left and right, and the limiter's gain (1 means no reduction).
    std::atomic<float> meters[3] = {};

    std::atomic<int32_t> events[kEventSlots] = {};
    std::atomic<uint32_t> eventWrite{0};
    uint32_t eventRead = 0;

    // Groove: the current pattern and the user's shaping and flair choices, changed under the lock.
    Pattern pattern;
    int32_t speed = 1;            // 0 half speed, 1 normal, 2 double speed
    float swingSetting = 99;      // 99: the groove's own swing
    float feelSetting = 99;       // 99: the groove's own feel
    Flair flair;
    std::atomic<bool> withSong{true};   // follow the host song
    std::atomic<bool> ownPlay{false};   // the groove's own Play button
    std::atomic<float> playhead{-1};    // position in steps within the pattern, -1 when stopped

    float sampleRate = 44100;
    double tempo = 120;  // BPM; set from host threads without the lock, so accessed through std::atomic_ref
    uint32_t voiceSerial = 0;
    uint64_t startCount = 0;
    Sequencer sequencer;

    Voice voices[kMaxVoices];
    PadChain padChains[kPadCount];
    ReverbBus reverbBus;  // the reverb rack, its settings record and its idle counter
    Echo echo;
    MasterChain masterChain;
    int32_t outputDelay = 66;

private:
    void postEvent(int32_t code);
    void drainEvents();
    void handleEvent(int32_t code);
    void releaseNote(int note);
    void block(float* const* outputs, int pairs, int offset, int count);
    void mixPad(int pad, float* const* outputs, int pairs, int offset, int count, bool anySolo, float soft, bool dry);
    void delayExtraOutputs(float* const* outputs, int pairs, int offset, int count);
    void resetOutputDelay();

    float padBuffer_[kMaxBlock] = {};
    float reverbSendL_[kMaxBlock] = {}, reverbSendR_[kMaxBlock] = {};
    float delaySendL_[kMaxBlock] = {}, delaySendR_[kMaxBlock] = {};

    std::atomic<bool> masterBypass_{false};
    std::atomic<bool> truePeak_{false};

    float outputRing_[2 * (kMaxPairs - 1)][kOutputRing] = {};
    int outputRingWrite_ = 0;
};

// Host or main thread; takes the engine lock. Replaces the live kit: a custom note map and
// output routing survive, and a factory kit enters the live FX state.
void switchKit(Drums& drums, const Kit& kit);

// The engine's extra-output delay for a rate, matching the limiter's look-ahead.
int outputDelayFor(float rate);

}  // namespace qv
