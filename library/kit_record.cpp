// Writing and leniently reading kit records, FX records and kit bytes.
#include "library/kit_record.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "library/byte_io.h"

namespace qv {

namespace {

constexpr uint32_t kMaxPads = 1024;
constexpr uint32_t kMaxValues = 4096;
constexpr uint32_t kMaxLayers = 64;

// Reads a count (at most `limit`) and that many floats; the first min(count, N) finite
// values overwrite `values`, the rest are skipped.
template <int N>
bool readValues(ByteCursor& in, FieldValues<N>& values, uint32_t limit = kMaxValues) {
    uint32_t count = 0;
    const unsigned char* p = nullptr;
    if (!in.u32(count) || count > limit || !in.take(size_t{count} * 4, p)) return false;
    const int kept = static_cast<int>(std::min<uint32_t>(count, N));
    for (int i = 0; i < kept; ++i) {
        const float value = peekF32(p + 4 * i);
        if (std::isfinite(value)) values[i] = value;
    }
    return true;
}

template <int N>
void clampToFields(FieldValues<N>& values, const SoundField (&fields)[N]) {
    for (int i = 0; i < N; ++i) values[i] = std::clamp(values[i], fields[i].min, fields[i].max);
}

void clampPad(Pad& pad) {
    clampToFields(pad.fx, kPadFields);
    for (Sound& layer : pad.layers) clampToFields(layer, kSoundFields);
}

// The pad a pad record starts from: pad defaults, every layer off, Note 0.
Pad recordPad() {
    Pad pad;
    for (Sound& layer : pad.layers) layer[LayerField::On] = 0;
    return pad;
}

// Starting points copied whole rather than built again for every record, pad and layer: a
// record may hold a thousand pads of 64 layers each. The kit's pads are clamped as every pad of
// a record is, so a pad the record does not hold needs no clamping of its own.
const Kit& defaultKit() {
    static const Kit kit = [] {
        Kit defaults;
        for (Pad& pad : defaults.pads) clampPad(pad);
        return defaults;
    }();
    return kit;
}
const Pad& defaultRecordPad() {
    static const Pad pad = recordPad();
    return pad;
}
const Sound& defaultLayer() {
    static const Sound layer;
    return layer;
}

// A snapshot's master part (elements 0..12) holds master fields 1..13.
const SoundField& snapshotMasterField(int element) { return kMasterFields[element + 1]; }

}  // namespace

static_assert(kKitRecordBytes == 52 + 4 * kMasterFieldCount +
                                     kPadCount * (sizeof(Pad::name) + 8 + 4 * kPadFieldCount +
                                                  kLayerCount * (4 + 4 * kSoundFieldCount)),
              "the kit record's size follows from its counts");
static_assert(kFxRecordBytes == 8 + kFxStateCount * kSnapshotSize * 4, "the FX record's size follows from its counts");

std::vector<unsigned char> saveKit(const Kit& kit) {
    Bytes out;
    out.reserve(kKitBytesSize);  // room for the FX record kit bytes append
    ByteWriter w = ByteWriter::into(out, kKitRecordBytes);
    w.tag("QVTA");
    w.u32(kKitRecordVersion);
    w.i32(kPadCount);
    w.i32(kit.kind);
    w.raw(kit.name, sizeof kit.name);
    w.i32(kMasterFieldCount);
    for (float value : kit.master) w.f32(value);
    for (const Pad& pad : kit.pads) {
        w.raw(pad.name, sizeof pad.name);
        w.i32(kPadFieldCount);
        w.floats(pad.fx.values);
        w.i32(kLayerCount);
        for (const Sound& layer : pad.layers) {
            w.i32(kSoundFieldCount);
            w.floats(layer.values);
        }
    }
    return out;
}

namespace {

// Reads a kit record into `fresh`, which holds the default kit; false when the record is
// refused (then `fresh` is left half written).
bool readKitRecord(Kit& fresh, const unsigned char* data, size_t size, size_t& used) {
    if (data == nullptr) return false;
    ByteCursor in{data, size};
    const unsigned char* p = nullptr;
    uint32_t version = 0, padCount = 0, kindBits = 0;
    if (!in.take(4, p) || !hasTag(p, "QVTA")) return false;
    if (!in.u32(version) || version != kKitRecordVersion) return false;
    if (!in.u32(padCount) || padCount > kMaxPads) return false;
    if (!in.u32(kindBits)) return false;

    const auto kind = static_cast<int32_t>(kindBits);
    fresh.kind = (kind >= 0 && kind <= 2) ? kind : 2;
    if (!in.take(sizeof fresh.name, p)) return false;
    std::memcpy(fresh.name, p, sizeof fresh.name);
    fresh.name[sizeof fresh.name - 1] = 0;

    uint32_t masterCount = 0;
    if (!in.u32(masterCount) || masterCount > kMaxValues || !in.take(size_t{masterCount} * 4, p)) return false;
    for (uint32_t i = 0; i < std::min<uint32_t>(masterCount, kMasterFieldCount); ++i) {
        const float value = peekF32(p + 4 * i);
        if (std::isfinite(value)) fresh.master[i] = value;
    }

    // Pads and layers past the kit's own are read and dropped, into a scratch pad and layer.
    Pad droppedPad;
    Sound droppedLayer;
    for (uint32_t padIndex = 0; padIndex < padCount; ++padIndex) {
        const bool keptPad = padIndex < kPadCount;
        Pad& pad = keptPad ? fresh.pads[padIndex] : droppedPad;
        if (keptPad) pad = defaultRecordPad();
        if (!in.take(sizeof pad.name, p)) return false;
        std::memcpy(pad.name, p, sizeof pad.name);
        pad.name[sizeof pad.name - 1] = 0;
        if (!readValues(in, pad.fx)) return false;
        uint32_t layerCount = 0;
        if (!in.u32(layerCount) || layerCount > kMaxLayers) return false;
        for (uint32_t l = 0; l < layerCount; ++l) {
            // A layer in the record starts from the layer defaults (switched on), not the pad's.
            const bool keptLayer = keptPad && l < kLayerCount;
            Sound& layer = keptLayer ? pad.layers[l] : droppedLayer;
            if (keptLayer) layer = defaultLayer();
            if (!readValues(in, layer)) return false;
        }
    }

    for (int i = 0; i < kMasterFieldCount; ++i)
        fresh.master[i] = std::clamp(fresh.master[i], kMasterFields[i].min, kMasterFields[i].max);
    for (uint32_t i = 0; i < std::min<uint32_t>(padCount, kPadCount); ++i) clampPad(fresh.pads[i]);
    fresh.deriveFx();
    used = in.at;
    return true;
}

}  // namespace

bool loadKit(Kit& kit, const unsigned char* data, size_t size, size_t* used) {
    Kit fresh = defaultKit();
    size_t read = 0;
    if (!readKitRecord(fresh, data, size, read)) return false;
    kit = fresh;
    if (used != nullptr) *used = read;
    return true;
}

void appendFxRecord(std::vector<unsigned char>& out, const Kit& kit) {
    const int current = kit.fxState();
    ByteWriter w = ByteWriter::into(out, kFxRecordBytes);
    w.tag("FXS1");
    w.i32(current);
    for (int s = 0; s < kFxStateCount; ++s) {
        FxSnapshot state = kit.fxStates[s];
        if (s == current) {
            const float trim = state[FxSnapshot::kTrim];
            state = kit.liveFx();
            state[FxSnapshot::kTrim] = trim;
        }
        w.floats(state.values);
    }
}

bool getFx(Kit& kit, const unsigned char* data, size_t size) {
    if (data == nullptr || size < kFxRecordBytes || !hasTag(data, "FXS1")) return false;
    const uint32_t current = peekU32(data + 4);
    if (current > 3) return false;
    FxSnapshot states[kFxStateCount];
    const unsigned char* p = data + 8;
    for (FxSnapshot& state : states) {
        for (int i = 0; i < kSnapshotSize; ++i, p += 4) state[i] = peekF32(p);
        for (int i = 0; i < 13; ++i) {
            if (!std::isfinite(state[i])) return false;
            state[i] = std::clamp(state[i], snapshotMasterField(i).min, snapshotMasterField(i).max);
        }
        // A send that is no number or below 0 becomes 0; any other, zeros of either sign
        // included, travels exactly.
        for (int i = 13; i < FxSnapshot::kTrim; ++i) {
            const float send = state[i];
            state[i] = std::isfinite(send) ? std::clamp(send, 0.0f, 1.0f) : 0.0f;
        }
        float& trim = state[FxSnapshot::kTrim];
        trim = std::isfinite(trim) ? std::clamp(trim, -12.0f, 12.0f) : 0.0f;
    }
    std::copy(std::begin(states), std::end(states), kit.fxStates);
    kit.fx = static_cast<float>(current);
    return true;
}

std::vector<unsigned char> saveKitBytes(const Kit& kit) {
    Bytes out = saveKit(kit);
    appendFxRecord(out, kit);
    return out;
}

bool loadKitBytes(Kit& kit, const unsigned char* data, size_t size) {
    Kit fresh = defaultKit();
    size_t used = 0;
    if (!readKitRecord(fresh, data, size, used)) return false;
    if (used < size) getFx(fresh, data + used, size - used);
    kit = fresh;
    return true;
}

KitBytesFault kitBytesFault(const unsigned char* data, size_t size) {
    static constexpr unsigned char kTag[] = {'Q', 'V', 'T', 'A'};
    if (data == nullptr || size == 0) return KitBytesFault::NotKitBytes;
    if (std::memcmp(data, kTag, std::min<size_t>(size, 4)) != 0) return KitBytesFault::NotKitBytes;
    if (size < 8) return KitBytesFault::CutShort;
    if (peekU32(data + 4) != kKitRecordVersion) return KitBytesFault::OtherVersion;
    Kit kit;
    size_t used = 0;
    if (!loadKit(kit, data, size, &used)) {
        // Cut short when zeros after the end complete it: the counts read so far then fit.
        std::vector<unsigned char> padded(data, data + size);
        padded.resize(size + kKitBytesSize, 0);
        return loadKit(kit, padded.data(), padded.size()) ? KitBytesFault::CutShort : KitBytesFault::Damaged;
    }
    if (used < size && !getFx(kit, data + used, size - used)) return KitBytesFault::FxStatesLost;
    return KitBytesFault::None;
}

}  // namespace qv
