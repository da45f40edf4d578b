// The reverb bus: the summed reverb sends through the effects rack, returned wet into the main pair.
#pragma once

#include <memory>

#include "effects/master_settings.h"
#include "effects/rack.h"

namespace qv {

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
    // first sample of send. How the chunk is cut into pieces changes nothing.
    void beginChunk(int frames, const MasterSettings& settings);
    void run(const float* sendL, const float* sendR, float* mainL, float* mainR, int frames);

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
    int chunkLeft_ = 0;   // frames of the chunk not yet run
    bool asleep_ = false;  // the tail has died: the rack waits for a send
    float sampleRate_ = 44100;
    float sendL_[kChunk] = {};  // the send, cleaned, then the rack's wet return
    float sendR_[kChunk] = {};
};

}  // namespace qv
