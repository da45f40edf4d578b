// The LV2 instrument's calls into the engine, written over the engine's public operations.
#include "lv2/engine_link.h"

#include <memory>

#include "kit/factory_kits.h"
#include "kit/params.h"
#include "library/state_blob.h"
#include "lv2/ports.h"

namespace qv::lv2 {

Kit startingKit() { return factoryKit(0); }

void startEngine(Drums& drums, float sampleRate) {
    drums.setSampleRate(sampleRate);
    drums.replaceKit(*std::make_unique<Kit>(startingKit()));
}

// A temporary engine takes the kit first, so the values and the blob both come from what that
// engine holds, not straight from the factory table.
std::vector<unsigned char> factoryState(int kit, Kit& values) {
    const auto drums = std::make_unique<Drums>();
    drums->replaceKit(*std::make_unique<Kit>(factoryKit(kit)));
    drums->copyKit(values);
    return saveState(*drums);
}

// The reported figure is one sample less than the engine's delay: a delay of 511 is told as 510,
// the value of kMaxLatency.
int latencyOf(const Drums& drums) { return drums.outputDelay() - 1; }

float paramNow(const Drums& drums, int index) { return drums.value(index); }

void setParamNow(Drums& drums, int index, float value) {
    // The FX state index is turned away here too, since its change goes through switchFxState on
    // the worker.
    if (index < 0 || index >= kFxParam) return;
    // The engine's set takes a knob position, so the real value is converted first; editParam
    // already has a position and passes it on.
    drums.set(index, valueToKnob(paramField(index), value));
}

void editParam(Drums& drums, int index, float position) { drums.set(index, position); }

int padNote(const Drums& drums, int pad) {
    const float note = drums.padValue(pad, PadField::Note);
    // Written as a negation so that NaN also gives -1. Fractions truncate, 127.5 to 127, so a
    // result is -1 or 0..127, which handleMidi relies on to index its released bits.
    if (!(note > -1 && note < 128)) return -1;
    return static_cast<int>(note);
}

int32_t kitSerialOf(const Drums& drums) { return drums.kitSerial(); }

void switchFxState(Drums& drums, int state) {
    drums.set(kFxParam, valueToKnob(kFxField, static_cast<float>(state)));
}

void switchToKit(Drums& drums, const Kit& kit) { drums.switchKit(kit); }

// Setting the rate it already has makes the engine prepare itself anew.
void resetEngine(Drums& drums) { drums.setSampleRate(drums.sampleRate()); }

void silenceEngine(Drums& drums) { drums.flush(); }

std::vector<unsigned char> saveStateBlob(Drums& drums) { return saveState(drums); }

bool restoreStateBlob(Drums& drums, const unsigned char* data, size_t size) { return loadState(drums, data, size); }

void postNoteOn(Drums& drums, int pad, float velocity) { drums.postNoteOn(pad, velocity, true); }

void postNoteOff(Drums& drums, int note) { drums.postNoteOff(note); }

void setTempo(Drums& drums, double bpm) { drums.setTempo(bpm); }

void setTransport(Drums& drums, bool playing, double quarterNotes) { drums.setTransport(playing, quarterNotes); }

void renderBlock(Drums& drums, float* const* outputs, int frames) { drums.render(outputs, kOutputPairs, frames); }

}  // namespace qv::lv2
