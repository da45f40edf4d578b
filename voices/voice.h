// One drum voice: a layer's note start, envelopes, noise part, click, drive and release around its model.
#pragma once

#include <cmath>
#include <cstdint>

#include "dsp/fast_tanh.h"
#include "dsp/halfband.h"
#include "dsp/rng.h"
#include "dsp/svf.h"
#include "dsp/svf_run.h"
#include "kit/kit.h"
#include "voices/body.h"

namespace qv {

// The noise part's filter outputs, the values of a layer's Noise type field.
struct NoiseMode {
    enum : int { Low, Band, High, Clap };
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

// Any thread: the layer with every value finite and inside the range the synthesis is defined
// for, as a voice plays it.
Sound sanitisedSound(const Sound& layer);

class Voice {
public:
    static constexpr int kMaxModes = BodyState::kMaxModes;
    static constexpr int kStringLength = BodyState::kStringLength;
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
    // A cymbal hit takes `cymbal`, the prepared layout of its layer, where it matches.
    void start(const Sound& sound, float velocity, int pad, int layer, uint32_t serial, uint64_t startIndex,
               const CymbalLayout* cymbal = nullptr);

    // Audio thread, allocation-free: adds n samples into out (never clears it). Returns
    // whether the voice is still active; a voice that ends mid-block (choked, released) leaves
    // the rest untouched. Where a block ends changes nothing of the sound.
    bool render(float* out, int n);

    // Audio thread: the voice's control-rate bookkeeping, which the engine runs on its grid of
    // absolute sample positions (every 64 frames) so that it never follows the host's blocks:
    // the automatic release once its length has passed, the level voice stealing compares (the
    // peak since the last grid point) and the end after 40 ms of silence.
    void gridPoint();

    // Audio thread: starts the release that note-offs and automatic releases use. Voices
    // already releasing, voices with an attack above 0.1 s and inactive voices are left alone;
    // returns whether a release started.
    bool startRelease();

    // Release time in seconds for the current settings.
    float releaseTime() const;

    // Audio thread, engine lock held: the engine's controls of a playing voice.
    // Marks the voice as held by a note that has not ended (a note-off releases held voices).
    void setHeld(bool held) { held_ = held; }
    // Starts the choke fade: the voice's gain falls by rate per sample, and the voice ends at 0.
    void choke(float rate) { chokeRate_ = rate; }
    // Starts the release by itself at the first grid point `frames` or more samples on (a hit
    // with a length); 0 never.
    void releaseAfter(int32_t frames) { length_ = frames; }
    // Ends the voice at once.
    void stop() { active_ = false; }

    // Any thread that owns the voice: what the engine asks of it.
    bool active() const { return active_; }
    int pad() const { return pad_; }
    int layer() const { return layer_; }
    uint64_t startIndex() const { return startIndex_; }  // the engine's start count at its start
    bool held() const { return held_; }
    bool releasing() const { return releaseCoef_ < 1; }
    float chokeRate() const { return chokeRate_; }
    float level() const { return level_; }  // the peak between the last two grid points, which voice stealing compares
    const Sound& sound() const { return note_.sound; }  // the layer as it plays (sanitised, varied)
    int model() const { return note_.model; }

private:
    friend struct VoiceProbe;  // tests read and set the state directly (tests/voices/voice_probe.h)

    // The render loop, built once for any x86-64 and once with AVX2 and FMA for processors that
    // have them (fused only where that rounds alike, so both give the same samples).
    template <class Body>
    bool renderWith(float* out, int n);
    template <class Body>
    bool renderWithAvx2(float* out, int n);
    template <class Body, bool kFused>
    bool renderRuns(float* out, int n);
    template <class Body>
    void controlUpdate(uint64_t pos, double dt);  // the update at sample pos of the note

    int32_t pad_ = -1;
    int32_t layer_ = 0;
    bool active_ = false;
    bool held_ = false;
    uint64_t startIndex_ = 0;
    uint64_t position_ = 0;   // samples since the start
    uint64_t tickPosition_ = 0;  // position_ at the last grid point
    int32_t length_ = 0;      // samples until the automatic release; 0 none
    int32_t noiseType_ = 0;
    int32_t updateCountdown_ = 0;
    int32_t silentSamples_ = 0;
    Note note_;
    Block block_{};          // the note's per-sample decay factors
    float clapStep_ = 1;     // the clap tail's per-sample factor
    float runDecay_[2] = {};  // half the body and noise envelopes' fall over a longest run
    float aheadMul_ = 1;      // the pitch multiple of the next control update, once aheadReady_
    double sweepCurve_ = 1;  // the model's pitch-sweep exponent for the note
    bool sweepSettled_ = false;  // the pitch sweep has come to rest at a multiple of exactly 1
    bool aheadReady_ = false;    // (kept in the layout's gaps: where the bodies' state lies stays put)
    float gain_ = 0;
    float level_ = 0;
    float peak_ = 0;
    float bodyEnv_ = 1, noiseEnv_ = 1, clickEnv_ = 1;
    float releaseEnv_ = 1, releaseCoef_ = 1;
    float chokeGain_ = 1, chokeRate_ = 0;
    bool clapTailReady_ = false;  // the clap's tail envelope, carried from block to block
    float clapTail_ = 0;
    Svf noiseFilter_, clickFilter_;
    // The filters over a whole control period, for periods in which they sound on every sample
    // (decided at the period's start): the noise part's output mix and the click's band, the
    // inputs of the period so far, and which of the two take the period at once. In such a
    // period the filter's state stays the period's start state until its last sample.
    SvfRun noiseRun_, clickRun_;
    alignas(32) float noiseIn_[SvfRun::kRun] = {}, clickIn_[SvfRun::kRun] = {};
    bool noisePeriod_ = false, clickPeriod_ = false;
    float clickRunDecay_ = 0;  // half the click envelope's fall over a period
    Oversampler driveSampler_;  // the drive's oversampling, chosen at the start
    bool samplersRan_ = false;  // whether an oversampler may have run since the last grid point
    Rng random_;
    // Draws taken from random_ ahead of their use, 64 at a time (the block draw's fast size), in
    // a ring: the sources take them in the generator's order, from drawRead_ to drawWritten_.
    static constexpr int kDrawRing = 128;
    float draws_[kDrawRing] = {};
    uint32_t drawRead_ = 0, drawWritten_ = 0;
    BodyState body_;
    // The clap's period level and tail start of the next control update, once clapAheadReady_.
    double clapLowAhead_ = 0;
    float clapTailAhead_ = -1;
    bool clapAheadReady_ = false;
    Drive drive_;  // the note's drive, set at its start
};

}  // namespace qv
