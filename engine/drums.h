// The engine: the live kit, lock-free settings, FX states, kit, state and groove handovers, and rendering.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>

#include "effects/echo.h"
#include "effects/master_chain.h"
#include "effects/reverb_bus.h"
#include "engine/engine_lock.h"
#include "groove/pattern.h"
#include "groove/reader.h"
#include "groove/sequencer.h"
#include "kit/kit.h"
#include "kit/params.h"
#include "voices/cymbal_layouts.h"
#include "voices/pad_chain.h"
#include "voices/voice.h"

namespace qv {

constexpr int kMaxVoices = 32;
constexpr int kMaxBlock = 64;      // the longest sub-block the engine renders at once
// Control-rate work (settings taken from the kit, effect set-ups and glides, the voices' and
// pads' bookkeeping) runs at the absolute sample positions that are multiples of kGrid counted
// from the last flush, and sub-blocks never cross one, so the host's block size changes nothing.
constexpr int kGrid = 64;
static_assert(kGrid <= kMaxBlock);
constexpr int kEventSlots = 64;    // note events pending between two render calls
constexpr int kMaxPairs = 17;      // the main output and 16 extra outputs
constexpr int kOutputRing = 512;   // the extra outputs' alignment delay line

// The groove and its shaping, as the panel, the stored state and the tool choose them.
struct GrooveChoice {
    int32_t grooveId = -1;       // -1: no groove
    int32_t speed = 1;           // 0 half speed, 1 normal, 2 double speed
    float swing = kOwnSetting;   // steps, or kOwnSetting for the groove's own swing
    float feel = kOwnSetting;    // humanising amount, or kOwnSetting for the groove's own feel
    Flair flair;                 // applies when flair.on is non-zero
};

// Everything the stored state holds besides the playing pattern, which is read from `groove`.
struct EngineState {
    Kit kit;
    GrooveChoice groove;
    bool withSong = true;
};

// The output peaks left and right, and the limiter's gain (1 means no reduction).
struct OutputMeters {
    float left = 0;
    float right = 0;
    float gain = 1;
};

// Host or main thread, never the audio thread (flair takes its workspace lock): reads the
// pattern of `choice` for a kit whose pads in use are `padMask` (bit p for pad p). Up to about
// a millisecond with flair; allocates nothing.
void readPattern(const GrooveChoice& choice, uint64_t padMask, Pattern& out);

struct DrumsProbe;  // tests only: reaches the voices, pad chains and trigger

// Threads: the audio thread calls render only. It never waits on a lock: it tries the engine
// lock once per call and, when another thread holds it for a handover, renders from its own
// state (voices, buses, the playing pattern and the live kit's settings) and takes the
// handover at the next call. Every other thread holds the engine lock only for a copy or a
// swap: kits, states and patterns are prepared outside it and handed over under it.
class Drums {
public:
    // Host or main thread: builds the engine with the empty kit, prepared for 44100 Hz.
    Drums();
    // Host or main thread, once nothing renders any more.
    ~Drums();
    Drums(const Drums&) = delete;
    Drums& operator=(const Drums&) = delete;

    // --- Audio ---------------------------------------------------------------------------------

    // Audio thread: renders n frames into `pairs` stereo pairs (2 x pairs channel pointers).
    // Never waits on a lock and never allocates; silent only while the sample rate changes.
    // How a host cuts the frames into calls changes no sample: notes and handovers take effect
    // on the first frame of the call after they were posted, settings at the next grid point.
    // Marked non-blocking for clang, whose RealtimeSanitizer then checks everything it calls.
#if defined(__clang__) && __clang_major__ >= 20
    void render(float* const* outputs, int pairs, int n) [[clang::nonblocking]];
#else
    void render(float* const* outputs, int pairs, int n);
#endif

    // --- Sample rate and flushing -------------------------------------------------------------

    // Host or main thread: prepares every part for the rate (this allocates) and flushes. Waits
    // for a render call in progress to end; render calls meanwhile are silent.
    void setSampleRate(float rate);
    // Any thread.
    float sampleRate() const { return publishedRate_.load(std::memory_order_relaxed); }
    // Any thread: the extra outputs lag by outputDelay() - 1 samples, the latency hosts are told.
    int outputDelay() const { return outputDelay_.load(std::memory_order_relaxed); }
    // Any thread: every voice, tail and bus falls silent at the start of the next render call.
    void flush() { flushRequested_.store(true, std::memory_order_release); }

    // --- Offline renders (the tool), never part of a kit or a stored state ---------------------

    // Any thread: with the master chain bypassed the main pair leaves before it (the pads and
    // the reverb and delay returns, delayed by outputDelay() - 1 frames as ever), so renders of
    // single pads add up to the mix before the master chain. True-peak limiting holds the peaks
    // between samples (4x oversampled) under the limiter's ceiling as well.
    void setMasterChainBypass(bool on) { masterBypass_.store(on, std::memory_order_relaxed); }
    void setTruePeakLimiting(bool on) { truePeak_.store(on, std::memory_order_relaxed); }
    // Main thread, before rendering: records into or follows a schedule of the chunks that run
    // the reverb (see RackSchedule), so that single-pad renders of the music follow the whole
    // mix's reverb; null (the default) for none. The schedule must outlive the renders.
    void setReverbSchedule(RackSchedule* schedule) { reverbSchedule_.store(schedule, std::memory_order_release); }

    // --- Settings ------------------------------------------------------------------------------

    // Any thread, without the engine lock: host parameter `index` from its knob position (0..1).
    // 401 switches the FX state (holding only the FX lock, for a copy); indexes above do nothing.
    void set(int index, float position);
    // Any thread: the real value of host parameter `index` (401: the FX state 0..3); 0 outside 0..401.
    float value(int index) const;
    // Any thread, without the engine lock: one pad or layer field of the live kit (a PadField or
    // LayerField number), in its real unit, as the panel edits routing and layer settings.
    // Indexes out of range do nothing, and read 0.
    void setPadValue(int pad, int field, float value);
    void setLayerValue(int pad, int layer, int field, float value);
    float padValue(int pad, int field) const;
    float layerValue(int pad, int layer, int field) const;

    // --- Notes ---------------------------------------------------------------------------------

    // Any thread: posts a pad hit (velocity 0..1; `held` until the note's note-off) or a note-off.
    void postNoteOn(int pad, float velocity, bool held);
    void postNoteOff(int note);

    // --- Whole kits ----------------------------------------------------------------------------

    // Host or main thread: switches to `kit`. A custom note map and output routing survive, a
    // factory kit enters the live FX state and a factory groove follows into the new kit's style.
    void switchKit(const Kit& kit);
    // Host or main thread: the live kit becomes a plain copy of `kit` (nothing carried over).
    void replaceKit(const Kit& kit);
    // Host or main thread: copies the live kit out (never half an FX state switch).
    void copyKit(Kit& out) const;
    // Any thread: counts whole-kit replacements and FX state switches; the panel polls it.
    int32_t kitSerial() const { return kitSerial_.load(std::memory_order_acquire); }

    // --- Stored state --------------------------------------------------------------------------

    // Host or main thread: the kit, the groove choice and With song, copied in one hold.
    void saveState(EngineState& out) const;
    // Host or main thread: hands over a state prepared off the audio thread, with `pattern`
    // read from state.groove for state.kit (readPattern). The groove's own Play stops.
    void restoreState(const EngineState& state, const Pattern& pattern);

    // --- Groove --------------------------------------------------------------------------------

    // Host or main thread: reads the pattern of `choice` for the live kit's pads outside the
    // engine lock and swaps it in; the sequencer resynchronises on it.
    void setGroove(const GrooveChoice& choice);
    // Host or main thread: hands over a pattern prepared off the audio thread (from a groove
    // table of one's own); the choice keeps its shaping and takes the pattern's id.
    void setPattern(const Pattern& pattern);
    // Host or main thread: the current choice, and a copy of the pattern the groove plays (or
    // is about to play, once the next render call takes it).
    GrooveChoice groove() const;
    void copyPattern(Pattern& out) const;

    // --- Transport -----------------------------------------------------------------------------

    // Any thread: the song tempo in beats per minute.
    void setTempo(double bpm) { tempo_.store(bpm, std::memory_order_relaxed); }
    double tempo() const { return tempo_.load(std::memory_order_relaxed); }
    // Host adapter before each render (the audio thread) or any thread: whether the host plays
    // and its song position in quarter notes, taken by the next render call; in between the
    // engine advances the position itself.
    void setTransport(bool hostPlaying, double songPosition);
    // Any thread: the groove's own Play button, and whether the groove follows the host song.
    void setOwnPlay(bool on) { ownPlay_.store(on, std::memory_order_relaxed); }
    bool ownPlay() const { return ownPlay_.load(std::memory_order_relaxed); }
    void setWithSong(bool on) { withSong_.store(on, std::memory_order_relaxed); }
    bool withSong() const { return withSong_.load(std::memory_order_relaxed); }
    // Any thread: the groove's position in steps within the pattern, -1 when it is not playing.
    float playhead() const { return playhead_.load(std::memory_order_relaxed); }

    // --- Panel feedback (any thread, lock-free) --------------------------------------------------

    OutputMeters meters() const;
    float padMeter(int pad) const;
    // Bit p: pad p was triggered since the mask was last taken.
    uint64_t hitMask() const;
    uint64_t takeHitMask();

    // --- Scoped access to the live kit -----------------------------------------------------------

    // Holds the engine lock and the FX lock while it lives: keep it to a copy or a few edits,
    // and call no other engine operation meanwhile except set(). Reads go through kit(); edits
    // through store() and setName(), which store every setting with relaxed atomic stores, so the
    // audio thread may read them at any moment. References outside the live kit are ignored.
    // Settings that lock-free writers (set, setPadValue, setLayerValue) may change meanwhile are
    // read with loadRelaxed (kit/kit.h), as copyKit does; names and kind change only under the lock.
    class LiveKit {
    public:
        ~LiveKit();
        LiveKit(const LiveKit&) = delete;
        LiveKit& operator=(const LiveKit&) = delete;

        const Kit& kit() const { return drums_.kit_; }
        const Kit& operator*() const { return drums_.kit_; }
        const Kit* operator->() const { return &drums_.kit_; }

        // One setting (a master, pad or layer field, Aggro, the FX state field).
        void store(const float& field, float value);
        // A whole row of settings: a layer (Sound), a pad's effects (PadFx) or an FX state.
        template <int N>
        void store(const FieldValues<N>& row, const FieldValues<N>& value) {
            if (inKit(&row, sizeof row)) storeRelaxed(const_cast<FieldValues<N>&>(row), value);
        }
        // A whole pad, its name included.
        void store(const Pad& pad, const Pad& value);
        // The whole kit; counts as a whole-kit replacement (kitSerial) when the accessor ends.
        void store(const Kit& kit, const Kit& value);
        // The kit's kind.
        void store(const int32_t& kind, int32_t value);
        // A kit or pad name, cut to fit and zero-terminated.
        template <size_t N>
        void setName(const char (&field)[N], const char* text) {
            if (inKit(field, N)) copyName(const_cast<char*>(field), static_cast<int>(N), text);
        }

    private:
        friend class Drums;
        explicit LiveKit(Drums& drums);
        bool inKit(const void* field, size_t bytes) const;

        Drums& drums_;
        std::lock_guard<EngineMutex> guard_;
        std::lock_guard<EngineMutex> fxGuard_;
        const Drums* outer_;  // the engine of a LiveKit this thread held already, if any
        bool replaced_ = false;
    };
    // Host or main thread.
    LiveKit liveKit() { return LiveKit(*this); }

private:
    friend struct DrumsProbe;

    // Audio thread, engine lock held: the handovers made since the last call.
    void takeHandovers();
    // Audio thread: the host transport posted by setTransport.
    void takeTransport();
    // Audio thread, or a thread that keeps render out (setSampleRate): silences every voice,
    // tail and bus.
    void flushAudio();
    void resetOutputDelay();

    // Notes and triggering (audio thread).
    void postEvent(int32_t code);
    void drainEvents();
    void handleEvent(int32_t code);
    void releaseNote(int note);
    // Plays a pad (velocity 0..1); `length` samples until an automatic release, 0 for none.
    void trigger(int pad, float velocity, int length);
    void chokeOtherPads(int pad, int group);
    void chokeOwnLayer(int pad, int layer);
    void limitRingingCymbals(int pad, int layer);
    void startLayer(const Sound& layer, float velocity, int pad, int layerIndex, int length);
    // The voice a new hit takes (free, else the quietest).
    Voice& free();

    // Rendering (audio thread).
    // The control-rate work at a grid point: takes the settings the next kGrid frames play with,
    // and runs the voices', pads' and buses' bookkeeping.
    void gridPoint();
    // Sets the buses and the master chain up for the rest of the grid cell, `frames` long.
    void wakeOutputs(int frames);
    void block(float* const* outputs, int pairs, int offset, int count);
    // Renders every active pad's voices into its buffer and runs its chain up to the mix.
    void renderPads(int count);
    // Finishes the active pads' chains and mixes their buffers into their pairs and the sends.
    void mixPads(float* const* outputs, int pairs, int offset, int count);
    // pairsWritten: bit o set when a pad played into pair o in this block.
    void delayExtraOutputs(float* const* outputs, int pairs, int offset, int count, uint32_t pairsWritten);

    // Non-audio thread, change lock held, engine lock not: builds the layouts of `kit`'s cymbal
    // layers at `rate` into the spare set (reusing the latest set's), then hands them over.
    void prepareCymbalLayouts(const Kit& kit, float rate);
    // Audio thread: the prepared layout of a cymbal layer as it plays, or null.
    const CymbalLayout* cymbalLayoutFor(const Sound& playedLayer) const;

    // Non-audio threads, engine lock held.
    void publishSpare();  // the prepared spare pattern becomes the pending one
    const Pattern& latestPattern() const;
    void bumpKitSerial() { kitSerial_.fetch_add(1, std::memory_order_acq_rel); }

    // --- Shared with every thread ---
    // The live kit: every setting the audio thread reads is stored and loaded relaxed; names and
    // kind change only under the engine lock (the audio thread never reads them).
    Kit kit_;
    // The engine lock: non-audio threads hold it for a copy or a swap, render tries it once.
    mutable EngineMutex lock_{"engine"};
    // Serialises FX state switches with each other and with whole-kit copies, which take it
    // inside the engine lock; the audio thread never takes it.
    mutable EngineMutex fxLock_{"fx"};
    // Serialises kit switches, state loads, groove changes and sample-rate changes with each
    // other across their preparation (which may take a millisecond); taken before the engine
    // lock, never by the audio thread.
    mutable std::mutex changeLock_;

    std::atomic<int32_t> kitSerial_{0};
    std::atomic<uint32_t> hitMask_[2] = {};
    std::atomic<float> padMeters_[kPadCount] = {};
    std::atomic<float> meters_[3] = {};

    std::atomic<int32_t> events_[kEventSlots] = {};
    std::atomic<uint32_t> eventWrite_{0};

    std::atomic<bool> withSong_{true};
    std::atomic<bool> ownPlay_{false};
    std::atomic<float> playhead_{-1};
    std::atomic<double> tempo_{120};
    std::atomic<bool> hostPlaying_{false};
    std::atomic<double> hostSongPos_{0};
    std::atomic<bool> transportPosted_{false};

    std::atomic<bool> masterBypass_{false};
    std::atomic<bool> truePeak_{false};
    std::atomic<RackSchedule*> reverbSchedule_{nullptr};

    std::atomic<float> publishedRate_{44100};
    std::atomic<int32_t> outputDelay_{66};
    std::atomic<bool> flushRequested_{false};
    // The render gate: render marks itself inside, a sample-rate change marks itself preparing;
    // each checks the other's mark after setting its own.
    std::atomic<bool> rendering_{false};
    std::atomic<bool> preparing_{false};

    // --- Groove: three pattern buffers whose roles rotate ---
    // patterns_[playing_] is the audio thread's; patterns_[pending_] a handover the next render
    // call takes when hasPending_; patterns_[spare_] the one a change prepares (change lock).
    // playing_, pending_ and hasPending_ change under the engine lock only, spare_ under both it
    // and the change lock.
    Pattern patterns_[3];
    int playing_ = 0, pending_ = 1, spare_ = 2;
    bool hasPending_ = false;
    GrooveChoice groove_;  // engine lock
    Kit kitSpare_;         // change lock: the kit a switch prepares

    // --- Cymbal layouts of the live kit's cymbal layers, in the same rotation as the patterns ---
    // The audio thread reads layoutSets_[layoutsPlaying_] at every cymbal hit; a hit whose layer
    // has none (a layer edited since) builds its own in its voice.
    std::unique_ptr<CymbalLayoutSet> layoutSets_[3];
    int layoutsPlaying_ = 0, layoutsPending_ = 1, layoutsSpare_ = 2;
    bool hasPendingLayouts_ = false;

    // --- The audio thread's own state (also touched while setSampleRate keeps render out) ---
    float rate_ = 44100;
    int padTail_ = 0;  // padTailFrames(rate_), set with the rate
    uint32_t eventRead_ = 0;
    uint32_t voiceSerial_ = 0;
    uint64_t startCount_ = 0;
    Sequencer sequencer_;
    Voice voices_[kMaxVoices];
    PadChain padChains_[kPadCount];
    ReverbBus reverbBus_;  // the reverb rack, its settings record and its idle counter
    Echo echo_;
    MasterChain masterChain_;

    // The grid: the position in the current cell, and what the cell plays with.
    int cellPos_ = 0;
    PadFx padFx_[kPadCount];       // each pad's settings
    uint64_t padActive_ = 0;       // bit p: pad p's chain runs in this cell
    static_assert(kPadCount == 64, "padActive_ holds a bit a pad");
    MasterSettings cellSettings_;
    double cellTempo_ = 120;
    bool anySolo_ = false, dryState_ = true;
    float softAggro_ = 0;
    bool outputsAsleep_ = false;   // nothing sounds: the buses and the master chain rest

    // A pad's mix gains and pair as last computed, for the settings they were computed from.
    struct MixCache {
        float level = std::numeric_limits<float>::quiet_NaN(), gain = 0;
        float pan = std::numeric_limits<float>::quiet_NaN(), cosine = 0, sine = 0;
        float output = std::numeric_limits<float>::quiet_NaN();  // the Output setting `pair` is for
        int pair = 0;
    };
    MixCache mixCache_[kPadCount];
    float padBuffers_[kPadCount][kMaxBlock] = {};  // each active pad's block, rendered before the mix
    float reverbSendL_[kMaxBlock] = {}, reverbSendR_[kMaxBlock] = {};
    float delaySendL_[kMaxBlock] = {}, delaySendR_[kMaxBlock] = {};

    float outputRing_[2 * (kMaxPairs - 1)][kOutputRing] = {};
    int outputRingWrite_ = 0;
    // Per ring: zeros written in a row lately (kOutputRing: the ring holds nothing but zeros).
    int outputRingQuiet_[2 * (kMaxPairs - 1)] = {};
    uint32_t pairsWritten_ = 0;  // this block's pairs that pads played into
};

// Host or main thread: Drums::switchKit, the form hosts and commands call.
inline void switchKit(Drums& drums, const Kit& kit) { drums.switchKit(kit); }

// The engine's extra-output delay for a rate, matching the limiter's look-ahead.
int outputDelayFor(float rate);

}  // namespace qv
