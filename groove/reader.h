// Building the engine's pattern from a library groove: rows, swing, feel, flair and speed.
#pragma once

#include <cstdint>
#include <span>

#include "groove/pattern.h"

namespace qv {

constexpr float kOwnSetting = 99;     // swing or feel override meaning "as the groove has it"
constexpr float kMaxSwing = 0.45f;    // steps
constexpr float kMaxFeel = 1.6f;
constexpr int kMaxGrooveSteps = 1024; // longer records are cut to this length

// Main or host thread, under the engine lock when `out` is the engine's pattern; never the audio
// thread (flair takes its workspace lock). Allocates nothing.
// Builds the pattern of groove `id`: speed 0 half, 1 normal, 2 double; swing and feel are
// overrides or kOwnSetting; flair applies when given; padMask has bit i for every pad in use.
// An unknown id leaves the empty pattern ("No groove").
void readGroove(int id, Pattern& out, int speed, float swing, float feel, const Flair* flair, uint64_t padMask);
// The same over a given table of records (tests and tools).
void readGroove(std::span<const GrooveRecord> table, int id, Pattern& out, int speed, float swing, float feel,
                const Flair* flair, uint64_t padMask);

// Any thread: sorts hits by position, ties by pad, keeping the order of equal hits; allocates nothing.
void sortHits(GrooveHit* hits, int count);

}  // namespace qv
