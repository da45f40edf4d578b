// The modal models Membrane, Plate, Bar and Bell: up to twelve resonators struck by one impulse.
#pragma once

#include "voices/resonator_bank.h"

namespace qv {

struct ModalBody : BodyDefaults {
    static constexpr bool kRamped = false;
    // Modal ratios of the Membrane, Plate, Bar and Bell models (partials of a struck circular
    // membrane, a square plate, a free bar and a church bell, as multiples of the fundamental).
    static const float kRatios[4][BodyState::kMaxModes];

    ResonatorBank<BodyState::kMaxModes> bank;
    float level;
    float impulse = 0;              // the strike: 1 in the note's first run
    double loadedHz = -1;           // the pitch the bank's coefficients were loaded at (none yet)
    float out[body::kRunLength];    // the bank's sum over the current run

    // Audio thread: lays out the modes below 0.45 x rate, their decays, strike-point levels and tuning.
    static bool start(BodyState& s, const Note& note, Strike&);
    // The highest mode, at the start of the pitch sweep.
    static double tonalTop(const BodyState& s, const Note& note) {
        return note.sound[LayerField::Tune] * std::max(1.0f, note.pitchMul) * s.modes[std::max(0, s.modeCount - 1)].ratio;
    }
    // Audio thread: retunes the modes to the note's pitch multiple.
    static void pitchMoved(BodyState& s, const Note& note) { tuneModes(s, note, false); }

    ModalBody(BodyState& s, const Note& note, const Block&) : bank(s), level(note.sound[LayerField::Body]) {}
    // t0 is 0 only in the run that starts the note. The coefficients change only with the pitch
    // (pitchMoved), so they are loaded again only where it moved since the last run.
    void retune(const BodyState& s, double hz, double, double t0, bool update) {
        impulse = t0 == 0 ? 1.0f : 0.0f;
        if (impulse != 0) bank.loadInputs(s, [](const Resonator& m) { return m.amplitude; });
        if (hz != loadedHz) {
            bank.loadCoefficients(s);
            loadedHz = hz;
        }
        if (update) bank.zeroDecayed();
    }
    // The strike is one impulse at the note's first sample; after it the modes decay freely.
    template <int kLanes = 4>
    void run(int count) {
        bank.decay(out, impulse, count);
        impulse = 0;
    }
    float sample(int i, const RunInputs&) { return out[i] * level; }
    void store(BodyState& s) const { bank.store(s); }

private:
    // Every mode tuned to the note's pitch; at the start each level also takes sin(w), which
    // evens out the resonators' gain across frequency.
    static void tuneModes(BodyState& s, const Note& note, bool scaleBySine);
};

}  // namespace qv
