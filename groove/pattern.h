// Groove data shared by the library, the reader, flair, playback and export: records, hits, patterns.
#pragma once

#include <cstdint>

namespace qv {

// One record of the built-in groove library.
struct GrooveRecord {
    int32_t id;         // style x 16 + slot; variations 4096 + base x 8 + v or 16384 + base x 16 + w
    int32_t style;      // 0..22, the factory kit whose style it is
    int32_t family;     // id of the family's "Main"; -1 for a single groove
    int32_t reserved;   // 0
    const char* name;       // "House Main Busy"
    const char* variation;  // "Busy"; empty for a single groove
    float tempo;        // BPM it was written at
    float swing;        // default swing in steps
    float feel;         // default humanising amount
    int32_t steps;      // 16, 32, 48 or 64
    const char* rows;   // "0:X---x---;3:----x---" (row number, ':', one mark per step)
};

extern const GrooveRecord kFactoryGrooves[];
extern const int kFactoryGrooveCount;

constexpr int kMaxGrooveHits = 512;

struct GrooveHit {
    float pos;       // position in steps
    uint8_t pad;     // 0..63
    uint8_t step;    // the step column the hit came from, at most 255
    float velocity;  // 0.05..1
    float length;    // note length in steps
};

// The engine's current groove.
struct Pattern {
    int32_t id = -1;
    int32_t style = -1;
    int32_t steps = 0;
    int32_t count = 0;
    float tempo = 120;
    float swing = 0;
    float feel = 0;
    char name[32] = "No groove";
    GrooveHit hits[kMaxGrooveHits] = {};
};

// Flair settings of one treatment.
struct FlairPart {
    int32_t howOften;  // 0 never, N: the last bar of every N bars
    int32_t howLong;   // 1..16 steps
    int32_t where;     // 0 start of the bar, 1 middle, 2 end
    float amount;      // 0..1
};

// Flair: fills, variations, extra hits and pauses over an eight-bar part.
struct Flair {
    enum : int { Fills, Variations, Hits, Pauses };
    int32_t on = 0;
    int32_t seed = 1;
    FlairPart parts[4] = {{4, 8, 2, 0.5f}, {2, 16, 0, 0.5f}, {1, 16, 0, 0.25f}, {0, 4, 2, 1.0f}};
};

}  // namespace qv
