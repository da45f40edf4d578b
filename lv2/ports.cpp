// Port forms, symbols, names and value conversions of the LV2 instrument, all derived from the field tables.
#include "lv2/ports.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "kit/factory_kits.h"

namespace qv::lv2 {

namespace {

// "Delay ping-pong" -> "delay_ping_pong".
std::string symbolOf(const std::string& name, char separator) {
    std::string symbol;
    for (const char c : name) {
        // The casts matter because the character functions are undefined for a negative char.
        // Other characters become one separator per run and none at the start: "(A) + B" gives
        // "a_b".
        if (std::isalnum(static_cast<unsigned char>(c))) symbol += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        else if (!symbol.empty() && symbol.back() != separator) symbol += separator;
    }
    while (!symbol.empty() && symbol.back() == separator) symbol.pop_back();
    return symbol;
}

}  // namespace

PortForm portForm(int index) {
    const SoundField& field = paramField(index);
    PortForm form{&field, 1.0f, false, false};
    // Percent fields are shown times 100, so a stored 0.25 reads 25 on the port.
    if (std::strcmp(field.unit, "%") == 0) form.scale = 100.0f;
    form.toggle = field.steps == 1 && field.min == 0 && field.max == 1;
    // Steps count the intervals between values. One step from 0 to 1 is a toggle, one step between
    // other ends is enumerated, and zero steps is continuous.
    form.enumerated = field.steps > 1 || (field.steps == 1 && !form.toggle);
    return form;
}

float portValueOf(int index, float realValue) { return realValue * portForm(index).scale; }

float realValueOf(int index, float portValue) {
    if (std::isnan(portValue)) return portValue;
    const PortForm form = portForm(index);
    const SoundField& field = *form.field;
    // The limits are in real units, so the scale comes off before the clamp: 150 on a percent port
    // with maximum 1 becomes 1.5, then 1.
    float value = std::clamp(portValue / form.scale, field.min, field.max);
    if (field.steps != 0) {
        const float span = field.max - field.min;
        // Snaps to the nearest step: with -1..1 in 4 steps, 0.3 gives 2.6, rounds to 3 and returns
        // as 0.5.
        const float step = std::round((value - field.min) * static_cast<float>(field.steps) / span);
        value = step * span / static_cast<float>(field.steps) + field.min;
    }
    return value;
}

std::string paramSymbol(int index) {
    if (index >= kFirstPadParam && index < kAggroParam) {
        const int pad = (index - kFirstPadParam) / kParamsPerPad;
        // Banks are letters and pads count from 1, so pad 0 is "a1" and pad kPadsPerBank is "b1".
        // The prefix keeps the same field distinct across pads, as LV2 symbols must be unique
        // within a plugin.
        const std::string padName = std::string(1, static_cast<char>('a' + pad / kPadsPerBank)) + std::to_string(pad % kPadsPerBank + 1);
        return "pad_" + padName + "_" + symbolOf(paramField(index).name, '_');
    }
    if (index == kFxParam) return "fx_state";
    return symbolOf(paramName(index), '_');
}

std::string outputSymbol(int pair, int side) { return outputGroupSymbol(pair) + (side == 0 ? "_l" : "_r"); }

std::string outputName(int pair, int side) { return outputGroupName(pair) + (side == 0 ? " L" : " R"); }

std::string outputGroupUri(int pair) { return std::string(kPluginUri) + "#" + outputGroupSymbol(pair); }

std::string outputGroupSymbol(int pair) { return pair == 0 ? "main" : "out" + std::to_string(pair); }

std::string outputGroupName(int pair) { return pair == 0 ? "Main" : "Out " + std::to_string(pair); }

std::string presetUri(int kit) {
    // A number outside the factory kits takes the nearest end, so -1 gives the first kit's URI.
    const int index = std::clamp(kit, 0, kFactoryKitCount - 1);
    return kPresetUriPrefix + symbolOf(kFactoryKits[index].name, '-');
}

}  // namespace qv::lv2
