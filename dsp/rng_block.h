// Many draws of the voices' xorshift generator at once, eight sequences of it side by side.
#pragma once

#include "dsp/rng.h"

namespace qv {

// Audio thread, allocation-free: out[i] = rng.next() for i = 0 .. count - 1, in that order, and
// the generator left where count calls of next() leave it.
void drawMany(Rng& rng, float* out, int count);

}  // namespace qv
