// Rendering one hit of one pad through a private engine, for waveforms, drag-out and export.
#pragma once

#include <string>
#include <vector>

#include "kit/kit.h"

namespace qv {

constexpr int kPadRenderBlock = 256;
constexpr float kMaxPadRenderSeconds = 60;  // bounds the memory of a render whatever is asked

// Main thread: one hit of `pad` (0..63; others render no hit) at `velocity` (0..1) through
// a private engine, as interleaved stereo of the main output. Rendering stops at `seconds`
// or once the output has been quiet for a quarter second; the output delay is removed,
// trailing silence cut to 256 frames and the last 128 frames faded out. The pad plays
// unmuted, on the main output, with no pad soloed; everything else is as in the kit.
// `renderedFrames`, when given, receives the frames rendered before the delay and tail went.
std::vector<float> renderPad(const Kit& kit, int pad, float velocity, int sampleRate, float seconds,
                             int* renderedFrames = nullptr);

// Main thread: the WAV name of a pad in an export of every pad, "A01 Kick.wav" (bank letter,
// two-digit number, safe pad name; "Kit" for an unnamed pad). Pads outside 0..63 are clamped.
std::string padExportFileName(const Kit& kit, int pad);

// Main thread: the WAV name of a pad dragged out of the panel, "Kit name - Pad name.wav", safe.
std::string dragOutFileName(const Kit& kit, int pad);

}  // namespace qv
