// One drum voice: note start and per-sample synthesis of the eleven models with noise, click and drive.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>

#include "dsp/fast_tanh.h"
#include "dsp/rng.h"
#include "dsp/svf.h"
#include "kit/kit.h"
#include "voices/cymbal_bank.h"

namespace qv {

// The synthesis models, the values of a layer's Model field.
struct Model {
    enum : int { Analog, Fm, Metal, Pair, Membrane, Plate, Bar, Bell, Tube, String, Cymbal };
};

// The noise part's filter outputs, the values of a layer's Noise type field.
struct NoiseMode {
    enum : int { Low, Band, High, Clap };
};

// One two-pole resonator of the modal and tube models: y = a1 y1 - a2 y2 + input.
struct Resonator {
    float a1 = 0, a2 = 0;
    float y1 = 0, y2 = 0;
    float amplitude = 0;
    float ratio = 1;        // frequency as a multiple of the voice's pitch
    float r = 0;            // pole radius: the per-sample decay factor
    float w = 0;            // angle in radians per sample
    float normaliser = 1;   // tube: scales noise input to unit output power
};

// Soft clipping with make-up gain: tanh(x g) / tanh(g) x (1 + 0.5 amount), g = 1 + 14 amount^2,
// so a full-scale input leaves at 1 + 0.5 amount.
struct Drive {
    float gain = 1;
    float makeup = 1;
    Drive() = default;  // no drive: leaves the signal as it is
    explicit Drive(float amount)
        : gain(1 + 14 * amount * amount), makeup((1 + 0.5f * amount) / std::tanh(1 + 14 * amount * amount)) {}
    float operator()(float x) const { return fastTanh(x * gain) * makeup; }
};

class Voice {
public:
    static constexpr int kMaxModes = 12;
    static constexpr int kTubeHarmonics = 6;
    static constexpr int kStringLength = 4096;   // string delay line, a power of two
    static constexpr float kMinPeriod = 2;       // string period limits in samples
    static constexpr float kMaxPeriod = 4092;
    static constexpr int kControlPeriod = 16;    // samples between pitch-sweep updates
    static constexpr float kAttackThreshold = 0.0005f;  // shorter attacks start at full level
    static constexpr float kSilence = 0.00003f;  // a block peak below this counts as silent
    static constexpr float kSilentTime = 0.04f;  // seconds of silence that end a voice
    static constexpr float kReleaseEnd = 0.0001f;
    static constexpr float kMaxAutoReleaseAttack = 0.1f;  // longer attacks ignore note-offs

    Voice() = default;
    Voice(const Voice&) = delete;
    Voice& operator=(const Voice&) = delete;
    Voice(Voice&&) = default;
    Voice& operator=(Voice&&) = default;

    // Host or main thread (the engine's sample-rate change, under its lock): stores the rate
    // (brought into kMinSampleRate..kMaxSampleRate), allocates the zeroed string line and
    // prepares the cymbal bank. The voice is left silent.
    void prepare(float rate);

    // Audio thread, allocation-free: starts playing one layer. sound is the layer after the
    // pad and Aggro adjustments; velocity 0..1 after the velocity curve; serial seeds the
    // voice's randomness. A voice that was never prepared cannot start the String and Cymbal
    // models and stays silent for them.
    void start(const Sound& sound, float velocity, int pad, int layer, uint32_t serial, uint64_t startIndex);

    // Audio thread, allocation-free: adds n samples into out (never clears it). Returns
    // whether the voice is still active; a voice that ends mid-block leaves the rest untouched.
    bool render(float* out, int n);

    // Audio thread: starts the release that note-offs and automatic releases use. Voices
    // already releasing, voices with an attack above 0.1 s and inactive voices are left alone;
    // returns whether a release started.
    bool startRelease();

    // Audio thread: resonator set-up of the modal models (Membrane, Plate, Bar, Bell) and of
    // the Tube, and the Tube's retuning to pitchMul. Called by start and by rendering.
    void setModes();
    void setTube();
    void moveTube();

    // Release time in seconds for the current settings.
    float releaseTime() const;

    int32_t pad = -1;
    int32_t layer = 0;
    bool active = false;
    bool held = false;
    uint64_t startIndex = 0;
    float level = 0;
    float releaseEnv = 1;
    float releaseCoef = 1;
    int32_t length = 0;
    Sound sound;
    int32_t model = 0;
    int32_t noiseType = 0;
    int32_t modeCount = 0;
    int32_t updateCountdown = 0;
    int32_t stringWrite = 0;
    uint64_t position = 0;
    float sampleRate = 44100;
    float gain = 0;
    float brightness = 0;
    float bodyEnv = 1;
    float noiseEnv = 1;
    float clickEnv = 1;
    float pitchMul = 1;
    float chokeGain = 1;
    float chokeRate = 0;
    float peak = 0;
    float stringDelay = kMinPeriod;
    float stringLowpass = 0;
    int32_t silentSamples = 0;
    float phase[2] = {};
    float metalPhase[6] = {};
    Resonator modes[kMaxModes];
    Svf noiseFilter, clickFilter, bodyFilterA, bodyFilterB;
    Rng random;
    std::unique_ptr<float[]> stringBuffer;
    CymbalBank cymbal;

    // Frequency multiples of the Metal model's six square oscillators, fixed at start.
    float metalRatio[6] = {};

private:
    template <class Body>
    bool renderWith(float* out, int n);
    void controlUpdate(double t);
    void retuneModes(float pitch, bool scaleBySine);
    void startString();
};

// Modal ratios of the Membrane, Plate, Bar and Bell models (partials of a struck circular
// membrane, a square plate, a free bar and a church bell, as multiples of the fundamental).
extern const float kRatios[4][Voice::kMaxModes];

}  // namespace qv
