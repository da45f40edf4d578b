// Field tables, name tables and the defaults of kits, pads, layers and FX states.
#include "kit/kit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qv {

// Defines the range, curve and default of the kit's settings, and moves effect settings between
// the live kit and its four stored FX states. Constructors copy the default tables into value
// arrays position by position, so a row, its default and its field number have to keep the same
// place. Data flows from the live masters and sends through liveFx into deriveFx, which fills the
// stored states; applyFx carries one back. All three rely on snapshot slot i holding master i + 1.
// Settings another thread may touch go through the relaxed accessors, while names and kind are
// plain memory.
const SoundField kMasterFields[kMasterFieldCount] = {
    {"Volume", -60, 6, false, 0, "dB"},
    {"Reverb size", 0, 1, false, 0, "%"},
    {"Reverb decay", 0.2f, 10, true, 0, "s"},
    {"Reverb tone", 0, 1, false, 0, "%"},
    {"Reverb level", 0, 1, false, 0, "%"},
    {"Delay time", 0, 7, false, 7, ""},
    {"Delay feedback", 0, 0.95f, false, 0, "%"},
    {"Delay tone", 0, 1, false, 0, "%"},
    {"Delay level", 0, 1, false, 0, "%"},
    {"Delay ping-pong", 0, 1, false, 1, ""},
    {"Compressor", 0, 1, false, 0, "%"},
    {"Comp punch", 0, 1, false, 0, "%"},
    {"Tape", 0, 1, false, 0, "%"},
    {"Glue", 0, 1, false, 0, "%"},
    {"Limiter", 0, 1, false, 1, ""},
    {"Velocity", 0, 1, false, 0, "%"},
};

// Values are real units, not knob positions: 1.6 is a reverb decay in seconds, and the delay time
// 2 is an index that selects "1/8" in kDelayTimes.
const float kMasterDefaults[kMasterFieldCount] = {
    0, 0.45f, 1.6f, 0.5f, 1, 2, 0.35f, 0.5f, 1, 1, 0, 0.5f, 0, 0, 1, 1,
};

// A row marked log needs a minimum above 0, because the knob mapping divides by it and takes a
// logarithm of the ratio.
const SoundField kPadFields[kPadFieldCount] = {
    {"Level", -60, 12, false, 0, "dB"},
    {"Pan", -1, 1, false, 0, ""},
    {"Tune", -24, 24, false, 0, "st"},
    {"Decay", 0.25f, 4, true, 0, "x"},
    {"Filter", 0, 3, false, 3, ""},
    {"Cutoff", 20, 20000, true, 0, "Hz"},
    {"Reso", 0, 1, false, 0, "%"},
    {"Grit", 0, 2, false, 2, ""},
    {"Grit amount", 0, 1, false, 0, "%"},
    {"Punch", -1, 1, false, 0, ""},
    {"Sustain", -1, 1, false, 0, ""},
    {"Low", -15, 15, false, 0, "dB"},
    {"Mid", -15, 15, false, 0, "dB"},
    {"Mid freq", 100, 10000, true, 0, "Hz"},
    {"High", -15, 15, false, 0, "dB"},
    {"Reverb", 0, 1, false, 0, "%"},
    {"Delay", 0, 1, false, 0, "%"},
    {"Output", 0, 16, false, 16, ""},
    {"Choke", 0, 8, false, 8, ""},
    {"Note", 0, 127, false, 127, ""},
    {"Mute", 0, 1, false, 1, ""},
    {"Solo", 0, 1, false, 1, ""},
    {"Width", 0, 1, false, 0, "%"},
};

// Defaults of a pad's effect fields, row by row (Note 0; the kit puts pad p on 60 + p).
static const float kPadDefaults[kPadFieldCount] = {
    0, 0, 0, 1, 0, 18000, 0.1f, 0, 0, 0, 0, 0, 0, 1000, 0, 0, 0, 0, 0, 0, 0, 0, 1,
};

// A stepped row whose step count equals max - min yields whole numbers, which is how Model lands
// on 0..10. Adding a model means raising both its max and its steps along with kModelCount.
const SoundField kSoundFields[kSoundFieldCount] = {
    {"Model", 0, 10, false, 10, ""},
    {"Tune", 20, 8000, true, 0, "Hz"},
    {"Decay", 0.01f, 12, true, 0, "s"},
    {"Tone", 0, 1, false, 0, "%"},
    {"Snap", 0, 1, false, 0, "%"},
    {"Body", 0, 1, false, 0, "%"},
    {"Noise", 0, 1, false, 0, "%"},
    {"Drive", 0, 1, false, 0, "%"},
    {"Pitch", 0, 48, false, 0, "st"},
    {"Pitch time", 0.002f, 1, true, 0, "s"},
    {"Char", 0, 1, false, 0, "%"},
    {"Spread", 0, 1, false, 0, "%"},
    {"Noise decay", 0.005f, 4, true, 0, "s"},
    {"Noise type", 0, 3, false, 3, ""},
    {"Noise reso", 0, 1, false, 0, "%"},
    {"Attack", 0, 4, false, 0, "s"},
    {"Vel level", 0, 1, false, 0, "%"},
    {"Vel tone", 0, 1, false, 0, "%"},
    {"Vary", 0, 1, false, 0, "%"},
    {"Level", 0, 2, false, 0, ""},
    {"Vel low", 0, 1, false, 0, ""},
    {"Vel high", 0, 1, false, 0, ""},
    {"Pan", -1, 1, false, 0, ""},
    {"On", 0, 1, false, 1, ""},
};

// Defaults of every layer, row by row.
static const float kSoundDefaults[kSoundFieldCount] = {
    0, 55, 0.4f, 0.5f, 0.3f, 1, 0, 0, 24, 0.04f, 0.5f, 0.5f, 0.15f, 1, 0.2f, 0, 0.7f, 0.5f, 0.2f, 1, 0, 1, 0, 1,
};

const SoundField kAggroField = {"Aggro", 0, 1, false, 0, "%"};
const SoundField kFxField = {"FX", 0, 3, false, 3, ""};
// The order here fixes the host parameter numbers: slot s of pad p is parameter 16 + 6p + s, so
// pad 0's Pan is 17. Reordering the entries would make existing numbers address other settings.
const int kPadParamField[6] = {PadField::Level, PadField::Pan,    PadField::Tune,
                               PadField::Decay, PadField::Cutoff, PadField::Reverb};

// This table and the two after it are parallel, indexed by model number: model 1 is "FM", with its
// Char knob called "FM depth" and its Spread knob "FM ratio".
const char* const kModelNames[kModelCount] = {"Analog", "FM",  "Metal", "Pair", "Membrane", "Plate",
                                              "Bar",    "Bell", "Tube", "String", "Cymbal"};
const char* const kCharNames[kModelCount] = {"Shape",    "FM depth", "Ring",     "Shape",  "Material", "Material",
                                             "Material", "Material", "Breath",   "Damping", "Wash"};
const char* const kSpreadNames[kModelCount] = {"Bend",     "FM ratio", "Spread",   "Interval", "Position", "Position",
                                               "Position", "Position", "Overblow", "Pick",     "Edge"};
const char* const kFilterNames[4] = {"Off", "Low pass", "Band pass", "High pass"};
const char* const kGritNames[3] = {"Drive", "Crush", "Fold"};
const char* const kNoiseModeNames[4] = {"Low", "Band", "High", "Clap"};
const char* const kDelayTimes[8] = {"1/16", "1/8 T", "1/8", "1/8 D", "1/4 T", "1/4", "1/4 D", "1/2"};
const char* const kFxNames[kFxStateCount] = {"Dry", "Room", "Mix", "Big"};

Sound::Sound() { std::copy(std::begin(kSoundDefaults), std::end(kSoundDefaults), values); }

PadFx::PadFx() { std::copy(std::begin(kPadDefaults), std::end(kPadDefaults), values); }

FxSnapshot::FxSnapshot() { std::fill(std::begin(values), std::end(values), 0.0f); }

// The layers start switched on through Sound's defaults, so a bare Pad counts as in use until its
// On fields are cleared, as Kit's constructor does.
Pad::Pad() : name{} {}

// A name alone is enough, even with every layer off.
bool Pad::inUse() const {
    if (name[0] != 0) return true;
    for (const Sound& layer : layers)
        if (loadRelaxed(layer[LayerField::On]) > 0.5f) return true;
    return false;
}

// Capacity must be at least 1, as one byte is kept for the terminator: a 24-byte field holds up to
// 23 characters. Null text gives an empty name. The tail is zeroed in full, so no bytes of a
// longer earlier name remain.
void copyName(char* destination, int capacity, const char* text) {
    int length = 0;
    if (text != nullptr)
        while (length < capacity - 1 && text[length] != 0) ++length;
    if (length > 0) std::memcpy(destination, text, static_cast<size_t>(length));
    std::memset(destination + length, 0, static_cast<size_t>(capacity - length));
}

Kit::Kit() : name{}, kind(2), aggro(0.5f), fx(2) {
    copyName(name, sizeof name, "Empty");
    std::copy(std::begin(kMasterDefaults), std::end(kMasterDefaults), master);
    for (int p = 0; p < kPadCount; ++p) {
        pads[p].fx[PadField::Note] = static_cast<float>(60 + p);
        for (Sound& layer : pads[p].layers) layer[LayerField::On] = 0;
    }
    // Has to come after the layers are switched off, because deriveFx asks inUse; with layers
    // still on, all 64 empty pads would receive the minimum sends of Room and Big.
    deriveFx();
}

void Kit::setName(const char* text) { copyName(name, sizeof name, text); }

// Atomicity is per setting, not per kit: a lock-free reader running meanwhile can see some
// settings of the old kit beside some of the new one.
void copyKitShared(Kit& to, const Kit& from) {
    std::memcpy(to.name, from.name, sizeof to.name);
    to.kind = from.kind;
    for (int p = 0; p < kPadCount; ++p) {
        std::memcpy(to.pads[p].name, from.pads[p].name, sizeof to.pads[p].name);
        storeRelaxed(to.pads[p].fx, from.pads[p].fx);
        for (int l = 0; l < kLayerCount; ++l) storeRelaxed(to.pads[p].layers[l], from.pads[p].layers[l]);
    }
    for (int i = 0; i < kMasterFieldCount; ++i) storeRelaxed(to.master[i], loadRelaxed(from.master[i]));
    storeRelaxed(to.aggro, loadRelaxed(from.aggro));
    for (int s = 0; s < kFxStateCount; ++s) storeRelaxed(to.fxStates[s], from.fxStates[s]);
    storeRelaxed(to.fx, loadRelaxed(from.fx));
}

int Kit::fxState() const {
    // A stored 1.6 selects state 2, and the clamp keeps the result a valid index into fxStates.
    long state = std::lroundf(loadRelaxed(fx));
    return static_cast<int>(std::clamp(state, 0L, 3L));
}

FxSnapshot Kit::liveFx() const {
    FxSnapshot snapshot;
    // Masters 1..13 run from Reverb size to Glue. Volume, Limiter and Velocity stay outside the
    // snapshot, so switching FX states leaves them alone.
    for (int i = 0; i < 13; ++i) snapshot[i] = loadRelaxed(master[i + 1]);
    for (int p = 0; p < kPadCount; ++p) {
        snapshot[FxSnapshot::reverbSend(p)] = loadRelaxed(pads[p].fx[PadField::Reverb]);
        snapshot[FxSnapshot::delaySend(p)] = loadRelaxed(pads[p].fx[PadField::Delay]);
    }
    return snapshot;
}

// The inverse of liveFx. It changes neither fx nor anything for the state's trim, so selecting the
// state is a separate step for the caller.
void Kit::applyFx(const FxSnapshot& state) {
    for (int i = 0; i < 13; ++i) storeRelaxed(master[i + 1], state[i]);
    for (int p = 0; p < kPadCount; ++p) {
        storeRelaxed(pads[p].fx[PadField::Reverb], state[FxSnapshot::reverbSend(p)]);
        storeRelaxed(pads[p].fx[PadField::Delay], state[FxSnapshot::delaySend(p)]);
    }
}

uint64_t Kit::padMask() const {
    uint64_t mask = 0;
    // The one must be 64 bits wide, since shifting a plain int by 32 or more is undefined and pads
    // go up to 63.
    for (int p = 0; p < kPadCount; ++p)
        if (pads[p].inUse()) mask |= uint64_t{1} << p;
    return mask;
}

// Overwrites all four stored states, starting each from one copy of the live settings and leaving
// the live masters and sends as they are. It writes with plain stores, so no other thread may be
// using the kit meanwhile.
void Kit::deriveFx() {
    // Snapshot indexes of the masters (master field m sits at m - 1).
    constexpr int size = MasterField::ReverbSize - 1, decay = MasterField::ReverbDecay - 1,
                  reverbLevel = MasterField::ReverbLevel - 1, delayLevel = MasterField::DelayLevel - 1,
                  compressor = MasterField::Compressor - 1, tape = MasterField::Tape - 1,
                  glue = MasterField::Glue - 1;
    const FxSnapshot live = liveFx();

    FxSnapshot& dry = fxStates[0];
    dry = live;
    // Only levels, amounts and sends go to zero; reverb size, decay, tones and delay time keep
    // their live values.
    for (int i : {reverbLevel, delayLevel, compressor, tape, glue}) dry[i] = 0;
    for (int p = 0; p < kPadCount; ++p) dry[FxSnapshot::reverbSend(p)] = dry[FxSnapshot::delaySend(p)] = 0;

    FxSnapshot& room = fxStates[1];
    room = live;
    room[size] = 0.3f;
    room[decay] = 0.7f;
    room[reverbLevel] = 1;
    room[delayLevel] = 0;
    room[tape] = 0;
    // A floor rather than a fixed value: live glue 0 becomes 0.15, while 0.4 stays 0.4.
    room[glue] = std::max(0.15f, live[glue]);

    FxSnapshot& mix = fxStates[2];
    mix = live;

    FxSnapshot& big = fxStates[3];
    big = live;
    // Big never shrinks the live sound: the default size 0.45 rises to 0.8 and decay 1.6 to 2.4,
    // but larger live values are kept. Glue is added to instead, and capped at its field maximum
    // of 1.
    big[size] = std::max(0.8f, live[size]);
    big[decay] = std::max(2.4f, live[decay]);
    big[reverbLevel] = 1;
    big[delayLevel] = std::max(0.7f, live[delayLevel]);
    big[glue] = std::min(1.0f, live[glue] + 0.15f);

    for (int p = 0; p < kPadCount; ++p) {
        const bool used = pads[p].inUse();
        const int r = FxSnapshot::reverbSend(p), d = FxSnapshot::delaySend(p);
        // A used pad with a live send of 0.1 gets 0.12 here, since 0.06 is below the floor; a send
        // of 0.5 gives 0.3. Unused pads have no floor, so a zero send stays zero.
        room[r] = std::max(used ? 0.12f : 0.0f, 0.6f * live[r]);
        room[d] = 0;
        big[r] = std::max(used ? 0.28f : 0.0f, live[r]);
        big[d] = std::max(used ? 0.06f : 0.0f, live[d]);
    }
    for (FxSnapshot& state : fxStates) state[FxSnapshot::kTrim] = 0;
    // Mix is the unaltered copy of the live settings, so selecting it matches what the kit already
    // holds.
    fx = 2;
}

}  // namespace qv
