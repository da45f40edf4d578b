// The tests' LV2 host: lilv finds and instantiates the plugin from the build folder's bundle.
#include "lilv_host.h"

#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "lv2/ports.h"

namespace qv::test {

namespace {

// Byte size of both atom buffers and the value given to the plugin as its sequenceSize option, so
// the two agree by construction. The buffers are vectors of uint64_t, so it has to stay a multiple
// of 8: 65536 / 8 = 8192 elements.
constexpr size_t kSequenceBytes = 1 << 16;

// Turns a failed setup step into an exception. Thrown from the PluginRun constructor it means the
// destructor does not run; both checks there fail while no instance exists, so nothing is left to
// release.
void throwIf(bool failed, const char* what) {
    if (failed) throw std::runtime_error(what);
}

// Handle passed through the plugin's save and restore callbacks. Saving fills bytes and leaves
// source null; restoring reads through source, which borrows the caller's blob. Both directions
// need key and chunk set first, as the callbacks compare or report them.
struct BlobStore {
    std::vector<unsigned char> bytes;
    const std::vector<unsigned char>* source = nullptr;
    LV2_URID key = 0, chunk = 0;
};

// Accepts just the one property the tests know, a chunk under the state key, and answers any other
// key or type with an error. The value is copied because the plugin owns it only for the call; a
// second store under the same key replaces the first.
LV2_State_Status storeBlob(LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t) {
    auto& store = *static_cast<BlobStore*>(handle);
    if (key != store.key || type != store.chunk) return LV2_STATE_ERR_BAD_TYPE;
    const auto* bytes = static_cast<const unsigned char*>(value);
    store.bytes.assign(bytes, bytes + size);
    return LV2_STATE_SUCCESS;
}

// Hands the plugin a pointer into the caller's blob without copying, so that vector has to stay
// unchanged until restore() returns. An unknown key gives null and leaves the output arguments
// untouched.
const void* retrieveBlob(LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) {
    auto& store = *static_cast<BlobStore*>(handle);
    if (key != store.key || store.source == nullptr) return nullptr;
    *size = store.source->size();
    *type = store.chunk;
    *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    return store.source->data();
}

// Host parameter index of a port symbol; -1 for a port that carries no parameter.
int paramOfSymbol(const char* symbol) {
    // Built once, on the first lookup, from the parameter list; later calls just search it.
    static const std::map<std::string, int> indexes = [] {
        std::map<std::string, int> table;
        for (int index = 0; index < qv::kParamCount; ++index) table.emplace(qv::lv2::paramSymbol(index), index);
        return table;
    }();
    const auto found = indexes.find(symbol);
    return found == indexes.end() ? -1 : found->second;
}

// Called by lilv while it saves a snapshot; user is the PluginRun. The result points at the live
// control value, the same float the plugin's port is connected to.
const void* portValue(const char* symbol, void* user, uint32_t* size, uint32_t* type) {
    const int index = paramOfSymbol(symbol);
    if (index < 0) return nullptr;
    *size = sizeof(float);
    *type = Lv2World::shared().urids().map(LV2_ATOM__Float);
    return &static_cast<PluginRun*>(user)->control(index);
}

// The counterpart of portValue for restoring. A symbol without a parameter, or a value that is not
// a float, is ignored. The value lands in the connected control, so the plugin sees it in its next
// run().
void setPortValue(const char* symbol, void* user, const void* value, uint32_t size, uint32_t type) {
    const int index = paramOfSymbol(symbol);
    if (index < 0 || size != sizeof(float) || type != Lv2World::shared().urids().map(LV2_ATOM__Float)) return;
    std::memcpy(&static_cast<PluginRun*>(user)->control(index), value, sizeof(float));
}

}  // namespace

// Lambdas without captures convert to the plain C function pointers LV2 wants, and the handle
// carries the object. As the handles hold this object's address, it has to stay in place while a
// plugin uses the features.
UridMap::UridMap() {
    map_.handle = this;
    map_.map = [](LV2_URID_Map_Handle handle, const char* uri) { return static_cast<UridMap*>(handle)->map(uri); };
    unmap_.handle = this;
    unmap_.unmap = [](LV2_URID_Unmap_Handle handle, LV2_URID urid) { return static_cast<UridMap*>(handle)->unmap(urid); };
}

// Search and insertion happen under one lock, so two threads asking for the same new URI get the
// same number. The id is the list's size after appending, because LV2 reserves 0: the first URI
// gets 1 and unmap(1) reads uris_[0].
LV2_URID UridMap::map(const char* uri) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = ids_.find(uri);
    if (found != ids_.end()) return found->second;
    uris_.emplace_back(uri);
    const auto id = static_cast<LV2_URID>(uris_.size());
    ids_.emplace(uri, id);
    return id;
}

// Numbers that were not handed out, 0 included, give null.
const char* UridMap::unmap(LV2_URID urid) const {
    std::lock_guard<std::mutex> guard(lock_);
    return urid >= 1 && urid <= uris_.size() ? uris_[urid - 1].c_str() : nullptr;
}

// One world for the whole process, created on first use, so the bundles are loaded once and a URI
// keeps the same URID across all instances.
Lv2World& Lv2World::shared() {
    static Lv2World world;
    return world;
}

Lv2World::Lv2World() {
    world_ = lilv_world_new();
    LilvNode* path = lilv_new_string(world_, QV_LV2_PATH);
    // The path has to be set before lilv_world_load_all, which is what searches it. lilv keeps its
    // own copy, so the node can be freed at once.
    lilv_world_set_option(world_, LILV_OPTION_LV2_PATH, path);
    lilv_node_free(path);
    lilv_world_load_all(world_);
    // Null when the bundle was not found; the PluginRun constructor checks this, and other callers
    // of plugin() have to do so themselves.
    plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri(qv::lv2::kPluginUri));
}

Lv2World::~Lv2World() {
    // Nodes belong to the world that made them, so they go first.
    for (auto& entry : nodes_) lilv_node_free(entry.second);
    lilv_world_free(world_);
}

// Creates each node on first request and keeps it until the world ends; callers must not free it.
const LilvNode* Lv2World::uri(const std::string& text) {
    auto found = nodes_.find(text);
    if (found == nodes_.end()) found = nodes_.emplace(text, lilv_new_uri(world_, text.c_str())).first;
    return found->second;
}

// The order matters: the features are ready before the plugin is instantiated, the buffers have
// their final size before their addresses are connected, and activation comes last. After this,
// outputs_, controls_ and the event buffers must not be resized, since the plugin holds pointers
// into them.
PluginRun::PluginRun(double rate, uint32_t maxBlock, Worker worker) : rate_(rate), maxBlock_(maxBlock), workerMode_(worker) {
    Lv2World& world = Lv2World::shared();
    throwIf(world.plugin() == nullptr, "the plugin is not in the build folder's LV2 path");
    UridMap& urids = world.urids();

    // A member, not a local, because the plugin calls through it during later blocks.
    schedule_.handle = this;
    schedule_.schedule_work = scheduleWork;
    static const int32_t minBlock = 1;
    const auto maxLength = static_cast<int32_t>(maxBlock);
    static const int32_t sequenceSize = kSequenceBytes;
    const LV2_URID atomInt = urids.map(LV2_ATOM__Int);
    // This array and maxLength live only until the constructor returns, so the plugin has to read
    // its options while it is being instantiated. The entry of zeros ends the list.
    const LV2_Options_Option options[] = {
        {LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__minBlockLength), sizeof(int32_t), atomInt, &minBlock},
        {LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), atomInt, &maxLength},
        {LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__sequenceSize), sizeof(int32_t), atomInt, &sequenceSize},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
    const LV2_Feature mapFeature{LV2_URID__map, urids.mapFeature()};
    const LV2_Feature unmapFeature{LV2_URID__unmap, urids.unmapFeature()};
    const LV2_Feature workerFeature{LV2_WORKER__schedule, &schedule_};
    const LV2_Feature optionsFeature{LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(options)};
    // A promise that no block exceeds the maximum; run() keeps it by throwing on longer ones.
    const LV2_Feature boundedFeature{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    std::vector<const LV2_Feature*> features = {&mapFeature, &unmapFeature, &optionsFeature, &boundedFeature};
    if (worker != Worker::Absent) features.push_back(&workerFeature);
    features.push_back(nullptr);

    instance_ = lilv_plugin_instantiate(world.plugin(), rate, features.data());
    throwIf(instance_ == nullptr, "the plugin did not instantiate");
    // Known only after instantiation, so work scheduled while the plugin is being created finds it
    // null and is refused by scheduleWork().
    worker_ = static_cast<const LV2_Worker_Interface*>(lilv_instance_get_extension_data(instance_, LV2_WORKER__interface));

    // Elements of uint64_t give the 8-byte alignment that atoms need.
    eventsBuffer_.assign(kSequenceBytes / sizeof(uint64_t), 0);
    notifyBuffer_.assign(kSequenceBytes / sizeof(uint64_t), 0);
    outputs_.assign(2 * qv::lv2::kOutputPairs, std::vector<float>(maxBlock, 0.0f));
    controls_.assign(qv::kParamCount, 0.0f);
    // Every control starts at the plugin's default, as a host sets it.
    std::vector<float> defaults(lilv_plugin_get_num_ports(world.plugin()));
    lilv_plugin_get_port_ranges_float(world.plugin(), nullptr, nullptr, defaults.data());
    // The defaults are indexed by port, the controls by parameter; paramPort() translates between
    // them.
    for (int index = 0; index < qv::kParamCount; ++index) controls_[index] = defaults[qv::lv2::paramPort(index)];

    lilv_instance_connect_port(instance_, qv::lv2::kEventsPort, eventsBuffer_.data());
    lilv_instance_connect_port(instance_, qv::lv2::kNotifyPort, notifyBuffer_.data());
    for (uint32_t channel = 0; channel < 2 * qv::lv2::kOutputPairs; ++channel)
        lilv_instance_connect_port(instance_, qv::lv2::kFirstAudioPort + channel, outputs_[channel].data());
    lilv_instance_connect_port(instance_, qv::lv2::kLatencyPort, &latency_);
    for (int index = 0; index < qv::kParamCount; ++index)
        lilv_instance_connect_port(instance_, qv::lv2::paramPort(index), &controls_[index]);
    lv2_atom_forge_init(&forge_, urids.mapFeature());
    // This capacity is also the limit of the deferred queue: scheduleWork() refuses a request
    // instead of letting the vector grow.
    requests_.reserve(64);
    responses_.reserve(64);
    lilv_instance_activate(instance_);
}

PluginRun::~PluginRun() {
    if (instance_ == nullptr) return;
    lilv_instance_deactivate(instance_);
    lilv_instance_free(instance_);
}

// Starts the sequence for the next block on the first event and does nothing for later ones, so
// midi() and position() can be mixed freely. The frame is a member because the forge keeps a
// pointer to it until run() pops it.
void PluginRun::openSequence() {
    if (sequenceOpen_) return;
    lv2_atom_forge_set_buffer(&forge_, reinterpret_cast<uint8_t*>(eventsBuffer_.data()), kSequenceBytes);
    lv2_atom_forge_sequence_head(&forge_, &sequenceFrame_, 0);
    sequenceOpen_ = true;
}

// Appends one event in call order without sorting, so events have to be queued by ascending frame.
// The forge pads each to 8 bytes: a 3-byte message takes 8 for the time, 8 for the atom header and
// 3 + 5 for the body, 24 in all.
void PluginRun::midi(uint32_t frame, std::initializer_list<uint8_t> bytes) {
    openSequence();
    const std::vector<uint8_t> message(bytes);
    lv2_atom_forge_frame_time(&forge_, frame);
    lv2_atom_forge_atom(&forge_, static_cast<uint32_t>(message.size()), Lv2World::shared().urids().map(LV2_MIDI__MidiEvent));
    lv2_atom_forge_write(&forge_, message.data(), static_cast<uint32_t>(message.size()));
}

void PluginRun::position(uint32_t frame, const Position& p) {
    openSequence();
    UridMap& urids = Lv2World::shared().urids();
    lv2_atom_forge_frame_time(&forge_, frame);
    LV2_Atom_Forge_Frame object;
    lv2_atom_forge_object(&forge_, &object, 0, urids.map(LV2_TIME__Position));
    // Zero is a real value for speed (stopped), bar and barBeat (the very start), so only
    // negatives count as unset. The three fields below mean nothing at zero and are left out then
    // too.
    if (p.speed >= 0) {
        lv2_atom_forge_key(&forge_, urids.map(LV2_TIME__speed));
        lv2_atom_forge_float(&forge_, static_cast<float>(p.speed));
    }
    if (p.bar >= 0) {
        lv2_atom_forge_key(&forge_, urids.map(LV2_TIME__bar));
        // The time vocabulary has bar as a Long and beatUnit as an Int, the rest here as Float; a
        // fractional bar is cut, 2.7 becoming 2.
        lv2_atom_forge_long(&forge_, static_cast<int64_t>(p.bar));
    }
    if (p.barBeat >= 0) {
        lv2_atom_forge_key(&forge_, urids.map(LV2_TIME__barBeat));
        lv2_atom_forge_float(&forge_, static_cast<float>(p.barBeat));
    }
    if (p.beatsPerBar > 0) {
        lv2_atom_forge_key(&forge_, urids.map(LV2_TIME__beatsPerBar));
        lv2_atom_forge_float(&forge_, static_cast<float>(p.beatsPerBar));
    }
    if (p.beatUnit > 0) {
        lv2_atom_forge_key(&forge_, urids.map(LV2_TIME__beatUnit));
        lv2_atom_forge_int(&forge_, static_cast<int32_t>(p.beatUnit));
    }
    if (p.bpm > 0) {
        lv2_atom_forge_key(&forge_, urids.map(LV2_TIME__beatsPerMinute));
        lv2_atom_forge_float(&forge_, static_cast<float>(p.bpm));
    }
    // Closes the object so that the next event becomes its sibling in the sequence; the forge must
    // also not keep a pointer to this local frame.
    lv2_atom_forge_pop(&forge_, &object);
}

// One host cycle: close the queued events, offer the empty notify buffer, run the plugin, count
// its state notices, then deliver the worker's answers.
void PluginRun::run(uint32_t frames) {
    // The output buffers hold maxBlock_ samples per channel, so a longer block would write past
    // them.
    throwIf(frames == 0 || frames > maxBlock_, "block outside 1..maxBlock");
    openSequence();
    lv2_atom_forge_pop(&forge_, &sequenceFrame_);
    sequenceOpen_ = false;
    auto* notify = reinterpret_cast<LV2_Atom_Sequence*>(notifyBuffer_.data());
    notify->atom.type = 0;
    // An output atom port tells the plugin its capacity through the size field, which excludes the
    // 8-byte header: 65536 - 8 = 65528. The plugin overwrites it with what it wrote, so this is
    // set anew before every block.
    notify->atom.size = kSequenceBytes - sizeof(LV2_Atom);
    if (aroundPluginRun != nullptr) aroundPluginRun(true);
    lilv_instance_run(instance_, frames);
    if (aroundPluginRun != nullptr) aroundPluginRun(false);
    // An empty sequence for the next block unless events are queued before it.
    auto* events = reinterpret_cast<LV2_Atom_Sequence*>(eventsBuffer_.data());
    events->atom.size = sizeof(LV2_Atom_Sequence_Body);

    const LV2_URID stateChanged = Lv2World::shared().urids().map(LV2_STATE__StateChanged);
    LV2_ATOM_SEQUENCE_FOREACH(notify, event) {
        const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
        if (object->body.otype == stateChanged) ++stateChanges_;
    }
    std::vector<std::vector<unsigned char>> answers;
    // Taken out first, so an answer queued during delivery waits for the next block instead of
    // changing the list being walked. Immediate answers come from this block, deferred ones from
    // runWork() calls before it.
    answers.swap(responses_);
    if (worker_ != nullptr)
        for (const auto& answer : answers)
            worker_->work_response(lilv_instance_get_handle(instance_), static_cast<uint32_t>(answer.size()), answer.data());
}

int PluginRun::takeStateChanges() {
    const int changes = stateChanges_;
    stateChanges_ = 0;
    return changes;
}

// The immediate worker works at once, as hosts do when rendering offline; answers wait for the
// block's end. The deferred one keeps the request for runWork(); the slots it stores into are
// reserved up front, so that scheduling from run() allocates nothing.
LV2_Worker_Status PluginRun::scheduleWork(LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data) {
    auto& run = *static_cast<PluginRun*>(handle);
    if (run.worker_ == nullptr) return LV2_WORKER_ERR_UNKNOWN;
    if (run.workerMode_ == Worker::Deferred) {
        // A full queue or a request over 64 bytes is refused with an error the plugin can see;
        // nothing is cut short.
        if (run.requests_.size() == run.requests_.capacity() || size > sizeof(Request::bytes)) return LV2_WORKER_ERR_NO_SPACE;
        Request request{};
        std::memcpy(request.bytes, data, size);
        request.size = size;
        run.requests_.push_back(request);
        return LV2_WORKER_SUCCESS;
    }
    // Runs on the caller's stack, inside the plugin's own run(); respond() only queues the
    // answers.
    return run.worker_->work(lilv_instance_get_handle(run.instance_), respond, &run, size, data);
}

void PluginRun::runWork() {
    std::vector<Request> requests;
    requests.swap(requests_);
    // The swap left a vector without capacity, and scheduleWork() treats size equal to capacity as
    // full, so without this every later request would be refused.
    requests_.reserve(64);
    for (const Request& request : requests)
        worker_->work(lilv_instance_get_handle(instance_), respond, this, request.size, request.bytes);
}

// Copies the answer, since the worker's data need not outlive this call.
LV2_Worker_Status PluginRun::respond(LV2_Worker_Respond_Handle handle, uint32_t size, const void* data) {
    auto& run = *static_cast<PluginRun*>(handle);
    const auto* bytes = static_cast<const unsigned char*>(data);
    run.responses_.emplace_back(bytes, bytes + size);
    return LV2_WORKER_SUCCESS;
}

// Calls the plugin's save directly, without lilv and without port values. An empty result means
// there is no state interface, the save failed, or nothing was stored.
std::vector<unsigned char> PluginRun::stateBlob() {
    const auto* state = static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(instance_, LV2_STATE__interface));
    BlobStore store;
    store.key = Lv2World::shared().urids().map(qv::lv2::kStateKeyUri);
    store.chunk = Lv2World::shared().urids().map(LV2_ATOM__Chunk);
    if (state == nullptr || state->save(lilv_instance_get_handle(instance_), storeBlob, &store, 0, nullptr) != LV2_STATE_SUCCESS)
        return {};
    return store.bytes;
}

// False when the plugin has no state interface or its restore reports an error. The controls are
// not touched, so they may differ from the restored state.
bool PluginRun::restoreBlob(const std::vector<unsigned char>& blob) {
    const auto* state = static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(instance_, LV2_STATE__interface));
    BlobStore store;
    store.key = Lv2World::shared().urids().map(qv::lv2::kStateKeyUri);
    store.chunk = Lv2World::shared().urids().map(LV2_ATOM__Chunk);
    store.source = &blob;
    return state != nullptr &&
           state->restore(lilv_instance_get_handle(instance_), retrieveBlob, &store, 0, nullptr) == LV2_STATE_SUCCESS;
}

// The snapshot joins the plugin's own state with the control values that portValue() reads from
// this object. The caller owns it and releases it with lilv_state_free.
LilvState* PluginRun::saveState() {
    Lv2World& world = Lv2World::shared();
    const LV2_Feature mapFeature{LV2_URID__map, world.urids().mapFeature()};
    const LV2_Feature* features[] = {&mapFeature, nullptr};
    return lilv_state_new_from_instance(world.plugin(), instance_, world.urids().mapFeature(), nullptr, nullptr, nullptr,
                                        nullptr, portValue, this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features);
}

void PluginRun::restore(const LilvState* state) {
    Lv2World& world = Lv2World::shared();
    const LV2_Feature mapFeature{LV2_URID__map, world.urids().mapFeature()};
    const LV2_Feature* features[] = {&mapFeature, nullptr};
    lilv_state_restore(state, instance_, setPortValue, this, 0, features);
}

// Both fromFrame and the result count frames from the start of the signal, not samples. With {0,
// 0, 0, 0.5} and threshold 0, frame 1 reads samples 2 and 3 and is returned. A magnitude equal to
// the threshold is still silence, and an empty signal or an unpaired last sample is never read.
long firstSound(const std::vector<float>& stereo, float threshold, size_t fromFrame) {
    for (size_t frame = fromFrame; 2 * frame + 1 < stereo.size(); ++frame)
        if (std::fabs(stereo[2 * frame]) > threshold || std::fabs(stereo[2 * frame + 1]) > threshold)
            return static_cast<long>(frame);
    return -1;
}

// Takes both channels together; an empty signal gives 0. A NaN loses the comparison in std::max
// and leaves the peak as it was, so a plausible peak does not prove the signal finite; allFinite()
// does that.
float peakOf(const std::vector<float>& stereo) {
    float peak = 0;
    for (const float sample : stereo) peak = std::max(peak, std::fabs(sample));
    return peak;
}

// True for an empty signal, so a test has to check the length separately.
bool allFinite(const std::vector<float>& stereo) {
    return std::all_of(stereo.begin(), stereo.end(), [](float sample) { return std::isfinite(sample); });
}

}  // namespace qv::test
