// Flair over an eight-bar part: extension, pad lists, the four treatments and the final sort.
#include "groove/flair.h"

#include <algorithm>
#include <mutex>

namespace qv {

namespace {

constexpr int kPadSlots = 100;  // row numbers give pads 0..99; only 0..63 exist in a kit

// The deterministic generator shared by all treatments (unsigned 32-bit, wrapping).
uint32_t stepA(uint32_t s) { return s * 1664525u + 1013904223u; }
uint32_t stepB(uint32_t s) { return s * 389569705u + 1196435762u; }
uint32_t stepC(uint32_t s) { return s * 2940799637u + 3519870697u; }
float unit(uint32_t x) { return static_cast<float>((x >> 8) & 0xFFFF) / 65536.0f; }

struct PadList {
    int pads[2 * kPadSlots] = {};
    int size = 0;
    void add(int pad) {
        if (size < 2 * kPadSlots) pads[size++] = pad;
    }
};

// How many hits of the list sit on each step and pad: a search for a place no hit sits on (most
// searches) then needs no walk through a list of thousands. Zero between calls.
using PlaceCounts = uint16_t[kFlairLastStep + 1][256];

// The working list and its sort order: one shared fixed block, taken under its own lock
// (flair runs off the audio thread and takes no other lock inside).
struct Workspace {
    GrooveHit hits[kFlairMaxHits];
    uint16_t order[kFlairMaxHits];
    PlaceCounts onPlace;
};
Workspace gFlairSpace;
std::mutex gFlairLock;

struct Part {
    GrooveHit* hits;
    PlaceCounts* onPlace;
    int size = 0;
    int ext = 0;
    float swing = 0;
    bool drumStyle = true;
    uint64_t present = 0;
    uint32_t s = 0;  // the generator state, running through every treatment and window
    bool silenced = true;  // a hit may have no velocity: set to 0 since the last removeSilent (or given so)

    bool isPresent(int pad) const { return pad >= 0 && pad < 64 && ((present >> pad) & 1u) != 0; }

    void count(const GrooveHit& hit, int change) { (*onPlace)[hit.step][hit.pad] += static_cast<uint16_t>(change); }
    void append(const GrooveHit& hit) {
        hits[size++] = hit;
        count(hit, 1);
    }

    // The first hit on (step, pad), or none.
    GrooveHit* find(int step, int pad) {
        if (step < 0 || step > kFlairLastStep || pad < 0 || pad > 255 || (*onPlace)[step][pad] == 0) return nullptr;
        for (int i = 0; i < size; ++i)
            if (hits[i].step == step && hits[i].pad == pad) return &hits[i];
        return nullptr;
    }

    // A hit on (step, pad): raises an existing hit there, else appends one.
    void add(int step, int pad, float velocity) {
        if (step < 0 || step > kFlairLastStep || step >= ext) return;
        if (GrooveHit* hit = find(step, pad)) {
            hit->velocity = std::max(hit->velocity, velocity);
            return;
        }
        if (size >= kFlairMaxHits) return;
        const float pos = static_cast<float>(step) + ((step & 1) ? swing : 0.0f);
        append(GrooveHit{pos, static_cast<uint8_t>(pad), static_cast<uint8_t>(step), std::clamp(velocity, 0.05f, 1.0f), 2});
    }

    // Moves a hit of the list to another step.
    void move(GrooveHit& hit, int step, float by) {
        count(hit, -1);
        hit.pos += by;
        hit.step = static_cast<uint8_t>(step);
        count(hit, 1);
    }

    void silence(GrooveHit& hit) {
        hit.velocity = 0;
        silenced = true;
    }

    void removeSilent() {
        if (!silenced) return;
        silenced = false;
        int kept = 0;
        for (int i = 0; i < size; ++i) {
            if (hits[i].velocity > 0)
                hits[kept++] = hits[i];
            else
                count(hits[i], -1);
        }
        size = kept;
    }

    // Leaves the counts at zero for the next call.
    void forget() {
        for (int i = 0; i < size; ++i) count(hits[i], -1);
    }
};

struct Window {
    int w, e, len;
    int howLong;  // as set, before clamping
    int where;
    float a;
    bool holds(int step) const { return step >= w && step < e; }
};

void vary(Part& part, const Window& win) {
    const int atStart = part.size;
    for (int i = 0; i < atStart; ++i) {
        GrooveHit& hit = part.hits[i];
        if (!win.holds(hit.step)) continue;
        const bool eligible = hit.pad == 0 ? (!part.drumStyle && hit.step % 16 != 0)
                                           : !(part.drumStyle && (hit.pad == 2 || hit.pad == 3) && hit.step % 8 == 4);
        if (!eligible) continue;
        const float p = unit(stepA(part.s));
        part.s = stepB(part.s);
        if (p < 0.45f * win.a) {
            const float j = unit(part.s);
            if (j < 0.4f) {
                part.silence(hit);
            } else if (j < 0.8f) {
                const int move = j < 0.6f ? 1 : -1;
                const int step = hit.step + move;
                if (win.holds(step)) part.move(hit, step, static_cast<float>(move));
            } else {
                hit.velocity = hit.velocity > 0.7f ? 0.45f : 1.0f;
            }
        } else if (p > 1.0f - 0.2f * win.a && hit.step + 1 < win.e) {
            part.add(hit.step + 1, hit.pad, 0.4f);
        }
    }
}

void sprinkle(Part& part, const Window& win, const PadList& hitPads) {
    const int n = hitPads.size;
    for (int step = win.w; step < win.e; ++step) {
        const float p = unit(stepA(part.s));
        const uint32_t before = part.s;
        part.s = stepC(part.s);
        if (p >= 0.35f * win.a) continue;
        if (part.drumStyle && part.find(step, 0) != nullptr) continue;
        const int pick = std::min(n - 1, static_cast<int>(unit(stepB(before)) * static_cast<float>(n)));
        part.add(step, hitPads.pads[pick], 0.3f + 0.25f * unit(part.s));
    }
}

void fill(Part& part, const Window& win, const PadList& fillPads) {
    bool kickKept = false;
    for (int i = 0; i < part.size; ++i) {
        GrooveHit& hit = part.hits[i];
        if (!win.holds(hit.step)) continue;
        part.s = stepA(part.s);
        if (hit.pad != 0) {
            if (unit(part.s) < 0.4f + 0.6f * win.a) part.silence(hit);
        } else if (!kickKept) {
            kickKept = true;
        } else if (win.a > 0.8f) {
            part.silence(hit);
        }
    }
    const int n = fillPads.size;
    if (n > 0) {
        const int inc = (win.howLong >= 4 && win.a < 0.34f) ? 2 : 1;
        const float chance = 0.75f + 0.25f * win.a;
        const bool jitter = win.a > 0.5f;
        int m = 0;
        for (int step = win.w;; step += inc) {
            const int next = step + inc;
            const bool last = next >= win.e;
            const float p = unit(stepA(part.s));
            part.s = stepB(part.s);
            if (p <= chance || last) {
                // The run walks from the snare down the toms (or wanders, in percussion).
                const float t = static_cast<float>(step - win.w) / static_cast<float>(win.len);
                const float q = unit(part.s);
                if (part.drumStyle)
                    m = static_cast<int>(static_cast<float>(n) * t + (jitter ? 1.2f * q - 0.2f : 0.0f));
                else
                    m += q < 0.35f ? -1 : (q >= 0.7f ? 1 : 0);
                m = std::clamp(m, 0, n - 1);
                part.add(step, fillPads.pads[m], last ? 1.0f : 0.55f + 0.4f * t);
            }
            if (last) break;
        }
    }
    if (part.drumStyle && win.where == 2 && win.a >= 0.5f) {
        const int step = win.e % part.ext;
        if (part.isPresent(13)) part.add(step, 13, 0.9f);
        if (part.isPresent(0)) part.add(step, 0, 1.0f);
    }
}

void pause(Part& part, const Window& win) {
    for (int i = 0; i < part.size; ++i) {
        GrooveHit& hit = part.hits[i];
        if (!win.holds(hit.step)) continue;
        part.s = stepA(part.s);
        bool remove;
        if (win.a >= 1)
            remove = true;
        else if (part.drumStyle)
            remove = hit.pad != 0;
        else
            remove = unit(part.s) > (1.0f - win.a) / 2.0f;
        if (remove) part.silence(hit);
    }
}

// Repeats the groove to about eight bars, never past 240 steps.
void extend(Part& part, const Pattern& pattern, int count) {
    const int steps = pattern.steps;
    const int reps = std::max(1, std::min((steps + 127) / steps, kFlairMaxSteps / steps));
    part.ext = steps * reps;
    for (int k = 0; k < reps; ++k)
        for (int i = 0; i < count; ++i) {
            GrooveHit hit = pattern.hits[i];
            hit.pos += static_cast<float>(k * steps);
            hit.step = static_cast<uint8_t>(std::min(k * steps + hit.step, kFlairLastStep));
            part.append(hit);
        }
}

// The pads the extra hits may use: the groove's own pads that the kit has (in drum styles not
// the kick, crash or ride), and in drum styles the snare even when the groove has none.
PadList hitPadsOf(const Part& part, const bool (&used)[kPadSlots]) {
    PadList pads;
    for (int pad = 0; pad < 64; ++pad) {
        if (!used[pad] || !part.isPresent(pad)) continue;
        if (part.drumStyle && (pad == 0 || pad == 13 || pad == 15)) continue;
        pads.add(pad);
    }
    if (part.drumStyle && part.isPresent(2) && !used[2]) pads.add(2);
    return pads;
}

// The pads a fill walks: in drum styles the snare (twice, so runs dwell on it) and the toms
// high to low; else the extra hits' pads, else every pad the groove uses.
PadList fillPadsOf(const Part& part, const bool (&used)[kPadSlots], const PadList& hitPads) {
    PadList pads;
    if (part.drumStyle) {
        if (part.isPresent(2)) {
            pads.add(2);
            pads.add(2);
        }
        for (int pad : {14, 11, 9, 7, 5})
            if (part.isPresent(pad)) pads.add(pad);
    }
    if (pads.size == 0) pads = hitPads;
    if (pads.size == 0)
        for (int pad = 0; pad < kPadSlots; ++pad)
            if (used[pad]) pads.add(pad);
    return pads;
}

// The four treatments in their fixed order, each in its window of every howOften-th bar.
void treat(Part& part, const Flair& flair, const PadList& hitPads, const PadList& fillPads) {
    const int bars = part.ext / 16;
    for (int which : {int(Flair::Variations), int(Flair::Hits), int(Flair::Fills), int(Flair::Pauses)}) {
        const FlairPart& settings = flair.parts[which];
        if (settings.howOften <= 0 || !(settings.amount > 0)) continue;
        if (which == Flair::Hits && hitPads.size == 0) continue;
        Window win{};
        win.a = std::min(settings.amount, 1.0f);
        win.len = std::clamp(settings.howLong, 1, 16);
        win.howLong = settings.howLong;
        win.where = std::clamp(settings.where, 0, 2);
        const int offset = win.where == 0 ? 0 : (win.where == 1 ? (16 - win.len) >> 1 : 16 - win.len);
        for (int b = 0; b < bars; ++b) {
            if ((b + 1) % settings.howOften != 0) continue;
            win.w = 16 * b + offset;
            win.e = win.w + win.len;
            switch (which) {
                case Flair::Variations: vary(part, win); break;
                case Flair::Hits: sprinkle(part, win, hitPads); break;
                case Flair::Fills: fill(part, win, fillPads); break;
                default: pause(part, win); break;
            }
            part.removeSilent();
        }
    }
}

// Writes the part back sorted by position, ties by pad, equal hits in list order; keeps the first 512.
void writeSorted(Pattern& pattern, const Part& part, uint16_t* order) {
    for (int i = 0; i < part.size; ++i) order[i] = static_cast<uint16_t>(i);
    const GrooveHit* hits = part.hits;
    std::sort(order, order + part.size, [hits](uint16_t x, uint16_t y) {
        const GrooveHit& a = hits[x];
        const GrooveHit& b = hits[y];
        if (a.pos != b.pos) return a.pos < b.pos;
        if (a.pad != b.pad) return a.pad < b.pad;
        return x < y;
    });
    const int kept = std::min(part.size, kMaxGrooveHits);
    const float last = static_cast<float>(part.ext) - 0.01f;
    for (int i = 0; i < kept; ++i) {
        pattern.hits[i] = hits[order[i]];
        pattern.hits[i].pos = std::clamp(pattern.hits[i].pos, 0.0f, last);
    }
    for (int i = kept; i < kMaxGrooveHits; ++i) pattern.hits[i] = GrooveHit{0, 0, 0, 0, 2};
    pattern.count = kept;
    pattern.steps = part.ext;
}

}  // namespace

void applyFlair(Pattern& pattern, const Flair& flair, uint64_t padMask, bool drumStyle, float swing) {
    const int steps = pattern.steps;
    if (flair.on == 0 || pattern.count <= 0 || steps < 16 || steps % 16 != 0) return;
    const int count = std::min<int>(pattern.count, kMaxGrooveHits);

    std::lock_guard<std::mutex> guard(gFlairLock);
    Part part;
    part.hits = gFlairSpace.hits;
    part.onPlace = &gFlairSpace.onPlace;
    part.swing = swing;
    part.drumStyle = drumStyle;
    part.present = padMask;
    part.s = static_cast<uint32_t>(pattern.id) * 97u + static_cast<uint32_t>(flair.seed) * 2654435761u + 1u;
    extend(part, pattern, count);

    bool used[kPadSlots] = {};
    for (int i = 0; i < count; ++i)
        if (pattern.hits[i].pad < kPadSlots) used[pattern.hits[i].pad] = true;
    const PadList hitPads = hitPadsOf(part, used);
    const PadList fillPads = fillPadsOf(part, used, hitPads);

    treat(part, flair, hitPads, fillPads);
    writeSorted(pattern, part, gFlairSpace.order);
    part.forget();
}

}  // namespace qv
