// The groove library: id encoding, variation names, lookups and carrying a groove to another style.
#pragma once

#include <span>

#include "groove/pattern.h"

namespace qv {

constexpr int kGrooveStyleCount = 23;
constexpr int kGrooveSlots = 16;            // base slots per style
constexpr int kVariationIdStart = 4096;     // 4096 + base x 8 + v
constexpr int kVariantIdStart = 16384;      // 16384 + base x 16 + w
constexpr int kVariationCount = 8;          // v = 0 is the family's "Main" itself
constexpr int kVariantCount = 8;

// Names of the variations v = 1..7 (index 0 is the family's own "Main").
extern const char* const kVariationNames[kVariationCount];
// Names of the variants w = 0..7.
extern const char* const kVariantNames[kVariantCount];

// Base id of a style's slot: the family "Main" or the single groove in that slot.
constexpr int grooveBaseId(int style, int slot) { return style * kGrooveSlots + slot; }
// Id of variation v (1..7) of the family whose "Main" has id `base`.
constexpr int variationId(int base, int v) { return kVariationIdStart + base * 8 + v; }
// Id of variant w (0..7) of the family whose "Main" has id `base`.
constexpr int variantId(int base, int w) { return kVariantIdStart + base * 16 + w; }

// The base id (style x 16 + slot) any groove id belongs to; -1 for a negative id.
constexpr int baseOfGroove(int id) {
    if (id < 0) return -1;
    if (id < kVariationIdStart) return id;
    if (id < kVariantIdStart) return (id - kVariationIdStart) >> 3;
    return (id - kVariantIdStart) >> 4;
}
// The style encoded in a groove id; -1 for a negative id.
constexpr int styleOfGroove(int id) { return id < 0 ? -1 : baseOfGroove(id) / kGrooveSlots; }
// The slot (0..15) encoded in a groove id; -1 for a negative id.
constexpr int slotOfGroove(int id) { return id < 0 ? -1 : baseOfGroove(id) % kGrooveSlots; }

// Any thread: the variation name an id encodes: "Main" for a base id, else the variation or variant name;
// an empty text for an id outside the encoding.
const char* variationNameOf(int id);

// Styles 12..19 are percussion styles; flair treats them differently.
constexpr bool isPercussionStyle(int style) { return style >= 12 && style <= 19; }

// Any thread: the built-in library as a list.
std::span<const GrooveRecord> factoryGrooves();

// Any thread (pure lookups). Each has an overload on the built-in library and one on a given table.
// The record with this id, or null.
const GrooveRecord* findGroove(std::span<const GrooveRecord> table, int id);
const GrooveRecord* findGroove(int id);
// The record's index in library order, or -1.
int grooveIndex(std::span<const GrooveRecord> table, int id);
int grooveIndex(int id);
// The record at an index in library order, or null out of range.
const GrooveRecord* grooveAt(std::span<const GrooveRecord> table, int index);
const GrooveRecord* grooveAt(int index);
// The id of the first record of a style in library order (the style's first "Main"), or -1.
int firstGrooveOfStyle(std::span<const GrooveRecord> table, int style);
int firstGrooveOfStyle(int style);

// Any thread (the kit switch calls it under the engine lock).
// The groove that replaces `id` when the kit changes from factory style `oldStyle` to factory
// style `newStyle`: the same slot and variation in the new style, else that slot's "Main", else
// the new style's first groove. The id comes back unchanged when it is negative, when either
// style is not a factory style, when the groove is not in the table or is not of `oldStyle`,
// and when the new style has no groove at all.
int carriedGrooveId(std::span<const GrooveRecord> table, int id, int oldStyle, int newStyle);
int carriedGrooveId(int id, int oldStyle, int newStyle);

}  // namespace qv
