// The LV2 instrument's URIs and port layout, and the conversion between control ports and field values.
#pragma once

#include <cstdint>
#include <string>

#include "kit/kit.h"
#include "kit/params.h"

namespace qv::lv2 {

inline constexpr char kPluginUri[] = "urn:quorvanta:drums";
inline constexpr char kUiUri[] = "urn:quorvanta:drums#ui";
inline constexpr char kStateKeyUri[] = "urn:quorvanta:drums#state";
inline constexpr char kPresetUriPrefix[] = "urn:quorvanta:drums:preset:";
inline constexpr char kBundleName[] = "quorvanta.lv2";
inline constexpr char kPluginBinary[] = "quorvanta.so";
inline constexpr char kUiBinary[] = "quorvanta_ui.so";

inline constexpr int kOutputPairs = 17;  // the main pair, then the 16 extra outputs

// Port indexes, in the order the Turtle declares them.
inline constexpr uint32_t kEventsPort = 0;     // atom input: MIDI and time:Position
inline constexpr uint32_t kNotifyPort = 1;     // atom output: state:StateChanged for the host
inline constexpr uint32_t kFirstAudioPort = 2; // 34 outputs: left and right of each pair
inline constexpr uint32_t kLatencyPort = kFirstAudioPort + 2 * kOutputPairs;
inline constexpr uint32_t kFirstParamPort = kLatencyPort + 1;  // one control input per host parameter
inline constexpr uint32_t kPortCount = kFirstParamPort + kParamCount;

constexpr uint32_t paramPort(int index) { return kFirstParamPort + static_cast<uint32_t>(index); }
constexpr bool isParamPort(uint32_t port) { return port >= kFirstParamPort && port < kPortCount; }
constexpr int paramOfPort(uint32_t port) { return static_cast<int>(port - kFirstParamPort); }

// Everything below is pure and may be called from any thread, the audio thread included.

// How a parameter appears as a control port: a percent field runs 0..100 on the port so that
// hosts show the same number the panel does; every other field carries its real value.
struct PortForm {
    const SoundField* field;
    float scale;     // port value = real value x scale
    bool toggle;     // a two-step field: on or off
    bool enumerated; // a many-step field: a list of named values
};

PortForm portForm(int index);
// The port value that shows a field value, and the field value a port value asks for
// (clamped to the row, stepped where the row has steps); NaN asks for nothing.
float portValueOf(int index, float realValue);
float realValueOf(int index, float portValue);

// Port symbols and names: "pad_b3_tune" / "Pad B3 Tune"; outputs "main_l", "out3_r".
std::string paramSymbol(int index);
std::string outputSymbol(int pair, int side);
std::string outputName(int pair, int side);
std::string outputGroupUri(int pair);
std::string outputGroupSymbol(int pair);
std::string outputGroupName(int pair);
// The preset of factory kit `kit` (0..22): its URI and its label.
std::string presetUri(int kit);

}  // namespace qv::lv2
