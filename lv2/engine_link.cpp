// The LV2 instrument's calls into the engine, written over the engine's public operations.
#include "lv2/engine_link.h"

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>

#include "kit/factory_kits.h"
#include "kit/params.h"
#include "library/state_blob.h"
#include "lv2/ports.h"

namespace qv::lv2 {

Kit startingKit() { return factoryKit(0); }

void startEngine(Drums& drums, float sampleRate) {
    drums.setSampleRate(sampleRate);
    const auto kit = std::make_unique<Kit>(startingKit());
    std::lock_guard<std::mutex> guard(drums.lock);
    drums.kit = *kit;
}

std::vector<unsigned char> factoryState(int kit, Kit& values) {
    const auto drums = std::make_unique<Drums>();
    {
        const auto built = std::make_unique<Kit>(factoryKit(kit));
        std::lock_guard<std::mutex> guard(drums->lock);
        drums->kit = *built;
        values = drums->kit;
    }
    return saveState(*drums);
}

int latencyOf(const Drums& drums) { return drums.outputDelay - 1; }

float paramNow(const Drums& drums, int index) { return loadRelaxed(paramValue(drums.kit, index)); }

void setParamNow(Drums& drums, int index, float value) {
    if (index < 0 || index >= kFxParam) return;
    drums.set(index, valueToKnob(paramField(index), value));
}

void editParam(Drums& drums, int index, float position) { drums.set(index, position); }

int padNote(const Drums& drums, int pad) {
    const float note = loadRelaxed(drums.kit.pads[pad].fx[PadField::Note]);
    if (!(note > -1 && note < 128)) return -1;
    return static_cast<int>(note);
}

int32_t kitSerialOf(const Drums& drums) { return drums.kitSerial.load(std::memory_order_acquire); }

void switchFxState(Drums& drums, int state) {
    drums.set(kFxParam, valueToKnob(kFxField, static_cast<float>(state)));
}

void switchToKit(Drums& drums, const Kit& kit) { switchKit(drums, kit); }

void resetEngine(Drums& drums) { drums.setSampleRate(drums.sampleRate); }

std::vector<unsigned char> saveStateBlob(Drums& drums) { return saveState(drums); }

bool restoreStateBlob(Drums& drums, const unsigned char* data, size_t size) { return loadState(drums, data, size); }

void postNoteOn(Drums& drums, int pad, float velocity) { drums.postNoteOn(pad, velocity, true); }

void postNoteOff(Drums& drums, int note) { drums.postNoteOff(note); }

void setTempo(Drums& drums, double bpm) { std::atomic_ref<double>(drums.tempo).store(bpm, std::memory_order_relaxed); }

// The sequencer's transport is only tried: a kit switch or state load holding the lock renders
// silence anyway, and the engine runs its own song clock on until the next position arrives.
void setTransport(Drums& drums, bool playing, double quarterNotes) {
    std::unique_lock<std::mutex> guard(drums.lock, std::try_to_lock);
    if (!guard.owns_lock()) return;
    drums.sequencer.hostPlaying = playing;
    drums.sequencer.songPos = quarterNotes;
}

void renderBlock(Drums& drums, float* const* outputs, int frames) { drums.render(outputs, kOutputPairs, frames); }

}  // namespace qv::lv2
