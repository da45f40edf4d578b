// The Tube model: a closed pipe's odd-harmonic resonators blown by enveloped noise.
#pragma once

#include "voices/resonator_bank.h"

namespace qv {

struct TubeBody : BodyDefaults {
    static constexpr bool kRamped = false;
    static constexpr bool kNoiseRamped = false;
    static constexpr bool kDraws = true;  // the breath: one draw a sample
    static constexpr int kHarmonics = 6;
    static constexpr int kRatios[kHarmonics] = {1, 3, 5, 7, 9, 11};  // a closed pipe's odd harmonics

    ResonatorBank<8> bank;  // six harmonics and two empty slots
    float breath, level;
    double loadedHz = -1;  // the pitch the bank's coefficients were loaded at (none yet)

    // Audio thread: the harmonics below 0.45 x rate, their shared decay and levels peaking at Spread.
    static bool start(BodyState& s, const Note& note, Strike&);
    // The highest harmonic, at the start of the pitch sweep.
    static double tonalTop(const BodyState& s, const Note& note) {
        return note.sound[LayerField::Tune] * std::max(1.0f, note.pitchMul) * s.modes[std::max(0, s.modeCount - 1)].ratio;
    }
    // Audio thread: retunes the harmonics and their noise input gains to the note's pitch multiple.
    static void pitchMoved(BodyState& s, const Note& note);

    TubeBody(BodyState& s, const Note& note, const Block&)
        : bank(s), breath(note.sound[LayerField::Char] * 0.15f), level(note.sound[LayerField::Body]) {}
    // The harmonics' coefficients and input gains change only with the pitch (pitchMoved), so
    // they are loaded again only where it moved since the last run.
    void retune(const BodyState& s, double hz, double, double, bool update) {
        if (hz != loadedHz) {
            bank.load(s, [](const Resonator& m) { return m.amplitude * m.normaliser; });
            loadedHz = hz;
        }
        if (update) bank.zeroDecayed();
    }
    // One sample at a time: the bank's recursion then overlaps the noise part's filter.
    float sample(int i, const RunInputs& in) {
        const float x = in.draws[i] * in.noiseEnv[i] * in.attack[i];
        return (x * breath + bank.tick(x)) * level;
    }
    void store(BodyState& s) const { bank.store(s); }
};

}  // namespace qv
