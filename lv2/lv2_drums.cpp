// One LV2 instance: control ports applied on change, MIDI and transport on their frames, state, worker.
#include "lv2/lv2_drums.h"

#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/time/time.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "kit/factory_kits.h"
#include "kit/params.h"
#include "lv2/engine_link.h"

namespace qv::lv2 {

namespace {

constexpr size_t kMaxStateBytes = 4 * 1024 * 1024;
constexpr uint32_t kLongestRender = 1 << 16;  // frames per engine call, so counts stay ints

bool samePortValue(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// A number in any of the atom types hosts use for time:Position fields.
bool numberOf(const Urids& urids, const LV2_Atom* atom, double& value) {
    if (atom == nullptr) return false;
    if (atom->type == urids.atomFloat && atom->size >= sizeof(float)) value = reinterpret_cast<const LV2_Atom_Float*>(atom)->body;
    else if (atom->type == urids.atomDouble && atom->size >= sizeof(double)) value = reinterpret_cast<const LV2_Atom_Double*>(atom)->body;
    else if (atom->type == urids.atomInt && atom->size >= sizeof(int32_t)) value = reinterpret_cast<const LV2_Atom_Int*>(atom)->body;
    else if (atom->type == urids.atomLong && atom->size >= sizeof(int64_t)) value = static_cast<double>(reinterpret_cast<const LV2_Atom_Long*>(atom)->body);
    else if (atom->type == urids.atomBool && atom->size >= sizeof(int32_t)) value = reinterpret_cast<const LV2_Atom_Bool*>(atom)->body != 0;
    else return false;
    return std::isfinite(value);
}

}  // namespace

void Urids::map(const LV2_URID_Map& m) {
    auto id = [&m](const char* uri) { return m.map(m.handle, uri); };
    atomSequence = id(LV2_ATOM__Sequence);
    atomObject = id(LV2_ATOM__Object);
    atomBlank = id(LV2_ATOM__Blank);
    atomChunk = id(LV2_ATOM__Chunk);
    atomFloat = id(LV2_ATOM__Float);
    atomDouble = id(LV2_ATOM__Double);
    atomInt = id(LV2_ATOM__Int);
    atomLong = id(LV2_ATOM__Long);
    atomBool = id(LV2_ATOM__Bool);
    midiEvent = id(LV2_MIDI__MidiEvent);
    timeFrame = id(LV2_TIME__frame);
    timePosition = id(LV2_TIME__Position);
    timeBar = id(LV2_TIME__bar);
    timeBarBeat = id(LV2_TIME__barBeat);
    timeBeat = id(LV2_TIME__beat);
    timeBeatsPerBar = id(LV2_TIME__beatsPerBar);
    timeBeatUnit = id(LV2_TIME__beatUnit);
    timeBeatsPerMinute = id(LV2_TIME__beatsPerMinute);
    timeSpeed = id(LV2_TIME__speed);
    stateChanged = id(LV2_STATE__StateChanged);
    stateKey = id(kStateKeyUri);
}

Lv2Drums::Lv2Drums(double sampleRate, const LV2_URID_Map& map, const LV2_Worker_Schedule* worker)
    : engine_(std::make_unique<Drums>()), worker_(worker) {
    startEngine(*engine_, static_cast<float>(sampleRate));
    urids_.map(map);
    lv2_atom_forge_init(&forge_, const_cast<LV2_URID_Map*>(&map));
    // The ports start at the values the plugin's description gives as defaults: the kit's own.
    for (int index = 0; index < kParamCount; ++index) lastPortValues_[index] = portValueOf(index, paramNow(*engine_, index));
}

void Lv2Drums::connect(uint32_t port, void* data) {
    if (port == kEventsPort) events_ = static_cast<const LV2_Atom_Sequence*>(data);
    else if (port == kNotifyPort) notify_ = static_cast<LV2_Atom_Sequence*>(data);
    else if (port >= kFirstAudioPort && port < kLatencyPort) outputs_[port - kFirstAudioPort] = static_cast<float*>(data);
    else if (port == kLatencyPort) latency_ = static_cast<float*>(data);
    else if (isParamPort(port)) params_[paramOfPort(port)] = static_cast<const float*>(data);
}

// Host thread: a fresh start. The engine is prepared anew rather than only flushed, so that
// modulation phases and glides carry nothing over and the audio depends only on the state.
void Lv2Drums::activate() { resetEngine(*engine_); }

void Lv2Drums::run(uint32_t frames) {
    if (latency_ != nullptr) *latency_ = static_cast<float>(latencyOf(*engine_));
    applyControlPorts();

    blockFrames_ = frames;
    spanStart_ = 0;
    posted_ = 0;
    if (events_ != nullptr && events_->atom.type == urids_.atomSequence) {
        // Stamps in frames; a host stamping in beats gets its events at the block's start.
        const bool inFrames = events_->body.unit == 0 || events_->body.unit == urids_.timeFrame;
        LV2_ATOM_SEQUENCE_FOREACH(events_, event) {
            // Events arrive in time order; a late or out-of-range stamp plays at once.
            const int64_t stamp = inFrames ? std::clamp<int64_t>(event->time.frames, spanStart_, frames) : spanStart_;
            if (stamp > spanStart_) {
                renderSpan(spanStart_, static_cast<uint32_t>(stamp));
                spanStart_ = static_cast<uint32_t>(stamp);
                posted_ = 0;
            }
            handleEvent(*event);
        }
    }
    renderSpan(spanStart_, frames);
    writeNotifications();
}

// Audio thread: each control port that moved since the last run is applied once. A port the
// host merely still holds is left alone, so it cannot undo a kit that a program change, a
// restored state or the editor put in place meanwhile.
void Lv2Drums::applyControlPorts() {
    const bool followState = portsFollowState_.exchange(false, std::memory_order_acq_rel);
    for (int index = 0; index < kParamCount; ++index) {
        if (params_[index] == nullptr) continue;
        const float value = *params_[index];
        if (samePortValue(value, lastPortValues_[index])) continue;
        lastPortValues_[index] = value;
        if (!followState) applyControl(index, value);
    }
}

void Lv2Drums::applyControl(int index, float portValue) {
    if (!std::isfinite(portValue)) return;
    const float value = realValueOf(index, portValue);
    // The FX state loads many settings at once under the engine's FX lock: the worker does it.
    if (index == kFxParam) {
        schedule(WorkRequest::SwitchFxState, static_cast<int32_t>(std::lround(value)));
        return;
    }
    const float now = paramNow(*engine_, index);
    if (now == value || portValueOf(index, now) == portValue) return;
    setParamNow(*engine_, index, value);
}

void Lv2Drums::handleEvent(const LV2_Atom_Event& event) {
    if (event.body.type == urids_.midiEvent) {
        handleMidi(reinterpret_cast<const uint8_t*>(&event.body + 1), event.body.size);
        return;
    }
    if (event.body.type == urids_.atomObject || event.body.type == urids_.atomBlank) {
        const auto& object = reinterpret_cast<const LV2_Atom_Object&>(event.body);
        if (object.body.otype == urids_.timePosition) handlePosition(object);
    }
}

// Audio thread: the engine's note ring holds a bounded number of events per render call; when a
// frame carries more, one frame is rendered to drain it (past the block's end they are dropped).
bool Lv2Drums::reserveNoteSlot() {
    if (posted_ < kNotesPerRender) {
        ++posted_;
        return true;
    }
    if (spanStart_ >= blockFrames_) return false;
    renderSpan(spanStart_, spanStart_ + 1);
    ++spanStart_;
    posted_ = 1;
    return true;
}

void Lv2Drums::handleMidi(const uint8_t* message, uint32_t size) {
    if (size < 1) return;
    const uint8_t status = message[0] & 0xF0;
    if ((status == LV2_MIDI_MSG_NOTE_ON || status == LV2_MIDI_MSG_NOTE_OFF) && size >= 3) {
        const int note = message[1] & 0x7F;
        const int velocity = message[2] & 0x7F;
        if (status == LV2_MIDI_MSG_NOTE_OFF || velocity == 0) {
            if (reserveNoteSlot()) postNoteOff(*engine_, note);
            return;
        }
        // Every pad on the note plays, as pads sharing a note are meant to.
        for (int pad = 0; pad < kPadCount; ++pad)
            if (padNote(*engine_, pad) == note && reserveNoteSlot())
                postNoteOn(*engine_, pad, static_cast<float>(velocity) / 127.0f);
        return;
    }
    if (status == LV2_MIDI_MSG_PGM_CHANGE && size >= 2) {
        schedule(WorkRequest::SelectProgram, message[1] & 0x7F);
        return;
    }
    // All sound off: every voice and tail stops at once.
    if (status == LV2_MIDI_MSG_CONTROLLER && size >= 3 && message[1] == LV2_MIDI_CTL_ALL_SOUNDS_OFF) {
        silenceEngine(*engine_);
        return;
    }
    // All notes off: every note a pad plays is released once.
    if (status == LV2_MIDI_MSG_CONTROLLER && size >= 3 && message[1] == LV2_MIDI_CTL_ALL_NOTES_OFF) {
        uint64_t released[2] = {0, 0};
        for (int pad = 0; pad < kPadCount; ++pad) {
            const int note = padNote(*engine_, pad);
            if (note < 0 || (released[note / 64] >> (note % 64) & 1) != 0) continue;
            released[note / 64] |= uint64_t{1} << (note % 64);
            if (reserveNoteSlot()) postNoteOff(*engine_, note);
        }
    }
}

// Audio thread: speed, bar and beat, meter and tempo of the host's transport. Positions and
// tempo reach the engine in quarter notes, whatever note the host's meter counts.
void Lv2Drums::handlePosition(const LV2_Atom_Object& position) {
    const LV2_Atom *bar = nullptr, *barBeat = nullptr, *beat = nullptr, *beatsPerBar = nullptr, *beatUnit = nullptr,
                   *bpm = nullptr, *speed = nullptr;
    lv2_atom_object_get(&position, urids_.timeBar, &bar, urids_.timeBarBeat, &barBeat, urids_.timeBeat, &beat,
                        urids_.timeBeatsPerBar, &beatsPerBar, urids_.timeBeatUnit, &beatUnit, urids_.timeBeatsPerMinute,
                        &bpm, urids_.timeSpeed, &speed, 0);
    double number = 0;
    if (numberOf(urids_, beatsPerBar, number) && number > 0 && number < 1000) beatsPerBar_ = number;
    if (numberOf(urids_, beatUnit, number) && number >= 1 && number <= 256) beatUnit_ = number;
    const double quarterPerBeat = 4.0 / beatUnit_;
    if (numberOf(urids_, bpm, number)) {
        const double quarterBpm = number * quarterPerBeat;
        if (quarterBpm > 10 && quarterBpm < 1000) setTempo(*engine_, quarterBpm);
    }
    bool moved = false;
    if (numberOf(urids_, speed, number)) {
        playing_ = number > 0;
        moved = true;
    }
    double barNumber = 0, beatInBar = 0;
    if (numberOf(urids_, bar, barNumber) && numberOf(urids_, barBeat, beatInBar)) {
        songQuarters_ = (barNumber * beatsPerBar_ + beatInBar) * quarterPerBeat;
        moved = true;
    } else if (numberOf(urids_, beat, number)) {
        songQuarters_ = number * quarterPerBeat;
        moved = true;
    }
    if (moved) setTransport(*engine_, playing_, songQuarters_);
}

void Lv2Drums::renderSpan(uint32_t from, uint32_t to) {
    while (from < to) {
        const uint32_t count = std::min(to - from, kLongestRender);
        float* outputs[2 * kOutputPairs];
        for (int channel = 0; channel < 2 * kOutputPairs; ++channel)
            outputs[channel] = outputs_[channel] != nullptr ? outputs_[channel] + from : nullptr;
        if (outputs[0] != nullptr && outputs[1] != nullptr) renderBlock(*engine_, outputs, static_cast<int>(count));
        from += count;
    }
}

// Audio thread: the notify port always carries a valid sequence, with one state:StateChanged
// object when the editor, a program change or the worker changed what a save would store.
void Lv2Drums::writeNotifications() {
    if (notify_ == nullptr) return;
    const uint32_t capacity = notify_->atom.size;
    lv2_atom_forge_set_buffer(&forge_, reinterpret_cast<uint8_t*>(notify_), capacity);
    LV2_Atom_Forge_Frame sequence;
    if (lv2_atom_forge_sequence_head(&forge_, &sequence, 0) == 0) return;
    if (stateChanged_.exchange(false, std::memory_order_acq_rel)) {
        LV2_Atom_Forge_Frame object;
        if (lv2_atom_forge_frame_time(&forge_, 0) != 0 && lv2_atom_forge_object(&forge_, &object, 0, urids_.stateChanged) != 0)
            lv2_atom_forge_pop(&forge_, &object);
        else
            stateChanged_.store(true, std::memory_order_release);
    }
    lv2_atom_forge_pop(&forge_, &sequence);
}

bool Lv2Drums::schedule(WorkRequest::Kind kind, int32_t value) {
    if (worker_ == nullptr || worker_->schedule_work == nullptr) return false;
    const WorkRequest request{kind, value};
    return worker_->schedule_work(worker_->handle, sizeof request, &request) == LV2_WORKER_SUCCESS;
}

LV2_Worker_Status Lv2Drums::work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle, uint32_t size,
                                 const void* data) {
    if (data == nullptr || size != sizeof(WorkRequest)) return LV2_WORKER_ERR_UNKNOWN;
    WorkRequest request;
    std::memcpy(&request, data, sizeof request);
    try {
        switch (request.kind) {
            case WorkRequest::SelectProgram: {
                // Programs wrap every 23: the drum kits first, then the percussion kits.
                const int program = std::abs(request.value) % kFactoryKitCount;
                const auto kit = std::make_unique<Kit>(factoryKit(kFactoryDisplayOrder[program]));
                switchToKit(*engine_, *kit);
                break;
            }
            case WorkRequest::SwitchFxState:
                if (request.value < 0 || request.value >= kFxStateCount) return LV2_WORKER_ERR_UNKNOWN;
                if (static_cast<int>(paramNow(*engine_, kFxParam)) == request.value) return LV2_WORKER_SUCCESS;
                switchFxState(*engine_, request.value);
                break;
            default:
                return LV2_WORKER_ERR_UNKNOWN;
        }
    } catch (...) {
        return LV2_WORKER_ERR_UNKNOWN;
    }
    if (respond != nullptr) respond(handle, sizeof request, &request);
    return LV2_WORKER_SUCCESS;
}

LV2_Worker_Status Lv2Drums::workResponse(uint32_t size, const void* data) {
    if (data == nullptr || size != sizeof(WorkRequest)) return LV2_WORKER_ERR_UNKNOWN;
    WorkRequest request;
    std::memcpy(&request, data, sizeof request);
    // A program change replaced the kit behind the host's back; an FX switch came from a port.
    if (request.kind == WorkRequest::SelectProgram) markStateChanged();
    return LV2_WORKER_SUCCESS;
}

LV2_State_Status Lv2Drums::save(LV2_State_Store_Function store, LV2_State_Handle handle) {
    if (store == nullptr) return LV2_STATE_ERR_UNKNOWN;
    try {
        const std::vector<unsigned char> blob = saveStateBlob(*engine_);
        return store(handle, urids_.stateKey, blob.data(), blob.size(), urids_.atomChunk,
                     LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    } catch (...) {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

LV2_State_Status Lv2Drums::restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle) {
    if (retrieve == nullptr) return LV2_STATE_ERR_UNKNOWN;
    size_t size = 0;
    uint32_t type = 0, flags = 0;
    const void* data = retrieve(handle, urids_.stateKey, &size, &type, &flags);
    if (data == nullptr) return LV2_STATE_ERR_NO_PROPERTY;
    if (type != urids_.atomChunk) return LV2_STATE_ERR_BAD_TYPE;
    if (size == 0 || size > kMaxStateBytes) return LV2_STATE_ERR_UNKNOWN;
    try {
        if (!restoreStateBlob(*engine_, static_cast<const unsigned char*>(data), size)) return LV2_STATE_ERR_UNKNOWN;
    } catch (...) {
        return LV2_STATE_ERR_UNKNOWN;
    }
    portsFollowState_.store(true, std::memory_order_release);
    return LV2_STATE_SUCCESS;
}

}  // namespace qv::lv2
