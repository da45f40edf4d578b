// The kit data model: kits, pads, layers and FX states, and the field tables that describe every setting.
#pragma once

#include <atomic>
#include <cstdint>

namespace qv {

constexpr int kPadCount = 64;
constexpr int kPadsPerBank = 16;
constexpr int kLayerCount = 4;
constexpr int kMasterFieldCount = 16;
constexpr int kPadFieldCount = 23;
constexpr int kSoundFieldCount = 24;
constexpr int kFxStateCount = 4;
constexpr int kSnapshotSize = 142;
constexpr int kModelCount = 11;
constexpr int kFactoryKitCount = 23;

// One row of a field table: how a setting is named, bounded, curved, stepped and shown.
struct SoundField {
    const char* name;
    float min;
    float max;
    bool log;       // the knob travels exponentially from min to max
    int32_t steps;  // 0: continuous; otherwise min + k * (max - min) / steps, k = 0..steps
    const char* unit;
};

// Field numbers of the master settings (rows of kMasterFields).
struct MasterField {
    enum : int {
        Volume, ReverbSize, ReverbDecay, ReverbTone, ReverbLevel, DelayTime, DelayFeedback, DelayTone,
        DelayLevel, DelayPingPong, Compressor, CompPunch, Tape, Glue, Limiter, Velocity
    };
};

// Field numbers of a pad's effect settings (rows of kPadFields).
struct PadField {
    enum : int {
        Level, Pan, Tune, Decay, Filter, Cutoff, Reso, Grit, GritAmount, Punch, Sustain, Low, Mid,
        MidFreq, High, Reverb, Delay, Output, Choke, Note, Mute, Solo, Width
    };
};

// Field numbers of one layer's synthesis settings (rows of kSoundFields).
struct LayerField {
    enum : int {
        Model, Tune, Decay, Tone, Snap, Body, Noise, Drive, Pitch, PitchTime, Char, Spread, NoiseDecay,
        NoiseType, NoiseReso, Attack, VelLevel, VelTone, Vary, Level, VelLow, VelHigh, Pan, On
    };
};

extern const SoundField kMasterFields[kMasterFieldCount];
extern const SoundField kPadFields[kPadFieldCount];
extern const SoundField kSoundFields[kSoundFieldCount];
extern const SoundField kAggroField;
extern const SoundField kFxField;
extern const float kMasterDefaults[kMasterFieldCount];
// The six pad fields the host sees per pad: Level, Pan, Tune, Decay, Cutoff, Reverb.
extern const int kPadParamField[6];

extern const char* const kModelNames[kModelCount];
extern const char* const kCharNames[kModelCount];
extern const char* const kSpreadNames[kModelCount];
extern const char* const kFilterNames[4];
extern const char* const kGritNames[3];
extern const char* const kNoiseModeNames[4];
extern const char* const kDelayTimes[8];
extern const char* const kFxNames[kFxStateCount];

// A fixed-size block of float settings addressed by field number.
template <int N>
struct FieldValues {
    float values[N];
    float& operator[](int field) { return values[field]; }
    const float& operator[](int field) const { return values[field]; }
    static constexpr int size() { return N; }
};

// One layer: a synthesis voice's 24 settings; defaults are the layer defaults (On = 1).
struct Sound : FieldValues<kSoundFieldCount> {
    Sound();
};

// A pad's 23 effect settings; defaults from the pad field table (Note 0).
struct PadFx : FieldValues<kPadFieldCount> {
    PadFx();
};

// One stored FX state: masters 1..13 at [0..12], pad p's sends at [13 + 2p] (reverb) and
// [14 + 2p] (delay), and at [141] the output level trim in dB while the state is current.
struct FxSnapshot : FieldValues<kSnapshotSize> {
    static constexpr int kTrim = 141;
    static constexpr int reverbSend(int pad) { return 13 + 2 * pad; }
    static constexpr int delaySend(int pad) { return 14 + 2 * pad; }
    FxSnapshot();
};

struct Pad {
    char name[24];  // zero-terminated; empty means unnamed
    PadFx fx;
    Sound layers[kLayerCount];
    Pad();
    // In use when named or when any layer is on.
    bool inUse() const;
};

struct Kit {
    char name[32];
    int32_t kind;  // 0 drum kit, 1 percussion kit, 2 anything else
    Pad pads[kPadCount];
    float master[kMasterFieldCount];
    float aggro;
    FxSnapshot fxStates[kFxStateCount];
    float fx;  // current FX state, read through fxState()

    // The empty kit: named "Empty", every layer off, pad p on note 60 + p, FX states derived.
    Kit();

    // The current FX state: lroundf(fx) clamped to 0..3.
    int fxState() const;
    // The live FX settings as a snapshot (trim 0).
    FxSnapshot liveFx() const;
    // Loads the FX settings of a snapshot into the live masters 1..13 and sends.
    void applyFx(const FxSnapshot& state);
    // Builds the four FX states from the live settings and selects Mix.
    void deriveFx();
    // Bit p set when pad p is in use.
    uint64_t padMask() const;
    void setName(const char* text);
};

// Copies a zero-terminated text into a fixed field, cutting it to fit and terminating it.
void copyName(char* destination, int capacity, const char* text);

// One 32-bit field written by one thread while another reads it: relaxed atomic access.
inline float loadRelaxed(const float& value) {
    return std::atomic_ref<float>(const_cast<float&>(value)).load(std::memory_order_relaxed);
}
inline void storeRelaxed(float& value, float v) {
    std::atomic_ref<float>(value).store(v, std::memory_order_relaxed);
}
// A copy of a block of settings taken with relaxed loads, for the audio thread.
template <class Values>
Values loadRelaxed(const Values& source) {
    Values copy;
    for (int i = 0; i < Values::size(); ++i) copy[i] = loadRelaxed(source[i]);
    return copy;
}
// A block of settings stored with relaxed stores, into memory that other threads read lock-free.
template <class Values>
void storeRelaxed(Values& destination, const Values& source) {
    for (int i = 0; i < Values::size(); ++i) storeRelaxed(destination[i], loadRelaxed(source[i]));
}

// Any thread, under the engine lock when either kit is the live one: copies a whole kit one
// relaxed 32-bit access per setting, because single settings of the live kit are edited
// lock-free while it is replaced or copied out (names and kind are only written under the lock).
void copyKitShared(Kit& to, const Kit& from);

}  // namespace qv
