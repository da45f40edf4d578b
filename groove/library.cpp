// Lookups in the groove library, the variation names and the carry of a groove to another style.
#include "groove/library.h"

namespace qv {

// Maps groove ids to names, records and counterparts in another style. An id's range tells which
// encoding it uses, and its low bits hold the variation or variant. Record lookups scan a caller's
// table, and the overloads without a table pass the built-in one. Carrying a groove builds on
// these lookups to check each candidate id before returning it.
const char* const kVariationNames[kVariationCount] = {"Main",  "Variation", "Busy",     "Intro",
                                                      "Break", "Fill",      "Crash in", "Half time"};
const char* const kVariantNames[kVariantCount] = {"Tight", "Loose", "Ghost notes", "Sparse",
                                                  "Open hats", "Ride", "Syncopated", "Accents"};

const char* variationNameOf(int id) {
    if (id < 0) return "";
    if (id < kVariationIdStart) return kVariationNames[0];
    if (id < kVariantIdStart) {
        // The base is multiplied by 8, so the low three bits are v alone: 4099 gives 3, "Intro". A
        // v of 0 gets an empty text because the family's "Main" is named through its base id.
        const int v = (id - kVariationIdStart) & 7;
        return v == 0 ? "" : kVariationNames[v];
    }
    const int w = (id - kVariantIdStart) & 15;
    return w < kVariantCount ? kVariantNames[w] : "";
}

std::span<const GrooveRecord> factoryGrooves() {
    // A negative count cast to size_t would become a huge length, so it yields an empty span
    // instead.
    return {kFactoryGrooves, static_cast<size_t>(kFactoryGrooveCount > 0 ? kFactoryGrooveCount : 0)};
}

const GrooveRecord* findGroove(std::span<const GrooveRecord> table, int id) {
    const int index = grooveIndex(table, id);
    return index < 0 ? nullptr : &table[static_cast<size_t>(index)];
}
const GrooveRecord* findGroove(int id) { return findGroove(factoryGrooves(), id); }

// Scans from the front, so the first record wins if an id occurs twice.
int grooveIndex(std::span<const GrooveRecord> table, int id) {
    if (id < 0) return -1;
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i].id == id) return static_cast<int>(i);
    return -1;
}
int grooveIndex(int id) { return grooveIndex(factoryGrooves(), id); }

const GrooveRecord* grooveAt(std::span<const GrooveRecord> table, int index) {
    if (index < 0 || static_cast<size_t>(index) >= table.size()) return nullptr;
    return &table[static_cast<size_t>(index)];
}
const GrooveRecord* grooveAt(int index) { return grooveAt(factoryGrooves(), index); }

int firstGrooveOfStyle(std::span<const GrooveRecord> table, int style) {
    for (const GrooveRecord& record : table)
        if (record.style == style) return record.id;
    return -1;
}
int firstGrooveOfStyle(int style) { return firstGrooveOfStyle(factoryGrooves(), style); }

int carriedGrooveId(std::span<const GrooveRecord> table, int id, int oldStyle, int newStyle) {
    if (id < 0 || oldStyle < 0 || oldStyle >= kGrooveStyleCount || newStyle < 0 || newStyle >= kGrooveStyleCount)
        return id;
    const GrooveRecord* current = findGroove(table, id);
    if (current == nullptr || current->style != oldStyle) return id;
    const int d = newStyle;
    int candidate;
    // Each branch keeps the slot and variation bits and swaps the style. For id 4099 and new style
    // 2, 4099 & 127 is 3, so the candidate is 4096 + (256 | 3) = 4355.
    if (id < kVariationIdStart)
        candidate = d * kGrooveSlots + (id & 15);
    else if (id < kVariantIdStart)
        candidate = kVariationIdStart + ((d * 128) | (id & 127));
    else
        candidate = kVariantIdStart + ((d * 256) | (id & 255));
    if (findGroove(table, candidate) != nullptr) return candidate;
    const int main = grooveBaseId(d, slotOfGroove(id));
    if (findGroove(table, main) != nullptr) return main;
    const int first = firstGrooveOfStyle(table, d);
    return first >= 0 ? first : id;
}
int carriedGrooveId(int id, int oldStyle, int newStyle) {
    return carriedGrooveId(factoryGrooves(), id, oldStyle, newStyle);
}

}  // namespace qv
