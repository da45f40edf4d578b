// Knob mapping, parameter names, value texts and typed-value parsing.
#include "kit/params.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qv {

// Converts settings between knob positions 0..1, real values in a field's unit, host integers
// 0..65536 and text. A host integer passes through hostToKnob and then knobToValue, using the row
// from paramField, to give the value that belongs in the slot from paramValue; valueToKnob and
// knobToHost lead back. Parameters 0..15 are masters, 16..399 are six per pad, then come Aggro and
// FX.
float knobToValue(const SoundField& field, float position) {
    float v = position > 0 ? std::min(position, 1.0f) : 0.0f;  // NaN reads as 0
    // On a log row equal knob travel multiplies by an equal factor: Cutoff, 20 to 20000 Hz, reads
    // about 632 Hz at position 0.5.
    float real = field.log ? field.min * std::pow(field.max / field.min, v) : field.min + (field.max - field.min) * v;
    if (field.steps != 0) {
        // Delay time at position 0.5 gives 3.5, which rounds to step 4 and so to the value 4.
        const float span = field.max - field.min;
        // lroundf rounds halves away from zero, which is what the stepped knobs need.
        const long k = std::lroundf((real - field.min) * static_cast<float>(field.steps) / span);
        real = static_cast<float>(k) * span / static_cast<float>(field.steps) + field.min;
    }
    return real;
}

float valueToKnob(const SoundField& field, float value) {
    // Clamping would let NaN through, so it is replaced first. Stepped rows are not snapped here.
    if (std::isnan(value)) value = field.min;
    const float v = std::clamp(value, field.min, field.max);
    if (field.log) return std::log(v / field.min) / std::log(field.max / field.min);
    return (v - field.min) / (field.max - field.min);
}

int knobToHost(float position) {
    // Written as a negated comparison so that NaN also returns 0.
    if (!(position > 0)) return 0;
    return static_cast<int>(std::lroundf(std::min(position, 1.0f) * kHostScale));
}

float hostToKnob(int hostValue) {
    // Dividing by a power of two is exact in float, so a host integer in range survives the trip
    // through hostToKnob and knobToHost unchanged.
    return static_cast<float>(std::clamp(hostValue, 0, kHostScale)) / static_cast<float>(kHostScale);
}

namespace {
// Valid for 16..399 only, so callers rule out the masters, Aggro and FX first. Parameter 100 is 84
// past the start: pad 14, slot 0, Level. Parameter 400 would give pad 64, past the last one.
int padOf(int index) { return (index - kFirstPadParam) / kParamsPerPad; }
int padFieldOf(int index) { return kPadParamField[(index - kFirstPadParam) % kParamsPerPad]; }
int clampIndex(int index) { return std::clamp(index, 0, kParamCount - 1); }
}  // namespace

const SoundField& paramField(int index) {
    index = clampIndex(index);
    if (index < kFirstPadParam) return kMasterFields[index];
    if (index == kAggroParam) return kAggroField;
    if (index == kFxParam) return kFxField;
    return kPadFields[padFieldOf(index)];
}

// Returns a reference into the kit itself, so it lasts only as long as the kit, and reading a live
// kit's setting still calls for loadRelaxed.
const float& paramValue(const Kit& kit, int index) {
    index = clampIndex(index);
    if (index < kFirstPadParam) return kit.master[index];
    if (index == kAggroParam) return kit.aggro;
    if (index == kFxParam) return kit.fx;
    return kit.pads[padOf(index)].fx[padFieldOf(index)];
}

float& paramValue(Kit& kit, int index) {
    return const_cast<float&>(paramValue(static_cast<const Kit&>(kit), index));
}

std::string paramName(int index) {
    index = clampIndex(index);
    if (index < kFirstPadParam) return kMasterFields[index].name;
    if (index == kAggroParam) return "Aggro";
    if (index == kFxParam) return "FX";
    const int pad = padOf(index);
    char text[64];
    // Banks of 16 are lettered and pads count from 1: pad 0 is A1, pad 17 is B2 and pad 63 is D16.
    std::snprintf(text, sizeof text, "Pad %c%d %s", 'A' + pad / kPadsPerBank, pad % kPadsPerBank + 1,
                  kPadFields[padFieldOf(index)].name);
    return text;
}

namespace {
int roundedIndex(float value, int last) {
    if (std::isnan(value)) return 0;
    // The inner clamp keeps huge or infinite values within what lroundf can return; the outer one
    // keeps the result inside the name table.
    return static_cast<int>(std::clamp(std::lroundf(std::clamp(value, -1e6f, 1e6f)), 0L, static_cast<long>(last)));
}
int rounded(float value) {
    if (std::isnan(value)) return 0;
    return static_cast<int>(std::lroundf(std::clamp(value, -2e9f, 2e9f)));
}
}  // namespace

int formatParam(int index, float value, char* text, size_t size) {
    if (index == MasterField::DelayTime) return std::snprintf(text, size, "%s", kDelayTimes[roundedIndex(value, 7)]);
    if (index == MasterField::DelayPingPong || index == MasterField::Limiter)
        return std::snprintf(text, size, "%s", value > 0.5f ? "On" : "Off");
    if (index == kAggroParam) return std::snprintf(text, size, "%d", rounded(value * 100));
    if (index == kFxParam) return std::snprintf(text, size, "%s", kFxNames[roundedIndex(value, 3)]);
    if (index >= kFirstPadParam && index < kAggroParam && padFieldOf(index) == PadField::Pan) {
        // Anything nearer the middle than this would round to 0%, so it reads "Centre"; -0.25
        // reads "25% left".
        if (std::fabs(value) < 0.005f) return std::snprintf(text, size, "Centre");
        return std::snprintf(text, size, "%d%% %s", rounded(std::fabs(value) * 100), value < 0 ? "left" : "right");
    }
    return formatField(paramField(index), value, text, size);
}

int formatField(const SoundField& field, float value, char* text, size_t size) {
    // A string_view makes the comparisons below test the characters, not the pointers, and a null
    // unit falls through to the plain number.
    const std::string_view unit = field.unit != nullptr ? field.unit : "";
    if (unit == "%") return std::snprintf(text, size, "%d %%", rounded(value * 100));
    if (unit == "Hz") {
        if (value >= 1000) return std::snprintf(text, size, "%.2f kHz", value / 1000);
        return std::snprintf(text, size, "%d Hz", rounded(value));
    }
    if (unit == "s") {
        if (value < 1) return std::snprintf(text, size, "%d ms", rounded(value * 1000));
        return std::snprintf(text, size, "%.2f s", value);
    }
    if (unit == "dB") {
        if (value <= field.min + 0.01f) return std::snprintf(text, size, "Off");
        return std::snprintf(text, size, "%+.1f dB", value);
    }
    if (unit == "st") return std::snprintf(text, size, "%+.1f st", value);
    if (unit == "x") return std::snprintf(text, size, "x%.2f", value);
    return std::snprintf(text, size, "%.2f", value);
}

// On failure value is left untouched. On success it is clamped to the row but not snapped to its
// steps.
bool parseField(const SoundField& field, const char* text, float& value) {
    if (text == nullptr) return false;
    char* rest = nullptr;
    float number = std::strtof(text, &rest);
    if (rest == text) return false;
    if (std::isnan(number)) return false;  // "nan" is not a value anyone typed
    // Suffixes are searched for anywhere after the number, so "2.5 kHz" becomes 2500.
    if (std::strchr(rest, 'k') != nullptr) number *= 1000;
    // The percent scaling follows the field, not the text: "50" and "50 %" both give 0.5 on a
    // percent row.
    if (std::strstr(rest, "ms") != nullptr)
        number /= 1000;
    else if (std::strcmp(field.unit, "%") == 0)
        number /= 100;
    value = std::clamp(number, field.min, field.max);
    return true;
}

}  // namespace qv
