// The cymbal's bank of 384 decaying partials, drawn as Hann lobes into spectra and overlap-added.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dsp/fft.h"
#include "dsp/rng.h"

namespace qv {

// The sample rates voices run at; anything else (or not a number) is brought into this range.
constexpr float kMinSampleRate = 1000;
constexpr float kMaxSampleRate = 768000;
inline float validSampleRate(float rate) {
    if (!(rate == rate)) return 44100;
    return rate < kMinSampleRate ? kMinSampleRate : (rate > kMaxSampleRate ? kMaxSampleRate : rate);
}

class CymbalBank {
public:
    static constexpr int kPartials = 384;
    static constexpr int kModulators = 8;
    static constexpr int kLobeTaps = 8;  // bins k - 3 .. k + 4 around a partial's bin k

    // One partial; amplitudes, wash and jitter fall by their factors once per frame.
    struct P {
        float a, da;    // amplitude and its per-frame factor
        float w, dw;    // wash (held-back share that blooms as it decays) and its factor
        float c, s;     // phasor: the partial's phase at the frame centre
        float cr, sr;   // per-frame rotation of the phasor
        float j, dj;    // phase-jitter depth in radians and its factor
        int32_t k;      // bin
        int32_t q;      // fraction of a bin in 1/32 steps, 0..32
    };

    CymbalBank() = default;
    CymbalBank(const CymbalBank&) = delete;
    CymbalBank& operator=(const CymbalBank&) = delete;
    CymbalBank(CymbalBank&&) = default;
    CymbalBank& operator=(CymbalBank&&) = default;

    // Host or main thread (the engine's sample-rate change): picks the frame size, takes the
    // shared transform and lobe table, and allocates the zeroed spectrum, output and partials.
    // The rate is brought into kMinSampleRate..kMaxSampleRate.
    void prepare(float rate);
    bool prepared() const { return fft != nullptr; }

    // Audio thread (note start), allocation-free: a new hit. tune in Hz, decay in seconds,
    // tone, wash, edge, brightness, velocity and vary 0..1. seed fixes the partials'
    // frequencies and their level and decay spread; rng (the voice's generator) gives the
    // start phases, the vary factor and the modulator phases, and keeps its last state.
    void start(float tune, float decay, float tone, float wash, float edge, float brightness, float velocity, float vary,
               uint32_t seed, Rng& rng);

    // Audio thread: computes one frame and overlap-adds it; shifts the output by one hop.
    void next();

    // Audio thread: the next output sample, computing a new frame when the hop is used up.
    float sample() {
        if (readIndex >= hop) {
            next();
            readIndex = 0;
        }
        return out[static_cast<std::size_t>(readIndex++)];
    }

    uint32_t lcg = 12345;  // phase-jitter generator; runs on across hits
    float sampleRate = 44100;
    float depth = 0;  // level modulation depth
    float modPhase[kModulators] = {};
    float modStep[kModulators] = {};
    int32_t frameSize = 1024;
    int32_t hop = 512;
    int32_t readIndex = 0;
    const Fft* fft = nullptr;
    std::vector<float> re, im, out;
    std::vector<P> partials;

private:
    const float* lobe_ = nullptr;
};

}  // namespace qv
