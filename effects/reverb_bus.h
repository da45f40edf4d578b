// The reverb bus: the summed reverb sends through the effects rack, returned wet into the main pair.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "effects/master_settings.h"
#include "effects/rack.h"

namespace qv {

// Offline renders: which chunks ran the reverb rack in one render, so that another render of the
// same music (a single pad's, for stems) runs it in exactly those chunks. The rack's modulation then
// moves as it did in the whole mix, the reverb stays linear across the renders, and they add up.
// The caller owns the bits; nothing here allocates.
struct RackSchedule {
    enum class Mode : uint8_t { Record, Follow };

    uint8_t* bits = nullptr;  // one bit per chunk
    size_t capacity = 0;      // chunks the bits hold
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
    // Audio thread: whether the next chunk runs the rack, given the bus's own choice; recording
    // stores that choice, following returns the recorded one (the bus's own past the recording).
    bool next(bool own);
    // Audio thread: the next chunk's recorded choice without taking it (false when there is none).
    bool peek() const;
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
    void process(const float* sendL, const float* sendR, float* mainL, float* mainR, int frames,
                 const MasterSettings& settings);

    // Audio thread (the engine hands it on each block; offline renders only): records into or follows a
    // schedule of the chunks that run the rack; null for none, as the instrument plays.
    void setSchedule(RackSchedule* schedule) { schedule_ = schedule; }
    // Audio thread: a chunk the engine leaves out entirely (nothing plays and the output is silent):
    // the schedule counts it as one that did not run the rack.
    void skip(int frames);
    // Audio thread: a followed schedule has the rack run in the next chunk, so it may not be left out.
    bool scheduledToRun() const { return schedule_ != nullptr && schedule_->peek(); }

    // The settings record the rack was last handed.
    const engine::Patch& patch() const { return patch_; }
    const engine::Effects* rack() const { return effects_.get(); }
    // Frames of silent send and silent return so far.
    int idleFrames() const { return reverbIdle_; }

private:
    std::unique_ptr<engine::Effects> effects_;
    engine::Patch patch_;
    int reverbIdle_ = 0;
    float sampleRate_ = 44100;
    RackSchedule* schedule_ = nullptr;
    float sendL_[kChunk] = {};  // the send, cleaned, then the rack's wet return
    float sendR_[kChunk] = {};
};

}  // namespace qv
