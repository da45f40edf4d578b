// Shared fixtures of the format tests: kit comparison and validity, hand-built records,
// an independent packer for kit text bodies, and a temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kit/kit.h"

namespace qv::test {

using Bytes = std::vector<unsigned char>;

// Appends the lowest byte first by shifting, so the bytes don't depend on the machine's own order.
inline void putU32(Bytes& out, uint32_t v) {
    for (int s = 0; s < 32; s += 8) out.push_back(static_cast<unsigned char>(v >> s));
}
// Goes through the bit pattern, so NaN, infinities and the sign of zero arrive in the record
// unchanged.
inline void putF32(Bytes& out, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    putU32(out, bits);
}
// The source must not lie inside out: the insert may reallocate the vector while it reads.
inline void putRaw(Bytes& out, const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    out.insert(out.end(), p, p + size);
}
// Overwrites four bytes in place and doesn't grow the vector, so at + 4 must not exceed its size.
inline void setF32(Bytes& bytes, size_t at, float v) {
    std::memcpy(bytes.data() + at, &v, 4);
}
// Writes the same byte order as putU32, which lets a test replace a count or version in a finished
// record.
inline void setU32(Bytes& bytes, size_t at, uint32_t v) {
    for (int s = 0; s < 4; ++s) bytes[at + s] = static_cast<unsigned char>(v >> (8 * s));
}
// Starts at the highest byte and shifts each one up: the bytes 01 02 00 00 give 0x0201 = 513.
inline uint32_t getU32(const Bytes& bytes, size_t at) {
    uint32_t v = 0;
    for (int s = 3; s >= 0; --s) v = v << 8 | bytes[at + s];
    return v;
}

// Compares two kits bit for bit, part by part, so a failure names the part.
inline void expectSameKit(const Kit& a, const Kit& b) {
    // The whole array is compared, so bytes behind the terminator count as well.
    EXPECT_EQ(0, std::memcmp(a.name, b.name, sizeof a.name)) << "name " << a.name << " / " << b.name;
    EXPECT_EQ(a.kind, b.kind);
    // memcmp tells 0 from -0 and accepts a NaN with the same bits, neither of which a float
    // comparison does.
    EXPECT_EQ(0, std::memcmp(a.master, b.master, sizeof a.master)) << "master";
    for (int p = 0; p < kPadCount; ++p) {
        EXPECT_EQ(0, std::memcmp(a.pads[p].name, b.pads[p].name, sizeof a.pads[p].name)) << "pad " << p << " name";
        EXPECT_EQ(0, std::memcmp(&a.pads[p].fx, &b.pads[p].fx, sizeof(PadFx))) << "pad " << p << " fx";
        EXPECT_EQ(0, std::memcmp(a.pads[p].layers, b.pads[p].layers, sizeof a.pads[p].layers)) << "pad " << p << " layers";
    }
    EXPECT_EQ(0, std::memcmp(&a.aggro, &b.aggro, sizeof a.aggro)) << "aggro " << a.aggro << " / " << b.aggro;
    for (int s = 0; s < kFxStateCount; ++s)
        EXPECT_EQ(0, std::memcmp(&a.fxStates[s], &b.fxStates[s], sizeof(FxSnapshot))) << "FX state " << s;
    EXPECT_EQ(0, std::memcmp(&a.fx, &b.fx, sizeof a.fx)) << "fx " << a.fx << " / " << b.fx;
}

// N is deduced from both arguments, so values paired with a field table of another length don't
// compile.
template <int N>
bool valuesInRange(const FieldValues<N>& values, const SoundField (&fields)[N]) {
    // The test is written as a negated "inside the range" because every comparison with NaN is
    // false. Asking for below min or above max would let NaN pass.
    for (int i = 0; i < N; ++i)
        if (!(values[i] >= fields[i].min && values[i] <= fields[i].max)) return false;
    return true;
}

// What every reader promises of a kit it returns: terminated names and every value finite
// and within its field's range.
inline bool kitIsValid(const Kit& kit) {
    if (std::memchr(kit.name, 0, sizeof kit.name) == nullptr || kit.kind < 0 || kit.kind > 2) return false;
    for (int i = 0; i < kMasterFieldCount; ++i)
        if (!(kit.master[i] >= kMasterFields[i].min && kit.master[i] <= kMasterFields[i].max)) return false;
    for (const Pad& pad : kit.pads) {
        if (std::memchr(pad.name, 0, sizeof pad.name) == nullptr || !valuesInRange(pad.fx, kPadFields)) return false;
        for (const Sound& layer : pad.layers)
            if (!valuesInRange(layer, kSoundFields)) return false;
    }
    if (!(kit.aggro >= 0 && kit.aggro <= 1) || !(kit.fx >= 0 && kit.fx <= 3)) return false;
    for (const FxSnapshot& state : kit.fxStates) {
        // The first 13 snapshot elements are master fields 1 to 13. Volume, field 0, isn't part of
        // a snapshot, hence the offset of one.
        for (int i = 0; i < 13; ++i)
            if (!(state[i] >= kMasterFields[i + 1].min && state[i] <= kMasterFields[i + 1].max)) return false;
        // Between those fields and the trim lie the pads' sends, which run from 0 to 1.
        for (int i = 13; i < FxSnapshot::kTrim; ++i)
            if (!(state[i] >= 0 && state[i] <= 1)) return false;
        if (!(state[FxSnapshot::kTrim] >= -12 && state[FxSnapshot::kTrim] <= 12)) return false;
    }
    return true;
}

// A kit with non-default values everywhere that matters, in range, in the Room state.
inline Kit editedKit() {
    Kit kit;
    kit.setName("Edited Kit");
    kit.kind = 1;
    // Each field gets its own fraction of its range, from 0.1 for the first to 0.85 for the
    // sixteenth, so values stored in the wrong place are likely to show.
    for (int i = 0; i < kMasterFieldCount; ++i)
        kit.master[i] = kMasterFields[i].min + (kMasterFields[i].max - kMasterFields[i].min) * (0.1f + 0.05f * i);
    // Only every third pad is edited; the others keep their defaults, so a test covers both kinds.
    // The fraction grows with the field and the pad but stays below 1, at most 0.03 * 22 + 0.002 *
    // 63 = 0.786, which keeps the values in range.
    for (int p = 0; p < kPadCount; p += 3) {
        Pad& pad = kit.pads[p];
        std::snprintf(pad.name, sizeof pad.name, "Pad %d", p);
        for (int f = 0; f < kPadFieldCount; ++f)
            pad.fx[f] = kPadFields[f].min + (kPadFields[f].max - kPadFields[f].min) * (0.03f * f + 0.002f * p);
        for (int l = 0; l < kLayerCount; ++l)
            for (int f = 0; f < kSoundFieldCount; ++f)
                pad.layers[l][f] =
                    kSoundFields[f].min + (kSoundFields[f].max - kSoundFields[f].min) * (0.03f * f + 0.01f * l + 0.001f * p);
        // Set after the loops, which give this field a fraction as well. The pad text tests need a
        // pad with a layer that is on.
        pad.layers[0][LayerField::On] = 1;
    }
    // Fills the FX states and selects Mix, so it has to run before the states and the selection
    // are edited by hand below.
    kit.deriveFx();
    kit.aggro = 0.8f;
    kit.fxStates[3][FxSnapshot::kTrim] = -3.5f;
    kit.fxStates[0][FxSnapshot::reverbSend(5)] = 0.25f;
    kit.fx = 1;
    kit.fxStates[1] = kit.liveFx();  // the live values are those of the current state
    // The assignment above replaces the whole slot, trim included, so the trim has to be set after
    // it.
    kit.fxStates[1][FxSnapshot::kTrim] = 1.25f;
    return kit;
}

// Hand-built kit records with any counts.
struct RecordBuilder {
    Bytes bytes;
    // Writes the 48-byte header: tag, version, pad count, kind and a 32-byte name. The pad count
    // is written as given and not compared with the pads added later, so a test can announce more
    // pads than it supplies.
    RecordBuilder(uint32_t padCount, int32_t kind = 0, const char* name = "Built", uint32_t version = 1) {
        putRaw(bytes, "QVTA", 4);
        putU32(bytes, version);
        putU32(bytes, padCount);
        putU32(bytes, static_cast<uint32_t>(kind));
        char field[32] = {};
        // The field starts zeroed and at most 31 characters are copied, so the name stays
        // terminated and padded with zeros.
        std::strncpy(field, name, sizeof field - 1);
        putRaw(bytes, field, sizeof field);
    }
    // Appends a count and then that many floats. The first call after the constructor supplies the
    // master values; pads must come after it, because the record is read in the order it is built.
    RecordBuilder& values(const std::vector<float>& list) {
        putU32(bytes, static_cast<uint32_t>(list.size()));
        for (float v : list) putF32(bytes, v);
        return *this;
    }
    // Appends a 24-byte name, the counted effect values, the layer count and each layer as a
    // counted list. Empty lists are allowed and write only their zero count.
    RecordBuilder& pad(const char* name, const std::vector<float>& fx, const std::vector<std::vector<float>>& layers) {
        char field[24] = {};
        std::strncpy(field, name, sizeof field - 1);
        putRaw(bytes, field, sizeof field);
        values(fx);
        putU32(bytes, static_cast<uint32_t>(layers.size()));
        for (const auto& layer : layers) values(layer);
        return *this;
    }
};

// Each value is computed from the start and not by repeated adding, so a test can expect exactly
// start + step * i.
inline std::vector<float> ramp(int count, float start, float step) {
    std::vector<float> list;
    for (int i = 0; i < count; ++i) list.push_back(start + step * i);
    return list;
}

// A reference kit text body, written independently of the library: zero runs, then Base64.
inline std::string textBody(const Bytes& packed) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t i = 0; i < packed.size(); i += 3) {
        const size_t n = std::min<size_t>(3, packed.size() - i);
        uint32_t group = 0;
        // A last group of one or two bytes is filled up with zero bits.
        for (size_t k = 0; k < 3; ++k) group = group << 8 | (k < n ? packed[i + k] : 0);
        // n bytes need n + 1 characters and the rest is padding: a single last byte gives two
        // characters and "==".
        for (size_t k = 0; k < 4; ++k) text += k <= n ? alphabet[(group >> (18 - 6 * k)) & 63] : '=';
    }
    return text;
}
inline Bytes packZeros(const Bytes& bytes) {
    Bytes packed;
    for (size_t i = 0; i < bytes.size();) {
        // Bytes other than zero stand for themselves; a zero is followed by the length of its run.
        if (bytes[i] != 0) {
            packed.push_back(bytes[i++]);
            continue;
        }
        // The length has to fit one byte, so longer runs are split: 300 zeros become 0, 255, 0,
        // 45.
        size_t run = 0;
        while (i < bytes.size() && bytes[i] == 0 && run < 255) ++i, ++run;
        packed.push_back(0);
        packed.push_back(static_cast<unsigned char>(run));
    }
    return packed;
}

// A fresh folder under the system's temporary folder, removed with everything in it.
struct TempFolder {
    std::filesystem::path path;
    TempFolder() {
        // mkdtemp replaces the six X characters in place, so the pattern has to be a modifiable
        // string; afterwards it holds the real folder name.
        std::string pattern = (std::filesystem::temp_directory_path() / "qv-formats-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~TempFolder() {
        // The overload with an error code reports failure without throwing, which matters in a
        // destructor.
        std::error_code error;
        std::filesystem::remove_all(path, error);
    }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
};

}  // namespace qv::test
