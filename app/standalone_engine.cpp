// The standalone app's engine calls: the only file of the app that reaches into qv::Drums.
#include "app/standalone_engine.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "engine/drums.h"
#include "groove/library.h"
#include "kit/factory_kits.h"
#include "kit/params.h"
#include "library/state_blob.h"

namespace qv::app {

namespace {

// A pad Note as the integer MIDI notes are compared with; -1 for a value that is no note.
int noteOf(float value) {
    if (!(value > -1 && value < 128)) return -1;
    return static_cast<int>(value);
}

}  // namespace

AppEngine::AppEngine() : drums_(std::make_unique<Drums>()) {
    // No host song: the groove plays only from its own switch.
    drums_->setTransport(false, 0);
    startHouse();
}

AppEngine::~AppEngine() = default;

Drums& AppEngine::drums() { return *drums_; }

void AppEngine::prepare(float rate) { drums_->setSampleRate(rate); }

void AppEngine::startHouse() {
    const auto house = std::make_unique<Kit>(factoryKit(0));
    drums_->switchKit(*house);
    GrooveChoice choice;
    choice.grooveId = firstGrooveOfStyle(0);
    drums_->setGroove(choice);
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
    for (int p = 0; p < kPadCount; ++p) {
        const int note = noteOf(drums_->padValue(p, PadField::Note));
        if (note >= 0) map[note] |= uint64_t{1} << p;
    }
    for (int n = 0; n < 128; ++n) noteMap_[n].store(map[n], std::memory_order_relaxed);
    followGrooveTempo();
    return changed;
}

// Main thread: with no host song the groove plays at the tempo it was written at; the
// pattern is read again only when the groove or the kit changed.
void AppEngine::followGrooveTempo() {
    const GrooveChoice choice = drums_->groove();
    const int32_t serial = drums_->kitSerial();
    if (choice.grooveId == tempoGroove_ && serial == tempoSerial_) return;
    tempoGroove_ = choice.grooveId;
    tempoSerial_ = serial;
    const auto pattern = std::make_unique<Pattern>();
    drums_->copyPattern(*pattern);
    if (pattern->tempo > 10 && pattern->tempo < 1000) drums_->setTempo(pattern->tempo);
}

void AppEngine::selectProgram(int program) {
    const int index = kFactoryDisplayOrder[((program % kFactoryKitCount) + kFactoryKitCount) % kFactoryKitCount];
    const auto kit = std::make_unique<Kit>(factoryKit(index));
    drums_->switchKit(*kit);
    followGrooveTempo();
}

int32_t AppEngine::kitSerial() const { return drums_->kitSerial(); }

std::string AppEngine::kitName() {
    const Drums::LiveKit live = drums_->liveKit();
    return std::string(live->name, strnlen(live->name, sizeof live->name));
}

float AppEngine::parameter(int index) { return drums_->value(std::clamp(index, 0, kParamCount - 2)); }

int AppEngine::grooveId() { return drums_->groove().grooveId; }

void AppEngine::set(int index, float position) { drums_->set(index, position); }

void AppEngine::toggleGroove() { drums_->setOwnPlay(!drums_->ownPlay()); }

double AppEngine::tempo() const { return drums_->tempo(); }

bool AppEngine::groovePlaying() const { return drums_->ownPlay(); }

std::vector<unsigned char> AppEngine::saveState() { return qv::saveState(*drums_); }

bool AppEngine::loadState(const std::vector<unsigned char>& blob) {
    if (!qv::loadState(*drums_, blob.data(), blob.size())) return false;
    tick();
    return true;
}

void AppEngine::renderBlock(float* const* channels, int pairs, int frames, const PlacedMidi* events, int count) {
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
