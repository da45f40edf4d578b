// The editor panel's reads and writes of the engine: lock-free settings, locked kit copies, polled state.
#include "panel/engine_access.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>

#include "engine/drums.h"
#include "library/kit_record.h"
#include "groove/reader.h"
#include "library/state_blob.h"

namespace qv {

namespace {

// A name field that another thread may rewrite under the engine lock: read byte by byte with
// relaxed loads, at most capacity - 1 bytes, so a torn read still ends inside the field.
std::string readName(const char* field, int capacity) {
    std::string text;
    for (int i = 0; i < capacity - 1; ++i) {
        const char c = std::atomic_ref<char>(const_cast<char&>(field[i])).load(std::memory_order_relaxed);
        if (c == 0) break;
        text.push_back(c);
    }
    return text;
}

int clampIndex(int v, int count) { return std::clamp(v, 0, count - 1); }

}  // namespace

float PanelEngine::layer(int pad, int layer, int field) const {
    return loadRelaxed(drums_.kit.pads[clampIndex(pad, kPadCount)].layers[clampIndex(layer, kLayerCount)]
                                                                            [clampIndex(field, kSoundFieldCount)]);
}

void PanelEngine::setLayer(int pad, int layer, int field, float value) {
    storeRelaxed(drums_.kit.pads[clampIndex(pad, kPadCount)].layers[clampIndex(layer, kLayerCount)]
                                                                    [clampIndex(field, kSoundFieldCount)],
                 value);
}

float PanelEngine::pad(int pad, int field) const {
    return loadRelaxed(drums_.kit.pads[clampIndex(pad, kPadCount)].fx[clampIndex(field, kPadFieldCount)]);
}

void PanelEngine::setPad(int pad, int field, float value) {
    storeRelaxed(drums_.kit.pads[clampIndex(pad, kPadCount)].fx[clampIndex(field, kPadFieldCount)], value);
}

float PanelEngine::master(int field) const {
    return loadRelaxed(drums_.kit.master[clampIndex(field, kMasterFieldCount)]);
}

float PanelEngine::aggro() const { return loadRelaxed(drums_.kit.aggro); }

int PanelEngine::fxState() const {
    const float fx = loadRelaxed(drums_.kit.fx);
    if (!(fx == fx)) return 0;
    return std::clamp(static_cast<int>(std::lround(std::clamp(fx, -10.0f, 10.0f))), 0, kFxStateCount - 1);
}

bool PanelEngine::padInUse(int pad) const { return drums_.kit.pads[clampIndex(pad, kPadCount)].inUse(); }

uint64_t PanelEngine::padsInUse() const { return drums_.kit.padMask(); }

void PanelEngine::setParam(int index, float position) { drums_.set(index, position); }

std::string PanelEngine::padName(int pad) const {
    return readName(drums_.kit.pads[clampIndex(pad, kPadCount)].name, sizeof(Pad::name));
}

std::string PanelEngine::kitName() const { return readName(drums_.kit.name, sizeof(Kit::name)); }

int PanelEngine::kitKind() const {
    return std::atomic_ref<int32_t>(drums_.kit.kind).load(std::memory_order_relaxed);
}

void PanelEngine::copyKit(Kit& out) const {
    std::lock_guard<std::mutex> guard(drums_.lock);
    std::lock_guard<std::mutex> fxGuard(drums_.fxLock);  // never half an FX state switch
    copyKitShared(out, drums_.kit);
}

void PanelEngine::copyPad(int pad, Pad& out) const {
    std::lock_guard<std::mutex> guard(drums_.lock);
    const Pad& live = drums_.kit.pads[clampIndex(pad, kPadCount)];
    std::copy(std::begin(live.name), std::end(live.name), out.name);
    out.fx = loadRelaxed(live.fx);
    for (int l = 0; l < kLayerCount; ++l) out.layers[l] = loadRelaxed(live.layers[l]);
}

std::vector<unsigned char> PanelEngine::snapshot() const {
    const auto kit = std::make_unique<Kit>();
    copyKit(*kit);
    std::vector<unsigned char> bytes = saveKit(*kit);
    const auto append = [&bytes](float value) {
        const auto* raw = reinterpret_cast<const unsigned char*>(&value);
        bytes.insert(bytes.end(), raw, raw + sizeof value);
    };
    append(kit->aggro);
    append(kit->fx);
    return bytes;
}

void PanelEngine::replaceKit(const Kit& kit) {
    {
        std::lock_guard<std::mutex> guard(drums_.lock);
        std::lock_guard<std::mutex> fxGuard(drums_.fxLock);
        copyKitShared(drums_.kit, kit);
    }
    drums_.kitSerial.fetch_add(1, std::memory_order_release);
}

void PanelEngine::switchTo(const Kit& kit) { switchKit(drums_, kit); }

void PanelEngine::swapPads(int a, int b) {
    a = clampIndex(a, kPadCount), b = clampIndex(b, kPadCount);
    if (a == b) return;
    std::lock_guard<std::mutex> guard(drums_.lock);
    Pad& first = drums_.kit.pads[a];
    Pad& second = drums_.kit.pads[b];
    char name[sizeof(Pad::name)];
    std::copy(std::begin(first.name), std::end(first.name), name);
    std::copy(std::begin(second.name), std::end(second.name), first.name);
    std::copy(std::begin(name), std::end(name), second.name);
    const PadFx fx = loadRelaxed(first.fx);
    storeRelaxed(first.fx, loadRelaxed(second.fx));
    storeRelaxed(second.fx, fx);
    for (int l = 0; l < kLayerCount; ++l) {
        const Sound layer = loadRelaxed(first.layers[l]);
        storeRelaxed(first.layers[l], loadRelaxed(second.layers[l]));
        storeRelaxed(second.layers[l], layer);
    }
    // Each place keeps its note: the sounds move, the keyboard stays.
    const float noteA = loadRelaxed(first.fx[PadField::Note]);
    storeRelaxed(first.fx[PadField::Note], loadRelaxed(second.fx[PadField::Note]));
    storeRelaxed(second.fx[PadField::Note], noteA);
}

void PanelEngine::addToLayersOn(int pad, int field, float delta) {
    field = clampIndex(field, kSoundFieldCount);
    const SoundField& row = kSoundFields[field];
    std::lock_guard<std::mutex> guard(drums_.lock);
    for (Sound& layer : drums_.kit.pads[clampIndex(pad, kPadCount)].layers) {
        if (!(loadRelaxed(layer[LayerField::On]) > 0.5f)) continue;
        const float v = loadRelaxed(layer[field]) + delta;
        storeRelaxed(layer[field], std::clamp(v == v ? v : row.min, row.min, row.max));
    }
}

void PanelEngine::setPadName(int pad, const std::string& name) {
    std::lock_guard<std::mutex> guard(drums_.lock);
    copyName(drums_.kit.pads[clampIndex(pad, kPadCount)].name, sizeof(Pad::name), name.c_str());
}

void PanelEngine::setKitName(const std::string& name, int kind) {
    std::lock_guard<std::mutex> guard(drums_.lock);
    drums_.kit.setName(name.c_str());
    std::atomic_ref<int32_t>(drums_.kit.kind).store(kind, std::memory_order_relaxed);
}

void PanelEngine::setKitKind(int kind) {
    std::lock_guard<std::mutex> guard(drums_.lock);
    std::atomic_ref<int32_t>(drums_.kit.kind).store(kind, std::memory_order_relaxed);
}

void PanelEngine::resetLayer(int pad, int layer) {
    const Sound defaults;
    storeRelaxed(drums_.kit.pads[clampIndex(pad, kPadCount)].layers[clampIndex(layer, kLayerCount)], defaults);
}

uint64_t PanelEngine::takeHits() {
    const uint64_t low = drums_.hitMask[0].exchange(0, std::memory_order_acq_rel);
    const uint64_t high = drums_.hitMask[1].exchange(0, std::memory_order_acq_rel);
    return low | high << 32;
}

float PanelEngine::outputPeak() const {
    return std::max(drums_.meters[0].load(std::memory_order_relaxed), drums_.meters[1].load(std::memory_order_relaxed));
}

float PanelEngine::limiterGain() const { return drums_.meters[2].load(std::memory_order_relaxed); }

int32_t PanelEngine::kitSerial() const { return drums_.kitSerial.load(std::memory_order_acquire); }

float PanelEngine::playhead() const { return drums_.playhead.load(std::memory_order_relaxed); }

bool PanelEngine::withSong() const { return drums_.withSong.load(std::memory_order_relaxed); }

bool PanelEngine::ownPlay() const { return drums_.ownPlay.load(std::memory_order_relaxed); }

void PanelEngine::setWithSong(bool on) { drums_.withSong.exchange(on); }

void PanelEngine::setOwnPlay(bool on) { drums_.ownPlay.exchange(on); }

void PanelEngine::postHit(int pad, float velocity) { drums_.postNoteOn(pad, velocity, false); }

const Pattern& PanelEngine::pattern() const { return drums_.pattern; }

// The groove settings change under the lock on the main thread; reading them lock-free keeps
// painting from ever holding the lock the audio thread tries.
int PanelEngine::speed() const {
    return std::atomic_ref<int32_t>(drums_.speed).load(std::memory_order_relaxed);
}

Flair PanelEngine::flair() const {
    Flair copy;
    auto readInt = [](const int32_t& v) { return std::atomic_ref<int32_t>(const_cast<int32_t&>(v)).load(std::memory_order_relaxed); };
    copy.on = readInt(drums_.flair.on);
    copy.seed = readInt(drums_.flair.seed);
    for (int i = 0; i < 4; ++i) {
        const FlairPart& part = drums_.flair.parts[i];
        copy.parts[i] = {readInt(part.howOften), readInt(part.howLong), readInt(part.where), loadRelaxed(part.amount)};
    }
    return copy;
}

void PanelEngine::useGroove(int id) {
    std::lock_guard<std::mutex> guard(drums_.lock);
    rebuildPattern(drums_, id);
}

void PanelEngine::setFlair(const Flair& flair) {
    std::lock_guard<std::mutex> guard(drums_.lock);
    drums_.flair = flair;
    rebuildPattern(drums_, drums_.pattern.id);
}

float PanelEngine::swing() const { return loadRelaxed(drums_.swingSetting); }

float PanelEngine::feel() const { return loadRelaxed(drums_.feelSetting); }

void PanelEngine::shapeGroove(int speed, float swing, float feel) {
    speed = std::clamp(speed, 0, 2);
    const int id = std::atomic_ref<int32_t>(drums_.pattern.id).load(std::memory_order_relaxed);
    const Flair shaping = flair();
    const uint64_t padMask = drums_.kit.padMask();
    const auto next = std::make_unique<Pattern>();
    readGroove(id, *next, speed, swing, feel, &shaping, padMask);
    std::lock_guard<std::mutex> guard(drums_.lock);
    std::atomic_ref<int32_t>(drums_.speed).store(speed, std::memory_order_relaxed);
    storeRelaxed(drums_.swingSetting, swing);
    storeRelaxed(drums_.feelSetting, feel);
    // Another thread may have changed the groove meanwhile (a state load, a kit switch): the
    // pattern is then read again, here, for what is current now.
    if (drums_.pattern.id == id && drums_.kit.padMask() == padMask)
        drums_.pattern = *next;
    else
        rebuildPattern(drums_, drums_.pattern.id);
    drums_.sequencer.resync();
}

void PanelEngine::copyPattern(Pattern& out) const {
    std::lock_guard<std::mutex> guard(drums_.lock);
    out = drums_.pattern;
}

double PanelEngine::tempo() const {
    return std::atomic_ref<double>(const_cast<double&>(drums_.tempo)).load(std::memory_order_relaxed);
}

void PanelEngine::putPad(int pad, const Pad& value, bool keepOutput) {
    pad = clampIndex(pad, kPadCount);
    std::lock_guard<std::mutex> guard(drums_.lock);
    Pad& live = drums_.kit.pads[pad];
    const float note = loadRelaxed(live.fx[PadField::Note]);
    const float output = loadRelaxed(live.fx[PadField::Output]);
    std::copy(std::begin(value.name), std::end(value.name), live.name);
    live.name[sizeof live.name - 1] = 0;
    storeRelaxed(live.fx, value.fx);
    for (int l = 0; l < kLayerCount; ++l) storeRelaxed(live.layers[l], value.layers[l]);
    storeRelaxed(live.fx[PadField::Note], note);
    if (keepOutput) storeRelaxed(live.fx[PadField::Output], output);
}

Sound PanelEngine::layerRow(int pad, int layer) const {
    return loadRelaxed(drums_.kit.pads[clampIndex(pad, kPadCount)].layers[clampIndex(layer, kLayerCount)]);
}

void PanelEngine::setLayerRow(int pad, int layer, const Sound& row) {
    storeRelaxed(drums_.kit.pads[clampIndex(pad, kPadCount)].layers[clampIndex(layer, kLayerCount)], row);
}

void PanelEngine::setNotes(int first) {
    std::lock_guard<std::mutex> guard(drums_.lock);
    for (int p = 0; p < kPadCount; ++p)
        storeRelaxed(drums_.kit.pads[p].fx[PadField::Note], static_cast<float>(std::min(first + p, 127)));
}

}  // namespace qv
