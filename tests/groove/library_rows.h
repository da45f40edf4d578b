// Test helpers for the groove library: a strict reader of step rows and each style's drum parts.
#pragma once

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "groove/pattern.h"
#include "kit/factory_kits.h"

namespace qv::test {

struct RowHit {
    int pad;
    int step;
    float velocity;
    bool roll;  // from a double row: two hits, on the step and half a step later
};

struct Rows {
    bool ok = true;
    std::string error;
    std::vector<RowHit> hits;
    int count() const {
        int n = 0;
        for (const RowHit& h : hits) n += h.roll ? 2 : 1;
        return n;
    }
};

// Reads "n:marks;n:marks" the way the library writes it: every row a number below 200, ':' and
// exactly `steps` marks out of "Xxo.-", rows separated by ';'.
inline Rows readRows(const char* text, int steps) {
    Rows out;
    auto fail = [&](const std::string& why) {
        out.ok = false;
        out.error = why;
        return out;
    };
    const char* p = text;
    std::set<int> seen;
    while (*p) {
        if (*p < '0' || *p > '9') return fail("row number expected");
        int number = 0;
        while (*p >= '0' && *p <= '9') number = number * 10 + (*p++ - '0');
        if (*p++ != ':') return fail("':' expected after row " + std::to_string(number));
        if (number >= 200 || !seen.insert(number).second) return fail("bad row " + std::to_string(number));
        int step = 0;
        for (; *p && *p != ';'; ++p, ++step) {
            float v = 0;
            switch (*p) {
                case 'X': v = 1.0f; break;
                case 'x': v = 0.8f; break;
                case 'o': v = 0.6f; break;
                case '.': v = 0.35f; break;
                case '-': break;
                default: return fail(std::string("unknown mark ") + *p);
            }
            if (v > 0) out.hits.push_back({number % 100, step, v, number >= 100});
        }
        if (step != steps) return fail("row " + std::to_string(number) + " has " + std::to_string(step) + " marks");
        if (*p == ';') ++p;
    }
    return out;
}

inline bool operator==(const RowHit& a, const RowHit& b) {
    return a.pad == b.pad && a.step == b.step && a.velocity == b.velocity && a.roll == b.roll;
}

// What the pads of a style's kit play, as the variations of the library use them.
struct StyleParts {
    bool drum = false;
    std::set<int> present;   // pads 0..29 that the kit names
    std::set<int> kicks;     // drum styles: the kick sounds; percussion: the low drums
    std::set<int> backbeat;  // drum styles: snares and claps
    std::set<int> snares;    // drum styles: the snare sounds (category snare)
    std::set<int> toms;
    std::set<int> fill;      // the snare and tom drums: snares and toms, or a percussion kit's fill drums
    int ghost = 2;           // the drum that takes quiet strokes: the kit's ghost snare, or the snare
    std::set<int> hats;      // the hat part: the hand's hi-hats, closed and open, not the foot's (pad 8)
    std::set<int> opens;     // open hats
    std::set<int> rides;     // the ride cymbals and the ride bell
};

inline std::string padName(int style, int pad) {
    const char* row = kFactoryKits[style].pads[pad];
    if (!row) return "";
    const char* bar = std::strchr(row, '|');
    return bar ? std::string(row, bar) : std::string(row);
}

inline std::string padCategory(int style, int pad) {
    const char* row = kFactoryKits[style].pads[pad];
    const char* bar = row ? std::strchr(row, '|') : nullptr;
    if (!bar) return "";
    const char* end = std::strchr(bar + 1, '|');
    return end ? std::string(bar + 1, end) : std::string(bar + 1);
}

inline bool isPercussionStyle(int style) { return style >= 12 && style <= 19; }

inline StyleParts partsOf(int style) {
    StyleParts s;
    s.drum = !isPercussionStyle(style);
    for (int p = 0; p < 30; ++p)
        if (!padName(style, p).empty()) s.present.insert(p);
    if (s.drum) {
        for (int p : s.present) {
            const std::string cat = padCategory(style, p), name = padName(style, p);
            if (cat == "kick") s.kicks.insert(p);
            if (cat == "snare" || cat == "clap") s.backbeat.insert(p);
            if (cat == "snare") s.snares.insert(p);
            if (cat == "ohat") s.opens.insert(p);
            if (cat == "tom") s.toms.insert(p);
            if ((cat == "hat" || cat == "ohat") && name.find("Hat") != std::string::npos && p != 8) s.hats.insert(p);
            if (cat == "ride" || name.rfind("Ride", 0) == 0) s.rides.insert(p);
        }
        for (int p : s.present)
            if (padName(style, p) == "Snare Ghost") {
                s.ghost = p;
                break;
            }
        s.fill = s.snares;
        s.fill.insert(s.toms.begin(), s.toms.end());
        return s;
    }
    // Percussion kits: the low drums, the ghost drum and the fill drums of each layout.
    static const std::map<int, std::tuple<std::set<int>, int, std::set<int>>> kPercussion = {
        {12, {{3, 18, 19}, 1, {7, 8, 4, 0, 3}}},                 // tumba, surdos; conga mute; timbales, congas
        {13, {{0, 3, 24, 27, 15}, 1, {2, 1, 5, 4, 3}}},          // djembe bass, dunduns; tone; djembe, dununs
        {14, {{0, 5, 9, 22, 16, 7, 8}, 2, {3, 1, 12, 13, 0}}},   // doums, frame drums; ka; darbuka, naqqara
        {15, {{4, 5, 7, 9, 19, 26, 28}, 2, {0, 2, 1, 3, 4}}},    // bayan, dholak, dhol; te; tabla
        {16, {{0, 1, 2}, 4, {4, 23, 3, 2, 0}}},                  // bass drum, timpani; snare; snare, tom, timpani
        {17, {{0, 2, 13}, 26, {4, 11, 10, 18, 2}}},              // thumps; pencil; bottle, pan, lid, box
        {18, {{5, 6, 18, 7, 3, 1}, 12, {15, 9, 17, 10, 18}}},    // booms, gong, bells; muted triangle; metals
        {19, {{11, 19, 10, 5}, 18, {2, 1, 7, 0, 11}}},           // boom, fold kick; crushed snare; zaps, tom
    };
    const auto& [bass, ghost, fill] = kPercussion.at(style);
    s.kicks = bass;
    s.ghost = ghost;
    s.fill = fill;
    return s;
}

}  // namespace qv::test
