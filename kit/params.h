// Host parameters and field values: knob mapping, names, value texts and typed-value parsing.
#pragma once

#include <cstddef>
#include <string>

#include "kit/kit.h"

namespace qv {

constexpr int kParamCount = 402;
constexpr int kAggroParam = 400;
constexpr int kFxParam = 401;
constexpr int kFirstPadParam = 16;
constexpr int kParamsPerPad = 6;
constexpr int kHostScale = 65536;  // host integers run 0..65536

// Knob position (0..1, clamped) to the field's real value, stepped where the row has steps.
float knobToValue(const SoundField& field, float position);
// Real value (clamped to the row) to the knob position 0..1.
float valueToKnob(const SoundField& field, float value);
// Knob position to the host integer 0..65536, and back.
int knobToHost(float position);
float hostToKnob(int hostValue);

// The field row behind a host parameter; indexes outside 0..401 are clamped.
const SoundField& paramField(int index);
// The kit field a host parameter 0..400 stores into (401 is the FX state: fx itself).
float& paramValue(Kit& kit, int index);
const float& paramValue(const Kit& kit, int index);

std::string paramName(int index);
// Writes a host value text with snprintf semantics; returns snprintf's result.
int formatParam(int index, float value, char* text, size_t size);
// Writes a value text chosen by the row's unit; returns snprintf's result.
int formatField(const SoundField& field, float value, char* text, size_t size);
// Reads a typed or stored value ("2k", "250 ms", "50 %"); false when no number starts the text.
bool parseField(const SoundField& field, const char* text, float& value);

}  // namespace qv
