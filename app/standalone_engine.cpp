// The standalone app's engine calls: the only file of the app that reaches into qv::Drums.
#include "app/standalone_engine.h"

#include <atomic>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "engine/drums.h"
#include "kit/factory_kits.h"
#include "kit/params.h"
#include "groove/library.h"
#include "library/state_blob.h"

namespace qv::app {

namespace {

// A pad's Note as the integer MIDI notes are compared with; -1 for a value that is no note.
int padNote(const Kit& kit, int pad) {
    const float note = loadRelaxed(kit.pads[pad].fx[PadField::Note]);
    if (!(note > -1 && note < 128)) return -1;
    return static_cast<int>(note);
}

}  // namespace

AppEngine::AppEngine() : drums_(std::make_unique<Drums>()) { startHouse(); }

AppEngine::~AppEngine() = default;

Drums& AppEngine::drums() { return *drums_; }

void AppEngine::prepare(float rate) { drums_->setSampleRate(rate); }

void AppEngine::startHouse() {
    const auto house = std::make_unique<Kit>(factoryKit(0));
    switchKit(*drums_, *house);
    {
        std::lock_guard<std::mutex> guard(drums_->lock);
        rebuildPattern(*drums_, firstGrooveOfStyle(0));
    }
    tick();
}

bool AppEngine::applyProgramChange() {
    const int32_t program = programChange_.exchange(-1, std::memory_order_acq_rel);
    if (program < 0) return false;
    selectProgram(program);
    return true;
}

bool AppEngine::tick() {
    const bool changed = applyProgramChange();
    uint64_t map[128] = {};
    const Kit& kit = drums_->kit;
    for (int p = 0; p < kPadCount; ++p) {
        const int note = padNote(kit, p);
        if (note >= 0) map[note] |= uint64_t{1} << p;
    }
    for (int n = 0; n < 128; ++n) noteMap_[n].store(map[n], std::memory_order_relaxed);
    return changed;
}

void AppEngine::selectProgram(int program) {
    const int index = kFactoryDisplayOrder[((program % kFactoryKitCount) + kFactoryKitCount) % kFactoryKitCount];
    const auto kit = std::make_unique<Kit>(factoryKit(index));
    switchKit(*drums_, *kit);
}

int32_t AppEngine::kitSerial() const { return drums_->kitSerial.load(std::memory_order_acquire); }

std::string AppEngine::kitName() {
    std::lock_guard<std::mutex> guard(drums_->lock);
    return std::string(drums_->kit.name, strnlen(drums_->kit.name, sizeof drums_->kit.name));
}

float AppEngine::parameter(int index) { return loadRelaxed(paramValue(drums_->kit, std::clamp(index, 0, kParamCount - 2))); }

int AppEngine::grooveId() {
    std::lock_guard<std::mutex> guard(drums_->lock);
    return drums_->pattern.id;
}

void AppEngine::set(int index, float position) { drums_->set(index, position); }

void AppEngine::toggleGroove() {
    const bool playing = drums_->ownPlay.load(std::memory_order_relaxed);
    drums_->ownPlay.exchange(!playing, std::memory_order_acq_rel);
}

double AppEngine::tempo() const { return std::atomic_ref<double>(drums_->tempo).load(std::memory_order_relaxed); }

bool AppEngine::groovePlaying() const { return drums_->ownPlay.load(std::memory_order_relaxed); }

std::vector<unsigned char> AppEngine::saveState() { return qv::saveState(*drums_); }

bool AppEngine::loadState(const std::vector<unsigned char>& blob) {
    if (!qv::loadState(*drums_, blob.data(), blob.size())) return false;
    tick();
    return true;
}

// Audio thread: with no host song the groove plays at the tempo it was written at, and only
// from its own Play switch. The lock is only tried: a kit switch in progress keeps the last tempo.
void AppEngine::followGrooveTempo() {
    std::unique_lock<std::mutex> guard(drums_->lock, std::try_to_lock);
    if (!guard.owns_lock()) return;
    drums_->sequencer.hostPlaying = false;
    drums_->sequencer.songPos = 0;
    const double tempo = drums_->pattern.tempo;
    if (tempo > 10 && tempo < 1000) std::atomic_ref<double>(drums_->tempo).store(tempo, std::memory_order_relaxed);
}

void AppEngine::renderBlock(float* const* channels, int pairs, int frames, const PlacedMidi* events, int count) {
    followGrooveTempo();
    int done = 0;
    for (int i = 0; i < count; ++i) {
        const int frame = std::clamp(events[i].frame, 0, frames - 1);
        if (frame > done) {
            renderPiece(channels, pairs, done, frame - done);
            done = frame;
        }
        apply(events[i]);
    }
    if (done < frames) renderPiece(channels, pairs, done, frames - done);
}

void AppEngine::renderPiece(float* const* channels, int pairs, int offset, int frames) {
    for (int c = 0; c < 2 * pairs; ++c) pieces_[c] = channels[c] + offset;
    drums_->render(pieces_, pairs, frames);
}

// Audio thread: a note-on plays every pad on its note; a note-off releases the note's held
// voices; a program change is handed to the main thread, which builds the kit.
void AppEngine::apply(const PlacedMidi& event) {
    if (event.size < 2) return;
    const uint8_t kind = event.bytes[0] & 0xF0;
    const uint8_t note = event.bytes[1] & 0x7F;
    if (kind == 0xC0) {
        programChange_.store(note, std::memory_order_release);
        return;
    }
    if (event.size < 3 || (kind != 0x90 && kind != 0x80)) return;
    const uint8_t velocity = event.bytes[2] & 0x7F;
    if (kind == 0x80 || velocity == 0) {
        drums_->postNoteOff(note);
        return;
    }
    uint64_t pads = noteMap_[note].load(std::memory_order_relaxed);
    while (pads != 0) {
        const int pad = __builtin_ctzll(pads);
        pads &= pads - 1;
        drums_->postNoteOn(pad, velocity / 127.0f, true);
    }
}

}  // namespace qv::app
