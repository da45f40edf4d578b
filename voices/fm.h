// The FM model: a sine carrier phase-modulated by a sine at a Spread-set ratio, its index decaying.
#pragma once

#include <algorithm>

#include "voices/body.h"

namespace qv {

// A note whose sidebands would reach past half the rate runs at 2, 4 or 8 times the rate and is
// brought down through half-band filters; the factor is fixed at the note's start.
struct FmBody : BodyDefaults {
    float carrier, modulator, incC = 0, incM = 0;
    float ratio, depthScale, scale;
    double tau;
    float depthEnv = 0, depthStep;
    Oversampler& sampler;
    int factor;
    float wave[body::kRunLength];

    static float ratioOf(const Sound& sound) { return 0.5f * std::exp2(4 * sound[LayerField::Spread]); }
    // Modulation index up to 9 radians, less for dull hits, falling with the decay.
    static float indexOf(const Note& note) {
        return 9 * note.sound[LayerField::Char] * (0.6f * note.brightness + 0.4f);
    }
    // Carson's rule: the band 2 (index + 1) x modulator holds nearly all of the energy. It is
    // taken whole above the carrier at its highest (the start of the pitch sweep), so the
    // sidebands beyond it are 55 dB down even at small indexes.
    static double tonalTop(const BodyState&, const Note& note) {
        const double carrierHz = note.sound[LayerField::Tune] * std::max(1.0f, note.pitchMul);
        return carrierHz + 2 * (indexOf(note) + 1.0) * carrierHz * ratioOf(note.sound);
    }
    static double tauOf(const Sound& sound) { return std::max(0.004, 0.3 * sound[LayerField::Decay]); }
    static bool start(BodyState& s, const Note& note, Strike&) {
        s.fmSampler.setFactor(body::oversampling(tonalTop(s, note), note.sampleRate, 0.5));
        s.fmDepthStep = static_cast<float>(std::exp(-(1.0 / note.sampleRate) / tauOf(note.sound)));
        return true;
    }

    FmBody(BodyState& s, const Note& note, const Block&)
        : carrier(s.phase[0]), modulator(s.phase[1]), ratio(ratioOf(note.sound)), depthScale(indexOf(note)),
          scale(0.85f * note.sound[LayerField::Body]), tau(tauOf(note.sound)), depthStep(s.fmDepthStep),
          sampler(s.fmSampler), factor(s.fmSampler.factor()) {}
    void retune(const BodyState& s, double f, double dt, double t0, bool update) {
        incC = body::frac(f * dt / factor);
        incM = body::frac(f * ratio * dt / factor);
        depthEnv = update ? flushTiny(static_cast<float>(std::exp(-t0 / tau))) : s.fmDepth;
    }
    // The modulated carrier of the next samples, in a loop of its own.
    // The phases and index step first, then both sines over the whole run at once.
    template <int kLanes = 4>
    void run(int count) {
        constexpr int kFine = body::kRunLength * Oversampler::kMaxFactor;
        float carriers[kFine], sines[kFine], depths[kFine];
        const int fine = count * factor;
        for (int i = 0; i < count; ++i) {
            const float depth = nextDepth();
            for (int j = 0; j < factor; ++j) {
                const int at = i * factor + j;
                carrier += incC;
                if (carrier >= 1) carrier -= 1;
                modulator += incM;
                if (modulator >= 1) modulator -= 1;
                carriers[at] = carrier;
                sines[at] = modulator;
                depths[at] = depth;
            }
        }
        body::sinTurns<kLanes>(sines, fine);
        for (int k = 0; k < fine; ++k) carriers[k] += depths[k] * sines[k] * (1 / kTwoPiF);
        if (factor == 1) {
            body::sinTurns<kLanes>(carriers, count);
            std::copy(carriers, carriers + count, wave);
        } else {
            body::sinTurns<kLanes>(carriers, fine);
            sampler.decimate(carriers, count, wave);
        }
    }
    float sample(int i, const RunInputs& in) const { return wave[i] * in.bodyEnv[i] * scale; }
    float nextDepth() {
        const float depth = depthScale * depthEnv;
        depthEnv = flushTiny(depthEnv * depthStep);
        return depth;
    }
    void store(BodyState& s) const {
        s.phase[0] = carrier;
        s.phase[1] = modulator;
        s.fmDepth = depthEnv;
    }
};

}  // namespace qv
