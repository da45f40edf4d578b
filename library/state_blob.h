// The engine's stored state: kit record, groove, Aggro, groove shaping, flair and FX record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/drums.h"

namespace qv {

// The tagged records between the kit and FX records, each a 4-byte tag and its fields, at
// fixed places: the groove (id, With song), Aggro, the groove shaping (speed, swing, feel) and
// flair (on, seed, and four parts of how often, how long, where and amount).
constexpr size_t kGrooveRecordBytes = 12;
constexpr size_t kAggroRecordBytes = 8;
constexpr size_t kShapingRecordBytes = 16;
constexpr size_t kFlairRecordBytes = 76;
constexpr size_t kStateTailBytes = kGrooveRecordBytes + kAggroRecordBytes + kShapingRecordBytes + kFlairRecordBytes;
static_assert(kStateTailBytes == 112);
constexpr size_t kStateBlobBytes = 36044;

// Host or main thread: the state blob of the engine, from one short copy of the kit, the
// groove choice and With song.
std::vector<unsigned char> saveState(const Drums& drums);

// Host or main thread: applies a state blob. False (engine untouched) only when the kit record
// is unreadable; each tagged record that is missing or invalid falls back to its defaults on
// its own. Reads the kit, the settings and the groove's pattern (with flair) outside the
// engine lock and hands them over in one short hold.
bool loadState(Drums& drums, const unsigned char* data, size_t size);

}  // namespace qv
