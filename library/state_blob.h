// The engine's stored state: kit record, groove, Aggro, groove shaping, flair and FX record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/drums.h"

namespace qv {

constexpr size_t kStateTailBytes = 112;  // the tagged records between the kit and FX records
constexpr size_t kStateBlobBytes = 36044;

// Host thread: the state blob of the engine. Holds the engine lock only to copy the kit,
// the groove and its settings out.
std::vector<unsigned char> saveState(Drums& drums);

// Host thread: applies a state blob. False (engine untouched) only when the kit record is
// unreadable; each tagged record that is missing or invalid falls back to its defaults on
// its own. Parses outside the engine lock and holds it only to hand the result over.
bool loadState(Drums& drums, const unsigned char* data, size_t size);

// Caller holds the engine lock: rebuilds the engine's pattern for a groove id from its
// speed, swing, feel, flair and the kit's pads in use.
void rebuildPattern(Drums& drums, int32_t grooveId);

}  // namespace qv
