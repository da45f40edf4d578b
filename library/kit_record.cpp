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

// The pad a pad record starts from: pad defaults, every layer off, Note 0.
Pad recordPad() {
    Pad pad;
    for (Sound& layer : pad.layers) layer[LayerField::On] = 0;
    return pad;
}

// A snapshot's master part (elements 0..12) holds master fields 1..13.
const SoundField& snapshotMasterField(int element) { return kMasterFields[element + 1]; }

}  // namespace

std::vector<unsigned char> saveKit(const Kit& kit) {
    Bytes out;
    out.reserve(kKitRecordBytes);
    appendTag(out, "QVTA");
    appendU32(out, kKitRecordVersion);
    appendI32(out, kPadCount);
    appendI32(out, kit.kind);
    appendRaw(out, kit.name, sizeof kit.name);
    appendI32(out, kMasterFieldCount);
    for (float value : kit.master) appendF32(out, value);
    for (const Pad& pad : kit.pads) {
        appendRaw(out, pad.name, sizeof pad.name);
        appendI32(out, kPadFieldCount);
        for (float value : pad.fx.values) appendF32(out, value);
        appendI32(out, kLayerCount);
        for (const Sound& layer : pad.layers) {
            appendI32(out, kSoundFieldCount);
            for (float value : layer.values) appendF32(out, value);
        }
    }
    return out;
}

bool loadKit(Kit& kit, const unsigned char* data, size_t size, size_t* used) {
    if (data == nullptr) return false;
    ByteCursor in{data, size};
    const unsigned char* p = nullptr;
    uint32_t version = 0, padCount = 0, kindBits = 0;
    if (!in.take(4, p) || !hasTag(p, "QVTA")) return false;
    if (!in.u32(version) || version != kKitRecordVersion) return false;
    if (!in.u32(padCount) || padCount > kMaxPads) return false;
    if (!in.u32(kindBits)) return false;

    Kit fresh;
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

    for (uint32_t padIndex = 0; padIndex < padCount; ++padIndex) {
        Pad pad = recordPad();
        if (!in.take(sizeof pad.name, p)) return false;
        std::memcpy(pad.name, p, sizeof pad.name);
        pad.name[sizeof pad.name - 1] = 0;
        if (!readValues(in, pad.fx)) return false;
        uint32_t layerCount = 0;
        if (!in.u32(layerCount) || layerCount > kMaxLayers) return false;
        for (uint32_t l = 0; l < layerCount; ++l) {
            Sound layer;
            if (!readValues(in, layer)) return false;
            if (l < kLayerCount) pad.layers[l] = layer;
        }
        if (padIndex < kPadCount) fresh.pads[padIndex] = pad;
    }

    for (int i = 0; i < kMasterFieldCount; ++i)
        fresh.master[i] = std::clamp(fresh.master[i], kMasterFields[i].min, kMasterFields[i].max);
    for (Pad& pad : fresh.pads) {
        clampToFields(pad.fx, kPadFields);
        for (Sound& layer : pad.layers) clampToFields(layer, kSoundFields);
    }
    fresh.deriveFx();
    kit = fresh;
    if (used != nullptr) *used = in.at;
    return true;
}

void appendFxRecord(std::vector<unsigned char>& out, const Kit& kit) {
    const int current = kit.fxState();
    appendTag(out, "FXS1");
    appendI32(out, current);
    for (int s = 0; s < kFxStateCount; ++s) {
        FxSnapshot state = kit.fxStates[s];
        if (s == current) {
            const float trim = state[FxSnapshot::kTrim];
            state = kit.liveFx();
            state[FxSnapshot::kTrim] = trim;
        }
        for (float value : state.values) appendF32(out, value);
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
    out.reserve(kKitBytesSize);
    appendFxRecord(out, kit);
    return out;
}

bool loadKitBytes(Kit& kit, const unsigned char* data, size_t size) {
    Kit fresh;
    size_t used = 0;
    if (!loadKit(fresh, data, size, &used)) return false;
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
