// The plugin binary's LV2 entry: the descriptor, its callbacks and the state and worker interfaces.
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cstring>

#include "lv2/lv2_drums.h"

namespace {

using qv::lv2::Lv2Drums;

Lv2Drums* self(LV2_Handle instance) { return static_cast<Lv2Drums*>(instance); }

const void* featureData(const LV2_Feature* const* features, const char* uri) {
    if (features == nullptr) return nullptr;
    for (const LV2_Feature* const* feature = features; *feature != nullptr; ++feature)
        if (std::strcmp((*feature)->URI, uri) == 0) return (*feature)->data;
    return nullptr;
}

// Host thread (instantiation): null when the host cannot map URIs or the engine cannot be built.
LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) {
    const auto* map = static_cast<const LV2_URID_Map*>(featureData(features, LV2_URID__map));
    if (map == nullptr || map->map == nullptr || !(rate > 0)) return nullptr;
    const auto* worker = static_cast<const LV2_Worker_Schedule*>(featureData(features, LV2_WORKER__schedule));
    try {
        return new Lv2Drums(rate, *map, worker);
    } catch (...) {
        return nullptr;
    }
}

// Host thread (instantiation class): never while run() runs.
void connectPort(LV2_Handle instance, uint32_t port, void* data) { self(instance)->connect(port, data); }
void activate(LV2_Handle instance) { self(instance)->activate(); }
void deactivate(LV2_Handle) {}
void cleanup(LV2_Handle instance) { delete self(instance); }
// Audio thread: never allocates, locks or waits.
void run(LV2_Handle instance, uint32_t frames) { self(instance)->run(frames); }

// Host thread; may run beside run().
LV2_State_Status saveState(LV2_Handle instance, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t,
                           const LV2_Feature* const*) {
    return self(instance)->save(store, handle);
}

// Host thread (instantiation class).
LV2_State_Status restoreState(LV2_Handle instance, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t,
                              const LV2_Feature* const*) {
    return self(instance)->restore(retrieve, handle);
}

// The host's worker thread, or inside run() when the host renders offline.
LV2_Worker_Status work(LV2_Handle instance, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                       uint32_t size, const void* data) {
    return self(instance)->work(respond, handle, size, data);
}

// Audio thread, after run().
LV2_Worker_Status workResponse(LV2_Handle instance, uint32_t size, const void* body) {
    return self(instance)->workResponse(size, body);
}

const LV2_State_Interface kStateInterface = {saveState, restoreState};
const LV2_Worker_Interface kWorkerInterface = {work, workResponse, nullptr};

// Any thread.
const void* extensionData(const char* uri) {
    if (std::strcmp(uri, LV2_STATE__interface) == 0) return &kStateInterface;
    if (std::strcmp(uri, LV2_WORKER__interface) == 0) return &kWorkerInterface;
    return nullptr;
}

const LV2_Descriptor kDescriptor = {qv::lv2::kPluginUri, instantiate, connectPort, activate,
                                    run,                 deactivate,  cleanup,     extensionData};

}  // namespace

extern "C" __attribute__((visibility("default"))) const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &kDescriptor : nullptr;
}
