// The groove reader: parses the step rows, humanises, sorts, applies flair and the speed change.
#include "groove/reader.h"

#include <algorithm>
#include <cmath>

#include "groove/flair.h"
#include "groove/library.h"
#include "kit/kit.h"

namespace qv {

namespace {

float markVelocity(char mark) {
    switch (mark) {
        case 'X': return 1.0f;
        case 'x': return 0.8f;
        case 'o': return 0.6f;
        case '.': return 0.35f;
        default: return 0.0f;
    }
}

// A value in [-1, 1) from bits 9..24 of a generator state.
float feelRandom(uint32_t x) { return static_cast<float>((x >> 9) & 0xFFFF) / 32767.5f - 1.0f; }

bool before(const GrooveHit& a, const GrooveHit& b) { return a.pos < b.pos || (a.pos == b.pos && a.pad < b.pad); }

void resetPattern(Pattern& out) {
    out.id = -1;
    out.style = -1;
    out.steps = 0;
    out.count = 0;
    out.tempo = 120;
    out.swing = 0;
    out.feel = 0;
    copyName(out.name, sizeof out.name, "No groove");
    for (GrooveHit& hit : out.hits) hit = GrooveHit{0, 0, 0, 0, 2};
}

void addHit(Pattern& out, float pos, int pad, int step, float velocity) {
    if (out.count >= kMaxGrooveHits) return;
    out.hits[out.count++] = GrooveHit{pos, static_cast<uint8_t>(pad), static_cast<uint8_t>(std::min(step, 255)),
                                      velocity, 2};
}

// Rows: "<number>:<one mark per step>" separated by ';'. Pad = number mod 100; numbers from
// 100 up are double rows, every mark giving a second, softer hit half a step later.
void parseRows(const char* text, Pattern& out, float swing) {
    if (text == nullptr) return;
    const char* c = text;
    for (;;) {
        int pad = 0;
        bool doubled = false;
        bool digits = false;
        for (; *c >= '0' && *c <= '9'; ++c) {
            digits = true;
            const int digit = *c - '0';
            if (pad >= 10) doubled = true;  // a third digit makes the number 100 or more
            pad = (pad * 10 + digit) % 100;
        }
        if (!digits || *c != ':') return;
        ++c;
        for (int j = 0; *c != '\0' && *c != ';'; ++c, ++j) {
            const float velocity = markVelocity(*c);
            if (velocity <= 0 || j >= out.steps) continue;
            if (doubled) {
                addHit(out, static_cast<float>(j), pad, j, velocity);
                addHit(out, static_cast<float>(j) + 0.5f, pad, j, velocity * 0.88f);
            } else {
                addHit(out, static_cast<float>(j) + ((j & 1) ? swing : 0.0f), pad, j, velocity);
            }
        }
        if (*c == '\0') return;
        ++c;
    }
}

// Humanising seeded from the id: small timing and level offsets, snare and clap on the
// backbeat laid back a little, offbeats a little softer, lengths varied.
void humanise(Pattern& out, float feel) {
    uint32_t h = (static_cast<uint32_t>(out.id) + 1u) * 2654435769u;
    const float last = static_cast<float>(out.steps) - 0.01f;
    for (int i = 0; i < out.count; ++i) {
        GrooveHit& hit = out.hits[i];
        const float r1 = feelRandom(h * 1664525u + 1013904223u);
        const float lay = ((hit.pad == 2 || hit.pad == 3) && hit.step % 8 == 4) ? 0.06f : 0.0f;
        hit.pos = std::clamp(hit.pos + (0.09f * r1 + lay) * feel, 0.0f, last);
        const float r2 = feelRandom(h * 389569705u + 1196435762u);
        const float offbeat = (hit.step & 1) ? 1.0f - 0.06f * feel : 1.0f;
        hit.velocity = std::clamp(hit.velocity * (1.0f + 0.14f * feel * r2) * offbeat, 0.05f, 1.0f);
        h = h * 2940799637u + 3519870697u;
        hit.length = 2.0f * (1.0f + 0.35f * feel * feelRandom(h));
    }
}

void changeSpeed(Pattern& out, int speed) {
    float factor = 1;
    if (speed <= 0)
        factor = 2;
    else if (speed >= 2 && out.steps >= 8 && out.steps % 2 == 0)
        factor = 0.5f;
    if (factor == 1) return;
    out.steps = static_cast<int32_t>(std::lround(out.steps * static_cast<double>(factor)));
    for (int i = 0; i < out.count; ++i) {
        GrooveHit& hit = out.hits[i];
        hit.pos *= factor;
        hit.length *= factor;
        hit.step = static_cast<uint8_t>(std::min(static_cast<int>(hit.pos), 255));
    }
}

// An override, or the groove's own value for kOwnSetting (and for a value that is no number).
float chooseSetting(float override, float own, float highest) {
    if (override == kOwnSetting || std::isnan(override)) return own;
    return std::clamp(override, 0.0f, highest);
}

}  // namespace

namespace {

void insertionSort(GrooveHit* hits, int count) {
    for (int i = 1; i < count; ++i) {
        const GrooveHit hit = hits[i];
        int j = i;
        for (; j > 0 && before(hit, hits[j - 1]); --j) hits[j] = hits[j - 1];
        hits[j] = hit;
    }
}

// Merges the sorted runs [a, a + left) and [a + left, a + left + right) into `out`, the left
// run first among equals.
void mergeRuns(const GrooveHit* a, int left, int right, GrooveHit* out) {
    const GrooveHit* l = a;
    const GrooveHit* const lEnd = a + left;
    const GrooveHit* r = lEnd;
    const GrooveHit* const rEnd = lEnd + right;
    while (l != lEnd && r != rEnd) *out++ = before(*r, *l) ? *r++ : *l++;
    while (l != lEnd) *out++ = *l++;
    while (r != rEnd) *out++ = *r++;
}

}  // namespace

void sortHits(GrooveHit* hits, int count) {
    // A stable sort has one result, so how it sorts changes nothing: rows parsed pad by pad are far
    // from sorted and a whole pattern's insertion sort is quadratic, so runs of 16 are merged.
    constexpr int kRun = 16;
    bool sorted = true;
    for (int i = 1; i < count && sorted; ++i) sorted = !before(hits[i], hits[i - 1]);
    if (sorted) return;
    if (count <= kRun || count > kMaxGrooveHits) {
        insertionSort(hits, count);
        return;
    }
    GrooveHit buffer[kMaxGrooveHits];
    for (int start = 0; start < count; start += kRun) insertionSort(hits + start, std::min(kRun, count - start));
    GrooveHit* from = hits;
    GrooveHit* to = buffer;
    for (int width = kRun; width < count; width *= 2) {
        for (int lo = 0; lo < count; lo += 2 * width) {
            const int left = std::min(width, count - lo);
            mergeRuns(from + lo, left, std::min(width, count - lo - left), to + lo);
        }
        std::swap(from, to);
    }
    if (from != hits) std::copy(from, from + count, hits);
}

void readGroove(std::span<const GrooveRecord> table, int id, Pattern& out, int speed, float swing, float feel,
                const Flair* flair, uint64_t padMask) {
    resetPattern(out);
    const GrooveRecord* record = findGroove(table, id);
    if (record == nullptr) return;
    swing = chooseSetting(swing, record->swing, kMaxSwing);
    feel = chooseSetting(feel, record->feel, kMaxFeel);
    out.id = record->id;
    out.style = record->style;
    out.steps = std::clamp(record->steps, 0, kMaxGrooveSteps);
    out.tempo = record->tempo;
    out.swing = swing;
    out.feel = feel;
    copyName(out.name, sizeof out.name, record->name != nullptr ? record->name : "");
    parseRows(record->rows, out, swing);
    if (feel > 0 && out.count > 0) humanise(out, feel);
    sortHits(out.hits, out.count);
    if (flair != nullptr) applyFlair(out, *flair, padMask, !isPercussionStyle(out.style), swing);
    changeSpeed(out, speed);
    // Scaling and flair's final clamp keep the positions in order but can round two of them
    // together (a tiny feel, the last step's end), so the ties are put back in pad order.
    sortHits(out.hits, out.count);
}

void readGroove(int id, Pattern& out, int speed, float swing, float feel, const Flair* flair, uint64_t padMask) {
    readGroove(factoryGrooves(), id, out, speed, swing, feel, flair, padMask);
}

}  // namespace qv
