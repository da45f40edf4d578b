// The Cymbal model: the spectral partial bank, seeded by Spread and the tune so a pad keeps its cymbal.
#pragma once

#include "voices/body.h"

namespace qv {

struct CymbalBody : BodyDefaults {
    static constexpr bool kRamped = false;

    CymbalBank& bank;
    float level;

    // Hundreds of partials: what a drive folds back of them is noise among noise, so the
    // cymbal counts as having no tone to keep clean.
    static double tonalTop(const BodyState&, const Note&) { return 0; }
    // The partials keep their frequencies whatever the voice's pitch does: the sweep is over at
    // the second control update (e^-(t x 10^30) is 0 from then on), so the voice stops computing it.
    static double sweepCurve(const Sound&) { return 1e30; }
    // Audio thread: a new hit of the bank. False when the bank was never prepared.
    static bool start(BodyState& s, const Note& note, Strike& strike) {
        using F = LayerField;
        if (!s.cymbal.prepared()) return false;
        const Sound& sound = note.sound;
        const auto edgeStep = static_cast<uint32_t>(std::lround(sound[F::Spread] * 16));
        const auto tuneStep = static_cast<uint32_t>(std::lround(strike.unvariedTune * 8));
        s.cymbal.start(strike.unvariedTune, sound[F::Decay], sound[F::Tone], sound[F::Char], sound[F::Spread],
                       note.brightness, strike.velocity, strike.vary, edgeStep * 31 + tuneStep, strike.random,
                       strike.cymbal);
        return true;
    }

    CymbalBody(BodyState& s, const Note& note, const Block&) : bank(s.cymbal), level(note.sound[LayerField::Body]) {}
    void retune(const BodyState&, double, double, double, bool) {}
    // Audio thread, before each run: the bank's work left from a hit's start, once it is due,
    // then the run's samples (at most body::kRunLength; a run never reaches past a hop).
    template <int kLanes>
    void run(int count) {
        bank.run(count);
        bank.read(samples, count);
    }
    // Audio thread: sample j of the run.
    float sample(int j, const RunInputs& in) const { return samples[j] * in.attack[j] * level; }
    void store(BodyState&) const {}

private:
    float samples[body::kRunLength];
};

}  // namespace qv
