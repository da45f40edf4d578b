// The editor panel's reads and writes of the engine: lock-free settings, the live kit under its accessor, polled state.
#include "panel/engine_access.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/drums.h"
#include "library/kit_record.h"

namespace qv {

namespace {

// Carries the panel's requests to Drums. A single setting goes straight to a Drums getter or
// setter, while names, whole pads and edits across several layers go through the accessor
// liveKit() returns, held in a local until the method returns. Through that accessor the kit is
// written with store() or setName(), and its settings are read with loadRelaxed(). Groove changes
// follow another path: fetch the current GrooveChoice, alter some members and hand the whole
// choice back. Pad, layer and field numbers that index the kit here are clamped first, so an
// out-of-range one lands on the nearest valid entry.
int clampIndex(int v, int count) { return std::clamp(v, 0, count - 1); }

// Stops at the first zero byte or after N - 1 characters, so a field with no terminator still
// gives a bounded string and the last byte is never part of the name.
template <size_t N>
std::string nameOf(const char (&field)[N]) {
    size_t length = 0;
    while (length + 1 < N && field[length] != 0) ++length;
    return std::string(field, length);
}

}  // namespace

float PanelEngine::layer(int pad, int layer, int field) const {
    return drums_.layerValue(clampIndex(pad, kPadCount), clampIndex(layer, kLayerCount), clampIndex(field, kSoundFieldCount));
}

void PanelEngine::setLayer(int pad, int layer, int field, float value) {
    drums_.setLayerValue(clampIndex(pad, kPadCount), clampIndex(layer, kLayerCount), clampIndex(field, kSoundFieldCount), value);
}

float PanelEngine::pad(int pad, int field) const {
    return drums_.padValue(clampIndex(pad, kPadCount), clampIndex(field, kPadFieldCount));
}

void PanelEngine::setPad(int pad, int field, float value) {
    drums_.setPadValue(clampIndex(pad, kPadCount), clampIndex(field, kPadFieldCount), value);
}

float PanelEngine::master(int field) const { return drums_.value(clampIndex(field, kMasterFieldCount)); }

float PanelEngine::aggro() const { return drums_.value(kAggroParam); }

int PanelEngine::fxState() const {
    const float fx = drums_.value(kFxParam);
    // Only NaN differs from itself. It has to leave here because clamp would pass it on and lround
    // has no defined result for it.
    if (!(fx == fx)) return 0;
    // The inner clamp keeps the rounded value small enough for int, the outer one picks a valid
    // state: 1.6 gives 2, -0.4 gives 0, and 1e20 becomes 10 and then the last state.
    return std::clamp(static_cast<int>(std::lround(std::clamp(fx, -10.0f, 10.0f))), 0, kFxStateCount - 1);
}

// Each call holds the accessor to build the mask for all pads and then picks one bit; a loop over
// pads is cheaper with one padsInUse() call.
bool PanelEngine::padInUse(int pad) const { return (padsInUse() >> clampIndex(pad, kPadCount)) & 1; }

uint64_t PanelEngine::padsInUse() const {
    const auto live = drums_.liveKit();
    return live->padMask();
}

void PanelEngine::setParam(int index, float position) { drums_.set(index, position); }

std::string PanelEngine::padName(int pad) const {
    const auto live = drums_.liveKit();
    return nameOf(live->pads[clampIndex(pad, kPadCount)].name);
}

std::string PanelEngine::kitName() const {
    const auto live = drums_.liveKit();
    return nameOf(live->name);
}

int PanelEngine::kitKind() const {
    const auto live = drums_.liveKit();
    return live->kind;
}

void PanelEngine::copyKit(Kit& out) const { drums_.copyKit(out); }

// The name is copied as plain bytes, which the accessor's lock protects. Settings can also be
// written without that lock, so they are loaded through loadRelaxed, and the copy may mix values
// from just before and just after such a write.
void PanelEngine::copyPad(int pad, Pad& out) const {
    const auto live = drums_.liveKit();
    const Pad& source = live->pads[clampIndex(pad, kPadCount)];
    std::copy(std::begin(source.name), std::end(source.name), out.name);
    out.fx = loadRelaxed(source.fx);
    for (int l = 0; l < kLayerCount; ++l) out.layers[l] = loadRelaxed(source.layers[l]);
}

std::vector<unsigned char> PanelEngine::snapshot() const {
    const auto kit = std::make_unique<Kit>();
    drums_.copyKit(*kit);
    std::vector<unsigned char> bytes = saveKit(*kit);
    const auto append = [&bytes](float value) {
        const auto* raw = reinterpret_cast<const unsigned char*>(&value);
        bytes.insert(bytes.end(), raw, raw + sizeof value);
    };
    // Aggro first, then fx, as raw floats at the very end: code that decodes a snapshot has to
    // take them from the tail in this order. With them, two snapshots differ even when only one of
    // these values changed.
    append(kit->aggro);
    append(kit->fx);
    return bytes;
}

void PanelEngine::replaceKit(const Kit& kit) { drums_.replaceKit(kit); }

void PanelEngine::switchTo(const Kit& kit) { drums_.switchKit(kit); }

void PanelEngine::swapPads(int a, int b) {
    a = clampIndex(a, kPadCount), b = clampIndex(b, kPadCount);
    // Compared after clamping, since two different out-of-range numbers can end up on the same
    // pad.
    if (a == b) return;
    auto copyOf = [](const Pad& pad) {
        auto out = std::make_unique<Pad>();
        std::copy(std::begin(pad.name), std::end(pad.name), out->name);
        out->fx = loadRelaxed(pad.fx);
        for (int l = 0; l < kLayerCount; ++l) out->layers[l] = loadRelaxed(pad.layers[l]);
        return out;
    };
    auto live = drums_.liveKit();
    // Both copies must exist before the first store, or the second pad would receive what was just
    // written over the first.
    const auto first = copyOf(live->pads[a]), second = copyOf(live->pads[b]);
    // Each place keeps its note: the sounds move, the keyboard stays.
    std::swap(first->fx[PadField::Note], second->fx[PadField::Note]);
    // With notes 36 on a and 38 on b, second now carries 36 and goes to a, first carries 38 and
    // goes to b.
    live.store(live->pads[a], *second);
    live.store(live->pads[b], *first);
}

void PanelEngine::addToLayersOn(int pad, int field, float delta) {
    field = clampIndex(field, kSoundFieldCount);
    const SoundField& row = kSoundFields[field];
    auto live = drums_.liveKit();
    for (const Sound& layer : live->pads[clampIndex(pad, kPadCount)].layers) {
        // Written as a negated comparison so that a NaN switch value counts as off.
        if (!(loadRelaxed(layer[LayerField::On]) > 0.5f)) continue;
        const float v = loadRelaxed(layer[field]) + delta;
        // A NaN sum falls back to the row's minimum. Each layer is clamped by itself, so spacing
        // can be lost at a limit: in a 0..1 row, 0.9 and 0.5 plus 0.3 become 1.0 and 0.8, and
        // taking 0.3 off again gives 0.7 and 0.5.
        live.store(layer[field], std::clamp(v == v ? v : row.min, row.min, row.max));
    }
}

void PanelEngine::setPadName(int pad, const std::string& name) {
    auto live = drums_.liveKit();
    live.setName(live->pads[clampIndex(pad, kPadCount)].name, name.c_str());
}

// Name and kind change under one hold of the lock, so another holder never sees the new name with
// the old kind.
void PanelEngine::setKitName(const std::string& name, int kind) {
    auto live = drums_.liveKit();
    live.setName(live->name, name.c_str());
    live.store(live->kind, kind);
}

void PanelEngine::setKitKind(int kind) {
    auto live = drums_.liveKit();
    live.store(live->kind, kind);
}

void PanelEngine::resetLayer(int pad, int layer) {
    const Sound defaults;
    auto live = drums_.liveKit();
    live.store(live->pads[clampIndex(pad, kPadCount)].layers[clampIndex(layer, kLayerCount)], defaults);
}

// Taking the mask also clears it, so a second caller would steal hits from the first.
uint64_t PanelEngine::takeHits() { return drums_.takeHitMask(); }

float PanelEngine::outputPeak() const {
    const OutputMeters m = drums_.meters();
    return std::max(m.left, m.right);
}

float PanelEngine::limiterGain() const { return drums_.meters().gain; }

int32_t PanelEngine::kitSerial() const { return drums_.kitSerial(); }

float PanelEngine::playhead() const { return drums_.playhead(); }

bool PanelEngine::withSong() const { return drums_.withSong(); }

bool PanelEngine::ownPlay() const { return drums_.ownPlay(); }

void PanelEngine::setWithSong(bool on) { drums_.setWithSong(on); }

void PanelEngine::setOwnPlay(bool on) { drums_.setOwnPlay(on); }

void PanelEngine::postHit(int pad, float velocity) { drums_.postNoteOn(pad, velocity, false); }

// The method can be const because only the Pattern behind the pointer changes. Every call copies
// the whole pattern again, and a reference from an earlier call then shows the new contents.
const Pattern& PanelEngine::pattern() const {
    drums_.copyPattern(*pattern_);
    return *pattern_;
}

int PanelEngine::speed() const { return drums_.groove().speed; }

Flair PanelEngine::flair() const { return drums_.groove().flair; }

// Speed, swing, feel and flair survive because the current choice is read first and only the id
// replaced. A groove change made between the read and setGroove would be overwritten.
void PanelEngine::useGroove(int id) {
    GrooveChoice choice = drums_.groove();
    choice.grooveId = id;
    drums_.setGroove(choice);
}

void PanelEngine::setFlair(const Flair& flair) {
    GrooveChoice choice = drums_.groove();
    choice.flair = flair;
    drums_.setGroove(choice);
}

float PanelEngine::swing() const { return drums_.groove().swing; }

float PanelEngine::feel() const { return drums_.groove().feel; }

void PanelEngine::shapeGroove(int speed, float swing, float feel) {
    GrooveChoice choice = drums_.groove();
    // Only speed is limited, to 0 half, 1 normal, 2 double; swing and feel pass as given, so
    // kOwnSetting arrives unchanged.
    choice.speed = std::clamp(speed, 0, 2);
    choice.swing = swing;
    choice.feel = feel;
    drums_.setGroove(choice);
}

void PanelEngine::copyPattern(Pattern& out) const { drums_.copyPattern(out); }

double PanelEngine::tempo() const { return drums_.tempo(); }

void PanelEngine::putPad(int pad, const Pad& value, bool keepOutput) {
    // The copy is allocated and filled before the lock is taken, which keeps the hold short, and
    // it leaves the caller's pad untouched when Note and Output are patched.
    const auto next = std::make_unique<Pad>(value);
    // Guarantees a terminator whatever the caller's name array holds; a name filling the array
    // loses its last character.
    next->name[sizeof next->name - 1] = 0;
    auto live = drums_.liveKit();
    const Pad& target = live->pads[clampIndex(pad, kPadCount)];
    next->fx[PadField::Note] = loadRelaxed(target.fx[PadField::Note]);
    if (keepOutput) next->fx[PadField::Output] = loadRelaxed(target.fx[PadField::Output]);
    live.store(target, *next);
}

Sound PanelEngine::layerRow(int pad, int layer) const {
    Sound row;
    // The parameter hides the method of the same name, hence this->. Fields are read one at a
    // time, so the row is not a single consistent moment if another thread writes meanwhile.
    for (int f = 0; f < kSoundFieldCount; ++f) row[f] = this->layer(pad, layer, f);
    return row;
}

// Fields arrive in the engine one after another, so a reader can briefly see a mix of old and new
// settings, unlike resetLayer(), which stores the row under the lock.
void PanelEngine::setLayerRow(int pad, int layer, const Sound& row) {
    for (int f = 0; f < kSoundFieldCount; ++f) setLayer(pad, layer, f, row[f]);
}

void PanelEngine::setNotes(int first) {
    auto live = drums_.liveKit();
    // With first = 120, pad 7 gets note 127 and every later pad shares that note.
    for (int p = 0; p < kPadCount; ++p)
        live.store(live->pads[p].fx[PadField::Note], static_cast<float>(std::min(first + p, 127)));
}

}  // namespace qv
