// Flair: turns a pattern into an eight-bar part with variations, extra hits, fills and pauses.
#pragma once

#include <cstdint>

#include "groove/pattern.h"

namespace qv {

// The most steps flair repeats a groove to, and the highest step that can take a new hit.
constexpr int kFlairMaxSteps = 240;
constexpr int kFlairLastStep = 255;
// The working list's capacity, which no input can exceed: at most 8 copies of 512 hits, each
// able to gain one neighbour in its variation window, and one extra hit, one fill note per
// step up to 255 and a crash and kick after each of at most 17 bars that can still take them.
constexpr int kFlairMaxHits = 2 * 8 * kMaxGrooveHits + 2 * (kFlairLastStep + 1) + 2 * 17;

// Main or host thread, never the audio thread (called by readGroove under the engine lock; takes
// the lock of its shared working list); allocates nothing. Applies the flair
// settings to a freshly read pattern: drumStyle is false for the percussion styles, swing is
// the pattern's swing for new hits on odd steps. Patterns that are not whole 16-step bars and
// empty patterns are left as they are.
void applyFlair(Pattern& pattern, const Flair& flair, uint64_t padMask, bool drumStyle, float swing);

}  // namespace qv
