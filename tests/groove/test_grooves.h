// Small groove records and patterns for the groove tests.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "groove/pattern.h"

namespace qv::test {

// A record with the fields the tests vary; the rest as the library has them.
inline GrooveRecord record(int id, int style, int steps, const char* rows, float swing = 0, float feel = 0,
                           const char* name = "Test Groove") {
    return GrooveRecord{id, style, id, 0, name, "Main", 120, swing, feel, steps, rows};
}

inline std::span<const GrooveRecord> one(const GrooveRecord& r) { return {&r, 1}; }

// A pattern built directly from hits (pos, pad, velocity, length).
struct HitSpec {
    float pos;
    int pad;
    float velocity = 1;
    float length = 2;
};
inline Pattern pattern(int steps, std::initializer_list<HitSpec> hits, int id = 0) {
    Pattern p;
    p.id = id;
    p.style = 0;
    p.steps = steps;
    for (const HitSpec& h : hits) {
        GrooveHit& hit = p.hits[p.count++];
        hit = GrooveHit{h.pos, static_cast<uint8_t>(h.pad), static_cast<uint8_t>(h.pos), h.velocity, h.length};
    }
    return p;
}

// Field by field (GrooveHit has padding, so whole-object byte comparisons are not meaningful).
inline bool samePattern(const Pattern& a, const Pattern& b) {
    if (a.id != b.id || a.style != b.style || a.steps != b.steps || a.count != b.count || a.tempo != b.tempo ||
        a.swing != b.swing || a.feel != b.feel || std::string(a.name) != std::string(b.name))
        return false;
    for (int i = 0; i < a.count; ++i) {
        const GrooveHit& x = a.hits[i];
        const GrooveHit& y = b.hits[i];
        if (x.pos != y.pos || x.pad != y.pad || x.step != y.step || x.velocity != y.velocity || x.length != y.length)
            return false;
    }
    return true;
}

inline std::vector<GrooveHit> hitsOf(const Pattern& p) { return {p.hits, p.hits + p.count}; }

}  // namespace qv::test
