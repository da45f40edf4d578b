// Hand-built inputs for the seed corpora: kit records with unusual counts and packs of any entries.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kit/kit.h"

namespace qv::fuzz {

using SeedBytes = std::vector<unsigned char>;

inline void putU32(SeedBytes& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<unsigned char>(value >> shift));
}
inline void putF32(SeedBytes& out, float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    putU32(out, bits);
}
inline void putValues(SeedBytes& out, const std::vector<float>& values) {
    putU32(out, static_cast<uint32_t>(values.size()));
    for (float v : values) putF32(out, v);
}

// A kit record header: magic, version, pad count, kind, name.
inline SeedBytes recordHeader(uint32_t pads, uint32_t kind, const char* name) {
    SeedBytes out = {'Q', 'V', 'T', 'A'};
    putU32(out, 1);
    putU32(out, pads);
    putU32(out, kind);
    char field[32] = {};
    std::strncpy(field, name, sizeof field - 1);
    out.insert(out.end(), field, field + sizeof field);
    return out;
}

// A pad record with `fields` effect values and `layers` layer records of `layerFields` values.
inline void putPad(SeedBytes& out, const char* name, int fields, int layers, int layerFields, float start) {
    char field[24] = {};
    std::strncpy(field, name, sizeof field - 1);
    out.insert(out.end(), field, field + sizeof field);
    std::vector<float> fx;
    for (int i = 0; i < fields; ++i) fx.push_back(start + 0.1f * static_cast<float>(i));
    putValues(out, fx);
    putU32(out, static_cast<uint32_t>(layers));
    for (int l = 0; l < layers; ++l) {
        std::vector<float> layer;
        for (int i = 0; i < layerFields; ++i) layer.push_back(i == 0 ? static_cast<float>(l * 3 % 11) : start + 0.05f * i);
        putValues(out, layer);
    }
}

inline std::vector<std::pair<std::string, SeedBytes>> oddKitRecords() {
    std::vector<std::pair<std::string, SeedBytes>> seeds;
    SeedBytes zero = recordHeader(0, 1, "Zero pads");
    putValues(zero, {-3, 0.5f, 2, 0.4f, 0.9f, 3, 0.5f, 0.5f, 0.8f, 0, 0.3f, 0.5f, 0.2f, 0.1f, 1, 0.7f});
    seeds.emplace_back("odd-zero-pads", zero);

    SeedBytes counts = recordHeader(2, 0, "Odd counts");
    putValues(counts, {0, 0.45f, 1.6f});
    putPad(counts, "Thirty fields", 30, 6, 24, 0.2f);
    putPad(counts, "Ten fields", 10, 1, 30, 0.6f);
    seeds.emplace_back("odd-counts", counts);

    SeedBytes wild = recordHeader(1, 7, "Wild values");
    putValues(wild, {1000, NAN, INFINITY, -INFINITY, -5, 99, 0.5f, 0.5f, 0.5f, 1, 0, 0, 0, 0, 1, 1, 42, 43, 44, 45});
    putPad(wild, "Wild", 23, 4, 24, 1e6f);
    seeds.emplace_back("odd-wild-values", wild);
    return seeds;
}

// A pack of the given entries, each stored as it is.
inline SeedBytes packOf(const std::string& category, const std::vector<SeedBytes>& entries) {
    SeedBytes out = {'Q', 'V', 'P', 'A', 'C', 'K', '1', '\n'};
    putU32(out, static_cast<uint32_t>(category.size()));
    out.insert(out.end(), category.begin(), category.end());
    putU32(out, static_cast<uint32_t>(entries.size()));
    for (const SeedBytes& entry : entries) {
        putU32(out, static_cast<uint32_t>(entry.size()));
        out.insert(out.end(), entry.begin(), entry.end());
    }
    return out;
}

// A format-1 Standard MIDI File of two tracks, written by hand so the seeds reach what the
// groove writer never writes: a tempo track with two tempo changes and a time signature, running
// status, a note-on of velocity 0 as a note-off, a system-exclusive event and a text event.
inline SeedBytes twoTrackMidi() {
    auto big32 = [](SeedBytes& out, uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(v >> shift));
    };
    auto chunk = [&](SeedBytes& out, const char* tag, const SeedBytes& body) {
        out.insert(out.end(), tag, tag + 4);
        big32(out, static_cast<uint32_t>(body.size()));
        out.insert(out.end(), body.begin(), body.end());
    };
    SeedBytes file;
    chunk(file, "MThd", {0, 1, 0, 2, 0x01, 0xE0});  // format 1, two tracks, 480 ticks a quarter
    const SeedBytes tempo = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,          // 120 BPM
                             0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08,    // 4/4
                             0x83, 0x60, 0xFF, 0x51, 0x03, 0x06, 0x1A, 0x80,    // 150 BPM after a beat
                             0x00, 0xFF, 0x2F, 0x00};
    chunk(file, "MTrk", tempo);
    const SeedBytes notes = {0x00, 0x99, 0x24, 0x64,        // kick
                             0x00, 0x26, 0x50,              // snare, running status
                             0x81, 0x70, 0x24, 0x00,        // kick off as velocity 0
                             0x00, 0x89, 0x26, 0x40,        // snare off
                             0x00, 0xF0, 0x03, 0x7E, 0x7F, 0xF7,  // system exclusive
                             0x00, 0xFF, 0x01, 0x04, 'f', 'i', 'l', 'l',
                             0x60, 0x99, 0x2A, 0x7F, 0x60, 0x89, 0x2A, 0x00,
                             0x00, 0xFF, 0x2F, 0x00};
    chunk(file, "MTrk", notes);
    return file;
}

// Text of any kit bytes under a prefix ("QUORVANTA:" or "QUORPAD:"): zero runs packed, then
// Base64, written here on its own so that seeds can hold records of a few pads, which the text
// writer (always a whole kit) never makes.
inline std::string textOfBytes(const SeedBytes& bytes, const char* prefix) {
    SeedBytes packed;
    for (size_t i = 0; i < bytes.size();) {
        if (bytes[i] != 0) {
            packed.push_back(bytes[i++]);
            continue;
        }
        size_t run = 0;
        while (i < bytes.size() && bytes[i] == 0 && run < 255) ++i, ++run;
        packed.push_back(0);
        packed.push_back(static_cast<unsigned char>(run));
    }
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text = prefix;
    for (size_t i = 0; i < packed.size(); i += 3) {
        const size_t n = std::min<size_t>(3, packed.size() - i);
        uint32_t group = 0;
        for (size_t k = 0; k < 3; ++k) group = group << 8 | (k < n ? packed[i + k] : 0);
        for (size_t k = 0; k < 4; ++k) text += k <= n ? alphabet[(group >> (18 - 6 * k)) & 63] : '=';
    }
    return text;
}

}  // namespace qv::fuzz
