// Offline rendering through the engine as a host plays it: a groove on its own or timed MIDI notes.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "groove/pattern.h"
#include "groove/reader.h"
#include "kit/kit.h"

namespace qv {

class Drums;
struct RackSchedule;

constexpr int kRenderChunk = 512;             // frames per render call, as a host asks for them
constexpr double kMaxTailSeconds = 10;        // tails ring out at most this long after the music stops
constexpr double kSilenceSeconds = 0.1;       // ... or until the output stayed this long ...
constexpr float kSilenceLevel = 3.1622777e-5f;  // ... below -90 dBFS

// A note or tempo change at a frame of the render (a MIDI file's events, already timed).
struct TimedEvent {
    enum Kind : uint8_t { Tempo, NoteOff, NoteOn };
    int64_t frame = 0;
    Kind kind = NoteOn;
    uint8_t note = 0;
    float value = 0;  // velocity 0..1 for a note-on, BPM for a tempo change
};

// Everything one render plays. The kit is used as given (its FX state and Aggro included)
// unless fxState or aggro say otherwise.
struct RenderPlan {
    Kit kit;
    int sampleRate = 48000;
    int fxState = -1;      // 0 Dry .. 3 Big; -1 keeps the kit's own
    float aggro = -1;      // 0..1; negative keeps the kit's own
    double tempo = 120;    // the engine's tempo (for a MIDI file: its tempo at the start)
    int64_t playFrames = 0;  // how long the groove or the notes play before the tails ring out
    bool beforeMasterChain = false;  // the mix as it enters the master chain (pads and bus returns)
    bool truePeak = false;           // the limiter holds the 4x oversampled peaks at its ceiling

    // A groove playing on its own (grooveId >= 0) ...
    int grooveId = -1;
    int speed = 1;             // 0 half, 1 normal, 2 double
    float swing = kOwnSetting;  // kOwnSetting: as written
    float feel = kOwnSetting;   // kOwnSetting: as written
    bool flairOn = false;
    Flair flair;

    // ... or note events, sorted by frame (note-offs before note-ons on a shared frame).
    std::vector<TimedEvent> events;
};

struct RenderResult {
    std::vector<float> samples;  // interleaved stereo, hits on time (the output delay removed); empty with a sink
    int64_t frames = 0;          // frames rendered (those in `samples`, or given to the sink)
    uint64_t padsHit = 0;        // bit p set when pad p was played
    int patternHits = 0;         // hits in the groove's pattern (0 for notes)
    bool stopped = false;        // ended early by `stop`
};

// Called now and then with the frames rendered so far; the total is an estimate while tails ring.
using RenderProgress = std::function<void(int64_t done, int64_t total)>;

// Takes the rendered frames as they come (interleaved stereo, `frames` of them) in place of
// the result's samples; it may throw to end the render.
using RenderSink = std::function<void(const float* interleaved, int frames)>;

// Main thread of the tool; builds and owns a private engine. Plays the plan, then lets the
// tails ring out until the output stays below -90 dBFS for 0.1 s (at most 10 s). With
// soloPad 0..63 only that pad is heard (every pad still plays, so voices are taken as in the
// full mix). With fixedFrames >= 0 the result is exactly that many frames, tails or not.
// A schedule records when the reverb ran, or makes it run as in the render that recorded it
// (see RackSchedule): single-pad renders that follow the mix's add up to it.
// `stop`, when given and set (by a signal handler), ends the render early with `stopped` set.
RenderResult renderPlan(const RenderPlan& plan, int soloPad = -1, int64_t fixedFrames = -1,
                        const RenderProgress& progress = {}, RackSchedule* schedule = nullptr,
                        const volatile std::sig_atomic_t* stop = nullptr);
// The same render of the whole mix, its frames handed to `sink` as they are made.
RenderResult renderPlan(const RenderPlan& plan, const RenderSink& sink, const RenderProgress& progress = {},
                        RackSchedule* schedule = nullptr, const volatile std::sig_atomic_t* stop = nullptr);

// Bits for a schedule of a render of the plan: one per chunk it may have (each at least a frame).
size_t scheduleBytesFor(const RenderPlan& plan);

// Frames of `steps` sixteenth-note steps at `bpm`, as the sequencer counts them.
int64_t framesOfSteps(double steps, double bpm, int sampleRate);

}  // namespace qv
