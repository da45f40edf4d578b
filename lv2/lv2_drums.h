// Lv2Drums: one LV2 plugin instance; it owns an engine, reads the host's ports and events and renders.
#pragma once

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/drums.h"
#include "lv2/ports.h"

namespace qv::lv2 {

struct Urids {
    LV2_URID atomSequence, atomObject, atomBlank, atomChunk;
    LV2_URID atomFloat, atomDouble, atomInt, atomLong, atomBool;
    LV2_URID midiEvent;
    LV2_URID timeFrame, timePosition, timeBar, timeBarBeat, timeBeat, timeBeatsPerBar, timeBeatUnit, timeBeatsPerMinute, timeSpeed;
    LV2_URID stateChanged, stateKey;
    void map(const LV2_URID_Map& map);
};

// A request run() hands to the host's worker thread.
struct WorkRequest {
    enum Kind : int32_t { SelectProgram = 1, SwitchFxState = 2 };
    int32_t kind;
    int32_t value;
};

class Lv2Drums {
public:
    // Host thread (instantiation): the engine prepared for the rate, the House kit loaded.
    Lv2Drums(double sampleRate, const LV2_URID_Map& map, const LV2_Worker_Schedule* worker);

    // Host thread (instantiation class).
    void connect(uint32_t port, void* data);
    void activate();

    // Audio thread: never allocates, locks or waits.
    void run(uint32_t frames);

    // Host threads: the state extension. Save may run beside run(); restore never does.
    LV2_State_Status save(LV2_State_Store_Function store, LV2_State_Handle handle);
    LV2_State_Status restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle);

    // Worker thread, or inside run() when the host works synchronously (free-wheeling).
    LV2_Worker_Status work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle, uint32_t size,
                           const void* data);
    // Audio thread, after run(): the worker's answer.
    LV2_Worker_Status workResponse(uint32_t size, const void* data);

    // Panel thread (the UI through instance access).
    Drums& drums() { return *engine_; }
    // Any thread: the next run() tells the host the state changed in a way no port shows.
    void markStateChanged() { stateChanged_.store(true, std::memory_order_release); }

private:
    void applyControlPorts();
    void applyControl(int index, float portValue);
    void handleEvent(const LV2_Atom_Event& event);
    void handleMidi(const uint8_t* message, uint32_t size);
    bool reserveNoteSlot();
    void handlePosition(const LV2_Atom_Object& position);
    void renderSpan(uint32_t from, uint32_t to);
    void writeNotifications();
    bool schedule(WorkRequest::Kind kind, int32_t value);

    std::unique_ptr<Drums> engine_;
    Urids urids_{};
    const LV2_Worker_Schedule* worker_;
    LV2_Atom_Forge forge_{};

    const LV2_Atom_Sequence* events_ = nullptr;
    LV2_Atom_Sequence* notify_ = nullptr;
    float* outputs_[2 * kOutputPairs] = {};
    float* latency_ = nullptr;
    const float* params_[kParamCount] = {};

    // The port values seen by the last run; a port is applied only when it moves away from them.
    float lastPortValues_[kParamCount] = {};
    // Set by restore(): the next run takes the ports as they are without applying them.
    std::atomic<bool> portsFollowState_{false};
    std::atomic<bool> stateChanged_{false};
    // Transport as the last time:Position said, for a position that leaves fields out.
    double beatsPerBar_ = 4;
    double beatUnit_ = 4;
    bool playing_ = false;
    double songQuarters_ = 0;
    // The block run() is cutting: its length, where the next span starts, notes posted in it.
    uint32_t blockFrames_ = 0;
    uint32_t spanStart_ = 0;
    int posted_ = 0;
};

}  // namespace qv::lv2
