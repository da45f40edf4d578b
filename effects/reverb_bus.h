// The reverb bus: the summed reverb sends through the effects rack, returned wet into the main pair.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "effects/master_settings.h"
#include "effects/rack.h"

namespace qv {

// Offline renders: where in each chunk the reverb rack ran in one render, so that another render
// of the same music (a single pad's, for stems) runs it on exactly those samples. The rack's
// modulation then moves as it did in the whole mix, the reverb stays linear across the renders,
// and they add up. The caller owns the bytes (one per chunk); nothing here allocates.
struct RackSchedule {
    enum class Mode : uint8_t { Record, Follow };

    uint8_t* bits = nullptr;  // one byte per chunk: the frame of the chunk the rack started running at
    size_t capacity = 0;      // bits the buffer holds (eight per chunk)
    Mode mode = Mode::Record;
    size_t chunks = 0;        // chunks recorded, or followed so far
    size_t recorded = 0;      // chunks of the recording being followed
    bool complete = true;     // false once a recording ran out of room; it is then not followed

    // Main thread, between renders: the recording is followed from its start (again).
    void follow() {
        if (mode == Mode::Record) recorded = chunks;
        chunks = 0;
        mode = Mode::Follow;
    }
    // Audio thread, recording: the chunk just ended had the rack start running `start` frames into
    // it (its length or more: not at all). Following, it only moves on.
    void record(int start);
    // Audio thread, following: where the rack starts running in the chunk about to begin (0..64,
    // 64 not at all), or -1 when the recording has nothing for it and the bus decides itself.
    int planned() const;
};

class ReverbBus {
public:
    static constexpr int kChunk = 64;  // longest piece the rack is handed at once

    ReverbBus() = default;
    ReverbBus(const ReverbBus&) = delete;
    ReverbBus& operator=(const ReverbBus&) = delete;

    // Host thread (sample-rate change), engine lock held: builds a new rack for the rate, replacing
    // the old one (its wet amount fades in again over about 10 ms). Throws std::bad_alloc.
    void prepare(float sampleRate);
    // Engine flush, engine lock held: silences the rack and clears the silence count.
    void flush();
    // Audio thread, engine lock held: runs the rack on a cleaned copy of the send and adds the
    // wet signal it returns times "Reverb level" into the main pair.
    // Skips the rack (its tail frozen) while the level is 0, or while the send is silent and the
    // return has stayed below 1e-6 for a quarter second.
    // Chunks of at most 64 frames, each as beginChunk and run.
    void process(const float* sendL, const float* sendR, float* mainL, float* mainR, int frames,
                 const MasterSettings& settings);
    // Audio thread, engine lock held: the same for a chunk the engine renders in pieces. beginChunk
    // takes the settings and sets the rack up for `frames` frames (at most 64); run takes the next
    // piece of the chunk. Whether the rack sleeps is decided at the chunk's start; it wakes on the
    // first sample of send (or where a followed schedule says). How the chunk is cut into pieces
    // changes nothing.
    void beginChunk(int frames, const MasterSettings& settings);
    void run(const float* sendL, const float* sendR, float* mainL, float* mainR, int frames);

    // Audio thread (the engine hands it on each grid point; offline renders only): records into or
    // follows a schedule of where the rack runs; null for none, as the instrument plays.
    void setSchedule(RackSchedule* schedule) { schedule_ = schedule; }
    // Audio thread: frames of the chunk the engine leaves out (nothing plays, the output is silent).
    void pass(int frames) { chunkPos_ += frames; }
    // Audio thread, after beginChunk: a followed schedule has the rack run in this chunk, so the
    // engine may not leave it out.
    bool plannedToRun() const { return planned_ >= 0 && planned_ < chunkLength_ && level_ > 0; }

    // The settings record the rack was last handed.
    const engine::Patch& patch() const { return patch_; }
    const engine::Effects* rack() const { return effects_.get(); }
    // Frames of silent send and silent return so far.
    int idleFrames() const { return reverbIdle_; }

private:
    std::unique_ptr<engine::Effects> effects_;
    engine::Patch patch_;
    int reverbIdle_ = 0;
    float level_ = 0;     // the chunk's "Reverb level"
    int chunkLength_ = 0;  // the current chunk's frames, and how far into it the bus has come
    int chunkPos_ = 0;
    int runStart_ = 0;     // where in the chunk the rack started running (chunkLength_: it has not)
    int planned_ = -1;     // where a followed schedule has it start, -1 when the bus decides
    bool open_ = false;    // a chunk has begun and is not yet recorded
    bool asleep_ = false;  // the tail has died: the rack waits for a send
    float sampleRate_ = 44100;
    RackSchedule* schedule_ = nullptr;
    float sendL_[kChunk] = {};  // the send, cleaned, then the rack's wet return
    float sendR_[kChunk] = {};
};

}  // namespace qv
